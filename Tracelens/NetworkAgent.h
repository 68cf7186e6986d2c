// The trace viewer's bus agent: hears the viewer's bus messages and fans them out to its sinks.
#pragma once

#include "Cores/messaging/Message.h"
#include "Tracelens/TracelensEvents.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CNetworkAgent : public ImcListener {
public:
    static CNetworkAgent* Instance();
    // Leaves the bus (a delivery in flight ends first), then deletes the agent.
    static void DestroyInstance();

    // Subscribes to the viewer's ids; a second call does nothing.
    void StartListening();
    void AddSink(INetworkEvent* sink);
    // Removes every entry of sink; when it returns, no other thread is inside sink's calls.
    void RemoveSink(INetworkEvent* sink);
    size_t SinkCount();

    long OnMessageReceived(CMessage* pMsg) override;
    ~CNetworkAgent() override;

private:
    CNetworkAgent() = default;
    template <class F> void FanOut(F call);

    CMessageReceiver m_receiver;
    bool m_listening = false;
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<INetworkEvent*> m_sinks;
    // Calls in flight per thread: RemoveSink waits for those of other threads only, so a sink
    // may leave from inside its own call.
    std::map<std::thread::id, int> m_inFlight;
};
