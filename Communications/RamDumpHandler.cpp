// The RAM-dump transfer thread and its waits. Everything the thread touches lives in a context
// it shares, so a transfer that does not stop in time is left to end without anything freed.
#include "Communications/RamDumpHandler.h"

#include "Communications/CommLog.h"
#include "Communications/RamDumpProtocol.h"
#include "Communications/SessionManager.h"
#include "Cores/device/CommandChannel.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcMessages.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {
// Fetches a memory dump from a device and writes it to a file in the RamDump folder.
// StartIdleThread launches ThreadProc, which runs the transfer in ThreadFunc: confirm, switch the
// rate, handshake, ask for address and size, fetch block by block, finish, announce the file.
// Requests leave through the link, and answers come back as messages that WaitRamDumpAckAndData
// picks from the receiver. Handler and thread share the Context through a shared pointer, with the
// stop event and the progress time as their signals. However the transfer ends, ThreadProc tries
// to set the rate back.
constexpr uint64_t kAllMessages = ~uint64_t{0};

// The steady clock is used because only differences matter, and a change of the system time must
// not make a transfer look hung.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string DumpFolder() {
    return Platform::JoinPath(Platform::HomeFolder(), "RamDump");
}

// Exceptions end here, so a message that fails to delete does not break off the transfer.
void Release(CKEVOMessage* message) {
    try {
        message->Delete(CRamDumpHandler::kReceiverName);
    } catch (const std::bad_alloc&) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "WaitRamDumpAckAndData"),
                     "MemException throw from delete Message. Index:%" PRIu64,
                     message->m_MessageNumber);
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "WaitRamDumpAckAndData"),
                     "Exception throw from delete Message. Index:%" PRIu64,
                     message->m_MessageNumber);
    }
}
} // namespace

// --- The device link ------------------------------------------------

int CRamDumpDeviceLink::SendRaw(int device, const uint8_t* data, int length) {
    CCommandChannel* channel = CCommandChannel::Instance(device);
    return channel ? channel->SendCommand(data, length, 0) : UE_ERR_NO_CHANNEL;
}

int CRamDumpDeviceLink::SendAT(int device, const std::string& text) {
    CCommandChannel* channel = CCommandChannel::Instance(device);
    return channel ? channel->SendATCommand(text, 3) : UE_ERR_NO_CHANNEL;
}

CRamDumpDeviceLink::CRamDumpDeviceLink(CSessionManager* session) : m_pSession(session) {}

CSessionManager* CRamDumpDeviceLink::Session() const {
    // Looked up at each call when no session was passed in.
    return m_pSession ? m_pSession : CSessionManager::Instance();
}

bool CRamDumpDeviceLink::ChangeBaudRate(int device, bool dump) {
    return Session()->ChangeBaudRate(device, dump);
}

bool CRamDumpDeviceLink::ReopenDevice(int device) {
    return Session()->ReopenDevice(device);
}

void CRamDumpDeviceLink::ClearAnswers(int device) {
    if (CCommandChannel* channel = CCommandChannel::Instance(device))
        channel->ClearFIFO(kAllMessages);
}

// --- The transfer
// ---------------------------------------------------------------------------------

struct CRamDumpHandler::Context {
    Context(int device, std::shared_ptr<IRamDumpLink> l, const CRamDumpTimings& t)
        : nDevice(device), link(std::move(l)), timings(t) {}

    unsigned ThreadProc();
    void ThreadFunc(CKEVOMessageReceiver& receiver);
    bool SendAndWaitHandShake(CKEVOMessageReceiver& receiver, bool& stopped);
    bool GetInfo(CKEVOMessageReceiver& receiver, uint32_t& address, uint32_t& total, bool& stopped);
    bool GetData(CKEVOMessageReceiver& receiver, uint32_t address, uint32_t total,
                 uint8_t& sequence);
    bool Finish(uint8_t sequence);
    int WaitRamDumpAckAndData(int kind, std::vector<uint8_t>* dest, CKEVOMessageReceiver& receiver);
    bool WriteData(const uint8_t* data, size_t length);
    void Drain(CKEVOMessageReceiver& receiver);
    void CloseFile();
    bool Send(const std::vector<uint8_t>& bytes) {
        return link->SendRaw(nDevice, bytes.data(), static_cast<int>(bytes.size())) == 0;
    }
    bool Pause(uint32_t ms) { return stop.Wait(ms); } // true when asked to stop

    const int nDevice;
    std::shared_ptr<IRamDumpLink> link;
    CRamDumpTimings timings;
    // Only StartIdleThread resets it, so a stop request holds through all the remaining steps of a
    // transfer.
    Platform::Event stop{true, false};
    std::atomic<int64_t> lastProgress{-1}; // seconds of the start or the last accepted block
    // One scanner serves the whole transfer instead of one per message, and StartIdleThread clears
    // it before the next.
    RamDump::CHandshakeScanner scanner;

    // Guards the file and both paths, since GetDumpFilePath may be called from another thread. It
    // is not recursive: CloseFile and WriteData take it themselves and must be called without it.
    std::mutex fileLock;
    std::FILE* file = nullptr;
    std::string filePath;     // the open or last written file
    std::string lastFilePath; // the last file reported
};

// Wraps the transfer so that the cleanup after ThreadFunc runs on success, on early return and on
// an exception.
unsigned CRamDumpHandler::Context::ThreadProc() {
    const uint32_t tid = Platform::CurrentThreadId();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CRamDumpHandler", "ThreadProc"), "Enter Thread(TID:%u)",
                 tid);
    CKEVOMessageReceiver receiver;
    receiver.SetReceiverName(kReceiverName);
    receiver.SetFifoOwnerName(kReceiverName);
    // Registered before the first request goes out, so that an early answer has somewhere to
    // arrive.
    receiver.Register(true);
    try {
        ThreadFunc(receiver);
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "ThreadProc"),
                     "Exception throw from ThreadFunc.");
    }
    // Always back to the stream, whatever ended the transfer.
    bool restored = false;
    // Also runs when the rate was never switched. Unlike the loop in ThreadFunc it ignores the
    // stop event, because a stopped transfer needs the old rate back too.
    for (int i = 0; i < kBaudTries && !restored; ++i)
        restored = link->ChangeBaudRate(nDevice, false);
    if (!restored) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                     "change baudrate back failed!, device:%d, reopening it", nDevice);
        link->ReopenDevice(nDevice);
    }
    // Closes the file a failed transfer left open. After a successful one it is closed already and
    // this does nothing.
    CloseFile();
    receiver.Unregister();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CRamDumpHandler", "ThreadProc"), "Exit Thread(TID:%u)",
                 tid);
    return 0;
}

void CRamDumpHandler::Context::ThreadFunc(CKEVOMessageReceiver& receiver) {
    // The start counts as progress, so the hung limit also covers the steps before the first
    // block.
    lastProgress.store(NowSeconds());
    {
        std::lock_guard<std::mutex> lock(fileLock);
        filePath.clear();
    }
    bool confirmed = false;
    for (int i = 0; i < kMaxTries && !confirmed && !stop.IsSet(); ++i)
        confirmed = link->SendAT(nDevice, RamDump::kAssertConfirm) == 0;
    if (!confirmed) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                     "Send command RESPONSE_ASSERT ok failed");
        return;
    }
    bool switched = false;
    for (int i = 0; i < kBaudTries && !switched && !stop.IsSet(); ++i)
        switched = link->ChangeBaudRate(nDevice, true);
    if (!switched) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                     "change baudrate failed!, device:%d", nDevice);
        return;
    }
    // Tells a requested stop from a failure: both return false, but only a failure is logged as a
    // warning.
    bool stopped = false;
    if (!SendAndWaitHandShake(receiver, stopped)) {
        if (!stopped)
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "SendAndWaitHandShake failed");
        return;
    }
    uint32_t address = 0;
    uint32_t total = 0;
    if (!GetInfo(receiver, address, total, stopped)) {
        if (!stopped)
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "Send command SendRspGetInfo failed!");
        return;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                 "Ram dump of device %d: address 0x%08x, %u bytes", nDevice, address, total);
    // GetData raises this by one for each accepted block, and Finish uses the next value. A dump
    // of three blocks uses 2, 3 and 4, and the finish command carries 5.
    uint8_t sequence = 2;
    if (!GetData(receiver, address, total, sequence))
        return;
    if (!Finish(sequence)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                     "Send command SendFinishCMD failed");
        return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(fileLock);
        // The file is opened only by the first block, so a size of zero leaves it null and the
        // path empty.
        path = file ? filePath : std::string();
    }
    // Closed before the file is announced, so that whoever gets the message finds the buffered
    // data written out.
    CloseFile();
    if (path.empty()) {
        // Nothing was dumped: no file to hand on.
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                     "Ram dump of device %d held no bytes, no file", nDevice);
        return;
    }
    {
        // Stored before the message is sent, so a receiver that calls GetDumpFilePath already gets
        // this file.
        std::lock_guard<std::mutex> lock(fileLock);
        lastFilePath = path;
    }
    auto* ready = new CMsgRamDumpFileReady();
    ready->m_strFilePath = path;
    ready->Send();
    ready->DecRef();
}

// Each round pauses, waits for a handshake and replies. It goes on replying while handshakes keep
// coming, until the budget is used up or a wait times out. One reply sent is enough for success,
// so silence after it ends the search well. A pass without any reply leads to another, up to
// kHandshakePasses.
bool CRamDumpHandler::Context::SendAndWaitHandShake(CKEVOMessageReceiver& receiver, bool& stopped) {
    static const uint8_t kReply[RamDump::kHandshakeReplyLength] = {'D', 'U', 'M', 'P', 'D',
                                                                   'U', 'M', 'P', 0};
    int answered = 0;
    for (int pass = 0; pass < kHandshakePasses && answered == 0; ++pass) {
        uint32_t paused = 0;
        while (paused < timings.handshakeBudgetMs) {
            const auto before = std::chrono::steady_clock::now();
            if (Pause(timings.handshakePauseMs)) {
                stopped = true;
                return false;
            }
            // Only the measured pause counts against the budget, not the wait or the sleep after
            // the reply. A pause of 100 ms and a budget of 1000 would allow about ten rounds per
            // pass.
            paused += static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - before)
                                                .count());
            const int rc = WaitRamDumpAckAndData(kWaitHandshake, nullptr, receiver);
            if (rc == kWaitStopped) {
                stopped = true;
                return false;
            }
            if (rc != kWaitOk)
                break;
            // sizeof sends the closing zero as well. A failed send is not counted, and the loop
            // waits for the next handshake.
            if (link->SendRaw(nDevice, kReply, sizeof kReply) == 0)
                ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(timings.afterHandshakeMs));
        }
    }
    return answered > 0;
}

// Each pass sends the request afresh and gathers messages into a new answer, since one answer may
// be spread over several. The outputs are set only from a complete answer. A send that fails uses
// up a pass.
bool CRamDumpHandler::Context::GetInfo(CKEVOMessageReceiver& receiver, uint32_t& address,
                                       uint32_t& total, bool& stopped) {
    const std::vector<uint8_t> request = RamDump::BuildRequest(RamDump::kCmdGetInfo, 0);
    for (int pass = 0; pass < kMaxTries; ++pass) {
        receiver.RemoveAll(); // stale bytes would be taken for the answer
        if (!Send(request))
            continue;
        // Fewer than 8 payload bytes hold no address and size.
        RamDump::CAnswer answer(RamDump::kInfoCrcBytes, RamDump::kInfoPayload, 0xFFFF);
        RamDump::CAnswer::State state = RamDump::CAnswer::State::Incomplete;
        for (int wait = 0; wait < kMaxTries && state == RamDump::CAnswer::State::Incomplete;
             ++wait) {
            std::vector<uint8_t> bytes;
            const int rc = WaitRamDumpAckAndData(kWaitInfo, &bytes, receiver);
            if (rc == kWaitStopped) {
                stopped = true;
                return false;
            }
            // A timeout leaves the answer incomplete, which leads to the drain below and a new
            // request.
            if (rc != kWaitOk)
                break;
            answer.Append(bytes.data(), bytes.size());
            state = answer.Check();
        }
        if (state == RamDump::CAnswer::State::Complete) {
            address = RamDump::ReadLE32(answer.Payload());
            total = RamDump::ReadLE32(answer.Payload() + 4);
            return true;
        }
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "SendRspGetInfo"),
                     "Bad get-info answer (state %d), pass %d", static_cast<int>(state), pass + 1);
        Drain(receiver);
    }
    return false;
}

// Asks for one block at a time until the total is reached. With a largest block of 1024 and a
// total of 2500, the requests are for 1024, 1024 and 452 bytes. Address, sequence and count move
// on only once a block is in the file, so a repeated request is identical to the one before.
bool CRamDumpHandler::Context::GetData(CKEVOMessageReceiver& receiver, uint32_t address,
                                       uint32_t total, uint8_t& sequence) {
    uint32_t done = 0;
    int retries = 0;
    while (done < total) {
        // Counts bad answers in a row, as each accepted block sets it back to 0.
        if (retries >= kMaxTries) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "GetDataCmd failed!");
            return false;
        }
        const uint32_t block = std::min<uint32_t>(RamDump::kMaxBlock, total - done);
        const std::vector<uint8_t> request = RamDump::BuildGetData(sequence, address, block);
        // Both places where old bytes may wait are emptied before the request. Cleared after it,
        // they could lose the answer.
        receiver.RemoveAll();
        link->ClearAnswers(nDevice);
        int rc = -1;
        for (int i = 0; i < kMaxTries && rc != 0; ++i)
            rc = link->SendRaw(nDevice, request.data(), static_cast<int>(request.size()));
        if (rc != 0) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "Send command SendReqGetCMD failed, errcode:%d", rc);
            return false;
        }
        // The limits are one byte and the block asked for. An empty answer would make no progress,
        // and a longer one could push the count past the total, where the unsigned subtraction
        // above would wrap.
        RamDump::CAnswer answer(RamDump::kDataCrcBytes, 1, block);
        RamDump::CAnswer::State state = RamDump::CAnswer::State::Incomplete;
        int waitRc = kWaitOk;
        for (int wait = 0; wait < kMaxTries && state == RamDump::CAnswer::State::Incomplete;
             ++wait) {
            std::vector<uint8_t> bytes;
            waitRc = WaitRamDumpAckAndData(kWaitData, &bytes, receiver);
            if (waitRc != kWaitOk)
                break;
            answer.Append(bytes.data(), bytes.size());
            state = answer.Check();
        }
        // A timeout or a stop ends the transfer at once. Only an answer that arrived but was
        // refused is asked for again.
        if (waitRc != kWaitOk) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "Wait command SendReqGetCMD failed, ErrCode:%d", waitRc);
            return false;
        }
        if (state != RamDump::CAnswer::State::Complete) {
            // A bad CRC, a length not asked for, or never whole: the same request again.
            ++retries;
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "ThreadFunc"),
                         "Bad data answer (state %d) at 0x%08x, sequence %u, retry %d",
                         static_cast<int>(state), address, sequence, retries);
            Drain(receiver);
            continue;
        }
        // The answer may be shorter than the request. If 1024 bytes were asked for at 0x1000 and
        // 512 came, the next request starts at 0x1200.
        const uint16_t n = answer.PayloadLength();
        if (!WriteData(answer.Payload(), n))
            return false;
        address += n;
        done += n;
        // One byte wide, so 255 is followed by 0 in a long dump.
        ++sequence;
        retries = 0;
        // Refused answers do not count, so a device that sends only bad data will still pass the
        // hung limit.
        lastProgress.store(NowSeconds());
    }
    return true;
}

// True means the command was sent. No answer is waited for.
bool CRamDumpHandler::Context::Finish(uint8_t sequence) {
    const std::vector<uint8_t> request = RamDump::BuildRequest(RamDump::kCmdFinish, sequence);
    for (int i = 0; i < kMaxTries; ++i)
        if (Send(request))
            return true;
    return false;
}

// Returns at the first accepted message and leaves later ones queued, so callers call again until
// their answer is whole. Messages that do not fit are dropped without ending the wait. The queue
// is emptied before the stop event is looked at, so an answer already queued wins over a stop.
int CRamDumpHandler::Context::WaitRamDumpAckAndData(int kind, std::vector<uint8_t>* dest,
                                                    CKEVOMessageReceiver& receiver) {
    uint32_t waited = 0;
    for (;;) {
        while (CKEVOMessage* message = receiver.RemoveHead()) {
            const uint8_t* data = message->GetPayload();
            const int length = message->GetLength();
            bool accepted = false;
            if (message->m_Device == nDevice && data && length > 0 && message->m_Protocol == 3) {
                const std::string_view text(reinterpret_cast<const char*>(data),
                                            static_cast<size_t>(length));
                if (kind == kWaitHandshake) {
                    accepted = scanner.Feed(data, static_cast<size_t>(length));
                } else if (kind == kWaitInfo) {
                    // Late repeats of the handshake contain this text and must not be taken for
                    // the answer.
                    accepted = text.find("DUMP") == std::string_view::npos;
                } else if (kind == kWaitData) {
                    // No text test here: dumped memory can hold any bytes, including "DUMP".
                    accepted = true;
                }
                // Copied before Release, as the payload belongs to the message.
                if (accepted && dest && kind != kWaitHandshake)
                    dest->insert(dest->end(), data, data + length);
            }
            Release(message);
            if (accepted)
                return kWaitOk;
        }
        if (waited >= timings.answerWaitMs)
            return kWaitTimeout;
        const auto before = std::chrono::steady_clock::now();
        // The last slice is cut to what remains. With a limit of 1000 and slices of 300, a wait
        // that has used 900 ms gets 100.
        const uint32_t slice = std::min(timings.waitSliceMs, timings.answerWaitMs - waited);
        // The result is the position in the list: 0 is the stop event, 1 new messages.
        const int which = Platform::Event::WaitAny({&stop, &receiver.GetNotEmptyEvent()}, slice);
        if (which == 0)
            return kWaitStopped;
        // At least 1 is added per round. Otherwise a stream of foreign messages, each waking the
        // wait in under a millisecond, would keep the timeout from ever coming.
        waited += std::max<uint32_t>(
            1, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - before)
                                         .count()));
    }
}

// The rest of a refused answer may still be on its way; taken for the start of the next answer
// it would spoil that one too. Waits until the line is quiet for a slice.
void CRamDumpHandler::Context::Drain(CKEVOMessageReceiver& receiver) {
    uint32_t waited = 0;
    do {
        receiver.RemoveAll();
        // Only new messages keep the loop going. A stop also returns here, and the caller's next
        // wait reports it.
        if (Platform::Event::WaitAny({&stop, &receiver.GetNotEmptyEvent()}, timings.waitSliceMs) !=
            1)
            return;
        // A full slice is charged even when the wait ended early, which bounds the rounds: a limit
        // of 1000 and slices of 300 give at most four.
        waited += timings.waitSliceMs;
    } while (waited < timings.answerWaitMs);
    receiver.RemoveAll();
}

// Opens the file at the first block and appends the later ones to it. False ends the transfer,
// since GetData does not retry a failed write.
bool CRamDumpHandler::Context::WriteData(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(fileLock);
    if (!file) {
        SYSTEMTIME now{};
        Platform::GetLocalTime(now);
        char name[64];
        // With a four-digit year the name takes 31 characters, well within the buffer. The zero
        // padding makes names sort by time.
        std::snprintf(name, sizeof name, "RamDumpData_%04u%02u%02u_%02u%02u%02u.bin", now.wYear,
                      now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
        filePath = Platform::JoinPath(DumpFolder(), name);
        std::error_code ec;
        // The folder may have gone since the constructor made it. This form does not throw, and a
        // failure shows when the file is opened.
        std::filesystem::create_directories(DumpFolder(), ec);
        file = std::fopen(filePath.c_str(), "wb");
        if (!file) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "WriteData"),
                         "Create Ram Dump file failed! errcode:%d, path:%s", errno,
                         filePath.c_str());
            filePath.clear();
            return false;
        }
    }
    if (std::fwrite(data, 1, length, file) != length) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "WriteData"),
                     "Write Ram Dump file failed! errcode:%d, path:%s", errno, filePath.c_str());
        // Set to null after closing, so the CloseFile in ThreadProc does not close it twice. What
        // was written so far stays on disk.
        std::fclose(file);
        file = nullptr;
        return false;
    }
    return true;
}

void CRamDumpHandler::Context::CloseFile() {
    std::lock_guard<std::mutex> lock(fileLock);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

// --- The handler
// ----------------------------------------------------------------------------------

CRamDumpHandler::CRamDumpHandler(int device, std::shared_ptr<IRamDumpLink> link,
                                 const CRamDumpTimings& timings)
    : m_nDevice(device),
      m_ctx(std::make_shared<Context>(
          device, link ? std::move(link) : std::make_shared<CRamDumpDeviceLink>(), timings)) {
    // A failure is ignored here, because WriteData tries again when it needs the folder.
    std::error_code ec;
    std::filesystem::create_directories(DumpFolder(), ec);
}

// Waits no longer than stopWaitMs. A thread still running then holds its own reference to the
// Context, so it can outlive the handler.
CRamDumpHandler::~CRamDumpHandler() {
    StopIdleThread();
}

bool CRamDumpHandler::StartIdleThread() {
    if (m_thread.IsRunning()) {
        const int64_t since = m_ctx->lastProgress.load();
        // A negative time means the thread has been launched but has not reached ThreadFunc yet,
        // so it cannot be judged hung.
        if (since >= 0 && NowSeconds() - since > m_ctx->timings.hungSeconds) {
            // Never killed: asked to stop, and no second transfer runs beside it.
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "StartIdleThread"),
                         "Ram dump thread maybe error or sleep, asking it to stop!");
            m_ctx->stop.Set();
        }
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpHandler", "StartIdleThread"),
                     "StartIdleThread(Device%d) is running, thread will not be started again.",
                     m_nDevice);
        return false;
    }
    // These resets come after the running check, so no earlier thread is using the Context, and
    // before the launch, since a stop left set would end the new transfer at once.
    m_ctx->stop.Reset();
    m_ctx->lastProgress.store(-1);
    m_ctx->scanner.Clear();
    std::shared_ptr<Context> ctx = m_ctx;
    // The lambda captures the shared pointer and not the handler, which is what lets the thread
    // outlive it.
    m_thread = Platform::Thread::Start("RamDumpHandler", "ORVA",
                                       [ctx](Platform::Event&) { return ctx->ThreadProc(); });
    return m_thread.IsValid();
}

void CRamDumpHandler::StopIdleThread() {
    m_ctx->stop.Set();
    if (m_thread.IsValid() && !m_thread.WaitFor(m_ctx->timings.stopWaitMs))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpHandler", "StopIdleThread"),
                     "Stop thread timeout. The transfer is left to end by itself...");
}

// A handler whose thread was never started counts as idle.
bool CRamDumpHandler::WaitIdle(uint32_t ms) const {
    return !m_thread.IsValid() || m_thread.WaitFor(ms);
}

// Empty until a dump has completed. A later transfer that fails leaves the earlier path in place.
std::string CRamDumpHandler::GetDumpFilePath() const {
    std::lock_guard<std::mutex> lock(m_ctx->fileLock);
    return m_ctx->lastFilePath;
}
