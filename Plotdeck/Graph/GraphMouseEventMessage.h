// Mouse reports of a chart to its view: reference-counted objects posted as WM_USER+6 with the
// object in lParam. The receiver drops its reference with Release. No Qt.
#pragma once

#include "Platform/ui/WindowMessage.h"

#include <atomic>
#include <cstdint>

// Carries one mouse report from a chart to its view through the window message queue. The sender
// creates a subclass with new, fills its extra fields and calls Post, which sends the pointer
// itself and no copy. The reference count starts at one, and that reference travels with the post
// until the receiver gives it back. m_kind tells the receiver which subclass it holds.
constexpr uint32_t WM_GRAPH_MOUSE_EVENT = Platform::WM_USER + 6;

class CGraphMouseEventMessage {
public:
    enum EKind { kSerie = 0, kPlotArea = 1, kAxis = 3 };
    CGraphMouseEventMessage(EKind kind, int event, int row, int column, int x, int y,
                            Platform::WindowHandle target)
        : m_event(event), m_row(row), m_column(column), m_x(x), m_y(y), m_target(target),
          m_kind(kind) {}
    virtual ~CGraphMouseEventMessage() = default;
    void AddRef() { m_refCount.fetch_add(1); }
    void Release() {
        // fetch_sub returns the count before the subtraction: 2 goes to 1 and the object stays, 1
        // goes to 0 and it is deleted. The object must therefore come from new.
        if (m_refCount.fetch_sub(1) == 1)
            delete this;
    }
    // Posts this message to its target; the message is released if it never arrives.
    bool Post() {
        // The pointer travels as the base class, so the receiver must cast lParam back to that
        // type first. A caller that needs the object after Post must call AddRef before it.
        CGraphMouseEventMessage* self = this;
        return Platform::PostWindowMessage(m_target, WM_GRAPH_MOUSE_EVENT, 0,
                                           reinterpret_cast<Platform::LPARAM>(self),
                                           [self] { self->Release(); });
    }

    int m_event;
    int m_row;
    int m_column;
    int m_x;
    int m_y;
    Platform::WindowHandle m_target;
    EKind m_kind;

private:
    std::atomic<int> m_refCount{1};
};

class CAxisMouseEventMessage : public CGraphMouseEventMessage {
public:
    CAxisMouseEventMessage(int event, int row, int column, int x, int y,
                           Platform::WindowHandle target)
        : CGraphMouseEventMessage(kAxis, event, row, column, x, y, target) {}
};

class CPlotAreaMouseEventMessage : public CGraphMouseEventMessage {
public:
    CPlotAreaMouseEventMessage(int event, int row, int column, int x, int y,
                               Platform::WindowHandle target)
        : CGraphMouseEventMessage(kPlotArea, event, row, column, x, y, target) {}
    uint8_t m_flags[3] = {0, 0, 0};
    uint32_t m_value = 0;
};

class CSerieMouseEventMessage : public CGraphMouseEventMessage {
public:
    CSerieMouseEventMessage(int event, int row, int column, int x, int y,
                            Platform::WindowHandle target)
        : CGraphMouseEventMessage(kSerie, event, row, column, x, y, target) {}
    unsigned m_serieId = 0;
    unsigned m_pointIndex = 0;
    uint64_t m_messageNumber = 0;
    double m_pointX = 0;
    double m_pointY = 0;
};
