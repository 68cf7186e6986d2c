// The command port's sockets and its server thread.
#include "Steerhub/TCPServerCommunication.h"

#include "Steerhub/CommandParser.h"
#include "Steerhub/CommandScanner.h"

#include "Cores/services/logging/Logging.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One thread serves the listening socket and the connected clients with poll: it accepts, reads,
// cuts the bytes into messages with a scanner per client, calls the receive callback and sends the
// reply lines. Listen builds a fresh state with the sockets and a wake pipe and starts the thread
// on it; Stop takes that state away from the object, writes to the pipe and waits. The state is
// reference-counted between the object and the thread, so its descriptors stay open until the last
// of them lets go. The callback and address have to be set before Listen.
struct SClient {
    int fd = -1;
    CCommandScanner scanner;
    std::string out;
    // Moves forward only when bytes arrive from a client that is not closing; sending replies does
    // not count. It decides who gives way when the server is full.
    Clock::time_point lastHeard;
    bool closing = false;      // no more messages; the last reply goes out, then the socket
    bool shutdownSent = false; // our side of the connection is finished
    bool dropNoted = false;
    Clock::time_point deadline; // of a closing client
};

// Ordinary ways for a peer to vanish, which readClient does not log as a failed recv.
bool IsConnectionLost(int error) {
    return error == ECONNABORTED || error == ECONNRESET || error == ENOTCONN || error == EPIPE;
}

} // namespace

// After the start, the client list belongs to the server thread alone. Other threads read
// clientCount, a copy of its size, and bound, which is filled in before the thread starts.
struct CTCPServerCommunication::SState {
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    sockaddr_in bound{};
    std::vector<std::unique_ptr<SClient>> clients;
    std::atomic<size_t> clientCount{0};
    std::atomic<bool> quiet{false};
    ReceiveFn callback;
    // Points into the server object instead of copying the value, so a changed limit reaches a
    // running thread. The object from Instance() is never destroyed, which keeps the pointer
    // valid.
    const std::atomic<int64_t>* idleLimitMs = nullptr;

    // Also cleans up when Listen gives up halfway: descriptors not yet opened are -1 and skipped.
    // A finished server thread has emptied the client list, so no client is closed twice.
    ~SState() {
        for (auto& client : clients)
            ::close(client->fd);
        for (int fd : {listenFd, wakeRead, wakeWrite})
            if (fd >= 0)
                ::close(fd);
    }
};

CTCPServerCommunication* CTCPServerCommunication::Instance() {
    // Never destroyed: a late server thread keeps its own state alive.
    static CTCPServerCommunication* server = new CTCPServerCommunication;
    return server;
}

// Listen copies the callback, so a change made while the server runs takes effect at the next
// Listen.
void CTCPServerCommunication::SetReceiveCallback(ReceiveFn callback) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = std::move(callback);
}

void CTCPServerCommunication::SetAddress(uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_address = address;
    m_port = port;
}

bool CTCPServerCommunication::IsListening() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // The state alone is not enough: after a failed poll the thread has ended, but m_state stays
    // until Stop or a new Listen.
    return m_state && m_thread.IsValid() && m_thread.IsRunning();
}

bool CTCPServerCommunication::LocalAddress(sockaddr_in& address) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_state)
        return false;
    address = m_state->bound;
    return true;
}

size_t CTCPServerCommunication::ClientCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state ? m_state->clientCount.load() : 0;
}

int CTCPServerCommunication::Listen() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state && m_thread.IsValid() && m_thread.IsRunning())
        return 1;
    // A new state for each run, so a thread still ending after an earlier Stop never sees the new
    // sockets.
    auto state = std::make_shared<SState>();
    state->callback = m_callback;
    state->idleLimitMs = &m_idleLimitMs;

    // Non-blocking, because the server thread accepts in a loop until the call reports that
    // nothing is waiting.
    state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (state->listenFd < 0) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                     "socket() failed. WSAGetLastError=%u", static_cast<unsigned>(errno));
        return 0;
    }
    // Allows the port to be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(state->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(m_address);
    if (::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                     "Bind on port %d failed. WSAGetLastError=%u", m_port,
                     static_cast<unsigned>(errno));
        return 0;
    }
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                 "Bind on port %d succeed.", m_port);
    if (::listen(state->listenFd, SOMAXCONN) != 0) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                     "Listen func failed. WSAGetLastError= %u", static_cast<unsigned>(errno));
        return 0;
    }
    // Reads back the real address: when the port is 0 the system picks one, and LocalAddress and
    // the log line below show that choice.
    socklen_t length = sizeof state->bound;
    ::getsockname(state->listenFd, reinterpret_cast<sockaddr*>(&state->bound), &length);
    // The server thread waits in poll without a time limit; a byte in this pipe is how Stop wakes
    // it.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                     "pipe() failed. errno=%u", static_cast<unsigned>(errno));
        return 0;
    }
    state->wakeRead = wake[0];
    state->wakeWrite = wake[1];
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CTCPServerCommunication", "Listen"),
                 "Comm Server: Listening on port %d...", ntohs(state->bound.sin_port));

    // The lambda holds its own reference to the state, which keeps the sockets open for the thread
    // even after Stop has let go of m_state.
    m_thread =
        Platform::Thread::Start("Steerhub server", "Steerhub", [this, state](Platform::Event&) {
            ServerThread(state);
            return 0u;
        });
    if (!m_thread.IsValid())
        return 0;
    m_state = std::move(state);
    return 1;
}

// State and thread are taken out under the lock, but the wait runs without it, so IsListening and
// ClientCount do not block meanwhile. A second call finds no state and answers true at once.
bool CTCPServerCommunication::Stop(uint32_t ms, bool quiet) {
    std::shared_ptr<SState> state;
    Platform::Thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        state = std::move(m_state);
        thread = m_thread;
        m_thread.Reset();
    }
    if (!state)
        return true;
    state->quiet = quiet;
    // The value does not matter; the thread only looks at whether the pipe is readable.
    const char byte = 1;
    (void)!::write(state->wakeWrite, &byte, 1);
    const bool ended = !thread.IsValid() || thread.WaitFor(ms);
    if (!ended && !quiet)
        Logging::Log(LOG_WARN, LOG_LOCATION("CTCPServerCommunication", "Stop"),
                     "the server thread did not end within %u ms", ms);
    return ended; // a late thread keeps the state, and closes the sockets when it ends
}

// The receive callback runs on this thread too, so a slow callback holds up all clients, new
// connections and the reaction to Stop.
void CTCPServerCommunication::ServerThread(const std::shared_ptr<SState>& state) {
    const unsigned tid = Platform::CurrentThreadId();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                 "Enter Thread(TID:%u)", tid);
    std::vector<char> buffer(65536);
    std::vector<pollfd> fds;

    // Sends as much as the socket takes now. True means the client stays, even with bytes left
    // over: those wait for POLLOUT. MSG_NOSIGNAL turns a broken connection into an error instead
    // of a SIGPIPE, which by default ends the process.
    auto flush = [&](SClient& client) {
        while (!client.out.empty()) {
            const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                client.out.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false; // the peer is gone
        }
        // Reached only with out empty, so the peer gets the last reply before the end of the
        // stream.
        if (client.closing && !client.shutdownSent) {
            ::shutdown(client.fd, SHUT_WR);
            client.shutdownSent = true;
        }
        return true;
    };
    auto queueReply = [&](SClient& client, const std::string& reply) {
        // A reply that does not fit is dropped whole, so the peer never receives half a line.
        if (client.out.size() + reply.size() > kMaxPendingReply) {
            if (!client.dropNoted)
                Logging::Log(LOG_WARN, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                             "client socket=%d reads no replies; later replies are dropped",
                             client.fd);
            client.dropNoted = true;
            return;
        }
        client.out += reply;
    };
    // Does not close the socket at once: closing with unread input makes TCP reset the connection,
    // which can cost the peer the last reply. Until the deadline, further input is read and thrown
    // away.
    auto startClosing = [&](SClient& client) {
        client.closing = true;
        client.deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    };
    // False when the client is to be closed now.
    auto readClient = [&](SClient& client) {
        // One recv per round and client, so a client that sends without pause cannot keep the
        // others waiting. Whatever is left makes poll report the socket again.
        const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            if (!IsConnectionLost(errno))
                Logging::Log(LOG_WARN, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                             "recv on socket=%d failed, errno=%d", client.fd, errno);
            return false;
        }
        if (client.closing)
            return true; // what a closing client still sends is dropped
        client.lastHeard = Clock::now();
        client.scanner.Feed(buffer.data(), static_cast<size_t>(n));
        std::string text;
        // One read may complete several messages or none. Their replies are collected in order and
        // sent together below.
        for (;;) {
            const CCommandScanner::EResult result = client.scanner.Next(text);
            if (result == CCommandScanner::EResult::NONE)
                break;
            if (result == CCommandScanner::EResult::OVERSIZED) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                             "message larger than %u bytes on socket=%d; closing",
                             static_cast<unsigned>(CCommandScanner::kMaxMessageBytes), client.fd);
                queueReply(client,
                           CCommandParser::ErrorReply(
                               "message larger than " +
                               std::to_string(CCommandScanner::kMaxMessageBytes) + " bytes"));
                startClosing(client);
                break;
            }
            // Calling an empty std::function would throw, so a server without a callback answers
            // an error line instead.
            queueReply(client, state->callback ? state->callback(text)
                                               : CCommandParser::ErrorReply("not ready"));
        }
        // Tries to send right away; POLLOUT is needed only for what the socket does not take now.
        return flush(client);
    };
    // Takes over the descriptor: it ends up in the client list or is closed here.
    auto admit = [&](int fd) {
        if (state->clients.size() >= kMaxClients) {
            // Make room by closing the client silent longest, when it has been silent long enough.
            SClient* oldest = nullptr;
            // Closing clients are passed over, since their own deadline removes them soon.
            for (auto& client : state->clients)
                if (!client->closing && (!oldest || client->lastHeard < oldest->lastHeard))
                    oldest = client.get();
            const auto limit = std::chrono::milliseconds(state->idleLimitMs->load());
            if (oldest && Clock::now() - oldest->lastHeard > limit) {
                Logging::Log(LOG_INFO, LOG_LOCATION("CTCPServerCommunication", "ListenThread"),
                             "Connection(socket=%d) silent too long, closed for a new client",
                             oldest->fd);
                ::close(oldest->fd);
                oldest->fd = -1;
                std::erase_if(state->clients, [](const auto& c) { return c->fd < 0; });
            }
        }
        // Still full when nobody was silent beyond the limit. The refusal is sent in one attempt,
        // as there is no client entry to keep a remainder in.
        if (state->clients.size() >= kMaxClients) {
            const std::string reply = CCommandParser::ErrorReply("too many clients");
            (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            Logging::Log(LOG_WARN, LOG_LOCATION("CTCPServerCommunication", "ListenThread"),
                         "too many clients (%u); new connection refused",
                         static_cast<unsigned>(kMaxClients));
            return;
        }
        auto client = std::make_unique<SClient>();
        client->fd = fd;
        client->lastHeard = Clock::now();
        Logging::Log(LOG_INFO, LOG_LOCATION("CTCPServerCommunication", "ListenThread"),
                     "New connection(socket=%u) was established", static_cast<unsigned>(fd));
        state->clients.push_back(std::move(client));
    };

    // Out of descriptors, a pending connection keeps the socket readable: accepting pauses
    // instead of spinning, and the failure is logged once.
    Clock::time_point acceptResumes{};
    bool acceptFailureLogged = false;
    // The poll list is rebuilt each round: the wake pipe at 0, the listening socket at 1, then the
    // clients in list order, so client i is at i + 2.
    for (;;) {
        const auto now = Clock::now();
        const bool acceptPaused = now < acceptResumes;
        fds.clear();
        fds.push_back({state->wakeRead, POLLIN, 0});
        // During a pause the socket keeps its place with no events requested, so the positions
        // after it do not shift.
        fds.push_back({state->listenFd, static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
        int timeout = -1;
        // The cast to milliseconds rounds down, so one is added: with 0.4 ms left, a timeout of 0
        // would make the loop spin until the time is reached.
        if (acceptPaused)
            timeout = static_cast<int>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(acceptResumes - now)
                              .count()) +
                      1;
        for (auto& client : state->clients) {
            short events = POLLIN;
            // Asked for only with bytes waiting; an idle socket is nearly always writable and
            // would make poll return at once.
            if (!client->out.empty())
                events |= POLLOUT;
            fds.push_back({client->fd, events, 0});
            if (client->closing) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(client->deadline - now)
                        .count();
                const int wait = left < 0 ? 0 : static_cast<int>(left) + 1;
                // The earliest deadline wins. The -1 for no limit is replaced first, because min
                // would otherwise keep it and the deadline could pass unnoticed.
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // After EINTR or a timeout the revents are still 0, so the round goes on and does nothing
        // for the clients but check deadlines.
        if (ready < 0 && errno != EINTR) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                         "poll failed, errno=%d", errno);
            break;
        }
        if (ready > 0 && fds[0].revents)
            break; // asked to stop

        // Clients first: the descriptors of fds refer to them by position.
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled; ++i) {
            SClient& client = *state->clients[i];
            const short revents = fds[i + 2].revents;
            bool keep = true;
            // POLLHUP and POLLERR are reported without being asked for. Reading is what turns them
            // into an end of stream or an error, and so into a close.
            if (revents & (POLLIN | POLLHUP | POLLERR))
                keep = readClient(client);
            if (keep && (revents & POLLOUT))
                keep = flush(client);
            // Ends a closing client whose peer neither closes its side nor takes the last reply.
            if (keep && client.closing && Clock::now() >= client.deadline)
                keep = false;
            if (!keep) {
                Logging::Log(LOG_INFO, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                             "Connection(socket=%d) closed", client.fd);
                ::close(client.fd);
                // Only marked here and removed after the loop; erasing at once would move the
                // later clients away from their places in fds.
                client.fd = -1;
            }
        }
        std::erase_if(state->clients, [](const auto& c) { return c->fd < 0; });

        if (ready > 0 && (fds[1].revents & POLLIN)) {
            for (;;) {
                const int fd =
                    ::accept4(state->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    // Neither error says anything about the next connection: the call was
                    // interrupted, or the peer left before being accepted.
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        if (!acceptFailureLogged)
                            Logging::Log(LOG_WARN,
                                         LOG_LOCATION("CTCPServerCommunication", "ListenThread"),
                                         "accept function return, LastError = %u",
                                         static_cast<unsigned>(errno));
                        acceptFailureLogged = true;
                        acceptResumes = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
                    }
                    break;
                }
                // A success ends the spell of failures, so the next one is logged again.
                acceptFailureLogged = false;
                admit(fd);
            }
        }
        state->clientCount = state->clients.size();
    }
    for (auto& client : state->clients)
        ::close(client->fd);
    // Emptied so that the state's destructor does not close the same numbers again, which other
    // files may have been given by then. The listening socket and the pipe are left to that
    // destructor.
    state->clients.clear();
    state->clientCount = 0;
    if (!state->quiet)
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CTCPServerCommunication", "ReadThread"),
                     "Exit Thread(TID:%u)", tid);
}
