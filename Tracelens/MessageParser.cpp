// The live parsing thread of the trace viewer.
#include "Tracelens/MessageParser.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Tracelens/MessageConverter.h"

#include <algorithm>

// Runs a worker thread that takes trace messages off the receiver's queue, converts them with a
// converter of its own and hands the rows to the sinks. Construction registers the receiver, so
// messages can queue up before StartParsingThread is called. What the thread shares with this
// object sits in SShared, which both own, because StopParsingThread may stop waiting before the
// thread has ended. sinksLock guards the sink list, and m_threadLock keeps starting and stopping
// apart.
CMessageParser::CMessageParser() : m_receiver(std::make_shared<CKEVOMessageReceiver>()) {
    m_shared->receiver = m_receiver;
    m_receiver->SetReceiverName(kTracelensName);
    m_receiver->SetFifoOwnerName("CMessageParser");
    m_receiver->SetFIFOSize(kQueueCapacity);
    // Registered last, once the names and the queue size are set.
    m_receiver->Register(true);
}

CMessageParser::~CMessageParser() {
    try {
        // The thread is stopped before the sinks and the queue are emptied, so in the normal case
        // nobody is reading them any more.
        StopParsingThread();
        {
            std::lock_guard<std::mutex> lock(m_shared->sinksLock);
            m_shared->sinks.clear();
        }
        m_receiver->Unregister();
        m_receiver->RemoveAll();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageParser", "~CMessageParser"),
                     "Exception thrown from ~CMessageParser");
    }
}

void CMessageParser::AddSink(IMsgParsedEvent* sink) {
    std::lock_guard<std::mutex> lock(m_shared->sinksLock);
    m_shared->sinks.push_back(sink);
}

void CMessageParser::RemoveSink(IMsgParsedEvent* sink) {
    std::lock_guard<std::mutex> lock(m_shared->sinksLock);
    std::erase(m_shared->sinks, sink);
}

bool CMessageParser::IsRunning() const {
    return m_thread.IsValid() && m_thread.IsRunning();
}

bool CMessageParser::StartParsingThread() {
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_thread.IsValid() && m_thread.IsRunning())
        return true;
    // The thread gets its own reference to the shared state and never sees this object, which may
    // be gone while a late thread still runs.
    std::shared_ptr<SShared> shared = m_shared;
    m_thread = Platform::Thread::Start("TracelensParser", kTracelensName,
                                       [shared](Platform::Event& stop) -> unsigned {
                                           return RunThread(shared, stop);
                                       });
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageParser", "StartParsingThread"),
                 "Create Read Thread~~~~~~~~~");
    return m_thread.IsValid();
}

void CMessageParser::StopParsingThread() {
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_thread.IsValid())
        return;
    // Read before Stop so that the warning can still name the thread.
    const uint32_t id = m_thread.Id();
    if (!m_thread.Stop(kStopWaitMs))
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageParser", "StopParsingThread"),
                     "ThreadID = %d did not stop in time and is left to end",
                     static_cast<int>(id));
    m_thread.Reset();
}

unsigned CMessageParser::RunThread(const std::shared_ptr<SShared>& shared, Platform::Event& stop) {
    try {
        CMessageConverter converter;
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageParser", "RunThread"),
                     "EnterThread(TID:%u)", Platform::CurrentThreadId());
        CKEVOMessageReceiver& receiver = *shared->receiver;
        EventRow row;
        std::vector<IMsgParsedEvent*> sinks;
        // Result 0 is the stop event because it comes first in the list. Any other result leads to
        // emptying the queue.
        while (Platform::Event::WaitAny({&stop, &receiver.GetNotEmptyEvent()}) != 0) {
            // One wake-up may stand for many messages, so the loop runs until the queue is empty.
            // Checking stop before each message keeps a full queue from delaying the end.
            while (!stop.IsSet()) {
                CKEVOMessage* message = receiver.RemoveHead();
                if (!message)
                    break;
                // The converter leaves the row alone when a filter rejects the message, so an old
                // row would otherwise be delivered again under the new number.
                row.clear();
                converter.ParseMessage(message, row);
                // Taken before Delete, after which the message must not be touched.
                const uint64_t number = message->m_MessageNumber;
                message->Delete("CMessageParser");
                // The exchange uses up the request, so several calls of DiscardNext before this
                // point drop one message. One that produced no row counts too.
                if (shared->discardNext.exchange(0) != 0)
                    continue;
                if (row.empty())
                    continue;
                {
                    std::lock_guard<std::mutex> lock(shared->sinksLock);
                    // The sinks are called on a copy, outside the lock, so a sink can add or
                    // remove sinks from within OnParsed without blocking itself.
                    sinks = shared->sinks;
                }
                // The last sink takes the row itself; copying its fields cost more than the parse.
                for (size_t i = 0; i + 1 < sinks.size(); ++i)
                    sinks[i]->OnParsed(number, EventRow(row));
                if (!sinks.empty())
                    sinks.back()->OnParsed(number, std::move(row));
            }
        }
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageParser", "RunThread"),
                     "ExitThread(TID:%u)", Platform::CurrentThreadId());
    } catch (...) {
        // An exception that gets here, such as one from a sink, ends the thread. Parsing resumes
        // only when StartParsingThread is called again.
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageParser", "ParseMsgFunc"),
                     "Exception throw from paring message thread in online mode.");
    }
    return 0;
}
