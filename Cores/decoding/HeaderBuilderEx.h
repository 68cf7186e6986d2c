// Builder of the 12-byte header of a packed frame for the device, in the diagnostic or the
// internal-service layout.
#pragma once

#include "Cores/decoding/Diag1MessageDiag.h"

#include <memory>

class CHeaderBuilderEx {
public:
    // 1 diagnostic layout, 2 internal-service layout; any other type has no layout.
    explicit CHeaderBuilderEx(int type);
    ~CHeaderBuilderEx();
    CHeaderBuilderEx(const CHeaderBuilderEx&) = delete;
    CHeaderBuilderEx& operator=(const CHeaderBuilderEx&) = delete;

    // Answers 12, or 0 without writing for a buffer below 12 bytes or a builder without layout.
    int BuildTargetHeader(uint8_t* buffer, int bufferLen, stDiagHeaderParams& params);

    int GetType() const { return m_nType; }

private:
    std::unique_ptr<IDiagMessage> m_pLayout;
    int m_nType;
};
