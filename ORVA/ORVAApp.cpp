// The application object.
#include "ORVA/ORVAApp.h"

#include "Cores/common/DocManager.h"
#include "Cores/common/DocTemplate.h"
#include "Cores/services/CoresManager.h"
#include "Cores/services/CrashDump.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/AboutDlg.h"
#include "ORVA/Icons.h"
#include "ORVA/MainFrame.h"
#include "ORVA/ORVADoc.h"
#include "ORVA/OpenConfigDlg.h"
#include "ORVA/Resources.h"
#include "ORVA/RunFolder.h"
#include "ORVA/Theme.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"
#include "Platform/ui/PooledThreads.h"
#include "Platform/ui/Profile.h"
#include "Platform/ui/QtUserNotifier.h"
#include "Platform/ui/WindowMessageEvent.h"

#include <QDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Registered by InitInstance for an attended run only. It has static storage, so it outlives the
// application object, whose destructor withdraws it.
Platform::CQtUserNotifier g_notifier;
// Read end first, write end second. Both stay -1 until InstallCloseOnSignal makes the pipe, and
// that value is also its test for a first call.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, allocation and logging are not allowed but write() is.
// The byte's value means nothing: its arrival wakes the socket notifier, which does the real work
// in the event loop. The pipe is non-blocking, so a full one drops the byte instead of hanging,
// and the bytes already queued still wake the reader.
void OnCloseSignal(int) {
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}
} // namespace

CORVAApp::CORVAApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Quillon"));
    setApplicationName(QStringLiteral("ORVA"));
    setDesktopFileName(QStringLiteral("ORVA.AppID.NoVersion"));
    setWindowIcon(Icons::Get(Icons::APP));
    setQuitOnLastWindowClosed(false); // the main frame's close ends the loop
}

CORVAApp::~CORVAApp() {
    // Clears only its own registration; a notifier set by other code stays in place.
    if (Platform::GetUserNotifier() == &g_notifier)
        Platform::SetUserNotifier(nullptr);
}

// Fails on an unknown option, an unknown data-source value or a second path. For example,
// "--data-source=offline a.txt" gives OFFLINE and openPath "a.txt", while adding "b.txt" gives
// false.
bool CORVAApp::ParseCommandLine(std::string& openPath) {
    const QStringList args = arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg.startsWith(QLatin1String("--data-source="))) {
            const QString value = arg.mid(static_cast<int>(std::strlen("--data-source=")));
            if (value == QLatin1String("online"))
                m_eDataSource = EDataSource::ONLINE;
            else if (value == QLatin1String("offline"))
                m_eDataSource = EDataSource::OFFLINE;
            else if (value == QLatin1String("cancel"))
                m_eDataSource = EDataSource::CANCEL;
            else
                return false;
        } else if (arg.startsWith(QLatin1String("--open-log="))) {
            m_strOpenLog = arg.mid(static_cast<int>(std::strlen("--open-log="))).toStdString();
        } else if (arg.startsWith(QLatin1String("--open-graph="))) {
            m_strOpenGraph =
                arg.mid(static_cast<int>(std::strlen("--open-graph="))).toStdString();
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Anything else with a leading dash ends here, so a file whose name starts with one
            // has to be given with a folder, as in "./-x".
            std::fprintf(stderr, "ORVA: unknown option %s\n", arg.toLocal8Bit().constData());
            return false;
        } else if (openPath.empty()) {
            openPath = arg.toStdString();
        } else {
            return false;
        }
    }
    return true;
}

// An unattended run answers the data-source dialog as told and every other dialog and message
// box with its default, so nothing waits for a user.
void CORVAApp::InstallUnattendedAnswers() {
    // The chooser holds its own copy, so it needs neither this object nor its lifetime.
    const EDataSource source = m_eDataSource;
    CThemedDialog::SetModalChooser([source](CThemedDialog& dialog) {
        auto* openConfig = qobject_cast<COpenConfigDlg*>(&dialog);
        if (!openConfig || source == EDataSource::CANCEL)
            return static_cast<int>(CThemedDialog::IDCANCEL);
        // InitInstance installs this chooser only when the source is not ASK, so a value other
        // than ONLINE means OFFLINE here. The radio must be set before OnOK, which stores its
        // state in the settings file; an unattended answer therefore persists like a user's.
        openConfig->SelectOnline(source == EDataSource::ONLINE);
        openConfig->OnOK();
        return openConfig->result();
    });
    // Without a notifier, message boxes are logged and answered with their default button.
    Platform::SetUserNotifier(nullptr);
}

void CORVAApp::InstallCloseOnSignal() {
    // A second call does nothing. If the pipe cannot be made, the signals keep the actions they
    // had.
    if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Empties the pipe, since a byte left behind would fire the notifier again. Twenty queued
        // signals are read as 16 bytes, then 4, then a failing read, and lead to one
        // CloseOnSignal. The loop relies on O_NONBLOCK to end on an empty pipe.
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        CloseOnSignal();
    });
    // The handlers go in last, once the pipe and its reader exist, so OnCloseSignal never writes
    // to descriptor -1.
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Each pass ends the active modal window and looks again 20 ms later, which gives that window's
// own loop time to return. With two nested dialogs that close at once, attempts 0 and 1 end them
// and attempt 2 closes the frame. Attempt 50, after 50 x 20 ms, goes to the frame whatever is
// still open.
void CORVAApp::CloseOnSignal(int attempt) {
    // A window that refuses to go still lets the close through after about a second.
    constexpr int kAttempts = 50;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && attempt < kAttempts) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(20, this, [this, attempt] { CloseOnSignal(attempt + 1); });
        return;
    }
    // There is no frame before InitInstance makes it or after it is released; the request then
    // does nothing.
    if (m_pMainFrame)
        m_pMainFrame->close();
}

bool CORVAApp::InitInstance() {
    std::string openPath;
    if (!ParseCommandLine(openPath))
        return false;
    InstallCloseOnSignal();

    Theme::Apply(*this);
    Res::RegisterProgramResources();
    // Has to precede CheckReadable below, whose message box goes through the notifier or,
    // unattended, gets its default answer.
    if (m_eDataSource == EDataSource::ASK)
        Platform::SetUserNotifier(&g_notifier);
    else
        InstallUnattendedAnswers();

    // Only factories are registered here; the document, child frame and view are made when the
    // template opens something, which happens further down once the frame exists.
    CDocManager::AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        Res::IDR_MAINFRAME, [] { return std::make_unique<CORVADoc>(); },
        [] { return new CChildFrame; }, [] { return new CORVAView; }));

    SYSTEMTIME now{};
    Platform::GetLocalTime(now);
    const std::string home = Platform::HomeFolder();
    m_strRunFolder = CRunFolder::Create(home, now);
    CRunFolder::PruneDebugLogs(Platform::JoinPath(home, "DebugLog"), now);

    CCoresManager::Instance()->InitLogging(m_strRunFolder + "/ORVA.log");
    Logging::CopyInstance(CCoresManager::Instance()->GetLogging());
    // Captured by value, so a crash report can find the folder without touching the application
    // object.
    const std::string runFolder = m_strRunFolder;
    CrashDump::SetLoggingPathProvider([runFolder] { return runFolder; });
    ORVA_CreateDumpTempFile();

    // A path that cannot be opened ends the start as an unusable command line does, before any
    // window exists: under the message box the frame's posted start-up would already run.
    if (!openPath.empty() && !CORVADoc::CheckReadable(openPath))
        return false;

    m_pMainFrame = std::make_unique<CMainFrame>();
    m_pMainFrame->SetRunFolder(m_strRunFolder);
    m_pMainFrame->SetAppCommandTarget(this);
    if (!m_pMainFrame->LoadFrame(Res::IDR_MAINFRAME)) {
        m_pMainFrame.reset();
        return false;
    }

    // The default command line opens one empty document; a path opens that file. A failure
    // takes the frame, never shown, down while the log still runs.
    CDocTemplate* own = CDocManager::Templates().front();
    // A null path asks for a new document. A given path has passed CheckReadable above, and
    // OnOpenDocument checks it again in case the file changed in between.
    if (!own->OpenDocumentFile(openPath.empty() ? nullptr : openPath.c_str(), nullptr, 1)) {
        m_pMainFrame->DestroyWindow();
        m_pMainFrame.reset();
        return false;
    }

    const QByteArray geometry = Platform::CProfile::GetProfileBinary(QStringLiteral("Workspace"),
                                                                     QStringLiteral("Geometry"));
    // Nothing saved and saved data that Qt rejects both lead to the default size.
    if (geometry.isEmpty() || !m_pMainFrame->restoreGeometry(geometry)) {
        // First start: most of the screen, centred.
        const QRect screen = primaryScreen()->availableGeometry();
        // Multiplies before dividing, as 7 / 8 alone is 0 in integers. A 1920 x 1080 area at the
        // origin gives 1680 x 945, moved by (120, 67) to the centre.
        const QSize size(screen.width() * 7 / 8, screen.height() * 7 / 8);
        m_pMainFrame->setGeometry(
            QRect(QPoint(), size).translated(screen.center() - QRect(QPoint(), size).center()));
    }
    m_pMainFrame->restoreState(Platform::CProfile::GetProfileBinary(QStringLiteral("Workspace"),
                                                                    QStringLiteral("BarState")));
    m_pMainFrame->show();

    m_pMainFrame->LoadModuleLibraries();
    m_pMainFrame->setAcceptDrops(true);
    // Queued after LoadModuleLibraries has returned, to run when the event loop turns. The frame
    // is the timer's context object, so destroying it cancels the call.
    if (!m_strOpenLog.empty()) {
        CMainFrame* frame = m_pMainFrame.get();
        const std::string path = m_strOpenLog;
        QTimer::singleShot(0, frame, [frame, path] { frame->OpenLogAtStart(path); });
    }
    if (!m_strOpenGraph.empty()) {
        CMainFrame* frame = m_pMainFrame.get();
        const std::string series = m_strOpenGraph;
        QTimer::singleShot(0, frame, [frame, series] { frame->AddGraphSeries(series); });
    }
    return true;
}

int CORVAApp::Run() {
    // Brackets exec() so that notify drops window messages only while the loop runs, not during
    // start-up or the teardown below.
    m_bRunning = true;
    const int code = exec();
    m_bRunning = false;
    if (m_pMainFrame) {
        m_pMainFrame->DestroyWindow();
        // Asked between DestroyWindow and reset: the answer is wanted after the window's shutdown,
        // and the frame must still exist to give it.
        m_bEndAbruptly = m_pMainFrame->PluginsStillRunning();
        m_pMainFrame.reset();
    }
    return code;
}

// Logging goes last so that the steps before it can still log. The thread pool is left alone when
// Run found plug-ins still running.
int CORVAApp::ExitInstance(int code) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CORVAApp", "ExitInstance"), "Threads Number:%u",
                 static_cast<unsigned>(GetProcessThreadNum()));
    // Qt's painting pool ends while the application exists: a pool thread still leaving when
    // Qt itself ends at exit would keep its per-thread data for good.
    if (!m_bEndAbruptly)
        Platform::EndPooledThreads();
    CDocManager::DestroyTemplates();
    Logging::DestroyInstance();
    return code;
}

bool CORVAApp::notify(QObject* receiver, QEvent* event) {
    if (m_bRunning && event->type() == Platform::CWindowMessageEvent::EventType() &&
        !Platform::IsWindow(Platform::GetMainWindow())) {
        // The type test above makes this cast valid.
        const auto* message = static_cast<const Platform::CWindowMessageEvent*>(event);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CORVAApp", "KVTS_AfxInternalPumpMessage"),
                     "MessageId:%u, hWnd:0x%08x, wParam:%u, lParam:%u", message->Message(),
                     static_cast<unsigned>(message->Window()),
                     static_cast<unsigned>(message->WParam()),
                     static_cast<unsigned>(message->LParam()));
        // True marks the event as handled, so Qt does not pass it on.
        return true;
    }
    // Qt does not support exceptions thrown through its event loop, so they stop here. Nested
    // dialog loops are covered too, because their events are also delivered through notify.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ORVA_MiniDump_Handled(std::current_exception(), "ORVA");
        Logging::Log(LOG_ERROR, LOG_LOCATION("CORVAApp", "Run"),
                     "Exception throw from PumpMessage()");
        return false;
    }
}

void CORVAApp::OnAppAbout() {
    CAboutDlg about(m_pMainFrame.get());
    about.DoModal();
}

// Must claim the same id as OnUpdateCommand, which enables its menu entry.
bool CORVAApp::OnCommand(uint32_t id) {
    if (id != Res::ID_APP_ABOUT)
        return false;
    OnAppAbout();
    return true;
}

bool CORVAApp::OnUpdateCommand(CCmdUI& ui) {
    if (ui.id != Res::ID_APP_ABOUT)
        return false;
    ui.Enable(true);
    return true;
}
