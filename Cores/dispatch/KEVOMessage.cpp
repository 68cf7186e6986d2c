// The trace message: construction, numbering, reference counting, the lazy decoder and the log
// record.
#include "Cores/dispatch/KEVOMessage.h"

#include "Cores/dispatch/Diag1Message.h"
#include "Cores/dispatch/MessagePool.h"
#include "Cores/dispatch/StringMessage.h"
#include "Platform/Archive.h"

#include <bit>
#include <cassert>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <time.h>

// Stamps each trace message with a number and time, holds its payload, and moves it to and from a
// log record. Decoded header fields come from the decoder m_pDiagMsg points at: the built-in
// placeholder, or the one CreateDiagMsg installs. A created decoder is built on the payload
// pointer, so each path that replaces or frees the payload calls InitDiagMsg first. Holders call
// AddRef and Delete, and the Delete that takes the count from 1 to 0 destroys the object. The
// counter, reference count and decoder pointer are atomic; the other fields have no lock.
std::atomic<uint64_t> CKEVOMessage::m_MessageCounter{0};

namespace {
// Every message takes the local time. The calendar part changes once a second, and converting it
// takes the C library's time-zone lock, which many producers would queue on: each thread keeps
// the calendar of the current second and only puts in the milliseconds.
void LocalNow(CSystemTime& t) {
    // INT64_MIN matches no real clock second, so a thread's first call always converts.
    struct Cache {
        int64_t second = INT64_MIN;
        SYSTEMTIME local{};
    };
    thread_local Cache cache;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        SYSTEMTIME utc{};
        Platform::SecondsToUtc(now.tv_sec, utc);
        // On failure the cached second stays as it was, so a later call tries the conversion
        // again.
        if (!Platform::UtcToLocal(utc, cache.local)) {
            Platform::GetLocalTime(t.m_time);
            return;
        }
        cache.second = now.tv_sec;
    }
    t.m_time = cache.local;
    // Whole milliseconds, cut and not rounded: 987654321 ns gives 987, so the result stays within
    // 0 to 999.
    t.m_time.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}
} // namespace

// One message of a few dozen bytes of payload is 120 bytes: the smallest block of its class.
static_assert(sizeof(void*) != 8 || sizeof(CKEVOMessage) == 120);

void* CKEVOMessage::operator new(size_t bytes) {
    return MessagePool::Allocate(bytes);
}

// The virtual destructor makes bytes the size of the complete object, so a derived message goes
// back to the pool with the size it was allocated with.
void CKEVOMessage::operator delete(void* block, size_t bytes) noexcept {
    MessagePool::Release(block, bytes);
}

uint8_t* CKEVOMessage::NewPayload(int length) {
    return static_cast<uint8_t*>(MessagePool::Allocate(static_cast<size_t>(length)));
}

void CKEVOMessage::FreePayload() {
    if (m_pData) {
        // The release must match the source: delete[] for an adopted array, the pool for a
        // NewPayload buffer, which needs its allocated length back. m_Length must therefore still
        // hold that length here.
        if (m_bAdoptedPayload)
            delete[] m_pData;
        else
            MessagePool::Release(m_pData, static_cast<size_t>(m_Length));
    }
    m_pData = nullptr;
    m_Length = 0;
    m_bAdoptedPayload = false;
}

void CKEVOMessage::TakeNextNumber() {
    // fetch_add answers the old value, so the first message gets 0 and no two calls share a
    // number. Relaxed order is enough because the counter guards no other data.
    m_MessageNumber = m_MessageCounter.fetch_add(1, std::memory_order_relaxed);
}

void CKEVOMessage::GetNumber() {
    TakeNextNumber();
}

void CKEVOMessage::Init(const uint8_t* data, int length) {
    LocalNow(m_PCTime);
    TakeNextNumber();
    SetPayload(data, length);
}

CKEVOMessage::CKEVOMessage() {
    Init(nullptr, 0);
}

CKEVOMessage::CKEVOMessage(int protocol, int direction, int device, uint8_t* data, int length,
                           uint32_t targetTs, int copy)
    : m_Direction(direction), m_Device(device), m_Protocol(protocol), m_TargetTs(targetTs) {
    if (copy != 0) {
        Init(data, length);
        return;
    }
    LocalNow(m_PCTime);
    TakeNextNumber();
    if (data && length > 0) {
        m_pData = data;
        m_Length = length;
        m_bAdoptedPayload = true;
    }
}

CKEVOMessage::CKEVOMessage(int direction, int device, uint8_t* data, int length, uint32_t targetTs,
                           int copy)
    : CKEVOMessage(0, direction, device, data, length, targetTs, copy) {}

CKEVOMessage::CKEVOMessage(int direction, int device, const uint8_t* data1, int length1,
                           const uint8_t* data2, int length2)
    : m_Direction(direction), m_Device(device) {
    LocalNow(m_PCTime);
    TakeNextNumber();
    // A missing or negative part counts as empty, so the buffer always matches its length.
    const int n1 = data1 && length1 > 0 ? length1 : 0;
    const int n2 = data2 && length2 > 0 ? length2 : 0;
    // Summed in 64 bits because two valid lengths can overflow int: 2000000000 + 2000000000
    // exceeds INT32_MAX, and the message then stays empty although it has used up a number.
    if (n1 + static_cast<int64_t>(n2) > 0 && n1 + static_cast<int64_t>(n2) <= INT32_MAX) {
        m_pData = NewPayload(n1 + n2);
        if (n1)
            std::memcpy(m_pData, data1, static_cast<size_t>(n1));
        if (n2)
            std::memcpy(m_pData + n1, data2, static_cast<size_t>(n2));
        m_Length = n1 + n2;
    }
}

// The decoder is not shared, since it is built for one message and its payload; the copy starts on
// its own placeholder.
CKEVOMessage::CKEVOMessage(const CKEVOMessage& other)
    : m_MessageNumber(other.m_MessageNumber), m_Direction(other.m_Direction),
      m_Device(other.m_Device), m_Protocol(other.m_Protocol), m_TargetTs(other.m_TargetTs),
      m_SubProtocol(other.m_SubProtocol), m_Flag(other.m_Flag) {
    LocalNow(m_PCTime);
    SetPayload(other.m_pData, other.m_Length);
}

CKEVOMessage& CKEVOMessage::operator=(const CKEVOMessage& other) {
    // Holders of the target would keep using a message whose payload changes under them.
    assert(m_RefCount.load() == 0 && "assigning into a message that still has holders");
    if (this == &other)
        return *this;
    m_Direction = other.m_Direction;
    m_Device = other.m_Device;
    // Unlike the copy constructor, assignment takes over the source's time, and its device mask
    // below.
    m_PCTime = other.m_PCTime;
    m_TargetTs = other.m_TargetTs;
    m_DeviceMask = other.m_DeviceMask;
    m_MessageNumber = other.m_MessageNumber;
    m_Protocol = other.m_Protocol;
    m_SubProtocol = other.m_SubProtocol;
    m_Flag = other.m_Flag;
    InitDiagMsg();
    SetPayload(other.m_pData, other.m_Length);
    m_RefCount.store(0, std::memory_order_release);
    return *this;
}

CKEVOMessage::~CKEVOMessage() {
    InitDiagMsg();
    FreePayload();
}

void CKEVOMessage::SetPayload(const uint8_t* data, int length) {
    InitDiagMsg();
    // Copied before the old payload goes: data may point into it.
    uint8_t* copy = nullptr;
    if (data && length > 0) {
        copy = NewPayload(length);
        std::memcpy(copy, data, static_cast<size_t>(length));
    }
    FreePayload();
    if (copy) {
        m_pData = copy;
        m_Length = length;
    }
}

// A new message has count 0, so its first holder must call AddRef before Delete has any effect.
// Relaxed order is enough here, as Delete does the ordering that freeing needs.
void CKEVOMessage::AddRef(const char*) {
    m_RefCount.fetch_add(1, std::memory_order_relaxed);
}

uint64_t CKEVOMessage::Delete(const char*) {
    // Read first, because the message may be gone by the time the number is returned.
    const uint64_t number = m_MessageNumber;
    int32_t count = m_RefCount.load(std::memory_order_relaxed);
    // Only a holder may release: a count of 0 stays 0, and exactly the 1 -> 0 step frees.
    while (count > 0) {
        // A failed exchange reloads count and the loop tests it again. Acquire-release order makes
        // the other holders' earlier writes visible to the thread that frees.
        if (m_RefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
            // count still holds the value before the step: with two holders the first call sees 2
            // and leaves the message alive, the second sees 1 and frees it.
            if (count == 1)
                delete this;
            break;
        }
    }
    return number;
}

// --- Decoder ------------------------------------------------------------------------------------

IDiagMessage* CKEVOMessage::CreateDiagMsg() {
    IDiagMessage* current = m_pDiagMsg.load(std::memory_order_acquire);
    if (current != &m_TmpDiagMsg)
        return current;

    const auto length = static_cast<uint16_t>(m_Length);
    std::unique_ptr<IDiagMessage> created;
    // A non-zero sub-protocol outranks the protocol: protocol 1 with sub-protocol 0 gets
    // CDiag1Message, but with sub-protocol 2 it gets CDiagMessage, as protocol 3 does.
    if (m_SubProtocol != 0 || (m_Protocol != 0 && m_Protocol != 1))
        created = std::make_unique<CDiagMessage>(this, m_pData, length, IsFromTarget());
    else if (m_Protocol == 0)
        created = std::make_unique<CStringMessage>(this, m_pData, length, IsFromTarget());
    else
        created = std::make_unique<CDiag1Message>(this, m_pData, length, IsFromTarget());

    // Readers racing here all end up with the one decoder that was installed first.
    IDiagMessage* expected = &m_TmpDiagMsg;
    // When another thread won, the exchange writes its decoder into expected, and created destroys
    // the losing one on return. Release order publishes the finished object to readers that load
    // with acquire.
    if (m_pDiagMsg.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
        return created.release();
    return expected;
}

void CKEVOMessage::SetMessage() {
    CreateDiagMsg();
}

void CKEVOMessage::InitDiagMsg() {
    // The exchange hands a created decoder to exactly one caller, so it is released once; the
    // placeholder is a member of the message and must not be released.
    IDiagMessage* current = m_pDiagMsg.exchange(&m_TmpDiagMsg, std::memory_order_acq_rel);
    if (current != &m_TmpDiagMsg)
        current->Release();
}

bool CKEVOMessage::IsDiagProtocol() {
    CreateDiagMsg();
    return m_Protocol == 1;
}

// --- Log record ---------------------------------------------------------------------------------

uint32_t CKEVOMessage::GetMsgSize(bool withPayload) const {
    return withPayload ? static_cast<uint32_t>(m_Length) + kRecordOverhead : kRecordOverhead;
}

uint32_t CKEVOMessage::GetLengthInFile() const {
    // Same as GetMsgSize(true): a payload of 100 bytes takes 149.
    return static_cast<uint32_t>(m_Length) + kRecordOverhead;
}

namespace {
// The record's bytes before the payload: direction, device, time and length.
constexpr size_t kRecordHead = 28;
// Records up to this size are packed whole and go to the stream in one write: storing the
// fields one by one through the archive costs more than the bytes themselves. Larger payloads
// are written from where they are rather than copied twice.
constexpr size_t kPackedRecord = 512;
// Keeps the unsigned subtraction kPackedRecord - kRecordOverhead in Serialize from wrapping.
static_assert(kPackedRecord >= CKEVOMessage::kRecordOverhead);

// Little-endian whatever the host's order; a plain store on little-endian hosts.
template <typename U> uint8_t* PutLE(uint8_t* p, U v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (size_t i = 0; i < sizeof v; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    return p + sizeof v;
}
} // namespace

void CKEVOMessage::Serialize(Platform::Archive& ar) {
    // 28 bytes of head, the payload and 21 bytes of tail (mask 4, number 8, protocol word 4, time
    // stamp 4, flag 1) make 49 + N. Loading reads the fields in the same order, so a change to one
    // side needs the same change to the other.
    if (ar.IsStoring()) {
        const size_t payload = m_Length > 0 ? static_cast<size_t>(m_Length) : 0;
        uint8_t record[kPackedRecord];
        uint8_t* p = PutLE(record, static_cast<uint32_t>(m_Direction));
        p = PutLE(p, static_cast<uint32_t>(m_Device));
        const SYSTEMTIME& t = m_PCTime.m_time;
        for (uint16_t word : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute,
                              t.wSecond, t.wMilliseconds})
            p = PutLE(p, word);
        p = PutLE(p, static_cast<uint32_t>(m_Length));
        // 512 - 49 leaves 463: a payload of 463 bytes goes out in one write, one of 464 in three.
        const bool packed = payload <= kPackedRecord - kRecordOverhead;
        if (packed) {
            if (payload != 0)
                std::memcpy(p, m_pData, payload);
            p += payload;
        } else {
            ar.Write(record, kRecordHead);
            ar.Write(m_pData, payload);
            // The head is already written, so the buffer is reused from its start and the last
            // write holds just the tail.
            p = record;
        }
        p = PutLE(p, static_cast<uint32_t>(m_DeviceMask));
        p = PutLE(p, static_cast<uint32_t>(m_MessageNumber));
        p = PutLE(p, static_cast<uint32_t>(m_MessageNumber >> 32));
        // Both share one word: protocol 1 with sub-protocol 2 gives 0x00020001. The protocol has
        // to fit in 16 bits, or it would spill into the upper half.
        p = PutLE(p,
                  static_cast<uint32_t>(m_Protocol) | (static_cast<uint32_t>(m_SubProtocol) << 16));
        p = PutLE(p, m_TargetTs);
        *p++ = m_Flag;
        ar.Write(record, static_cast<size_t>(p - record));
        return;
    }

    InitDiagMsg();
    ar >> m_Direction >> m_Device;
    m_PCTime.Serialize(ar);
    int32_t length = 0;
    ar >> length;
    // The payload always matches the length: a failed load leaves none rather than a stale one.
    FreePayload();
    if (length > 0) {
        // Checked before allocating, so a damaged length such as 1000000 with 500 bytes left
        // throws instead of asking the pool for a large block.
        if (static_cast<uint64_t>(length) > ar.BytesLeft())
            throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                             "trace record: payload length " +
                                                 std::to_string(length) +
                                                 " exceeds the bytes left");
        uint8_t* payload = NewPayload(length);
        // m_pData does not point at the buffer yet, so nothing else would release it if the read
        // throws.
        try {
            ar.ReadExact(payload, static_cast<size_t>(length));
        } catch (...) {
            MessagePool::Release(payload, static_cast<size_t>(length));
            throw;
        }
        m_pData = payload;
        m_Length = length;
    }
    uint32_t low = 0, high = 0, protocolWord = 0;
    ar >> m_DeviceMask >> low >> high;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 4294967301.
    m_MessageNumber = (static_cast<uint64_t>(high) << 32) | low;
    ar >> protocolWord;
    m_Protocol = static_cast<int32_t>(protocolWord & 0xFFFF);
    m_SubProtocol = static_cast<uint16_t>(protocolWord >> 16);
    ar >> m_TargetTs >> m_Flag;
}

// --- Accessors ----------------------------------------------------------------------------------

namespace {
// The pointer is never null: it holds the placeholder or a created decoder. Acquire pairs with the
// release in CreateDiagMsg, so a decoder seen here is fully built.
inline IDiagMessage& Current(std::atomic<IDiagMessage*>& p) {
    return *p.load(std::memory_order_acquire);
}
} // namespace

bool CKEVOMessage::IsApp() {
    return Current(m_pDiagMsg).IsApp();
}
bool CKEVOMessage::IsFrame2Exist() {
    return Current(m_pDiagMsg).IsFrame2Exist();
}

bool CKEVOMessage::IsClientMatch(int client) {
    // An empty message matches no client, not even 0, and the decoder is not asked.
    if (IsEmpty())
        return false;
    return client == GetClientID();
}

int CKEVOMessage::GetClientID() {
    // Only the low byte counts, so 0x105 reads as 5 and the result is 0 to 255.
    return Current(m_pDiagMsg).GetClientID() & 0xFF;
}
unsigned int CKEVOMessage::GetMsgId() {
    return Current(m_pDiagMsg).GetMsgId();
}
uint16_t CKEVOMessage::GetEntireDspOpCode() {
    return Current(m_pDiagMsg).GetEntireDspOpCode();
}
uint16_t CKEVOMessage::GetDataLen() {
    return Current(m_pDiagMsg).GetDataLen();
}
const uint8_t* CKEVOMessage::GetData(unsigned int offset) {
    return Current(m_pDiagMsg).GetData(offset);
}
int CKEVOMessage::GetDevice() {
    return Current(m_pDiagMsg).GetDevice();
}
uint32_t CKEVOMessage::GetTargetTs() {
    return m_TargetTs;
}
const uint8_t* CKEVOMessage::GetDataBuffer() {
    return Current(m_pDiagMsg).GetDataBuffer();
}
uint16_t CKEVOMessage::GetDataBufferLen() {
    return Current(m_pDiagMsg).GetDataBufferLen();
}
uint16_t CKEVOMessage::GetArgLen() {
    return Current(m_pDiagMsg).GetArgLen();
}
uint16_t CKEVOMessage::GetDebugLevel() {
    return Current(m_pDiagMsg).GetDebugLevel();
}
uint8_t CKEVOMessage::GetMsgType() {
    return Current(m_pDiagMsg).GetMsgType();
}
uint8_t CKEVOMessage::GetHeaderLen_DW() {
    return Current(m_pDiagMsg).GetHeaderLen_DW();
}

uint8_t CKEVOMessage::GetPriority() {
    const uint8_t channel = Current(m_pDiagMsg).GetChannel();
    // Only channels 2 and 3 give a priority, equal to the channel number: 3 gives 3, while 1 or 7
    // gives 0.
    return channel == 2 || channel == 3 ? channel : 0;
}

uint8_t CKEVOMessage::GetChannel() {
    return Current(m_pDiagMsg).GetChannel();
}
uint8_t CKEVOMessage::GetSrcId() {
    return Current(m_pDiagMsg).GetSrcId();
}
uint8_t CKEVOMessage::GetDstId() {
    return Current(m_pDiagMsg).GetDstId();
}
uint16_t CKEVOMessage::GetMsgCtr() {
    return Current(m_pDiagMsg).GetMsgCtr();
}
uint32_t CKEVOMessage::GetFrameNum() {
    return Current(m_pDiagMsg).GetFrameNum();
}
uint32_t CKEVOMessage::GetFrame2Num() {
    return Current(m_pDiagMsg).GetFrame2Num();
}
uint16_t CKEVOMessage::GetHeaderLen() {
    return Current(m_pDiagMsg).GetHeaderLen();
}
uint8_t CKEVOMessage::GetDiagSap() {
    return Current(m_pDiagMsg).GetDiagSap();
}
uint8_t CKEVOMessage::GetService() {
    return Current(m_pDiagMsg).GetService();
}
unsigned int CKEVOMessage::GetModuleID(bool b) {
    return Current(m_pDiagMsg).GetModuleID(b);
}
uint16_t CKEVOMessage::GetFullDiagSap() {
    return Current(m_pDiagMsg).GetFullDiagSap();
}
uint8_t CKEVOMessage::GetDiagId() {
    return Current(m_pDiagMsg).GetDiagId();
}
uint16_t CKEVOMessage::GetExtraData() {
    return Current(m_pDiagMsg).GetExtraData();
}
uint16_t CKEVOMessage::GetDspOpCode() {
    return Current(m_pDiagMsg).GetDspOpCode();
}
bool CKEVOMessage::IsMessageTypeDiag() {
    return Current(m_pDiagMsg).IsMessageTypeDiag();
}
bool CKEVOMessage::IsMessageTypeService() {
    return Current(m_pDiagMsg).IsMessageTypeService();
}
bool CKEVOMessage::IsMessageTypeSignal() {
    return Current(m_pDiagMsg).IsMessageTypeSignal();
}
bool CKEVOMessage::IsMessageTypeString() {
    return Current(m_pDiagMsg).IsMessageTypeString();
}
int CKEVOMessage::GetDiagMessageType() {
    return Current(m_pDiagMsg).GetDiagMessageType();
}
bool CKEVOMessage::IsAligned() {
    return Current(m_pDiagMsg).IsAligned();
}
bool CKEVOMessage::IsValidMessage() {
    return Current(m_pDiagMsg).IsValidMessage();
}
uint64_t CKEVOMessage::GetMessageNumber() {
    return m_MessageNumber;
}
const CSystemTime& CKEVOMessage::GetPCTimeStamp() {
    return Current(m_pDiagMsg).GetPCTimeStamp();
}
bool CKEVOMessage::GetUserRemark(std::string& remark) {
    return Current(m_pDiagMsg).GetUserRemark(remark);
}
bool CKEVOMessage::IsPrintMessage() {
    return Current(m_pDiagMsg).IsPrintMessage();
}
