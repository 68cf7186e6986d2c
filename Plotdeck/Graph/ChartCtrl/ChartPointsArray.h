// The points of one series: 24 bytes a point (X, Y and one word holding a 48-bit message number
// and a 16-bit index into the series' colour table). What does not fit the word (texts, other user
// data, larger numbers, colours past the table) sits in a side map by point index. No Qt.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CChartPointsArray {
public:
    enum EOrdering { kNoOrdering = 0, kOrderByX = 1, kOrderByY = 2 };
    static constexpr unsigned kResizeStep = 1000;

    CChartPointsArray();
    ~CChartPointsArray();
    CChartPointsArray(const CChartPointsArray&) = delete;
    CChartPointsArray& operator=(const CChartPointsArray&) = delete;

    // Stores a copy (user data by reference). A failed allocation shows one box (deferred) and
    // throws std::bad_alloc with the array unchanged.
    void AddPoint(const SChartXYPoint& point);
    // index at most the count.
    void InsertPointAtPos(const SChartXYPoint& point, unsigned index);
    void RemovePointsFromBegin(unsigned count);
    void Clear();
    void SetOrdering(EOrdering ordering);
    EOrdering GetOrdering() const { return m_ordering; }

    unsigned GetPointsCount() const { return m_count; }
    unsigned GetCapacity() const { return m_capacity; }
    // False when empty.
    bool GetMinMaxX(double& min, double& max) const;
    bool GetMinMaxY(double& min, double& max) const;

    // The point as the chart knows it; its user data is a new reference (a CPointUserData made from
    // the word for a plain message number).
    SChartXYPoint GetAt(unsigned index) const;
    double GetX(unsigned index) const { return m_points[index].x; }
    double GetY(unsigned index) const { return m_points[index].y; }
    COLORREF GetColour(unsigned index) const;
    // The point's message number when it carries a CPointUserData.
    bool GetMessageNumber(unsigned index, uint64_t& number) const;
    // The point takes over the caller's reference (null removes its data).
    void SetUserData(unsigned index, SChartPointUserData* data);

    // Heap bytes held for the points, the colour table and the side map (approximate for maps).
    size_t HeapBytes() const;

private:
    struct Packed {
        double x;
        double y;
        uint64_t word;
    };
    static_assert(sizeof(Packed) == 24, "a stored point is 24 bytes");
    struct Side {
        SChartPointUserData* data = nullptr; // held reference, for data the word cannot carry
        std::string text;                    // text of a CPointUserData whose number is in the word
        bool hasText = false;
        COLORREF colour = 0;
        bool hasColour = false;
    };
    static constexpr uint64_t kNoNumber = 0xFFFFFFFFFFFFull;
    static constexpr uint64_t kNumberMask = 0xFFFFFFFFFFFFull;
    static constexpr unsigned kSideColour = 0xFFFF;

    // A buffer of capacity points with the first count copied; shows the box and throws on failure.
    std::unique_ptr<Packed[]> Allocate(unsigned capacity);
    unsigned NextCapacity() const;
    unsigned ColourIndex(COLORREF colour);
    Packed Pack(const SChartXYPoint& point, Side& side, bool& needSide);
    void StoreAt(unsigned index, const SChartXYPoint& point); // index < capacity, slot free
    void ShiftSide(unsigned from, int by);
    void DropSide(unsigned index);
    void TakeIn(double x, double y);
    void RecomputeExtremes();

    std::unique_ptr<Packed[]> m_points;
    unsigned m_capacity = 0;
    unsigned m_count = 0;
    EOrdering m_ordering = kOrderByX;
    double m_xMin = 0, m_xMax = 0, m_yMin = 0, m_yMax = 0;
    std::vector<COLORREF> m_colours;
    std::unordered_map<COLORREF, unsigned> m_colourIndex;
    unsigned m_lastColourIndex = kSideColour;
    std::map<unsigned, Side> m_side;
};
