// Fixtures of the device-client tests: the client bound to the stand-in library, a receiver
// queue that collects the trace stream, and a bus listener that records what it hears.
#pragma once

#include "Cores/device/CommInterface.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/tests/fakecomm/FakeComm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A safety bound for waits on other threads, never a measured time.
constexpr uint32_t kTestWaitMs = 20000;

struct MessageRelease {
    void operator()(CKEVOMessage* m) const { m->Delete("test"); }
};
using MessagePtr = std::unique_ptr<CKEVOMessage, MessageRelease>;

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> PayloadOf(const CKEVOMessage& m) {
    return std::vector<uint8_t>(m.GetPayload(), m.GetPayload() + m.GetLength());
}

// A bus message with the sender's reference, released at the end of the scope.
template <typename T> class CBusMessage {
public:
    CBusMessage() : m_pMsg(new T()) {}
    ~CBusMessage() { m_pMsg->DecRef(); }
    CBusMessage(const CBusMessage&) = delete;
    CBusMessage& operator=(const CBusMessage&) = delete;
    T* operator->() const { return m_pMsg; }
    T* Get() const { return m_pMsg; }
    long Send() const { return m_pMsg->Send(); }

private:
    T* m_pMsg;
};

// Collects every trace message of the stream from its creation on.
class CTraceCollector {
public:
    CTraceCollector() {
        m_receiver.SetReceiverName("DeviceTest");
        m_receiver.SetFifoOwnerName("test");
        m_receiver.Register(true);
    }
    // The next message in stream order; null when none comes.
    MessagePtr Next() {
        if (!m_receiver.GetNotEmptyEvent().Wait(kTestWaitMs))
            return nullptr;
        return MessagePtr(m_receiver.RemoveHead());
    }
    // The next message that is not an echo of a sent command.
    MessagePtr NextFromTarget() {
        for (MessagePtr m = Next(); m; m = Next())
            if (m->m_Direction == 1)
                return m;
        return nullptr;
    }

private:
    CKEVOMessageReceiver m_receiver;
};

// Hears the given bus ids and keeps a note of each message through note().
class CBusRecorder : public ImcListener {
public:
    using Note = std::function<std::string(CMessage*)>;

    CBusRecorder(std::initializer_list<uint32_t> ids, Note note) : m_note(std::move(note)) {
        for (uint32_t id : ids)
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CBusRecorder() override { m_receiver.Unregister(); }

    long OnMessageReceived(CMessage* pMsg) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_notes.push_back(m_note(pMsg));
        }
        m_arrived.Set();
        return 0;
    }
    // Waits until count notes arrived; the notes so far.
    std::vector<std::string> WaitFor(size_t count) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_notes.size() >= count)
                    return m_notes;
            }
            if (!m_arrived.Wait(kTestWaitMs)) {
                std::lock_guard<std::mutex> lock(m_lock);
                return m_notes;
            }
        }
    }

private:
    Note m_note;
    CMessageReceiver m_receiver;
    Platform::Event m_arrived{false, false};
    std::mutex m_lock;
    std::vector<std::string> m_notes;
};

// The client singleton bound to the stand-in library for the life of the object.
class CFakeClient {
public:
    explicit CFakeClient(const std::string& folder = CFakeComm::Folder()) {
        CCommInterface::DestroyInstance();
        CCommInterface::SetLibraryFolder(folder);
        m_client = CCommInterface::Instance();
    }
    ~CFakeClient() {
        CCommInterface::DestroyInstance();
        CCommInterface::SetLibraryFolder("");
    }
    CCommInterface* operator->() const { return m_client; }
    CCommInterface* Get() const { return m_client; }

private:
    CCommInterface* m_client = nullptr;
};
