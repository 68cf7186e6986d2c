// The command port: one server thread polls the listening socket, every client and a wake-up
// pipe. Each client has its own scanner and its own queue of replies.
#pragma once

#include "Platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>

class CTCPServerCommunication {
public:
    static constexpr size_t kMaxClients = 64;
    // Replies held for a client that does not read; later ones are dropped.
    static constexpr size_t kMaxPendingReply = 65536;
    // How long a closing client may take to read its last reply.
    static constexpr uint32_t kLingerMs = 1000;
    // How long accepting rests after it failed for want of descriptors.
    static constexpr uint32_t kAcceptPauseMs = 100;
    static constexpr std::chrono::milliseconds kDefaultIdleLimit{300000};

    // One message in, its reply line out; called on the server thread.
    using ReceiveFn = std::function<std::string(const std::string& text)>;

    static CTCPServerCommunication* Instance();

    void SetReceiveCallback(ReceiveFn callback);
    // address in host byte order.
    void SetAddress(uint32_t address, uint16_t port);
    // A client silent longer than this may be closed to admit a new one when all slots are taken.
    void SetIdleLimit(std::chrono::milliseconds limit) { m_idleLimitMs = limit.count(); }

    // 1 when the socket listens and the server thread runs (also when it ran already), else 0.
    int Listen();
    // Ends the server thread and closes every socket; true when the thread ended within ms.
    bool Stop(uint32_t ms, bool quiet);
    bool IsListening() const;
    // The listening socket's own address (getsockname); false when nothing listens.
    bool LocalAddress(sockaddr_in& address) const;
    size_t ClientCount() const;

    struct SState;

    CTCPServerCommunication(const CTCPServerCommunication&) = delete;
    CTCPServerCommunication& operator=(const CTCPServerCommunication&) = delete;

private:
    CTCPServerCommunication() = default;
    void ServerThread(const std::shared_ptr<SState>& state);

    mutable std::mutex m_lock;
    ReceiveFn m_callback;
    uint32_t m_address = INADDR_LOOPBACK;
    uint16_t m_port = 10565;
    std::atomic<int64_t> m_idleLimitMs{kDefaultIdleLimit.count()};
    std::shared_ptr<SState> m_state;
    Platform::Thread m_thread;
};
