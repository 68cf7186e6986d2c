/*
 * Draws points from a shared message queue in a chart window and carries out that window's
 * commands. A view's own timer only puts the view in g_due; a shared timer then runs one OnTimer a
 * firing, which reads on from the view's position, keeps the chosen device's points and adds them
 * to the graph. Only play state 0 keeps the view's timer running. The container's messages change
 * that state, while the play, pause, stop and clear commands go out through CImc. CSV exports run
 * on threads of their own, which the destructor stops and waits for.
 */
#include "Plotdeck/PlotdeckView.h"

#include "Cores/messaging/Imc.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Format.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"
#include "Plotdeck/ColorPickerDialog.h"
#include "Plotdeck/ExportCsvDialog.h"
#include "Plotdeck/Graph/GraphMouseEventMessage.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/GraphCsv.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/KVTStatusBar.h"
#include "Plotdeck/OptionsSheet.h"
#include "Plotdeck/PluginManager.h"
#include "Plotdeck/WaitDialog.h"

#include <rapidxml/rapidxml.hpp>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLayout>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace {
constexpr const char* kModuleName = "Plotdeck";

// The window handle is the view's key in the container, so registering and unregistering must both
// take it from here.
uint64_t ViewId(const CPlotdeckView* view) {
    return static_cast<uint64_t>(view->Handle());
}

// Views whose tick has come and whose drain has not run yet, oldest first (UI thread only).
// The windows' timers fire in the same pass of the event loop; one drain a firing of a shared
// zero-interval timer lets other events and timers in between. Posted calls would not: Qt sends
// posted events before timers that are due, so a chain of them held the timers back.
std::deque<CPlotdeckView*> g_due;

QTimer& DrainTimer() {
    // Owned by the application object, made again should that be.
    static QPointer<QTimer> timer;
    // The QPointer turns null when the application object deletes the timer, so the next call
    // makes a new one.
    if (!timer) {
        auto* t = new QTimer(QCoreApplication::instance());
        t->setInterval(0);
        // Started again after the drain, not repeating: a repeating timer's next time is
        // counted from the pass it fired in and comes before timers due during the drain.
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, [t] {
            if (g_due.empty())
                return;
            // The view leaves the queue before its drain runs, so whatever OnTimer reaches may
            // queue it again or erase entries without disturbing this step. Three views due take
            // three firings.
            CPlotdeckView* view = g_due.front();
            g_due.pop_front();
            view->OnTimer();
            if (!g_due.empty())
                t->start();
        });
        timer = t;
    }
    return *timer;
}

// A view already waiting is not added again: if it ticks five times before its turn comes, it
// still gets one drain. Without an application object there is nothing to own the timer, so the
// call does nothing.
void QueueDrain(CPlotdeckView* view) {
    if (!QCoreApplication::instance())
        return;
    if (std::find(g_due.begin(), g_due.end(), view) == g_due.end())
        g_due.push_back(view);
    QTimer& timer = DrainTimer();
    if (!timer.isActive())
        timer.start();
}

// g_due holds plain pointers, so a view must be taken out before it is destroyed, and also when it
// stops playing.
void ForgetDrain(const CPlotdeckView* view) {
    g_due.erase(std::remove(g_due.begin(), g_due.end(), view), g_due.end());
}
} // namespace

bool CPlotdeckDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    SetTitle("Graph");
    return true;
}

// The timer is only prepared here; SetState(0) starts it.
CPlotdeckView::CPlotdeckView(QWidget* parent) : CView(parent) {
    m_timer.setInterval(static_cast<int>(kDrainPeriodMs));
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { QueueDrain(this); });
}

// The timer and the queue entry go first, so no drain can reach a half-destroyed view. Every
// export is told to stop before the wait begins, so they wind down side by side instead of one
// after another.
CPlotdeckView::~CPlotdeckView() {
    m_timer.stop();
    ForgetDrain(this);
    for (SExport& e : m_exports)
        e.stop->store(true);
    if (!WaitExports(kExportWaitMs))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CPlotdeckView", "OnDestroy"),
                     "Terminated ExportCSVThread");
    // A late export holds what it uses; it ends at its next look at the stop flag.
    for (SExport& e : m_exports)
        if (e.thread.joinable())
            e.thread.detach();
    // False when OnInitialUpdate never ran; then there is nothing to take out of the container.
    if (m_registered)
        CGraphContainer::Instance()->UnregisterView(ViewId(this));
    for (const auto& [nEnum, count] : m_drawn)
        Logging::Log(LOG_INFO, LOG_LOCATION("CPlotdeckView", "PostNcDestroy"),
                     "nEnum:%d, nCount:%u", nEnum, count);
    m_graph.reset();
}

// The chart is set up before the play state is applied, because SetState may start the timer and
// OnTimer needs the graph. Taking the state from CImc lets a view opened during play start drawing
// without a message of its own.
void CPlotdeckView::OnInitialUpdate() {
    CGraphContainer* container = CGraphContainer::Instance();
    container->RegisterView(ViewId(this));
    m_registered = true;
    m_online = container->IsOnline();
    SetupChart();
    SetState(CImc().GetPlayState());
    BuildSerieCommands();
}

// The graph and its point limit are made once, but the chart at 0,0 is replaced by an empty one at
// each call, so a second call drops what was drawn.
void CPlotdeckView::SetupChart() {
    if (!m_graph) {
        m_graph = std::make_unique<CGraph1>(this, Handle(), rect());
        int limit = static_cast<int>(CXmlConfig::Instance()->GetProfileIntW(
            "Plotdeck\\Options\\General", "MaxPointCount", 100000));
        if (limit < 0) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPlotdeckView", "SetupChart"),
                         "MaxPointCount %d is negative, 100000 used", limit);
            limit = 100000;
        }
        m_graph->SetPointLimit(static_cast<unsigned>(limit));
    }
    // The old chart leaves the cell before a new one is added to it.
    if (m_graph->GetChart(0, 0))
        m_graph->RemoveChart(0, 0);
    m_graph->AddChart(0, 0, "");
    m_graph->UpdateTitle(0, 0);
    m_graph->SetChartGroup(0, 0);
}

// Commands are numbered in the order the names arrive: the third name gets kFirstSerieCommand + 2.
// Names past kLastSerieCommand get no command, and an id holds only until the next rebuild.
void CPlotdeckView::BuildSerieCommands() {
    std::vector<std::string> names;
    CPluginManager::Instance()->GetAllSerieNames(names);
    m_serieCommands.clear();
    for (size_t i = 0; i < names.size() && kFirstSerieCommand + i <= kLastSerieCommand; ++i)
        m_serieCommands[kFirstSerieCommand + static_cast<uint32_t>(i)] = names[i];
}

// State 0 plays, 1 is paused and 2 stopped. Leaving play also removes a drain already queued,
// which would otherwise still add points after the stop.
void CPlotdeckView::SetState(int32_t state) {
    m_playState = state;
    if (state == 0) {
        m_timer.start();
    } else {
        m_timer.stop();
        ForgetDrain(this);
    }
}

// Each view has its own m_readPosition, so several views read the same queue at their own pace.
void CPlotdeckView::OnTimer() {
    if (!m_graph)
        return;
    CGraphFIFO* fifo = CGraphFIFO::Instance();
    std::vector<CGxMessage*> batch;
    std::vector<const GraphPoint*> kept;
    QElapsedTimer clock;
    clock.start();
    // Offline the whole log is queued at once: a tick drains for a time budget rather than a
    // count, leaving room for the chart refresh that follows. Each view's tick runs in a pass of
    // the event loop of its own, so the budget is not split between the views.
    const qint64 budgetNs = kOfflineDrainUs * 1000LL;
    // One chart refresh per tick however many batches the budget takes.
    CChartCtrl* chart = m_graph->GetChart(0, 0);
    // Refresh is held back while points are added and let go once after the loop; both calls must
    // stay paired.
    if (chart)
        chart->EnableRefresh(false);
    // Online, one batch is taken per tick. Offline, the loop goes on while batches come back full
    // and the time used plus the last refresh fits the budget: if that refresh took 3 ms, no new
    // batch starts in the last 3 ms. A partly filled batch means the queue has been read to its
    // end.
    do {
        batch.clear();
        kept.clear();
        if (fifo->GetBatch(m_readPosition, batch, kItemsPerTick) == 0)
            break;
        // A filter of -1 lets every device through. The batch itself stays whole, since the items
        // filtered out must be released too.
        for (CGxMessage* item : batch)
            if (m_deviceFilter == -1 || item->Point().device == m_deviceFilter)
                kept.push_back(&item->Point());
        m_graph->AddPoints(kept);
        for (const GraphPoint* p : kept)
            ++m_drawn[p->nEnum];
        // The pointers in kept lead into these items, so they are released only after the points
        // have been added and counted.
        for (CGxMessage* item : batch)
            item->Release();
    } while (!m_online && batch.size() == kItemsPerTick &&
             clock.nsecsElapsed() + m_refreshNs < budgetNs);
    const qint64 drained = clock.nsecsElapsed();
    if (chart)
        chart->EnableRefresh(true);
    // Measures how long letting the refresh go took; the next tick sets that much time aside.
    m_refreshNs = clock.nsecsElapsed() - drained;
}

// A title of one blank on either side matches any title; an empty title does not. A chart titled
// \"Time\" thus takes a serie titled \" \" but not one titled \"Index\". Kind and grid settings
// must be equal in any case.
bool CPlotdeckView::AxisMatches(const AxisConfig& chart, const AxisConfig& serie) {
    const bool titles = chart.title == serie.title || chart.title == u" " || serie.title == u" ";
    return chart.kind == serie.kind && titles && chart.gridHidden == serie.gridHidden &&
           chart.gridColour == serie.gridColour && chart.gridStyle == serie.gridStyle;
}

// Takes the same path as the menu command, after setting up an empty chart, which happens even
// when the name is unknown. True means that the name has a command; OnGraphAddSerie may still have
// turned the series down.
bool CPlotdeckView::AddSerieByName(const std::string& name) {
    SetupChart();
    for (const auto& [id, serie] : m_serieCommands)
        if (serie == name) {
            OnGraphAddSerie(id);
            return true;
        }
    return false;
}

void CPlotdeckView::OnGraphAddSerie(uint32_t id) {
    auto found = m_serieCommands.find(id);
    if (found == m_serieCommands.end() || !m_graph)
        return;
    const std::string name = found->second;
    CPluginManager* host = CPluginManager::Instance();
    SerieConfig config;
    if (!host->GetSerieConfig(name, config))
        return;
    // The first series gives the chart its axes. Later ones must match them and are refused
    // without a message if they do not, or if a series with the same display name is already
    // there.
    if (const auto* axes = m_graph->GetAxisConfig()) {
        if (!AxisMatches(axes->first, config.x) || !AxisMatches(axes->second, config.y))
            return;
        if (m_graph->FindSerieByName(0, 0, Platform::Text::Utf16ToUtf8(config.displayName)))
            return;
    } else if (!m_graph->SetupAxes(0, 0, config.x, config.y)) {
        return;
    }
    const int32_t nEnum = host->GetSerieEnum(name);
    m_graph->AddSerie(nEnum, 0, 0, config);
    Logging::Log(LOG_INFO, LOG_LOCATION("CPlotdeckView", "OnGraphAddSerie"),
                 "User Add Series(Name:%s, nEnum:%d)", name.c_str(), nEnum);
    m_graph->UpdateTitle(0, 0);
    // Offline the log has already been read, so a new series would stay empty. A playing view goes
    // to 2 and is then started with lParam 2, which clears all points and sets the read position
    // to 0, so the log is drawn again for every series. A paused view only returns to 1, and a
    // stopped one stays stopped.
    if (!m_online) {
        const int32_t previous = m_playState;
        SetState(2);
        if (previous == 0)
            OnWindowMessage(CGraphContainer::WM_GRAPH_START, 0, 2);
        else if (previous == 1)
            OnWindowMessage(CGraphContainer::WM_GRAPH_PAUSE, 0, 0);
    }
    // Only the latest series added is remembered; this name is saved with the workspace node and
    // sent when the frame closes.
    m_serieName = name;
    if (!name.empty()) {
        const std::string title = "Graph - " + name;
        if (CDocument* doc = GetDocument())
            doc->SetTitle(title);
        if (CMDIChildWnd* frame = GetParentFrame())
            frame->OnUpdateFrameTitle();
    }
}

// Walks the path one element per call and makes those that are missing. For \"A/B\" with value
// \"5\" it finds or adds A, then calls itself with \"B\", which sets the text 5. A path that
// starts with a separator has an empty first part and changes nothing.
void CPlotdeckView::SetValueByPath(rapidxml::xml_node<char>* element, const std::string& path,
                                   const char* value) {
    if (!element)
        return;
    rapidxml::xml_document<char>* doc = element->document();
    const size_t cut = path.find_first_of("\\/");
    const std::string first = path.substr(0, cut);
    if (!doc || first.empty())
        return;
    // rapidxml keeps pointers, not copies, so the name and the text must live in the document's
    // pool; first is gone when this call returns.
    const char* name = doc->allocate_string(first.c_str());
    rapidxml::xml_node<char>* child = element->first_node(first.c_str(), first.size());
    if (cut == std::string::npos) {
        const char* text = doc->allocate_string(value ? value : "");
        rapidxml::xml_node<char>* fresh = doc->allocate_node(rapidxml::node_element, name, text);
        if (child) {
            // The new node goes in front of the old one before that is removed, which keeps its
            // place among its siblings. Children and attributes of the old node are lost.
            element->insert_node(child, fresh);
            element->remove_node(child);
        } else {
            element->append_node(fresh);
        }
        return;
    }
    if (!child) {
        child = doc->allocate_node(rapidxml::node_element, name);
        element->append_node(child);
    }
    // A run of separators counts as one, so \"A//B\" equals \"A/B\". With \"A/\" the element A is
    // made but no value is set.
    const size_t rest = path.find_first_not_of("\\/", cut);
    if (rest != std::string::npos)
        SetValueByPath(child, path.substr(rest), value);
}

// What lParam holds depends on the message, and so does who frees it: the string of SET_SOURCE and
// the number of SHOW_MESSAGE are deleted here, a mouse event is released, and the series name and
// XML node stay with the sender.
Platform::LRESULT CPlotdeckView::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                 Platform::LPARAM lParam) {
    switch (message) {
    case CGraphContainer::WM_GRAPH_SET_SOURCE:
        delete reinterpret_cast<std::string*>(lParam);
        return 0;
    // Drawing halts while the points are cleared, then the former state returns. The read position
    // is kept, so cleared points do not come back.
    case CGraphContainer::WM_GRAPH_CLEAR: {
        const int32_t previous = m_playState;
        SetState(2);
        if (m_graph)
            m_graph->ClearAllSeriesPoints();
        SetState(previous);
        return 0;
    }
    case CGraphContainer::WM_GRAPH_START:
        SetState(0);
        // An lParam of 2 starts over from the head of the queue; any other value goes on from
        // where the view had read to.
        if (lParam == 2) {
            if (m_graph)
                m_graph->ClearAllSeriesPoints();
            m_readPosition = 0;
        }
        return 0;
    case CGraphContainer::WM_GRAPH_PAUSE:
        m_playState = 1;
        m_timer.stop();
        ForgetDrain(this);
        return 0;
    case CGraphContainer::WM_GRAPH_STOP:
        SetState(2);
        return 0;
    // The answer is 0 only when the point was found and centred; a null number or a view without a
    // graph gives -1.
    case CGraphContainer::WM_GRAPH_SHOW_MESSAGE: {
        auto* number = reinterpret_cast<uint64_t*>(lParam);
        const bool found = number && m_graph && m_graph->CenterPoint(*number);
        delete number;
        return found ? 0 : -1;
    }
    case CGraphContainer::WM_GRAPH_RESET_TIME:
        if (m_graph)
            m_graph->ResetTimeOffsets();
        return 0;
    case WM_GRAPH_MOUSE_EVENT:
        if (auto* event = reinterpret_cast<CGraphMouseEventMessage*>(lParam)) {
            auto* serie = dynamic_cast<CSerieMouseEventMessage*>(event);
            // On the plot area both events drop the selected series, and event 4 also opens the
            // general menu.
            if (event->m_kind == CGraphMouseEventMessage::kPlotArea &&
                (event->m_event == 2 || event->m_event == 4)) {
                m_serieSelected = false;
                if (event->m_event == 4)
                    ShowContextMenu(false);
            } else if (serie && event->m_event == 4) {
                // The selection is stored before the menu is built, because the menu asks
                // OnUpdateCommand, which looks the series up by it.
                m_selectedSerie = serie->m_serieId;
                m_serieSelected = true;
                ShowContextMenu(true);
            }
            // Online this works only while paused; offline it works in every state.
            if (serie && event->m_event == 3 && (!m_online || m_playState == 1))
                CImc().ShowMessage(serie->m_messageNumber, kModuleName,
                                   static_cast<int>(ViewId(this)));
            // serie points to the same object as event, so this comes after the last use of both.
            event->Release();
        }
        return 0;
    case WM_GRAPH_RESTORE_SERIES:
        if (lParam)
            AddSerieByName(reinterpret_cast<const char*>(lParam));
        return 0;
    case WM_GRAPH_SAVE_SERIES:
        if (!m_serieName.empty())
            SetValueByPath(reinterpret_cast<rapidxml::xml_node<char>*>(lParam), "Series",
                           m_serieName.c_str());
        return 0;
    default:
        return CView::OnWindowMessage(message, wParam, lParam);
    }
}

// True means that the id is known, even if there was no graph or selection to work on.
bool CPlotdeckView::OnCommand(uint32_t id) {
    if (id >= kFirstSerieCommand && id <= kLastSerieCommand) {
        OnGraphAddSerie(id);
        return true;
    }
    switch (id) {
    // These four commands only send a request. m_playState is left alone here and changes when the
    // container's message reaches OnWindowMessage.
    case 32774:
        CImc().Start(kModuleName, false);
        return true;
    case 32775:
        CImc().Pause(kModuleName, false);
        return true;
    case 32776:
        CImc().Stop(kModuleName, false);
        return true;
    case 32777:
        CImc().Clear(kModuleName, false);
        return true;
    // Labels are switched for the selected series only; an id the chart no longer knows gives null
    // and nothing happens.
    case 32772:
        if (m_graph && m_serieSelected)
            if (CChartSerie* serie = m_graph->GetChart(0, 0)
                                         ? m_graph->GetChart(0, 0)->GetSerie(m_selectedSerie)
                                         : nullptr)
                m_graph->ShowSerieLabels(m_selectedSerie, !serie->AreLabelsVisible());
        return true;
    case 32773:
        if (m_graph && m_serieSelected && m_graph->RemoveSerie(m_selectedSerie)) {
            // The id names nothing once the series is removed, so the selection goes with it.
            m_serieSelected = false;
            // An empty chart takes the axes of whatever series comes next.
            if (m_graph->GetChart(0, 0) && m_graph->GetChart(0, 0)->Series().empty())
                m_graph->ResetAxisConfig();
            m_graph->UpdateTitle(0, 0);
        }
        return true;
    case 32784:
        if (CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr) {
            CChartLegend& legend = chart->GetLegend();
            // A docked legend is kept vertical, here and when docking is switched on below.
            legend.horizontal = legend.docked ? false : !legend.horizontal;
            chart->RefreshCtrl();
        }
        return true;
    case 32785:
        if (CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr) {
            CChartLegend& legend = chart->GetLegend();
            legend.docked = !legend.docked;
            if (legend.docked)
                legend.horizontal = false;
            chart->RefreshCtrl();
        }
        return true;
    case 57607:
    case 57608:
        if (Platform::ShowMessage("Print this chart? \nYes: Click on 'Yes' button \nNo: Click on "
                                  "'No' and click on the chart to activate",
                                  "ORVA", Platform::MB_YESNO) == Platform::IDYES)
            if (CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr)
                chart->Print();
        return true;
    case 57609:
        if (CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr) {
            // The preview is modal, so the chart captured by the paint handler is used only while
            // exec runs.
            QPrintPreviewDialog preview(&Printer(), this);
            QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                             [chart](QPrinter* printer) { chart->Print(printer); });
            preview.exec();
        }
        return true;
    case 57606: {
        QPageSetupDialog setup(&Printer(), this);
        setup.exec();
        return true;
    }
    case 32779:
        if (m_graph) {
            CColorPickerDialog dialog(this);
            dialog.Setup(m_graph.get(), 0, 0);
            dialog.DoModal();
        }
        return true;
    case 32780: {
        std::vector<std::string> names;
        std::string name;
        // GetNextSerieName takes the current name and replaces it with the following one, so name
        // must not be changed inside the loop. Without a graph the list is empty and the dialog
        // still opens.
        if (m_graph)
            for (bool more = m_graph->GetFirstSerieName(0, 0, name); more;
                 more = m_graph->GetNextSerieName(name))
                names.push_back(name);
        CExportToCSVDialog dialog(names, this, this);
        dialog.DoModal();
        return true;
    }
    default:
        return false;
    }
}

// False for an id not listed here, which ShowContextMenu shows as a greyed item.
bool CPlotdeckView::OnUpdateCommand(CCmdUI& ui) {
    if (ui.id >= kFirstSerieCommand && ui.id <= kLastSerieCommand) {
        auto found = m_serieCommands.find(ui.id);
        if (found == m_serieCommands.end())
            return false;
        const auto* axes = m_graph ? m_graph->GetAxisConfig() : nullptr;
        SerieConfig config;
        // With no axes set yet any series fits. Otherwise the tests are those of OnGraphAddSerie,
        // so an item is enabled when that method would accept it; a series already drawn is ticked
        // and disabled.
        if (!axes) {
            ui.Enable(true);
        } else if (!CPluginManager::Instance()->GetSerieConfig(found->second, config)) {
            ui.Enable(false);
        } else if (m_graph->FindSerieByName(0, 0,
                                            Platform::Text::Utf16ToUtf8(config.displayName))) {
            ui.Enable(false);
            ui.SetCheck(true);
        } else {
            ui.Enable(AxisMatches(axes->first, config.x) && AxisMatches(axes->second, config.y));
        }
        return true;
    }
    switch (ui.id) {
    // Each item is greyed in the state it would lead to: when paused, play and stop are enabled
    // and pause is not.
    case 32774:
        ui.Enable(m_playState != 0);
        return true;
    case 32775:
        ui.Enable(m_playState == 0);
        return true;
    case 32776:
        ui.Enable(m_playState != 2);
        return true;
    case 32777:
        ui.Enable(true);
        return true;
    case 32780:
        ui.Enable(true);
        return true;
    case 32779:
    case 57609:
        ui.Enable(m_graph != nullptr);
        return true;
    case 57606:
        ui.Enable(true);
        return true;
    case 32772: {
        CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr;
        CChartSerie* serie = chart && m_serieSelected ? chart->GetSerie(m_selectedSerie) : nullptr;
        ui.Enable(serie != nullptr);
        ui.SetCheck(serie && serie->AreLabelsVisible());
        return true;
    }
    case 32784: {
        CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr;
        ui.Enable(chart && !chart->GetLegend().docked);
        ui.SetCheck(chart && chart->GetLegend().horizontal);
        return true;
    }
    case 32785: {
        CChartCtrl* chart = m_graph ? m_graph->GetChart(0, 0) : nullptr;
        // Without a chart the item is shown as docked.
        ui.SetCheck(!chart || chart->GetLegend().docked);
        return true;
    }
    default:
        return false;
    }
}

// Runs on the UI thread and starts the worker. The plug-in manager is asked here, so the thread
// gets finished copies of names, numbers and time kinds and need not call it.
void CPlotdeckView::ExportCSVThread(const std::vector<std::string>& names,
                                    const std::string& folder) {
    std::vector<PlotdeckCsv::SExportSerie> series;
    CPluginManager* host = CPluginManager::Instance();
    for (const std::string& name : names) {
        SerieConfig config;
        const bool pcTime = host->GetSerieConfig(name, config) && config.x.kind == 4;
        series.push_back({name, host->GetSerieEnum(name), pcTime});
    }
    // The two flags are shared, not members alone, so a detached thread can still read and set
    // them after the view is gone.
    SExport job{
        {}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    const int32_t filter = m_deviceFilter;
    // The progress window lives on the UI thread; the export reaches it only by its handle, so a
    // window already gone with the view is never touched.
    auto* wait = new CWaitDialog(this, QStringLiteral("Export to ..."));
    wait->SetDeleteOnClose(true);
    wait->show();
    wait->StartTimer(kWaitStepMs);
    const Platform::WindowHandle progress = wait->Handle();
    // Everything is captured by value and this is left out, since the thread may outlive the view.
    // Setting done is its last act.
    job.thread = std::thread([series, folder, filter, progress, stop = job.stop, done = job.done] {
        for (const PlotdeckCsv::SExportSerie& serie : series) {
            if (stop->load())
                break;
            PlotdeckCsv::ExportSerie(*CGraphFIFO::Instance(), serie, filter, folder, *stop);
        }
        // The window stays a moment after the last file so that a short export is seen.
        for (int waited = 0; waited < kWaitLingerMs && !stop->load(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Platform::PostWindowMessage(progress, Platform::WM_CLOSE, 0, 0);
        done->store(true);
    });
    m_exports.push_back(std::move(job));
}

// The time limit covers all exports together: with 1000 ms, if the first takes 900, the second has
// 100 left. Once time is up the loop still goes through the rest and joins those already done.
// With no exports the result is true.
bool CPlotdeckView::WaitExports(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    bool all = true;
    for (SExport& e : m_exports) {
        while (!e.done->load() && clock.elapsed() < timeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A thread that has set done has nothing left to do, so the join returns almost at once.
        if (e.done->load() && e.thread.joinable())
            e.thread.join();
        all = all && e.done->load();
    }
    return all;
}

// popup returns without waiting, so the menu lives on the heap and deletes itself when closed.
// Enabled and ticked states are those at the moment of building.
void CPlotdeckView::ShowContextMenu(bool serie) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [this](QMenu* into, uint32_t id, const char* caption) {
        CCmdUI ui;
        ui.id = id;
        const bool known = OnUpdateCommand(ui);
        QAction* action = into->addAction(QString::fromUtf8(caption));
        // Items nothing handles are greyed.
        action->setEnabled(known && ui.enabled);
        // Qt ignores setChecked on an action that is not checkable, so this order matters.
        action->setCheckable(ui.checked);
        action->setChecked(ui.checked);
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    if (serie) {
        add(menu, 32773, "Remvoe serie");
        add(menu, 32772, "Show balloon");
    } else {
        add(menu, 32782, "&Help");
        add(menu, 32778, "Add Serie (Dialog)");
        add(menu, 32779, "Pick Color for Series");
        QMenu* series = menu->addMenu(QStringLiteral("Add Serie (Menu)"));
        for (const auto& [id, name] : m_serieCommands)
            add(series, id, name.c_str());
        add(menu, 32788, "Remvoe Serie");
        add(menu, 32789, "Show &Balloon");
        add(menu, 32774, "&Play..");
        add(menu, 32775, "P&ause..\t");
        add(menu, 32776, "Stop");
        add(menu, 32780, "Export to *.csv");
        add(menu, 32785, "Dock Legend");
        add(menu, 32784, "Horizontal Legend");
        add(menu, 32783, "Remove Chart");
        QMenu* print = menu->addMenu(QStringLiteral("&Print..."));
        add(print, 57607, "&Print...\tCtrl+P");
        add(print, 57609, "Print Pre&view");
        add(print, 57606, "P&rint Setup...");
    }
    menu->popup(QCursor::pos());
}

// Made at first use and then kept, so choices from the page setup carry over to the preview.
QPrinter& CPlotdeckView::Printer() {
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void CPlotdeckView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    // A resize can arrive before OnInitialUpdate has made the graph.
    if (m_graph)
        m_graph->Layout();
}

CPlotdeckFrame::CPlotdeckFrame() = default;

// The status bar is a child deleted later by the base class, so its handle can still be read here.
CPlotdeckFrame::~CPlotdeckFrame() {
    CGraphContainer* container = CGraphContainer::Instance();
    container->UnregisterFrame(reinterpret_cast<uint64_t>(this));
    if (m_statusBar)
        container->UnregisterStatusBar(m_statusBar->Handle());
}

bool CPlotdeckFrame::LoadFrame(CDocument* document, const ViewFactory& viewFactory) {
    if (!CMDIChildWnd::LoadFrame(document, viewFactory))
        return false;
    m_statusBar = new CKVTStatusBar(this);
    layout()->addWidget(m_statusBar);
    CGraphContainer* container = CGraphContainer::Instance();
    container->RegisterStatusBar(m_statusBar->Handle());
    container->RegisterFrame(reinterpret_cast<uint64_t>(this));
    // A new plug-in shares a series with another: the user picks one on the Plug-in page.
    if (!CPluginManager::Instance()->IsPluginChoiceSettled()) {
        CPlotdeckPropSheet sheet(this);
        // Pages count from 0, so 1 is the Plug-in page. The modal sheet holds LoadFrame until the
        // user closes it.
        sheet.SetActivePage(1);
        sheet.DoModal();
    }
    const unsigned limit = CXmlConfig::Instance()->GetProfileIntW("Plotdeck\\Options\\General",
                                                                  "MaxPointCount", 100000);
    // The limit is unsigned here, so a stored -1 reads as 4294967295 and gives no warning;
    // SetupChart replaces such a value with 100000.
    if (limit < kSmallPointLimit)
        Platform::ShowMessage(Platform::FormatText(
            "Warning: the MaxPointCount=%u is too small to show enough range of points.\nYou "
            "can set it in configuration window.",
            limit));
    return true;
}

void CPlotdeckFrame::showEvent(QShowEvent* event) {
    CMDIChildWnd::showEvent(event);
    PlotdeckShowToolBar(true);
}

void CPlotdeckFrame::hideEvent(QHideEvent* event) {
    CMDIChildWnd::hideEvent(event);
    PlotdeckShowToolBar(false);
}

// The series name is sent before the base class closes the frame, while the view is still there to
// give it.
void CPlotdeckFrame::OnClose() {
    if (auto* view = dynamic_cast<CPlotdeckView*>(GetActiveView()))
        CImc().SendClosingGraph(view->SerieName());
    CMDIChildWnd::OnClose();
}
