/*
 * Runs the window that opens a log for offline viewing. A path that is picked, dropped or
 * requested over the bus ends in OpenLogFile, which allows one load at a time and runs it on its
 * own thread. That thread and the bus callbacks pass widget work to the window as posted messages,
 * which OnWindowMessage carries out. Objects sent along in lParam change owner with the message:
 * the handler frees them or drops their reference. OnInitDialog has to run before a load, because
 * it supplies the loader and the wait dialog.
 */
#include "Logger/LoggerUIOffline.h"

#include "Cores/common/UseCustomResource.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Logger/DeviceDBPane.h"
#include "Logger/LogLoader.h"
#include "Logger/LoggerPaneLogic.h"
#include "Logger/RangeSelectionDialog.h"
#include "Logger/WaitDialog.h"
#include "ORVA/ButtonST.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr const char* kModuleFile = "libLogger.so";
constexpr const char* kConverterFile = "libBrindle.so";
// How long the destructor waits for a running load, in milliseconds.
constexpr uint32_t kLoadStopMs = 3000;

using PFN_OpenSdl = void (*)(const char*);

// Guards g_chooser, which SetFileChooser may replace while a dialog is being requested.
std::mutex g_chooserLock;
CLoggerUIOffline::FileChooser g_chooser;

// Sets the numeric id as the object name, so 10112 becomes "10112" and the widget can be looked up
// by it. Returning the widget lets the call wrap its construction.
template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

std::string ChooseFile(QWidget* parent, const std::string& start) {
    {
        // The replacement chooser runs with the lock held, so it must not call SetFileChooser
        // itself. The block ends before the real dialog opens, which therefore does not hold the
        // lock while the user decides.
        std::lock_guard<std::mutex> lock(g_chooserLock);
        if (g_chooser)
            return g_chooser(start);
    }
    // Upper-case names too: packages made on Windows keep theirs.
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Import Log-File"),
                                        QString::fromStdString(start),
                                        QStringLiteral("Log Files (*.zip *.7z *.vtq *.ZIP *.7Z "
                                                       "*.VTQ)"))
        .toStdString();
}

} // namespace

// An empty function brings the real file dialog back.
void CLoggerUIOffline::SetFileChooser(FileChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

// Builds the widgets and wires their signals. The database pane is constructed here but created
// and put into its layout in OnInitDialog, which is why its layout is kept in m_pDbGroupLayout.
CLoggerUIOffline::CLoggerUIOffline(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("State"));
    setWindowFlags(Qt::Window);
    auto* layout = new QVBoxLayout(this);

    // Kept hidden, with their commands wired.
    auto* loadGroup = new QGroupBox(QStringLiteral("Load  ZIP or VTQ  Log File "), this);
    auto* loadGrid = new QGridLayout(loadGroup);
    m_pOpenLog = Named(new QPushButton(QStringLiteral("Open ZIP/VTQ file"), loadGroup), 10112);
    m_pOpenLog->setToolTip(m_pOpenLog->text());
    m_pOpenSdl = Named(new QPushButton(QStringLiteral("Open SDL files"), loadGroup), 10155);
    m_pOpenSdl->setToolTip(m_pOpenSdl->text());
    m_pFileName = Named(new QLineEdit(loadGroup), 10143);
    m_pFileSize = Named(new QLineEdit(QStringLiteral("0"), loadGroup), 10118);
    m_pFileName->setReadOnly(true);
    m_pFileSize->setReadOnly(true);
    auto* description = Named(new QPushButton(QStringLiteral("Log Description"), loadGroup), 10110);
    auto* extract = Named(new QPushButton(QStringLiteral("Extract..."), loadGroup), 10170);
    m_pAliveOnly = Named(new QCheckBox(QStringLiteral("Show Alive Device only"), loadGroup), 10132);
    loadGrid->addWidget(m_pOpenLog, 0, 0);
    loadGrid->addWidget(m_pOpenSdl, 0, 1);
    loadGrid->addWidget(m_pFileName, 1, 0, 1, 2);
    loadGrid->addWidget(m_pFileSize, 2, 0);
    loadGrid->addWidget(description, 3, 0);
    loadGrid->addWidget(extract, 3, 1);
    loadGrid->addWidget(m_pAliveOnly, 4, 0, 1, 2);
    loadGroup->hide();
    layout->addWidget(loadGroup);

    auto* dbGroup = Named(new QGroupBox(QStringLiteral("Database"), this), 10152);
    auto* dbLayout = new QVBoxLayout(dbGroup);
    // An invisible one-pixel marker: Layout takes the pane's position from it.
    m_pAnchor = Named(new QPushButton(QStringLiteral("Anchor"), dbGroup), 10153);
    m_pAnchor->setEnabled(false);
    m_pAnchor->setFixedSize(1, 1);
    m_pAnchor->hide();
    dbLayout->addWidget(m_pAnchor);
    m_pDbGroupLayout = dbLayout;
    m_pDbPane = new CDeviceDBPane(0, dbGroup);
    layout->addWidget(dbGroup);
    m_pClose = Named(new CButtonST(this), 10177);
    m_pClose->setText(QStringLiteral("&Close"));
    layout->addWidget(m_pClose, 0, Qt::AlignRight);

    // Exceptions stop here, because Qt does not support letting them pass from a slot into its
    // event loop.
    connect(m_pOpenLog, &QPushButton::clicked, this, [this] {
        try {
            OnOpenLogFile();
        } catch (...) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLoggerUIOffline", "OnOpenLogFile"),
                         "Exception throw from FileDialog related operations");
        }
    });
    connect(m_pOpenSdl, &QPushButton::clicked, this, [this] { OnBnClickedOpensdlfile(); });
    // Posted rather than applied at once, so the change goes through the same WM_LAYOUT path as
    // other layout requests.
    connect(m_pAliveOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_bAliveOnly = on;
        Platform::PostWindowMessage(Handle(), WM_LAYOUT, 0, 0);
    });
    connect(m_pClose, &QPushButton::clicked, this, [this] { hide(); });
    Q_UNUSED(description);
    Q_UNUSED(extract);
}

// The order matters: first no more bus messages arrive, then the window stops being a target for
// posts, and then the load is waited for.
CLoggerUIOffline::~CLoggerUIOffline() {
    m_receiver.Unregister();
    m_window.Release();
    // A load still running past the wait keeps its wait dialog: it is left, never freed under it.
    if (WaitForLoad(kLoadStopMs))
        delete m_pWaitDialog;
}

bool CLoggerUIOffline::OnInitDialog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    m_pLoader = CLogLoader::Instance();
    // Created without a parent, so Qt does not delete it together with this window; the destructor
    // decides whether it may go.
    m_pWaitDialog = new CWaitDialog(nullptr);
    m_pWaitDialog->Create(CWaitDialog::IDD, nullptr);
    m_pWaitDialog->hide();
    m_pDbPane->Create(CDeviceDBPane::IDD, m_pDbPane->parentWidget());
    m_pDbGroupLayout->addWidget(m_pDbPane);
    for (uint32_t id : {IMC_NEWLOG_LOADED, IMC_DATABASE_CHANGED, IMC_LOADLOG_CMD,
                        IMC_GET_LOADEDLOGINF, IMC_INFORM_LOGGER_UPDATE_DB})
        m_receiver.Listen(id);
    // Registered last: a bus message can arrive on another thread from here on, and its handling
    // uses the loader and the pane set up above.
    m_receiver.Register(this);
    return true;
}

// The result tells whether a file was chosen, not whether its load started: it is true even if
// OpenLogFile refuses because another load is running.
bool CLoggerUIOffline::OnOpenLogFile() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CXmlConfig* settings = CXmlConfig::Instance();
    const std::string start =
        settings->GetProfileStringW("Logger", "ImportPath", Platform::HomeFolder());
    const std::string chosen = ChooseFile(this, start);
    if (chosen.empty())
        return false;
    // The folder is saved before the load, so it is remembered even when the load fails. Choosing
    // /logs/may/a.zip stores /logs/may.
    const std::string folder = std::filesystem::path(chosen).parent_path().string();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOffline", "OnOpenLogFile"),
                 "WriteImportPathToXML %s", folder.c_str());
    settings->SetAttribute("Logger\\ImportPath", folder);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOffline", "OnOpenLogFile"), "FlushData...");
    settings->FlushData();
    OpenLogFile(chosen);
    return true;
}

bool CLoggerUIOffline::OpenLogFile(const std::string& path) {
    m_strLogPath = path;
    m_pFileName->setText(QString::fromStdString(path));
    // Held across both the test and the start, so two callers cannot each find no running load and
    // start one.
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_loadThread.IsValid() && m_loadThread.IsRunning()) {
        Platform::ShowMessage("Previous operaton(Loading database or build log index file) is not "
                              "completed. Load log file failed.",
                              "ORVA", Platform::MB_OK);
        return false;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOffline", "OpenLogFile"), "BeginThread...");
    // The path is captured by value because the caller's string may be gone before the thread
    // reads it; the WM_OPEN_PATH handler, for one, frees its string on return.
    m_loadThread = Platform::Thread::Start("LoggerUIOffline", "Logger",
                                           [this, path](Platform::Event&) {
                                               Logging::Log(LOG_NOTICE,
                                                            LOG_LOCATION("CLoggerUIOffline",
                                                                         "ThreadPoc"),
                                                            "Enter LoggerUIOffline Thread(TID:%u)",
                                                            Platform::CurrentThreadId());
                                               try {
                                                   ThreadFunc(path);
                                               } catch (...) {
                                                   Logging::Log(LOG_ERROR,
                                                                LOG_LOCATION("CLoggerUIOffline",
                                                                             "ThreadPoc"),
                                                                "Exception throw from ThreadFunc");
                                               }
                                               Logging::Log(LOG_NOTICE,
                                                            LOG_LOCATION("CLoggerUIOffline",
                                                                         "ThreadPoc"),
                                                            "LoggerUIOffline Thread(TID:%u) exit",
                                                            Platform::CurrentThreadId());
                                               return 0u;
                                           });
    return true;
}

// Runs on the loading thread. A successful load is announced by exactly one of two routes: posted
// from here, or handed to OnSelectRange, which posts it after asking for the range.
void CLoggerUIOffline::ThreadFunc(const std::string& path) {
    // The viewers let the current log go before it changes.
    auto* loading = new CMsgLoadingNewLog();
    loading->Send();
    loading->DecRef();
    // Set before Load, so that the loader has the dialog for the whole run; OnLoadDone hides it.
    m_pLoader->SetWaitDialog(m_pWaitDialog);
    if (m_pLoader->Load(path) != 1) {
        // Posted ahead of the box, so hiding the wait dialog does not depend on the box being
        // answered.
        Platform::PostWindowMessage(Handle(), WM_LOAD_DONE, 0, 0);
        Platform::ShowMessage("Load file failed", "ORVA", Platform::MB_OK);
        return;
    }
    auto* loaded = new CMsgNewLogLoaded();
    m_pLoader->GetLoadedLogInf(loaded);
    loaded->m_nResult = 0;
    Platform::PostWindowMessage(Handle(), WM_LOAD_DONE, 0, 0);

    // A large log may be loaded in part: the pane asks for the range, then announces it.
    CXmlConfig* settings = CXmlConfig::Instance();
    const int thresholdMb = settings->GetAttributeInt("Logger\\ShowRangeSelThreshSizeInMB", 50);
    const bool ask = settings->GetAttributeBool("Logger\\IsShowRangeSelNextTime", true);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(loaded->m_strLogPath, ec);
    // The default of 50 gives 50 << 20 = 52428800 bytes, and a file of exactly that size is not
    // asked about. A negative threshold turns the question off and is tested before the cast,
    // which would make it a huge number. If the size cannot be read, the whole log is announced
    // without asking.
    if (ask && !ec && thresholdMb >= 0 && size > static_cast<uint64_t>(thresholdMb) << 20) {
        // This thread's reference travels with the message, and OnSelectRange drops it. The
        // callback releases it for a message that reaches no handler, so nothing here may touch
        // the record after the post.
        Platform::PostWindowMessage(Handle(), WM_SELECT_RANGE, 0,
                                    reinterpret_cast<Platform::LPARAM>(loaded),
                                    [loaded] { loaded->DecRef(); });
        return;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOffline", "ThreadFunc"),
                 "Post CMsgNewLogLoaded Message");
    loaded->Post();
    loaded->DecRef();
}

// Copies the handle under the lock and waits without it, so OpenLogFile is not blocked for the
// length of the wait. True when the thread has ended within the time or when no load was ever
// started.
bool CLoggerUIOffline::WaitForLoad(uint32_t ms) {
    Platform::Thread thread;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        thread = m_loadThread;
    }
    return !thread.IsValid() || thread.WaitFor(ms);
}

// Runs after failed loads as well as successful ones. Where the loader has a first file, its path
// replaces the one that was chosen, so CurrentPath then answers the loader's file.
void CLoggerUIOffline::OnLoadDone() {
    if (m_pWaitDialog)
        m_pWaitDialog->HideWait();
    CLogFileInf first;
    if (m_pLoader && m_pLoader->GetLogFileInf(first, 0)) {
        m_strLogPath = first.m_strFilePath;
        m_pFileSize->setText(QString::fromStdString(LoggerPane::SizeInMbText(first.m_nFileSize)));
    }
}

// Takes over the record's reference. The record is posted in every case: if the index does not
// open, has no range, or the dialog is cancelled, the range in it stays as the loader filled it.
void CLoggerUIOffline::OnSelectRange(CMsgNewLogLoaded* record) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CLogDescrFile index("Logger");
    if (index.Open(record->m_strLogPath, 0, 0, 0)) {
        uint64_t first = 0;
        uint64_t last = 0;
        const uint32_t c = index.GetMessageCount();
        if (index.GetMessageRange(first, last)) {
            // The dialog works on the open index, so it lives in this inner scope and is gone
            // before Close.
            CRangeSelectionDialog dialog(&index, c, first, last, this);
            if (dialog.DoModal() == IDOK) {
                record->m_nFirstMsgNumber = dialog.m_nRangeFrom;
                record->m_nLastMsgNumber = dialog.m_nRangeTo;
            }
        }
        index.Close();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOffline", "ThreadFunc"),
                 "Post CMsgNewLogLoaded Message");
    record->Post();
    record->DecRef();
}

void CLoggerUIOffline::OnDragDropOpenFile(const char* text) {
    if (!text)
        return;
    const std::vector<std::string> paths = LoggerPane::SplitDroppedPaths(text);
    // For a log, the first path is opened and the others are ignored. The converter gets the whole
    // dropped text, not the split paths, and an absent entry point means nothing happens.
    switch (LoggerPane::DecideDrop(paths)) {
    case LoggerPane::DropAction::OpenLog:
        OpenLogFile(paths.front());
        return;
    case LoggerPane::DropAction::Converter:
        if (LoadConverter()) {
            if (auto open = m_converter.Function<PFN_OpenSdl>("OpenDragDropSdlLog"))
                open(text);
        }
        return;
    case LoggerPane::DropAction::None:
        return;
    }
}

// Opened at first use and then kept in m_converter, so later calls return at once and functions
// looked up in it stay valid. A failed open is tried again on the next call.
bool CLoggerUIOffline::LoadConverter() {
    if (m_converter.IsOpen())
        return true;
    if (m_converter.Open(Platform::ProgramFolder() + "/" + kConverterFile, true))
        return true;
    Logging::Log(LOG_ERROR, LOG_LOCATION("CLoggerUIOffline", "LoadConverter"),
                 "Load libBrindle.so failed");
    Platform::ShowMessage("Load libBrindle.so failed", "ORVA", Platform::MB_OK);
    return false;
}

void CLoggerUIOffline::OnBnClickedOpensdlfile() {
    if (!LoadConverter())
        return;
    auto open = m_converter.Function<PFN_OpenSdl>("OpenSdlLog");
    const std::string root = CXmlConfig::Instance()->GetAttributeValue(
        "Logger\\UnzippedFolder", LoggerPane::SdlFolder(Platform::HomeFolder() + "/temp"));
    // SdlFolder is applied to whatever the setting answers, so the default above passes through it
    // twice.
    const std::string folder = LoggerPane::SdlFolder(root);
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set when it could not be made.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        Platform::ShowMessage("Create directory failed:" + folder, "ORVA", Platform::MB_OK);
        return;
    }
    if (open)
        open(folder.c_str());
}

void CLoggerUIOffline::Layout(int reason) {
    m_pDbPane->move(m_pAnchor->pos());
    // Hidden in one case of four: the box is ticked and the device is not alive. Unticked, the
    // pane shows either way.
    m_pDbPane->setVisible(!(m_bAliveOnly && !m_pDbPane->m_bAlive.load()));
    Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                static_cast<Platform::WPARAM>(reason), 0);
}

Platform::LRESULT CLoggerUIOffline::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                    Platform::LPARAM lParam) {
    switch (message) {
    case WM_LOAD_DONE:
        OnLoadDone();
        return 0;
    case WM_SELECT_RANGE:
        OnSelectRange(reinterpret_cast<CMsgNewLogLoaded*>(lParam));
        return 0;
    case WM_LAYOUT:
        Layout(static_cast<int>(wParam));
        return 0;
    case WM_OPEN_PATH: {
        // Takes ownership of the string, so it is freed on return even when OpenLogFile refuses
        // the path.
        std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(lParam));
        if (path)
            OpenLogFile(*path);
        return 0;
    }
    case WM_DROP_PATHS: {
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (text)
            OnDragDropOpenFile(text->c_str());
        return 0;
    }
    case WM_BUS_LOADED: {
        auto* loaded = reinterpret_cast<CMsgNewLogLoaded*>(lParam);
        // Cleared first, so a log without a live device 0 does not keep the state of the log
        // before it.
        m_pDbPane->m_bAlive = false;
        m_pDbPane->m_nUeVersion = 0;
        for (size_t i = 0; i < loaded->m_arrDevices.size(); ++i) {
            // The three arrays run in parallel but may differ in length: a missing flag counts as
            // 0 and skips the device, a missing version becomes 0. Devices {0, 1} with flags {1,
            // 1} and versions {7, 9} give an alive pane with version 7.
            const int flag = i < loaded->m_arrFlags.size() ? loaded->m_arrFlags[i] : 0;
            if (flag != 1 || loaded->m_arrDevices[i] != 0)
                continue; // only device 0 has a pane
            m_pDbPane->m_bAlive = true;
            m_pDbPane->m_nUeVersion =
                i < loaded->m_arrCpVersions.size() ? loaded->m_arrCpVersions[i] : 0;
        }
        // Drops the reference that OnMessageReceived added, so it has to follow the last use of
        // the record.
        loaded->DecRef();
        Layout(CDeviceDBPane::kReasonUeVersion);
        return 0;
    }
    case WM_BUS_DB_CHANGED:
        m_pDbPane->m_nPcVersion = static_cast<uint32_t>(lParam);
        Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                    CDeviceDBPane::kReasonDatabase, 0);
        return 0;
    default:
        return 0;
    }
}

// Can run on the sender's thread, so it changes no widget: notifications are posted on, and the
// loaded-log query is answered from the loader alone.
long CLoggerUIOffline::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg)
        return 0;
    switch (pMsg->GetMsgId()) {
    case IMC_NEWLOG_LOADED: {
        auto* loaded = static_cast<CMsgNewLogLoaded*>(pMsg);
        // The sender may release the message as soon as this call returns, so the posted pointer
        // needs a reference of its own.
        loaded->AddRef();
        Platform::PostWindowMessage(Handle(), WM_BUS_LOADED, 0,
                                    reinterpret_cast<Platform::LPARAM>(loaded),
                                    [loaded] { loaded->DecRef(); });
        return 0;
    }
    case IMC_DATABASE_CHANGED:
        Platform::PostWindowMessage(
            Handle(), WM_BUS_DB_CHANGED, 0,
            static_cast<Platform::LPARAM>(static_cast<CMsgDatabaseChanged*>(pMsg)->m_nNewVersion));
        return 0;
    case IMC_LOADLOG_CMD: {
        // The path is copied to the heap because the message itself is not kept; the WM_OPEN_PATH
        // handler becomes the owner of the copy.
        auto* path = new std::string(static_cast<CMsgLoadLogCmd*>(pMsg)->m_strFilePath);
        Platform::PostWindowMessage(Handle(), WM_OPEN_PATH, 0,
                                    reinterpret_cast<Platform::LPARAM>(path),
                                    [path] { delete path; });
        return 0;
    }
    case IMC_GET_LOADEDLOGINF: {
        // Answered here, on the sender's thread.
        auto* request = static_cast<CMsgGetLoadedLogInf*>(pMsg);
        // m_pLoader is null until OnInitDialog has run; the shared instance covers a query before
        // that.
        CLogLoader* loader = m_pLoader ? m_pLoader : CLogLoader::Instance();
        CMsgNewLogLoaded record;
        // Read once, so the decision to fill the record and the answer agree even if a load starts
        // or ends in between. During a load the record stays empty and the answer is 1; an empty
        // file name gives 2.
        const bool loading = loader->IsLoading();
        if (!loading)
            loader->GetLoadedLogInf(&record);
        const int answer = LoggerPane::AnswerLoadedLogQuery(loading, record, *request);
        if (answer == 1)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLoggerUIOffline", "OnMessageReceived"),
                         "Log is loading, MsgGetLoadedLogInf failed.");
        else if (answer == 2)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLoggerUIOffline", "OnMessageReceived"),
                         "Filename is empty, MsgGetLoadedLogInf failed.");
        return answer;
    }
    case IMC_INFORM_LOGGER_UPDATE_DB:
        // Goes straight to the pane's own window, without a pass through OnWindowMessage here.
        Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DB, 0, 0);
        return 0;
    default:
        return 0;
    }
}
