// The bus agent of the trace viewer.
#include "Tracelens/NetworkAgent.h"

#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Tracelens/DeviceIDFilter.h"

#include <algorithm>
#include <strings.h>

namespace {
// Receives bus messages and passes them on to the registered sinks. OnMessageReceived checks a
// message's class and conditions, then FanOut calls the sinks one by one without holding m_lock,
// counting the calls in flight per thread. RemoveSink and the destructor wait on those counts,
// which is what lets a sink be freed once its removal returns. This lock guards only the instance
// pointer, so nobody may go on using the agent after DestroyInstance.
std::mutex g_instanceLock;
CNetworkAgent* g_instance = nullptr;

// Letter case is ignored in the comparison.
bool FromOurselves(const std::string& caller) { return strcasecmp(caller.c_str(), kTracelensName) == 0; }
} // namespace

// Creates the agent on first use. A call after DestroyInstance therefore builds a new one, which
// has no sinks and is not listening yet.
CNetworkAgent* CNetworkAgent::Instance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CNetworkAgent();
    return g_instance;
}

void CNetworkAgent::DestroyInstance() {
    CNetworkAgent* agent;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        agent = g_instance;
        g_instance = nullptr;
    }
    // Deleted outside the lock, because the destructor waits for running sink calls and such a
    // call may itself need Instance().
    delete agent;
}

CNetworkAgent::~CNetworkAgent() {
    try {
        // Off the bus first: the bus thread must not call into sinks being freed.
        m_receiver.Unregister();
        std::unique_lock<std::mutex> lock(m_lock);
        m_sinks.clear();
        const auto self = std::this_thread::get_id();
        m_idle.wait(lock, [&] {
            return std::all_of(m_inFlight.begin(), m_inFlight.end(),
                               [&](const auto& e) { return e.first == self || e.second == 0; });
        });
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkAgent", "~CNetworkAgent"),
                     "Exception thrown from ~CNetworkAgent");
    }
}

void CNetworkAgent::StartListening() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_listening)
        return;
    // A new case in OnMessageReceived also needs its id here. The ids are set before Register, so
    // the subscription is complete when delivery begins.
    for (uint32_t id : {6025u, 6026u, 6024u, 6028u, 6034u, 6041u, 6042u, 6043u, 6044u, 6046u,
                        6060u, 6061u, 6062u, 6063u, 6064u})
        m_receiver.Listen(id);
    m_receiver.Register(this);
    m_listening = true;
}

void CNetworkAgent::AddSink(INetworkEvent* sink) {
    if (!sink)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_sinks.push_back(sink);
}

void CNetworkAgent::RemoveSink(INetworkEvent* sink) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
    const auto self = std::this_thread::get_id();
    // Waits for the calls of other threads into any sink, not just this one. The own thread is
    // left out because its call cannot finish while it waits here. The caller must not hold a lock
    // that a running sink call needs, or neither side gets on.
    m_idle.wait(lock, [&] {
        return std::all_of(m_inFlight.begin(), m_inFlight.end(),
                           [&](const auto& e) { return e.first == self || e.second == 0; });
    });
}

size_t CNetworkAgent::SinkCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sinks.size();
}

template <class F> void CNetworkAgent::FanOut(F call) {
    const auto self = std::this_thread::get_id();
    std::vector<INetworkEvent*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Working on a copy lets sinks come and go during the calls; one added meanwhile gets its
        // first call with the next message.
        sinks = m_sinks;
    }
    for (INetworkEvent* sink : sinks) {
        {
            // A sink removed meanwhile is skipped; one still listed is called with the in-flight
            // mark set, so its removal waits for the call.
            std::lock_guard<std::mutex> lock(m_lock);
            if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
                continue;
            // A count rather than a flag, since a sink may cause another fan-out on the same
            // thread: the inner call raises it to 2 and brings it back to 1.
            ++m_inFlight[self];
        }
        try {
            call(sink);
        } catch (...) {
            // Swallowed so that the remaining sinks still get the message and the count below is
            // always lowered.
            Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkAgent", "OnMessageReceived"),
                         "Exception thrown from a sink");
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (--m_inFlight[self] == 0)
            m_inFlight.erase(self);
        m_idle.notify_all();
    }
}

long CNetworkAgent::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg)
        return 0;
    const uint32_t id = pMsg->GetMsgId();
    Logging::Log(LOG_INFO, LOG_LOCATION("CNetworkAgent", "OnMessageReceived"),
                 "Receive MessageID From IMC = %d", static_cast<int>(id));
    // The id selects the case and the cast confirms the class; a message whose class does not
    // match its id is dropped.
    switch (id) {
    case IMC_DEVICE_CHANGED:
        if (auto* m = dynamic_cast<CMsgDeviceChanged*>(pMsg))
            FanOut([m](INetworkEvent* s) { s->OnDeviceChanged(m); });
        break;
    case IMC_LOADING_NEWLOG:
        if (auto* m = dynamic_cast<CMsgLoadingNewLog*>(pMsg))
            FanOut([m](INetworkEvent* s) { s->OnLoadingNewLog(m); });
        break;
    case IMC_NEWLOG_LOADED:
        if (auto* m = dynamic_cast<CMsgNewLogLoaded*>(pMsg)) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CNetworkAgent", "OnMessageReceived"),
                         "Log Range index : Fisrt = %llu, Last = %llu",
                         static_cast<unsigned long long>(m->m_nFirstMsgNumber),
                         static_cast<unsigned long long>(m->m_nLastMsgNumber));
            // The device table is updated before the fan-out so that sinks already find the new
            // values. With devices {0, 1, 2} and flags {1}, device 0 gets protocol 1, device 1
            // gets 0 for want of a flag, and device 2 is skipped.
            for (size_t i = 0; i < m->m_arrDevices.size(); ++i) {
                const int device = m->m_arrDevices[i];
                const int protocol = i < m->m_arrFlags.size() ? m->m_arrFlags[i] : 0;
                if (device == 0 || device == 1)
                    CDeviceIDFilter::Instance()->SetDevice(device, protocol);
            }
            FanOut([m](INetworkEvent* s) { s->OnNewLogLoaded(m); });
        }
        break;
    case IMC_DATABASE_CHANGED:
        if (auto* m = dynamic_cast<CMsgDatabaseChanged*>(pMsg))
            if (m->m_nOldVersion != 0 && m->m_nOldVersion != m->m_nNewVersion)
                FanOut([m](INetworkEvent* s) { s->OnDatabaseChanged(m); });
        break;
    case IMC_SHOW_MESSAGE:
        if (auto* m = dynamic_cast<CMsgShowMessage*>(pMsg))
            if (!FromOurselves(m->m_strModuleName)) {
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CNetworkAgent", "OnMessageReceived"),
                             "Syncronize message number = %llu",
                             static_cast<unsigned long long>(m->m_nMsgNumber));
                FanOut([m](INetworkEvent* s) { s->OnShowMessage(m); });
            }
        break;
    case IMC_START:
        // Start, pause, stop and clear reach the sinks only in their forwarded form.
        if (auto* m = dynamic_cast<CMsgStart*>(pMsg); m && m->m_bForwarded)
            FanOut([m](INetworkEvent* s) { s->OnStart(m); });
        break;
    case IMC_PAUSE:
        if (auto* m = dynamic_cast<CMsgPause*>(pMsg); m && m->m_bForwarded)
            FanOut([m](INetworkEvent* s) { s->OnPause(m); });
        break;
    case IMC_STOP:
        if (auto* m = dynamic_cast<CMsgStop*>(pMsg); m && m->m_bForwarded)
            FanOut([m](INetworkEvent* s) { s->OnStop(m); });
        break;
    case IMC_CLEAR:
        if (auto* m = dynamic_cast<CMsgClear*>(pMsg);
            m && m->m_bForwarded && !FromOurselves(m->m_strCaller))
            FanOut([m](INetworkEvent* s) { s->OnClear(m); });
        break;
    default:
        break;
    }
    return 0;
}
