// The polling-data store.
#include "Cores/decoding/PollingData.h"

#include <cstring>

// Keeps the bytes of segmented messages per message id and joins them on request. AddPollingData
// puts its own copy of a segment at the place its index names, GetPollingData walks those places
// in order, and RemovePollingData drops the id; joining leaves the segments filed. One mutex
// guards the map in all three. A segment built from null or zero-length data has length 0, the
// same as an empty place.
CPollingData::CPollingData(int index, int continued, const uint8_t* data, uint32_t length)
    : m_nIndex(index), m_nContinued(continued) {
    if (data && length > 0) {
        m_pData = std::make_unique<uint8_t[]>(length);
        std::memcpy(m_pData.get(), data, length);
        m_nLength = length;
    }
}

CPollingData::CPollingData(const CPollingData& other)
    : CPollingData(other.m_nIndex, other.m_nContinued, other.m_pData.get(), other.m_nLength) {}

CPollingData& CPollingData::operator=(const CPollingData& other) {
    // The temporary selects the move assignment, so this does not call itself.
    if (this != &other)
        *this = CPollingData(other);
    return *this;
}

CPollingDataManager* CPollingDataManager::Instance(int device) {
    // Created once, on the first call, and destroyed at process exit.
    struct Store : CPollingDataManager {
        explicit Store(int d) : CPollingDataManager(d) {}
    };
    static Store store(device);
    return &store;
}

void CPollingDataManager::AddPollingData(uint32_t messageId, const CPollingData& segment) {
    if (segment.m_nIndex < 0)
        return;
    const auto index = static_cast<size_t>(segment.m_nIndex);
    CPollingData copy(segment);
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CPollingData>& list = m_segments[messageId];
    // A series has to arrive in ascending order: after 0 and 2 the list has 3 places, so index 1
    // clears both.
    if (index < list.size())
        list.clear(); // the index was seen before: a new series begins
    if (list.size() < index + 1)
        list.resize(index + 1);
    list[index] = std::move(copy);
}

bool CPollingDataManager::GetPollingData(uint32_t messageId, std::vector<uint8_t>& data,
                                         uint32_t& total, bool& complete) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_segments.find(messageId);
    if (found == m_segments.end())
        return false;
    data.clear();
    // Covers only the places up to the highest index filed; m_nContinued is not consulted.
    complete = true;
    total = 0;
    for (const CPollingData& place : found->second) {
        if (place.m_nLength == 0) {
            complete = false;
            continue;
        }
        data.insert(data.end(), place.m_pData.get(), place.m_pData.get() + place.m_nLength);
        total += place.m_nLength;
    }
    return true;
}

void CPollingDataManager::RemovePollingData(uint32_t messageId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_segments.erase(messageId);
}
