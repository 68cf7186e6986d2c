// The command queue, its repeat rule and the paced service thread.
#include "Steerhub/NetworkServices.h"

#include "Cores/messaging/Imc.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"
#include "Platform/Paths.h"

// Commands arrive through OnReceive on the caller's thread, pass the parser and are put in a queue
// by Enqueue; one service thread takes them off in order and makes the bus calls, at most about
// one a second. The queue and m_lastTaken are shared under m_queueLock. Two events drive the
// thread: m_workEvent says the queue has something, m_stopEvent ends it. StartServicesThread
// begins a new run with an empty queue, and commands not yet taken at a stop are not carried out.
CNetworkServices* CNetworkServices::Instance() {
    // Never destroyed: a late service thread may still use it at process exit.
    static CNetworkServices* services = new CNetworkServices;
    return services;
}

std::string CNetworkServices::OnReceive(const std::string& text) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CNetworkServices", "OnReceive"), "Recv tcp data : %s",
                 CCommandParser::Printable(text).c_str());
    return CCommandParser::Handle(text, Platform::HomeFolder(),
                                  [this](const SCommand& command) { return Enqueue(command); });
}

// The comparison and the push share one lock, so the command compared against is still the
// predecessor when this one is added. With start waiting, a second start is a REPEAT; start, stop,
// start become three entries.
EEnqueueResult CNetworkServices::Enqueue(const SCommand& command) {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        const int before = m_queue.empty() ? m_lastTaken : m_queue.back().kind;
        // Only the four known commands collapse; the service thread would skip the repeat anyway.
        if (command.kind != CMD_OTHER && command.kind == before)
            return EEnqueueResult::REPEAT;
        if (m_queue.size() >= kQueueLimit)
            return EEnqueueResult::FULL;
        m_queue.push_back(command);
    }
    // If the thread has already taken the command, this wakes it once for an empty queue, and it
    // resets the event again.
    m_workEvent.Set();
    return EEnqueueResult::QUEUED;
}

size_t CNetworkServices::QueueSize() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

bool CNetworkServices::IsRunning() const {
    return m_thread.IsValid() && m_thread.IsRunning();
}

bool CNetworkServices::StartServicesThread() {
    if (IsRunning())
        return true;
    m_stopEvent.Reset();
    m_quiet = false;
    {
        // Commands left from an earlier run are not replayed.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        // CMD_OTHER matches none of the four collapsing kinds, so the first command of a run is
        // never taken for a repeat.
        m_lastTaken = CMD_OTHER;
        m_workEvent.Reset();
    }
    m_thread = Platform::Thread::Start("Steerhub service", "Steerhub", [this](Platform::Event&) {
        ServicesThread();
        return 0u;
    });
    return m_thread.IsValid();
}

bool CNetworkServices::StopServicesThread(uint32_t ms, bool quiet) {
    if (!m_thread.IsValid())
        return true;
    // Set before the stop signal, because the thread reads it on its way out.
    m_quiet = quiet;
    m_stopEvent.Set();
    const bool ended = m_thread.WaitFor(ms);
    if (!ended && !quiet)
        Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "StopServicesThread"),
                     "ServicesThread did not end within %u ms", ms);
    // After a timeout the handle is kept, so a later call can wait for the same thread again.
    if (ended)
        m_thread.Reset();
    return ended;
}

void CNetworkServices::ServicesThread() {
    const unsigned id = Platform::CurrentThreadId();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CNetworkServices", "ServicesThread"),
                 "Enter ServicesThread:0x%x", id);
    // A false result leads to one more run of OnServices, whose own result is ignored. The queue
    // and events are members, so the second run goes on with the next command; the one under way
    // was already taken off and is not retried.
    if (!Platform::RunGuarded("Steerhub", [this] { OnServices(); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CNetworkServices", "ServicesThread"),
                     "ServicesThread error:%d, restart this proc!", -1);
        Platform::RunGuarded("Steerhub", [this] { OnServices(); });
    }
    // At process exit the log may be gone already.
    if (!m_quiet)
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CNetworkServices", "ServicesThread"),
                     "exit ServicesThread:0x%x", id);
}

void CNetworkServices::OnServices() {
    for (;;) {
        if (Platform::Event::WaitAny({&m_stopEvent, &m_workEvent}) == 0)
            return;
        for (;;) {
            SCommand command;
            int lastKind;
            {
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (m_queue.empty()) {
                    // Reset under the queue lock: a command pushed after this check sets the event
                    // after this reset, so its wake-up is not lost.
                    m_workEvent.Reset();
                    break;
                }
                command = std::move(m_queue.front());
                m_queue.pop_front();
                lastKind = m_lastTaken;
                // Remembered even when no bus call follows: a stop taken while already stopped
                // still makes the next stop a repeat.
                m_lastTaken = command.kind;
            }
            // The bus calls run without the queue lock: new commands are queued meanwhile.
            CImc imc;
            const EPlayState state = imc.GetPlayState();
            Logging::Log(LOG_INFO, LOG_LOCATION("CNetworkServices", "OnServices"),
                         "EPlayState:%d, LastAct:%d", static_cast<int>(state), lastKind);
            switch (command.kind) {
            case CMD_START:
                // The play state also catches a start that came from elsewhere: when playing has
                // already started, the command is logged but not passed on.
                if (state != PLAYSTATE_STARTED && lastKind != CMD_START) {
                    imc.Start("IpcServices", false);
                    Logging::Log(LOG_INFO, LOG_LOCATION("CNetworkServices", "OnServices"),
                                 "action start");
                }
                break;
            case CMD_STOP:
                if (state != PLAYSTATE_STOPPED && lastKind != CMD_STOP) {
                    imc.Stop("IpcServices", false);
                    Logging::Log(LOG_INFO, LOG_LOCATION("CNetworkServices", "OnServices"),
                                 "action stop");
                }
                break;
            case CMD_SAVE:
                if (lastKind != CMD_SAVE)
                    imc.PostMsgSaveLog(command.option);
                break;
            case CMD_UPDATEDB:
                if (lastKind != CMD_UPDATEDB)
                    imc.PostMsgUpdateDatabaseFile(command.option);
                break;
            default:
                Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "OnServices"),
                             "Unknow ipc command %s,%s",
                             CCommandParser::Printable(command.action).c_str(),
                             CCommandParser::Printable(command.option).c_str());
            }
            Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "OnServices"),
                         "ipc command %s,%s", CCommandParser::Printable(command.action).c_str(),
                         CCommandParser::Printable(command.option).c_str());
            // The pause follows skipped commands too, so a full queue of 1024 takes about 17
            // minutes to drain. Waiting on the stop event instead of sleeping lets a stop cut the
            // pause short.
            if (m_stopEvent.Wait(kPacingMs))
                return;
        }
    }
}
