// The machine's port monitor: its waits end at the stop event or the time limit.
#include "Platform/PortMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(PortMonitor, WaitsEndByStopOrTimeLimit) {
    std::unique_ptr<Platform::IPortMonitor> monitor = Platform::CreateUdevPortMonitor();
    if (!monitor)
        GTEST_SKIP() << "no netlink socket for udev notices here";
    using Clock = std::chrono::steady_clock;
    Platform::Event stop(true, false);
    std::vector<Platform::PortEvent> events;

    auto start = Clock::now();
    EXPECT_TRUE(monitor->WaitEvents(events, &stop, 120));
    if (events.empty()) { // a real port notice may end it early
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    }

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    start = Clock::now();
    EXPECT_FALSE(monitor->WaitEvents(events, &stop, Platform::kInfinite));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    setter.join();
    EXPECT_FALSE(monitor->WaitEvents(events, &stop, 1000)); // already set: at once
}
