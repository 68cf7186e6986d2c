// Local filters of the trace viewer and their files.
#include "Tracelens/FilterMgr.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <unistd.h>

namespace {

// Callers get -1 in place of this value, in a signed 64-bit result, so they can test for "no
// index" by sign without losing large 32-bit indexes.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// One more than the highest count reported, and at least 1: a count of 5 gives 6 entries, while a
// negative count or a device without a manager gives 1. A table is therefore never empty.
int TableSizeOf(int device) {
    int count = 0;
    if (CConverterManager* manager = CConverterManager::Instance(device))
        manager->GetMaxVantraceIDs(0, 0, count);
    return count < 0 ? 1 : count + 1;
}

// The table index of a kind by module and message name, -1 when the database lacks it.
int64_t IndexOfName(int device, const std::string& module, const std::string& message) {
    CConverterManager* manager = CConverterManager::Instance(device);
    if (!manager)
        return -1;
    uint32_t moduleId = 0, messageId = 0;
    if (!manager->VantraceNameToID(module, message, moduleId, messageId, 1))
        return -1;
    const uint32_t index = manager->GetMessageIndexFromTreeItemData(messageId);
    return index == kNoIndex ? -1 : static_cast<int64_t>(index);
}

// Strips a whole run of line-end characters, so "a,b,1\r" becomes "a,b,1". ParseItemLine reads the
// state from the last character and depends on this.
std::string TrimLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

} // namespace

// ---- CVantraceFilterEx ----

CVantraceFilterEx::STable::STable(size_t n, uint8_t value)
    : size(n), states(new std::atomic<uint8_t>[n]) {
    for (size_t i = 0; i < n; ++i)
        states[i].store(value, std::memory_order_relaxed);
}

// Every kind starts as shown, then the default file overrides the kinds it names. The table must
// exist first because SetState ignores calls without one.
CVantraceFilterEx::CVantraceFilterEx(int device) : m_device(device) {
    Rebuild(1);
    LoadDefaultFilters();
}

CVantraceFilterEx::~CVantraceFilterEx() = default;

// Swaps in a new table with every entry set to value. Replaced tables stay in m_tables until the
// filter is destroyed, because IsPass reads through the raw pointer without a lock and may still
// be using an old one. The release store pairs with the acquire load there, so a reader that sees
// the pointer also sees the filled entries.
void CVantraceFilterEx::Rebuild(uint8_t value) {
    auto table = std::make_unique<STable>(static_cast<size_t>(TableSizeOf(m_device)), value);
    std::lock_guard<std::mutex> lock(m_tablesLock);
    m_table.store(table.get(), std::memory_order_release);
    m_tables.push_back(std::move(table));
}

// A missing or unreadable file leaves the table as it is. No section header is required here,
// unlike in FilterFile::Load: lines without two commas are skipped, and so are names the database
// lacks.
void CVantraceFilterEx::LoadDefaultFilters() {
    const std::string path = Platform::JoinPath(
        Platform::JoinPath(Platform::HomeFolder(), "config"), "defaultfilter.txt");
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !FilterFile::ReadLines(path, lines))
        return;
    for (const std::string& line : lines) {
        FilterFile::SItem item;
        if (!FilterFile::ParseItemLine(line, item))
            continue;
        const int64_t index = IndexOfName(m_device, item.module, item.message);
        if (index >= 0)
            SetState(static_cast<uint32_t>(index), item.shown ? 1 : 0);
    }
}

int64_t CVantraceFilterEx::IndexOfId(uint32_t messageId) const {
    CConverterManager* manager = CConverterManager::Instance(m_device);
    if (!manager)
        return -1;
    const uint32_t index = manager->GetMessageIndexFromTreeItemData(messageId);
    return index == kNoIndex ? -1 : static_cast<int64_t>(index);
}

bool CVantraceFilterEx::IsPass(CKEVOMessage* message) {
    // Short payloads carry no kind worth filtering.
    if (!message || message->GetLength() <= 7)
        return true;
    const int64_t index = IndexOfId(message->GetMsgId());
    const STable* table = m_table.load(std::memory_order_acquire);
    // Anything the table can't judge passes: an id the database doesn't know, or an index beyond a
    // table built when the database was smaller.
    if (index < 0 || !table || static_cast<size_t>(index) >= table->size)
        return true;
    return table->states[index].load(std::memory_order_relaxed) != 0;
}

// Builds a new table sized to the current database with every kind hidden. Unlike DisableAll, it
// does not notify the sink.
void CVantraceFilterEx::ResetAll() { Rebuild(0); }

// Changes the current table in place, entry by entry, so a concurrent IsPass may see a mix of old
// and new states. The sink is called after the last entry is written.
void CVantraceFilterEx::EnableAll() {
    STable* table = m_table.load();
    for (size_t i = 0; table && i < table->size; ++i)
        table->states[i].store(1, std::memory_order_relaxed);
    if (IVantraceFilterEvent* sink = m_sink.load())
        sink->OnFilterAllChanged(1);
}

void CVantraceFilterEx::DisableAll() {
    STable* table = m_table.load();
    for (size_t i = 0; table && i < table->size; ++i)
        table->states[i].store(0, std::memory_order_relaxed);
    if (IVantraceFilterEvent* sink = m_sink.load())
        sink->OnFilterAllChanged(0);
}

size_t CVantraceFilterEx::GetSize() const {
    const STable* table = m_table.load();
    return table ? table->size : 0;
}

// Returns 0 or 1, or -1 when the index lies outside the table.
int CVantraceFilterEx::GetState(uint32_t index) const {
    const STable* table = m_table.load();
    if (!table || index >= table->size)
        return -1;
    return table->states[index].load(std::memory_order_relaxed);
}

// Any nonzero state is stored as 1. An index outside the table is ignored, and the sink is not
// told.
void CVantraceFilterEx::SetState(uint32_t index, int state) {
    STable* table = m_table.load();
    if (table && index < table->size)
        table->states[index].store(state ? 1 : 0, std::memory_order_relaxed);
}

// ---- CAllFilterEx ----

CAllFilterEx::CAllFilterEx(int device) : m_device(device) {
    m_filters[0] = std::make_unique<CVantraceFilterEx>(device);
}

// A message must pass every filter; the first refusal ends the loop.
bool CAllFilterEx::IsPass(CKEVOMessage* message) {
    for (auto& [position, filter] : m_filters)
        if (!filter->IsPass(message))
            return false;
    return true;
}

CVantraceFilterEx* CAllFilterEx::GetVantraceFilter() {
    auto it = m_filters.find(0);
    return it == m_filters.end() ? nullptr : dynamic_cast<CVantraceFilterEx*>(it->second.get());
}

// ---- FilterMgr ----

FilterMgr* FilterMgr::Instance() {
    static FilterMgr instance;
    return &instance;
}

bool FilterMgr::EnsureFilterSet(int device) { return CreateFilterSetIfAbsent(device); }

// Returns true when this call created the set, false when the device already had one, which is
// then left untouched. The generation is raised after the insert so that snapshots copy the sets
// again.
bool FilterMgr::CreateFilterSetIfAbsent(int device) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sets.count(device))
        return false;
    m_sets[device] = std::make_shared<CAllFilterEx>(device);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// Replaces the set with a fresh one in its default state; a device without a set gets none.
// Holders of the old pointer keep using the old set until they fetch again.
void FilterMgr::ResetFilterSet(int device) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sets.find(device);
    if (it == m_sets.end())
        return;
    it->second = std::make_shared<CAllFilterEx>(device);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

FilterSetPtr FilterMgr::GetFilterSet(int device) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sets.find(device);
    return it == m_sets.end() ? nullptr : it->second;
}

void FilterMgr::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sets.clear();
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

// ---- CFilterSnapshot ----

bool CFilterSnapshot::IsPass(int device, CKEVOMessage* message) {
    FilterMgr* manager = FilterMgr::Instance();
    // Read before the sets are copied. If a set is replaced during the copy, the stored generation
    // is already out of date and the next call copies again; reading it afterwards could hide that
    // change.
    const uint64_t generation = manager->Generation();
    if (generation != m_generation) {
        m_sets.clear();
        // Copying the shared pointers spares the manager's lock on each message and keeps the sets
        // alive. State changes inside a set still show at once, since the set itself is shared.
        // Devices outside 0 to 7, or without a set, let everything pass.
        for (int d = 0; d < 8; ++d)
            if (FilterSetPtr set = manager->GetFilterSet(d))
                m_sets[d] = std::move(set);
        m_generation = generation;
    }
    auto it = m_sets.find(device);
    return it == m_sets.end() || it->second->IsPass(message);
}

// ---- filter files ----

namespace FilterFile {

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    auto utf16 = [&](size_t start, bool little) {
        std::u16string units;
        // Works in byte pairs and drops an odd last byte. With little set, bytes 41 00 give
        // 0x0041; otherwise 00 41 gives the same unit.
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
            units.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return Platform::Text::Utf16ToUtf8(units);
    };
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        text = utf16(2, true);
    else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
        text = utf16(2, false);
    else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = bytes.substr(3);
    else
        text = Platform::Text::NarrowToUtf8(bytes);
    // A last line without a line end still counts, and a final line end adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines. Empty lines in between are kept.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(TrimLineEnd(text.substr(start, end - start)));
        start = end + 1;
    }
    return true;
}

// For "Mod,Msg,1" the commas are at 3 and 7, giving "Mod", "Msg" and shown. The state is the
// line's very last character, so anything but '1' there means hidden. On false the item is
// unchanged.
bool ParseItemLine(const std::string& line, SItem& item) {
    const size_t first = line.find(',');
    if (first == std::string::npos || first == 0)
        return false;
    const size_t second = line.find(',', first + 1);
    if (second == std::string::npos)
        return false;
    item.module = line.substr(0, first);
    item.message = line.substr(first + 1, second - first - 1);
    item.shown = !line.empty() && line.back() == '1';
    return true;
}

// Writes a temporary file beside the target and renames it over the target, so a failed write
// leaves an existing file intact. The FF FE mark is what lets ReadLines recognize the encoding.
bool Save(const std::string& path, const std::vector<SItem>& items) {
    std::string text = "[Vantrace_Filters]\r\n";
    for (const SItem& item : items)
        text += item.module + "," + item.message + (item.shown ? ",1\r\n" : ",0\r\n");
    text += "[END]\r\n";
    const std::u16string units = Platform::Text::Utf8ToUtf16(text);
    std::string bytes = "\xFF\xFE";
    // Low byte first, whatever the byte order of the machine, to match the mark.
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings write errors, such as a full disk, into the stream state before the
        // rename. The enclosing block closes the file first.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Collects just the items marked as shown. The first line must be the section header in any letter
// case; reading stops at "[END]" or at the end of the file, and lines that don't parse are
// skipped.
bool Load(const std::string& path, std::vector<SItem>& shown) {
    shown.clear();
    std::vector<std::string> lines;
    if (!ReadLines(path, lines) || lines.empty() ||
        strcasecmp(lines.front().c_str(), "[Vantrace_Filters]") != 0)
        return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (strcasecmp(lines[i].c_str(), "[END]") == 0)
            break;
        SItem item;
        if (ParseItemLine(lines[i], item) && item.shown)
            shown.push_back(item);
    }
    return true;
}

bool ApplyFile(const std::string& path, CVantraceFilterEx& filter) {
    std::vector<SItem> shown;
    if (!Load(path, shown)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("FilterFile", "ApplyFile"),
                     "Not a filter file, nothing changed: %s", path.c_str());
        Platform::ShowMessage("Tracelens:\nThe file is not a filter file, nothing was changed!",
                              "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
    // Reached after the file has loaded, so a bad file changes nothing. Everything is hidden
    // first, so kinds the file omits or marks 0 stay hidden; if a kind is listed with both 1 and
    // 0, the 1 wins.
    filter.ResetAll();
    for (const SItem& item : shown) {
        const int64_t index = IndexOfName(filter.GetDevice(), item.module, item.message);
        if (index >= 0)
            filter.SetState(static_cast<uint32_t>(index), 1);
    }
    return true;
}

} // namespace FilterFile
