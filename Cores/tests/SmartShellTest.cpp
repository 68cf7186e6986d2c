// Per-device instance table: slot bounds and their exceptions, growth, get-or-create of device 0
// only, deletion and destruction.
#include "Cores/services/SmartShell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Exercises a table that owns one object per device, using a type that counts its own births and
// deaths. The constructor raises g_live and the destructor lowers it and raises g_destroyed, so a
// leak and a double delete both show. The counters are shared by the tests here, so a check on an
// absolute value relies on earlier tables having released their objects. They are atomic because
// the racing threads may construct objects.
std::atomic<int> g_live{0};
std::atomic<int> g_destroyed{0};

class CPerDevice {
public:
    explicit CPerDevice(int device) : m_device(device) { ++g_live; }
    ~CPerDevice() {
        --g_live;
        ++g_destroyed;
    }
    int m_device;
};

std::unique_ptr<CPerDevice> Make(int device) {
    return std::make_unique<CPerDevice>(device);
}

} // namespace

TEST(SmartShell, SlotBounds) {
    SmartShell<CPerDevice> table;
    EXPECT_EQ(table.GetSize(), 1);
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_FALSE(table.IsAlive(0));
    EXPECT_EQ(table.GetInstance(0), nullptr);
    EXPECT_FALSE(table.IsAlive(3));
    // Deleting past the end does nothing and IsAlive answers false there, while GetInstance throws
    // for the same kind of index. A negative index throws in all four calls.
    EXPECT_NO_THROW(table.DeleteInstance(5));
    EXPECT_THROW(table.IsAlive(-1), std::invalid_argument);
    EXPECT_THROW(table.GetInstance(1), std::invalid_argument);
    EXPECT_THROW(table.GetInstance(-1), std::invalid_argument);
    EXPECT_THROW(table.SetInstance(-1, nullptr), std::invalid_argument);
    EXPECT_THROW(table.DeleteInstance(-1), std::invalid_argument);

    // Storing in slot 3 grows the table from 1 slot to 4; the skipped slots 1 and 2 read as null
    // instead of throwing. The table now owns the object.
    table.SetInstance(3, new CPerDevice(3));
    EXPECT_EQ(table.GetSize(), 4);
    EXPECT_EQ(table.GetInstance(1), nullptr);
    EXPECT_EQ(table.GetInstance(2), nullptr);
    EXPECT_EQ(table.GetInstance(3)->m_device, 3);
    EXPECT_FALSE(table.IsEmpty());
    const int before = g_destroyed;
    table.DeleteInstance(3);
    EXPECT_EQ(g_destroyed, before + 1);
    EXPECT_TRUE(table.IsEmpty());
    table.DeleteInstance(3); // already empty
    EXPECT_EQ(g_destroyed, before + 1);
}

TEST(SmartShell, GetOrCreateServesDeviceZeroOnly) {
    std::mutex creation;
    {
        SmartShell<CPerDevice> table;
        EXPECT_EQ(table.GetOrCreate(1, creation, Make), nullptr);
        EXPECT_EQ(table.GetOrCreate(-1, creation, Make), nullptr);
        EXPECT_EQ(table.GetSize(), 1);
        EXPECT_TRUE(table.IsEmpty());

        CPerDevice* first = table.GetOrCreate(0, creation, Make);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(table.GetOrCreate(0, creation, Make), first);
        table.DeleteInstance(0);
        EXPECT_EQ(g_live, 0);
        CPerDevice* second = table.GetOrCreate(0, creation, Make);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(g_live, 1);

        // A presized table that holds nothing goes back to one slot.
        table.DeleteInstance(0);
        table.SetSize(5);
        EXPECT_NE(table.GetOrCreate(0, creation, Make), nullptr);
        EXPECT_EQ(table.GetSize(), 1);

        // Racing first users get one instance.
        table.DeleteInstance(0);
        // Sized before the threads start, so each one writes its own element and the vector never
        // reallocates under them.
        std::vector<CPerDevice*> got(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { got[i] = table.GetOrCreate(0, creation, Make); });
        for (auto& t : threads)
            t.join();
        for (CPerDevice* p : got)
            EXPECT_EQ(p, got[0]);
        EXPECT_EQ(g_live, 1);
        // Discards the deletions made above, so that only the one done by the table's destructor
        // is counted after the block.
        g_destroyed = 0;
    }
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(g_destroyed, 1) << "unloading destroys the instance exactly once";
}

TEST(SmartShell, FactoryFailureReachesTheCaller) {
    std::mutex creation;
    SmartShell<CPerDevice> table;
    auto failing = [](int) -> std::unique_ptr<CPerDevice> { throw std::runtime_error("no"); };
    EXPECT_THROW(table.GetOrCreate(0, creation, failing), std::runtime_error);
    EXPECT_TRUE(creation.try_lock()) << "the creation lock is released";
    // The successful try_lock took the mutex, and destroying a locked mutex is undefined.
    creation.unlock();
    EXPECT_FALSE(table.IsAlive(0));
}
