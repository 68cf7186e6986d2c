// The plug-in as the viewer reaches it: libCurvekit.so opened with dlopen and driven through its
// ten exports, every answer read back from the caller's blocks.
#include "Curvekit/GraphPluginApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// Library() fills only the handle of its copy. The fixture keeps a second copy, whose function
// pointers Bind fills from that handle and whose own handle stays null.
struct Exports {
    void* handle = nullptr;
    GraphGetInstanceFn getInstance = nullptr;
    GraphInitFn init = nullptr;
    GraphTermFn term = nullptr;
    GraphGetDescriptionFn getDescription = nullptr;
    GraphGetAllSerieNameFn getAllSerieName = nullptr;
    GraphGetSerieConfigFn getSerieConfig = nullptr;
    GraphGetAllDSeriesNameFn getAllDSeriesName = nullptr;
    GraphGetDSeriesConfigFn getDSeriesConfig = nullptr;
    GraphAnalizeMessageFn analizeMessage = nullptr;
    GraphResetPluginFn resetPlugin = nullptr;
};

// Deduces the function type from the member passed in, so the cast target always fits the declared
// pointer. The result comes back through the reference because ASSERT_NE can only be used in a
// function returning void.
template <typename Fn> void Bind(void* handle, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    ASSERT_NE(fn, nullptr) << name;
}

// Opens the library on the first call and keeps it open for the rest of the process, so the tests
// share one loaded copy. A failed dlopen leaves handle null; SetUp checks that before it looks up
// a name.
const Exports& Library() {
    static Exports e = [] {
        Exports x;
        // RTLD_NOW resolves undefined symbols at once, so a missing dependency makes dlopen fail
        // here and not at some later call. RTLD_LOCAL keeps the library's symbols out of the
        // global scope, which leaves dlsym as the way in.
        x.handle = dlopen(CURVEKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return x;
    }();
    return e;
}

// Reads two digits per byte in memory order: "04000000" becomes 04 00 00 00, which U32 reads as 4
// on a little-endian machine. A single digit left over at the end is ignored, and a non-hex pair
// makes stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// memcpy allows offsets that are not a multiple of four. The caller must make sure that at + 4
// stays inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A reader of point records written for the test, with its own bounds checks.
struct Point {
    // The order follows the record: 8 + 8 + 4 + 4 = 24 fixed bytes, then four strings.
    double x, y;
    uint32_t colour, colour2;
    std::u16string serie, label, third, fourth;
};

// A record is a length word L, a count word and then the points. L leaves out its own four bytes,
// so an empty record has L = 4, ends at offset 8 and takes the loop zero times.
std::vector<Point> ReadPoints(const std::vector<uint8_t>& b) {
    std::vector<Point> out;
    const size_t end = 4 + U32(b, 0);
    size_t at = 4;
    auto str = [&](std::u16string& s) {
        // Rounds up to a multiple of four: 30 becomes 32, and 32 stays. Padding is skipped before
        // a string and not after it, so an odd last string ends the record without padding.
        at = (at + 3) & ~size_t{3};
        // The length counts UTF-16 units, not bytes: a string of 7 units takes 4 + 14 = 18 bytes.
        const uint32_t n = U32(b, at);
        EXPECT_LE(at + 4 + 2 * n, end);
        s.assign(reinterpret_cast<const char16_t*>(b.data() + at + 4), n);
        at += 4 + 2 * n;
    };
    const uint32_t count = U32(b, at);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
        Point p;
        std::memcpy(&p.x, b.data() + at, 8);
        std::memcpy(&p.y, b.data() + at + 8, 8);
        p.colour = U32(b, at + 16);
        p.colour2 = U32(b, at + 20);
        at += 24;
        // The comma operator runs left to right, so the strings are read in record order.
        str(p.serie), str(p.label), str(p.third), str(p.fourth);
        out.push_back(p);
    }
    // Catches a length word that claims more or fewer bytes than the points really use.
    EXPECT_EQ(at, end);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one runs GetInstance, Init, its
// own calls and Term, and m_index starts again at 0.
class CurvekitExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Library().handle, nullptr) << dlerror();
        const Exports& e = Library();
        Bind(e.handle, "GetInstance", m.getInstance);
        Bind(e.handle, "Init", m.init);
        Bind(e.handle, "Term", m.term);
        Bind(e.handle, "GetDescription", m.getDescription);
        Bind(e.handle, "GetAllSerieName", m.getAllSerieName);
        Bind(e.handle, "GetSerieConfig", m.getSerieConfig);
        Bind(e.handle, "GetAllDSeriesName", m.getAllDSeriesName);
        Bind(e.handle, "GetDSeriesConfig", m.getDSeriesConfig);
        Bind(e.handle, "AnalizeMessage", m.analizeMessage);
        Bind(e.handle, "ResetPlugin", m.resetPlugin);
        // Stored before Init is checked, so that TearDown still calls Term when Init fails.
        m_instance = m.getInstance();
        ASSERT_NE(m_instance, nullptr);
        ASSERT_EQ(m.init(m_instance, 0), 1);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when there may be no instance to end.
        if (m_instance) {
            EXPECT_EQ(m.term(m_instance), 1);
        }
    }

    // One analysed input; the point record is returned, the D-item record must be empty.
    std::vector<Point> Analize(uint32_t type, std::vector<int32_t> words, double pcTime,
                               int expected = 1) {
        std::vector<uint8_t> payload(words.size() * 4);
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!words.empty())
            std::memcpy(payload.data(), words.data(), payload.size());
        // The index is raised before use, so the inputs of a test are numbered from 1.
        AnalysisInput in{++m_index, pcTime,        0, type, static_cast<uint32_t>(payload.size()),
                         0,         payload.data()};
        std::vector<uint8_t> points(GRAPH_ANALYSIS_BLOCK_BYTES), items(GRAPH_ANALYSIS_BLOCK_BYTES);
        EXPECT_EQ(m.analizeMessage(m_instance, 0, &in, points.data(), GRAPH_ANALYSIS_BLOCK_BYTES,
                                   items.data(), GRAPH_ANALYSIS_BLOCK_BYTES),
                  expected);
        EXPECT_EQ(U32(items, 0), 4u);
        EXPECT_EQ(U32(items, 4), 0u);
        return ReadPoints(points);
    }

    Exports m;
    PluginInstance* m_instance = nullptr;
    uint64_t m_index = 0;
};

const char16_t* const kSeries[] = {u"HW_TASK", u"PHY_PSM_STATE", u"SCELL_RSRP", u"SCELL_SNR",
                                   u"TXPOWER"};

struct Fixture {
    const char* name;
    const char* hex;
};

// Expected bytes worked out from the record layout, independently of the library's writer.
const Fixture kFixtures[] = {
#include "CurvekitFixtures.inc"
};

// The name is the key on the left of the fixture table. An unknown name gives a string without
// digits, so a byte comparison fails instead of reading through a null pointer.
const char* FixtureHex(const std::string& name) {
    for (const Fixture& f : kFixtures)
        if (name == f.name)
            return f.hex;
    return "";
}

// Narrows each unit to one char, which is correct UTF-8 only for ASCII. The names in kSeries are
// ASCII, and the result doubles as the key for FixtureHex.
std::string Utf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

} // namespace

TEST_F(CurvekitExports, QueryRecordsAreByteExact) {
    std::vector<uint8_t> block(GRAPH_QUERY_BLOCK_BYTES);
    // The block is reused between calls and is not wiped, so each comparison takes just the 4 + L
    // bytes that the latest record claims.
    auto written = [&] {
        return std::vector<uint8_t>(block.begin(), block.begin() + 4 + U32(block, 0));
    };

    ASSERT_EQ(m.getDescription(m_instance, block.data(), GRAPH_QUERY_BLOCK_BYTES), 1);
    EXPECT_EQ(written(), FromHex("0400000000000000"));
    ASSERT_EQ(m.getAllSerieName(m_instance, block.data(), GRAPH_QUERY_BLOCK_BYTES), 1);
    EXPECT_EQ(written(), FromHex(FixtureHex("names")));
    ASSERT_EQ(m.getAllDSeriesName(m_instance, block.data(), GRAPH_QUERY_BLOCK_BYTES), 1);
    EXPECT_EQ(written(), FromHex("0400000000000000"));
    for (const char16_t* name : kSeries) {
        SCOPED_TRACE(Utf8(name));
        ASSERT_EQ(m.getSerieConfig(m_instance, name, block.data(), GRAPH_QUERY_BLOCK_BYTES), 1);
        EXPECT_EQ(written(), FromHex(FixtureHex(Utf8(name))));
    }
    // SCELL_RSRP is an ordinary series. The list of D series came back empty above, so asking for
    // it as a D series answers 0.
    EXPECT_EQ(m.getDSeriesConfig(m_instance, u"SCELL_RSRP", block.data(), GRAPH_QUERY_BLOCK_BYTES),
              0);
}

// A block of exactly the record's size holds it (an odd last string's padding falls outside);
// one byte less answers 0 with L at the end of the last whole item.
TEST_F(CurvekitExports, ExactBlockHoldsTheRecordOneByteLessCutsIt) {
    std::vector<std::string> names = {"names"};
    for (const char16_t* s : kSeries)
        names.push_back(Utf8(s));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> expected = FromHex(FixtureHex(name));
        // The vector's size is passed as the capacity, so each call below chooses the block size
        // by the vector it hands in.
        auto call = [&](std::vector<uint8_t>& b) {
            const auto cap = static_cast<int32_t>(b.size());
            if (name == "names")
                return m.getAllSerieName(m_instance, b.data(), cap);
            std::u16string wide(name.begin(), name.end());
            return m.getSerieConfig(m_instance, wide.c_str(), b.data(), cap);
        };
        std::vector<uint8_t> exact(expected.size());
        EXPECT_EQ(call(exact), 1);
        EXPECT_EQ(exact, expected);

        // The 0xEE fill keeps bytes that were never written from passing for expected ones.
        std::vector<uint8_t> less(expected.size() - 1, 0xEE);
        EXPECT_EQ(call(less), 0);
        const uint32_t cut = U32(less, 0);
        EXPECT_LT(cut, U32(expected, 0));
        EXPECT_GT(cut, 0u);
        // Compares from offset 4 because the length word is where the cut record must differ: it
        // holds the smaller L.
        EXPECT_TRUE(std::equal(less.begin() + 4, less.begin() + 4 + cut, expected.begin() + 4));
    }
}

TEST_F(CurvekitExports, UnusableArgumentsAnswerZeroAndWriteNothing) {
    std::vector<uint8_t> block(64, 0xAB);
    const std::vector<uint8_t> untouched = block;
    uint8_t* b = block.data();
    // The empty payload is not what makes the analysis cases answer 0: the next test shows that
    // null data alone answers 1. The zeros come from the other arguments.
    AnalysisInput in{1, 1567296100.0, 0, 1011, 0, 0, nullptr};
    // The calls run while this array is being initialised, from top to bottom. The loop below only
    // reads the stored results, and the block is compared once after them.
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"description, null instance", m.getDescription(nullptr, b, 64)},
        {"description, null block", m.getDescription(m_instance, nullptr, 64)},
        {"description, capacity 3", m.getDescription(m_instance, b, 3)},
        {"names, capacity 0", m.getAllSerieName(m_instance, b, 0)},
        {"names, capacity -1", m.getAllSerieName(m_instance, b, -1)},
        {"names, null instance", m.getAllSerieName(nullptr, b, 64)},
        {"D names, null instance", m.getAllDSeriesName(nullptr, b, 64)},
        {"config, null name", m.getSerieConfig(m_instance, nullptr, b, 64)},
        {"config, other case", m.getSerieConfig(m_instance, u"scell_rsrp", b, 64)},
        {"config, prefixed", m.getSerieConfig(m_instance, u"Curvekit\\SCELL_RSRP", b, 64)},
        {"config, shorter", m.getSerieConfig(m_instance, u"SCELL_RSR", b, 64)},
        {"config, empty", m.getSerieConfig(m_instance, u"", b, 64)},
        {"config, null instance", m.getSerieConfig(nullptr, u"SCELL_RSRP", b, 64)},
        {"D config, unknown", m.getDSeriesConfig(m_instance, u"SCELL_RSRP", b, 64)},
        {"D config, null name", m.getDSeriesConfig(m_instance, nullptr, b, 64)},
        {"analysis, null input", m.analizeMessage(m_instance, 0, nullptr, b, 64, b, 64)},
        {"analysis, null point block", m.analizeMessage(m_instance, 0, &in, nullptr, 64, b, 64)},
        {"analysis, small item block", m.analizeMessage(m_instance, 0, &in, b, 64, b, 2)},
        {"analysis, null instance", m.analizeMessage(nullptr, 0, &in, b, 64, b, 64)},
        {"init, null instance", m.init(nullptr, 0)},
        {"reset, null instance", m.resetPlugin(nullptr)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, 0) << c.what;
    }
    EXPECT_EQ(block, untouched);
    // Term is the exception: it answers 1 for a null instance.
    EXPECT_EQ(m.term(nullptr), 1);
}

TEST_F(CurvekitExports, FlagOneLeavesBlocksAloneAndEmptyPayloadsWriteEmptyRecords) {
    // A pair that would give two points with flag 0, as SignalPointsAreSeparatedInTime shows, so
    // the untouched blocks are the work of the flag.
    const int32_t words[2] = {-100, 10};
    AnalysisInput in{7, 1567296100.0, 0, 1000, 8, 0, reinterpret_cast<const uint8_t*>(words)};
    std::vector<uint8_t> points(256, 0x5A), items(256, 0xA5);
    const auto p0 = points, i0 = items;
    EXPECT_EQ(m.analizeMessage(m_instance, 1, &in, points.data(), 256, items.data(), 256), 1);
    EXPECT_EQ(points, p0);
    EXPECT_EQ(items, i0);

    // Null data or length 0: both records say count 0.
    for (auto [data, length] : {std::pair<const uint8_t*, uint32_t>{nullptr, 8},
                                {reinterpret_cast<const uint8_t*>(words), 0}}) {
        in.data = data, in.length = length;
        EXPECT_EQ(m.analizeMessage(m_instance, 0, &in, points.data(), 256, items.data(), 256), 1);
        EXPECT_EQ(std::vector<uint8_t>(points.begin(), points.begin() + 8),
                  FromHex("0400000000000000"));
        EXPECT_EQ(std::vector<uint8_t>(items.begin(), items.begin() + 8),
                  FromHex("0400000000000000"));
    }
}

TEST_F(CurvekitExports, PointRecordIsByteExact) {
    std::vector<uint8_t> points(GRAPH_ANALYSIS_BLOCK_BYTES), items(GRAPH_ANALYSIS_BLOCK_BYTES);
    const int32_t task = 3;
    AnalysisInput in{1, 1567296100.5, 0, 1010, 4, 0, reinterpret_cast<const uint8_t*>(&task)};
    ASSERT_EQ(m.analizeMessage(m_instance, 0, &in, points.data(), GRAPH_ANALYSIS_BLOCK_BYTES,
                               items.data(), GRAPH_ANALYSIS_BLOCK_BYTES),
              1);
    const std::vector<uint8_t> expected = FromHex(FixtureHex("task3"));
    // The block is far larger than the record, so just the expected length is compared.
    EXPECT_EQ(std::vector<uint8_t>(points.begin(), points.begin() + expected.size()), expected);

    // The same message into a block one byte short of its record answers 0.
    ASSERT_EQ(m.resetPlugin(m_instance), 1);
    // A repeated task carries no label, as HardwareTaskSteps shows. Without the reset above, the
    // second record would be shorter and could fit into this block.
    std::vector<uint8_t> small(expected.size() - 1);
    EXPECT_EQ(m.analizeMessage(m_instance, 0, &in, small.data(), static_cast<int32_t>(small.size()),
                               items.data(), 64),
              0);
}

// A signal time at or before the last one used is replaced by the last one plus 0.002. Here t
// passes as it is, the second t becomes t + 0.002, and t - 5 becomes t + 0.004, counted from the
// last point and not from its own time.
TEST_F(CurvekitExports, SignalPointsAreSeparatedInTime) {
    const double t = 1567296100.0;
    auto a = Analize(1000, {-100, 10}, t);
    auto b = Analize(1000, {-90, 12}, t);
    auto c = Analize(1000, {-80, 14}, t - 5);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(a[0].serie, u"SCELL_RSRP");
    EXPECT_EQ(a[1].serie, u"SCELL_SNR");
    EXPECT_EQ(a[0].x, t);
    EXPECT_EQ(a[1].x, t);
    EXPECT_EQ(a[0].y, -100);
    EXPECT_EQ(a[1].y, 10);
    EXPECT_EQ(a[0].colour, 0x00FFFFu);
    EXPECT_EQ(a[1].colour2, 0x7FFFD4u);
    EXPECT_DOUBLE_EQ(b[0].x, t + 0.002);
    EXPECT_DOUBLE_EQ(c[0].x, t + 0.004);

    // A rejected pair still moves the shared signal time.
    const double u = t + 10;
    EXPECT_TRUE(Analize(1000, {-131, 10}, u).empty());
    // The rejected pair at u has already used u up, so this input of another type at the same time
    // lands on u + 0.002. Both types share one clock, which moves before the range check.
    auto power = Analize(1011, {4}, u);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_DOUBLE_EQ(power[0].x, u + 0.002);
    EXPECT_EQ(power[0].colour, 0xFFEBCDu);

    // Short payloads, unknown types and the RSRP/SNR limits.
    EXPECT_TRUE(Analize(1000, {-100}, u + 20).empty());
    EXPECT_TRUE(Analize(999, {1, 2}, u + 20).empty());
    // Accepted are -130 to -60 for the first word and -20 to 40 for the second, ends included. One
    // value out of range drops both points.
    EXPECT_TRUE(Analize(1000, {-100, 41}, u + 21).empty());
    EXPECT_TRUE(Analize(1000, {-59, 0}, u + 22).empty());
    EXPECT_EQ(Analize(1000, {-130, -20}, u + 23).size(), 2u);
    EXPECT_EQ(Analize(1000, {-60, 40}, u + 24).size(), 2u);
}

TEST_F(CurvekitExports, TransmitPowerTable) {
    // The result is raw / 4 rounded to one decimal, halves away from zero: 3 gives 0.75 and so
    // 0.8, -3 gives -0.8, and 1 gives 0.25 and so 0.3. Raw values from -200 to 120 are kept, which
    // is -50 to 30 dBm.
    struct Case {
        int32_t raw;
        float dbm; // NaN: dropped
    } cases[] = {
        {3, 0.8f},    {2, 0.5f},  {-3, -0.8f},    {-4, -1.0f}, {-6, -1.5f}, {0, 0.0f},
        {120, 30.0f}, {121, NAN}, {-200, -50.0f}, {-201, NAN}, {1, 0.3f},   {-1, -0.3f},
    };
    double t = 1567296200.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        auto p = Analize(1011, {c.raw}, t += 1);
        if (std::isnan(c.dbm)) {
            EXPECT_TRUE(p.empty());
            continue;
        }
        ASSERT_EQ(p.size(), 1u);
        // The expected value is widened from float because the point holds a widened float as
        // well: 0.8f as a double is about 0.800000012 and differs from the double 0.8.
        EXPECT_EQ(p[0].y, static_cast<double>(c.dbm));
    }
}

TEST_F(CurvekitExports, PowerSavingSteps) {
    double t = 1567296300.0;
    // Each message gives two points, the level before and the level after. The first has no
    // earlier level, so both take the new one and no label is set.
    auto first = Analize(1001, {0}, t);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].y, 0);
    EXPECT_EQ(first[0].colour, 0x7FFFD4u);
    EXPECT_EQ(first[1].y, 0);
    EXPECT_EQ(first[1].label, u"");

    // Type 1001 takes the state from its payload, while the other types stand for a fixed level or
    // leave it alone. A label appears only where the level changes: the second 1002 goes from -6
    // to -6 and has none. State 9 is labelled INVALID but still drawn at 9.
    struct Step {
        uint32_t type;
        std::vector<int32_t> words;
        double before, after;
        const char16_t* label;
    } steps[] = {
        {1002, {}, 0, -6, u"HIBERNATE"}, {1002, {}, -6, -6, u""},
        {1003, {}, -6, 0, u"ACTIVE"},    {1004, {}, 0, -4, u"SLEEP2"},
        {1005, {}, -4, -2, u"SLEEP1"},   {1007, {}, -2, 0, u"ACTIVE"},
        {1001, {4}, 0, 4, u"CONNECT"},   {1001, {3}, 4, 3, u"ICS"},
        {1001, {9}, 3, 9, u"INVALID"},   {1006, {}, 9, 0, u"ACTIVE"},
        {1008, {}, 0, 0, u""},           {1009, {}, 0, 0, u""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        // Inputs without a payload word still need bytes to be analysed at all.
        auto p = Analize(s.type, s.words.empty() ? std::vector<int32_t>{0} : s.words, t += 1);
        ASSERT_EQ(p.size(), 2u);
        // Both points share one time, which draws the change as a vertical step.
        EXPECT_EQ(p[0].x, p[1].x);
        EXPECT_EQ(p[0].y, s.before);
        EXPECT_EQ(p[1].y, s.after);
        EXPECT_EQ(p[0].label, u"");
        EXPECT_EQ(p[1].label, s.label);
        EXPECT_EQ(p[1].serie, u"PHY_PSM_STATE");
    }

    // After a reset the next step starts from its own level.
    ASSERT_EQ(m.resetPlugin(m_instance), 1);
    auto again = Analize(1002, {0}, t += 1);
    ASSERT_EQ(again.size(), 2u);
    // Type 1009 left the level at 0, so without the reset this step would run from 0 to -6 and
    // carry a label.
    EXPECT_EQ(again[0].y, -6);
    EXPECT_EQ(again[1].label, u"");
}

TEST_F(CurvekitExports, HardwareTaskSteps) {
    double t = 1567296400.0;
    auto a = Analize(1010, {3}, t);
    ASSERT_EQ(a.size(), 2u);
    // Before the first task the level is -1, the same level that task 255 is drawn at below.
    EXPECT_EQ(a[0].y, -1);
    EXPECT_EQ(a[1].y, 3);
    EXPECT_EQ(a[1].label, u"NPSS_MRS");
    // The group's first key takes the series' own colour index, later keys the counter.
    EXPECT_EQ(a[1].colour, 0x00FFFFu);

    auto b = Analize(1010, {255}, t + 1);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].y, 3);
    EXPECT_EQ(b[1].y, -1);
    EXPECT_EQ(b[1].label, u"INVALID");
    EXPECT_EQ(b[1].colour, 0xFFEBCDu);

    auto c = Analize(1010, {40}, t + 2);
    ASSERT_EQ(c.size(), 2u);
    // A number without a name keeps its own value on the axis; only the label falls back to
    // UNKNOWN.
    EXPECT_EQ(c[1].y, 40);
    EXPECT_EQ(c[1].label, u"UNKNOWN");
    EXPECT_EQ(c[1].colour, 0xDEB887u);

    // A repeated task carries no label and keeps its key's colour.
    auto d = Analize(1010, {40}, t + 3);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].label, u"");
    EXPECT_EQ(d[1].colour, 0xDEB887u);

    // Power-saving keys (state + 64) share the group's counter.
    auto psm = Analize(1002, {0}, t + 4);
    ASSERT_EQ(psm.size(), 2u);
    // State -6 gives key 58, which is new after the tasks above, so it takes the counter's next
    // colour.
    EXPECT_EQ(psm[1].colour, 0x7FFF00u);
    // at() throws when there are fewer than two points, so a missing point fails the test instead
    // of reading past the vector.
    EXPECT_EQ(Analize(1010, {-7}, t + 5).at(1).label, u"UNKNOWN");
    EXPECT_EQ(Analize(1010, {35}, t + 6).at(1).label, u"ALL");
}
