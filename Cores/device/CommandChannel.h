// The per-device command path to the modem: named commands built into frames through the trace
// database, AT commands, and the catching of answers in the trace stream.
#pragma once

#include "Cores/device/DevCommApi.h"
#include "Cores/dispatch/KEVOMessageReceiverPTK.h"
#include "Cores/dispatch/SerialzeData.h"
#include "Cores/services/SmartShell.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;

// The side of the modem a command or answer belongs to.
enum eTargetType : int {
    eTargetCP = 0,
    eTargetAP = 1,
};

// A command to send or an expected answer.
struct UE_Message {
    std::string m_strModuleName;
    std::string m_strSubName;
    uint8_t* m_pData = nullptr; // payload to send, or the buffer that receives the answer's data
    uint16_t m_nLength = 0;     // length to send; after an answer, the answer's data length
    uint32_t m_nStatus = 0;     // first data word of the answer
    int m_nAppSide = 0;         // 0 modem side, 1 application side
    int m_nAnswerDevice = 0;    // device of an answer that came from the target
    uint32_t m_nCapacity = kCapacityFromLength; // bytes the buffer takes

    // The length field gives the capacity; the waits copy it over.
    static constexpr uint32_t kCapacityFromLength = 0xFFFFFFFFu;
};

struct UE_MessageWithId : UE_Message {
    uint16_t m_nModuleId = 0;
    uint16_t m_nMessageId = 0;
};

// A holder of a target device index.
class CCommandAndControl {
public:
    CCommandAndControl() = default;
    CCommandAndControl(const CCommandAndControl&) = default;
    CCommandAndControl& operator=(const CCommandAndControl&) = default;
    virtual ~CCommandAndControl() = default;

    // Keeps the index of the lowest set bit minus one; no bit keeps -1.
    void SetTargetDevice(CSerialzeData::eDirection target);
    CSerialzeData::eDirection GetTargetDevice() const;
    static int SetATCommandsMode(int mode);

private:
    int m_nTargetDevice = 0;
};

class CCommandChannel {
public:
    static constexpr size_t m_default_fifo_size = 5000;
    static constexpr const char* kReceiverName = "CommandChannel";
    // Frame length fields are 16-bit and count the 12 header bytes.
    static constexpr size_t kMaxPayload = 65523;
    static constexpr size_t kCommandHeaderSize = 12;

    // Device 0 only; null for any other index.
    static CCommandChannel* Instance(int device);
    static void DeleteCmdAndCtrlInstance(int device);
    // Destroys this channel: the pointer is invalid afterwards.
    void DeleteInstance();
    ~CCommandChannel();
    CCommandChannel(const CCommandChannel&) = delete;
    CCommandChannel& operator=(const CCommandChannel&) = delete;

    // Sending. The time-outs are not used.
    UE_errCode_t SendCommand(UE_Message& command, uint32_t timeoutMs);
    UE_errCode_t SendCommand(UE_Message& command, uint32_t timeoutMs, int device);
    UE_errCode_t SendCommand(const std::string& module, const std::string& sub, uint8_t* data,
                             uint16_t length, int);
    UE_errCode_t SendCommand(UE_MessageWithId& command, uint32_t timeoutMs);
    // The bytes as they are, with the device's current protocol.
    UE_errCode_t SendCommand(const uint8_t* data, int length, int);
    // Fills the ids of a named command; 1 when found.
    int ParseCommand(UE_MessageWithId& command);

    // Waiting for answers in the trace stream.
    UE_errCode_t WaitForMessage(UE_Message& expected, uint64_t& number, uint32_t timeoutMs, int);
    UE_errCode_t WaitForMessage(UE_Message& expected, uint64_t& number, uint32_t timeoutMs, int,
                                int device);
    UE_errCode_t WaitForMultipleMessage(UE_Message& expected, const std::vector<std::string>& keys,
                                        uint64_t& number, uint32_t timeoutMs);
    UE_errCode_t WaitForMultipleMessage(UE_Message& expected, const std::vector<std::string>& keys,
                                        uint64_t& number, uint32_t timeoutMs, int device);
    UE_errCode_t WaitForMultipleMessage(UE_Message& expected,
                                        const std::vector<uint32_t>& moduleIds,
                                        const std::vector<uint32_t>& messageIds, uint64_t& number,
                                        uint32_t timeoutMs);
    UE_errCode_t SendAndWait(UE_Message& command, UE_Message& expected, uint64_t& number,
                             uint32_t timeoutMs);
    UE_errCode_t SendAndWait(UE_Message& command, UE_Message& expected, uint64_t& number,
                             uint32_t timeoutMs, int device);
    UE_errCode_t SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                     const std::vector<std::string>& keys, uint64_t& number,
                                     uint32_t timeoutMs);
    static UE_errCode_t SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                            const std::vector<std::string>& keys, uint64_t& number,
                                            uint32_t timeoutMs, int device);
    UE_errCode_t SendAndWaitMultiple(UE_Message& command, UE_Message& expected,
                                     const std::vector<uint32_t>& moduleIds,
                                     const std::vector<uint32_t>& messageIds, uint64_t& number,
                                     uint32_t timeoutMs);

    // Report ids of a modem-side message; false for the application side.
    bool GetModuleMessageId(const UE_Message& message, uint32_t& moduleId, uint32_t& messageId);
    // Appends the ids of every key found among the reports; true when any was appended.
    bool GetMultipleModuleMessageId(const UE_Message& message, const std::vector<std::string>& keys,
                                    std::vector<uint32_t>& moduleIds,
                                    std::vector<uint32_t>& messageIds);

    // AT commands. Terminator kind 1 CR, 2 Ctrl-Z, 3 CR LF, anything else none.
    UE_errCode_t SendATCommand(const std::string& text, unsigned terminator);
    UE_errCode_t SendATCommand(const std::string& text, unsigned terminator, int device);
    UE_errCode_t SendATCommandOverString(const std::string& text);
    // Command 0 is the version query; it answers 0 whatever the send gave.
    UE_errCode_t SendInternalServiceCommand(uint8_t command, eTargetType);

    // The answer list: every message from the target, on the dispatcher thread.
    static void HandleKEVOMessage(void* user, CKEVOMessage* message);
    void HandleMessage(CKEVOMessage* message);
    // Empties the receiver queue, then releases listed answers numbered up to number (all of
    // them for all ones).
    void ClearFIFO(uint64_t number);
    void EmptyMessageList();
    void CatchMessages(bool catchMessages, bool clear);
    // The numbers of the listed answers, oldest first.
    std::vector<uint64_t> GetListedNumbers() const;

    // Puts a text line into the trace stream as an echo of a sent command.
    void SendKEVOMessage(const std::string& text);

    // Database lookups of the channel's device. Selector 0 commands, otherwise reports.
    int VantraceNameToID(const std::string& key, uint32_t& moduleId, uint32_t& messageId,
                         int selector);
    int VantraceNameToID(const std::string& module, const std::string& sub, uint32_t& moduleId,
                         uint32_t& messageId, int selector);
    int GetEnumStrings(uint32_t moduleId, uint32_t messageId, std::string& module, std::string& sub,
                       int flag);
    int GetEnumStrings(uint32_t moduleId, uint32_t messageId, std::string& module, std::string& sub,
                       int* option);
    // The 12-byte command header; 12, or 0 (nothing written) for an unknown command.
    int SetCommandHeader(uint8_t* buffer, const std::string& module, const std::string& sub,
                         eTargetType, bool);
    int BuildHeader(uint8_t* buffer, int, uint32_t messageId, uint32_t moduleId, unsigned, int,
                    bool);

    // The folder of a loaded libTallowrig.so, else the program folder; no trailing separator.
    static void GetKEVOPath(std::string& path);
    static int IsAlive(int device);
    static int IsDIAG(int device);
    static int IsRawData(int device);
    static CSerialzeData::eDirection GetAllOpenDevices();
    CSerialzeData::eDirection GetTargetDevice() const { return m_eTargetDevice; }
    static int SetATCommandsMode(int mode);
    static int GetATCommandsMode() { return m_ATCommandsMode.load(); }

    // Callers whose exchanges may overlap hold this around each one.
    int LockSendAndWaitSync(const std::string&);
    void UnLockSendAndWaitSync(const std::string&);
    void StopWait(bool stop) { m_bStopWait = stop; }
    void SetDebugMode(bool debug) { m_bDebugMode = debug; }
    int PlayMacro(const std::string&, int, int) { return 0; }
    int ReleaseAll() { return 1; }

    int GetDevice() const { return m_nDevice; }

    static std::string m_strSendATCommandCat1;
    static std::string m_strSendATCommandCat2;
    static std::string m_strSendATCommandCat3;
    static std::string m_strRecvATCommandCat1;
    static std::string m_strRecvATCommandCat2;
    static std::string m_strRecvATCommandCat3;

private:
    explicit CCommandChannel(int device);

    // The named frame: length, header, payload.
    UE_errCode_t SendFrame(uint32_t moduleId, uint32_t messageId, const uint8_t* payload,
                           size_t length);
    // Takes messages from the receiver queue until an answer of the side passes match, or the
    // time runs out (null). Everything else is released.
    CKEVOMessage* TakeAnswer(bool appSide, uint32_t timeoutMs,
                             const std::function<bool(uint16_t, uint16_t)>& match);
    // Copies a matched answer into expected and releases it.
    void FillAnswer(UE_Message& expected, CKEVOMessage* answer, uint64_t& number);
    void Release(CKEVOMessage* message);
    UE_errCode_t WaitForMultiplePairs(UE_Message& expected, const std::vector<uint32_t>& moduleIds,
                                      const std::vector<uint32_t>& messageIds, uint64_t& number,
                                      uint32_t timeoutMs, const char* location,
                                      const char* failure);

    int m_nDevice;
    CSerialzeData::eDirection m_eTargetDevice;
    std::mutex m_SendAndWaitLock;
    CKEVOMessageReceiverPTK m_Receiver;
    std::deque<CKEVOMessage*> m_AnswerList; // each entry holds one reference
    mutable std::mutex m_AnswerListLock;
    std::atomic<bool> m_bStopWait{false};
    std::atomic<bool> m_bDebugMode{false};

    // The instance table, built on first use after the dispatcher: at exit it is destroyed
    // first, so that its channels leave a dispatcher that still exists.
    static SmartShell<CCommandChannel>& SmartShellTable();

    static std::atomic<int> m_ATCommandsMode; // only written to the AT command log line
    static std::atomic<bool> ms_TableBuilt;
    static std::mutex m_InstanceCreationLock;
};
