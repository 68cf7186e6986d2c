// The internal service of device 0: the version query, its answer in the trace stream and the
// version thread that announces the modem's CP version on the bus.
#include "Cores/device/InternalService.h"

#include "Cores/database/DBUtils.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"
#include "Platform/Time.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string_view>

namespace {
// One name serves for registering the receiver, for owning its queue and for releasing the
// messages taken from it, so the three uses must change together.
constexpr const char* kReceiverName = "InternalService";

// Releases a message taken from a receiver; a failing release is logged and the wait goes on.
void ReleaseMessage(CKEVOMessage* message, const char* memLocation, const char* location) {
    // Read before Delete, because the message may no longer exist afterwards and both handlers
    // still need its number for the log.
    const uint64_t number = message->m_MessageNumber;
    try {
        message->Delete(kReceiverName);
    } catch (const std::bad_alloc&) {
        Logging::Log(LOG_ERROR, memLocation,
                     "MemException throw from delete Message. Index:%" PRIu64, number);
    } catch (...) {
        Logging::Log(LOG_ERROR, location, "Exception throw from delete Message. Index:%" PRIu64,
                     number);
    }
}

// Offset of needle within the first size bytes of text, or npos.
size_t Find(const uint8_t* text, size_t size, std::string_view needle) {
    // A view over the raw bytes: nothing is copied and no terminating zero is needed, since the
    // search stops at size.
    const std::string_view haystack(reinterpret_cast<const char*>(text), size);
    return haystack.find(needle);
}

// Length of the text before its first zero byte, at most size.
size_t TextLength(const uint8_t* text, size_t size) {
    const void* zero = std::memchr(text, 0, size);
    return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : size;
}

// Copies the payload from offset at to its end into buffer (at most size bytes); the count.
size_t CopyFrom(const CKEVOMessage& message, size_t at, uint8_t* buffer, uint32_t size) {
    // The offset must not lie beyond the payload, or the unsigned subtraction would wrap; both
    // matchers pass an offset they have just found inside it. With a 30-byte payload, offset 20
    // and a 64-byte buffer, 10 bytes are copied. No zero is appended, so the reader has to use the
    // returned count or a buffer cleared beforehand.
    const size_t count = std::min<size_t>(static_cast<size_t>(message.GetLength()) - at, size);
    std::memcpy(buffer, message.GetPayload() + at, count);
    return count;
}

// A zero gets the warning level because ThreadFunc treats it as no usable version and asks again.
void LogVersion(const char* location, uint32_t value) {
    Logging::Log(value != 0 ? LOG_NOTICE : LOG_WARN, location, "Received CP VERSION_ID(0x%08x)",
                 value);
}
} // namespace

// Reads a hexadecimal number from text that need not be zero-terminated: it skips leading white
// space and an optional 0x, then takes digits up to the first other character. "0x1A2B;" gives
// 0x1A2B, or 6699. Text without a digit gives 0, which callers can't tell from a real zero, and a
// number too large for 32 bits gives 0xFFFFFFFF.
uint32_t CInternalService::HexValue(const uint8_t* text, size_t size) {
    size_t i = 0;
    while (i < size && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    // Both characters must lie inside the text, hence the test on i + 1. A lone "0" is not taken
    // for a prefix and is read as a digit below.
    if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint64_t value = 0;
    for (; i < size; ++i) {
        const uint8_t c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // The 64-bit type holds one digit more than the result can, so the check after each digit
        // catches the overflow before anything is lost. "100000000" reaches 0x100000000 at its
        // ninth digit and returns the limit, while leading zeros do no harm.
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

// --- The core the version thread shares --------------------------------------------------------

CInternalService::Timings CInternalService::Core::GetTimings() {
    // Returns a copy made under the lock, so that a concurrent SetTimings can't leave the caller
    // with a mix of old and new values.
    std::lock_guard<std::mutex> lock(timingsLock);
    return timings;
}

UE_errCode_t CInternalService::Core::SendCommand(uint8_t command, eTargetType target) {
    // The channel is looked up for each send and not kept, since it can be deleted in between.
    // Instance gives null for any device but 0, which becomes UE_ERR_NO_CHANNEL.
    CCommandChannel* channel = CCommandChannel::Instance(device.load());
    return channel ? channel->SendInternalServiceCommand(command, target) : UE_ERR_NO_CHANNEL;
}

// Runs one exchange with a receiver of its own that exists only for this call. A failed send skips
// the wait and its error is returned as it is, so callers can tell it from a time-out.
UE_errCode_t CInternalService::Core::SendAndWait(uint8_t command, eTargetType target,
                                                 uint16_t answerId, eTargetType answerTarget,
                                                 uint8_t* buffer, uint32_t size,
                                                 uint32_t timeoutMs) {
    // Queueing before the send, so that an early answer is caught.
    CKEVOMessageReceiver receiver;
    receiver.SetReceiverName(kReceiverName);
    receiver.SetFifoOwnerName(kReceiverName);
    receiver.Register(true);
    Logging::Log(LOG_INFO, LOG_LOCATION("CInternalService", "SendInternalServiceCommandAndWait"),
                 "Sending IS Command...");
    UE_errCode_t result = SendCommand(command, target);
    if (result != UE_ERR_NONE)
        Logging::Log(LOG_ERROR,
                     LOG_LOCATION("CInternalService", "SendInternalServiceCommandAndWait"),
                     "Send IS Command failed, UE_errCode:%d", static_cast<int>(result));
    else
        result = Wait(answerId, answerTarget, buffer, size, &receiver, timeoutMs);
    // Reached after a failed send as well as after the wait, so the receiver has left the
    // dispatcher before it goes out of scope.
    receiver.Unregister();
    return result;
}

// Accepts a packed message whose first word is the id of the version report, and copies its text
// from "0x" on into buffer. The result tells only that the report came: without a "0x" it is still
// true and buffer stays untouched, which is why ThreadFunc clears the buffer first.
bool CInternalService::Core::MatchPacked(const CKEVOMessage& message, uint8_t* buffer,
                                         uint32_t size) {
    CDBUtils* db = CDBUtils::Instance(device.load());
    if (!db)
        return false;
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    // The last argument selects reports, not commands. The second module name is tried only when
    // the first is not in the database, so the id of a single report is compared below.
    if (!db->VantraceNameToID("PLA_STRING", "get_log_version", moduleId, messageId, 1) &&
        !db->VantraceNameToID("PLA_INTERNAL_CMD", "get_log_version", moduleId, messageId, 1))
        return false;
    const uint8_t* p = message.GetPayload();
    const size_t length = static_cast<size_t>(message.GetLength());
    if (length <= 4)
        return false;
    uint32_t first = 0;
    // Copied bytewise because the payload need not be aligned for a 32-bit read.
    std::memcpy(&first, p, 4);
    if (first != messageId)
        return false;
    // The text starts at offset 8; a shorter answer carries none.
    if (length > 8) {
        // The search ends at the first zero byte, so padding behind the text can't match. For the
        // text "V 0x00010203" the prefix is found at 2, and copying starts at payload offset 8 + 2
        // = 10.
        const size_t text = TextLength(p + 8, length - 8);
        const size_t at = Find(p + 8, text, "0x");
        if (at != std::string_view::npos) {
            const size_t copied = CopyFrom(message, 8 + at, buffer, size);
            LogVersion(LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                       HexValue(buffer, copied));
        }
    }
    return true;
}

// The counterpart of MatchPacked for text lines, recognised by their marker and not by a database
// id. "LOGVERSION: 0x0102" has its prefix at offset 12, so six bytes are copied and the value is
// 0x102. A marked line without "0x" also counts as the answer and leaves buffer as it was.
bool CInternalService::Core::MatchText(const CKEVOMessage& message, uint8_t* buffer,
                                       uint32_t size) {
    const uint8_t* p = message.GetPayload();
    const size_t text = TextLength(p, static_cast<size_t>(message.GetLength()));
    if (Find(p, text, "LOGVERSION:") == std::string_view::npos)
        return false;
    const size_t at = Find(p, text, "0x");
    if (at != std::string_view::npos) {
        const size_t copied = CopyFrom(message, at, buffer, size);
        const uint32_t value = HexValue(buffer, copied);
        Logging::Log(value != 0 ? LOG_NOTICE : LOG_WARN,
                     LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                     "Received Device%d CP VERSION_ID(0x%08x)", message.m_Device, value);
    }
    return true;
}

// Takes messages from the receiver until one matches, the time runs out or a stop is requested.
// Only command id 0 has matchers; with another id every message is released unread. The target
// doesn't filter answers, it only picks the wording of the final log line.
UE_errCode_t CInternalService::Core::Wait(uint16_t commandId, eTargetType target, uint8_t* buffer,
                                          uint32_t size, CKEVOMessageReceiver* receiver,
                                          uint32_t timeoutMs) {
    if (!buffer || !receiver)
        return UE_ERR_BAD_ARGUMENT;
    UE_errCode_t result = UE_ERR_TIMEOUT;
    // A tenth of the time-out, but at least 1 ms: 3000 gives slices of 300, and 5 gives 1 where
    // the division alone would give 0.
    const uint32_t slice = std::max<uint32_t>(1, timeoutMs / 10);
    // Time since the start, so that a busy stream of other messages cannot stretch the wait.
    const uint64_t start = Platform::TickCount64();
    for (;;) {
        // With a time-out of 0 the loop ends here at once, without looking at the queue.
        const uint64_t elapsed = Platform::TickCount64() - start;
        if (elapsed >= timeoutMs)
            break;
        // The last slice is cut to the time left: with a time-out of 1000 and 950 elapsed, it
        // waits 50 and not 100.
        const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(slice, timeoutMs - elapsed));
        // Index 0 is the stop event, so the order of the list matters. Any other outcome, an
        // expired slice included, goes on to RemoveHead, which may find nothing.
        if (Platform::Event::WaitAny({&stopEvent, &receiver->GetNotEmptyEvent()}, wait) == 0) {
            result = UE_ERR_USER_BREAK;
            break;
        }
        // From here on this loop has to release the message, exactly once on whichever path it
        // takes.
        CKEVOMessage* message = receiver->RemoveHead();
        if (!message)
            continue;
        // The device is read anew for each message, so SetDeviceID also affects a wait in
        // progress. Empty messages are dropped before the matchers read their payload.
        if (message->m_Device != device.load() || message->IsEmpty() || commandId != 0) {
            ReleaseMessage(message,
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"));
            continue;
        }
        // Protocol 1 is a packed message and protocol 0 a text line. The matchers copy what they
        // need into buffer, so the message can be released before returning.
        if (message->m_Protocol == 1 && MatchPacked(*message, buffer, size)) {
            ReleaseMessage(message,
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"));
            return UE_ERR_NONE;
        }
        if (message->m_Protocol == 0 && MatchText(*message, buffer, size)) {
            ReleaseMessage(message,
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                           LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"));
            return UE_ERR_NONE;
        }
        ReleaseMessage(message, LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                       LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"));
    }
    // A stop request leads here too, so these lines are logged for UE_ERR_USER_BREAK as well as
    // for a time-out.
    if (target == 0 && commandId == 0)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                     "CP VERSION_ID is NOT received");
    else if (commandId == 0)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                     "AP VERSION_ID is NOT received");
    else if (target == 0)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                     "NOT receive CP InternalService res");
    else
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "WaitForInternalServiceCommand"),
                     "NOT receive AP InternalService res");
    return result;
}

// True when the whole pause has passed, false when a stop request cut it short.
bool CInternalService::Core::Pause(uint32_t ms) {
    return !stopEvent.Wait(ms);
}

// Asks for the version until a non-zero one arrives, then stores and announces it once and ends.
// Failed sends, time-outs and answers without a usable number each use up an attempt; when all are
// used, nothing is posted.
void CInternalService::Core::ThreadFunc(bool query) {
    // Copied once, so a later SetTimings takes effect with the next thread and not in the middle
    // of this one.
    const Timings t = GetTimings();
    if (!Pause(t.firstPauseMs) || !query)
        return;
    uint8_t buffer[kVersionBufferSize];
    for (int attempt = 1; attempt <= kVersionAttempts; ++attempt) {
        // A fresh buffer: a shorter answer must not leave digits of an earlier one behind.
        std::memset(buffer, 0, sizeof(buffer));
        const UE_errCode_t result =
            SendAndWait(0, eTargetCP, 0, eTargetCP, buffer, sizeof(buffer), t.answerTimeoutMs);
        if (result == UE_ERR_USER_BREAK) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CInternalService", "ThreadFunc"),
                         "User break the operation");
            return;
        }
        if (result != UE_ERR_NONE) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CInternalService", "ThreadFunc"),
                         "CP VERSION_ID not received. RE-TRY %d times.", attempt);
        } else {
            // The whole buffer can be passed because parsing stops at the first cleared byte
            // behind the copied text, or at the buffer's end if the text fills it.
            const uint32_t version = HexValue(buffer, sizeof(buffer));
            // Stored before the test, so a zero also replaces an earlier version, while a time-out
            // leaves the earlier one in place.
            cpVersion.store(version);
            if (version != 0) {
                Logging::Log(LOG_INFO, LOG_LOCATION("CInternalService", "ThreadFunc"),
                             "Post MsgUEVersion...");
                auto* message = new CMsgUEVersion();
                message->m_nDevice = device.load();
                message->m_bAppSide = false;
                message->m_nVersion = version;
                message->Post();
                // Gives up this thread's own reference; the message must not be used after it.
                message->DecRef();
                return;
            }
        }
        // Pauses only between attempts: three attempts would have two pauses, and the thread ends
        // right after the last failure.
        if (attempt < kVersionAttempts && !Pause(t.retryPauseMs)) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CInternalService", "ThreadFunc"),
                         "User break the operation");
            return;
        }
    }
}

// The guard keeps a failure in ThreadFunc inside this thread: it is logged, and the exit line is
// still written.
unsigned CInternalService::ThreadProc(const std::shared_ptr<Core>& core, bool query) {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CInternalService", "ThreadProc"), "Enter Thread(TID:%u)",
                 Platform::CurrentThreadId());
    if (!Platform::RunGuarded("ORVA", [&] { core->ThreadFunc(query); }))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "ThreadProc"),
                     "Exception throw from ThreadFunc.");
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CInternalService", "ThreadProc"), "Exit Thread(TID:%u)",
                 Platform::CurrentThreadId());
    return 0;
}

// --- The service -------------------------------------------------------------------------------

CInternalService::CInternalService(int device) : m_Core(std::make_shared<Core>()) {
    // The state sits in a shared core because the version thread may still be running when this
    // object is gone.
    m_Core->device.store(device);
}

CInternalService::~CInternalService() {
    // An exception leaving a destructor would end the program, so it is caught here. The wait is
    // bounded, and a thread that outlasts it goes on with its own reference to the core.
    try {
        StopGetVersionThread(kDestroyWaitMs);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CInternalService", "~CInternalService"),
                     "Exception thrown from ~CInternalService");
    }
}

UE_errCode_t CInternalService::SendInternalServiceCommand(uint8_t command, eTargetType target) {
    return m_Core->SendCommand(command, target);
}

UE_errCode_t CInternalService::SendInternalServiceCommandAndWait(
    uint8_t command, eTargetType target, uint16_t answerId, eTargetType answerTarget,
    uint8_t* buffer, uint32_t size, uint32_t timeoutMs) {
    // Runs on the caller's thread but watches the same stop event as the version thread, so
    // StopGetVersionThread can end this wait too, with UE_ERR_USER_BREAK.
    return m_Core->SendAndWait(command, target, answerId, answerTarget, buffer, size, timeoutMs);
}

UE_errCode_t CInternalService::SendInternalServiceCommandAndWait(uint8_t command, uint16_t answerId,
                                                                 uint8_t* buffer, uint32_t size,
                                                                 uint32_t timeoutMs) {
    return m_Core->SendAndWait(command, eTargetCP, answerId, eTargetCP, buffer, size, timeoutMs);
}

UE_errCode_t CInternalService::WaitForInternalServiceCommand(uint16_t commandId, eTargetType target,
                                                             uint8_t* buffer, uint32_t size,
                                                             CKEVOMessageReceiver* receiver,
                                                             uint32_t timeoutMs) {
    // The caller must have registered the receiver before sending, or an early answer is missed.
    // Messages that don't match are taken from its queue and released, not put back.
    return m_Core->Wait(commandId, target, buffer, size, receiver, timeoutMs);
}

UE_errCode_t CInternalService::WaitForInternalServiceCommand(uint16_t commandId, uint8_t* buffer,
                                                             uint32_t size,
                                                             CKEVOMessageReceiver* receiver,
                                                             uint32_t timeoutMs) {
    return m_Core->Wait(commandId, eTargetCP, buffer, size, receiver, timeoutMs);
}

void CInternalService::StartGetVersionThread(bool query, bool) {
    // Held over both the check and the start, so two callers can't each start a thread.
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    // Checked before the stop event is reset; otherwise a second start could cancel a stop request
    // the running thread has not yet seen.
    if (m_VersionThread.IsRunning()) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CInternalService", "StartGetVersionThread"),
                     "GetVersionThread(Device%d) is running, thread will not be started again.",
                     m_Core->device.load());
        return;
    }
    // A stop request ends the query that ran when it came, not every later one.
    m_Core->stopEvent.Reset();
    // The thread gets its own reference to the core and not this object, which it may outlive. It
    // ignores the event passed in by the thread class, because stopping goes through the core's
    // stop event.
    std::shared_ptr<Core> core = m_Core;
    m_VersionThread = Platform::Thread::Start(
        "GetVersion", "ORVA", [core, query](Platform::Event&) { return ThreadProc(core, query); });
}

void CInternalService::StopGetVersionThread(uint32_t timeoutMs) {
    // Set before waiting, since it is what wakes the thread from a pause or from waiting for an
    // answer.
    m_Core->stopEvent.Set();
    // Works on a copy of the handle, so the thread lock is not held during the wait and other
    // callers are not blocked by it. After a time-out the thread counts as running until it ends,
    // and StartGetVersionThread refuses a new one until then.
    Platform::Thread thread = GetVersionThread();
    if (!thread.IsValid() || thread.WaitFor(timeoutMs))
        return;
    // Never killed: the thread keeps its core alive and ends at its next wait.
    Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalService", "StopGetVersionThread"),
                 "Stop thread timeout. Terminate thread...");
}

void CInternalService::SetDeviceID(int device) {
    // Takes effect at once for a running query as well: its next send and its next message check
    // use the new index.
    m_Core->device.store(device);
}

uint32_t CInternalService::GetUECpVersion() const {
    return m_Core->cpVersion.load();
}

uint32_t CInternalService::GetUEApVersion() const {
    return m_Core->apVersion.load();
}

bool CInternalService::GetUECpInfo(CUeCpInfo& info) {
    std::lock_guard<std::mutex> lock(m_CpInfoLock);
    // Until the data has been gathered, info is left unchanged, so the caller must check the
    // result before using it.
    if (m_bCpInfoNotGathered)
        return false;
    info = m_CpInfo;
    return true;
}

void CInternalService::SetTimings(const Timings& timings) {
    std::lock_guard<std::mutex> lock(m_Core->timingsLock);
    m_Core->timings = timings;
}

Platform::Thread CInternalService::GetVersionThread() const {
    // StartGetVersionThread replaces the handle under the same lock, so the copy returned is
    // either the old thread or the new one.
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return m_VersionThread;
}
