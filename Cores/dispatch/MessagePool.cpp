// The size-class pool of trace message blocks: a small list per thread and class, and a shared
// list of full batches per class behind a lock taken once per batch.
#include "Cores/dispatch/MessagePool.h"

#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A block waiting in the pool is poisoned, so a message used after its last release is still
// reported as it would be through the general allocator. The two link words stay readable: the
// leak checker does not look into poisoned bytes and would count the pooled blocks as leaks.
#define POOL_POISON(p, n)                                                                         \
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + 16, (n) > 16 ? (n) - 16 : 0)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace MessagePool {
namespace {

static_assert(ClassOf(kMaxPooled) == kClasses - 1);
static_assert(ClassSize(kClasses - 1) == kMaxPooled);

struct Block {
    Block* next;      // within a batch or a thread's list
    Block* nextBatch; // the head block of a batch in the shared list links the next batch
};
static_assert(sizeof(Block) <= 16);

// What the shared list of a class may keep; beyond it batches go back to the general allocator,
// so that a burst does not stay with the process.
constexpr size_t kSharedBytes = size_t{4} << 20;
constexpr size_t SharedBatches(size_t cls) {
    const size_t n = kSharedBytes / (ClassSize(cls) * kBatch);
    return n < 4 ? 4 : n;
}

// Constant-initialised and never destroyed: blocks are given back also during process exit.
struct Shared {
    std::mutex lock;
    Block* batches = nullptr;
    size_t count = 0; // batches
};
Shared g_shared[kClasses];

Block* Pop(Block*& list, size_t bytes) {
    Block* b = list;
    POOL_UNPOISON(b, bytes);
    list = b->next;
    return b;
}

void Push(Block*& list, Block* b, size_t bytes) {
    b->next = list;
    list = b;
    POOL_POISON(b, bytes);
}

void FreeList(Block* list, size_t bytes) {
    while (list)
        ::operator delete(Pop(list, bytes));
}

struct ThreadLists {
    Block* head[kClasses] = {};
    size_t count[kClasses] = {};

    ~ThreadLists();

    void* Take(size_t cls) {
        const size_t bytes = ClassSize(cls);
        if (!head[cls] && !Refill(cls))
            return ::operator new(bytes);
        --count[cls];
        return Pop(head[cls], bytes);
    }

    void Give(size_t cls, void* p) {
        const size_t bytes = ClassSize(cls);
        Push(head[cls], static_cast<Block*>(p), bytes);
        if (++count[cls] >= 2 * kBatch)
            Spill(cls);
    }

    bool Refill(size_t cls) {
        Shared& s = g_shared[cls];
        Block* batch = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            if (!s.batches)
                return false;
            batch = s.batches;
            s.batches = batch->nextBatch;
            --s.count;
        }
        head[cls] = batch;
        count[cls] = kBatch;
        return true;
    }

    // Hands the kBatch most recently given blocks on as one batch, or frees them when the shared
    // list is full.
    void Spill(size_t cls) {
        const size_t bytes = ClassSize(cls);
        Block* batch = head[cls];
        Block* last = batch;
        for (size_t i = 1; i < kBatch; ++i)
            last = last->next;
        head[cls] = last->next;
        last->next = nullptr;
        count[cls] -= kBatch;

        Shared& s = g_shared[cls];
        {
            std::lock_guard<std::mutex> lock(s.lock);
            if (s.count < SharedBatches(cls)) {
                batch->nextBatch = s.batches;
                s.batches = batch;
                ++s.count;
                return;
            }
        }
        FreeList(batch, bytes);
    }
};

// Set once the calling thread's lists are gone (thread or process exit): later requests of that
// thread go to the general allocator. Trivial, so it stays readable after the lists' destructor.
thread_local bool t_listsGone = false;
thread_local ThreadLists t_lists;

ThreadLists::~ThreadLists() {
    t_listsGone = true;
    for (size_t cls = 0; cls < kClasses; ++cls) {
        FreeList(head[cls], ClassSize(cls));
        head[cls] = nullptr;
        count[cls] = 0;
    }
}

} // namespace

void* Allocate(size_t bytes) {
    if (bytes == 0 || bytes > kMaxPooled)
        return ::operator new(bytes == 0 ? 1 : bytes);
    const size_t cls = ClassOf(bytes);
    if (t_listsGone)
        return ::operator new(ClassSize(cls));
    return t_lists.Take(cls);
}

void Release(void* block, size_t bytes) noexcept {
    if (!block)
        return;
    if (bytes == 0 || bytes > kMaxPooled || t_listsGone) {
        ::operator delete(block);
        return;
    }
    t_lists.Give(ClassOf(bytes), block);
}

size_t CachedHere(size_t cls) {
    return t_listsGone ? 0 : t_lists.count[cls];
}

size_t CachedShared(size_t cls) {
    std::lock_guard<std::mutex> lock(g_shared[cls].lock);
    return g_shared[cls].count * kBatch;
}

} // namespace MessagePool
