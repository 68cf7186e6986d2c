// The payload decoders: the default one, the packed-frame one and the placeholder.
#include "Cores/dispatch/DiagMessage.h"

#include "Cores/dispatch/Diag1Message.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/TmpDiagMessage.h"

#include <bit>

// --- CDiagMessage -------------------------------------------------------------------------------

uint32_t CDiagMessage::OwnerLength() const {
    // A negative owner length counts as 0, which makes every Byte read return 0.
    if (!m_pOwner || !m_pData)
        return 0;
    const int32_t n = m_pOwner->GetLength();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint8_t CDiagMessage::Byte(uint32_t i) const {
    // Reads past the end give 0, so Word16 and Word32 need no checks: Word32(4) on a 6-byte
    // payload has its upper two bytes zero.
    return i < OwnerLength() ? m_pData[i] : 0;
}

uint16_t CDiagMessage::Word16(uint32_t i) const {
    // Low byte first: bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(Byte(i) | (Byte(i + 1) << 8));
}

uint32_t CDiagMessage::Word32(uint32_t i) const {
    return static_cast<uint32_t>(Word16(i)) | (static_cast<uint32_t>(Word16(i + 2)) << 16);
}

const uint8_t* CDiagMessage::GetData(uint32_t offset) {
    // In 64 bits, so a large offset cannot wrap back into the payload.
    const uint64_t at = static_cast<uint64_t>(GetHeaderLen()) + offset;
    // Null also when the offset lands exactly on the end, so a payload that is all header has no
    // data pointer even for offset 0.
    return m_pData && at < m_Length ? m_pData + at : nullptr;
}

uint16_t CDiagMessage::GetDataLen() {
    const uint16_t h = GetHeaderLen();
    return m_Length > h ? static_cast<uint16_t>(m_Length - h) : 0;
}

uint16_t CDiagMessage::GetFullDiagSap() {
    const uint16_t sap = GetDiagSap();
    if (!IsApp())
        return sap;
    // The added bit tells the direction: sap 5 becomes 0x8005 from the target and 0x85 towards it.
    return static_cast<uint16_t>(sap | (m_bFromTarget ? 0x8000 : 0x80));
}

bool CDiagMessage::IsValidMessage() {
    if (!m_pOwner || m_pOwner->m_SubProtocol != 0 || !m_pData)
        return false;
    return static_cast<int64_t>(GetHeaderLen()) <= m_pOwner->GetLength();
}

int32_t CDiagMessage::GetDevice() {
    if (!m_pOwner)
        return -1;
    if (m_bFromTarget)
        return m_pOwner->m_Device;
    const auto mask = static_cast<uint32_t>(m_pOwner->m_DeviceMask);
    if (mask == 0)
        return -1;
    // Mask 1 has to be caught here, as shifting it right leaves 0, for which countr_zero would
    // return 32. Mask 4 goes on to the shift: 4 >> 1 is 2, which gives device 1.
    if (mask == 1 || mask == static_cast<uint32_t>(CKEVOMessage::kDefaultDeviceMask))
        return 0;
    // A command echo carries 1 << (device + 1).
    return std::countr_zero(mask >> 1);
}

uint64_t CDiagMessage::GetMessageNumber() {
    return m_pOwner ? m_pOwner->m_MessageNumber : 0;
}

const CSystemTime& CDiagMessage::GetPCTimeStamp() {
    // Static, so the returned reference stays valid when there is no owner.
    static const CSystemTime kNone;
    return m_pOwner ? m_pOwner->m_PCTime : kNone;
}

bool CDiagMessage::GetUserRemark(std::string& remark) {
    remark.clear();
    return false;
}

bool CDiagMessage::IsPrintMessage() {
    const int32_t direction = m_pOwner ? m_pOwner->m_Direction : 0;
    // Messages of directions 1 and 3 print only if no device can be derived for them; all others,
    // and those without an owner, print.
    if (direction == 1 || direction == 3)
        return GetDevice() == -1;
    return true;
}

// --- CDiag1Message ------------------------------------------------------------------------------

uint16_t CDiag1Message::GetArgLen() {
    // The low 12 bits of the second header word: bytes 4 and 5 as 2C 51 give 0x12C, or 300.
    return m_Length < 8 ? 0 : static_cast<uint16_t>(Word32(4) & 0xFFF);
}

uint16_t CDiag1Message::GetDebugLevel() {
    return m_Length < 8 ? 0 : Byte(6) & 0x0F;
}

uint8_t CDiag1Message::GetMsgType() {
    const uint8_t sap = GetDiagSap();
    if (!m_bFromTarget)
        return sap == 6 ? 0x31 : 0xFF;
    switch (sap) {
    case 0:
    case 4:
        return 0x80;
    case 1:
        return GetService();
    case 5:
    case 7:
        return 0x82;
    default:
        return 0xFF;
    }
}

uint32_t CDiag1Message::GetMsgId() {
    if (m_Length < 4)
        return 0;
    // From the target the whole first word is the id; towards it only the lower half is, and the
    // module id starts at byte 2.
    return m_bFromTarget ? Word32(0) : Word16(0);
}

uint16_t CDiag1Message::GetMsgCtr() {
    return m_bFromTarget && m_Length >= 4 ? Word16(2) : 0;
}

uint32_t CDiag1Message::GetFrameNum() {
    if (!m_bFromTarget || m_Length < 4)
        return 0;
    // Byte 5 lies beyond a 4- or 5-byte payload and then adds nothing.
    return static_cast<uint32_t>(Byte(5) & 0x0F) * 65536u + Word16(2);
}

uint16_t CDiag1Message::GetHeaderLen() {
    // A frame shorter than 8 bytes counts wholly as header, so GetDataLen gives 0 and GetData
    // null.
    return m_Length < kHeaderLength ? m_Length : kHeaderLength;
}

uint8_t CDiag1Message::GetDiagSap() {
    return Byte(0) & 0x0F;
}

uint32_t CDiag1Message::GetModuleID(bool) {
    // Bits 19 to 28 of the first word: 0x00280000 gives module 5.
    if (m_bFromTarget)
        return m_Length < 4 ? 0 : (Word32(0) >> 19) & 0x3FF;
    return m_Length < 6 ? 0 : Word32(2);
}

uint16_t CDiag1Message::GetExtraData() {
    if (!m_bFromTarget)
        return 0;
    // The trailer sits at the true end of the payload, beyond a 16-bit length if need be.
    const uint32_t n = OwnerLength();
    // At least 4 bytes are needed, or n - 4 would wrap. A payload ending in 34 12 55 9D yields
    // 0x1234.
    if (n < 4 || m_pData[n - 1] != 0x9D || m_pData[n - 2] != 0x55)
        return 0;
    return Word16(n - 4);
}

// --- CTmpDiagMessage ----------------------------------------------------------------------------

IDiagMessage& CTmpDiagMessage::Real() {
    // The owner must be set and must deliver a decoder, since both are dereferenced untested.
    return *m_pOwner->CreateDiagMsg();
}

const uint8_t* CTmpDiagMessage::GetDataBuffer() {
    // Taken straight from the owner, so reading the raw bytes does not call for the real decoder.
    return m_pOwner->GetPayload();
}

uint16_t CTmpDiagMessage::GetDataBufferLen() {
    return static_cast<uint16_t>(m_pOwner->GetLength());
}
