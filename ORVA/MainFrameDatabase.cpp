// Loading the trace databases of a device, device 0's link status, and a new text database
// arriving through the bus.
#include "ORVA/MainFrame.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/database/DBUtils.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/RemotePaths.h"
#include "Cores/services/ThreadUtil.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/Icons.h"
#include "Platform/CrashGuard.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"

#include <QLabel>
#include <QStatusBar>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Written to the message pane and later compared with it, to see whether the pane still shows this
// text.
const char* const kLoadingText = "Loading database...";

// Load threads still running; the converter manager they use outlives them.
std::mutex g_loadThreadsLock;
// Notified each time the count below drops; WaitForLoadThreads sleeps on it.
std::condition_variable g_loadThreadsDone;
// Guarded by g_loadThreadsLock. Only threads begun by StartLoadThread count, not loads that run
// directly on the caller's thread.
int g_nLoadThreads = 0;

std::mutex g_loaderLock;
// Guarded by g_loaderLock. While it is empty, RunLoader uses the converter manager's own load.
CMainFrame::DatabaseLoader g_loader;

// Handed to a load thread, which frees it. The frame is reached by its handle only: the thread
// may outlive the window.
struct LoadBlock {
    Platform::WindowHandle frame = 0;
    int device = 0;
    // This and the next two fields matter only to a load started by a new device; a plain load
    // leaves them at 0.
    int status = 0;
    int protocol = 0;
    int textMode = 0;
};

void RunLoader(int device) {
    CMainFrame::DatabaseLoader loader;
    {
        // The loader is copied under the lock and called outside it, so a long load does not block
        // SetDatabaseLoader.
        std::lock_guard<std::mutex> lock(g_loaderLock);
        loader = g_loader;
    }
    if (loader)
        loader(device);
    else
        CConverterManager::Instance(device)->LoadDatabase();
}

// One load with its announcements. The loading count comes down again however the load ends.
void LoadDatabaseFor(Platform::WindowHandle frame, int device) {
    // Raises the count that OnDatabaseLoading keeps; each load posts one +1 and one -1.
    Platform::PostWindowMessage(frame, WM_DATABASE_LOADING, 0, 1);
    struct CLoadingCount {
        Platform::WindowHandle frame;
        bool lowered = false;
        // Lowers once: the normal path calls it early, and the destructor covers a load that
        // throws. The flag keeps the destructor from posting a second -1.
        void Lower() {
            if (!lowered)
                Platform::PostWindowMessage(frame, WM_DATABASE_LOADING, 0, -1);
            lowered = true;
        }
        ~CLoadingCount() { Lower(); }
    } count{frame};
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "LoadDatabase"), "Loading database %d ...",
                 device);
    CConverterManager* manager = CConverterManager::Instance(device);
    // The version has to be read before the load replaces it, because the change message carries
    // both the old and the new one.
    const auto oldVersion = static_cast<uint32_t>(manager->GetCpVersion());
    RunLoader(device);
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "LoadDatabase"), "Loaded database %d. ",
                 device);
    // Lowered before the change is announced, so the loading count does not wait for the
    // announcement to finish.
    count.Lower();
    const auto newVersion = static_cast<uint32_t>(manager->GetCpVersion());
    CImc().PostMsgDatabaseChanged(device, oldVersion, newVersion);
}

unsigned LoadThreadProc(void* param, bool fromNewDevice) {
    // Owns the block from the first line, so it is freed on every way out.
    std::unique_ptr<LoadBlock> block(static_cast<LoadBlock*>(param));
    const bool ran = Platform::RunGuarded("ORVA", [&] {
        Logging::Log(LOG_NOTICE,
                     fromNewDevice ? LOG_LOCATION("CMainFrame", "LoadDatabaseFuncFromNewDevice")
                                   : LOG_LOCATION("CMainFrame", "LoadDatabaseFunc"),
                     "Enter Thread(ThreadID:%u) DeviceID%d", Platform::CurrentThreadId(),
                     block->device);
        if (!fromNewDevice) {
            LoadDatabaseFor(block->frame, block->device);
        } else if (block->status == 1 && block->textMode == 0 && block->protocol == 1) {
            LoadDatabaseFor(block->frame, block->device);
            // DeviceStatusFunc returned without announcing this connection, so it is sent here,
            // once the database is loaded.
            CImc().PostMsgDeviceChanged(block->device, 1, 1, 0);
        }
        Logging::Log(LOG_NOTICE,
                     fromNewDevice ? LOG_LOCATION("CMainFrame", "LoadDatabaseFuncFromNewDevice")
                                   : LOG_LOCATION("CMainFrame", "LoadDatabaseFunc"),
                     "Thread(ID:%u) exited. DeviceID%d", Platform::CurrentThreadId(),
                     block->device);
    });
    if (!ran)
        Logging::Log(LOG_ERROR,
                     fromNewDevice ? LOG_LOCATION("CMainFrame", "LoadDatabaseThreadFromNewDevice")
                                   : LOG_LOCATION("CMainFrame", "LoadDatabaseThread"),
                     "Exception throw from LoadDatabaseFunc.");
    // Freed before the count drops, so when WaitForLoadThreads succeeds no load thread still holds
    // its block.
    block.reset();
    std::lock_guard<std::mutex> lock(g_loadThreadsLock);
    --g_nLoadThreads;
    g_loadThreadsDone.notify_all();
    return ran ? 0 : 1;
}

void StartLoadThread(ThreadProc proc, std::unique_ptr<LoadBlock> block) {
    {
        std::lock_guard<std::mutex> lock(g_loadThreadsLock);
        // Counted before the thread exists: a wait that begins right after this call cannot see 0
        // while a load is about to start.
        ++g_nLoadThreads;
    }
    LoadBlock* param = block.release();
    Platform::Thread thread = BeginThread(proc, param, 0);
    // No thread means nobody else will free the block or lower the count, so both are undone here
    // and waiters are woken.
    if (!thread.IsValid()) {
        delete param;
        std::lock_guard<std::mutex> lock(g_loadThreadsLock);
        --g_nLoadThreads;
        g_loadThreadsDone.notify_all();
    }
    // The handle goes at once; the thread ends by itself.
}

} // namespace

void CMainFrame::SetDatabaseLoader(DatabaseLoader loader) {
    // Applies from the next load on; a load under way keeps the copy it took.
    std::lock_guard<std::mutex> lock(g_loaderLock);
    g_loader = std::move(loader);
}

void CMainFrame::LoadDatabase(int device) {
    // Loads on the calling thread and returns only when the load is over.
    LoadDatabaseFor(Handle(), device);
}

void CMainFrame::LoadDatabaseThread(void* block) {
    LoadThreadProc(block, false);
}

void CMainFrame::LoadDatabaseThreadFromNewDevice(void* block) {
    LoadThreadProc(block, true);
}

bool CMainFrame::WaitForLoadThreads(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(g_loadThreadsLock);
    // True when no load thread is left, at once if none runs; false when the time is up and at
    // least one is still working. The condition is tested again on each wake-up, so a spurious one
    // does no harm.
    return g_loadThreadsDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [] { return g_nLoadThreads == 0; });
}

void CMainFrame::StartLoadDatabaseThread(int device) {
    auto block = std::make_unique<LoadBlock>();
    block->frame = Handle();
    block->device = device;
    StartLoadThread(
        [](void* param) -> unsigned {
            LoadDatabaseThread(param);
            return 0;
        },
        std::move(block));
}

// On the device reader thread, or on the UI thread for the first report.
void CMainFrame::DeviceStatusFunc(void* user, int device, int status, int protocol, int textMode) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "DeviceStatusFunc"),
                 "NewDeviceStatus reported, DeviceNum:%d Status:%d Protocol:%d", device, status,
                 protocol);
    auto* frame = static_cast<CMainFrame*>(user);
    // A report without a frame, or one that does not meet these conditions, falls through to the
    // plain announcement below.
    if (device == 0 && frame && protocol == 1 && textMode == 0 && status == 1) {
        // Kept before the thread starts, so a repeated "connected" starts no second load.
        int kept = ms_nDevice0Status.load();
        // The exchange lets one caller win if two reports arrive together. Going from 0 to 1
        // starts a load; a further report of 1 finds 1 already stored, skips this block and is
        // announced right away.
        if (kept != 1 && ms_nDevice0Status.compare_exchange_strong(kept, 1)) {
            ms_nDevice0Protocol = 1;
            auto block = std::make_unique<LoadBlock>();
            block->frame = frame->Handle();
            block->device = device;
            block->status = 1;
            block->protocol = 1;
            block->textMode = 0;
            // The connection is announced by the thread, after the load.
            StartLoadThread(
                [](void* param) -> unsigned {
                    LoadDatabaseThreadFromNewDevice(param);
                    return 0;
                },
                std::move(block));
            return;
        }
    }
    if (device == 0) {
        // Stored before the announcement, so a listener reading the status sees the new value. A
        // disconnect stored here is also what lets the next connection start a load again.
        ms_nDevice0Status = status;
        ms_nDevice0Protocol = protocol;
    }
    CImc().PostMsgDeviceChanged(device, status, protocol, textMode);
}

// ---- window messages ----

Platform::LRESULT CMainFrame::OnLoadDatabaseRequest(Platform::WPARAM wParam) {
    const int device = static_cast<int>(wParam);
    // Here the load runs on the UI thread; the guard turns a failure into a log entry.
    if (!Platform::RunGuarded("ORVA", [&] { LoadDatabase(device); }))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnLoadDatabaseRequest"),
                     "Exception throw from LoadDatabase.");
    return 0;
}

Platform::LRESULT CMainFrame::OnDatabaseLoading(Platform::LPARAM lParam) {
    // With two loads overlapping the count goes 1, 2, 1, 0: the text is set at each 1, left alone
    // at 2, and taken back at 0.
    m_nDatabaseLoading += static_cast<int>(lParam);
    if (m_nDatabaseLoading == 1) {
        SetPaneText(0, QString::fromLatin1(kLoadingText));
        // Draws the pane now instead of waiting for the next paint event.
        if (m_pMessagePane)
            m_pMessagePane->repaint();
        return 0;
    }
    if (m_nDatabaseLoading >= 1)
        return 0;
    // Another message may have taken the pane meanwhile; that one is kept.
    if (GetPaneText(0) == QLatin1String(kLoadingText))
        SetPaneText(0, QStringLiteral("Ready"));
    return 0;
}

Platform::LRESULT CMainFrame::OnUpdateDeviceIndicator(Platform::WPARAM wParam,
                                                      Platform::LPARAM lParam) {
    // Takes ownership before any check, so the early return for a bad device number frees the
    // report too.
    std::unique_ptr<std::array<int, 2>> report(reinterpret_cast<std::array<int, 2>*>(lParam));
    const int device = static_cast<int>(wParam);
    // The bar's panes: messages, auto-save, device 0.
    const int paneCount = 3;
    // Device n would use pane n + 2. Device 0 gives pane 2 and passes, device 1 gives 3 and is
    // refused.
    if (device < 0 || device + 2 >= paneCount) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnUpdateDeviceIndicator"),
                     "Invalid Deivce Number: %d", device);
        return 0;
    }
    if (m_bOnline && report && m_pDeviceIcon) {
        const int status = (*report)[0];
        // Stays null for a status other than -1, 0 or 1; then the icon is kept and nothing is
        // logged.
        const char* text = nullptr;
        Icons::EIcon icon = Icons::DEVICE_DISABLED;
        if (status == -1) {
            text = "Device %d Status Changed to DISABLED";
        } else if (status == 0) {
            text = "Device %d Status Changed to DISCONNECTED";
            icon = Icons::DEVICE_DISCONNECTED;
        } else if (status == 1) {
            text = "Device %d Status Changed to CONNECTED";
            icon = Icons::DEVICE_CONNECTED;
        }
        if (text) {
            m_pDeviceIcon->setPixmap(Icons::Get(icon).pixmap(16, 16));
            Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnUpdateDeviceIndicator"), text,
                         device);
        }
    }
    statusBar()->repaint();
    return 1;
}

// ---- a new text database through the bus, on the sender's thread ----

void CMainFrame::UpdateDatabaseFile(const std::string& path) {
    if (path.empty())
        return;
    std::string source, reason;
    // The copy below reads source, the output of this check, and not the path the sender gave.
    if (!RemotePaths::CheckRemoteDatabaseSource(path, Platform::HomeFolder(), source, reason)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "Database update from [%s] refused: %s", path.c_str(), reason.c_str());
        return;
    }
    CConverterManager* manager = CConverterManager::Instance(0);
    // The name is fixed, so the new file replaces the text database whatever the source was
    // called.
    const std::string target = Platform::JoinPath(CConverterManager::GetDBPath(), "reports.txt");
    // The write lock spans the file and its type, so the two change together. It is released on
    // success and failure alike, before the reload begins.
    manager->LockToWrite();
    // A temporary copy renamed over the file: readers see the old database or the whole new one.
    const bool copied = CDBUtils::CopyOverFile(source, target);
    // After a failed copy the old file is still in use, so the type must stay as it was.
    if (copied)
        manager->SetCpDatabaseFileType(DATABASE_TEXT);
    manager->Unlock();
    if (!copied) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "copy database file [%s] failed..", path.c_str());
        return;
    }
    // Reloaded on this thread: a task of its own could wait on the bus lock this sender holds.
    const auto oldVersion = static_cast<uint32_t>(manager->GetCpVersion());
    // Calls the loader directly, not LoadDatabaseFor, so no loading count is posted and the pane
    // shows no loading text.
    RunLoader(0);
    const auto newVersion = static_cast<uint32_t>(manager->GetCpVersion());
    CImc imc;
    imc.PostMsgDatabaseChanged(0, oldVersion, newVersion);
    imc.PostMsgRefreshDBVersion(0, 1);
}
