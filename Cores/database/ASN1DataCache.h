// The process-wide cache of encoded protocol payloads, keyed by trace message number, that the
// viewers fill while decoding and read when the user asks for a message's detail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One cached payload.
struct ASN1PKG {
    std::string m_name; // the module name of the message's record, e.g. "NB_RRC_DL_DCCH_DUMP"
    std::vector<uint8_t> m_data;
    int m_length = 0;
};

// A payload as handed out: it stays valid for as long as it is held, clears included.
using ASN1PKGPtr = std::shared_ptr<const ASN1PKG>;

class CASN1DataCache {
public:
    static CASN1DataCache* Instance();

    // Copies length bytes; a number already present keeps its first entry.
    void SetASN1Data(uint64_t number, const std::string& name, const uint8_t* data, int length);
    ASN1PKGPtr GetASN1Data(uint64_t number) const;
    void ClearASN1Data();

    CASN1DataCache(const CASN1DataCache&) = delete;
    CASN1DataCache& operator=(const CASN1DataCache&) = delete;

private:
    CASN1DataCache() = default;

    mutable std::mutex m_lock;
    std::map<uint64_t, ASN1PKGPtr> m_entries;
};
