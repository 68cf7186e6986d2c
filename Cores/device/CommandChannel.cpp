// The command channel: command frames, AT commands, answer matching in the trace stream, the
// answer list, and the device-bit holder.
#include "Cores/device/CommandChannel.h"

#include "Cores/database/DBUtils.h"
#include "Cores/device/CommInterface.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"

#include <algorithm>
#include <cstring>
#include <link.h>

// Sends commands to device 0 and finds their answers in the trace stream. A command name is
// resolved to ids through the database, framed by SendFrame and passed to CCommInterface; AT text
// goes out unframed. Incoming messages take two separate paths: the receiver's queue, which is
// switched on for a wait and drained by it, and the answer list, which the callback fills with the
// latest target messages. A send with a wait therefore starts queueing, sends, waits and stops
// queueing, in that order. Both paths hold references to messages, which must be given back under
// kReceiverName.
std::atomic<int> CCommandChannel::m_ATCommandsMode{0};
std::atomic<bool> CCommandChannel::ms_TableBuilt{false};
std::mutex CCommandChannel::m_InstanceCreationLock;
std::string CCommandChannel::m_strSendATCommandCat1;
std::string CCommandChannel::m_strSendATCommandCat2;
std::string CCommandChannel::m_strSendATCommandCat3;
std::string CCommandChannel::m_strRecvATCommandCat1;
std::string CCommandChannel::m_strRecvATCommandCat2;
std::string CCommandChannel::m_strRecvATCommandCat3;

namespace {
// Counted in characters, not bytes, and without the terminator that SendATCommand appends.
constexpr size_t kMaxATCommandChars = 2000;
// Tells ClearFIFO to drop the whole list without comparing message numbers.
constexpr uint64_t kAllMessages = ~uint64_t{0};
// An answer carries kind, two unused bytes, module id, message id and the status word.
constexpr int kAnswerHeaderSize = 12;
// The data handed to a caller starts at the status word, so its first four bytes repeat m_nStatus.
constexpr int kAnswerDataOffset = 8;

// Low byte first: 04 80 reads as 0x8004. Going byte by byte also works at odd addresses and on any
// host byte order.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits only: 0x12345 is written as 45 23.
void Write16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const char* SideText(int appSide) {
    return appSide ? "UE_App_Side" : "UE_Comm_Side";
}

std::string NameOf(const UE_Message& message) {
    return message.m_strModuleName + "_" + message.m_strSubName;
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
size_t CharacterCount(const std::string& text) {
    // Continuation bytes have the form 10xxxxxx, so C3 A9, one accented letter, counts once. The
    // cast keeps bytes from 0x80 up from being sign-extended before the mask.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
} // namespace

// --- CCommandAndControl ------------------------------------------------------------------------

void CCommandAndControl::SetTargetDevice(CSerialzeData::eDirection target) {
    const unsigned bits = static_cast<unsigned>(target);
    // The bit count below is undefined for 0, so an empty direction is handled first.
    if (bits == 0) {
        m_nTargetDevice = -1;
        return;
    }
    // The lowest set bit decides: 2 gives device 0, 6 gives device 0 as well, and 1 gives -1.
    m_nTargetDevice = __builtin_ctz(bits) - 1;
}

// Inverse of SetTargetDevice for single bits: device 0 gives 2, and -1 gives 1. An empty direction
// does not come back as 0, because it was stored as -1. The remainder keeps the shift below the 32
// bits of the type.
CSerialzeData::eDirection CCommandAndControl::GetTargetDevice() const {
    const unsigned shift = static_cast<unsigned>(m_nTargetDevice + 1) % 32;
    return static_cast<CSerialzeData::eDirection>(1u << shift);
}

int CCommandAndControl::SetATCommandsMode(int mode) {
    return CCommandChannel::SetATCommandsMode(mode);
}

// --- Instances ---------------------------------------------------------------------------------

SmartShell<CCommandChannel>& CCommandChannel::SmartShellTable() {
    // Static objects are destroyed in reverse order of their completion. Calling the dispatcher
    // inside the constructor lets a static dispatcher outlive this table, whose channels
    // unregister their receivers when they are destroyed.
    struct Table {
        Table() { CDispatcher::Instance(); }
        SmartShell<CCommandChannel> shell;
    };
    static Table table;
    // Lets DeleteCmdAndCtrlInstance find out that there is nothing to delete without building the
    // table by asking for it.
    ms_TableBuilt.store(true);
    return table.shell;
}

// Only device 0 has a channel. The forms that take a device index turn the null for other devices
// into UE_ERR_NO_CHANNEL.
CCommandChannel* CCommandChannel::Instance(int device) {
    if (device != 0)
        return nullptr;
    return SmartShellTable().GetOrCreate(device, m_InstanceCreationLock, [](int d) {
        return std::unique_ptr<CCommandChannel>(new CCommandChannel(d));
    });
}

void CCommandChannel::DeleteCmdAndCtrlInstance(int device) {
    if (!ms_TableBuilt.load())
        return; // nothing was ever created
    SmartShell<CCommandChannel>& table = SmartShellTable();
    if (device >= 0 && device < table.GetSize())
        table.DeleteInstance(device);
}

// Grows the table first, so that the index is valid for the call. That call may destroy this very
// channel, so nothing after it may use a member; the lock is static and can still be released.
void CCommandChannel::DeleteInstance() {
    SmartShell<CCommandChannel>& table = SmartShellTable();
    std::lock_guard<std::mutex> lock(m_InstanceCreationLock);
    if (m_nDevice >= table.GetSize())
        table.SetSize(m_nDevice + 1);
    table.DeleteInstance(m_nDevice);
}

CCommandChannel::CCommandChannel(int device)
    : m_nDevice(device), m_eTargetDevice(static_cast<CSerialzeData::eDirection>(
                             device >= 0 && device < 30 ? 1 << (device + 1) : 0)) {
    // Name, owner and callback are set before Register, since messages may arrive as soon as the
    // receiver is registered.
    m_Receiver.SetReceiverName(kReceiverName);
    m_Receiver.SetFifoOwnerName(kReceiverName);
    m_Receiver.SetCallback(&CCommandChannel::HandleKEVOMessage, this);
    // Queueing stays off until a wait; the callback sees every message from now on.
    m_Receiver.Register(false);
}

CCommandChannel::~CCommandChannel() {
    try {
        // First, so that the dispatcher thread no longer runs the callback on this channel.
        m_Receiver.Unregister();
        // Gives back the references that the queue and the answer list still hold; without this
        // those messages would never be freed.
        ClearFIFO(kAllMessages);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommandChannel", "~CCommandChannel"),
                     "Exception thrown from ~CCommandChannel");
    }
}

// --- Sending -----------------------------------------------------------------------------------

UE_errCode_t CCommandChannel::SendFrame(uint32_t moduleId, uint32_t messageId,
                                        const uint8_t* payload, size_t length) {
    // A null payload is a command without data, whatever length says; the frame then consists of
    // the prefix and the header.
    if (!payload)
        length = 0;
    if (length > kMaxPayload)
        return UE_ERR_BAD_ARGUMENT;
    // Three bytes come before the header: a 16-bit length and a zero byte. The length counts
    // header and payload but not these three, so a 4-byte payload gives the field
    // kCommandHeaderSize + 4 and a frame 3 bytes longer than that.
    std::vector<uint8_t> frame(3 + kCommandHeaderSize + length, 0);
    Write16(frame.data(), static_cast<uint32_t>(kCommandHeaderSize + length));
    BuildHeader(frame.data() + 3, 0, messageId, moduleId, 0, 0, false);
    if (length != 0)
        std::memcpy(frame.data() + 3 + kCommandHeaderSize, payload, length);
    CCommInterface* client = CCommInterface::Instance();
    // The protocol is asked for at each send, so a change of the settings takes effect with the
    // next command.
    return client->SendCommand(m_nDevice, client->GetCommProtocol(m_nDevice), frame.data(),
                               static_cast<int>(frame.size()));
}

UE_errCode_t CCommandChannel::SendCommand(UE_Message& command, uint32_t) {
    if (command.m_strModuleName.empty() || command.m_strSubName.empty()) {
        const std::string text = "SendCmd ERROR: empty tracelog name: " + NameOf(command) + "\n";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommandChannel", "SendCommand"), "%s", text.c_str());
        return UE_ERR_BAD_ARGUMENT;
    }
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    // The last argument 0 is used for names that are sent; the waits pass 1 for names that are
    // received.
    if (!VantraceNameToID(command.m_strModuleName, command.m_strSubName, moduleId, messageId, 0)) {
        const std::string text = "SendCmd ERROR: Unknown command: " + NameOf(command) + "\n";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommandChannel", "SendCommand"),
                     "Device: %d, Comm_Side: %s, %s", m_nDevice, SideText(command.m_nAppSide),
                     text.c_str());
        return UE_ERR_UNKNOWN;
    }
    return SendFrame(moduleId, messageId, command.m_pData, command.m_nLength);
}

UE_errCode_t CCommandChannel::SendCommand(UE_Message& command, uint32_t timeoutMs, int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->SendCommand(command, timeoutMs) : UE_ERR_NO_CHANNEL;
}

UE_errCode_t CCommandChannel::SendCommand(const std::string& module, const std::string& sub,
                                          uint8_t* data, uint16_t length, int) {
    // The message lives only for this call, so the caller learns the result code and nothing else.
    // The data pointer is borrowed, not copied, and must stay valid until the return.
    UE_Message command;
    command.m_strModuleName = module;
    command.m_strSubName = sub;
    command.m_pData = data;
    command.m_nLength = length;
    command.m_nStatus = 0xFFFFFFFFu;
    command.m_nAppSide = 0;
    command.m_nAnswerDevice = -1;
    command.m_nCapacity = UE_Message::kCapacityFromLength;
    return SendCommand(command, 8000);
}

// Skips the name lookup and relies on ids set beforehand, for instance by ParseCommand. A message
// id of 0 counts as not resolved.
UE_errCode_t CCommandChannel::SendCommand(UE_MessageWithId& command, uint32_t) {
    if (command.m_nMessageId == 0)
        return UE_ERR_UNKNOWN;
    return SendFrame(command.m_nModuleId, command.m_nMessageId, command.m_pData, command.m_nLength);
}

// Sends the bytes as they are: prefix and header have to be in data already. CCommInterface
// rejects null data and lengths below 1.
UE_errCode_t CCommandChannel::SendCommand(const uint8_t* data, int length, int) {
    CCommInterface* client = CCommInterface::Instance();
    return client->SendCommand(m_nDevice, client->GetCommProtocol(m_nDevice), data, length);
}

// Resolves the names once, so that the same command can be sent repeatedly by id. Returns 1 on
// success; on 0 the ids in command are unchanged.
int CCommandChannel::ParseCommand(UE_MessageWithId& command) {
    if (command.m_strModuleName.empty() || command.m_strSubName.empty()) {
        const std::string text =
            "SendCmd ERROR: empty module and subname: " + NameOf(command) + "\n";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommandChannel", "ParseCommand"), "%s",
                     text.c_str());
        return 0;
    }
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    if (!VantraceNameToID(command.m_strModuleName, command.m_strSubName, moduleId, messageId, 0)) {
        const std::string text = "SendCmd ERROR: Unknown command: " + NameOf(command) + "\n";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommandChannel", "ParseCommand"),
                     "Device: %d, Comm_Side: %s, %s", m_nDevice, SideText(command.m_nAppSide),
                     text.c_str());
        return 0;
    }
    command.m_nModuleId = static_cast<uint16_t>(moduleId);
    command.m_nMessageId = static_cast<uint16_t>(messageId);
    return 1;
}

// --- Waiting -----------------------------------------------------------------------------------

void CCommandChannel::Release(CKEVOMessage* message) {
    // Each message taken from the receiver must pass through here exactly once, either directly or
    // by way of FillAnswer.
    message->Delete(kReceiverName);
}

// Takes queued messages until one fits side and ids. The reference to the returned message passes
// to the caller. A time limit of 0 gives null without a look at the queue.
CKEVOMessage* CCommandChannel::TakeAnswer(bool appSide, uint32_t timeoutMs,
                                          const std::function<bool(uint16_t, uint16_t)>& match) {
    const uint64_t start = Platform::TickCount64();
    for (;;) {
        // Measured from the start of the call, so a stream of unrelated messages cannot extend the
        // wait.
        const uint64_t elapsed = Platform::TickCount64() - start;
        if (elapsed >= timeoutMs)
            return nullptr;
        CKEVOMessage* message = m_Receiver.RemoveHead();
        if (!message) {
            // The queue's event is set while messages wait: no need to poll.
            m_Receiver.GetNotEmptyEvent().Wait(static_cast<uint32_t>(timeoutMs - elapsed));
            // Back to the top rather than straight to the queue: the wait may have ended by
            // timeout, and the remaining time has to be worked out again.
            continue;
        }
        const uint8_t* p = message->GetPayload();
        // Shorter answers cannot hold kind, ids and status word.
        if (p && message->m_Protocol == 1 && message->GetLength() >= kAnswerHeaderSize) {
            // The kind tells which side answered: 0x8000 and 0x8004 belong to the application
            // side, 0 and 4 to the communication side.
            const uint16_t kind = Read16(p);
            const bool sideMatches =
                appSide ? (kind == 0x8000 || kind == 0x8004) : (kind == 0 || kind == 4);
            if (sideMatches && match(Read16(p + 4), Read16(p + 6)))
                return message;
        }
        // A message that does not fit is gone for later waits too. If it came from the target, the
        // answer list holds a reference of its own.
        Release(message);
    }
}

// Relies on TakeAnswer having checked for at least kAnswerHeaderSize bytes; otherwise the status
// read and the length subtraction would go wrong.
void CCommandChannel::FillAnswer(UE_Message& expected, CKEVOMessage* answer, uint64_t& number) {
    const uint8_t* p = answer->GetPayload();
    expected.m_nStatus = Read32(p + kAnswerDataOffset);
    // The length is that of the answer, not of the copy. A 20-byte answer gives 12; with a
    // capacity of 8 only 8 bytes are copied, and the caller recognises the cut by length exceeding
    // capacity.
    expected.m_nLength = static_cast<uint16_t>(answer->GetLength() - kAnswerDataOffset);
    const size_t count = std::min<size_t>(expected.m_nLength, expected.m_nCapacity);
    std::memcpy(expected.m_pData, p + kAnswerDataOffset, count);
    number = answer->m_MessageNumber;
    if (answer->IsFromTarget())
        expected.m_nAnswerDevice = answer->m_Device;
    // Last, because p points into the answer.
    Release(answer);
}

// Waits for one named answer, copies it into the caller's buffer and ends queueing on success and
// on timeout alike. The early returns for a null buffer or an unknown name leave queueing as it
// was.
UE_errCode_t CCommandChannel::WaitForMessage(UE_Message& expected, uint64_t& number,
                                             uint32_t timeoutMs, int) {
    if (!expected.m_pData)
        return UE_ERR_BAD_ARGUMENT;
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    uint32_t altModuleId = 0;
    uint32_t altMessageId = 0;
    bool alternatives = false;
    if (!expected.m_nAppSide) {
        if (!VantraceNameToID(expected.m_strModuleName, expected.m_strSubName, moduleId, messageId,
                              1))
            return UE_ERR_UNKNOWN;
        alternatives = VantraceNameToID("", "", altModuleId, altMessageId, 1) != 0;
    }
    // Has to happen before FillAnswer overwrites m_nLength with the answer's length. The capacity
    // then stays fixed, so a second wait with the same object still knows the real buffer size.
    if (expected.m_nCapacity == UE_Message::kCapacityFromLength)
        expected.m_nCapacity = expected.m_nLength;
    // Does not clear the queue: answers that SendAndWait has queued since before its send are
    // still found.
    m_Receiver.StartReceiver();
    CKEVOMessage* answer =
        TakeAnswer(expected.m_nAppSide != 0, timeoutMs, [&](uint16_t module, uint16_t message) {
            if (!alternatives)
                return module == moduleId && message == messageId;
            return (module == moduleId || module == altModuleId) &&
                   (message == messageId || message == altMessageId);
        });
    if (!answer) {
        const std::string text = "WaitMsg FAILED:\t" + NameOf(expected) + "  .\n";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommandChannel", "WaitForMessage"), "%s",
                     text.c_str());
        CatchMessages(false, true);
        return UE_ERR_TIMEOUT;
    }
    FillAnswer(expected, answer, number);
    CatchMessages(false, true);
    return UE_ERR_NONE;
}

UE_errCode_t CCommandChannel::WaitForMessage(UE_Message& expected, uint64_t& number,
                                             uint32_t timeoutMs, int unused, int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->WaitForMessage(expected, number, timeoutMs, unused)
                   : UE_ERR_NO_CHANNEL;
}

// Waits for the first message that fits one of several id pairs. Both lists must have the same
// length, which the callers ensure. A timeout stops queueing, but success leaves it on, so whoever
// calls a wait form directly has to end it with CatchMessages(false, true).
UE_errCode_t CCommandChannel::WaitForMultiplePairs(UE_Message& expected,
                                                   const std::vector<uint32_t>& moduleIds,
                                                   const std::vector<uint32_t>& messageIds,
                                                   uint64_t& number, uint32_t timeoutMs,
                                                   const char* location, const char* failure) {
    if (expected.m_nCapacity == UE_Message::kCapacityFromLength)
        expected.m_nCapacity = expected.m_nLength;
    m_Receiver.StartReceiver();
    size_t matched = 0;
    CKEVOMessage* answer =
        TakeAnswer(expected.m_nAppSide != 0, timeoutMs, [&](uint16_t module, uint16_t message) {
            for (size_t i = 0; i < messageIds.size(); ++i) {
                // Module and message must fit at the same position: with modules 1, 2 and messages
                // 10, 20, the pair 1/10 fits and 1/20 does not. The position is kept to look up
                // the name afterwards.
                if (module == moduleIds[i] && message == messageIds[i]) {
                    matched = i;
                    return true;
                }
            }
            return false;
        });
    if (!answer) {
        Logging::Log(LOG_ERROR, location, "%s", failure);
        CatchMessages(false, true);
        return UE_ERR_TIMEOUT;
    }
    // Writes the name of the pair that arrived into expected, so the caller can tell which of the
    // answers it got. If the database has no name for the pair, the answer is given up and not
    // copied.
    if (!expected.m_nAppSide) {
        std::string module;
        std::string sub;
        if (!GetEnumStrings(moduleIds[matched], messageIds[matched], module, sub, 1)) {
            Release(answer);
            CatchMessages(false, true);
            return UE_ERR_UNKNOWN;
        }
        expected.m_strModuleName = module;
        expected.m_strSubName = sub;
    }
    // Queueing goes on: the send-and-wait forms stop it.
    FillAnswer(expected, answer, number);
    return UE_ERR_NONE;
}

UE_errCode_t CCommandChannel::WaitForMultipleMessage(UE_Message& expected,
                                                     const std::vector<std::string>& keys,
                                                     uint64_t& number, uint32_t timeoutMs) {
    if (!expected.m_pData)
        return UE_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> moduleIds;
    std::vector<uint32_t> messageIds;
    // Keys the database does not know are skipped, so the wait may cover fewer answers than there
    // are keys. Only when none is left does the call end with UE_ERR_NOTHING_TO_WAIT.
    GetMultipleModuleMessageId(expected, keys, moduleIds, messageIds);
    if (messageIds.empty())
        return UE_ERR_NOTHING_TO_WAIT;
    return WaitForMultiplePairs(expected, moduleIds, messageIds, number, timeoutMs,
                                LOG_LOCATION("CCommandChannel", "WaitForMultipleMessage"),
                                "WaitMultiMsg FAILED .......");
}

UE_errCode_t CCommandChannel::WaitForMultipleMessage(UE_Message& expected,
                                                     const std::vector<std::string>& keys,
                                                     uint64_t& number, uint32_t timeoutMs,
                                                     int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->WaitForMultipleMessage(expected, keys, number, timeoutMs)
                   : UE_ERR_NO_CHANNEL;
}

UE_errCode_t CCommandChannel::WaitForMultipleMessage(UE_Message& expected,
                                                     const std::vector<uint32_t>& moduleIds,
                                                     const std::vector<uint32_t>& messageIds,
                                                     uint64_t& number, uint32_t timeoutMs) {
    if (!expected.m_pData)
        return UE_ERR_BAD_ARGUMENT;
    // Tested before the sizes are compared: an empty message list gives this code even if
    // moduleIds has entries.
    if (messageIds.empty())
        return UE_ERR_NOTHING_TO_WAIT;
    if (moduleIds.size() != messageIds.size())
        return UE_ERR_BAD_ARGUMENT;
    return WaitForMultiplePairs(expected, moduleIds, messageIds, number, timeoutMs,
                                LOG_LOCATION("CCommandChannel", "WaitForMultipleMessage"),
                                "WaitMultiMsg FAILED ...");
}

// Resolves the expected name before sending, so an unknown answer costs no command. The ids found
// here serve only as that test; WaitForMessage resolves the name again.
UE_errCode_t CCommandChannel::SendAndWait(UE_Message& command, UE_Message& expected,
                                          uint64_t& number, uint32_t timeoutMs) {
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    if (!GetModuleMessageId(expected, moduleId, messageId))
        return UE_ERR_UNKNOWN;
    // Queueing starts before the send, so that an early answer is not lost.
    CatchMessages(true, true);
    // An error from the send is returned as it is and the wait is skipped, since no answer can be
    // expected.
    UE_errCode_t result = SendCommand(command, 8000);
    if (result == UE_ERR_NONE)
        result = WaitForMessage(expected, number, timeoutMs, 0);
    // Needed for the failed send, where no wait has stopped the queueing. After a wait it merely
    // repeats the stop.
    CatchMessages(false, true);
    return result;
}

UE_errCode_t CCommandChannel::SendAndWait(UE_Message& command, UE_Message& expected,
                                          uint64_t& number, uint32_t timeoutMs, int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->SendAndWait(command, expected, number, timeoutMs) : UE_ERR_NO_CHANNEL;
}

UE_errCode_t CCommandChannel::SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                                  const std::vector<std::string>& keys,
                                                  uint64_t& number, uint32_t timeoutMs) {
    std::vector<uint32_t> moduleIds;
    std::vector<uint32_t> messageIds;
    // One known key is enough to go on. The lists are dropped here, and WaitForMultipleMessage
    // builds its own from the same keys.
    if (!GetMultipleModuleMessageId(expected, keys, moduleIds, messageIds))
        return UE_ERR_UNKNOWN;
    CatchMessages(true, true);
    UE_errCode_t result = SendCommand(command, 8000);
    if (result == UE_ERR_NONE)
        result = WaitForMultipleMessage(expected, keys, number, timeoutMs);
    CatchMessages(false, true);
    return result;
}

UE_errCode_t CCommandChannel::SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                                  const std::vector<std::string>& keys,
                                                  uint64_t& number, uint32_t timeoutMs,
                                                  int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->SendAndWaitMultiple(command, expected, keys, number, timeoutMs)
                   : UE_ERR_NO_CHANNEL;
}

UE_errCode_t CCommandChannel::SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                                  const std::vector<uint32_t>& moduleIds,
                                                  const std::vector<uint32_t>& messageIds,
                                                  uint64_t& number, uint32_t timeoutMs) {
    // Checked before the send: a command whose answer cannot be matched is not worth sending.
    if (moduleIds.size() != messageIds.size())
        return UE_ERR_BAD_ARGUMENT;
    CatchMessages(true, true);
    UE_errCode_t result = SendCommand(command, 8000);
    if (result == UE_ERR_NONE)
        result = WaitForMultipleMessage(expected, moduleIds, messageIds, number, timeoutMs);
    CatchMessages(false, true);
    return result;
}

// Looks up the name of an expected answer. Application-side messages have no lookup here and give
// false, which makes SendAndWait end with UE_ERR_UNKNOWN.
bool CCommandChannel::GetModuleMessageId(const UE_Message& message, uint32_t& moduleId,
                                         uint32_t& messageId) {
    if (message.m_nAppSide)
        return false;
    return VantraceNameToID(message.m_strModuleName, message.m_strSubName, moduleId, messageId,
                            1) != 0;
}

// Appends to the lists without clearing them, so callers pass empty ones. Returns true as soon as
// one key was found.
bool CCommandChannel::GetMultipleModuleMessageId(const UE_Message& message,
                                                 const std::vector<std::string>& keys,
                                                 std::vector<uint32_t>& moduleIds,
                                                 std::vector<uint32_t>& messageIds) {
    if (message.m_nAppSide)
        return false;
    bool appended = false;
    for (const std::string& key : keys) {
        uint32_t moduleId = 0;
        uint32_t messageId = 0;
        if (VantraceNameToID(key, moduleId, messageId, 1)) {
            // Both ids are added together or not at all; WaitForMultiplePairs depends on equal
            // positions in the two lists.
            moduleIds.push_back(moduleId);
            messageIds.push_back(messageId);
            appended = true;
        }
    }
    return appended;
}

// --- AT commands -------------------------------------------------------------------------------

UE_errCode_t CCommandChannel::SendATCommand(const std::string& text, unsigned terminator) {
    // Logged before the check, so refused commands appear in the log as well.
    Logging::Log(LOG_INFO, LOG_LOCATION("CCommandChannel", "SendATCommand"), "Mode:%d, ATCMD: %s",
                 m_ATCommandsMode.load(), text.c_str());
    if (text.empty() || CharacterCount(text) > kMaxATCommandChars)
        return UE_ERR_BAD_ARGUMENT;
    std::string line = text;
    // 1 appends a carriage return, 3 a carriage return and line feed, so "AT" goes out as 41 54 0D
    // 0A. 2 appends Ctrl-Z, which ends the text of a short message in the AT command set. Other
    // values append nothing.
    switch (terminator) {
    case 1:
        line += '\r';
        break;
    case 2:
        line += '\x1A';
        break;
    case 3:
        line += "\r\n";
        break;
    default:
        break;
    }
    return SendATCommandOverString(line);
}

UE_errCode_t CCommandChannel::SendATCommand(const std::string& text, unsigned terminator,
                                            int device) {
    CCommandChannel* channel = Instance(device);
    return channel ? channel->SendATCommand(text, terminator) : UE_ERR_NO_CHANNEL;
}

// Uses protocol 0 regardless of the configured one, as the text carries no command header. The
// device must report status 1 at the moment of the call.
UE_errCode_t CCommandChannel::SendATCommandOverString(const std::string& text) {
    if (m_nDevice != 0 || !IsAlive(m_nDevice))
        return UE_ERR_NOT_CONNECTED;
    // The text is UTF-8, the narrow form of this system; no terminating zero is sent.
    return CCommInterface::Instance()->SendCommand(
        m_nDevice, 0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// Command 0, the version query, is the only one accepted. UE_ERR_NONE says that the number was
// accepted; it does not report whether the text reached the device.
UE_errCode_t CCommandChannel::SendInternalServiceCommand(uint8_t command, eTargetType) {
    if (command != 0)
        return UE_ERR_BAD_ARGUMENT;
    static const char kVersionQuery[] = "at^logversion";
    Logging::Log(LOG_INFO, LOG_LOCATION("CCommandChannel", "SendInternalServiceCommand"),
                 "Mode:%d, ATCMD: %s", m_ATCommandsMode.load(), kVersionQuery);
    SendATCommandOverString(std::string(kVersionQuery) + "\r\n");
    return UE_ERR_NONE;
}

// --- Answer list -------------------------------------------------------------------------------

void CCommandChannel::HandleKEVOMessage(void* user, CKEVOMessage* message) {
    // user is the channel given to SetCallback. Only messages from the target enter the list,
    // whether or not a wait is running.
    if (user && message && message->IsFromTarget())
        static_cast<CCommandChannel*>(user)->HandleMessage(message);
}

void CCommandChannel::HandleMessage(CKEVOMessage* message) {
    if (!message)
        return;
    std::lock_guard<std::mutex> lock(m_AnswerListLock);
    // The list takes its own reference, so a message stays alive after the dispatcher and the
    // queue have let go of it.
    message->AddRef(kReceiverName);
    m_AnswerList.push_back(message);
    // Each call adds one message, so removing the oldest one is enough to get back to the limit.
    if (m_AnswerList.size() > m_default_fifo_size) {
        m_AnswerList.front()->Delete(kReceiverName);
        m_AnswerList.pop_front();
    }
}

// Empties the receiver's queue whatever the number, then drops listed messages up to and including
// it. With 5, 6 and 9 listed, the number 6 leaves 9. The loop stops at the first larger number, so
// it counts on the list being in ascending order.
void CCommandChannel::ClearFIFO(uint64_t number) {
    EmptyMessageList();
    std::lock_guard<std::mutex> lock(m_AnswerListLock);
    while (!m_AnswerList.empty() &&
           (number == kAllMessages || m_AnswerList.front()->m_MessageNumber <= number)) {
        m_AnswerList.front()->Delete(kReceiverName);
        m_AnswerList.pop_front();
    }
}

void CCommandChannel::EmptyMessageList() {
    m_Receiver.RemoveAll();
}

// When starting, old messages are cleared first, so that a late answer to an earlier command is
// not taken for the new one. When stopping, the queue is emptied in any case and clear has no
// effect.
void CCommandChannel::CatchMessages(bool catchMessages, bool clear) {
    if (catchMessages) {
        if (clear)
            EmptyMessageList();
        m_Receiver.StartReceiver();
        return;
    }
    // Stopped before emptying: in the other order a message arriving in between would stay in the
    // queue.
    m_Receiver.StopReceiver();
    EmptyMessageList();
}

// Returns a copy, oldest first, because the list may change as soon as the lock is released.
std::vector<uint64_t> CCommandChannel::GetListedNumbers() const {
    std::lock_guard<std::mutex> lock(m_AnswerListLock);
    std::vector<uint64_t> numbers;
    numbers.reserve(m_AnswerList.size());
    for (const CKEVOMessage* message : m_AnswerList)
        numbers.push_back(message->m_MessageNumber);
    return numbers;
}

void CCommandChannel::SendKEVOMessage(const std::string& text) {
    // The text with its terminating zero, as the trace stream keeps text lines.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    auto* message = new CKEVOMessage(0, 3, 0, bytes.data(), static_cast<int>(bytes.size()), 0, 1);
    // Ties the line to no device bit, although the constructor was given device 0.
    message->m_DeviceMask = 0;
    message->m_Protocol = 0;
    CDispatcher::Instance()->HandleMessage(message);
}

// --- Database ----------------------------------------------------------------------------------

int CCommandChannel::VantraceNameToID(const std::string& key, uint32_t& moduleId,
                                      uint32_t& messageId, int selector) {
    CDBUtils* db = CDBUtils::Instance(m_nDevice);
    // A missing database gives 0, the same as an unknown name, so callers report both as
    // UE_ERR_UNKNOWN.
    return db ? db->VantraceNameToIDEx(key, moduleId, messageId, selector) : 0;
}

int CCommandChannel::VantraceNameToID(const std::string& module, const std::string& sub,
                                      uint32_t& moduleId, uint32_t& messageId, int selector) {
    CDBUtils* db = CDBUtils::Instance(m_nDevice);
    return db ? db->VantraceNameToID(module, sub, moduleId, messageId, selector) : 0;
}

int CCommandChannel::GetEnumStrings(uint32_t moduleId, uint32_t messageId, std::string& module,
                                    std::string& sub, int flag) {
    CDBUtils* db = CDBUtils::Instance(m_nDevice);
    // Chosen over the pointer overload when the last argument is a plain number, as in
    // WaitForMultiplePairs.
    return db ? db->GetReportEnumStrings(moduleId, messageId, module, sub, flag) : 0;
}

int CCommandChannel::GetEnumStrings(uint32_t moduleId, uint32_t messageId, std::string& module,
                                    std::string& sub, int* option) {
    CDBUtils* db = CDBUtils::Instance(m_nDevice);
    return db ? db->GetReportEnumStrings(moduleId, messageId, module, sub, option) : 0;
}

int CCommandChannel::SetCommandHeader(uint8_t* buffer, const std::string& module,
                                      const std::string& sub, eTargetType, bool) {
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    // The buffer must have room for kCommandHeaderSize bytes. Returns the number of bytes written,
    // or 0 with the buffer untouched.
    if (!buffer || !VantraceNameToID(module, sub, moduleId, messageId, 0))
        return 0;
    return BuildHeader(buffer, 0, messageId, moduleId, 0, 0, false);
}

// Writes 12 bytes, low byte first: two zeros, module id, 32-bit message id, four zeros. Module
// 0x0102 and message 0x0304 give 00 00 02 01 04 03 00 00 00 00 00 00. Answers are laid out
// differently, with the module id at byte 4. The unnamed parameters have no influence.
int CCommandChannel::BuildHeader(uint8_t* buffer, int, uint32_t messageId, uint32_t moduleId,
                                 unsigned, int, bool) {
    Write16(buffer, 0);
    Write16(buffer + 2, moduleId);
    Write32(buffer + 4, messageId);
    Write32(buffer + 8, 0);
    return static_cast<int>(kCommandHeaderSize);
}

// --- Device state ------------------------------------------------------------------------------

void CCommandChannel::GetKEVOPath(std::string& path) {
    struct Search {
        std::string found;
    } search;
    // Visits the loaded shared objects until the callback returns nonzero. The C interface takes a
    // plain function pointer, so the lambda cannot capture and gets search through the data
    // pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            // The leading slash makes the whole file name count, not just its ending. The size
            // test must come first, since the subtraction after it is unsigned.
            static const std::string kFile = "/libTallowrig.so";
            if (name.size() < kFile.size() ||
                name.compare(name.size() - kFile.size(), kFile.size(), kFile) != 0)
                return 0;
            // Cuts off slash and file name: "/opt/app/libTallowrig.so" leaves "/opt/app".
            static_cast<Search*>(data)->found = name.substr(0, name.size() - kFile.size());
            return 1;
        },
        &search);
    path = search.found.empty() ? Platform::ProgramFolder() : search.found;
}

// Only status 1 counts as alive, so the -1 of a missing library gives 0. For other devices the
// client is not even created.
int CCommandChannel::IsAlive(int device) {
    return device == 0 && CCommInterface::Instance()->GetConnectionStatus(0) == 1;
}

// Also true when the settings cannot be read, because GetCommProtocol then answers 1; IsRawData is
// false in that case.
int CCommandChannel::IsDIAG(int device) {
    return device == 0 && CCommInterface::Instance()->GetCommProtocol(0) == 1;
}

int CCommandChannel::IsRawData(int device) {
    return device == 0 && CCommInterface::Instance()->GetCommProtocol(0) == 0;
}

CSerialzeData::eDirection CCommandChannel::GetAllOpenDevices() {
    // 2 is the bit of device 0, the same 1 << (device + 1) as in the constructor.
    return static_cast<CSerialzeData::eDirection>(IsAlive(0) ? 2 : 0);
}

// Accepts 0 to 3; other values return 0 and leave the mode as it was. The mode is shared by all
// channels.
int CCommandChannel::SetATCommandsMode(int mode) {
    if (mode < 0 || mode > 3)
        return 0;
    m_ATCommandsMode.store(mode);
    return 1;
}

int CCommandChannel::LockSendAndWaitSync(const std::string&) {
    // Blocks until the lock is free, so the return value is always 1. The SendAndWait forms do not
    // take this lock themselves: threads that share the channel's queue hold it around the whole
    // exchange and release it with UnLockSendAndWaitSync.
    m_SendAndWaitLock.lock();
    return 1;
}

void CCommandChannel::UnLockSendAndWaitSync(const std::string&) {
    m_SendAndWaitLock.unlock();
}
