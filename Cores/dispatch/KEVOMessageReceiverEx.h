// A receiver queue with a thread of its own that hands every message to a function and then
// releases it.
#pragma once

#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Platform/Thread.h"

#include <memory>
#include <mutex>

class CKEVOMessageReceiverEx : public CKEVOMessageReceiver {
public:
    using Callback = void (*)(void* user, CKEVOMessage* message);

    // Named "ReceiverEx", worker running; the creator registers it. Null when memory runs out.
    static std::unique_ptr<CKEVOMessageReceiverEx> CreateMsgReceiver(void* user, int,
                                                                     Callback callback);
    // Leaves the dispatcher, destroys the receiver and empties the pointer.
    static void DeleteMsgReceiver(std::unique_ptr<CKEVOMessageReceiverEx>& receiver);

    CKEVOMessageReceiverEx(void* user, Callback callback);
    // Leaves the dispatcher, stops the worker (waiting up to 3000 ms; a worker still inside the
    // callback is logged and left, and never touches the receiver again), then empties the queue.
    ~CKEVOMessageReceiverEx() override;

    // One step of the worker without waiting: takes one message, calls the function, releases.
    void ReceiveMessage();
    // Releases message; false when the release raised.
    bool DeleteMessage(CKEVOMessage* message);

    static constexpr uint32_t kStopWaitMs = 3000;

private:
    // What the worker shares with the receiver; it outlives the receiver when the worker is late.
    struct Shared {
        std::mutex access; // held by the worker whenever it touches the receiver
        bool detached = false;
        Platform::Event stop{true, false};
        Callback callback = nullptr;
        void* user = nullptr;
    };

    static unsigned Worker(CKEVOMessageReceiverEx* self, const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_Shared;
    Platform::Thread m_Thread;
};
