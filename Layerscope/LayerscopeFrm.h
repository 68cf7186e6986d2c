// The signalling viewer's document, view, list and child frame: the frame runs the receive,
// loading and bus threads of the pipeline and moves their rows into the list on a 200 ms timer.
#pragma once

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"
#include "Cores/messaging/Message.h"
#include "Layerscope/LayerscopeLogic.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"
#include "Platform/ui/WindowMessage.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessageReceiver;
class QPlainTextEdit;
class QTimer;
class CAsn1Dlg;
class CLayerscopeSearch;

// Window messages of the frame.
enum : uint32_t {
    WM_LS_TITLE = 1124,
    WM_LS_CLEAR = 1125,
    WM_LS_LOAD = 1127,
    WM_LS_DELETE = 1128,
    WM_LS_SHOW_MESSAGE = 1129,
    WM_LS_PLAY_STATE = 1130,
    WM_LS_ASN1_CLOSED = 2023,
};

// Menu and toolbar commands.
enum : uint32_t {
    ID_LS_START = 32002,
    ID_LS_PAUSE = 32003,
    ID_LS_STOP = 32004,
    ID_LS_CLEAR = 32006,
    ID_LS_FIND = 32007,
    ID_LS_EXPORT_PCAP = 32008,
    ID_LS_SAVE_TEXT = 32009,
    ID_LS_SHOW_ASN1 = 32012,
    ID_LS_COPY = 32013,
};

// Shows or hides the module's toolbar (the module registers it); nothing before Init.
void LayerscopeShowToolBar(bool show);
// ASN.1 decodes still running on their workers; Term waits a little for them.
int LayerscopeAsn1Workers();

class CLayerscopeListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(std::vector<Layerscope::Row>&& rows);
    void RemoveFront(size_t count);
    void Clear();
    size_t Size() const { return m_rows.size(); }
    // Rows ever appended, trimmed ones included.
    uint64_t Appended() const { return m_appended; }
    const Layerscope::Row& At(size_t i) const { return m_rows[i]; }
    std::vector<Layerscope::Row> Rows() const { return {m_rows.begin(), m_rows.end()}; }

private:
    std::deque<Layerscope::Row> m_rows;
    uint64_t m_appended = 0;
};

class CLayerscopeList : public QTableView {
    Q_OBJECT
public:
    explicit CLayerscopeList(QWidget* parent = nullptr);
    CLayerscopeListModel* Model() const { return m_model; }
    // Selected rows, top to bottom.
    std::vector<int> SelectedRows() const;
    void SelectOnly(int row);

Q_SIGNALS:
    void ColumnsResized();

protected:
    bool viewportEvent(QEvent* event) override;

private:
    CLayerscopeListModel* m_model;
};

class CLayerscopeDoc : public CDocument {
public:
    bool OnNewDocument() override;
};

class CLayerscopeView : public CView {
    Q_OBJECT
public:
    explicit CLayerscopeView(QWidget* parent = nullptr);
    void OnInitialUpdate() override;
    CLayerscopeList* List() { return m_list; }
    void ApplyColumnWidths(const int widths[5]);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CLayerscopeList* m_list;
    int m_widths[5] = {10, 15, 50, 10, 15};
};

class CLayerscopeFrm : public CMDIChildWnd,
                       public ImcListener,
                       public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    CLayerscopeFrm();
    ~CLayerscopeFrm() override;

    // The view hands its list over once; the pipeline starts then.
    void AttachView(CLayerscopeView* view);

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;
    long OnMessageReceived(CMessage* message) override;
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

    // The direct text export; on another thread the caller waits for the UI thread.
    bool SaveAsTextDir(const std::string& path);
    // Copy's text of the selected rows.
    std::string CopyText() const;
    // The find dialog's search: true when a row was found and selected.
    bool Find(const std::string& text, bool forward, bool matchCase);
    void ShowMessage(uint64_t number);
    // Decodes the selected row on a worker; the dialog opens when the text comes.
    void ShowAsn1Data();

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    CLayerscopeList* List() const { return m_list; }
    const Layerscope::CPlayState& PlayState() const { return m_play; }
    const std::list<CAsn1Dlg*>& Asn1Dialogs() const { return m_asn1Dialogs; }
    CLayerscopeSearch* SearchDialog() const { return m_search; }
    bool IsOffline() const { return m_offline; }
    // The widths read from the settings, for tests.
    const int* ColumnWidths() const { return m_widths; }

    // The first open frame (the direct text export saves it), null when none is open.
    static CLayerscopeFrm* FirstFrame();

    // For tests: the row queue and the timer's work.
    Layerscope::CRowQueue& RowQueue() { return m_rows; }
    void OnTimer();
    // Messages the trace receiver dropped while full, and how long each tick took.
    uint32_t ReceiverDrops() const;
    std::vector<double> TakeTickTimesMs();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The frame's page is shown while its tab is the active one.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadConfigFile();
    void SaveCfgFile();
    void StartThreads();
    void StopThreads();
    void StopLoadThread(uint32_t ms);
    void StartLoadThread();
    void ApplyPlayActions(const Layerscope::CPlayState::Actions& actions);
    void SetDocTitle();
    void ClearList();
    void TranslateMessage(CMessage* message);
    void ReloadDatabase(bool fromLog);
    void PostBox(const std::string& text);
    void SaveAsText();
    void ExportPcap();
    void OpenFind();
    void Copy();

    Platform::CWindowRegistration m_registration;
    CLayerscopeList* m_list = nullptr;
    CLayerscopeView* m_view = nullptr;
    QTimer* m_timer = nullptr;

    // Settings.
    bool m_offline = true;
    bool m_triggerDuplicate = false;
    bool m_atCommands = false;
    int m_reportLevel = 5;
    int m_currentDevice = 0;
    int m_widths[5] = {10, 15, 50, 10, 15};
    bool m_settingsLoaded = false;

    CMessageReceiver m_imcReceiver;
    std::unique_ptr<CKEVOMessageReceiver> m_receiver;
    Layerscope::CRowQueue m_rows;
    Layerscope::CPlayState m_play;

    std::mutex m_imcLock;
    std::deque<CMessage*> m_imcQueue; // each holds one reference
    Platform::Event m_imcNotEmpty{true, false};
    Platform::Event m_pause{true, false};

    std::mutex m_deviceLock;
    int m_deviceStatus = 0;
    int m_deviceFlag = 0;
    uint32_t m_deviceVersion = 0;

    std::mutex m_logLock;
    std::string m_logPath;
    uint64_t m_first = Layerscope::kAllOnes;
    uint64_t m_last = Layerscope::kAllOnes;

    Platform::Thread m_receiveThread;
    Platform::Thread m_loadThread;
    Platform::Thread m_imcThread;
    std::atomic<uint64_t> m_dropped{0};
    int64_t m_lastDropLog = 0;

    std::vector<double> m_tickMs;
    std::list<CAsn1Dlg*> m_asn1Dialogs;
    QPointer<CLayerscopeSearch> m_search;
    int m_searchNext = -1;
    std::atomic<bool> m_destroying{false};
};

// The modeless detail dialog: a read-only text with a 10 px margin.
class CAsn1Dlg : public CThemedDialog {
    Q_OBJECT
public:
    CAsn1Dlg(CLayerscopeFrm* frame, const QString& text);
    ~CAsn1Dlg() override;
    QString Text() const;

protected:
    void done(int result) override;

private:
    Platform::WindowHandle m_frame;
    QPlainTextEdit* m_edit;
};

// The modeless find dialog, one per frame.
class CLayerscopeSearch : public CThemedDialog {
    Q_OBJECT
public:
    explicit CLayerscopeSearch(CLayerscopeFrm* frame);
    // Runs one search as the buttons do; false when nothing was found (the box was shown).
    bool Search(const QString& text, bool forward, bool matchCase);
    QStringList History() const;

private:
    CLayerscopeFrm* m_frame;
    class QComboBox* m_combo;
    class QCheckBox* m_matchCase;
};
