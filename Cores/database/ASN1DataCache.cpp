// The payload cache behind the converter manager's ASN.1 entry points.
#include "Cores/database/ASN1DataCache.h"

// Keeps encoded payloads by message number behind one mutex. An entry is filled before it enters
// the map and is handed out as a shared pointer to const, so a reader goes on using it without the
// lock.
CASN1DataCache* CASN1DataCache::Instance() {
    static CASN1DataCache cache;
    return &cache;
}

void CASN1DataCache::SetASN1Data(uint64_t number, const std::string& name, const uint8_t* data,
                                 int length) {
    auto entry = std::make_shared<ASN1PKG>();
    entry->m_name = name;
    if (data != nullptr && length > 0)
        entry->m_data.assign(data, data + length);
    entry->m_length = static_cast<int>(entry->m_data.size());
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.emplace(number, std::move(entry));
}

ASN1PKGPtr CASN1DataCache::GetASN1Data(uint64_t number) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_entries.find(number);
    return it == m_entries.end() ? nullptr : it->second;
}

void CASN1DataCache::ClearASN1Data() {
    // Swapping keeps the lock short: the old entries are destroyed after it is released.
    std::map<uint64_t, ASN1PKGPtr> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old.swap(m_entries);
    }
}
