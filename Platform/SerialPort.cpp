// Serial ports through termios2, so that any rate (6,000,000 included) can be set with BOTHER.
// <termios.h> must not be included here: its struct termios clashes with the kernel's.
#include "Platform/SerialPort.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

// Opens a tty, sets its line parameters and moves bytes through a descriptor that is kept
// non-blocking, so waiting happens in poll() or in a bounded drain loop and not inside a transfer.
// A caller opens the port, configures it, then alternates Wait with Read or Write. Setting changes
// read the kernel's current termios2, alter some fields and write it back. A WakeHandle joins the
// same poll() as the port, which lets another thread end a wait. Most port calls report 0 or an
// errno value, while Read and Write follow the system call convention of -1 with errno set.
int IoctlRetry(int fd, unsigned long request, void* arg) {
    for (;;) {
        if (ioctl(fd, request, arg) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// BOTHER tells the kernel to take the rate from c_ospeed and c_ispeed as plain numbers. The old
// rate code must be cleared first because BOTHER shares the CBAUD field with it. The input
// direction has its own copy of that field, IBSHIFT bits higher, and gets the same treatment so
// that both directions run at one rate.
void SetRate(termios2& tio, uint32_t baudRate) {
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = baudRate;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = baudRate;
}

} // namespace

// An eventfd is a 64-bit counter that polls as readable while it is above zero. Non-blocking mode
// lets Clear return at once when nothing was set.
WakeHandle::WakeHandle() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeHandle::~WakeHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Each call adds one to the counter, so setting a handle that is already set just leaves it set.
void WakeHandle::Set() {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// One read takes the whole counter back to zero: three calls of Set need one Clear. On a handle
// that is not set the read fails with EAGAIN, which ends the loop.
void WakeHandle::Clear() {
    uint64_t value = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

// Polling with a zero timeout looks at the counter without consuming it, so the handle stays set
// for other waiters.
bool WakeHandle::IsSet() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

SerialPort::~SerialPort() {
    Close();
}

int SerialPort::Open(const std::string& path) {
    // An object holds one port at a time. The old one is given up before the new path is tried, so
    // a failed Open leaves the object closed.
    Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = IoctlRetry(fd, TIOCEXCL, nullptr);
    // LOCK_NB makes a port locked by another process fail at once with EWOULDBLOCK instead of
    // waiting for its owner.
    if (err == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    // The members are set only after each step has succeeded, so IsOpen never reports a
    // half-opened port.
    m_fd = fd;
    m_path = path;
    return 0;
}

int SerialPort::Close() {
    if (m_fd < 0)
        return 0;
    // The exclusive flag belongs to the terminal, not to this descriptor: another holder of the
    // terminal (a pseudo-terminal's owner) would keep it set for the next opener.
    ioctl(m_fd, TIOCNXCL);
    const int rc = ::close(m_fd); // the lock ends with the descriptor
    const int err = rc == 0 ? 0 : errno;
    // Reset whatever close() answered, because a second close of the same number could hit a
    // descriptor opened since by another thread.
    m_fd = -1;
    m_path.clear();
    return err == EINTR ? 0 : err; // after EINTR the descriptor is gone on Linux
}

int SerialPort::Configure(uint32_t baudRate) {
    if (m_fd < 0)
        return EBADF;
    if (baudRate == 0)
        return EINVAL;
    // Starting from the current settings keeps the fields that are not touched below.
    termios2 tio{};
    if (int err = IoctlRetry(m_fd, TCGETS2, &tio))
        return err;
    // Each of these flags would change, drop or act on received bytes. ICRNL, for example, turns
    // 0x0D into 0x0A, which would corrupt binary data.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // With both at zero a read waits neither for a minimum count nor for a timer; waiting is left
    // to Wait.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    SetRate(tio, baudRate);
    return IoctlRetry(m_fd, TCSETS2, &tio);
}

int SerialPort::SetBaudRate(uint32_t baudRate, int drainLimitMs) {
    if (m_fd < 0)
        return EBADF;
    if (baudRate == 0)
        return EINVAL;
    // This snapshot is written back whole after the drain, so no other code should change the line
    // settings in the meantime.
    termios2 tio{};
    if (int err = IoctlRetry(m_fd, TCGETS2, &tio))
        return err;
    // Drained by hand rather than with TCSETSW2, whose wait has no limit: a device that stopped
    // taking bytes would hold the caller for ever.
    for (int waited = 0;; ++waited) {
        int queued = 0;
        if (int err = IoctlRetry(m_fd, TIOCOUTQ, &queued))
            return err;
        if (queued <= 0)
            break;
        if (waited >= drainLimitMs)
            return ETIMEDOUT;
        ::usleep(1000);
    }
    SetRate(tio, baudRate);
    return IoctlRetry(m_fd, TCSETS2, &tio);
}

int SerialPort::SetStopBits(int stopBits) {
    if (m_fd < 0)
        return EBADF;
    if (stopBits != 1 && stopBits != 2)
        return EINVAL;
    termios2 tio{};
    if (int err = IoctlRetry(m_fd, TCGETS2, &tio))
        return err;
    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    // TCSETS2 applies at once, without waiting for queued output, so bytes still unsent may go out
    // with the new setting.
    return IoctlRetry(m_fd, TCSETS2, &tio);
}

int SerialPort::GetStopBits(int fd, int& stopBits) {
    if (fd < 0)
        return EBADF;
    termios2 tio{};
    if (int err = IoctlRetry(fd, TCGETS2, &tio))
        return err;
    // The result is written only on success; after an error the caller's variable keeps its old
    // value.
    stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return 0;
}

int SerialPort::GetBaudRate(uint32_t& baudRate) const {
    return GetBaudRate(m_fd, baudRate);
}

int SerialPort::GetBaudRate(int fd, uint32_t& baudRate) {
    if (fd < 0)
        return EBADF;
    termios2 tio{};
    if (int err = IoctlRetry(fd, TCGETS2, &tio))
        return err;
    baudRate = tio.c_ospeed;
    return 0;
}

int SerialPort::SetModemLines(bool dtr, bool rts) {
    if (m_fd < 0)
        return EBADF;
    // Each line goes into exactly one of the two masks. With dtr true and rts false, set holds
    // TIOCM_DTR and clear holds TIOCM_RTS. TIOCMBIS and TIOCMBIC touch only the bits they are
    // given, so other modem lines keep their state.
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    for (auto [request, bits] : {std::pair<unsigned long, int*>{TIOCMBIS, &set},
                                 std::pair<unsigned long, int*>{TIOCMBIC, &clear}}) {
        // When both lines go the same way, one mask is empty and its request is not needed.
        if (*bits == 0)
            continue;
        const int err = IoctlRetry(m_fd, request, bits);
        if (err == ENOTTY || err == EINVAL)
            return 0; // no modem lines on this port
        if (err != 0)
            return err;
    }
    return 0;
}

int SerialPort::Discard(bool input, bool output) {
    if (m_fd < 0)
        return EBADF;
    if (!input && !output)
        return 0;
    // TCFLSH takes its selector by value, not through a pointer, which is why the retry loop is
    // written out here instead of using IoctlRetry.
    const long which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    for (;;) {
        if (ioctl(m_fd, TCFLSH, which) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

PortWait SerialPort::Wait(bool forWrite, int ms,
                          std::initializer_list<const WakeHandle*> wakes) const {
    if (m_fd < 0)
        return PortWait::Error;
    // Slot 0 is the port, which leaves room for seven wake handles. Null entries take no slot.
    pollfd fds[8];
    nfds_t count = 0;
    fds[count++] = pollfd{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    for (const WakeHandle* w : wakes)
        if (w && count < 8)
            fds[count++] = pollfd{w->Fd(), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(fds, count, ms < 0 ? -1 : ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return PortWait::Error;
    if (rc == 0)
        return PortWait::TimedOut;
    // Wake handles are looked at before the port, so a port that constantly has data cannot keep a
    // stop request from being noticed.
    for (nfds_t i = 1; i < count; ++i)
        if (fds[i].revents & POLLIN)
            return PortWait::Woken;
    const short r = fds[0].revents;
    if (r & (forWrite ? POLLOUT : POLLIN))
        return PortWait::Ready;
    if (r & POLLHUP)
        return PortWait::HangUp;
    // Reached when poll() reports only conditions such as POLLERR or POLLNVAL.
    return PortWait::Error;
}

bool SerialPort::HasHungUp() const {
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    // poll() reports POLLHUP whether or not it was asked for. The bit has to be tested because
    // waiting input alone also makes rc 1. A closed port or a failed poll answers false.
    return rc == 1 && (p.revents & POLLHUP);
}

ssize_t SerialPort::Read(void* dest, size_t length) {
    if (m_fd < 0) {
        // Set by hand so that a closed port looks to the caller like any failed read.
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, dest, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The count can be smaller than length when the output queue fills up; the caller has to send the
// rest itself.
ssize_t SerialPort::Write(const void* data, size_t length) {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::write(m_fd, data, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace Platform
