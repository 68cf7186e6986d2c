// The diagnostic and internal-service frame layouts.
#include "Cores/decoding/Diag1MessageDiag.h"

#include <cstring>

namespace {

// Reads fields out of two 12-byte message header layouts, diagnostic and internal service, and
// writes the same layouts into a caller's buffer. The decoders take their bytes through the base
// class accessors, and their bit positions have to match those the builders write. Multi-byte
// fields are written low byte first, one byte at a time, so the buffer needs no alignment. A
// builder checks the buffer before its first write, so a refused buffer stays untouched.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value));
    Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

// A null pointer and a negative length are refused along with short buffers; each builder writes
// exactly these 12 bytes.
bool Fits(const uint8_t* buffer, int32_t bufferLen) {
    return buffer && bufferLen >= kTargetHeaderLength;
}

} // namespace

// --- CDiag1MessageDiag --------------------------------------------------------------------------

uint32_t CDiag1MessageDiag::GetFrame2Num() {
    if (!m_bFromTarget || !IsFrame2Exist())
        return 0;
    // Reverses the split made by BuildTargetHeader: 0x54321 is stored as 0x21 in bits 4-11 of the
    // first word, 0x43 in byte 4 and 5 in the high half of byte 5.
    return static_cast<uint32_t>(Byte(5) >> 4) * 65536u + static_cast<uint32_t>(Byte(4)) * 256u +
           ((Word16(0) >> 4) & 0xFFu);
}

uint16_t CDiag1MessageDiag::GetDspOpCode() {
    if (!GetData(0))
        return 0;
    // The low 10 bits only, while GetEntireDspOpCode also keeps bits 13-15: a word of 0xFC05 gives
    // 0x005 here and 0xE005 there.
    return static_cast<uint16_t>(Word16(GetHeaderLen()) & 0x3FF);
}

uint16_t CDiag1MessageDiag::GetEntireDspOpCode() {
    if (!GetData(0))
        return 0;
    return static_cast<uint16_t>(Word16(GetHeaderLen()) & 0xE3FF);
}

bool CDiag1MessageDiag::IsAligned() {
    return m_bFromTarget && GetDiagSap() == 4;
}

int32_t CDiag1MessageDiag::BuildHeader(uint8_t* buffer, int32_t bufferLen, uint32_t msgId,
                                       uint32_t moduleId, unsigned, int32_t, bool) {
    if (!Fits(buffer, bufferLen))
        return 0;
    Put16(buffer, 0);
    Put16(buffer + 2, static_cast<uint16_t>(moduleId));
    Put32(buffer + 4, msgId);
    Put32(buffer + 8, 0);
    return kTargetHeaderLength;
}

int32_t CDiag1MessageDiag::BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                                             stDiagHeaderParams& params) {
    if (!Fits(buffer, bufferLen))
        return 0;
    const auto frame2 = static_cast<uint32_t>(params.m_nFrame2Num);
    uint16_t first = params.m_nDirection > 0 ? 0x8000 : 0;
    // Bit 14 marks the second frame number, whose low byte goes to bits 4-11: 0x54321 with a
    // direction above 0 gives 0xC210.
    if (params.m_bFrame2)
        first = static_cast<uint16_t>(first | 0x4000 | ((frame2 & 0xFF) << 4));
    Put16(buffer, first);
    Put16(buffer + 2, params.m_bAltForm ? params.m_wAltWord1 : params.m_wWord1);
    if (params.m_bFrame2) {
        buffer[4] = static_cast<uint8_t>(frame2 >> 8);
        buffer[5] = static_cast<uint8_t>(((frame2 >> 16) & 0xF) << 4);
        // The high half of byte 5 already holds frame bits, so the alternative value is added to
        // them; above 15 it would change the frame number.
        if (params.m_bAltForm)
            buffer[5] = static_cast<uint8_t>(buffer[5] + params.m_byAltByte5);
    } else {
        buffer[4] = static_cast<uint8_t>(params.m_wWord2);
        buffer[5] =
            params.m_bAltForm ? params.m_byAltByte5 : static_cast<uint8_t>(params.m_wWord2 >> 8);
    }
    Put16(buffer + 6, params.m_wWord3);
    std::memset(buffer + 8, params.m_byFill, 4);
    return kTargetHeaderLength;
}

// --- CDiag1MessageIS ----------------------------------------------------------------------------

uint8_t CDiag1MessageIS::GetService() {
    // Host messages carry the service in byte 1, where BuildHeader puts the message id; target
    // messages carry it in byte 6, the low byte of m_wWord3.
    return m_bFromTarget ? Byte(6) : Byte(1);
}

int32_t CDiag1MessageIS::BuildHeader(uint8_t* buffer, int32_t bufferLen, uint32_t msgId, uint32_t,
                                     unsigned, int32_t, bool) {
    if (!Fits(buffer, bufferLen))
        return 0;
    buffer[0] = 0;
    buffer[1] = static_cast<uint8_t>(msgId);
    Put16(buffer + 2, 0xFFFF);
    Put32(buffer + 4, 0);
    Put32(buffer + 8, 0);
    return kTargetHeaderLength;
}

int32_t CDiag1MessageIS::BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                                           stDiagHeaderParams& params) {
    if (!Fits(buffer, bufferLen))
        return 0;
    Put16(buffer, params.m_nDirection > 0 ? 0x8001 : 0x0001);
    Put16(buffer + 2, 0);
    buffer[4] = 0xFF;
    buffer[5] = 0;
    Put16(buffer + 6, params.m_wWord3);
    std::memset(buffer + 8, params.m_byFill, 4);
    return kTargetHeaderLength;
}
