// The graph view offscreen: draining the point queue a tick at a time, the device filter, the
// play state's redraw, axis matching and the workspace path rule.
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Plotdeck/ExportCsvDialog.h"
#include "Plotdeck/Graph/GraphMouseEventMessage.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PlotdeckView.h"
#include "Plotdeck/WaitDialog.h"
#include "Plotdeck/tests/ChartTestSupport.h"
#include "Tracelens/ListColor/ListColor.h"

#include <rapidxml/rapidxml.hpp>

#include <QApplication>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {
AxisConfig Axis(std::u16string title) {
    AxisConfig a;
    a.initialMax = 100;
    a.minSpan = 0.001;
    a.maxSpan = 1e12;
    a.title = std::move(title);
    return a;
}

// The point queue is shared by the whole process, so it is emptied on the way in and out. Building
// a second fixture also empties it for the first one: push only after all fixtures that should see
// the points exist.
struct ViewFixture {
    ViewFixture() {
        CGraphFIFO::Instance()->RemoveAll();
        view.resize(500, 300);
        view.SetupChart();
        SerieConfig c;
        c.kind = 1;
        c.name = c.displayName = u"SCELL_RSRP";
        c.x = Axis(u"Value");
        c.y = Axis(u"dBm");
        EXPECT_TRUE(view.Graph()->SetupAxes(0, 0, c.x, c.y));
        // Series number 1 is the nEnum that Push gives its points; with another number they would
        // not be drawn in this series.
        serie = view.Graph()->AddSerie(1, 0, 0, c);
        // Queue positions are compared relative to this mark, so the tests do not rely on
        // numbering starting again at zero after RemoveAll.
        base = CGraphFIFO::Instance()->End();
    }
    ~ViewFixture() { CGraphFIFO::Instance()->RemoveAll(); }
    // x continues across calls: Push(10, 1) and then Push(5, 0) give x 0 to 9 for device 1 and 10
    // to 14 for device 0. Release gives up the reference held here, leaving the item to the queue.
    void Push(int count, int device = 0) {
        for (int i = 0; i < count; ++i) {
            GraphPoint p;
            p.nEnum = 1;
            p.device = device;
            p.x = static_cast<double>(pushed++);
            p.y = -90;
            auto* item = new CGxMessage(p);
            CGraphFIFO::Instance()->AddTail(item);
            item->Release();
        }
    }
    unsigned Drawn() {
        return view.Graph()
            ->GetChart(0, 0)
            ->GetSerie(static_cast<unsigned>(serie))
            ->GetPointsCount();
    }
    CPlotdeckView view;
    int serie = -1;
    int pushed = 0;
    uint64_t base = 0;
};
} // namespace

TEST(PlotdeckView, OnlineTicksDrawAtMost300ItemsOfflineTheBacklogAtOnce) {
    ViewFixture f;
    f.Push(1000);
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 0);
    EXPECT_TRUE(f.view.IsTimerRunning());
    // OnTimer is called directly and no events are processed, so the running timer adds no ticks
    // of its own. The fourth tick takes the remaining 100 and the fifth finds nothing.
    for (unsigned want : {300u, 600u, 900u, 1000u, 1000u}) {
        f.view.OnTimer();
        EXPECT_EQ(f.Drawn(), want);
    }
    EXPECT_EQ(f.view.DrawnCounts().at(1), 1000u);

    ViewFixture offline;
    offline.view.SetOnline(false);
    offline.Push(5000);
    // Offline a tick drains for a time budget, never fewer than an online tick.
    offline.view.OnTimer();
    EXPECT_GE(offline.Drawn(), 300u);
    // One tick has run already and 16 follow. Even at the minimum of 300 each, 17 ticks cover 5100
    // items, enough for 5000 whatever the time budget allows.
    for (int tick = 1; tick < 17; ++tick)
        offline.view.OnTimer();
    EXPECT_EQ(offline.Drawn(), 5000u);
}

TEST(PlotdeckView, ViewsWhoseTicksComeTogetherDrainOnePassEachAndAPauseDropsAWaitingDrain) {
    ViewFixture a;
    ViewFixture b;
    a.view.SetOnline(false);
    b.view.SetOnline(false);
    // Pushed through one fixture but read by both views, as each keeps its own position in the
    // shared queue.
    a.Push(100);
    a.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 0);
    b.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 0);
    // Both timers are due in the same pass of the event loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CPlotdeckView::kDrainPeriodMs));
    ViewFixture* waiting = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Unequal counts mean that one view has drained while the other still waits. If both drained
    // in one pass, the counts would go from 0 to 100 together, the loop would run out its two
    // seconds and waiting would stay null.
    while (!waiting && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        if (a.Drawn() != b.Drawn())
            waiting = a.Drawn() == 0 ? &a : &b;
    }
    ASSERT_NE(waiting, nullptr) << "both views drained in the same pass";
    waiting->view.OnWindowMessage(CGraphContainer::WM_GRAPH_PAUSE, 0, 0);
    // Gives a drain that was already waiting ample chance to run; after the pause it must draw
    // nothing, while the other view keeps its 100 points.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(waiting->Drawn(), 0u);
    EXPECT_EQ((waiting == &a ? b : a).Drawn(), 100u);
    // The last argument is the previous play state, 1 for paused. The view goes on from its old
    // position, so the 100 points it missed arrive now.
    waiting->view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 1);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waiting->Drawn() < 100u && std::chrono::steady_clock::now() < later)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(waiting->Drawn(), 100u);
}

TEST(PlotdeckView, TheDeviceFilterSkipsYetAdvancesAndAStartAfterStopRedraws) {
    ViewFixture f;
    f.Push(10, 1);
    f.Push(5, 0);
    f.view.OnTimer();
    EXPECT_EQ(f.Drawn(), 5u);
    // The ten items of device 1 are not drawn but are still read past, so the position moves by
    // all 15. Otherwise the view would meet them again on the next tick.
    EXPECT_EQ(f.view.ReadPosition(), f.base + 15);

    // Continuing after a pause keeps the position; after a stop the queue is drawn again.
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_PAUSE, 0, 0);
    EXPECT_FALSE(f.view.IsTimerRunning());
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 1);
    EXPECT_EQ(f.view.ReadPosition(), f.base + 15);
    EXPECT_EQ(f.Drawn(), 5u);
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_STOP, 0, 0);
    EXPECT_EQ(f.view.PlayState(), 2);
    // A previous state of 2 means stopped: the chart is emptied and reading starts over. Nothing
    // is drawn until the next tick, hence the 0.
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 2);
    EXPECT_EQ(f.Drawn(), 0u);
    // A filter of -1 lets every device through, so the second reading draws 10 + 5 = 15 points.
    f.view.SetDeviceFilter(-1);
    f.view.OnTimer();
    EXPECT_EQ(f.Drawn(), 15u);
    // Clear keeps the position and the state.
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_CLEAR, 0, 0);
    EXPECT_EQ(f.Drawn(), 0u);
    EXPECT_EQ(f.view.PlayState(), 0);
    EXPECT_EQ(f.view.ReadPosition(), f.base + 15);
}

TEST(PlotdeckView, AxesMatchByKindTitleAndGrid) {
    struct Case {
        std::u16string chart, serie;
        uint32_t serieKind;
        bool gridHidden;
        bool match;
    };
    // Titles match when they are equal or when either one is a single space; two spaces are an
    // ordinary title. A different kind or grid setting rules out a match even when the titles
    // agree.
    for (const Case& c :
         {Case{u"Time Stamp", u"Time Stamp", 0, false, true},
          Case{u"Time Stamp", u"dBm", 0, false, false}, Case{u" ", u"dBm", 0, false, true},
          Case{u"dBm", u" ", 0, false, true}, Case{u"  ", u"dBm", 0, false, false},
          Case{u"dBm", u"dBm", 3, false, false}, Case{u"dBm", u"dBm", 0, true, false}}) {
        AxisConfig chart = Axis(c.chart), serie = Axis(c.serie);
        serie.kind = c.serieKind;
        serie.gridHidden = c.gridHidden;
        serie.initialMax = 5; // the numbers are not compared
        EXPECT_EQ(CPlotdeckView::AxisMatches(chart, serie), c.match);
    }
}

TEST(PlotdeckView, TheSeriesIsSavedByPathIntoTheWorkspaceElement) {
    rapidxml::xml_document<char> doc;
    // parse changes the text in place and the nodes keep pointing into it, so it needs a writable
    // copy that lives as long as the document. The document's own pool provides that.
    char* text =
        doc.allocate_string("<Tab><Other/><Series>old</Series><Series>second</Series></Tab>");
    doc.parse<0>(text);
    rapidxml::xml_node<char>* tab = doc.first_node("Tab");
    // Only the first element of that name is rewritten. A second one with the same name keeps its
    // value.
    CPlotdeckView::SetValueByPath(tab, "Series", "SCELL_RSRP");
    ASSERT_NE(tab->first_node("Series"), nullptr);
    EXPECT_STREQ(tab->first_node("Series")->value(), "SCELL_RSRP");
    EXPECT_STREQ(tab->first_node("Series")->next_sibling("Series")->value(), "second");
    EXPECT_EQ(tab->first_node()->name(), std::string("Other")); // the place is kept

    // Slash and backslash both separate the steps and the empty step between the two backslashes
    // is skipped. Missing elements are created on the way, giving A, B and C with the value in C.
    CPlotdeckView::SetValueByPath(tab, "A\\\\B/C", "deep");
    EXPECT_STREQ(tab->first_node("A")->first_node("B")->first_node("C")->value(), "deep");
    // A null value is written as empty text, and the element stays.
    CPlotdeckView::SetValueByPath(tab, "A", nullptr);
    EXPECT_STREQ(tab->first_node("A")->value(), "");

    // A view that shows no series leaves the element alone.
    rapidxml::xml_document<char> empty;
    rapidxml::xml_node<char>* element = empty.allocate_node(rapidxml::node_element, "Tab");
    empty.append_node(element);
    CPlotdeckView view;
    view.OnWindowMessage(WM_GRAPH_SAVE_SERIES, 0, reinterpret_cast<Platform::LPARAM>(element));
    EXPECT_EQ(element->first_node(), nullptr);
}

TEST(PlotdeckView, ASmallStoredPointLimitIsWarnedAboutOncePerNewFrame) {
    CCountingNotifier boxes;
    CXmlConfig* config = CXmlConfig::Instance();
    // 999 and 1000 sit on either side of the frame's limit. The single box expected after both
    // frames therefore belongs to 999, which its text confirms.
    for (int limit : {999, 1000}) {
        config->WriteProfileInt("Plotdeck\\Options\\General", "MaxPointCount", limit);
        CPlotdeckFrame frame;
        EXPECT_TRUE(frame.LoadFrame(nullptr, [] { return new CPlotdeckView; }));
    }
    config->WriteProfileInt("Plotdeck\\Options\\General", "MaxPointCount", 100000);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Warning: the MaxPointCount=999 is too small to show enough range "
                              "of points.\nYou can set it in configuration window.");
}

TEST(PlotdeckView, TheExportDialogChecksItsInputAndExportsOnAThreadOfTheView) {
    CCountingNotifier boxes;
    // mkdtemp writes the final name over the six X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/plotdeck-view-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    CXmlConfig::Instance()->WriteProfileStringW("Plotdeck", "SeriesCSVPath", folder + "/out");
    ViewFixture f;
    for (int i = 0; i < 3; ++i) {
        GraphPoint p; // a series the host does not number: nEnum -1
        p.messageNumber = static_cast<uint64_t>(i);
        p.x = i;
        p.y = -80;
        auto* item = new CGxMessage(p);
        CGraphFIFO::Instance()->AddTail(item);
        item->Release();
    }
    CExportToCSVDialog dialog({"A", "B"}, &f.view);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.Folder()->text().toStdString(), folder + "/out");
    // The stored folder did not exist yet; opening the dialog creates it.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/out"));
    ASSERT_EQ(dialog.List()->rowCount(), 2);
    EXPECT_EQ(dialog.List()->item(1, 0)->checkState(), Qt::Checked);

    CExportToCSVDialog::SetFolderChooser([&](QWidget*, const std::string&) { return folder; });
    dialog.Browse();
    // Browse stores the chosen folder at once, without waiting for OK.
    EXPECT_EQ(CXmlConfig::Instance()->GetProfileStringW("Plotdeck", "SeriesCSVPath", ""), folder);

    dialog.List()->item(0, 0)->setCheckState(Qt::Unchecked);
    dialog.List()->item(1, 0)->setCheckState(Qt::Unchecked);
    // The three failing calls follow the order of the checks: no series ticked, then an empty
    // path, then a folder that cannot be made. Each adds one text and starts no export.
    dialog.OnOK();
    dialog.List()->item(1, 0)->setCheckState(Qt::Checked);
    dialog.Folder()->setText("");
    dialog.OnOK();
    // A plain file stands where a parent folder would be needed, so creating "file/sub" must fail.
    std::ofstream(folder + "/file") << "x";
    dialog.Folder()->setText(QString::fromStdString(folder + "/file/sub"));
    dialog.OnOK();
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Please select series", "Output path is empty",
                                                     "Create directory failed"}));
    dialog.Folder()->setText(QString::fromStdString(folder));
    dialog.OnOK();
    // OK only starts the export, so the file may be read only once the thread has finished.
    ASSERT_TRUE(f.view.WaitExports(5000));
    std::ifstream in(folder + "/B.csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // x is written as a time in seconds and y with six decimals: x = 1, y = -80 gives
    // "0:0:1.000,-80.000000". CR LF stands between rows but not after the last, which is why the
    // file is read in binary mode.
    EXPECT_EQ(text.str(),
              "0,0:0:0.000,-80.000000\r\n1,0:0:1.000,-80.000000\r\n2,0:0:2.000,-80.000000");
    EXPECT_FALSE(std::filesystem::exists(folder + "/A.csv"));
    CXmlConfig::Instance()->WriteProfileStringW("Plotdeck", "SeriesCSVPath", "");
    std::filesystem::remove_all(folder);
}

TEST(PlotdeckView, AViewDestroyedDuringAnExportStopsItFirst) {
    char pattern[] = "/tmp/plotdeck-view-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    CGraphFIFO::Instance()->RemoveAll();
    // A long queue and three series keep the export busy, so that it is likely still running when
    // the view is destroyed a moment later.
    for (int i = 0; i < 300000; ++i) {
        GraphPoint p;
        p.messageNumber = static_cast<uint64_t>(i);
        p.x = i;
        auto* item = new CGxMessage(p);
        CGraphFIFO::Instance()->AddTail(item);
        item->Release();
    }
    {
        CPlotdeckView view;
        view.ExportCSVThread({"S1", "S2", "S3"}, folder);
    } // the destructor stops the export and waits for it
    // Nothing writes after the view has gone.
    auto sizes = [&] {
        uintmax_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            total += entry.file_size();
        return total;
    };
    const uintmax_t after = sizes();
    // A thread still writing would make the files grow during this pause, and the two totals would
    // differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sizes(), after);
    CGraphFIFO::Instance()->RemoveAll();
    std::filesystem::remove_all(folder);
}

TEST(PlotdeckView, AnExportShowsAProgressWindowThatClosesWhenItEnds) {
    char pattern[] = "/tmp/plotdeck-view-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    ViewFixture f;
    f.Push(50);
    f.view.ExportCSVThread({"S1"}, folder);
    // The progress window is a child of the view, so the search finds it while it exists and comes
    // back empty once it has been deleted.
    auto windows = [&] { return f.view.findChildren<CWaitDialog*>(); };
    ASSERT_EQ(windows().size(), 1u);
    CWaitDialog* wait = windows()[0];
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(wait->windowTitle(), "Export to ...");
    // The window's own timer steps the bar while the export lingers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(wait->Position(), 0);
    ASSERT_TRUE(f.view.WaitExports(5000));
    QCoreApplication::processEvents();
    // Outside a running event loop processEvents leaves deferred deletions waiting, so they are
    // sent explicitly. Without this the closed window would still be found as a child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows().empty());
    std::filesystem::remove_all(folder);
}

TEST(PlotdeckView, ClicksSelectAndTheCommandsActOnTheSelection) {
    CCountingNotifier boxes;
    ViewFixture f;
    CChartCtrl* chart = f.view.Graph()->GetChart(0, 0);
    auto send = [&](CGraphMouseEventMessage* m) {
        f.view.OnWindowMessage(WM_GRAPH_MOUSE_EVENT, 0, reinterpret_cast<Platform::LPARAM>(m));
    };
    // Event code 4 is the right click and 2, used further down, the left. The constructor does not
    // take the series id, so it is set separately before the message is sent.
    auto* right = new CSerieMouseEventMessage(4, 0, 0, 10, 10, 0);
    right->m_serieId = static_cast<unsigned>(f.serie);
    send(right);
    EXPECT_TRUE(f.view.IsSerieSelected());
    EXPECT_EQ(f.view.SelectedSerie(), static_cast<unsigned>(f.serie));

    CChartSerie* serie = chart->GetSerie(static_cast<unsigned>(f.serie));
    // The command flips the labels, so the state before it is kept and both the series and the
    // menu tick are compared with its opposite.
    const bool shown = serie->AreLabelsVisible();
    f.view.OnCommand(32772);
    EXPECT_NE(serie->AreLabelsVisible(), shown);
    CCmdUI balloon;
    balloon.id = 32772;
    EXPECT_TRUE(f.view.OnUpdateCommand(balloon));
    EXPECT_EQ(balloon.checked, !shown);

    // Legend: undocked it switches orientation; docking makes it vertical.
    chart->GetLegend().docked = false;
    f.view.OnCommand(32784);
    EXPECT_TRUE(chart->GetLegend().horizontal);
    f.view.OnCommand(32785);
    EXPECT_TRUE(chart->GetLegend().docked);
    EXPECT_FALSE(chart->GetLegend().horizontal);
    CCmdUI horizontal;
    // Orientation can be changed only while the legend is undocked, so the command is greyed out
    // after docking.
    horizontal.id = 32784;
    f.view.OnUpdateCommand(horizontal);
    EXPECT_FALSE(horizontal.enabled);

    // Printing asks first; the default answer is no.
    f.view.OnCommand(57607);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind("Print this chart?", 0), 0u);

    // A left click in the plot area selects it; removal then has nothing to act on.
    send(new CPlotAreaMouseEventMessage(2, 0, 0, 5, 5, 0));
    EXPECT_FALSE(f.view.IsSerieSelected());
    // With the selection gone the remove command leaves the series in place. The same command
    // after another right click does remove it, so the selection alone makes the difference.
    f.view.OnCommand(32773);
    EXPECT_EQ(chart->Series().size(), 1u);
    auto* again = new CSerieMouseEventMessage(4, 0, 0, 10, 10, 0);
    again->m_serieId = static_cast<unsigned>(f.serie);
    send(again);
    f.view.OnCommand(32773);
    EXPECT_TRUE(chart->Series().empty());
    EXPECT_FALSE(f.view.Graph()->HasAxisConfig()); // the next series brings its own axes
}

TEST(PlotdeckView, PageSetUpAndPrintPreviewOpenAndThePreviewShowsTheChart) {
    ViewFixture f;
    f.Push(20);
    f.view.OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 0);
    f.view.OnTimer();
    for (uint32_t id : {57606u, 57609u}) {
        CCmdUI ui;
        ui.id = id;
        EXPECT_TRUE(f.view.OnUpdateCommand(ui));
        EXPECT_TRUE(ui.enabled) << id;
    }
    // Each dialog is looked at and closed once the event loop runs it.
    std::vector<std::string> seen;
    // Stays at -1 unless a dialog with a preview widget is found, so a preview that never opened
    // cannot pass for one with pages.
    int pages = -1;
    auto closeNext = [&] {
        // The command blocks in the dialog's own event loop, so the timer must be started
        // beforehand; that loop then fires it and the dialog is closed from inside. With the two
        // steps swapped, the command would never return.
        QTimer::singleShot(300, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            seen.push_back(modal->metaObject()->className());
            if (auto* preview = modal->findChild<QPrintPreviewWidget*>())
                pages = preview->pageCount();
            modal->close();
        });
    };
    closeNext();
    f.view.OnCommand(57606);
    closeNext();
    f.view.OnCommand(57609);
    EXPECT_EQ(seen, (std::vector<std::string>{"QPageSetupDialog", "QPrintPreviewDialog"}));
    EXPECT_EQ(pages, 1);
}

int main(int argc, char** argv) {
    // Qt reads the platform name when the application object is built, so it must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Each test runs as a process of its own, side by side: each keeps its settings in a home of
    // its own, not in a shared file of the working folder.
    CTempHome home;
    // This first call fixes the settings file for the process; the tests then use Instance()
    // without a path.
    CXmlConfig::Instance((home / "orva.xml").c_str());
    const int result = RUN_ALL_TESTS();
    // The settings are shut down while the temporary home still exists, since home is destroyed
    // only when main returns.
    CXmlConfig::DeleteInstance();
    return result;
}
