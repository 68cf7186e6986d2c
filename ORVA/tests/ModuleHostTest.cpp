// The plug-in table against a fake opener: first-open initialisation, panes on every open,
// views reused or not, names ignoring case, missing libraries and exports, and the shutdown
// that terminates nothing when one plug-in refuses.
#include "ORVA/ModuleHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Calls land here in the order they happen, library unloads included, so one comparison can check
// the order of Term against unload. It is global because exported plug-in functions are plain
// functions with no object to keep state in.
std::vector<std::string> g_calls;
// Plug-ins named here answer 0 from CanClose.
std::set<std::string> g_refusing;
// Plug-ins named here throw from Term, after the call has been recorded.
std::set<std::string> g_throwingTerm;

// The index is the template argument N of the fakes below and follows the order in which the host
// is expected to load, ask and unload its rows.
const char* const kNames[] = {"Tracelens", "Logger", "Layerscope", "Plotdeck"};

// Each N gives a separate function with its own address, so a plug-in's name can be recorded
// although the exported signature has no room for it.
template <int N> int FakeInit(int) {
    g_calls.push_back(std::string(kNames[N]) + " Init");
    return 1;
}
template <int N> int FakeLoadModulePane(int) {
    g_calls.push_back(std::string(kNames[N]) + " LoadModulePane");
    return 1;
}
// The call is recorded before the answer is chosen, so a refusing plug-in still shows up in
// g_calls.
template <int N> int FakeCanClose(std::string&) {
    g_calls.push_back(std::string(kNames[N]) + " CanClose");
    return g_refusing.count(kNames[N]) ? 0 : 1;
}
template <int N> void FakeTerm(int) {
    g_calls.push_back(std::string(kNames[N]) + " Term");
    if (g_throwingTerm.count(kNames[N]))
        throw std::runtime_error("term failed");
}

// Function pointers pass through void*, as in a symbol lookup. The type is lost here, so the
// signatures of the fakes must stay equal to those the host casts back to.
template <int N> std::map<std::string, void*> ExportsOf() {
    return {{"Init", reinterpret_cast<void*>(&FakeInit<N>)},
            {"LoadModulePane", reinterpret_cast<void*>(&FakeLoadModulePane<N>)},
            {"CanClose", reinterpret_cast<void*>(&FakeCanClose<N>)},
            {"Term", reinterpret_cast<void*>(&FakeTerm<N>)}};
}

class CFakeLibrary : public IModuleLibrary {
public:
    CFakeLibrary(std::string file, std::map<std::string, void*> exports)
        : m_file(std::move(file)), m_exports(std::move(exports)) {}
    // Recording in the destructor makes the release of the library object itself visible as the
    // unload.
    ~CFakeLibrary() override { g_calls.push_back("unload " + m_file); }
    void* Symbol(const char* name) override {
        auto it = m_exports.find(name);
        // A null result stands for an export the library lacks; MissingExportsAreSkipped depends
        // on it.
        return it == m_exports.end() ? nullptr : it->second;
    }

private:
    std::string m_file;
    std::map<std::string, void*> m_exports;
};

class CFakeLoader : public IModuleLoader {
public:
    std::unique_ptr<IModuleLibrary> Load(const std::string& path, unsigned& errorCode,
                                         std::string& errorText) override {
        // Recorded before the missing check, so failed attempts count as well.
        m_loads.push_back(path);
        // For "/opt/orva/libLogger.so" the last slash is at 9, so the name starts at 10. Without a
        // slash npos + 1 wraps to 0 and the whole path is kept.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        if (m_missing.count(file)) {
            errorCode = 2;
            errorText = "missing";
            return nullptr;
        }
        static const std::map<std::string, std::map<std::string, void*>> all = {
            {"libTracelens.so", ExportsOf<0>()},
            {"libLogger.so", ExportsOf<1>()},
            {"libLayerscope.so", ExportsOf<2>()},
            {"libPlotdeck.so", ExportsOf<3>()}};
        // A copy, so that erasing exports leaves the shared static table intact for later loads.
        // at() throws for a file outside the table, which makes an unexpected library fail the
        // test.
        std::map<std::string, void*> exports = all.at(file);
        // operator[] adds an empty list for a file without an entry, so nothing is erased for it.
        for (const std::string& name : m_withoutExports[file])
            exports.erase(name);
        return std::make_unique<CFakeLibrary>(file, exports);
    }
    std::vector<std::string> m_loads;
    std::set<std::string> m_missing;
    std::map<std::string, std::vector<std::string>> m_withoutExports;
};

class CFakeViewHost : public IModuleViewHost {
public:
    void* OpenModuleView(const std::string& name, bool reuse) override {
        m_opens.push_back(name + (reuse ? " reuse" : " new"));
        // Reuse hands back the latest view opened under the name; a first open falls through and
        // creates one even when reuse is asked for.
        if (reuse && m_views.count(name))
            return m_views[name];
        // Views are only compared by address. A deque keeps its elements in place on push_back,
        // where a vector could move them and spoil the pointers already handed out.
        m_storage.push_back(0);
        return m_views[name] = &m_storage.back();
    }
    void OnModuleViewOpened(void* view, const std::string& name) override {
        m_opened.push_back({view, name});
    }
    void SaveTabLayout() override { ++m_layoutSaves; }
    void WithModuleResources(const std::string&, int, const std::function<void()>& body) override {
        // The body runs at once and the name and id are ignored, so what the host does under a
        // plug-in's resources still happens.
        body();
    }
    std::vector<std::string> m_opens;
    std::vector<std::pair<void*, std::string>> m_opened;
    std::map<std::string, void*> m_views;
    std::deque<int> m_storage;
    int m_layoutSaves = 0;
};

class ModuleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared at the start rather than in TearDown, because a host destroyed with the previous
        // fixture can still record unloads after that fixture's TearDown.
        g_calls.clear();
        g_refusing.clear();
        g_throwingTerm.clear();
    }
    // The host is made on first use, so a test can fill m_missing or m_withoutExports before the
    // libraries are loaded. Later calls return the same host and load nothing again.
    CModuleHost& Host() {
        if (!m_host) {
            m_host = std::make_unique<CModuleHost>("/opt/orva", m_loader, m_views);
            m_host->LoadModuleLibraries();
        }
        return *m_host;
    }
    CFakeLoader m_loader;
    CFakeViewHost m_views;
    // Declared after the loader and the view host it was given, so it is destroyed before them.
    std::unique_ptr<CModuleHost> m_host;
};

} // namespace

TEST_F(ModuleHostTest, TableLoadsEveryLibraryByAbsolutePath) {
    Host();
    EXPECT_EQ(m_loader.m_loads,
              (std::vector<std::string>{"/opt/orva/libTracelens.so", "/opt/orva/libLogger.so",
                                        "/opt/orva/libLayerscope.so", "/opt/orva/libPlotdeck.so"}));
    ASSERT_EQ(Host().Rows().size(), 4u);
    EXPECT_TRUE(g_calls.empty()); // nothing is initialised before its first open
}

TEST_F(ModuleHostTest, InitOnceAndThePaneOnEveryOpen) {
    EXPECT_TRUE(Host().OpenModuleByName("Logger", true));
    EXPECT_TRUE(Host().OpenModuleByName("Logger", false));
    // Command 30001 reaches the same row as the name Logger: the third open adds a pane call and
    // no second Init.
    EXPECT_TRUE(Host().OpenModule(30001, false));
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"Logger Init", "Logger LoadModulePane",
                                        "Logger LoadModulePane", "Logger LoadModulePane"}));
    EXPECT_TRUE(m_views.m_opens.empty()); // Logger has a pane and no view
    // The second argument is true for a start-up open. Of the three opens two pass false, hence
    // two saves.
    EXPECT_EQ(m_views.m_layoutSaves, 2);  // only the opens after start-up save the tab layout
}

TEST_F(ModuleHostTest, ViewsAreReusedOnlyWhereTheTableSaysSo) {
    ASSERT_TRUE(Host().OpenModuleByName("Tracelens", false));
    ASSERT_TRUE(Host().OpenModuleByName("tracelens", false));
    ASSERT_TRUE(Host().OpenModuleByName("PLOTDECK", false));
    ASSERT_TRUE(Host().OpenModuleByName("Plotdeck", false));
    // The view host gets the table's spelling whatever case the caller used: "PLOTDECK" arrives as
    // "Plotdeck".
    EXPECT_EQ(m_views.m_opens, (std::vector<std::string>{"Tracelens reuse", "Tracelens reuse",
                                                         "Plotdeck new", "Plotdeck new"}));
    ASSERT_EQ(m_views.m_opened.size(), 4u);
    EXPECT_EQ(m_views.m_opened[0].first, m_views.m_opened[1].first);
    // Two Plotdeck opens give two views, yet the counts below show a single Init.
    EXPECT_NE(m_views.m_opened[2].first, m_views.m_opened[3].first);
    EXPECT_EQ(m_views.m_opened[0].second, "Tracelens");
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Tracelens Init"), 1);
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Plotdeck Init"), 1);
}

TEST_F(ModuleHostTest, UnknownNamesAndCommandsLoadNothing) {
    Host();
    const size_t loads = m_loader.m_loads.size();
    EXPECT_FALSE(Host().OpenModuleByName("Keelpad", false));
    EXPECT_FALSE(Host().OpenModule(30004, false));
    EXPECT_FALSE(Host().OpenUtility(34600));
    EXPECT_EQ(m_loader.m_loads.size(), loads);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ModuleHostTest, MissingLibraryIsLookedForAgainAtItsFirstOpen) {
    m_loader.m_missing = {"libLayerscope.so"};
    Host();
    EXPECT_FALSE(Host().OpenModuleByName("Layerscope", false));
    m_loader.m_missing.clear();
    EXPECT_TRUE(Host().OpenModuleByName("Layerscope", false));
    // Three attempts: loading the table, the failed open, and the open after the file appeared.
    EXPECT_EQ(
        std::count(m_loader.m_loads.begin(), m_loader.m_loads.end(), "/opt/orva/libLayerscope.so"),
        3);
    // The failed open must have called nothing, or Init would not come first.
    EXPECT_EQ(g_calls.front(), "Layerscope Init");
}

TEST_F(ModuleHostTest, MissingExportsAreSkipped) {
    m_loader.m_withoutExports = {{"libTracelens.so", {"Init", "CanClose"}},
                                 {"libLogger.so", {"LoadModulePane", "Term"}}};
    ASSERT_TRUE(Host().OpenModuleByName("Tracelens", true));
    ASSERT_TRUE(Host().OpenModuleByName("Logger", true));
    ASSERT_TRUE(Host().OpenModuleByName("Tracelens", true));
    EXPECT_TRUE(Host().SafeCloseModules());
    // A missing Init does not keep Tracelens from its pane or its Term, and a missing CanClose
    // counts as consent. Libraries that were never opened are unloaded too.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Tracelens LoadModulePane", "Logger Init",
                                                 "Tracelens LoadModulePane", "Logger CanClose",
                                                 "Tracelens Term", "unload libTracelens.so",
                                                 "unload libLogger.so", "unload libLayerscope.so",
                                                 "unload libPlotdeck.so"}));
}

TEST_F(ModuleHostTest, ShutdownTermsInitialisedRowsAndUnloadsAll) {
    ASSERT_TRUE(Host().OpenModuleByName("Plotdeck", true));
    ASSERT_TRUE(Host().OpenModuleByName("Logger", true));
    g_calls.clear();
    g_throwingTerm = {"Logger"};
    EXPECT_TRUE(Host().SafeCloseModules());
    EXPECT_FALSE(Host().CloseRefused());
    // Plotdeck was opened first, but rows are asked and ended in table order. The exception from
    // Logger's Term stops neither Plotdeck's Term nor the unloading, and the two unopened rows are
    // not asked.
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "Logger CanClose", "Plotdeck CanClose", "Logger Term", "Plotdeck Term",
                           "unload libTracelens.so", "unload libLogger.so",
                           "unload libLayerscope.so", "unload libPlotdeck.so"}));
    for (const CMenuCommand& row : Host().Rows())
        EXPECT_FALSE(row.m_hModule) << row.m_strName;
}

TEST_F(ModuleHostTest, OneRefusalStopsEveryTerm) {
    for (const char* name : kNames)
        ASSERT_TRUE(Host().OpenModuleByName(name, true));
    g_calls.clear();
    g_refusing = {"Layerscope"};
    EXPECT_FALSE(Host().SafeCloseModules());
    EXPECT_TRUE(Host().CloseRefused());
    // Layerscope is third in the table, so Plotdeck is not even asked, and no Term or unload
    // follows.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Tracelens CanClose", "Logger CanClose",
                                                 "Layerscope CanClose"}));
    for (const CMenuCommand& row : Host().Rows())
        EXPECT_TRUE(row.m_hModule) << row.m_strName << " stays loaded";
}
