// Automatic saving of the live log, the "Save Zip Log-File" command and remote saves. Exports
// run one at a time on a worker thread while the window keeps painting; requests queue.
#include "ORVA/MainFrame.h"

#include "Cores/common/ModuleExports.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/SystemInfo.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/AutoSaveLogic.h"
#include "ORVA/ExportDialog.h"
#include "ORVA/Exporter.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QObject>
#include <QTimer>

#include <ctime>
#include <deque>
#include <functional>
#include <thread>

namespace {

// The size is looked at only on a tick, so with 30000 ms the log can grow for up to half a minute
// past its limit before a save is queued.
constexpr int kSizeCheckMs = 30000;
// Falling below this only warns; auto-save stays on. The warning text in OnAutoSaveLog spells out
// 20GB itself, so the two must change together.
constexpr float kMinFreeGb = 20.0f;
// Driver() finds the object by this name and casts it unchecked, so no other direct child of the
// frame may carry it.
const char* const kDriverName = "ORVA_SaveDriver";

// The frame's export queue and auto-save state; a child of the frame on the UI thread.
class CSaveDriver : public QObject {
public:
    using Job = std::function<bool()>;
    using Done = std::function<void(bool)>;

    explicit CSaveDriver(QObject* parent) : QObject(parent) {
        setObjectName(QString::fromLatin1(kDriverName));
        // The timer is a member as well as a child. Members are destroyed before the QObject base
        // deletes its children, and the timer leaves the child list as it goes, so it is not
        // deleted twice.
        m_timer.setParent(this);
        m_timer.setInterval(kSizeCheckMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    }
    // An export still running is waited for: it uses this object.
    ~CSaveDriver() override {
        // Destroying a joinable std::thread ends the process, so the join is required. It blocks
        // the UI thread until the running export returns. Requests still queued are discarded and
        // their Done is not called.
        if (m_worker.joinable())
            m_worker.join();
    }

    // Call on the UI thread only: no lock guards the queue. The job runs on the worker thread,
    // done later on the UI thread. An idle driver starts the job at once, otherwise it waits its
    // turn.
    void Queue(Job job, Done done) {
        m_queue.push_back({std::move(job), std::move(done)});
        StartNext();
    }
    // Stays true until the completion has run on the UI thread, which is slightly later than the
    // job's return.
    bool Busy() const { return m_running || !m_queue.empty(); }

    // The size check of every timer tick; a save already queued or running is not doubled.
    void OnTimer() {
        // Manual and remote saves share the queue, so they hold this check back too; the next tick
        // tries again.
        if (!m_logic.IsEnabled() || Busy())
            return;
        const uint64_t dumps = m_storedDumps ? m_storedDumps() : 0;
        if (!m_logic.IsSaveDue(m_logic.TotalSize(dumps)) || m_logic.GetFolder().empty())
            return;
        // The path is fixed here and captured by value, so the job and the failure log name the
        // same archive even if the folder setting changes meanwhile.
        const std::string target =
            CAutoSaveLogic::ArchivePath(m_logic.GetFolder(), std::time(nullptr));
        Queue([this, target] { return m_logic.Save(target); },
              [target](bool ok) {
                  if (!ok)
                      Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnVirtualAction"),
                                   "Auto Save log to folder %s failed!", target.c_str());
              });
    }

    CAutoSaveLogic m_logic;
    QTimer m_timer;
    // Set by OnAutoSaveLog; while it is empty the dumps count as 0.
    std::function<uint64_t()> m_storedDumps;
    // Counts the saves of OnSaveLog alone, queued or running. With two requested it goes 1, 2,
    // then 1 after the first ends, and only at 0 does the pane leave "Saving log...".
    int m_nSaving = 0;

private:
    void StartNext() {
        if (m_running || m_queue.empty())
            return;
        // The last worker has already posted its completion, so this wait is short. It is needed
        // because assigning to a joinable std::thread ends the process.
        if (m_worker.joinable())
            m_worker.join();
        // Taken off the queue before the thread starts; the thread works on its own copy, so the
        // deque may change while the job runs.
        Request request = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = true;
        m_worker = std::thread([this, request] {
            bool ok = false;
            try {
                ok = request.job();
            } catch (const std::exception& e) {
                // The exception stops here with ok still false. The completion is posted all the
                // same, so Done hears of the failure and the queue moves on.
                Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "CopyMergeCompressThreadProc"),
                             "Exception throw from ThreadFunc. %s", e.what());
            }
            // Dropped when the driver is gone; its destructor waits for this thread first.
            QMetaObject::invokeMethod(
                this,
                [this, done = request.done, ok] {
                    // Cleared before done runs, so a request queued from inside done can start at
                    // once; the StartNext after it then finds m_running set and returns.
                    m_running = false;
                    if (done)
                        done(ok);
                    StartNext();
                },
                Qt::QueuedConnection);
        });
    }

    struct Request {
        Job job;
        Done done;
    };
    std::deque<Request> m_queue;
    // Touched on the UI thread only, set in StartNext and cleared in the completion, so it needs
    // no lock.
    bool m_running = false;
    std::thread m_worker;
};

// Creates the driver on first use and leaves it to the frame to delete. The class has no Q_OBJECT
// macro, hence the search by name and the static_cast.
CSaveDriver& Driver(QObject* frame) {
    if (QObject* found = frame->findChild<QObject*>(QString::fromLatin1(kDriverName),
                                                    Qt::FindDirectChildrenOnly))
        return *static_cast<CSaveDriver*>(found);
    return *new CSaveDriver(frame);
}

bool IsOnlineSetting() {
    CXmlConfig* config = CXmlConfig::Instance();
    return config ? config->GetAttributeBool("Common\\IsOnline", true) : true;
}

} // namespace

void CMainFrame::ApplyAutoSaveSettings() {
    CXmlConfig* config = CXmlConfig::Instance();
    // Without a configuration auto-save is off. When it is off, limit and folder are not read and
    // the members keep their earlier values, which are still sent along.
    m_bAutoSave = config && config->GetAttributeBool("Common\\AutoSave", false);
    if (m_bAutoSave && config) {
        m_nAutoSaveMaxSize = config->GetAttributeLong("Common\\MaxSaveFileSize", 100);
        m_strAutoSaveFolder = config->GetAttributeText("Common\\AutoSaveFolder", "");
    }
    CImc().EnableAutoSaveLog(m_bAutoSave ? 1 : 0, static_cast<int>(m_nAutoSaveMaxSize),
                             m_strAutoSaveFolder);
}

// Takes over the reference PostHeld added and releases it at the end; a new early return after the
// null check must release it too.
Platform::LRESULT CMainFrame::OnAutoSaveLog(CMsgAutoSaveLog* pMsg) {
    if (pMsg == nullptr)
        return 0;
    CSaveDriver& driver = Driver(this);
    driver.m_storedDumps = [this]() -> uint64_t {
        if (!m_hCommunications.IsOpen())
            return 0;
        auto dumps =
            m_hCommunications.Function<PFN_DevCom_GetStoredDumpSize>("DevCom_GetStoredDumpSize");
        return dumps ? dumps() : 0;
    };
    const bool enabled = pMsg->m_nEnabled != 0;
    m_bAutoSave = enabled;
    // Limit and folder are read back from m_logic below, so the frame holds the values the logic
    // works with, not the raw ones of the message.
    driver.m_logic.Apply(enabled, pMsg->m_nMaxFileSize, pMsg->m_strFolder);
    if (enabled) {
        m_nAutoSaveMaxSize = driver.m_logic.GetLimitMb();
        m_strAutoSaveFolder = driver.m_logic.GetFolder();
        // A running timer is left alone: starting it again would restart its interval, and
        // repeated enable messages could keep putting off the check.
        if (!driver.m_timer.isActive()) {
            m_nAutoSaveTimer = 1000;
            driver.m_timer.start();
        }
        if (!m_strAutoSaveFolder.empty()) {
            FileSys::MkDir(m_strAutoSaveFolder);
            const float freeGb = CSystemInfo::GetFreeDiskSpaceGB(m_strAutoSaveFolder);
            if (freeGb < kMinFreeGb) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnAutoSaveLog"),
                             "Insufficient space in folder %s, only %lf GB",
                             m_strAutoSaveFolder.c_str(), static_cast<double>(freeGb));
                const std::string text = "Insufficient space in folder " + m_strAutoSaveFolder +
                                         ", \n It need at least 20GB of free space.";
                // Shown after this handler returns: the box must not hold the message up.
                QTimer::singleShot(0, this, [text] {
                    Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
                });
            }
        }
    } else {
        driver.m_timer.stop();
        m_nAutoSaveTimer = 0;
    }
    // Offline the pane is blanked whatever the setting is.
    if (m_pAutoSavePane)
        SetPaneText(1, !IsOnline() ? QString()
                       : enabled   ? QStringLiteral("AutoSave: ON")
                                   : QStringLiteral("AutoSave: OFF"));
    pMsg->DecRef();
    return 0;
}

Platform::LRESULT CMainFrame::OnSaveLog(Platform::LPARAM) {
    const std::string target = ChooseExportTarget(this);
    if (target.empty())
        return 0; // cancelled: the message pane stays as it was
    CSaveDriver& driver = Driver(this);
    if (++driver.m_nSaving == 1)
        SetPaneText(0, QStringLiteral("Saving log..."));
    const bool online = IsOnlineSetting();
    // The job captures values only, so the worker never touches the frame. The completion may use
    // the frame and the driver because it runs on the UI thread and is dropped with the driver.
    driver.Queue([target, online] { return CExporter(online).Export(target); },
                 [this, &driver](bool ok) {
                     Platform::ShowMessage(ok ? "Save Log completed!" : "Save Log failed!", "Info",
                                           Platform::MB_OK | (ok ? Platform::MB_ICONINFORMATION
                                                                 : Platform::MB_ICONWARNING));
                     // The text is compared first so that another message written meanwhile, such
                     // as the database loading text, is not replaced by "Ready".
                     if (--driver.m_nSaving < 1 &&
                         GetPaneText(0) == QStringLiteral("Saving log..."))
                         SetPaneText(0, QStringLiteral("Ready"));
                 });
    return 0;
}

Platform::LRESULT CMainFrame::OnRPCSaveLog(Platform::WPARAM mode,
                                           std::unique_ptr<std::string> path) {
    std::string target;
    // Mode 1 brings a ready path, mode 2 asks for an archive named by the time in the auto-save
    // folder, or in "autolog" under the home when none is set. Other modes are ignored.
    if (mode == 1) {
        if (!path)
            return 0;
        target = *path; // checked and its folder made by the bus handler
    } else if (mode == 2) {
        std::string folder = m_strAutoSaveFolder.empty()
                                 ? Platform::JoinPath(Platform::HomeFolder(), "autolog")
                                 : m_strAutoSaveFolder;
        FileSys::MkDir(folder);
        target = CAutoSaveLogic::ArchivePath(folder, std::time(nullptr));
    } else {
        return 0;
    }
    const bool online = IsOnlineSetting();
    // Unlike OnSaveLog this shows no box and leaves the pane alone; a failure is only logged.
    Driver(this).Queue([target, online] { return CExporter(online).Export(target); },
                       [target](bool ok) {
                           if (!ok)
                               Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnRPCSaveLog"),
                                            "Auto Save log to folder %s failed!", target.c_str());
                       });
    return 0;
}
