// The packed point store of a series.
#include "Plotdeck/Graph/ChartCtrl/ChartPointsArray.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Format.h"
#include "Platform/UserNotifier.h"
#include "Plotdeck/Graph/ChartCtrl/ChartServices.h"
#include "Plotdeck/Graph/GraphUserData.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

// Stores a series' points in one contiguous buffer, with a colour table and a side map for what
// the packed word cannot hold. AddPoint appends or, when the ordering demands it, goes through
// InsertPointAtPos; both end in StoreAt, which packs the point, and TakeIn, which widens the
// cached extremes. The side map is keyed by point index, so whatever moves points must move its
// keys too. The side map owns one reference to each user data object in it.
CChartPointsArray::CChartPointsArray() {
    m_points = Allocate(kResizeStep);
    m_capacity = kResizeStep;
}

CChartPointsArray::~CChartPointsArray() {
    for (auto& [index, side] : m_side)
        if (side.data)
            side.data->Release();
}

// The new buffer is returned, not installed, so a failure leaves the old one in use. The caller
// sets m_points and m_capacity afterwards.
std::unique_ptr<CChartPointsArray::Packed[]> CChartPointsArray::Allocate(unsigned capacity) {
    try {
        if (ChartServices::AllocationFails(capacity))
            throw std::bad_alloc();
        std::unique_ptr<Packed[]> buffer(new Packed[capacity]);
        // During construction m_points is still null and the count is zero, so nothing is copied.
        if (m_count)
            std::memcpy(buffer.get(), m_points.get(), sizeof(Packed) * m_count);
        return buffer;
    } catch (const std::bad_alloc& e) {
        const std::string text =
            std::string(e.what()) +
            Platform::FormatText("\nCChartPointsArray<T>::AddPoint: Allocation "
                                 "failed: new T[%u]. m_pPoints:%p. "
                                 "m_iMaxPoints:%u, m_iCurrentPoints:%u",
                                 capacity, static_cast<void*>(m_points.get()), capacity, m_count);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CChartPointsArray", "AddPoint"), "%s", text.c_str());
        // The text is captured by value because the deferred call may run after this frame has
        // been unwound.
        ChartServices::Defer([text] { Platform::ShowMessage(text, "ORVA", Platform::MB_OK); });
        throw;
    }
}

// Doubles while small, then grows linearly to limit spare memory: 1000, 2000, 4000, 8000, 16000,
// 26000.
unsigned CChartPointsArray::NextCapacity() const {
    return m_capacity < 10000 ? m_capacity * 2 : m_capacity + 10000;
}

unsigned CChartPointsArray::ColourIndex(COLORREF colour) {
    // Neighbouring points often share a colour, so the last index is tried before the hash lookup.
    if (m_lastColourIndex < m_colours.size() && m_colours[m_lastColourIndex] == colour)
        return m_lastColourIndex;
    auto found = m_colourIndex.find(colour);
    if (found != m_colourIndex.end())
        return m_lastColourIndex = found->second;
    // Table indices stop at 0xFFFE; 0xFFFF is reserved to say that the colour is in the side map.
    if (m_colours.size() >= kSideColour)
        return kSideColour;
    const unsigned index = static_cast<unsigned>(m_colours.size());
    m_colours.push_back(colour);
    m_colourIndex.emplace(colour, index);
    return m_lastColourIndex = index;
}

CChartPointsArray::Packed CChartPointsArray::Pack(const SChartXYPoint& point, Side& side,
                                                  bool& needSide) {
    needSide = false;
    uint64_t number = kNoNumber;
    if (point.userData) {
        auto* pud = dynamic_cast<CPointUserData*>(point.userData);
        // The all-ones 48-bit value means no number, so a message number must be below it to fit
        // the word. Here the caller's object is not kept: its number and text are copied, and
        // GetAt builds a new object from them.
        if (pud && pud->messageNumber < kNoNumber) {
            number = pud->messageNumber;
            if (!pud->text.empty()) {
                side.text = pud->text;
                side.hasText = true;
                needSide = true;
            }
        } else {
            side.data = point.userData; // the caller decides whether a reference is added
            needSide = true;
        }
    }
    const unsigned colourIndex = ColourIndex(point.colour);
    if (colourIndex == kSideColour) {
        side.colour = point.colour;
        side.hasColour = true;
        needSide = true;
    }
    // The colour index takes the top 16 bits: number 5 with colour index 2 gives
    // 0x0002000000000005.
    return Packed{point.X, point.Y, number | (static_cast<uint64_t>(colourIndex) << 48)};
}

void CChartPointsArray::StoreAt(unsigned index, const SChartXYPoint& point) {
    Side side;
    bool needSide = false;
    m_points[index] = Pack(point, side, needSide);
    if (needSide) {
        // The side map takes its own reference, whatever the caller later does with the point's.
        if (side.data)
            side.data->AddRef();
        m_side[index] = std::move(side);
    }
}

void CChartPointsArray::TakeIn(double x, double y) {
    // The first point seeds all four extremes, so callers must run this before they raise m_count.
    if (m_count == 0) {
        m_xMin = m_xMax = x;
        m_yMin = m_yMax = y;
        return;
    }
    m_xMin = std::min(m_xMin, x);
    m_xMax = std::max(m_xMax, x);
    m_yMin = std::min(m_yMin, y);
    m_yMax = std::max(m_yMax, y);
}

void CChartPointsArray::AddPoint(const SChartXYPoint& point) {
    unsigned at = m_count;
    if (m_count > 0 && m_ordering != kNoOrdering) {
        const bool byX = m_ordering == kOrderByX;
        const double key = byX ? point.X : point.Y;
        const double last = byX ? m_points[m_count - 1].x : m_points[m_count - 1].y;
        // Just a key below the last one needs a search; equal keys are appended. The upper bound
        // places a point after its equals: adding 3 to 1, 3, 3, 5 gives position 3.
        if (key < last) {
            const Packed* begin = m_points.get();
            const Packed* found =
                std::upper_bound(begin, begin + m_count, key, [byX](double k, const Packed& p) {
                    return k < (byX ? p.x : p.y);
                });
            at = static_cast<unsigned>(found - begin);
        }
    }
    if (at < m_count) {
        InsertPointAtPos(point, at);
        return;
    }
    if (m_count == m_capacity) {
        const unsigned capacity = NextCapacity();
        m_points = Allocate(capacity);
        m_capacity = capacity;
    }
    StoreAt(m_count, point);
    TakeIn(point.X, point.Y);
    ++m_count;
}

void CChartPointsArray::InsertPointAtPos(const SChartXYPoint& point, unsigned index) {
    if (index > m_count)
        index = m_count;
    if (m_count == m_capacity) {
        // Grows by a single slot, unlike an append. The old buffer must stay alive until Allocate
        // has copied from it.
        auto buffer = Allocate(m_capacity + 1);
        m_points = std::move(buffer);
        m_capacity += 1;
    }
    std::memmove(&m_points[index + 1], &m_points[index], sizeof(Packed) * (m_count - index));
    // Runs before StoreAt, so that the new point's own side entry is not shifted and its slot is
    // free.
    ShiftSide(index, 1);
    StoreAt(index, point);
    TakeIn(point.X, point.Y);
    ++m_count;
}

void CChartPointsArray::ShiftSide(unsigned from, int by) {
    if (m_side.empty())
        return;
    // Shifted entries are collected apart and merged at the end, so a new key cannot meet one that
    // has yet to move. Shifting 2 and 3 by one in place would push 2 onto the existing 3.
    std::map<unsigned, Side> moved;
    for (auto it = m_side.begin(); it != m_side.end();) {
        if (it->first >= from) {
            moved.emplace(static_cast<unsigned>(static_cast<int>(it->first) + by),
                          std::move(it->second));
            it = m_side.erase(it);
        } else {
            ++it;
        }
    }
    m_side.merge(moved);
}

void CChartPointsArray::DropSide(unsigned index) {
    auto found = m_side.find(index);
    if (found == m_side.end())
        return;
    if (found->second.data)
        found->second.data->Release();
    m_side.erase(found);
}

void CChartPointsArray::RemovePointsFromBegin(unsigned count) {
    count = std::min(count, m_count);
    if (count == 0)
        return;
    // Entries of removed points go first. This releases their references and frees the low keys
    // that the surviving entries move into: with count 3, key 4 becomes 1.
    while (!m_side.empty() && m_side.begin()->first < count)
        DropSide(m_side.begin()->first);
    std::memmove(&m_points[0], &m_points[count], sizeof(Packed) * (m_count - count));
    m_count -= count;
    ShiftSide(count, -static_cast<int>(count));
    RecomputeExtremes();
}

void CChartPointsArray::RecomputeExtremes() {
    const unsigned n = m_count;
    // Counting up from zero again lets TakeIn seed from the first remaining point; an empty array
    // ends with zero extremes.
    m_count = 0;
    m_xMin = m_xMax = m_yMin = m_yMax = 0;
    for (unsigned i = 0; i < n; ++i) {
        TakeIn(m_points[i].x, m_points[i].y);
        m_count = i + 1;
    }
}

void CChartPointsArray::Clear() {
    // Allocated before anything is released, so that a failure here leaves the points untouched.
    auto buffer = std::unique_ptr<Packed[]>(new Packed[kResizeStep]);
    for (auto& [index, side] : m_side)
        if (side.data)
            side.data->Release();
    m_side.clear();
    m_points = std::move(buffer);
    m_capacity = kResizeStep;
    m_count = 0;
    m_xMin = m_xMax = m_yMin = m_yMax = 0;
    m_colours.clear();
    m_colourIndex.clear();
    m_lastColourIndex = kSideColour;
}

void CChartPointsArray::SetOrdering(EOrdering ordering) {
    m_ordering = ordering;
    if (ordering == kNoOrdering || m_count < 2)
        return;
    const bool byX = ordering == kOrderByX;
    // Indices are sorted instead of points, so that the same permutation can be applied to the
    // side map. The stable sort keeps points with equal keys in their earlier order.
    std::vector<unsigned> order(m_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        return byX ? m_points[a].x < m_points[b].x : m_points[a].y < m_points[b].y;
    });
    // Sized by capacity, not by count, so that m_capacity still describes the buffer after the
    // swap.
    std::unique_ptr<Packed[]> sorted(new Packed[m_capacity]);
    std::map<unsigned, Side> side;
    for (unsigned i = 0; i < m_count; ++i) {
        sorted[i] = m_points[order[i]];
        auto found = m_side.find(order[i]);
        if (found != m_side.end())
            side.emplace(i, std::move(found->second));
    }
    m_points = std::move(sorted);
    // The held references move along with the entries, so no AddRef or Release is needed.
    m_side = std::move(side);
}

bool CChartPointsArray::GetMinMaxX(double& min, double& max) const {
    if (m_count == 0)
        return false;
    min = m_xMin;
    max = m_xMax;
    return true;
}

bool CChartPointsArray::GetMinMaxY(double& min, double& max) const {
    if (m_count == 0)
        return false;
    min = m_yMin;
    max = m_yMax;
    return true;
}

COLORREF CChartPointsArray::GetColour(unsigned index) const {
    const unsigned colourIndex = static_cast<unsigned>(m_points[index].word >> 48);
    // The reserved index 0xFFFF is never below the table size, so such points fall through to the
    // side map.
    if (colourIndex < m_colours.size())
        return m_colours[colourIndex];
    auto found = m_side.find(index);
    return found != m_side.end() ? found->second.colour : 0;
}

bool CChartPointsArray::GetMessageNumber(unsigned index, uint64_t& number) const {
    const uint64_t n = m_points[index].word & kNumberMask;
    if (n != kNoNumber) {
        number = n;
        return true;
    }
    // A number too large for the word is read from the stored object. Other kinds of user data, or
    // none, give false and leave number unchanged.
    auto found = m_side.find(index);
    if (found == m_side.end() || !found->second.data)
        return false;
    auto* pud = dynamic_cast<CPointUserData*>(found->second.data);
    if (!pud)
        return false;
    number = pud->messageNumber;
    return true;
}

SChartXYPoint CChartPointsArray::GetAt(unsigned index) const {
    const Packed& p = m_points[index];
    SChartXYPoint point(p.x, p.y, GetColour(index));
    const uint64_t n = p.word & kNumberMask;
    auto found = m_side.find(index);
    if (n != kNoNumber) {
        point.userData = new CPointUserData(
            n, found != m_side.end() && found->second.hasText ? found->second.text : std::string());
    } else if (found != m_side.end() && found->second.data) {
        point.userData = found->second.data;
        point.userData->AddRef();
    }
    return point;
}

void CChartPointsArray::SetUserData(unsigned index, SChartPointUserData* data) {
    if (index >= m_count) {
        // The caller's reference is taken over even for an index out of range, so it is released
        // here.
        if (data)
            data->Release();
        return;
    }
    // Read before DropSide, because the colour may be held in the side entry about to be erased.
    const COLORREF colour = GetColour(index);
    DropSide(index);
    m_points[index].word |= kNumberMask; // no number
    if (!data)
        return;
    SChartXYPoint point(m_points[index].x, m_points[index].y, colour);
    point.userData = data; // the point now owns the caller's reference
    // StoreAt adds a reference of its own if the object itself goes to the side map.
    StoreAt(index, point);
}

// Counts the full buffer, used or not. Heap memory held by the side entries' texts is not
// included.
size_t CChartPointsArray::HeapBytes() const {
    return sizeof(Packed) * m_capacity + sizeof(COLORREF) * m_colours.capacity() +
           m_colourIndex.size() * 32 + m_side.size() * (sizeof(Side) + 48);
}
