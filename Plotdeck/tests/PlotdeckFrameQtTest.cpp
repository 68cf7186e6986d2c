// The graph frame offscreen: its status bar takes texts from any thread, the container's relays
// reach the frame's bar and view, a closed graph window tells the others its series, and a
// double-clicked point asks the other viewers to show its message.
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/Message.h"
#include "Plotdeck/Graph/GraphMouseEventMessage.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/KVTStatusBar.h"
#include "Plotdeck/PlotdeckView.h"
#include "Plotdeck/PluginManager.h"
#include "Plotdeck/tests/ChartTestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool Within(const std::function<bool()>& done, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Records the bus messages of the ids it listens to.
class CBusRecorder : public ImcListener {
public:
    explicit CBusRecorder(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids)
            m_bus.Listen(id);
        m_bus.Register(this);
    }
    ~CBusRecorder() override { m_bus.Unregister(); }
    long OnMessageReceived(CMessage* message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* m = dynamic_cast<CMsgClosingGraph*>(message))
            closing.push_back(m->m_strGraphName);
        if (auto* m = dynamic_cast<CMsgShowMessage*>(message))
            shown.push_back({m->m_nMsgNumber, m->m_strModuleName});
        return 0;
    }
    size_t Shown() {
        std::lock_guard<std::mutex> lock(m_lock);
        return shown.size();
    }
    std::mutex m_lock;
    std::vector<std::string> closing;
    std::vector<std::pair<uint64_t, std::string>> shown;

private:
    CMessageReceiver m_bus;
};

} // namespace

TEST(PlotdeckFrame, TheStatusBarTakesTextsFromAnyThreadWithoutWaiting) {
    auto bar = std::make_unique<CKVTStatusBar>();
    // The poster returns while the UI thread is busy here: the text arrives with the events.
    bool posted = false;
    std::thread([&] { posted = CKVTStatusBar::SetPaneText(bar->Handle(), 0, "Loading 1"); }).join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(bar->PaneText(), "");
    ASSERT_TRUE(Within([&] { return bar->PaneText() == "Loading 1"; }));
    // Only the one pane is shown; a text for a bar that is gone is dropped.
    CKVTStatusBar::SetPaneText(bar->Handle(), 1, "other pane");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->PaneText(), "Loading 1");
    const Platform::WindowHandle gone = bar->Handle();
    CKVTStatusBar::SetPaneText(gone, 0, "queued before the bar went");
    bar.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(CKVTStatusBar::SetPaneText(gone, 0, "late"));
}

TEST(PlotdeckFrame, TheContainersRelaysReachTheFramesBarAndView) {
    CGraphContainer* container = CGraphContainer::Instance();
    PlotdeckConnectContainer(*container);
    auto* frame = new CPlotdeckFrame;
    ASSERT_TRUE(frame->LoadFrame(nullptr, [] { return new CPlotdeckView; }));
    auto* view = dynamic_cast<CPlotdeckView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    view->OnInitialUpdate();
    ASSERT_NE(frame->StatusBar(), nullptr);
    // The bar is one line at the bottom; the view takes the rest.
    frame->resize(800, 600);
    frame->show();
    QCoreApplication::processEvents();
    EXPECT_LT(frame->StatusBar()->height(), 60);
    EXPECT_GT(view->height(), 500);

    std::thread([&] { container->ShowLoadingProgress("Loading Progress: 42.0%"); }).join();
    EXPECT_TRUE(Within([&] { return frame->StatusBar()->PaneText() == "Loading Progress: 42.0%"; }));

    auto relay = [&](CMsgPlayControl* m, int previous) {
        m->m_bForwarded = true;
        m->m_nPrevPlayState = previous;
        container->OnMessageReceived(m);
        m->DecRef();
    };
    relay(new CMsgStart, 2);
    EXPECT_TRUE(Within([&] { return view->PlayState() == 0; }));
    relay(new CMsgStop, 0);
    EXPECT_TRUE(Within([&] { return view->PlayState() == 2; }));

    // A gone frame's bar is no longer written to.
    const Platform::WindowHandle bar = frame->StatusBar()->Handle();
    delete frame;
    container->ShowLoadingProgress("Loading Progress: 50.0%");
    QCoreApplication::processEvents();
    EXPECT_FALSE(Platform::IsWindow(bar));
}

TEST(PlotdeckFrame, ClosingAGraphTellsItsSeriesOnceAndADoubleClickShowsTheMessage) {
    const std::filesystem::path bin =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    CPluginManager* host = CPluginManager::Instance();
    host->SetFolder(bin.string());
    host->SetPluginFiles({"libCurvekit.so"});
    host->SetSettings([](const std::string&) { return std::string("1"); }, [] {});
    ASSERT_EQ(host->LoadPlugins(), 1);
    CBusRecorder bus{IMC_CLOSING_GRAPH, IMC_SHOW_MESSAGE};

    auto* frame = new CPlotdeckFrame;
    ASSERT_TRUE(frame->LoadFrame(nullptr, [] { return new CPlotdeckView; }));
    auto* view = dynamic_cast<CPlotdeckView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    view->OnInitialUpdate();
    ASSERT_TRUE(view->AddSerieByName("SCELL_RSRP"));
    ASSERT_EQ(view->SerieName(), "SCELL_RSRP");

    auto doubleClick = [&](uint64_t number) {
        auto* click = new CSerieMouseEventMessage(3, 0, 0, 10, 10, view->Handle());
        click->m_messageNumber = number;
        view->OnWindowMessage(WM_GRAPH_MOUSE_EVENT, 0, reinterpret_cast<Platform::LPARAM>(click));
    };
    // Live and running: nothing is asked; paused (or offline): the other viewers are.
    view->SetOnline(true);
    view->OnWindowMessage(CGraphContainer::WM_GRAPH_START, 1, 1);
    doubleClick(11);
    view->OnWindowMessage(CGraphContainer::WM_GRAPH_PAUSE, 1, 0);
    doubleClick(1234);
    ASSERT_TRUE(Within([&] { return bus.Shown() >= 1; }));
    QCoreApplication::processEvents();
    {
        std::lock_guard<std::mutex> lock(bus.m_lock);
        ASSERT_EQ(bus.shown.size(), 1u);
        EXPECT_EQ(bus.shown[0].first, 1234u);
        EXPECT_EQ(bus.shown[0].second, "Plotdeck");
    }

    frame->OnClose(); // the frame deletes itself
    EXPECT_EQ(bus.closing, (std::vector<std::string>{"SCELL_RSRP"}));
    CPluginManager::DestroyInstance();
}
