// The process-wide store of segmented polling data: segments filed per message id and joined
// when the last one arrives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// One segment; copying copies its bytes.
class CPollingData {
public:
    CPollingData() = default;
    CPollingData(int index, int continued, const uint8_t* data, uint32_t length);
    CPollingData(const CPollingData& other);
    CPollingData& operator=(const CPollingData& other);
    CPollingData(CPollingData&&) noexcept = default;
    CPollingData& operator=(CPollingData&&) noexcept = default;
    virtual ~CPollingData() = default;

    int m_nIndex = 0;     // 0 for the first segment
    int m_nContinued = 0; // non-zero when more segments follow
    uint32_t m_nLength = 0;
    std::unique_ptr<uint8_t[]> m_pData;
};

class CPollingDataManager {
public:
    // The one store; the device of the first call is kept, later ones are ignored.
    static CPollingDataManager* Instance(int device);

    virtual ~CPollingDataManager() = default;
    CPollingDataManager(const CPollingDataManager&) = delete;
    CPollingDataManager& operator=(const CPollingDataManager&) = delete;

    // Files a copy of the segment under the id; an index seen before starts a new series.
    void AddPollingData(uint32_t messageId, const CPollingData& segment);
    // Joins the id's segments in index order into data. complete is false when a place is
    // still empty. False, with nothing changed, for an id without segments.
    bool GetPollingData(uint32_t messageId, std::vector<uint8_t>& data, uint32_t& total,
                        bool& complete);
    void RemovePollingData(uint32_t messageId);

    int GetDevice() const { return m_nDevice; }

protected:
    explicit CPollingDataManager(int device) : m_nDevice(device) {}

private:
    std::mutex m_lock;
    int m_nDevice;
    // Place i of a list holds segment i; an empty place has length 0.
    std::map<uint32_t, std::vector<CPollingData>> m_segments;
};
