// The process-wide point queue and D-item queue: bounded arrays of shared items read by position.
// A position is the base (items ever removed from the front) plus the array index, so a reader
// can tell what it has seen even after the front was dropped.
#pragma once

#include "Cores/services/RWLock.h"
#include "Plotdeck/GraphPoint.h"

#include <cstdint>
#include <deque>
#include <vector>

template <typename Item, typename Texts> class CItemQueue {
public:
    CItemQueue() = default;
    ~CItemQueue();
    CItemQueue(const CItemQueue&) = delete;
    CItemQueue& operator=(const CItemQueue&) = delete;

    void SetMaxSize(int32_t maxSize, uint32_t deleteCount);
    // Appends item with one reference held by the queue; answers the new size. A full queue first
    // drops its oldest deleteCount items.
    size_t AddTail(Item* item, bool takeOverReference);
    // The item at position (moved up to the base when it was dropped) with a reference for the
    // caller; false when position is past the end.
    bool GetAt(uint64_t& position, Item*& out);
    // Up to maxItems items from position on, under one read lock; position advances past them.
    size_t GetBatch(uint64_t& position, std::vector<Item*>& out, size_t maxItems);
    void RemoveAll();

    uint64_t Base() const;
    size_t Size() const;
    uint64_t End() const; // base + size: the position the next item gets
    int32_t MaxSize() const;
    uint32_t DeleteCount() const;

private:
    size_t RemoveAllLocked();

    mutable CRWLock m_lock;
    std::deque<Item*> m_items;
    uint64_t m_base = 0;
    int32_t m_maxSize = -1;
    uint32_t m_deleteCount = 42949672;
};

struct GraphFIFOTexts;
struct DMessageFIFOTexts;

class CGraphFIFO : public CItemQueue<CGxMessage, GraphFIFOTexts> {
public:
    static CGraphFIFO* Instance();
    static void DestroyInstance();
    size_t AddTail(CGxMessage* item) { return CItemQueue::AddTail(item, false); }
};

class CDMessageFIFO : public CItemQueue<DMessage, DMessageFIFOTexts> {
public:
    static CDMessageFIFO* Instance();
    static void DestroyInstance();
    // The queue takes over the caller's reference.
    void AddTail(DMessage* item) { CItemQueue::AddTail(item, true); }
};
