// The live parsing thread: takes every trace message from the viewer's own receiver queue,
// converts it into a row and hands the row to its subscribers.
#pragma once

#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Platform/Thread.h"
#include "Tracelens/TracelensEvents.h"

#include <atomic>
#include <mutex>
#include <vector>

class CMessageParser {
public:
    static constexpr unsigned kQueueCapacity = 16384; // about 270 ms at 60,000 messages a second
    static constexpr uint32_t kStopWaitMs = 2000;

    // Registers and starts the receiver "Tracelens" with the dispatcher.
    CMessageParser();
    virtual ~CMessageParser();
    CMessageParser(const CMessageParser&) = delete;
    CMessageParser& operator=(const CMessageParser&) = delete;

    bool StartParsingThread();
    void StopParsingThread();
    bool IsRunning() const;
    // The next parsed row is dropped (a database change).
    void DiscardNext() { m_bDiscardNext.exchange(1); }
    void AddSink(IMsgParsedEvent* sink);
    void RemoveSink(IMsgParsedEvent* sink);
    CKEVOMessageReceiver& Receiver() { return *m_receiver; }

private:
    struct SShared;
    static unsigned RunThread(const std::shared_ptr<SShared>& shared, Platform::Event& stop);

    // What the thread uses; it stays alive while a late thread runs.
    struct SShared {
        std::shared_ptr<CKEVOMessageReceiver> receiver;
        std::atomic<int> discardNext{0};
        std::mutex sinksLock;
        std::vector<IMsgParsedEvent*> sinks;
    };
    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
    std::shared_ptr<CKEVOMessageReceiver> m_receiver;
    std::atomic<int>& m_bDiscardNext = m_shared->discardNext;
    std::mutex m_threadLock;
    Platform::Thread m_thread;
};
