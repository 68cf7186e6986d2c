// The device-communication client: library binding, frames into the trace stream, command echo,
// time synchronisation and the link queries on the bus.
#include "Cores/device/CommInterface.h"

#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/SystemInfo.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"

#include <cerrno>
#include <new>

// Connects the core to the device-communication library. Incoming frames enter at MessageFunc,
// become CKEVOMessage objects, get the target's time from ApplySync where a time base exists, and
// go to the dispatcher; SendCommand puts an echo there before it calls the library.
// OnMessageReceived serves the bus messages and maintains m_Sync, which ApplySync reads under the
// same lock. The instance is built under ms_Lock and exists without the library too: the wrappers
// then give their fallback values.
std::atomic<CCommInterface*> CCommInterface::ms_pInstance{nullptr};
std::mutex CCommInterface::ms_Lock;

namespace {
// Created on first use: at exit it is destroyed before the bus it unregisters from.
std::unique_ptr<CCommInterface>& Owner() {
    static std::unique_ptr<CCommInterface> owner;
    return owner;
}

// Both users, Instance and SetLibraryFolder, hold ms_Lock while they touch the string.
std::string& LibraryFolder() {
    static std::string folder;
    return folder;
}
} // namespace

CCommInterface* CCommInterface::Instance() {
    // The usual call ends here without a lock. The second test under ms_Lock is needed because
    // another thread may have built the instance while this one waited.
    if (CCommInterface* instance = ms_pInstance.load())
        return instance;
    std::lock_guard<std::mutex> lock(ms_Lock);
    if (CCommInterface* instance = ms_pInstance.load())
        return instance;
    const std::string folder =
        LibraryFolder().empty() ? Platform::ProgramFolder() : LibraryFolder();
    // By absolute path: the bare name could load another library of that name.
    Owner().reset(new CCommInterface(
        Platform::JoinPath(folder, Platform::Library::FileName(DevCommApi::kLibraryName))));
    // Published only after the constructor has returned, so the lock-free test above cannot hand
    // out a half-built client. The constructor runs with ms_Lock held and must not call
    // Instance(): the mutex is not recursive.
    ms_pInstance.store(Owner().get());
    return Owner().get();
}

// The instance is moved out under the lock but destroyed after its release, because victim is
// declared outside the inner block. Pointers obtained earlier from Instance() are invalid
// afterwards; a later call of Instance() builds a new client.
void CCommInterface::DestroyInstance() {
    std::unique_ptr<CCommInterface> victim;
    {
        std::lock_guard<std::mutex> lock(ms_Lock);
        ms_pInstance.store(nullptr);
        victim = std::move(Owner());
    }
}

void CCommInterface::SetLibraryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(ms_Lock);
    LibraryFolder() = folder;
}

// A library that does not open is no error here: the function pointers stay null, the bus
// registration still happens, and SendCommand answers UE_ERR_NOT_BOUND.
CCommInterface::CCommInterface(const std::string& libraryPath) {
    DevCommApi::RegMessageFunc regMessageFunc = nullptr;
    if (m_Library.Open(libraryPath)) {
        m_pSendCommand = m_Library.Function<DevCommApi::SendCommand>("DevComm_SendCommand");
        regMessageFunc = m_Library.Function<DevCommApi::RegMessageFunc>("DevComm_RegMessageFunc");
        m_pSendADBCommand = m_Library.Symbol("DevComm_SendADBCommand");
        m_pStopADBCommand = m_Library.Symbol("DevComm_StopADBCommand");
    }
    m_Receiver.Listen(IMC_GET_COMMINF);
    m_Receiver.Listen(IMC_TARGET_TIME_SYNC);
    m_Receiver.Listen(IMC_DEVICE_CHANGED);
    m_Receiver.Register(this);
    // Comes last because frames may arrive from this moment on; by then the members MessageFunc
    // reaches through the user pointer are ready.
    if (regMessageFunc)
        regMessageFunc(this, &CCommInterface::MessageFunc);
}

// Goes backwards through what the constructor set up: bus, library callback, library. The callback
// is withdrawn before Close, as the lookup needs the open library and the library holds a pointer
// to this object. An exception leaving a destructor would end the process, hence the catch-all.
CCommInterface::~CCommInterface() {
    try {
        m_Receiver.Unregister();
        if (m_Library.IsOpen()) {
            auto unreg =
                m_Library.Function<DevCommApi::UnregMessageFunc>("DevComm_UnregMessageFunc");
            if (unreg) {
                const int result = unreg();
                Logging::Log(LOG_INFO, LOG_LOCATION("CCommInterface", "~CCommInterface"),
                             "UnregMessageFunc return errcode:0x%0x",
                             static_cast<unsigned>(result));
            }
        }
        m_Library.Close();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommInterface", "~CCommInterface"),
                     "Exception thrown from ~CCommInterface");
    }
}

// Null stands for both a closed library and a missing export, so the wrappers need a single test
// before they call.
void* CCommInterface::LookUp(const char* name) const {
    return m_Library.IsOpen() ? m_Library.Symbol(name) : nullptr;
}

// Works on a copy of the record, so the lock is not held during the conversion. Without a time
// base the message keeps the PC time it already has.
void CCommInterface::ApplySync(CKEVOMessage& message) const {
    SyncRecord sync;
    {
        std::lock_guard<std::mutex> lock(m_SyncLock);
        sync = m_Sync;
    }
    if (!sync.synchronised)
        return;
    // The target clock counts 32768 ticks a second; the delta wraps with the 32-bit counter.
    const uint32_t delta = message.m_TargetTs - sync.baseTick;
    // Shifting by 15 divides by 32768: a delta of 49152 ticks gives 49152000 >> 15 = 1500 ms, that
    // is 1 second and 500 ms. The product needs 64 bits, since 32 bits would overflow from 4294968
    // ticks on, after about 131 seconds.
    const uint64_t ms = (static_cast<uint64_t>(delta) * 1000) >> 15;
    const uint64_t seconds = ms / 1000;
    SYSTEMTIME time{};
    Platform::SecondsToUtc(sync.baseTime + static_cast<int64_t>(seconds), time);
    // Set after SecondsToUtc, which is given whole seconds only. The remainder lies between 0 and
    // 999.
    time.wMilliseconds = static_cast<uint16_t>(ms - seconds * 1000);
    message.m_PCTime.m_time = time;
}

// Turns one library frame into a trace message. A frame whose message cannot be built is logged
// and dropped, with out-of-memory told apart from other exceptions in the log text. Null or empty
// frames are dropped without a log entry.
void CCommInterface::MessageFunc(void* user, int device, int protocol, const uint8_t* data,
                                 int length, uint32_t targetTs) {
    if (!data || length <= 0)
        return;
    CKEVOMessage* message = nullptr;
    try {
        // The library's buffer is valid only during this call: the message copies it.
        message =
            new CKEVOMessage(protocol, 1, device, const_cast<uint8_t*>(data), length, targetTs, 1);
    } catch (const std::bad_alloc&) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommInterface", "MessageFunc"),
                     "MemException throw from new KEVOMessage(Device%d, Protocol%d, dataLen:%d). "
                     "ErrCode:%d CurrentWorkingSetSize:%u MB",
                     device, protocol, length, errno,
                     static_cast<unsigned>(CSystemInfo::WorkingSetSizeMB()));
        return;
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommInterface", "MessageFunc"),
                     "Exception throw from new KEVOMessage(Device%d, Protocol%d, dataLen:%d). "
                     "ErrCode:%d CurrentWorkingSetSize:%u MB",
                     device, protocol, length, errno,
                     static_cast<unsigned>(CSystemInfo::WorkingSetSizeMB()));
        return;
    }
    // The time is written before the message is handed over; nothing here touches the message
    // after HandleMessage. Other devices and protocols have no time base and skip this.
    if (protocol == 1 && device == 0 && user)
        static_cast<const CCommInterface*>(user)->ApplySync(*message);
    CDispatcher::Instance()->HandleMessage(message);
}

// The order is check, echo, send, so the trace stream gets the command before any answer to it. A
// command without an echo is not sent. An echo does not prove a send: it is queued even when the
// library is not bound.
UE_errCode_t CCommInterface::SendCommand(int device, int protocol, const uint8_t* data,
                                         int length) {
    if (protocol != 0 && protocol != 1) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommInterface", "SendCommand"),
                     "command protocol error");
        return UE_ERR_BAD_ARGUMENT;
    }
    if (!data || length <= 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommInterface", "SendCommand"),
                     "command data length error");
        return UE_ERR_BAD_ARGUMENT;
    }
    try {
        auto* echo = new CKEVOMessage(0, 3, device, const_cast<uint8_t*>(data), length, 0, 1);
        // Device d is the bit 1 << (d + 1); indexes without a bit get none.
        echo->m_DeviceMask = device >= -1 && device < 30 ? 1 << (device + 1) : 0;
        CDispatcher::Instance()->HandleMessage(echo);
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCommInterface", "SendCommand"),
                     "Exception throw from new CKEVOMessage");
        return UE_ERR_BAD_ARGUMENT;
    }
    if (!m_pSendCommand)
        return UE_ERR_NOT_BOUND;
    // The library's own code is passed on unchanged, so callers may see values that no return in
    // this method names.
    return static_cast<UE_errCode_t>(m_pSendCommand(device, protocol, data, length));
}

// Callers pass this value straight to SendCommand, which accepts only 0 and 1. The fallback 1
// therefore still lets a command through when the settings cannot be read.
int CCommInterface::GetCommProtocol(int device) {
    CCommSettings settings;
    if (!GetCommSettings(device, settings))
        return 1;
    return settings.m_nProtocolType;
}

// Turns the library's 0 for success into 1, the pattern of the wrappers below. A missing export
// gives 0 without a log entry and leaves settings as passed in; a refusal by the library is logged
// as a warning.
int CCommInterface::GetCommSettings(int device, CCommSettings& settings) {
    auto func = reinterpret_cast<DevCommApi::GetCommSettings>(LookUp("DevComm_GetCommSettings"));
    if (!func)
        return 0;
    const int result = func(device, &settings);
    if (result != 0)
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommInterface", "GetCommSettings"),
                     "GetCommSettingsFunc retrun errCode:0x%08x", static_cast<unsigned>(result));
    return result == 0;
}

int CCommInterface::SetCommSettings(CCommSettings settings) {
    auto func = reinterpret_cast<DevCommApi::SetCommSettings>(LookUp("DevComm_SetCommSettings"));
    if (!func)
        return 0;
    const int result = func(settings);
    if (result != 0)
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommInterface", "SetCommSettings"),
                     "SetCommSettingsFunc retrun errCode:0x%08x", static_cast<unsigned>(result));
    return result == 0;
}

// Unlike the other wrappers this one logs success as well, at information level.
int CCommInterface::RegStatusFunc(void* user, DevCommStatusFunc statusFunc) {
    auto func = reinterpret_cast<DevCommApi::RegStatusFunc>(LookUp("DevComm_RegStatusFunc"));
    if (!func)
        return 0;
    const int result = func(user, statusFunc);
    Logging::Log(result != 0 ? LOG_WARN : LOG_INFO, LOG_LOCATION("CCommInterface", "RegStatusFunc"),
                 "RegDeviceStatusFunc retrun 0x%x", static_cast<unsigned>(result));
    return result == 0;
}

// The library's status is returned as it is, not turned into success or failure; -1 covers the
// missing function.
int CCommInterface::GetConnectionStatus(int device) {
    auto func =
        reinterpret_cast<DevCommApi::GetConnectionStatus>(LookUp("DevComm_GetConnectionStatus"));
    return func ? func(device) : -1;
}

int CCommInterface::EnableDev(int device) {
    auto func = reinterpret_cast<DevCommApi::EnableDev>(LookUp("DevComm_EnableDev"));
    if (!func)
        return 0;
    const int result = func(device);
    if (result != 0)
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommInterface", "EnableDev"),
                     "DevComm_EnableDev retrun errCode:0x%08x", static_cast<unsigned>(result));
    return result == 0;
}

int CCommInterface::DisableDev(int device) {
    auto func = reinterpret_cast<DevCommApi::DisableDev>(LookUp("DevComm_DisableDev"));
    if (!func)
        return 0;
    const int result = func(device);
    if (result != 0)
        Logging::Log(LOG_WARN, LOG_LOCATION("CCommInterface", "DisableDev"),
                     "DevComm_DisableDev retrun errCode:0x%08x", static_cast<unsigned>(result));
    return result == 0;
}

// Each case casts dynamically and ignores a message whose class does not fit its id. Only a failed
// settings query answers -1; the other paths answer 0.
long CCommInterface::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg)
        return 0;
    switch (pMsg->GetMsgId()) {
    case IMC_DEVICE_CHANGED: {
        auto* msg = dynamic_cast<CMsgDeviceChanged*>(pMsg);
        // The record serves device 0 alone.
        if (msg && msg->m_nDevice == 0 && msg->m_nProtocol == 1 && msg->m_nStatus != 1) {
            std::lock_guard<std::mutex> lock(m_SyncLock);
            m_Sync.baseTime = 0;
            m_Sync.synchronised = false;
        }
        return 0;
    }
    case IMC_GET_COMMINF: {
        auto* msg = dynamic_cast<CMsgGetCommInf*>(pMsg);
        if (!msg)
            return 0;
        // Asked before the settings but stored only after they succeed: on failure m_nError is the
        // one field written.
        const int status = GetConnectionStatus(msg->m_nDevice);
        CCommSettings settings;
        if (!GetCommSettings(msg->m_nDevice, settings)) {
            msg->m_nError = -1;
            return -1;
        }
        msg->m_nError = 0;
        msg->m_nConnectionStatus = status;
        msg->m_nProtocolType = settings.m_nProtocolType;
        msg->m_nCommType = settings.m_eCommType;
        return 0;
    }
    case IMC_TARGET_TIME_SYNC: {
        auto* msg = dynamic_cast<CMsgTargetTimeSync*>(pMsg);
        if (!msg || msg->m_nDevice != 0)
            return 0;
        SYSTEMTIME target{};
        // The message counts years from 1900, so 124 becomes 2024; further down, 250000
        // microseconds become 250 milliseconds.
        target.wYear = static_cast<uint16_t>(msg->m_nYearsSince1900 + 1900);
        target.wMonth = static_cast<uint16_t>(msg->m_nMonth);
        target.wDayOfWeek = static_cast<uint16_t>(msg->m_nDayOfWeek);
        target.wDay = static_cast<uint16_t>(msg->m_nDayOfMonth);
        target.wHour = static_cast<uint16_t>(msg->m_nHours);
        target.wMinute = static_cast<uint16_t>(msg->m_nMinutes);
        target.wSecond = static_cast<uint16_t>(msg->m_nSeconds);
        target.wMilliseconds = static_cast<uint16_t>(msg->m_nMicroseconds / 1000);
        // Filled as a local and stored by one assignment under the lock, so ApplySync cannot pair
        // a new time with an old tick.
        SyncRecord sync;
        sync.baseTime = Platform::UtcToSeconds(target);
        SYSTEMTIME back{};
        Platform::SecondsToUtc(sync.baseTime, back);
        sync.baseMilliseconds = back.wMilliseconds;
        sync.baseTick = msg->m_nSyncTick;
        sync.synchronised = true;
        {
            std::lock_guard<std::mutex> lock(m_SyncLock);
            m_Sync = sync;
        }
        Logging::Log(LOG_INFO, LOG_LOCATION("CCommInterface", "OnMessageReceived"),
                     "ConvertedToTimet,Second:%u, milliSecond:%u",
                     static_cast<unsigned>(sync.baseTime), sync.baseMilliseconds);
        Logging::Log(LOG_INFO, LOG_LOCATION("CCommInterface", "OnMessageReceived"), "SyncPduTs:%u",
                     sync.baseTick);
        return 0;
    }
    default:
        return 0;
    }
}
