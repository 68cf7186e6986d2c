// The plug-in host with real libraries: test plug-ins built from one source in several variants,
// and the real libCurvekit.so of the program folder.
#include "Plotdeck/PluginManager.h"

#include "Cores/tests/TraceTestSupport.h"
#include "Platform/UserNotifier.h"
#include "Plotdeck/tests/GraphTestPlugins.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Stands in for the user interface: it keeps the text of each message box and answers IDOK at
// once, so a failing load can be checked without a window. The second text and the flags are
// dropped.
class CBoxCounter : public Platform::IUserNotifier {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        texts.push_back(text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> texts;
};

// Fixture that swaps in the box recorder and builds hosts whose settings come from m_keys. A test
// fills m_keys before Load, runs inputs through Analize and compares the points, the D-items and
// the recorded boxes.
class PluginHost : public ::testing::Test {
protected:
    // The notifier is global, so the previous one is kept and put back in TearDown. Otherwise the
    // global pointer would still refer to m_boxes after the fixture is gone.
    void SetUp() override { m_previous = Platform::SetUserNotifier(&m_boxes); }
    void TearDown() override { Platform::SetUserNotifier(m_previous); }

    // A host over the test plug-in folder with settings of the test's own.
    std::unique_ptr<CPluginManager> Load(std::vector<std::string> files,
                                         const char* folder = GRAPH_TEST_PLUGIN_DIR) {
        // Folder, files and settings must be in place before LoadPlugins, which works from all
        // three.
        auto host = std::make_unique<CPluginManager>();
        host->SetFolder(folder);
        host->SetPluginFiles(std::move(files));
        // Both callbacks capture the fixture, so a host must not outlive its test. The tests hold
        // their hosts in local variables, which end before the fixture does.
        host->SetSettings(
            [this](const std::string& file) {
                auto it = m_keys.find(file);
                // "Nil" is the answer for a file without a stored key. With m_keys left empty, the
                // host therefore meets each plug-in as a new one.
                return it == m_keys.end() ? std::string("Nil") : it->second;
            },
            [this] { ++m_flushes; });
        // LoadPlugins is expected to give 1 even when single plug-ins fail. Those failures show up
        // as boxes, not in the result.
        EXPECT_EQ(host->LoadPlugins(), 1);
        return host;
    }

    // Builds an input around the caller's value without copying it, so the value must live until
    // the analysis returns. With a value the length is 4 bytes; without one the length is 0 and
    // the data pointer is null.
    static AnalysisInput Input(uint32_t type, const int32_t* value = nullptr, uint64_t index = 77) {
        return AnalysisInput{index,
                             1567296100.25,
                             0,
                             type,
                             value ? 4u : 0u,
                             0,
                             reinterpret_cast<const uint8_t*>(value)};
    }

    // Runs one input of the given type with the payload -95, which the test plug-in turns into y.
    // Checks for the result 0 on each call, even for types where the plug-in throws or returns 0.
    std::vector<GraphPoint> Analize(CPluginManager& host, uint32_t type,
                                    std::vector<DMessage*>* itemsOut = nullptr) {
        std::vector<GraphPoint> points;
        std::vector<DMessage*> items;
        const int32_t value = -95;
        EXPECT_EQ(host.AnalizeMessage(Input(type, &value), points, items), 0);
        // The D-items are reference counted. A caller that passes itemsOut takes them over and
        // must release them; otherwise they are released here.
        if (itemsOut)
            *itemsOut = items;
        else
            for (DMessage* d : items)
                d->Release();
        return points;
    }

    CBoxCounter m_boxes;
    Platform::IUserNotifier* m_previous = nullptr;
    // Settings by plug-in file name. The callback looks in here each time the host asks, so a
    // change affects later loads.
    std::map<std::string, std::string> m_keys;
    // Counts the calls of the host's second settings callback.
    int m_flushes = 0;
};

} // namespace

// Numbers follow the list of names from 0, and a name nobody declared gives -1. The expected
// values are the constants the test plug-in writes.
TEST_F(PluginHost, LoadsDeclaredSeriesAndNumbersThem) {
    auto host = Load({"libTestGraphFull.so"});
    std::vector<std::string> names;
    ASSERT_TRUE(host->GetAllSerieNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "SCELL_RSRP", "ZETA"}));
    EXPECT_EQ(host->GetSerieEnum("ALPHA"), 0);
    EXPECT_EQ(host->GetSerieEnum("ZETA"), 2);
    EXPECT_EQ(host->GetSerieEnum("NONE"), -1);
    EXPECT_EQ(host->GetPluginDescription("libTestGraphFull.so"), "Test plug-in, odd");
    // An unknown file yields this fixed text, while an unknown series gives an empty axis title.
    EXPECT_EQ(host->GetPluginDescription("libOther.so"), "Invalid plugin name");
    EXPECT_EQ(host->GetSerieXAxisTitle("ALPHA"), "Time Stamp");
    EXPECT_EQ(host->GetSerieYAxisTitle("ALPHA"), "dBm");
    EXPECT_EQ(host->GetSerieYAxisTitle("NONE"), "");

    SerieConfig line;
    ASSERT_TRUE(host->GetSerieConfig("ZETA", line));
    // ZETA is the one series the plug-in declares as a line, kind 1; the others are points, kind
    // 3. Each kind has its own tail in the configuration block, so both are read here.
    EXPECT_EQ(line.kind, 1u);
    EXPECT_EQ(line.lineWidth, 2u);
    EXPECT_EQ(line.colour, 0x123456u);
    EXPECT_TRUE(line.smooth);
    // The plug-in writes 1 to 5 for the x axis and adds 10 for the y axis. Reading 11 and 15 here
    // shows that the axes are not mixed up and no field is skipped.
    EXPECT_EQ(line.y.initialMin, 11);
    EXPECT_EQ(line.y.fifth, 15);
    SerieConfig points;
    ASSERT_TRUE(host->GetSerieConfig("ALPHA", points));
    EXPECT_EQ(points.kind, 3u);
    EXPECT_EQ(points.pointShape, 3u);
    EXPECT_EQ(points.colour, 0x00FFFFu);
    EXPECT_EQ(points.x.gridColour, 0x40322Du);

    // A plug-in's repeated D-series name is read once.
    EXPECT_EQ(host->GetDSeriesEnum("DASH"), 0);
    // The plug-in lists DASH, DASH, OTHER. The repeat uses up no number, so OTHER gets 1 and not
    // 2.
    EXPECT_EQ(host->GetDSeriesEnum("OTHER"), 1);
    EXPECT_TRUE(host->IsPluginChoiceSettled());
    EXPECT_EQ(m_flushes, 1);

    // Choosing a plug-in again gives the series a new number.
    host->SetSeriePlugin("ALPHA", "libTestGraphFull.so");
    EXPECT_EQ(host->GetSerieEnum("ALPHA"), 3);
    host->SetSeriePlugin("ALPHA", "libNotLoaded.so");
    EXPECT_EQ(host->GetSerieEnum("ALPHA"), 3);
    EXPECT_TRUE(m_boxes.texts.empty());
}

// Feeds the host well-formed and malformed result blocks. Whatever the plug-in writes, the host
// has to keep the usable points and go on.
TEST_F(PluginHost, AnalysisResultsAndBadBlocks) {
    auto host = Load({"libTestGraphFull.so"});
    {
        auto p = Analize(*host, 1);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].serie, u"ALPHA");
        EXPECT_EQ(p[0].nEnum, 0);
        EXPECT_EQ(p[2].nEnum, 2);
        EXPECT_EQ(p[1].messageNumber, 77u);
        EXPECT_EQ(p[1].x, 1567296100.25);
        EXPECT_EQ(p[1].y, -95);
        EXPECT_EQ(p[1].colour, 0x00FFFFu);
        EXPECT_EQ(p[1].colour2, 0x7FFFD4u);
        EXPECT_FALSE(p[1].label || p[1].third || p[1].fourth) << "empty texts are not kept";
    }
    // Each row pairs an input type of the test plug-in with the number of points that must
    // survive. Type 7, for example, writes three points, one with a NaN x and one with an infinite
    // y, so one is left.
    struct Case {
        uint32_t type;
        size_t points;
        const char* what;
    } cases[] = {
        {2, 1, "L over the capacity: read within the block"},
        {3, 2, "a count past the payload"},
        {4, 2, "odd strings"},
        {5, 1, "an undeclared series is dropped"},
        {6, 0, "a throw"},
        {7, 1, "x or y not finite"},
        {9, 0, "a string count past the limit"},
        {11, 0, "result 0"},
        {12, 0, "a bad_alloc"},
        {99, 0, "nothing written"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Analize(*host, c.type).size(), c.points) << c.what;

    auto odd = Analize(*host, 4);
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].label, u"odd");
    EXPECT_EQ(odd[0].third, u"abc");
    EXPECT_EQ(odd[0].fourth, u"z");
    // The second point is written with y + 1, so -95 becomes -94. This shows that reading stayed
    // in step after the odd-sized strings of the first point.
    EXPECT_EQ(odd[1].y, -94);
    auto cut = Analize(*host, 3);
    ASSERT_EQ(cut.size(), 2u);
    // The cut falls in the last string of the second point, so the point and its earlier label are
    // still kept.
    EXPECT_EQ(cut[1].label, u"cut");

    // The third text can carry a message number that replaces the input's index of 77. "1234" is
    // taken as it is, "x99" holds no number at its start and gives 0, and -2 wraps round to the
    // unsigned value 18446744073709551614.
    auto real = Analize(*host, 8);
    ASSERT_EQ(real.size(), 3u);
    EXPECT_EQ(real[0].messageNumber, 1234u);
    EXPECT_EQ(real[1].messageNumber, 0u);
    EXPECT_EQ(real[2].messageNumber, static_cast<uint64_t>(-2));
}

TEST_F(PluginHost, ThrowsAndNonFinitePointsAreLogged) {
    // The capture must exist before Load, because the nEnum line checked at the end is written
    // while loading.
    CLogCapture log;
    auto host = Load({"libTestGraphFull.so"});
    Analize(*host, 6);
    Analize(*host, 12);
    // Two runs with two bad points each make four drops of ALPHA, yet one log line is expected.
    Analize(*host, 7);
    Analize(*host, 7);
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CPluginManager",
                                  "AnalizeMessage") "Exception(ErrInf:analysis "
                                                    "failed on purpose) thrown from AnalizeMessage")
            .size(),
        1u);
    EXPECT_EQ(log.Matching("MemException thrown from AnalizeMessage").size(), 1u);
    EXPECT_EQ(log.Matching("Point of ALPHA dropped: x or y not finite").size(), 1u)
        << "once per series";
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CPluginManager", "LoadPlugins") "nEnum: 1 -> SCELL_RSRP").size(),
        1u);
}

// Type 10 writes items for DASH, UNKNOWN and OTHER, each with the entries a = -1 and bc = 7. The
// middle one is dropped and must not disturb the reading of the one after it.
TEST_F(PluginHost, DItemsOfNumberedDSeries) {
    auto host = Load({"libTestGraphFull.so"});
    std::vector<DMessage*> items;
    Analize(*host, 10, &items);
    ASSERT_EQ(items.size(), 2u) << "UNKNOWN has no number";
    EXPECT_EQ(items[0]->dSeries, 0);
    EXPECT_EQ(items[1]->dSeries, 1);
    EXPECT_EQ(items[0]->messageNumber, 77u);
    EXPECT_EQ(items[0]->device, -1);
    ASSERT_EQ(items[0]->entries.size(), 2u);
    EXPECT_EQ(items[0]->entries[0], (std::pair<std::u16string, int32_t>{u"a", -1}));
    EXPECT_EQ(items[0]->entries[1], (std::pair<std::u16string, int32_t>{u"bc", 7}));
    for (DMessage* d : items)
        d->Release();
}

TEST_F(PluginHost, ResetAndTermReachEveryPluginOnce) {
    // The counters are globals of the library and may hold counts from earlier tests, so the
    // checks compare against this starting point.
    const PluginStats full0 = Stats("libTestGraphFull.so");
    {
        // The inner scope ends the host's life, and its destructor is what calls Term. Before the
        // brace the count of terms is unchanged, after it one higher.
        auto host = Load({"libTestGraphFull.so", "libTestGraphNoReset.so"});
        EXPECT_EQ(host->GetPluginNames().size(), 2u);
        host->ResetPlugin();
        host->ResetPlugin();
        EXPECT_EQ(Stats("libTestGraphFull.so").resets, full0.resets + 2);
        // An absolute 0 works here, since this variant is built without the function that raises
        // the counter.
        EXPECT_EQ(Stats("libTestGraphNoReset.so").resets, 0) << "no ResetPlugin export";
        EXPECT_EQ(Stats("libTestGraphFull.so").terms, full0.terms);
    }
    EXPECT_EQ(Stats("libTestGraphFull.so").terms, full0.terms + 1);
    // Each instance this variant has handed out must have been ended again.
    EXPECT_EQ(Stats("libTestGraphNoReset.so").terms, Stats("libTestGraphNoReset.so").instances);
}

TEST_F(PluginHost, PlotwingServesSharedSeriesAndNewPluginsConflict) {
    auto host = Load({"libTestGraphFull.so", "libPLOTWING.so"});
    EXPECT_EQ(host->GetSeriePlugin("SCELL_RSRP"), "libPLOTWING.so");
    EXPECT_EQ(host->GetSeriePlugin("ALPHA"), "libTestGraphFull.so");
    // libPLOTWING.so comes first in the offers although it is second in the list of files.
    EXPECT_EQ(host->GetSerieOffers("SCELL_RSRP"),
              (std::vector<std::string>{"libPLOTWING.so", "libTestGraphFull.so"}));
    EXPECT_FALSE(host->IsPluginChoiceSettled()) << "both are new and share a series";
    // Both plug-ins write a SCELL_RSRP point for type 1, so without the host's filter the count
    // below would be 2.
    auto points = Analize(*host, 1);
    size_t rsrp = 0;
    for (const GraphPoint& p : points)
        rsrp += p.serie == u"SCELL_RSRP";
    EXPECT_EQ(rsrp, 1u) << "only the chosen plug-in's point of a shared series";
    host->ApplyPluginChoice();
    EXPECT_TRUE(host->IsPluginChoiceSettled());
    // A D-series name of an earlier plug-in keeps its number; the number taken is skipped.
    EXPECT_EQ(host->GetDSeriesEnum("DASH"), 0);
    // DASH and OTHER of the first plug-in hold 0 and 1. The second plug-in's DASH passes over 2,
    // which leaves 3 for WING_DASH.
    EXPECT_EQ(host->GetDSeriesEnum("WING_DASH"), 3);

    // Stored keys mark plug-ins as known. With both known the shared series is no conflict; with
    // one of them new it is again.
    m_keys = {{"libTestGraphFull.so", "1"}, {"libPLOTWING.so", "1"}};
    EXPECT_TRUE(Load({"libTestGraphFull.so", "libPLOTWING.so"})->IsPluginChoiceSettled());
    m_keys = {{"libTestGraphFull.so", "1"}};
    EXPECT_FALSE(Load({"libTestGraphFull.so", "libPLOTWING.so"})->IsPluginChoiceSettled());
}

// The first library is not in the test folder, and the second loads but returns a null instance.
// Both must end the same way, with one box in the order of the files.
TEST_F(PluginHost, MissingOrBrokenPluginsAreDroppedWithOneBoxEach) {
    auto host = Load({"libCurvekit.so", "libTestGraphNullInstance.so"});
    EXPECT_EQ(m_boxes.texts,
              (std::vector<std::string>{"Loading libCurvekit.so failed",
                                        "Loading libTestGraphNullInstance.so failed"}));
    std::vector<std::string> names;
    // Asking for names still succeeds without plug-ins and gives an empty list. Analysis and reset
    // must cope with that state too.
    EXPECT_TRUE(host->GetAllSerieNames(names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(Analize(*host, 1).empty());
    host->ResetPlugin();
}

TEST_F(PluginHost, RealCurvekitDeclaresFiveSeries) {
    auto host = Load({"libCurvekit.so"}, ORVA_BIN_FOLDER);
    ASSERT_TRUE(m_boxes.texts.empty());
    std::vector<std::string> names;
    ASSERT_TRUE(host->GetAllSerieNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"HW_TASK", "PHY_PSM_STATE", "SCELL_RSRP",
                                               "SCELL_SNR", "TXPOWER"}));
    // The rows are in the order of the names above, because the loop also uses the row index as
    // the expected series number.
    struct Want {
        const char* name;
        double min, max;
        const char* unit;
        uint32_t colour;
    } wants[] = {{"HW_TASK", -5, 64, " ", 0x00FFFF},
                 {"PHY_PSM_STATE", -16, 16, " ", 0x7FFFD4},
                 {"SCELL_RSRP", -130, -60, "dBm", 0x00FFFF},
                 {"SCELL_SNR", -20, 40, "dBm", 0x7FFFD4},
                 {"TXPOWER", -50, 30, "dBm", 0xFFEBCD}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(wants[i].name);
        SerieConfig c;
        ASSERT_TRUE(host->GetSerieConfig(wants[i].name, c));
        EXPECT_EQ(host->GetSerieEnum(wants[i].name), i);
        EXPECT_EQ(c.kind, 3u);
        EXPECT_EQ(c.x.kind, 4u);
        EXPECT_EQ(c.x.initialMin, 1567296000);
        EXPECT_EQ(c.y.initialMin, wants[i].min);
        EXPECT_EQ(c.y.initialMax, wants[i].max);
        EXPECT_EQ(host->GetSerieYAxisTitle(wants[i].name), wants[i].unit);
        EXPECT_EQ(c.colour, wants[i].colour);
        EXPECT_EQ(c.pointShape, 3u);
        // The base value lies halfway between the y limits: -5 and 64 give 29.5 for HW_TASK, -130
        // and -60 give -95 for SCELL_RSRP.
        EXPECT_EQ(c.baseValue, (wants[i].min + wants[i].max) / 2);
    }
    EXPECT_EQ(host->GetDSeriesEnum("DASH"), -1);
    host->SetSeriePlugin("TXPOWER", "libCurvekit.so");
    // TXPOWER had 4, the last of the five numbers, so the next free one is 5.
    EXPECT_EQ(host->GetSerieEnum("TXPOWER"), 5) << "a new choice, a new number";

    // Two 32-bit values make the 8-byte payload of type 1000. The plug-in answers with one point
    // for each, in payload order.
    const int32_t pair[2] = {-100, 12};
    const AnalysisInput in{9, 1567296100.0, 0, 1000, 8, 0, reinterpret_cast<const uint8_t*>(pair)};
    std::vector<GraphPoint> points;
    std::vector<DMessage*> items;
    host->AnalizeMessage(in, points, items);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].serie, u"SCELL_RSRP");
    EXPECT_EQ(points[0].nEnum, 2);
    EXPECT_EQ(points[1].y, 12);
    EXPECT_TRUE(items.empty());
}

TEST_F(PluginHost, ASecondLoadKeepsTheFirst) {
    // A host kept across two container start-ups is loaded twice.
    auto host = Load({"libCurvekit.so"}, ORVA_BIN_FOLDER);
    // Capturing starts after the first load, so a "Load Plugin..." line could come only from the
    // second one.
    CLogCapture log;
    EXPECT_EQ(host->LoadPlugins(), 1);
    EXPECT_TRUE(log.Matching("Load Plugin...").empty());
    // A repeated load must not renumber the series, nor list the plug-in or its offer twice.
    EXPECT_EQ(host->GetSerieEnum("SCELL_RSRP"), 2);
    EXPECT_EQ(host->GetPluginNames().size(), 1u);
    EXPECT_EQ(host->GetSerieOffers("SCELL_RSRP").size(), 1u);
    SerieConfig c;
    ASSERT_TRUE(host->GetSerieConfig("SCELL_RSRP", c));
    EXPECT_EQ(c.y.initialMin, -130);

    const int32_t pair[2] = {-100, 12};
    const AnalysisInput in{9, 1567296100.0, 0, 1000, 8, 0, reinterpret_cast<const uint8_t*>(pair)};
    std::vector<GraphPoint> points;
    std::vector<DMessage*> items;
    host->AnalizeMessage(in, points, items);
    // Two points and not four: the plug-in runs once per input even after the second load.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].nEnum, 2);
    EXPECT_EQ(points[0].y, -100);
    EXPECT_EQ(m_boxes.texts.size(), 0u);
}
