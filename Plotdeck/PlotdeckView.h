// The graph window: document, frame and view. The view owns the chart, drains the point queue at
// its own position on a 50 ms timer, follows the relayed play state and adds series by name.
#pragma once

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"
#include "Plotdeck/Graph/Graph1.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CKVTStatusBar;
class QPrinter;

namespace rapidxml {
template <class Ch> class xml_node;
}

// The main program's requests: add the series named by a UTF-8 text; store the series in the
// workspace element given.
constexpr uint32_t WM_GRAPH_RESTORE_SERIES = Platform::WM_USER + 500;
constexpr uint32_t WM_GRAPH_SAVE_SERIES = Platform::WM_USER + 501;

class CPlotdeckDoc : public CDocument {
public:
    bool OnNewDocument() override;
};

class CPlotdeckView : public CView {
    Q_OBJECT
public:
    static constexpr unsigned kDrainPeriodMs = 50;
    static constexpr unsigned kPointsPerSecond = 6000;
    static constexpr unsigned kItemsPerTick = kPointsPerSecond * kDrainPeriodMs / 1000;
    static constexpr int kOfflineDrainUs = 8000;
    static constexpr uint32_t kFirstSerieCommand = 10000;
    static constexpr uint32_t kLastSerieCommand = 10200;

    explicit CPlotdeckView(QWidget* parent = nullptr);
    ~CPlotdeckView() override;

    void OnInitialUpdate() override;
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // One drain of the queue; what the timer runs.
    void OnTimer();
    bool AddSerieByName(const std::string& name);
    // Creates the chart when missing and gives it a fresh cell.
    void SetupChart();
    void OnGraphAddSerie(uint32_t id);

    // Exports the named series into folder on a thread of its own; the view keeps every such
    // thread and stops them when it goes.
    void ExportCSVThread(const std::vector<std::string>& names, const std::string& folder);
    // True when every export has ended within timeoutMs.
    bool WaitExports(int timeoutMs);
    static constexpr int kExportWaitMs = 2000;
    static constexpr int kWaitStepMs = 150;
    static constexpr int kWaitLingerMs = 1000;

    CGraph1* Graph() const { return m_graph.get(); }
    int32_t PlayState() const { return m_playState; }
    uint64_t ReadPosition() const { return m_readPosition; }
    void SetDeviceFilter(int32_t device) { m_deviceFilter = device; }
    void SetOnline(bool online) { m_online = online; }
    const std::string& SerieName() const { return m_serieName; }
    const std::map<int32_t, uint32_t>& DrawnCounts() const { return m_drawn; }
    bool IsTimerRunning() const { return m_timer.isActive(); }
    unsigned SelectedSerie() const { return m_selectedSerie; }
    bool IsSerieSelected() const { return m_serieSelected; }

    // Writes value into the child named by path below element ('\' or '/' separate levels).
    static void SetValueByPath(rapidxml::xml_node<char>* element, const std::string& path,
                               const char* value);
    // True when a series' axis block fits the chart's: kind, title (a single blank matches
    // any), grid flag, colour and style.
    static bool AxisMatches(const AxisConfig& chart, const AxisConfig& serie);

    // The printer that page set-up and print preview share.
    QPrinter& Printer();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetState(int32_t state);
    void BuildSerieCommands();
    void ShowContextMenu(bool serie);

    struct SExport {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::unique_ptr<CGraph1> m_graph;
    std::unique_ptr<QPrinter> m_printer;
    std::vector<SExport> m_exports;
    QTimer m_timer;
    // What the last chart refresh took; offline the drain leaves that much of its budget to it.
    qint64 m_refreshNs = 0;
    int32_t m_playState = 2;
    int32_t m_deviceFilter = 0;
    uint64_t m_readPosition = 0;
    std::map<uint32_t, std::string> m_serieCommands;
    std::map<int32_t, uint32_t> m_drawn;
    std::string m_serieName;
    bool m_online = true;
    unsigned m_selectedSerie = 0;
    bool m_serieSelected = false;
    bool m_registered = false;
};

class CPlotdeckFrame : public CMDIChildWnd {
    Q_OBJECT
public:
    static constexpr int kSmallPointLimit = 1000;
    CPlotdeckFrame();
    ~CPlotdeckFrame() override;
    // Warns once per new frame when the stored point limit is too small to show much.
    bool LoadFrame(CDocument* document, const ViewFactory& viewFactory) override;
    void OnClose() override;
    // The bar that shows the loading progress, registered with the container.
    CKVTStatusBar* StatusBar() const { return m_statusBar; }

protected:
    // The module's toolbar shows while this frame's tab is the active one.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CKVTStatusBar* m_statusBar = nullptr;
};

// Shows or hides the module's toolbar (nothing before Init).
void PlotdeckShowToolBar(bool show);
