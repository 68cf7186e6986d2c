// What the command engine's tests share: a bus listener that records the engine's calls and
// answers its queries, a loopback client, a free port, and the module's own log read back.
#pragma once

#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/Message.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The bus as the main frame would answer it, with every command the engine made.
class CBusRecorder : public ImcListener {
public:
    struct SCall {
        uint32_t id;
        std::string text; // caller for start and stop, path for save and updatedb
        bool forwarded;
    };

    explicit CBusRecorder(std::string loggingPath) : m_loggingPath(std::move(loggingPath)) {
        for (uint32_t id : {IMC_GET_LOGGINGPATH, IMC_GET_PLAYSTATE, IMC_START, IMC_STOP,
                            IMC_IPC_SAVE_LOG, IMC_IPC_UPDATE_DATABASE})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CBusRecorder() override { m_receiver.Unregister(); }

    long OnMessageReceived(CMessage* pMsg) override {
        switch (pMsg->GetMsgId()) {
        case IMC_GET_LOGGINGPATH:
            static_cast<CMsgGetLoggingPath*>(pMsg)->m_strPath = m_loggingPath;
            return 0;
        case IMC_GET_PLAYSTATE:
            static_cast<CMsgGetPlayState*>(pMsg)->m_nState = m_playState;
            return 0;
        case IMC_START:
        case IMC_STOP: {
            auto* msg = static_cast<CMsgPlayControl*>(pMsg);
            Record({pMsg->GetMsgId(), msg->m_strCaller, msg->m_bForwarded});
            return -1;
        }
        case IMC_IPC_SAVE_LOG:
            Record({pMsg->GetMsgId(), static_cast<CMsgSaveLog*>(pMsg)->m_strPath, false});
            return 0;
        case IMC_IPC_UPDATE_DATABASE:
            Record(
                {pMsg->GetMsgId(), static_cast<CMsgUpdateDatabaseFile*>(pMsg)->m_strPath, false});
            return 0;
        }
        return 0;
    }

    // Waits until count calls were made (or the time is up) and answers them all.
    std::vector<SCall> WaitCalls(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<SCall> Calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

    std::atomic<int> m_playState{PLAYSTATE_STOPPED};

private:
    void Record(SCall call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }

    std::string m_loggingPath;
    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SCall> m_calls;
};

// A port nobody listens on right now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// One loopback connection, read line by line.
class CTestClient {
public:
    explicit CTestClient(int port, const char* host = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &address.sin_addr);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        m_error = m_connected ? 0 : errno;
    }
    ~CTestClient() { Close(); }
    CTestClient(const CTestClient&) = delete;
    CTestClient& operator=(const CTestClient&) = delete;

    bool Connected() const { return m_connected; }
    int Error() const { return m_error; }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    // The next reply line without its line feed; empty when none came in time or the server
    // closed the connection.
    std::string ReadLine(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (!WaitReadable(until))
                return std::string();
            char chunk[4096];
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_closed = true;
                return std::string();
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // True when the server closed the connection within limit (bytes before the end are read).
    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_closed) {
            if (!WaitReadable(until))
                return false;
            char chunk[4096];
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                m_closed = true;
            else
                m_buffer.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(left)) > 0;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    int m_error = 0;
    std::string m_buffer;
};

// The module's log, UTF-16LE with ASCII texts here, as lines.
inline std::vector<std::string> ReadModuleLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        text += raw[i + 1] == 0 ? raw[i] : '?';
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

// A log line of level that holds needle, a location matched by class and method (the line
// number is left out on both sides); waits for the writer thread up to limit. Empty when none
// came.
inline std::string WaitLogLine(const std::string& path, const std::string& level,
                               const std::string& needle,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    static const std::regex number(" \\(L[0-9]+\\)");
    const std::string want = std::regex_replace(needle, number, "");
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        for (const std::string& line : ReadModuleLog(path))
            if (std::regex_replace(line, number, "").find(want) != std::string::npos &&
                line.find(" " + level + " T:") != std::string::npos)
                return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return std::string();
}
