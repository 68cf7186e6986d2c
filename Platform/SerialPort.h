// A serial port (a tty device) opened exclusively in raw mode at any line rate, with waits that a
// wake handle can break and output that can be drained or discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/types.h>

namespace Platform {

// A handle that poll() can wait on and that any thread can signal; it stays signalled until
// cleared.
class WakeHandle {
public:
    WakeHandle();
    ~WakeHandle();
    WakeHandle(const WakeHandle&) = delete;
    WakeHandle& operator=(const WakeHandle&) = delete;

    void Set();
    void Clear();
    bool IsSet() const;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class PortWait {
    Ready, // the port can be read (or written)
    Woken, // one of the wake handles is set
    TimedOut,
    HangUp, // the other end is gone
    Error,
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for reading and writing, not as controlling terminal, non-blocking, and
    // takes it exclusively (TIOCEXCL against other openers, flock against cooperating ones).
    // 0 or the errno of the failing step; on failure nothing stays open.
    int Open(const std::string& path);
    // 0 or the errno of close(); the port counts as closed either way.
    int Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    // Raw 8N1 without flow control (neither RTS/CTS nor XON/XOFF), receiver on, modem status
    // lines ignored, reads returning at once with what has arrived; the rate can be any value.
    // A rate of 0 (which would hang up the line) is refused with EINVAL. 0 or errno.
    int Configure(uint32_t baudRate);
    // Waits until queued output has gone out (up to drainLimitMs; ETIMEDOUT, rate unchanged,
    // when it has not), then the new rate takes effect. 0 or errno.
    int SetBaudRate(uint32_t baudRate, int drainLimitMs);
    int GetBaudRate(uint32_t& baudRate) const;
    // One or two stop bits; the other line settings stay. 0 or errno.
    int SetStopBits(int stopBits);
    // The stop bits of any tty descriptor (on a pseudo-terminal master: the slave's).
    static int GetStopBits(int fd, int& stopBits);
    // The output rate of any tty descriptor; on a pseudo-terminal master it is the one the slave
    // was set to.
    static int GetBaudRate(int fd, uint32_t& baudRate);
    // Sets DTR and RTS. A port without modem lines (a pseudo-terminal) counts as done. 0 or errno.
    int SetModemLines(bool dtr, bool rts);
    // Discards unread input and/or unsent output. 0 or errno.
    int Discard(bool input, bool output);

    // Waits until the port can be read (forWrite false) or written, a wake handle is set, or ms
    // pass (negative: no limit). A port that has data and has hung up answers Ready first, so
    // that the data is read before the hang-up is seen.
    PortWait Wait(bool forWrite, int ms, std::initializer_list<const WakeHandle*> wakes) const;

    // The other end is gone (modem unplugged, pseudo-terminal master closed).
    bool HasHungUp() const;

    // Non-blocking transfers: bytes moved, or -1 with errno set (EAGAIN when nothing can move).
    ssize_t Read(void* dest, size_t length);
    ssize_t Write(const void* data, size_t length);

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace Platform
