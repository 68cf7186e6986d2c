// The point queue: bounds, dropping in blocks, positions that survive dropping, references.
#include "Plotdeck/GraphFIFO.h"

#include "Cores/tests/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts live holders so a test sees every reference given back.
std::atomic<int> g_live{0};
// The count goes down only when the last reference is released and the object is deleted, so a
// reference that is never given back leaves g_live above zero.
class CCountedPoint : public CGxMessage {
public:
    explicit CCountedPoint(uint64_t n) : CGxMessage(GraphPoint{}) {
        Point().messageNumber = n;
        ++g_live;
    }
    ~CCountedPoint() override { --g_live; }
};

// After the Release the queue's reference is the only one, so g_live counts what queues and
// readers still hold.
void Push(CGraphFIFO& q, uint64_t n) {
    auto* p = new CCountedPoint(n);
    q.AddTail(p);
    p->Release();
}

} // namespace

TEST(GraphFIFO, FullQueueDropsABlockAndReadersJumpToTheBase) {
    {
        CLogCapture log;
        CGraphFIFO q;
        q.SetMaxSize(200000, 4000);
        uint64_t slow = 10; // a reader that has seen only ten items
        for (uint64_t i = 0; i < 200000; ++i)
            Push(q, i);
        EXPECT_EQ(q.Size(), 200000u);
        EXPECT_EQ(q.Base(), 0u);
        // The queue is full at 200000, so this push first drops a block of 4000: 200000 - 4000 + 1
        // = 196001 items. Positions are not renumbered; the base moves to 4000 and the end is base
        // plus size, 200001.
        Push(q, 200000);
        EXPECT_EQ(q.Size(), 196001u);
        EXPECT_EQ(q.Base(), 4000u);
        EXPECT_EQ(q.End(), 200001u);

        CGxMessage* item = nullptr;
        // Position 10 has been dropped, so GetAt moves it up to the base. It does not step past
        // the item it returns, and the caller must release that item.
        ASSERT_TRUE(q.GetAt(slow, item));
        EXPECT_EQ(slow, 4000u);
        EXPECT_EQ(item->Point().messageNumber, 4000u);
        item->Release();

        std::vector<CGxMessage*> batch;
        // Positions 199990 to 200000 are 11 items, fewer than the 300 asked for. GetBatch leaves
        // pos at the end, where GetAt then finds nothing.
        uint64_t pos = 199990;
        EXPECT_EQ(q.GetBatch(pos, batch, 300), 11u);
        EXPECT_EQ(pos, 200001u);
        EXPECT_EQ(batch.back()->Point().messageNumber, 200000u);
        EXPECT_FALSE(q.GetAt(pos, item));

        // An item a reader holds outlives its removal.
        q.RemoveAll();
        // Clearing moves the base up to the old end and not back to zero, so a reader's saved
        // position stays valid. Only the 11 items in batch are still alive.
        EXPECT_EQ(q.Base(), 200001u);
        EXPECT_EQ(g_live.load(), 11);
        for (CGxMessage* m : batch)
            m->Release();
        EXPECT_EQ(g_live.load(), 0);
        EXPECT_EQ(log.Matching(LOG_LOCATION("CGraphFIFO",
                                            "SetMaxSize") "Set GraphFIFO size to 200000 and "
                                                          "delcount to 4000")
                      .size(),
                  1u);
        EXPECT_EQ(
            log.Matching(LOG_LOCATION("CGraphFIFO", "AddTail") "Removed 4000 messages").size(), 1u);
        EXPECT_EQ(
            log.Matching(LOG_LOCATION("CGraphFIFO", "RemoveAll") "Removed 196001 graph messages")
                .size(),
            1u);
    }
    // Unbounded until sized; the destructor gives back what it holds.
    {
        // SetMaxSize is not called here, so nothing is dropped.
        CGraphFIFO q;
        for (uint64_t i = 0; i < 5000; ++i)
            Push(q, i);
        EXPECT_EQ(q.Size(), 5000u);
    }
    EXPECT_EQ(g_live.load(), 0);
}

TEST(GraphFIFO, DMessageQueueTakesOverTheReference) {
    CLogCapture log;
    CDMessageFIFO q;
    // With a limit of 3 and blocks of 2, the fourth push drops items 0 and 1, which leaves 3 - 2 +
    // 1 = 2 items and a base of 2.
    q.SetMaxSize(3, 2);
    std::vector<DMessage*> held;
    for (int i = 0; i < 4; ++i) {
        auto* d = new DMessage;
        d->messageNumber = static_cast<uint64_t>(i);
        // A new message has one reference, and AddTail takes that one over instead of adding its
        // own. So there is no Release after AddTail as there is in Push, and the test needs a
        // second reference to look at the message later.
        d->AddRef(); // the test's own look at it
        held.push_back(d);
        q.AddTail(d);
    }
    EXPECT_EQ(q.Size(), 2u);
    EXPECT_EQ(q.Base(), 2u);
    EXPECT_EQ(held[0]->RefCount(), 1) << "dropped: only the test's reference is left";
    // One reference is the queue's and one the test's.
    EXPECT_EQ(held[3]->RefCount(), 2);
    q.RemoveAll();
    EXPECT_EQ(held[3]->RefCount(), 1);
    for (DMessage* d : held)
        d->Release();
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CDMessageFIFO", "RemoveAll") "Removed 2 dashboard messages")
            .size(),
        1u);
}

TEST(GraphFIFO, ConcurrentWriterReadersAndClears) {
    CGraphFIFO q;
    // 30000 pushes against a limit of 1000 make the queue drop blocks while the readers are at
    // work.
    q.SetMaxSize(1000, 100);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t i = 0; i < 30000; ++i) {
            Push(q, i);
            // True for the first push as well, so the queue is cleared six times.
            if (i % 5000 == 0)
                q.RemoveAll();
        }
        done = true;
    });
    std::vector<std::thread> readers;
    // Atomic because three reader threads may write it.
    std::atomic<bool> ordered{true};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // last lives across batches, so the order is also checked from one batch to the next.
            uint64_t pos = 0, last = 0;
            std::vector<CGxMessage*> batch;
            // Readers may leave before they have seen the last items; the test checks order, not
            // that every item is read.
            while (!done) {
                batch.clear();
                q.GetBatch(pos, batch, 300);
                for (CGxMessage* m : batch) {
                    // Equal numbers pass, since last starts at 0 and so does the first message.
                    if (m->Point().messageNumber < last)
                        ordered = false;
                    last = m->Point().messageNumber;
                    m->Release();
                }
                std::this_thread::yield(); // as a view drains once a tick
            }
        });
    // The writer is joined first because its done flag is what ends the readers' loops.
    writer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_TRUE(ordered.load()) << "positions only grow, so a reader never goes back";
    // With the readers gone and the queue cleared, anything still alive would be a reference that
    // was not released.
    q.RemoveAll();
    EXPECT_EQ(g_live.load(), 0);
}
