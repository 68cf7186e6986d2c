// Plain types of the chart engine: colours, pixel geometry, the chart point with its shared user
// data, and the user-data hooks through which an owner attaches its records. No Qt.
#pragma once

#include <cstdint>

using COLORREF = uint32_t; // 0x00BBGGRR

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr unsigned GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}

struct CChartPoint {
    int x = 0;
    int y = 0;
    bool operator==(const CChartPoint&) const = default;
};

// Pixel rectangle, right and bottom exclusive.
struct CChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const CChartRect&) const = default;
};

// Shared, reference-counted record of a point; created with one reference that the creator hands
// to the point it stores it in.
struct SChartPointUserData {
    virtual ~SChartPointUserData() = default;
    int32_t m_refCount = 1;
    void AddRef() { ++m_refCount; }
    void Release() {
        if (--m_refCount == 0)
            delete this;
    }
};

// One chart point, copied by value; a copy shares the user data by reference.
struct SChartXYPoint {
    double X = 0;
    double Y = 0;
    COLORREF colour = 0;
    SChartPointUserData* userData = nullptr;

    SChartXYPoint() = default;
    SChartXYPoint(double x, double y, COLORREF c = 0, SChartPointUserData* data = nullptr)
        : X(x), Y(y), colour(c), userData(data) {}
    SChartXYPoint(const SChartXYPoint& o) : X(o.X), Y(o.Y), colour(o.colour), userData(o.userData) {
        if (userData)
            userData->AddRef();
    }
    SChartXYPoint(SChartXYPoint&& o) noexcept
        : X(o.X), Y(o.Y), colour(o.colour), userData(o.userData) {
        o.userData = nullptr;
    }
    SChartXYPoint& operator=(const SChartXYPoint& o) {
        if (o.userData)
            o.userData->AddRef();
        if (userData)
            userData->Release();
        X = o.X;
        Y = o.Y;
        colour = o.colour;
        userData = o.userData;
        return *this;
    }
    SChartXYPoint& operator=(SChartXYPoint&& o) noexcept {
        if (this != &o) {
            if (userData)
                userData->Release();
            X = o.X;
            Y = o.Y;
            colour = o.colour;
            userData = o.userData;
            o.userData = nullptr;
        }
        return *this;
    }
    ~SChartXYPoint() {
        if (userData)
            userData->Release();
    }
};

// Owned record of a series (deleted with it).
struct SChartSerieUserData {
    // May throw: the owner catches and logs it while it is destroyed.
    virtual ~SChartSerieUserData() noexcept(false) {}
};

// Mouse event codes the chart hands to listeners and series.
enum EChartMouseEvent : int {
    kMouseMove = 0,
    kLeftUp = 1,
    kLeftDown = 2,
    kLeftDoubleClick = 3,
    kRightUp = 4,
    kRightDown = 5,
    kRightDoubleClick = 6,
    kWheel = 7,
    kLeave = 8,
};

// Owned record of a chart window (replacing deletes the old one).
struct CChartChartUserData {
    // May throw: the owner catches and logs it while it is destroyed.
    virtual ~CChartChartUserData() noexcept(false) {}
};

// Owned record of an axis.
struct CChartAxisUserData {
    // May throw: the owner catches and logs it while it is destroyed.
    virtual ~CChartAxisUserData() noexcept(false) {}
};

// A font as the chart describes it: face and size in tenths of a point.
struct SChartFont {
    const char* face = "Microsoft Sans Serif";
    int size = 80;
    bool italic = false;
    bool bold = false;
    bool underline = false;
    bool vertical = false;
};
