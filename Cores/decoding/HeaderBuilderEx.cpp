// The target header builder.
#include "Cores/decoding/HeaderBuilderEx.h"

CHeaderBuilderEx::CHeaderBuilderEx(int type) : m_nType(type) {
    // The layouts are never owned by a message: no owner, no payload.
    if (type == 1)
        m_pLayout = std::make_unique<CDiag1MessageDiag>(nullptr, nullptr, 0, false);
    else if (type == 2)
        m_pLayout = std::make_unique<CDiag1MessageIS>(nullptr, nullptr, 0, false);
}

CHeaderBuilderEx::~CHeaderBuilderEx() = default;

int CHeaderBuilderEx::BuildTargetHeader(uint8_t* buffer, int bufferLen,
                                        stDiagHeaderParams& params) {
    return m_pLayout ? m_pLayout->BuildTargetHeader(buffer, bufferLen, params) : 0;
}
