// The pseudo-terminal modem. posix_openpt rather than openpty: openpty's header brings in
// <termios.h>, whose struct clashes with the termios2 the program under test uses.
#include "tools/modemsim/ModemSim.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ModemSim {

namespace {

// Plays a modem on the master side of a pseudo-terminal with two threads. Send queues bytes, which
// the writer thread passes on in random chunks at the set pace; the reader thread collects what
// the program writes and hands it to the responder, which may answer through Send. One mutex
// guards the queue, counters and settings, and one condition variable announces changes to the
// waiting calls. Unplug stops both threads before it closes the descriptors, and the object cannot
// be used for traffic afterwards.
constexpr int kReaderSliceMs = 20;

} // namespace

CModemSim::CModemSim(uint64_t seed) : m_rng(seed) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    char name[128];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        // close may overwrite errno, so the cause is saved first.
        const int err = errno;
        ::close(m_master);
        throw std::runtime_error(std::string("pseudo-terminal slave: ") + std::strerror(err));
    }
    m_slavePath = name;
    // Holding a slave descriptor open keeps the master from reporting a hangup whenever the
    // program closes its own, and lets SlaveInputQueued ask for unread bytes.
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int flags = fcntl(m_master, F_GETFL);
    // With a non-blocking master a full line gives EAGAIN, so the writer can wait in poll, where
    // Unplug can wake it.
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    m_writer = std::thread([this] { WriterLoop(); });
    m_reader = std::thread([this] { ReaderLoop(); });
}

CModemSim::~CModemSim() {
    Unplug();
}

void CModemSim::SetPacing(const Pacing& pacing) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pacing = pacing;
    // A chunk of 0 would move nothing. A maximum below the minimum is raised to it, so 8 and 4
    // become a fixed 8.
    if (m_pacing.minChunk == 0)
        m_pacing.minChunk = 1;
    if (m_pacing.maxChunk < m_pacing.minChunk)
        m_pacing.maxChunk = m_pacing.minChunk;
}

void CModemSim::Send(std::vector<uint8_t> bytes) {
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_unplugged)
        return;
    m_pending += bytes.size();
    m_queue.push_back(std::move(bytes));
    m_changed.notify_all();
}

void CModemSim::Send(const std::string& text) {
    Send(std::vector<uint8_t>(text.begin(), text.end()));
}

// Waits for the program to read the first part, so that the two arrive in separate reads; after
// waitMs the rest is sent anyway. A firstPart beyond the text sends it whole, and Send drops the
// empty rest.
void CModemSim::SendSplit(const std::string& text, size_t firstPart, int waitMs) {
    firstPart = std::min(firstPart, text.size());
    Send(text.substr(0, firstPart));
    WaitDrained(waitMs);
    Send(text.substr(firstPart));
}

size_t CModemSim::Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending;
}

size_t CModemSim::SlaveInputQueued() const {
    int queued = 0;
    if (m_slaveHold < 0 || ioctl(m_slaveHold, FIONREAD, &queued) != 0)
        return 0;
    return queued > 0 ? static_cast<size_t>(queued) : 0;
}

// Drained means that the queue is empty, no write is under way and the program has read everything
// from the slave. Only the first two are signalled, so the kernel's queue is polled every 2 ms
// until the deadline.
bool CModemSim::WaitDrained(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait_until(lock, deadline,
                                 [&] { return (m_pending == 0 && !m_writing) || m_unplugged; });
            if (m_unplugged)
                return false;
        }
        // Written bytes pass the kernel's buffers before the program can read them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Pending() == 0 && SlaveInputQueued() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

bool CModemSim::WaitPendingBelow(size_t bytes, int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // An unplug ends the wait early but still counts as failure.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_pending < bytes || m_unplugged;
    }) && !m_unplugged;
}

std::vector<uint8_t> CModemSim::Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

// The count runs from the last ClearReceived, not from this call, so bytes that came earlier count
// too.
bool CModemSim::WaitReceived(size_t bytes, int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return m_received.size() >= bytes; });
}

void CModemSim::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_received.clear();
}

void CModemSim::PauseReading(bool pause) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pauseReading = pause;
}

void CModemSim::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_responder = std::move(responder);
}

uint32_t CModemSim::BaudRate() const {
    // Holding the lock through the query keeps Unplug from closing the descriptor in the middle of
    // it.
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t rate = 0;
    if (m_unplugged || Platform::SerialPort::GetBaudRate(m_master, rate) != 0)
        return 0;
    return rate;
}

int CModemSim::StopBits() const {
    std::lock_guard<std::mutex> lock(m_lock);
    int bits = 0;
    if (m_unplugged || Platform::SerialPort::GetStopBits(m_master, bits) != 0)
        return 0;
    return bits;
}

// Only the first call does the work. It must not come from a responder: that runs on the reader
// thread, which would then have to join itself.
void CModemSim::Unplug() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop)
            return;
        m_stop = true;
        m_changed.notify_all();
    }
    // The condition variable reaches a writer waiting for data or pace; this reaches either thread
    // inside poll.
    m_wake.Set();
    if (m_writer.joinable())
        m_writer.join();
    if (m_reader.joinable())
        m_reader.join();
    // The descriptors are closed only after both joins, so neither thread can use a closed or
    // reused number.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    ::close(m_master);
    m_slaveHold = -1;
    m_master = -1;
    m_unplugged = true;
    m_queue.clear();
    m_pending = 0;
    m_changed.notify_all();
}

bool CModemSim::IsUnplugged() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_unplugged;
}

void CModemSim::WriterLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        // The reference stays good while the lock is released: Send only appends, and only this
        // thread removes entries until Unplug has joined it.
        std::vector<uint8_t>& front = m_queue.front();
        const Pacing pacing = m_pacing;
        size_t chunk = pacing.minChunk;
        if (pacing.maxChunk > pacing.minChunk)
            chunk += m_rng() % (pacing.maxChunk - pacing.minChunk + 1);
        // A chunk never spans two queued sends.
        chunk = std::min(chunk, front.size() - m_queueOffset);
        if (pacing.bytesPerSecond) {
            // Paced chunks hold at most a hundredth of a second of data, 115 bytes at 11520 a
            // second, and at least one byte at rates below 100.
            chunk = std::min<size_t>(chunk, std::max<uint64_t>(1, pacing.bytesPerSecond / 100));
            const auto now = std::chrono::steady_clock::now();
            // The next chunk is due when the bytes already written would have passed at the rate:
            // 1152 bytes at 11520 a second make it 0.1 s after the start.
            auto due = m_paceStart + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::duration<double>(
                                             static_cast<double>(m_paceBytes) /
                                             static_cast<double>(pacing.bytesPerSecond)));
            // After an idle spell the count starts again, but not before the last bytes' time
            // is over: a burst never beats the rate.
            if (m_paceIdle && due <= now) {
                m_paceStart = due = now;
                m_paceBytes = 0;
            }
            m_paceIdle = false;
            if (due > now) {
                m_changed.wait_until(lock, due, [&] { return m_stop; });
                if (m_stop)
                    return;
                continue; // the queue may have changed meanwhile
            }
        }
        const unsigned gapUs =
            pacing.maxGapUs ? static_cast<unsigned>(m_rng() % (pacing.maxGapUs + 1)) : 0;
        const uint8_t* data = front.data() + m_queueOffset;
        m_writing = true;
        // Writing without the lock lets Send and the waiting calls go on while the line is full.
        lock.unlock();

        size_t done = 0;
        bool stopped = false;
        while (done < chunk) {
            const ssize_t n = ::write(m_master, data + done, chunk - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                stopped = true; // the program side is gone for good
                break;
            }
            // There is no timeout: either the line takes bytes again or Unplug sets the wake
            // descriptor.
            pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wake.Fd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                stopped = true;
                break;
            }
        }
        if (gapUs && !stopped)
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));

        lock.lock();
        m_writing = false;
        // On unplug the counters stay as they are, since Unplug clears them after the join.
        if (stopped && m_stop)
            return;
        // Bytes written before an error still count, so done may be less than chunk here.
        m_queueOffset += done;
        m_pending -= done;
        m_paceBytes += done;
        if (m_queueOffset >= m_queue.front().size()) {
            m_queue.pop_front();
            m_queueOffset = 0;
            if (m_queue.empty())
                m_paceIdle = true;
        }
        if (stopped) { // write error: drop what is left
            m_queue.clear();
            m_queueOffset = 0;
            m_pending = 0;
        }
        m_changed.notify_all();
    }
}

void CModemSim::ReaderLoop() {
    uint8_t buffer[65536];
    for (;;) {
        bool paused;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop)
                return;
            paused = m_pauseReading;
        }
        // While paused no input is asked for, so the bytes stay in the kernel and poll merely
        // times the next look at the flag.
        pollfd fds[2] = {{m_master, static_cast<short>(paused ? 0 : POLLIN), 0},
                         {m_wake.Fd(), POLLIN, 0}};
        ::poll(fds, 2, kReaderSliceMs);
        if (fds[1].revents & POLLIN)
            return;
        if (paused || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            // EIO while no slave is open; try again later.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReaderSliceMs));
            continue;
        }
        Responder responder;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The bytes are stored before the responder runs, so it already finds them in
            // Received.
            m_received.insert(m_received.end(), buffer, buffer + n);
            responder = m_responder;
            m_changed.notify_all();
        }
        // Called on a copy and without the lock, so the responder may call Send or SetResponder.
        // It gets the bytes as read, and a query may be split over several calls.
        if (responder)
            responder(*this, buffer, static_cast<size_t>(n));
    }
}

} // namespace ModemSim
