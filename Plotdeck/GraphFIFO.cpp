// The two queues of the graph viewer and their singletons.
#include "Plotdeck/GraphFIFO.h"

#include "Cores/services/logging/Logging.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

// Log texts of the point queue, passed to CItemQueue as a template argument so that both queues
// share one implementation and differ in their messages.
struct GraphFIFOTexts {
    static void SetSize(int32_t size, uint32_t count) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphFIFO", "SetMaxSize"),
                     "Set GraphFIFO size to %u and delcount to %u", static_cast<unsigned>(size),
                     count);
    }
    static void Dropped(uint32_t count) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphFIFO", "AddTail"), "Removed %u messages", count);
    }
    static void RemovedAll(size_t count) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphFIFO", "RemoveAll"), "Removed %u graph messages",
                     static_cast<unsigned>(count));
    }
    static void DestroyFailed() {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphFIFO", "~CGraphFIFO"),
                     "Exception throw from ~CGraphFIFO RemoveAll FIFO Points");
    }
};

struct DMessageFIFOTexts {
    static void SetSize(int32_t, uint32_t) {}
    static void Dropped(uint32_t count) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CDMessageFIFO", "AddTail"), "Removed %u messages",
                     count);
    }
    static void RemovedAll(size_t count) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CDMessageFIFO", "RemoveAll"),
                     "Removed %u dashboard messages", static_cast<unsigned>(count));
    }
    static void DestroyFailed() {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDMessageFIFO", "~CDMessageFIFO"),
                     "Exception throw from ~CDMessageFIFO RemoveAll FIFO Points");
    }
};

// Gives up the queue's references; an item a reader still holds lives until that reader releases
// it. The catch is needed because an exception leaving a destructor ends the process.
template <typename Item, typename Texts> CItemQueue<Item, Texts>::~CItemQueue() {
    try {
        CRWWriteLock lock(m_lock);
        RemoveAllLocked();
    } catch (...) {
        Texts::DestroyFailed();
    }
}

// A new limit does not trim the queue at once; the next AddTail applies it. A negative maxSize
// means no limit.
template <typename Item, typename Texts>
void CItemQueue<Item, Texts>::SetMaxSize(int32_t maxSize, uint32_t deleteCount) {
    {
        CRWWriteLock lock(m_lock);
        m_maxSize = maxSize;
        m_deleteCount = deleteCount;
    }
    Texts::SetSize(maxSize, deleteCount);
}

template <typename Item, typename Texts>
size_t CItemQueue<Item, Texts>::AddTail(Item* item, bool takeOverReference) {
    // The reference is taken before the item becomes visible: once it is in the queue, another
    // thread may drop and release it.
    if (!takeOverReference)
        item->AddRef();
    bool dropped = false;
    size_t size;
    {
        CRWWriteLock lock(m_lock);
        // With a limit of 100 and a delete count of 10, the 101st item finds 100 queued, drops the
        // 10 oldest and leaves 91. Dropping in blocks keeps a full queue from trimming at every
        // append.
        if (m_maxSize >= 0 && m_items.size() >= static_cast<size_t>(m_maxSize)) {
            const size_t n = std::min<size_t>(m_deleteCount, m_items.size());
            for (size_t i = 0; i < n; ++i)
                m_items[i]->Release();
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(n));
            // Moving the base by the dropped count keeps positions valid: position 95 was index 95
            // at base 0 and is index 85 at base 10, the same item.
            m_base += n;
            dropped = true;
        }
        m_items.push_back(item);
        size = m_items.size();
    }
    if (dropped)
        Texts::Dropped(m_deleteCount);
    return size;
}

// Leaves position on the item returned, so the caller must step it to go on; GetBatch steps it
// itself.
template <typename Item, typename Texts>
bool CItemQueue<Item, Texts>::GetAt(uint64_t& position, Item*& out) {
    CRWReadLock lock(m_lock);
    if (position < m_base)
        position = m_base;
    if (position >= m_base + m_items.size())
        return false;
    out = m_items[static_cast<size_t>(position - m_base)];
    // Taken under the read lock, otherwise a writer could release the last reference between the
    // lookup and this call.
    out->AddRef();
    return true;
}

// Appends to out without clearing it. With base 10, five items, position 3 and maxItems 4,
// position first rises to 10, items 10 to 13 are taken and position ends at 14.
template <typename Item, typename Texts>
size_t CItemQueue<Item, Texts>::GetBatch(uint64_t& position, std::vector<Item*>& out,
                                         size_t maxItems) {
    CRWReadLock lock(m_lock);
    if (position < m_base)
        position = m_base;
    size_t taken = 0;
    for (; taken < maxItems && position < m_base + m_items.size(); ++taken, ++position) {
        Item* item = m_items[static_cast<size_t>(position - m_base)];
        item->AddRef();
        out.push_back(item);
    }
    return taken;
}

// The caller must hold the write lock. The base grows by the removed count, so a position is not
// used again after a clear and readers carry on with the next new item.
template <typename Item, typename Texts> size_t CItemQueue<Item, Texts>::RemoveAllLocked() {
    const size_t n = m_items.size();
    for (Item* item : m_items)
        item->Release();
    m_items.clear();
    m_base += n;
    return n;
}

template <typename Item, typename Texts> void CItemQueue<Item, Texts>::RemoveAll() {
    size_t n;
    {
        CRWWriteLock lock(m_lock);
        n = RemoveAllLocked();
    }
    Texts::RemovedAll(n);
}

template <typename Item, typename Texts> uint64_t CItemQueue<Item, Texts>::Base() const {
    CRWReadLock lock(m_lock);
    return m_base;
}

template <typename Item, typename Texts> size_t CItemQueue<Item, Texts>::Size() const {
    CRWReadLock lock(m_lock);
    return m_items.size();
}

template <typename Item, typename Texts> uint64_t CItemQueue<Item, Texts>::End() const {
    CRWReadLock lock(m_lock);
    return m_base + m_items.size();
}

template <typename Item, typename Texts> int32_t CItemQueue<Item, Texts>::MaxSize() const {
    CRWReadLock lock(m_lock);
    return m_maxSize;
}

template <typename Item, typename Texts> uint32_t CItemQueue<Item, Texts>::DeleteCount() const {
    CRWReadLock lock(m_lock);
    return m_deleteCount;
}

// The member bodies live in this source file, so other sources link against these two
// instantiations; a further queue type needs its own line here.
template class CItemQueue<CGxMessage, GraphFIFOTexts>;
template class CItemQueue<DMessage, DMessageFIFOTexts>;

namespace {
// Guards the two singleton pointers, not the queues' contents, which have their own lock.
std::mutex g_queueLock;
std::unique_ptr<CGraphFIFO> g_graphFifo;
std::unique_ptr<CDMessageFIFO> g_dFifo;
} // namespace

// Creates the queue on first use. The pointer stays owned here and dangles after DestroyInstance;
// a later call makes a new queue whose positions start at 0 again.
CGraphFIFO* CGraphFIFO::Instance() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    if (!g_graphFifo)
        g_graphFifo = std::make_unique<CGraphFIFO>();
    return g_graphFifo.get();
}

void CGraphFIFO::DestroyInstance() {
    // Declared before the lock, hence destroyed after it: the queue and its items are deleted once
    // the mutex is free.
    std::unique_ptr<CGraphFIFO> gone;
    std::lock_guard<std::mutex> lock(g_queueLock);
    gone = std::move(g_graphFifo);
}

CDMessageFIFO* CDMessageFIFO::Instance() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    if (!g_dFifo)
        g_dFifo = std::make_unique<CDMessageFIFO>();
    return g_dFifo.get();
}

void CDMessageFIFO::DestroyInstance() {
    std::unique_ptr<CDMessageFIFO> gone;
    std::lock_guard<std::mutex> lock(g_queueLock);
    gone = std::move(g_dFifo);
}
