// The plug-in's entry points as the host binds them, and the shell frame's first page offline.
#include "Platform/Library.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/TraceShellCtrl.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <string>

#ifndef TRACELENS_LIBRARY
#error "TRACELENS_LIBRARY names the built plug-in"
#endif

namespace {

TEST(ModuleQtTest, TheFourExportsAnswerAsTheHostExpects) {
    Platform::Library library;
    ASSERT_TRUE(library.Open(TRACELENS_LIBRARY, true)) << library.Error();
    auto init = library.Function<int (*)(int)>("Init");
    auto term = library.Function<void (*)(int)>("Term");
    auto canClose = library.Function<int (*)(std::string&)>("CanClose");
    auto icon = library.Function<int (*)(int*)>("GetIconResourceID");
    ASSERT_TRUE(init && term && canClose && icon);
    std::string reason;
    EXPECT_EQ(canClose(reason), 1);
    int id = 0;
    EXPECT_EQ(icon(&id), 1);
    EXPECT_EQ(id, 128);
    // Without a main window the toolbar is refused: Init says so and the module still works.
    EXPECT_EQ(init(0), 0);
    EXPECT_EQ(init(0), 0);
    term(0);
}

TEST(ModuleQtTest, TheShellShowsTheFirstPageOfTheLoadedLog) {
    CTracelensHome home;
    CBusAnswers bus;
    const std::string log = home.MakeLog("shell.vtq", 1500, 4294967000ull, false);
    bus.SetLoadedLog(log);
    CLogViewListCtrl list;
    list.InitFont();
    std::vector<std::string> shown;
    {
        CTraceShellCtrl shell(&list);
        shell.SetPageShown([&](int rows, uint64_t first, uint64_t last) {
            shown.push_back(std::to_string(rows) + " " + std::to_string(first) + " " +
                            std::to_string(last));
        });
        shell.Start(false);
        ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
        EXPECT_EQ(shown[0], "1000 4294967000 4294967999");
        EXPECT_EQ(list.Model()->columnCount(), 6);
        EXPECT_FALSE(list.Model()->CellText(0, 5).isEmpty());
    }
    // The shell's end takes the agent with it: a new viewer starts from nothing.
    EXPECT_EQ(CNetworkAgent::Instance()->SinkCount(), 0u);
}

} // namespace
