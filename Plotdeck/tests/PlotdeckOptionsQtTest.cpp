// The graph viewer's options sheet offscreen, opened directly: the stored page, the General
// page's settings and warnings, the Plug-in page's grid of shared series, and the frame that
// opens the sheet when a new plug-in shares a series.
#include "Cores/services/XmlConfig.h"
#include "Plotdeck/OptionsSheet.h"
#include "Plotdeck/PlotdeckView.h"
#include "Plotdeck/PluginManager.h"
#include "Plotdeck/tests/ChartTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {
constexpr const char* kGeneral = "Plotdeck\\Options\\General";

// The plug-ins are looked for beside the test binary, found through /proc/self/exe, so the result
// does not depend on the working folder.
std::string TestPluginFolder() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "graphplugins")
        .string();
}

// Builds a manager apart from the shared instance. The settings reader gives one answer for every
// key: "1" for a known plug-in, "Nil" for one never seen. Folder, files and settings have to be in
// place before LoadPlugins uses them.
std::unique_ptr<CPluginManager> Host(std::vector<std::string> files, bool known) {
    auto host = std::make_unique<CPluginManager>();
    host->SetFolder(TestPluginFolder());
    host->SetPluginFiles(std::move(files));
    host->SetSettings([known](const std::string&) { return std::string(known ? "1" : "Nil"); },
                      [] {});
    host->LoadPlugins();
    return host;
}

// Runs DoModal through a chooser that looks at the sheet and cancels.
struct CModal {
    // The chooser replaces the modal loop, so nothing else would close the sheet: look runs first,
    // while the sheet is still open, and then OnCancel is called by hand. A dialog of another type
    // makes the reference cast throw. The chooser is static, which is why the destructor removes
    // it.
    explicit CModal(std::function<void(CPlotdeckPropSheet&)> look) {
        CThemedDialog::SetModalChooser([look](CThemedDialog& dialog) {
            auto& sheet = dynamic_cast<CPlotdeckPropSheet&>(dialog);
            look(sheet);
            sheet.OnCancel();
            return static_cast<int>(CThemedDialog::IDCANCEL);
        });
    }
    ~CModal() { CThemedDialog::SetModalChooser({}); }
};
} // namespace

TEST(PlotdeckOptions, TheSheetOpensOnTheStoredPageAndStoresTheLastOne) {
    CXmlConfig* config = CXmlConfig::Instance();
    auto host = Host({"libTestGraphFull.so"}, true);
    // The sheet has pages 0 and 1. A stored 1 is used as it is, while 7 and -1 name no page and
    // fall back to 0.
    const struct {
        int stored, opened;
    } cases[] = {{1, 1}, {7, 0}, {-1, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        config->WriteProfileInt("Plotdeck\\Options", "ActivePageIndex", c.stored);
        // Neither a page index nor one of the stored values, so the check fails if the chooser
        // never ran.
        int opened = -2;
        {
            CModal modal([&](CPlotdeckPropSheet& sheet) { opened = sheet.GetActiveIndex(); });
            CPlotdeckPropSheet sheet(nullptr, host.get());
            sheet.DoModal();
            EXPECT_EQ(opened, c.opened);
            EXPECT_FALSE(sheet.SetActivePage(7));
            EXPECT_TRUE(sheet.SetActivePage(1));
        }
        // Read after the sheet has been destroyed. Each case ends with page 1 active, so 1 must be
        // stored whatever page the sheet opened on; the default of 0 would expose a missing entry.
        EXPECT_EQ(static_cast<int>(
                      config->GetProfileIntW("Plotdeck\\Options", "ActivePageIndex", 0)),
                  1);
    }
    config->WriteProfileInt("Plotdeck\\Options", "ActivePageIndex", 0);
}

TEST(PlotdeckOptions, TheGeneralPageShowsTheSettingsAndWarnsOfASmallLimit) {
    CXmlConfig* config = CXmlConfig::Instance();
    CCountingNotifier boxes;
    config->WriteProfileInt(kGeneral, "MaxPointCount", 2500);
    config->WriteProfileInt(kGeneral, "UEResetThresh", 700);
    // A stored text that is not among the three choices selects nothing, and merely showing the
    // page replaces it: "Rewind" gives index -1 and leaves "None" in the settings.
    const struct {
        const char* stored;
        int selected;
        const char* after;
    } ops[] = {{"clear viewer", 1, "clear viewer"}, {"Rewind", -1, "None"}};
    for (const auto& op : ops) {
        SCOPED_TRACE(op.stored);
        config->WriteProfileStringW(kGeneral, "TimeGobackOperation", op.stored);
        CPropPageGeneral page;
        page.OnSetActive();
        EXPECT_EQ(page.PointLimit()->text(), "2500");
        EXPECT_EQ(page.Threshold()->text(), "700");
        ASSERT_EQ(page.Operation()->count(), 3);
        EXPECT_EQ(page.Operation()->itemText(2), "Adjust time");
        EXPECT_EQ(page.Operation()->currentIndex(), op.selected);
        EXPECT_EQ(config->GetProfileStringW(kGeneral, "TimeGobackOperation", ""), op.after);
    }
    CPropPageGeneral page;
    page.OnSetActive();
    // The warning does not block the change: 50 is reported and still written.
    page.PointLimit()->setText("50");
    page.Operation()->setCurrentIndex(2);
    page.Apply();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              "Warning: the MaxPointCount is too small to show enough range of points");
    EXPECT_EQ(config->GetProfileIntW(kGeneral, "MaxPointCount", 0), 50u); // stored anyway
    EXPECT_EQ(config->GetProfileStringW(kGeneral, "TimeGobackOperation", ""), "Adjust time");
    // 100 is accepted without a further text, so the count of boxes stays at one. The page is more
    // lenient here than a new frame, which warns of a stored 999.
    page.PointLimit()->setText("100");
    page.Apply();
    EXPECT_EQ(boxes.texts.size(), 1u);
    config->WriteProfileInt(kGeneral, "MaxPointCount", 100000);
    config->WriteProfileStringW(kGeneral, "TimeGobackOperation", "None");
}

TEST(PlotdeckOptions, ThePluginPageListsOnlySharedSeriesAndAppliesTheChoice) {
    CCountingNotifier boxes;
    {
        auto alone = Host({"libTestGraphFull.so"}, true);
        CPropPagePluginSelector page(alone.get());
        page.OnSetActive();
        EXPECT_EQ(page.Grid()->topLevelItemCount(), 0);
        page.Apply();
        EXPECT_TRUE(boxes.texts.empty()); // nothing changed, nothing to restart for
    }
    // With two plug-ins offering the same series and no earlier answer in the settings, the choice
    // counts as open until the page is applied.
    auto host = Host({"libTestGraphFull.so", "libPLOTWING.so"}, false);
    ASSERT_FALSE(host->IsPluginChoiceSettled());
    CPropPagePluginSelector page(host.get());
    page.OnSetActive();
    ASSERT_EQ(page.Grid()->topLevelItemCount(), 1);
    QTreeWidgetItem* group = page.Grid()->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->child(0)->text(0), "SCELL_RSRP");
    EXPECT_EQ(group->child(0)->text(1), "libPLOTWING.so");
    // Choose refuses a plug-in that does not offer the series. An accepted choice stays on the
    // page until Apply passes it to the manager.
    EXPECT_FALSE(page.Choose("SCELL_RSRP", "libOther.so"));
    ASSERT_TRUE(page.Choose("SCELL_RSRP", "libTestGraphFull.so"));
    EXPECT_TRUE(page.Description().endsWith("libTestGraphFull.so\nTest plug-in, odd"));
    // Taken before Apply because the series gets a different number when its plug-in changes. Code
    // that keeps a number across the change would hold a stale one.
    const int32_t before = host->GetSerieEnum("SCELL_RSRP");
    page.Apply();
    EXPECT_EQ(host->GetSeriePlugin("SCELL_RSRP"), "libTestGraphFull.so");
    EXPECT_NE(host->GetSerieEnum("SCELL_RSRP"), before);
    EXPECT_TRUE(host->IsPluginChoiceSettled());
    EXPECT_EQ(boxes.texts,
              (std::vector<std::string>{"Please restart application when you completed "
                                        "modifications"}));
}

TEST(PlotdeckOptions, AFrameOpensThePluginPageWhileTheChoiceIsUnsettled) {
    // The frame asks the shared instance, so a manager made by Host would not be seen here. The
    // instance is destroyed at the end so that its settings and plug-ins do not outlive the test.
    CPluginManager* host = CPluginManager::Instance();
    host->SetFolder(TestPluginFolder());
    host->SetPluginFiles({"libTestGraphFull.so", "libPLOTWING.so"});
    host->SetSettings([](const std::string&) { return std::string("Nil"); }, [] {});
    ASSERT_EQ(host->LoadPlugins(), 1);
    ASSERT_FALSE(host->IsPluginChoiceSettled());
    std::vector<int> opened;
    {
        // Each frame that opens the sheet adds one entry, so the list shows both how often it
        // opened and on which page. The chooser has to stay installed for both frames, or a sheet
        // would wait for a user.
        CModal modal([&](CPlotdeckPropSheet& sheet) { opened.push_back(sheet.GetActiveIndex()); });
        for (int frames = 0; frames < 2; ++frames) {
            CPlotdeckFrame frame;
            ASSERT_TRUE(frame.LoadFrame(nullptr, [] { return new CPlotdeckView; }));
        }
    }
    // Cancel settles the choice: the second frame opens no sheet.
    EXPECT_EQ(opened, (std::vector<int>{1}));
    EXPECT_TRUE(host->IsPluginChoiceSettled());
    CPluginManager::DestroyInstance();
}
