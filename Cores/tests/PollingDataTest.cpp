// Polling-data store: series of segments per message id, gaps, restarts and large blocks.
#include "Cores/decoding/PollingData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A segment of length bytes, each the value fill.
CPollingData Segment(int index, bool continued, uint32_t length, uint8_t fill) {
    // The vector dies when this function returns, so the returned segment must hold its own copy
    // of the bytes.
    const std::vector<uint8_t> bytes(length, fill);
    return CPollingData(index, continued ? 1 : 0, bytes.data(), length);
}

struct Arrival {
    int index;
    uint8_t fill;
};

struct SeriesCase {
    const char* name;
    // Giving two cases the same id would mix their segments, because the manager is one object for
    // the whole process.
    uint32_t id; // one per case, so cases never share a list in the process-wide store
    std::vector<Arrival> arrivals;    // 10 bytes each
    std::vector<uint8_t> joinedFills; // one fill per 10 joined bytes
    // Every arrival is sent with its continued flag set, even in the cases expected to be
    // complete. So the flag does not decide this answer here: the indexes do, which must run from
    // 0 without a gap.
    bool complete;
};

class PollingSeriesTest : public ::testing::TestWithParam<SeriesCase> {};

// An index that is not above the previous one starts a new series and discards what was collected.
// In restart, 0, 1, 0 leaves just the last segment: 10 bytes of 4, complete because it starts at
// 0. In restartMidway, 0, 1, 2, 1 leaves 10 bytes of 5, incomplete because index 0 is absent. In
// gap, indexes 0 and 2 are still joined to 20 bytes, but marked incomplete.
TEST_P(PollingSeriesTest, JoinsTheSegmentsOfTheLatestSeries) {
    const SeriesCase& c = GetParam();
    const uint32_t id = c.id;
    CPollingDataManager* store = CPollingDataManager::Instance(0);
    // Clears what an earlier run in the same process may have left, such as with repeated tests.
    store->RemovePollingData(id);
    for (const Arrival& a : c.arrivals)
        store->AddPollingData(id, Segment(a.index, true, 10, a.fill));

    std::vector<uint8_t> data;
    uint32_t total = 0;
    bool complete = false;
    ASSERT_TRUE(store->GetPollingData(id, data, total, complete));
    std::vector<uint8_t> expected;
    for (uint8_t fill : c.joinedFills)
        expected.insert(expected.end(), 10, fill);
    EXPECT_EQ(total, expected.size());
    EXPECT_EQ(data, expected);
    EXPECT_EQ(complete, c.complete);
    // Asking again gives the same answer: the list stays until the next series.
    std::vector<uint8_t> again;
    ASSERT_TRUE(store->GetPollingData(id, again, total, complete));
    EXPECT_EQ(again, expected);
    store->RemovePollingData(id);
}

INSTANTIATE_TEST_SUITE_P(
    Series, PollingSeriesTest,
    ::testing::Values(
        SeriesCase{"all", 0x7FFE0001, {{0, 1}, {1, 2}, {2, 3}}, {1, 2, 3}, true},
        SeriesCase{"gap", 0x7FFE0002, {{0, 1}, {2, 3}}, {1, 3}, false},
        SeriesCase{"lastFirst", 0x7FFE0003, {{2, 3}}, {3}, false},
        SeriesCase{"restart", 0x7FFE0004, {{0, 1}, {1, 2}, {0, 4}}, {4}, true},
        SeriesCase{"restartMidway", 0x7FFE0005, {{0, 1}, {1, 2}, {2, 3}, {1, 5}}, {5}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollingDataTest, UnknownAndRemovedIdsGiveNoResult) {
    CPollingDataManager* store = CPollingDataManager::Instance(0);
    // The three results start with values that a lookup would not produce by chance, so a write on
    // failure would show in total.
    std::vector<uint8_t> data{9};
    uint32_t total = 7;
    bool complete = true;
    EXPECT_FALSE(store->GetPollingData(0x7FFF0001, data, total, complete));
    EXPECT_EQ(total, 7u); // untouched
    store->AddPollingData(0x7FFF0002, Segment(0, false, 4, 1));
    store->RemovePollingData(0x7FFF0002);
    EXPECT_FALSE(store->GetPollingData(0x7FFF0002, data, total, complete));
}

TEST(PollingDataTest, BlocksLargerThanTheOldBufferAreJoinedWhole) {
    CPollingDataManager* store = CPollingDataManager::Instance(0);
    const uint32_t id = 0x7FFF0003;
    store->RemovePollingData(id);
    // 30 segments of 100 bytes: 3000 bytes, beyond a 2048-byte buffer.
    std::vector<uint8_t> expected;
    // The fill equals the index, so a lost, repeated or swapped segment changes the joined bytes
    // and not just the length. Index 29 is the one sent without the continued flag.
    for (int i = 0; i < 30; ++i) {
        store->AddPollingData(id, Segment(i, i < 29, 100, static_cast<uint8_t>(i)));
        expected.insert(expected.end(), 100, static_cast<uint8_t>(i));
    }
    std::vector<uint8_t> data;
    uint32_t total = 0;
    bool complete = false;
    ASSERT_TRUE(store->GetPollingData(id, data, total, complete));
    EXPECT_EQ(total, 3000u);
    EXPECT_EQ(data, expected);
    EXPECT_TRUE(complete);
    store->RemovePollingData(id);
}

// Two copies are checked. Changing bytes[0] after construction must not reach the segment, and
// changing the segment's byte 1 must not reach the copy made before, so the copy still reads 1, 2.
TEST(PollingDataTest, SegmentsOwnTheirCopies) {
    std::vector<uint8_t> bytes{1, 2, 3};
    CPollingData segment(0, 0, bytes.data(), 3);
    bytes[0] = 9;
    CPollingData copy(segment);
    segment.m_pData[1] = 8;
    EXPECT_EQ(copy.m_pData[0], 1);
    EXPECT_EQ(copy.m_pData[1], 2);
    EXPECT_EQ(copy.m_nLength, 3u);
    // A null source overrides the stated length of 5: the length becomes 0, so nobody reads
    // through the null pointer.
    CPollingData empty(1, 0, nullptr, 5);
    EXPECT_EQ(empty.m_nLength, 0u); // no bytes: an empty place
}

// The argument counts on the first call alone. This holds in whatever order the tests run, since
// the others here pass 0 too and this one asks for 0 before 3.
TEST(PollingDataTest, TheFirstDeviceIsKept) {
    CPollingDataManager* first = CPollingDataManager::Instance(0);
    EXPECT_EQ(CPollingDataManager::Instance(3), first);
    EXPECT_EQ(first->GetDevice(), 0);
}

} // namespace
