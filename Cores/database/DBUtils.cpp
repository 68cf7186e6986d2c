// Reading reports.txt into table sets, and the lookups of the device's trace database.
#include "Cores/database/DBUtils.h"

#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/File.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

// m_SmartShell is defined in ConverterManager.cpp, before the managers' table, so that it is
// destroyed after the managers that delete its instances.
std::mutex CDBUtils::m_InstanceCreationLock;

namespace {

// Answered when no version could be read. A version line too large for 32 bits also parses to this
// value, so only the overloads that answer an error code can tell the two cases apart.
constexpr uint32_t kNoVersion = 0xFFFFFFFFu;
// Answered by GetMessageIndexFromTreeItemData for a message id that the tree index does not hold.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// One counter for the table sets of all devices. It is atomic because different CDBUtils objects
// raise it without a common lock. A set's number is never given to another set, so comparing
// numbers is enough to see that a tree index belongs to older tables.
std::atomic<uint64_t> g_generation{0};

// A fixed ASCII set, unlike isspace, which follows the locale and is undefined for negative char
// values, as bytes from 0x80 up can be.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds only A to Z. Bytes from 0x80 up pass unchanged, so non-ASCII text has to match byte for
// byte.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Where the digits of a number start: past leading white space and an optional sign.
size_t SkipBlanksAndSign(std::string_view text, bool& negative) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Takes a single sign. For "+-5" the caller's digit loop then meets the minus at once and the
    // number is 0. negative is written only when a sign is present, so callers preset it to false.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    return i;
}

// Leading white space, an optional sign and decimal digits; what follows is ignored. A value
// beyond the range saturates, as the runtime's conversions of the Windows build did.
int32_t ParseLong(std::string_view text) {
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX so that the most negative value still fits: "-2147483648"
        // reaches 2147483648 and is negated exactly, while "2147483648" without a sign comes out
        // as 2147483647. Capping at each digit also keeps the 64-bit product from overflowing on
        // long digit strings.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The unsigned form: a minus sign negates modulo 2^32, an overflow gives all ones.
uint32_t ParseUnsigned(std::string_view text) {
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Once over the limit, the value is reset to UINT32_MAX, and each further digit exceeds
        // the limit again, so a long digit string cannot wrap around. The flag is tested before
        // the sign: an overflowing number with a minus also gives UINT32_MAX.
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow)
        return UINT32_MAX;
    // "-1" gives 4294967295, and "-0" stays 0.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value))
                    : static_cast<uint32_t>(value);
}

// Narrow text of the file as UTF-8: valid UTF-8 stays, anything else is code page 936. Answers
// line itself when it is ASCII, else the converted text, kept in store.
std::string_view AsUtf8(std::string_view line, std::string& store) {
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return line;
    store.assign(line);
    // The choice is made line by line, so one file may mix both encodings. A code page 936 line
    // whose bytes happen to form valid UTF-8 is kept as it is.
    if (!Platform::Archive::IsValidUtf8(store))
        store = Platform::Archive::Cp936ToUtf8(store);
    return store;
}

// Lines of a file up to the length it had when opened; CR LF or LF end a line and are not part
// of it. The view a call answers is valid until the next call.
class CLineReader {
public:
    bool Open(const std::string& path) {
        if (!m_file.Open(path, Platform::File::modeRead | Platform::File::shareDenyWrite))
            return false;
        // A failed length query counts as a failed open, so callers have one result to check. The
        // length read here also bounds the reading: bytes appended to the file later are not read.
        try {
            m_left = m_length = m_file.GetLength();
        } catch (const Platform::FileException&) {
            m_file.Abort();
            return false;
        }
        return true;
    }

    uint64_t Length() const { return m_length; }

    bool Next(std::string_view& line) {
        // Searches the buffered text for a line feed and refills while none is found and bytes are
        // left. A line longer than one chunk therefore grows the buffer until its end arrives.
        // Text after the last line feed is answered as a line of its own, but a file ending in a
        // line feed gives no extra empty line.
        for (;;) {
            const size_t nl = m_buffer.find('\n', m_pos);
            if (nl != std::string::npos) {
                line = std::string_view(m_buffer).substr(m_pos, nl - m_pos);
                m_pos = nl + 1;
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                return true;
            }
            if (m_left == 0) {
                if (m_pos >= m_buffer.size())
                    return false;
                line = std::string_view(m_buffer).substr(m_pos);
                m_pos = m_buffer.size();
                return true;
            }
            Fill();
        }
    }

private:
    void Fill() {
        // Drops the lines already handed out and moves the unfinished one to the front, so the
        // buffer does not grow with the file. This move, or the resize below, is what invalidates
        // the view of the previous call.
        m_buffer.erase(0, m_pos);
        m_pos = 0;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(m_left, 1u << 20));
        const size_t old = m_buffer.size();
        m_buffer.resize(old + chunk);
        size_t got = 0;
        try {
            got = m_file.Read(m_buffer.data() + old, chunk);
        } catch (const Platform::FileException&) {
            // A read error is treated like the end of the file: nothing is added, m_left becomes
            // 0, and Next still answers the text it has buffered.
            got = 0;
        }
        m_buffer.resize(old + got);
        // A file cut short while reading ends here.
        m_left = got < chunk ? 0 : m_left - got;
    }

    Platform::File m_file;
    uint64_t m_length = 0;
    uint64_t m_left = 0;
    std::string m_buffer;
    size_t m_pos = 0;
};

// Takes the next comma-separated field off rest; without a comma the field is empty and rest
// stays, so that the remaining text ends up as the format line.
std::string_view NextField(std::string_view& rest) {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return std::string_view();
    const std::string_view field = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
    return field;
}

// The calls must stay in column order, since each one shortens rest.
// "3,1001,0,1,MOD,SUB,P_INFO,a=%d,b=%d" gives module id 3, message id 1001, kind 0, option 1 and
// the format line "a=%d,b=%d" with its comma. The short line "3,1001,0" has no comma after its
// last number, so kind is parsed from an empty field and "0" becomes the format line.
EnumValsRecord ParseRecord(std::string_view line) {
    EnumValsRecord r;
    std::string_view rest = line;
    r.m_moduleId = ParseLong(NextField(rest));
    r.m_messageId = ParseLong(NextField(rest));
    r.m_kind = static_cast<uint8_t>(ParseLong(NextField(rest)) & 0xFF);
    r.m_option = ParseLong(NextField(rest));
    r.m_moduleName = std::string(NextField(rest));
    r.m_subName = std::string(NextField(rest));
    r.m_printLevel = CDBUtils::GetPrintLevel(std::string(NextField(rest)));
    r.m_formatLine = std::string(rest);
    return r;
}

enum class Section { None, DbVersion, BuildInfo, EnumVals };

// A heading must be the entire line; only its case is free. Blanks before or after it make the
// line unknown, and ParseText skips unknown lines outside a section.
Section SectionOf(std::string_view line) {
    if (EqualsNoCase(line, "DbVersion"))
        return Section::DbVersion;
    if (EqualsNoCase(line, "BuildInfo"))
        return Section::BuildInfo;
    if (EqualsNoCase(line, "EnumVals"))
        return Section::EnumVals;
    return Section::None;
}

// The name key of a record is module + "_" + sub; it is compared and hashed in place.
size_t KeyLength(const EnumValsRecord& r) {
    return r.m_moduleName.size() + 1 + r.m_subName.size();
}

bool KeyEquals(const EnumValsRecord& r, std::string_view key) {
    const size_t m = r.m_moduleName.size();
    // The length test has to come first: equal lengths mean key has at least m + 1 characters, so
    // key[m] and the compare from m + 1 are in range.
    return key.size() == KeyLength(r) && key.compare(0, m, r.m_moduleName) == 0 && key[m] == '_' &&
           key.compare(m + 1, std::string_view::npos, r.m_subName) == 0;
}

bool KeysEqual(const EnumValsRecord& a, const EnumValsRecord& b) {
    if (KeyLength(a) != KeyLength(b))
        return false;
    // With equal total and module lengths the underscore sits at the same place, so the parts can
    // be compared without building the joined key.
    if (a.m_moduleName.size() == b.m_moduleName.size())
        return a.m_moduleName == b.m_moduleName && a.m_subName == b.m_subName;
    // The same key split at another '_', such as "A_B" + "C" and "A" + "B_C".
    std::string joined = a.m_moduleName + "_" + a.m_subName;
    return KeyEquals(b, joined);
}

// FNV-1a, mixed so that the high bits that pick the slot depend on every byte.
uint64_t HashBytes(uint64_t h, std::string_view bytes) {
    // Takes the running hash as input, so hashing a text in pieces gives the same result as
    // hashing it in one go. The record form of HashKey depends on this.
    for (unsigned char c : bytes)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

uint64_t FinishHash(uint64_t h) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    // Folds the upper half into the lower one. The name table uses both ends: the top bits choose
    // the slot, and the low 32 bits are stored in it as a quick check before the strings are
    // compared.
    return h ^ (h >> 32);
}

constexpr uint64_t kHashSeed = 0xCBF29CE484222325ull;

uint64_t HashKey(std::string_view key) {
    return FinishHash(HashBytes(kHashSeed, key));
}

// Must give the same value as the string form for module + "_" + sub. BuildIndexes places records
// with this one and FindByName searches with the other, so a difference would make lookups start
// at the wrong slot.
uint64_t HashKey(const EnumValsRecord& r) {
    uint64_t h = HashBytes(kHashSeed, r.m_moduleName);
    h = HashBytes(h, "_");
    return FinishHash(HashBytes(h, r.m_subName));
}

void Notify(const std::string& text, std::vector<std::string>* messages) {
    if (messages)
        messages->push_back(text);
    else
        Platform::ShowMessage(text);
}

} // namespace

// ---- CTextDbTables ----

void CTextDbTables::BuildIndexes() {
    // Runs once per set, after the last record was added. The id order and the category tables
    // keep pointers into m_records, so the records must not be added to, moved or erased
    // afterwards.
    const uint32_t count = static_cast<uint32_t>(m_records.size());

    // The message-id table: first line wins for a repeated id.
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    // The sort is stable over ascending line numbers, so lines with the same id stay in file order
    // and the unique below keeps the first. An id used by both a report and a command is therefore
    // found only as the kind of its first line.
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return m_records[a].m_messageId < m_records[b].m_messageId;
    });
    order.erase(std::unique(order.begin(), order.end(),
                            [this](uint32_t a, uint32_t b) {
                                return m_records[a].m_messageId == m_records[b].m_messageId;
                            }),
                order.end());
    m_byIdOrder.reserve(order.size());
    for (uint32_t i : order)
        m_byIdOrder.push_back(&m_records[i]);

    auto idSlotOf = [this](uint32_t i) {
        const EnumValsRecord& r = m_records[i];
        // The kind is packed into the same word as the record's index, so typed lookups can reject
        // a slot without touching the record. A kind other than 0 or 1 gets no flag: FindById
        // finds it, while the report and command lookups do not.
        const uint32_t flags = r.m_kind == 0 ? kReportFlag : r.m_kind == 1 ? kCommandFlag : 0;
        return IdSlot{r.m_messageId, i | flags};
    };
    // The table is a power of two with at least 16 slots and at least twice as many slots as ids,
    // so it is at most half full. For 100 ids, bits stops at 8 because 256 is the first power not
    // below 200, and m_idShift becomes 24.
    uint32_t bits = 4;
    while ((size_t{1} << bits) < order.size() * 2)
        ++bits;
    m_idShift = 32 - bits;
    m_idSlots.assign(size_t{1} << bits, IdSlot{0, kEmptySlot});
    const size_t mask = m_idSlots.size() - 1;
    for (uint32_t i : order) {
        // The product wraps at 32 bits and its top bits pick the slot. In a table of 16 slots with
        // shift 28, id 1 goes to slot 9 and id 2 to slot 3, so neighbouring ids are spread out.
        // FindSlot must use the same formula.
        size_t slot = (static_cast<uint32_t>(m_records[i].m_messageId) * 2654435769u) >> m_idShift;
        uint32_t probes = 0;
        // Counts only occupied slots, so an id ends up at most kMaxProbe - 1 steps from its first
        // slot. FindSlot relies on this limit when it gives up after kMaxProbe slots.
        while (m_idSlots[slot].entry != kEmptySlot && ++probes < kMaxProbe)
            slot = (slot + 1) & mask;
        if (probes == kMaxProbe) {
            // Ids crafted against the hash: the order is already sorted, search it instead.
            m_idSlots.clear();
            for (uint32_t k : order)
                m_idSlots.push_back(idSlotOf(k));
            m_idSorted = true;
            break;
        }
        m_idSlots[slot] = idSlotOf(i);
    }

    // The name table: open addressing on the key's hash, first line wins for a repeated key.
    bits = 4;
    while ((size_t{1} << bits) < size_t{count} * 2)
        ++bits;
    // The name hash has 64 bits, so the shift counts from 64 here and from 32 in the id table.
    // With the minimum of 16 slots it is 60.
    m_nameShift = 64 - bits;
    m_nameSlots.assign(size_t{1} << bits, NameSlot{0, kEmptySlot});
    const size_t nameMask = m_nameSlots.size() - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const EnumValsRecord& r = m_records[i];
        const uint64_t h = HashKey(r);
        size_t slot = static_cast<size_t>(h >> m_nameShift);
        bool known = false;
        uint32_t probes = 0;
        while (!known && m_nameSlots[slot].entry != kEmptySlot && probes < kMaxProbe) {
            const NameSlot& n = m_nameSlots[slot];
            // The stored half of the hash is compared first, so the strings are compared only for
            // a likely match. Equal hashes alone prove nothing, hence KeysEqual.
            known = n.hash == static_cast<uint32_t>(h) && KeysEqual(m_records[n.entry], r);
            slot = (slot + 1) & nameMask;
            ++probes;
        }
        // Has to come before the probe limit test: a repeated key found on the last permitted
        // probe also leaves probes at kMaxProbe, and must be skipped rather than trigger the
        // sorted table.
        if (known)
            continue;
        if (probes == kMaxProbe) {
            // Names crafted against the hash: a sorted table, first line first for each key.
            m_nameSlots.clear();
            m_nameSorted.reserve(count);
            for (uint32_t k = 0; k < count; ++k)
                m_nameSorted.emplace_back(m_records[k].m_moduleName + "_" + m_records[k].m_subName,
                                          k);
            // Entries were added in line order and the sort is stable, so the unique below leaves
            // the first line of each key, the same winner as in the hash table.
            std::stable_sort(m_nameSorted.begin(), m_nameSorted.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            m_nameSorted.erase(
                std::unique(m_nameSorted.begin(), m_nameSorted.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                m_nameSorted.end());
            break;
        }
        m_nameSlots[slot] = NameSlot{static_cast<uint32_t>(h), i};
    }

    // Lines of one module mostly follow each other: the module found last is tried first.
    Category* lastReport = nullptr;
    // Reports and commands are remembered separately, so lines of both kinds may alternate without
    // losing the shortcut. The remembered pointers need a category table that leaves its elements
    // in place while modules are added.
    Category* lastCommand = nullptr;
    const std::string* lastReportName = nullptr;
    const std::string* lastCommandName = nullptr;
    for (const EnumValsRecord& r : m_records) {
        // Kind 0 goes to the report categories and every other kind to the command categories.
        // This is wider than the id table, where only kind 1 carries the command flag.
        const bool report = r.m_kind == 0;
        Category*& last = report ? lastReport : lastCommand;
        const std::string*& lastName = report ? lastReportName : lastCommandName;
        if (last == nullptr || *lastName != r.m_moduleName) {
            CategoryTable& table = report ? m_reportCategories : m_commandCategories;
            auto module = table.find(r.m_moduleName);
            if (module == table.end())
                module = table.emplace(r.m_moduleName, Category()).first;
            last = &module->second;
            lastName = &module->first;
        }
        // emplace leaves an existing entry alone, so the first line also wins for a repeated
        // module and sub name of the same table.
        last->emplace(r.m_subName, &r);
    }
}

const CTextDbTables::IdSlot* CTextDbTables::FindSlot(int32_t id) const {
    if (m_idSorted) {
        // In this mode m_idSlots is a dense array in ascending id order without empty slots, so
        // the shift and the mask have no meaning for it.
        const auto it =
            std::lower_bound(m_idSlots.begin(), m_idSlots.end(), id,
                             [](const IdSlot& s, int32_t value) { return s.id < value; });
        return it != m_idSlots.end() && it->id == id ? &*it : nullptr;
    }
    const size_t mask = m_idSlots.size() - 1;
    size_t slot = (static_cast<uint32_t>(id) * 2654435769u) >> m_idShift;
    for (uint32_t probes = 0; probes < kMaxProbe; ++probes) {
        const IdSlot& s = m_idSlots[slot];
        // Ids are only ever added while the table is built, so an empty slot proves that the id
        // would have been placed here or earlier and is absent.
        if (s.entry == kEmptySlot)
            return nullptr;
        if (s.id == id)
            return &s;
        slot = (slot + 1) & mask;
    }
    return nullptr;
}

const EnumValsRecord* CTextDbTables::FindById(int32_t id) const {
    const IdSlot* s = FindSlot(id);
    return s ? &m_records[s->entry & kIndexMask] : nullptr;
}

const EnumValsRecord* CTextDbTables::FindReportById(int32_t id) const {
    const IdSlot* s = FindSlot(id);
    return s && (s->entry & kReportFlag) ? &m_records[s->entry & kIndexMask] : nullptr;
}

const EnumValsRecord* CTextDbTables::FindCommandById(int32_t id) const {
    const IdSlot* s = FindSlot(id);
    return s && (s->entry & kCommandFlag) ? &m_records[s->entry & kIndexMask] : nullptr;
}

const EnumValsRecord* CTextDbTables::FindByName(const std::string& key) const {
    // Must be tested first: when the sorted table was built, m_nameSlots was cleared, and the mask
    // and slot computed below would point outside it.
    if (!m_nameSorted.empty()) {
        const auto it = std::lower_bound(m_nameSorted.begin(), m_nameSorted.end(), key,
                                         [](const std::pair<std::string, uint32_t>& e,
                                            const std::string& k) { return e.first < k; });
        return it != m_nameSorted.end() && it->first == key ? &m_records[it->second] : nullptr;
    }
    const uint64_t h = HashKey(key);
    const size_t mask = m_nameSlots.size() - 1;
    size_t slot = static_cast<size_t>(h >> m_nameShift);
    for (uint32_t probes = 0; probes < kMaxProbe; ++probes, slot = (slot + 1) & mask) {
        const NameSlot& n = m_nameSlots[slot];
        if (n.entry == kEmptySlot)
            return nullptr;
        if (n.hash == static_cast<uint32_t>(h) && KeyEquals(m_records[n.entry], key))
            return &m_records[n.entry];
    }
    return nullptr;
}

// ---- CDBUtils: instances ----

const char* CDBUtils::ErrorCodeString(long code) {
    static const char* const kTexts[] = {"No Error",         "Invalid Argument", "File Not Exists",
                                         "Open File Failed", "Table Not Exists", "Unknown Error"};
    // The texts are indexed by the code itself, so their order has to follow the enum. Codes
    // outside the range share the last text instead of reading past the array.
    if (code < 0 || code > ERR_UNKNOWN)
        return kTexts[ERR_UNKNOWN];
    return kTexts[code];
}

CDBUtils* CDBUtils::Instance(int device) {
    return m_SmartShell.GetOrCreate(device, m_InstanceCreationLock,
                                    [](int d) { return std::make_unique<CDBUtils>(d); });
}

void CDBUtils::DeleteInstance(int device) {
    if (device >= 0 && device < m_SmartShell.GetSize())
        m_SmartShell.DeleteInstance(device);
}

CDBUtils::CDBUtils(int device) : m_device(device) {
    // Starts with an empty but indexed set, so GetTables has a set to answer before the first
    // load. BuildIndexes is needed even without records: it creates the 16 empty slots that the
    // lookups compute their mask from.
    auto empty = std::make_unique<CTextDbTables>();
    empty->BuildIndexes();
    empty->m_generation = ++g_generation;
    m_tables = std::move(empty);
}

CDBUtils::~CDBUtils() = default;

// ---- CDBUtils: loading ----

int CDBUtils::LoadDataBase(const std::string& path) {
    // Answers 0 both for a type other than text and for a missing file. The error text of the
    // parse is not passed on.
    if (GetCpDatabaseFileType() != DATABASE_TEXT)
        return 0;
    if (path.empty() || !FileSys::FileExist(path))
        return 0;
    std::string error;
    return BuildCpDBFromText(path, error);
}

int CDBUtils::BuildCpDBFromText(const std::string& path, std::string& error) {
    std::unique_ptr<CTextDbTables> tables;
    // The file is parsed with no lock held, so readers keep using the old tables during the slow
    // part and wait only for the swap. A result of 1 without tables means there is nothing to
    // install.
    const int result = ParseText(path, error, tables);
    if (tables) {
        // The swap lock is optional. When one is set, the exchange happens on its writer side, so
        // code holding the reader side sees the same set across several calls. It is taken before
        // m_tablesLock, which InstallTables locks inside it.
        if (CRWLock* lock = m_swapLock.load()) {
            CRWWriteLock write(*lock);
            InstallTables(std::move(tables));
        } else {
            InstallTables(std::move(tables));
        }
    }
    return result;
}

int CDBUtils::IsOldFormatTxt(const std::string& path) const {
    if (path.empty())
        return 0;
    CLineReader reader;
    if (!reader.Open(path))
        return 0;
    std::string_view first;
    if (!reader.Next(first))
        return 1; // an empty file has an empty first line
    return EqualsNoCase(first, "TxtDbHeader") ? 0 : 1;
}

int CDBUtils::ParseText(const std::string& path, std::string& error,
                        std::unique_ptr<CTextDbTables>& tables) const {
    tables.reset();
    // The newer form is recognised, not parsed: it "loads" and changes nothing.
    if (IsOldFormatTxt(path) == 0)
        return 1;

    CLineReader reader;
    if (!reader.Open(path)) {
        error = "Open cp db text file failed!";
        return 0;
    }

    auto built = std::make_unique<CTextDbTables>();
    // Records are some 60 bytes a line; a guess saves most reallocations.
    built->m_records.reserve(static_cast<size_t>(reader.Length() / 64));
    Section section = Section::None;
    std::string converted;
    std::string_view raw;
    while (reader.Next(raw)) {
        // Outside a section only headings matter and other lines are passed over. Inside one, only
        // "<end>" is special: a heading there is treated as data, and without "<end>" the section
        // runs to the end of the file.
        if (section == Section::None) {
            section = SectionOf(raw);
            continue;
        }
        if (EqualsNoCase(raw, "<end>")) {
            section = Section::None;
            continue;
        }
        switch (section) {
        case Section::DbVersion:
            // The last line of the section gives the version, a line without a number 0.
            built->m_version = ParseUnsigned(raw);
            built->m_hasVersion = true;
            break;
        case Section::BuildInfo:
            // Blank lines are skipped, so the last line with text gives the build info.
            if (!raw.empty()) {
                built->m_buildInfo = std::string(AsUtf8(raw, converted));
                built->m_hasBuildInfo = true;
            }
            break;
        case Section::EnumVals:
            built->m_records.push_back(ParseRecord(AsUtf8(raw, converted)));
            break;
        case Section::None:
            break;
        }
    }
    // Only now are the records complete; a later push_back could reallocate them under the
    // pointers the indexes hold.
    built->BuildIndexes();
    tables = std::move(built);
    return 1;
}

void CDBUtils::InstallTables(std::unique_ptr<CTextDbTables> tables) {
    TextDbTablesPtr old;
    {
        std::lock_guard<std::mutex> lock(m_tablesLock);
        // A file without a version or build info section inherits the value of the set it
        // replaces. If the current version is 7 and the new file has only EnumVals, Version()
        // stays 7, and the next such load inherits it again. Reading the old set and replacing it
        // happen under one lock, so no other install can come between.
        if (!tables->m_hasVersion)
            tables->m_version = m_tables->m_version;
        if (!tables->m_hasBuildInfo)
            tables->m_buildInfo = m_tables->m_buildInfo;
        tables->m_generation = ++g_generation;
        old = std::move(m_tables);
        m_tables = std::move(tables);
    }
    // The old set is freed here, outside the lock, unless a reader still holds it.
}

TextDbTablesPtr CDBUtils::GetTables() const {
    // The lock covers only the copy of the shared pointer. The caller then works on its set
    // without a lock, and a later install leaves that set intact until the last holder lets go.
    // Callers needing consistent answers should keep one pointer rather than call this repeatedly.
    std::lock_guard<std::mutex> lock(m_tablesLock);
    return m_tables;
}

Tag_PrintLevel CDBUtils::GetPrintLevel(const std::string& text) {
    if (EqualsNoCase(text, "P_ERROR"))
        return P_ERROR;
    if (EqualsNoCase(text, "P_WARNING"))
        return P_WARNING;
    if (EqualsNoCase(text, "P_VALUE"))
        return P_VALUE;
    if (EqualsNoCase(text, "P_INFO"))
        return P_INFO;
    // Unknown and empty texts count as debug, so a record whose line ends before the level column
    // gets P_DEBUG.
    return P_DEBUG;
}

// ---- CDBUtils: versions ----

CDBUtils::EErrorCode CDBUtils::ScanVersion(const std::string& path, uint32_t& version) {
    if (!FileSys::FileExist(path))
        return ERR_FILE_NOT_EXISTS;
    CLineReader reader;
    if (!reader.Open(path))
        return ERR_OPEN_FILE_FAILED;
    std::string_view line;
    while (reader.Next(line)) {
        if (!EqualsNoCase(line, "DbVersion"))
            continue;
        if (!reader.Next(line))
            break;
        if (!EqualsNoCase(line, "<end>")) {
            version = ParseUnsigned(line);
            return ERR_NO_ERROR;
        }
    }
    return ERR_TABLE_NOT_EXISTS;
}

uint32_t CDBUtils::ReadCpVersion(const std::string& path) const {
    if (path.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDBUtils", "ReadCpVersion"), "strCpText is empty");
        return kNoVersion;
    }
    uint32_t version = kNoVersion;
    const EErrorCode code = ScanVersion(path, version);
    // Only file errors are logged here. A file that opens but has no version answers kNoVersion
    // without a log entry.
    if (code == ERR_FILE_NOT_EXISTS || code == ERR_OPEN_FILE_FAILED) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDBUtils", "ReadCpVersion"), "Open file failed. %s",
                     path.c_str());
        if (code == ERR_FILE_NOT_EXISTS)
            Logging::Log(LOG_ERROR, LOG_LOCATION("CDBUtils", "ReadCpVersion"),
                         "File is not exists");
    }
    return code == ERR_NO_ERROR ? version : kNoVersion;
}

CDBUtils::EErrorCode CDBUtils::ReadCpVersion(const std::string& path, uint32_t& version) const {
    // Preset so that the caller sees kNoVersion, not an old value, whenever the scan fails.
    version = kNoVersion;
    return ScanVersion(path, version);
}

uint32_t CDBUtils::GetCpVersionFromFile(const std::string& path) const {
    if (GetCpDatabaseFileType() != DATABASE_TEXT)
        return kNoVersion;
    return ReadCpVersion(path);
}

CDBUtils::EErrorCode CDBUtils::GetCpVersionFromFile(const std::string& path,
                                                    uint32_t& version) const {
    return GetCpVersionFromFile(path, version, nullptr);
}

CDBUtils::EErrorCode CDBUtils::GetCpVersionFromFile(const std::string& path, uint32_t& version,
                                                    std::vector<std::string>* messages) const {
    if (!FileSys::FileExist(path)) {
        Notify("File Not Exists. (" + path + ")", messages);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDBUtils", "GetCpVersionFromFile"),
                     "File is not exists");
        return ERR_FILE_NOT_EXISTS;
    }
    const EDatabaseFileType type = GetCpDatabaseFileType();
    // Answers success without writing version, so a caller that may meet this type has to
    // initialise version itself. The missing file and unknown type cases leave it unwritten too.
    if (type == DATABASE_ACCESS)
        return ERR_NO_ERROR;
    if (type != DATABASE_TEXT)
        return ERR_UNKNOWN;
    const EErrorCode code = ReadCpVersion(path, version);
    if (code != ERR_NO_ERROR) {
        // Copied before the logging calls, which may change errno.
        const int lastError = errno;
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDBUtils", "GetCpVersionFromFile"),
                     "%s. ErrorCode:%u", ErrorCodeString(code), static_cast<unsigned>(lastError));
    }
    return code;
}

long CDBUtils::GetCpVersion() const {
    return static_cast<long>(GetTables()->Version());
}

std::string CDBUtils::GetBuildInfo() const {
    return GetTables()->BuildInfo();
}

// ---- CDBUtils: lookups ----

const EnumValsRecord* CTextDbTables::FindRecord(int32_t id, int flag) const {
    // A non-zero flag asks for a report, zero for a command. An id that exists with the other kind
    // gives null.
    return flag != 0 ? FindReportById(id) : FindCommandById(id);
}

int CTextDbTables::VantraceNameToID(const std::string& module, const std::string& sub,
                                    uint32_t& moduleId, uint32_t& messageId, int flag) const {
    // Each kind has its own table, so a report and a command may share module and sub name and
    // both be found. Names must match in case, and the ids are left unchanged when the answer is
    // 0.
    const CategoryTable& table = flag != 0 ? m_reportCategories : m_commandCategories;
    const auto m = table.find(module);
    if (m == table.end())
        return 0;
    const auto s = m->second.find(sub);
    if (s == m->second.end())
        return 0;
    moduleId = static_cast<uint32_t>(s->second->m_moduleId);
    messageId = static_cast<uint32_t>(s->second->m_messageId);
    return 1;
}

int CTextDbTables::VantraceNameToIDEx(const std::string& key, uint32_t& moduleId,
                                      uint32_t& messageId, int flag) const {
    // The name table holds one record per joined key, whatever its kind. If a command line comes
    // before a report line with the same key, asking for the report answers 0 here, although
    // VantraceNameToID finds it.
    const EnumValsRecord* r = FindByName(key);
    if (r == nullptr || r->m_kind != (flag != 0 ? 0 : 1))
        return 0;
    moduleId = static_cast<uint32_t>(r->m_moduleId);
    messageId = static_cast<uint32_t>(r->m_messageId);
    return 1;
}

int CTextDbTables::VantraceNameToIDArray(const std::string& module, const std::string& sub,
                                         std::vector<uint32_t>& moduleIds,
                                         std::vector<uint32_t>& messageIds, int flag) const {
    const CategoryTable& table = flag != 0 ? m_reportCategories : m_commandCategories;
    const auto m = table.find(module);
    // An unknown module answers 1 with nothing added, while an unknown sub name in a known module
    // answers 0. Results are appended to the vectors, which are not cleared, so callers should
    // pass empty ones or compare sizes.
    if (m == table.end())
        return 1;
    if (!sub.empty()) {
        const auto s = m->second.find(sub);
        if (s == m->second.end())
            return 0;
        moduleIds.push_back(static_cast<uint32_t>(s->second->m_moduleId));
        messageIds.push_back(static_cast<uint32_t>(s->second->m_messageId));
        return 1;
    }
    for (const auto& [name, r] : m->second) {
        moduleIds.push_back(static_cast<uint32_t>(r->m_moduleId));
        messageIds.push_back(static_cast<uint32_t>(r->m_messageId));
    }
    return 1;
}

int CTextDbTables::GetCommandRecordReportLine(std::string& format, const std::string& module,
                                              const std::string& sub) const {
    // A linear search, because the indexes are case-sensitive and this match is not. The order is
    // by ascending id, so of several matching commands the one with the lowest id wins, whatever
    // its place in the file.
    for (const EnumValsRecord* r : m_byIdOrder) {
        if (r->m_kind == 1 && EqualsNoCase(r->m_moduleName, module) &&
            EqualsNoCase(r->m_subName, sub)) {
            format = r->m_formatLine;
            return 1;
        }
    }
    return 0;
}

// ---- CDBUtils: lookups ----

EnumValsRecordPtr CDBUtils::RecordOf(const TextDbTablesPtr& tables, unsigned messageId, int flag) {
    // Ids are compared as signed values, so 4294967295 finds the record written as -1 in the file.
    const EnumValsRecord* r = tables->FindRecord(static_cast<int32_t>(messageId), flag);
    // The pointer addresses the record but shares ownership of the entire table set. Holding one
    // record therefore keeps its set alive after a newer one was installed.
    return r ? EnumValsRecordPtr(tables, r) : nullptr;
}

EnumValsRecordPtr CDBUtils::GetRecord(unsigned, unsigned messageId, int flag) const {
    return RecordOf(GetTables(), messageId, flag);
}

int CDBUtils::GetReportEnumStrings(unsigned, unsigned messageId, std::string& module,
                                   std::string& sub, int flag) const {
    const EnumValsRecordPtr r = GetRecord(0, messageId, flag);
    if (!r)
        return 0;
    module = r->m_moduleName;
    sub = r->m_subName;
    return 1;
}

int CDBUtils::GetReportEnumStrings(unsigned, unsigned messageId, std::string& module,
                                   std::string& sub, int* option) const {
    // Looks for reports only. On failure option is set to 0, but module and sub keep what the
    // caller had in them.
    const EnumValsRecordPtr r = GetRecord(0, messageId, 1);
    if (!r) {
        if (option)
            *option = 0;
        return 0;
    }
    module = r->m_moduleName;
    sub = r->m_subName;
    if (option)
        *option = r->m_option;
    return 1;
}

int CDBUtils::VantraceNameToID(const std::string& module, const std::string& sub,
                               uint32_t& moduleId, uint32_t& messageId, int flag) const {
    return GetTables()->VantraceNameToID(module, sub, moduleId, messageId, flag);
}

int CDBUtils::VantraceNameToIDEx(const std::string& key, uint32_t& moduleId, uint32_t& messageId,
                                 int flag) const {
    return GetTables()->VantraceNameToIDEx(key, moduleId, messageId, flag);
}

int CDBUtils::VantraceNameToIDArray(const std::string& module, const std::string& sub,
                                    std::vector<uint32_t>& moduleIds,
                                    std::vector<uint32_t>& messageIds, int, int flag) const {
    return GetTables()->VantraceNameToIDArray(module, sub, moduleIds, messageIds, flag);
}

int CDBUtils::GetCommandRecordReportLine(std::string& format, const std::string& module,
                                         const std::string& sub) const {
    return GetTables()->GetCommandRecordReportLine(format, module, sub);
}

int CDBUtils::GetMaxVantraceIDs(int, int, int& count) const {
    count = static_cast<int>(GetTables()->IdCount());
    return count;
}

void CDBUtils::ParseLogNameString(const std::string& name, std::string& module, std::string& sub) {
    // "A_B_C" gives module "A" and sub "B", and the rest is dropped. "A_" gives an empty sub.
    // Without an underscore the complete name is the module and sub is left unchanged, so the
    // caller should clear it first.
    const size_t first = name.find('_');
    if (first == std::string::npos) {
        module = name;
        return;
    }
    module = name.substr(0, first);
    const size_t second = name.find('_', first + 1);
    sub = second == std::string::npos ? name.substr(first + 1)
                                      : name.substr(first + 1, second - first - 1);
}

// ---- CDBUtils: category trees ----

void CDBUtils::InitCategoryTreeCtrl(ITreeSink* tree, int kind, bool all, bool signals, bool comm,
                                    bool, TreeItemMap* itemMap) {
    if (itemMap)
        itemMap->clear();
    if (tree == nullptr)
        return;
    tree->DeleteAllItems();
    ITreeSink::Item parent = ITreeSink::kRoot;
    // Each optional level becomes the parent of the next: with both, the modules hang under "Comm"
    // under "All"; with neither, they are root items.
    if (all)
        parent = tree->InsertItem("All", ITreeSink::kRoot, 0, ITreeSink::Position::Last);
    if (!signals)
        return;
    if (comm)
        parent = tree->InsertItem("Comm", parent, 0, ITreeSink::Position::Last);
    // Held until the tree is filled, because table below points into this set and an install on
    // another thread could otherwise free it.
    const TextDbTablesPtr tables = GetTables();
    // A non-zero kind means commands here, the reverse of the flag in the lookups, where non-zero
    // means reports.
    const CTextDbTables::CategoryTable* table =
        kind != 0 ? &tables->CommandCategories() : &tables->ReportCategories();
    InitClientSignalCategoryTreeCtrl(tree, parent, tables, table, false, nullptr);
}

void CDBUtils::InitClientSignalCategoryTreeCtrl(ITreeSink* tree, ITreeSink::Item parent,
                                                const TextDbTablesPtr& tables,
                                                const CTextDbTables::CategoryTable* table, bool,
                                                TreeItemMap* itemMap) {
    if (table == nullptr || tree == nullptr || !tables)
        return;
    // Numbered aside and published at the end, so the sink is called without the tree lock.
    std::map<int32_t, int> index;
    int counter = 0;
    for (const auto& [moduleName, subs] : *table) {
        const ITreeSink::Item moduleItem =
            tree->InsertItem(moduleName, parent, 0, ITreeSink::Position::Last);
        for (const auto& [subName, r] : subs) {
            const ITreeSink::Item item =
                tree->InsertItem(subName, moduleItem, static_cast<uint32_t>(r->m_messageId),
                                 ITreeSink::Position::Sorted);
            // Numbers follow the order of the category table, not the order in which the sink
            // sorts the items. The counter advances even for a repeated id, whose first number is
            // kept: ids 5, 9, 5 give 5 the index 0 and 9 the index 1, and the next item gets 3.
            index.emplace(r->m_messageId, counter);
            ++counter;
            if (itemMap)
                (*itemMap)[r->m_messageId] = item;
        }
    }
    std::lock_guard<std::mutex> lock(m_treeLock);
    // The index and its generation are replaced under one lock, so a lookup cannot pair a new
    // index with an old number.
    m_treeIndex = std::move(index);
    m_treeIndexGeneration = tables->Generation();
}

void CDBUtils::BuildDefaultMsgIndexTreeData(const CTextDbTables& tables) {
    // The caller must hold m_treeLock. The numbering is the one a filled report tree would get, so
    // looking up an index works before any tree was shown.
    m_treeIndex.clear();
    int counter = 0;
    for (const auto& [moduleName, subs] : tables.ReportCategories())
        for (const auto& [subName, r] : subs) {
            m_treeIndex.emplace(r->m_messageId, counter);
            ++counter;
        }
    m_treeIndexGeneration = tables.Generation();
}

uint32_t CDBUtils::GetMessageIndexFromTreeItemData(uint32_t data) {
    // Taken before m_treeLock, so m_tablesLock is not requested while the tree lock is held. After
    // a command tree was filled the index covers commands; once new tables are installed, it falls
    // back to the report numbering until a tree is filled again.
    const TextDbTablesPtr tables = GetTables();
    std::lock_guard<std::mutex> lock(m_treeLock);
    // An index numbered from an older set is as good as none.
    if (m_treeIndex.empty() || m_treeIndexGeneration != tables->Generation())
        BuildDefaultMsgIndexTreeData(*tables);
    const auto it = m_treeIndex.find(static_cast<int32_t>(data));
    return it == m_treeIndex.end() ? kNoIndex : static_cast<uint32_t>(it->second);
}

void CDBUtils::CleanMap(CTextDbTables::CategoryTable* table) {
    if (table)
        table->clear();
}

void CDBUtils::SetNvmMDBPath(const std::string& path) {
    // The path is kept only for the Access type; otherwise the call is ignored and the old path
    // stays, so the type has to be set first.
    if (GetCpDatabaseFileType() != DATABASE_ACCESS)
        return;
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_nvmPath = path;
}

std::string CDBUtils::GetNvmMDBPath() const {
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_nvmPath;
}

bool CDBUtils::CopyOverFile(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    // Only regular files are copied. A folder could not be read this way, and a pipe or device
    // might never come to an end.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // The copy is written beside the target, "/a/b.txt" through "/a/.b.txt.XXXXXX", because rename
    // replaces a file in one step only within one file system. Whoever opens the target meets the
    // old or the complete new content, never a half-written file.
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "/." + name + ".XXXXXX";
    // Replaces the X characters in temp itself, so temp holds the real name needed by the rename
    // and unlink below.
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // mkostemp creates the file for its owner alone, so the source's permissions are applied here.
    // Execute and special bits are dropped and the owner can always read and write: 0555 becomes
    // 0644.
    bool ok = fchmod(out, (st.st_mode & 0666) | S_IRUSR | S_IWUSR) == 0;
    std::vector<char> buffer(1u << 16);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the regular end of the source and keeps ok true; a negative count is a read
        // error and makes the copy fail.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // write may accept only part of the buffer, so the rest is sent again from done. A result
        // of 0 counts as a failure, or the loop could repeat forever.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    ::close(in);
    // The system calls stand before ok in these conditions so that they run even after a failure;
    // the other order would leave the descriptor open. Data is flushed before the rename, so that
    // a crash does not leave the target's name on content that never reached the disk.
    ok = fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    // The target is touched only when every earlier step succeeded. In all other cases, a failed
    // rename included, it keeps its old content and the temporary file is removed.
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
