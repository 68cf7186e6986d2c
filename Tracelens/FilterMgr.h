// The trace viewer's local filters: per device one filter set whose enable table says, for each
// message kind of the device's database, whether it is shown; the filter files it is saved to
// and loaded from. Workers read the sets through CFilterSnapshot, which renews its copy only when
// the manager's generation changed, so a message costs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;

class IVantraceFilterEvent {
public:
    virtual ~IVantraceFilterEvent() = default;
    virtual void OnFilterItemChanged(uint32_t itemData, int state) = 0;
    virtual void OnFilterReset() = 0;
    virtual void OnFilterAllChanged(int state) = 0;
};

class CFilterBaseEx {
public:
    virtual ~CFilterBaseEx() = default;
    virtual bool IsPass(CKEVOMessage* message) = 0;
    virtual void ResetAll() = 0;
    virtual void EnableAll() = 0;
    virtual void DisableAll() = 0;
};

class CVantraceFilterEx : public CFilterBaseEx {
public:
    // Sizes the table from the device's database, every kind shown, then the default filter
    // file (<home>/config/defaultfilter.txt) when there is one.
    explicit CVantraceFilterEx(int device);
    ~CVantraceFilterEx() override;

    bool IsPass(CKEVOMessage* message) override;
    // A new table for the database's current size, every kind hidden.
    void ResetAll() override;
    void EnableAll() override;
    void DisableAll() override;

    void LoadDefaultFilters();
    size_t GetSize() const;
    // -1 outside the table.
    int GetState(uint32_t index) const;
    void SetState(uint32_t index, int state);
    // The table index of a kind by its message identifier; -1 when it has none.
    int64_t IndexOfId(uint32_t messageId) const;
    void SetEventSink(IVantraceFilterEvent* sink) { m_sink.store(sink); }
    IVantraceFilterEvent* GetEventSink() const { return m_sink.load(); }
    int GetDevice() const { return m_device; }

private:
    struct STable {
        explicit STable(size_t n, uint8_t value);
        size_t size;
        std::unique_ptr<std::atomic<uint8_t>[]> states;
    };
    void Rebuild(uint8_t value);

    int m_device;
    std::atomic<STable*> m_table{nullptr};
    // Replaced tables stay until the filter goes: a worker may still be reading one.
    std::mutex m_tablesLock;
    std::vector<std::unique_ptr<STable>> m_tables;
    std::atomic<IVantraceFilterEvent*> m_sink{nullptr};
};

class CAllFilterEx {
public:
    explicit CAllFilterEx(int device);
    int GetDevice() const { return m_device; }
    // Every filter in position order; false at the first refusal.
    bool IsPass(CKEVOMessage* message);
    CVantraceFilterEx* GetVantraceFilter();

private:
    int m_device;
    std::map<int, std::unique_ptr<CFilterBaseEx>> m_filters;
};

using FilterSetPtr = std::shared_ptr<CAllFilterEx>;

class FilterMgr {
public:
    static FilterMgr* Instance();

    // Creates the device's set when there is none; true when created.
    bool EnsureFilterSet(int device);
    // False when a set exists, else creates it and answers true.
    bool CreateFilterSetIfAbsent(int device);
    // Replaces the device's set (when it has one) by a new one read against the current
    // database. Holders of the old set keep it until they let go.
    void ResetFilterSet(int device);
    FilterSetPtr GetFilterSet(int device);
    // Renewed by every change of the map.
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    // Drops every set (tests).
    void Clear();

private:
    std::mutex m_lock;
    std::map<int, FilterSetPtr> m_sets;
    std::atomic<uint64_t> m_generation{1};
};

// One worker's view of the sets: a copy taken again only when the generation moved.
class CFilterSnapshot {
public:
    // True when the device has no set or its set accepts the message.
    bool IsPass(int device, CKEVOMessage* message);

private:
    uint64_t m_generation = 0;
    std::map<int, FilterSetPtr> m_sets;
};

// Filter files: "[Vantrace_Filters]", then "module,message,1" or ",0" per kind, then "[END]".
namespace FilterFile {
// One kind of a filter file.
struct SItem {
    std::string module;
    std::string message;
    bool shown = false;
};
// The text of a file: by its byte-order mark (UTF-16LE/BE, UTF-8), else UTF-8 when valid, else
// code page 936; lines without their CR/LF. False when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines);
// (module, message, state) of an item line: a first comma above position 0 and a second after
// it; false for any other line.
bool ParseItemLine(const std::string& line, SItem& item);
// Writes the file whole (UTF-16LE with a mark, CRLF) through a temporary file renamed over the
// target; false (and the target unchanged) on failure.
bool Save(const std::string& path, const std::vector<SItem>& items);
// The kinds shown by a file; false (nothing changed by the caller) when the file cannot be read
// or its first line is not the header (case ignored). Lines after "[END]" are ignored.
bool Load(const std::string& path, std::vector<SItem>& shown);
// Applies the kinds of a loaded file to a filter: every kind hidden, then the shown ones known
// to the device's database shown. False, leaving the filter as it was, for a file Load refuses.
bool ApplyFile(const std::string& path, CVantraceFilterEx& filter);
} // namespace FilterFile
