// A stand-in device-communication library for the tests: the DevComm_ exports the core binds,
// a reader thread of its own that delivers frames the way a device's reader thread does, a
// record of every write, scripted link states and results, and scripted answers to writes.
#include "Cores/device/DevCommApi.h"
#include "Cores/services/CommSettings.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One CFakeLibrary, reached through Fake(), holds the state, and the exports forward to it. A
// write goes through SendCommand, which checks the link state and the scripted result, records the
// bytes and queues the scripted answers that match. Inject queues a frame directly. Both kinds of
// frame reach the message callback in queue order on ReaderThread, while status callbacks run on
// the thread that calls SetStatus. A device needs status 1 before its writes are accepted, so a
// test sets the status after Reset and before the first write.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kDevices = 8;

struct Frame {
    int device = 0;
    int protocol = 0;
    std::vector<uint8_t> bytes;
    uint32_t targetTs = 0;
};

struct Sent {
    int device = 0;
    int protocol = 0;
    std::vector<uint8_t> bytes;
};

// A scripted answer: delivered after the nth write counted from the last reset, or after
// every write when nth is 0.
struct Answer {
    int nth = 0;
    Frame frame;
};

// m_lock guards the state, and callbacks are called only after it is released, so a callback may
// call the exports again. The exception is Inject: called from the message callback, it would wait
// for the very thread it runs on.
class CFakeLibrary {
public:
    ~CFakeLibrary() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set under the lock so that the reader cannot miss it between testing its condition
            // and going to sleep. Frames still queued are dropped, since the reader tests m_quit
            // before it takes one.
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_reader.joinable())
            m_reader.join();
    }

    // The two frame counters keep their values, because an Inject under way compares
    // m_deliveredCount with its ticket and would go on waiting if the count fell back to 0.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messageUser = nullptr;
        m_messageFunc = nullptr;
        m_statusFuncs.clear();
        for (int& s : m_status)
            s = -1;
        m_settings = CCommSettings();
        m_results.clear();
        m_calls.clear();
        m_sent.clear();
        m_answers.clear();
    }

    int RegMessageFunc(void* user, DevCommMessageFunc func) {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first registration stays until UnregMessageFunc or Reset; a later one is ignored yet
        // still answers 0.
        if (!m_messageFunc) {
            m_messageUser = user;
            m_messageFunc = func;
        }
        return 0;
    }
    int UnregMessageFunc() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messageUser = nullptr;
        m_messageFunc = nullptr;
        return 0;
    }
    bool HasMessageFunc() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messageFunc != nullptr;
    }

    int RegStatusFunc(void* user, DevCommStatusFunc func) {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::pair<void*, DevCommStatusFunc> pair{user, func};
        bool known = false;
        // The pair is the identity: the same function with another user becomes a second entry,
        // while an exact repeat is called once. A scripted failure does not undo the registration.
        for (const auto& p : m_statusFuncs)
            known = known || p == pair;
        if (!known)
            m_statusFuncs.push_back(pair);
        return ResultOf("DevComm_RegStatusFunc");
    }

    // Changes the state and calls the status callbacks on this thread, as the library does on
    // the thread that changed the state.
    void SetStatus(int device, int status, int protocol, int textMode) {
        std::vector<std::pair<void*, DevCommStatusFunc>> funcs;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (device >= 0 && device < kDevices)
                m_status[device] = status;
            // The copy lets the callbacks run without the lock, so one may ask for the status or
            // register another without blocking itself. A device outside 0 to 7 changes no state
            // but is still announced.
            funcs = m_statusFuncs;
        }
        for (const auto& [user, func] : funcs)
            func(user, device, status, protocol, textMode);
    }
    int Status(int device) {
        std::lock_guard<std::mutex> lock(m_lock);
        return device >= 0 && device < kDevices ? m_status[device] : -1;
    }

    int GetCommSettings(int, CCommSettings* settings) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Filled in even when the scripted result is a failure. The device number is ignored: one
        // set of settings serves them all.
        if (settings)
            *settings = m_settings;
        return ResultOf("DevComm_GetCommSettings");
    }
    int SetCommSettings(const CCommSettings& settings) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_settings = settings;
        return ResultOf("DevComm_SetCommSettings");
    }

    int Result(const char* function) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_calls[function];
        return ResultOf(function);
    }
    int CallCount(const char* function) {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_calls.find(function);
        return it == m_calls.end() ? 0 : it->second;
    }
    void SetResult(const char* function, int result) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_results[function] = result;
    }

    int SendCommand(int device, int protocol, const uint8_t* data, int length) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The link check comes before the scripted result, so a device whose status is not 1
        // answers 30 whatever SetResult holds.
        if (device < 0 || device >= kDevices || m_status[device] != 1)
            return 30;
        const int result = ResultOf("DevComm_SendCommand");
        // A scripted failure returns before anything is recorded, so it counts neither for
        // SentCount nor for nth. With nth at 2, a failed write between two good ones leaves the
        // answer to the second good one.
        if (result != 0)
            return result;
        Sent sent;
        sent.device = device;
        sent.protocol = protocol;
        if (data && length > 0)
            sent.bytes.assign(data, data + length);
        m_sent.push_back(std::move(sent));
        const int count = static_cast<int>(m_sent.size());
        // The count already includes this write, so nth 1 fires on the first. Answers are copied
        // and stay in the list, so one with nth 0 fires again on each write; a callback that
        // writes on every frame would then keep itself going.
        for (const Answer& answer : m_answers)
            if (answer.nth == 0 || answer.nth == count)
                QueueLocked(answer.frame);
        // Released first so that the woken threads can take the lock at once. The write does not
        // wait for its answer, which lets the message callback write from the reader thread.
        lock.unlock();
        m_wake.notify_all();
        m_written.notify_all();
        return 0;
    }

    bool WaitForSends(int count, uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is tested before sleeping, so writes already made count at once, and a
        // wakeup with too few writes goes on waiting within the same time limit.
        return m_written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return static_cast<int>(m_sent.size()) >= count; });
    }

    int SentCount() {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_sent.size());
    }
    int GetSent(int index, int* device, int* protocol, uint8_t* buffer, int capacity) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index < 0 || index >= static_cast<int>(m_sent.size()))
            return -1;
        const Sent& sent = m_sent[index];
        if (device)
            *device = sent.device;
        if (protocol)
            *protocol = sent.protocol;
        // The full length is returned whatever was copied: 10 bytes into a buffer of 4 copies 4
        // and returns 10. A null buffer therefore just asks for the size.
        const int length = static_cast<int>(sent.bytes.size());
        if (buffer && capacity > 0 && length > 0)
            std::memcpy(buffer, sent.bytes.data(), std::min(length, capacity));
        return length;
    }

    void AnswerSend(int nth, Frame frame) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.push_back(Answer{nth, std::move(frame)});
    }

    // Queues the frame for the reader thread and returns once the callback has returned.
    void Inject(Frame frame) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The ticket is the frame's place among all frames ever queued. Frames leave in order, so
        // with 3 queued before, the ticket is 4 and this frame is done once m_deliveredCount
        // reaches 4.
        const uint64_t ticket = QueueLocked(std::move(frame));
        m_wake.notify_all();
        m_delivered.wait(lock, [&] { return m_deliveredCount >= ticket; });
    }

private:
    // Needs m_lock held. A function without a scripted result answers 0.
    int ResultOf(const char* function) const {
        const auto it = m_results.find(function);
        return it == m_results.end() ? 0 : it->second;
    }

    // Needs m_lock held, and the caller must notify m_wake afterwards. The reader starts with the
    // first frame and blocks on the lock until the caller lets go.
    uint64_t QueueLocked(Frame frame) {
        if (!m_reader.joinable())
            m_reader = std::thread([this] { ReaderThread(); });
        m_frames.push_back(std::move(frame));
        return ++m_queuedCount;
    }

    void ReaderThread() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || !m_frames.empty(); });
            if (m_quit)
                return;
            Frame frame = std::move(m_frames.front());
            m_frames.pop_front();
            // The callback is read when the frame is taken, not when it was queued, so a
            // registration made in between receives it.
            void* user = m_messageUser;
            DevCommMessageFunc func = m_messageFunc;
            // Called without the lock, as the library calls its callback.
            lock.unlock();
            if (func)
                func(user, frame.device, frame.protocol, frame.bytes.data(),
                     static_cast<int>(frame.bytes.size()), frame.targetTs);
            lock.lock();
            // Counted after the callback has returned, and also when there was none, so Inject
            // ends in either case. All waiters are woken because several Inject calls may hold
            // different tickets.
            ++m_deliveredCount;
            m_delivered.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_delivered;
    std::condition_variable m_written;
    void* m_messageUser = nullptr;
    DevCommMessageFunc m_messageFunc = nullptr;
    std::vector<std::pair<void*, DevCommStatusFunc>> m_statusFuncs;
    // Raising kDevices needs more values here, since entries left out would start at 0 instead of
    // -1.
    int m_status[kDevices] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CCommSettings m_settings;
    std::map<std::string, int> m_results;
    std::map<std::string, int> m_calls; // of the exports that answer through Result
    std::vector<Sent> m_sent;
    std::vector<Answer> m_answers;
    std::deque<Frame> m_frames;
    uint64_t m_queuedCount = 0;
    uint64_t m_deliveredCount = 0;
    bool m_quit = false;
    std::thread m_reader;
};

// Built on first use; its destructor stops and joins the reader thread.
CFakeLibrary& Fake() {
    static CFakeLibrary fake;
    return fake;
}

// Copies the caller's bytes, as a queued or scripted frame outlives the buffer they came from.
// Null data or a length of 0 or less gives an empty frame.
Frame MakeFrame(int device, int protocol, const uint8_t* data, int length, uint32_t targetTs) {
    Frame frame;
    frame.device = device;
    frame.protocol = protocol;
    if (data && length > 0)
        frame.bytes.assign(data, data + length);
    frame.targetTs = targetTs;
    return frame;
}
} // namespace

// --- The library's exports --------------------------------------------------------------------

FAKE_EXPORT int DevComm_RegMessageFunc(void* user, DevCommMessageFunc func) {
    return Fake().RegMessageFunc(user, func);
}
FAKE_EXPORT int DevComm_UnregMessageFunc() {
    return Fake().UnregMessageFunc();
}
FAKE_EXPORT int DevComm_SendCommand(int device, int protocol, const uint8_t* data, int length) {
    return Fake().SendCommand(device, protocol, data, length);
}
FAKE_EXPORT int DevComm_GetCommSettings(int device, CCommSettings* settings) {
    return Fake().GetCommSettings(device, settings);
}
FAKE_EXPORT int DevComm_SetCommSettings(CCommSettings settings) {
    return Fake().SetCommSettings(settings);
}
FAKE_EXPORT int DevComm_RegStatusFunc(void* user, DevCommStatusFunc func) {
    return Fake().RegStatusFunc(user, func);
}
FAKE_EXPORT int DevComm_GetConnectionStatus(int device) {
    return Fake().Status(device);
}
FAKE_EXPORT int DevComm_EnableDev(int) {
    return Fake().Result("DevComm_EnableDev");
}
FAKE_EXPORT int DevComm_DisableDev(int) {
    return Fake().Result("DevComm_DisableDev");
}

// --- The tests' controls ------------------------------------------------------------------------

FAKE_EXPORT void FakeComm_Reset() {
    Fake().Reset();
}
FAKE_EXPORT int FakeComm_CallCount(const char* function) {
    return Fake().CallCount(function);
}
FAKE_EXPORT int FakeComm_HasMessageFunc() {
    return Fake().HasMessageFunc() ? 1 : 0;
}
FAKE_EXPORT void FakeComm_SetStatus(int device, int status, int protocol, int textMode) {
    Fake().SetStatus(device, status, protocol, textMode);
}
FAKE_EXPORT void FakeComm_SetResult(const char* function, int result) {
    Fake().SetResult(function, result);
}
FAKE_EXPORT int FakeComm_SentCount() {
    return Fake().SentCount();
}
FAKE_EXPORT int FakeComm_GetSent(int index, int* device, int* protocol, uint8_t* buffer,
                                 int capacity) {
    return Fake().GetSent(index, device, protocol, buffer, capacity);
}
FAKE_EXPORT int FakeComm_WaitForSends(int count, uint32_t timeoutMs) {
    return Fake().WaitForSends(count, timeoutMs) ? 1 : 0;
}
FAKE_EXPORT void FakeComm_Inject(int device, int protocol, const uint8_t* data, int length,
                                 uint32_t targetTs) {
    Fake().Inject(MakeFrame(device, protocol, data, length, targetTs));
}
FAKE_EXPORT void FakeComm_AnswerSend(int nth, int device, int protocol, const uint8_t* data,
                                     int length, uint32_t targetTs) {
    Fake().AnswerSend(nth, MakeFrame(device, protocol, data, length, targetTs));
}
