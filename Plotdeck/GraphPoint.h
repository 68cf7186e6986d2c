// A plotted point and its reference-counted holder, and a D-series item as the viewer keeps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct GraphPoint {
    uint64_t messageNumber = 0;
    int32_t device = 0;
    int32_t nEnum = -1;
    double x = 0;
    double y = 0;
    uint32_t colour = 0;
    uint32_t colour2 = 0;
    std::u16string serie;
    std::optional<std::u16string> third; // kept only when the plug-in wrote them non-empty
    std::optional<std::u16string> label;
    std::optional<std::u16string> fourth;
};

// Holders are shared between the queue and its readers; the last Release deletes.
class CRefCounted {
public:
    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t RefCount() const { return m_refs.load(std::memory_order_relaxed); }

protected:
    CRefCounted() = default;
    virtual ~CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

private:
    std::atomic<int32_t> m_refs{1};
};

class CGxMessage : public CRefCounted {
public:
    explicit CGxMessage(GraphPoint point) : m_point(std::move(point)) {}
    GraphPoint& Point() { return m_point; }
    const GraphPoint& Point() const { return m_point; }

private:
    GraphPoint m_point;
};

class DMessage : public CRefCounted {
public:
    int32_t dSeries = 0;
    std::vector<std::pair<std::u16string, int32_t>> entries;
    int32_t device = -1;
    uint64_t messageNumber = 0;
};
