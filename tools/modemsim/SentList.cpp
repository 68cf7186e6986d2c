// The sent list: writing and reading its text records.
#include "tools/modemsim/SentList.h"

#include "tools/modemsim/ModemSim.h"

#include <fstream>
#include <sstream>

namespace ModemSim {

namespace {

// Buffered text size at which Add writes out on its own, so a long run of records costs few
// writes.
constexpr size_t kFlushAt = 1 << 16;

// An empty vector becomes "-" because Read splits on blanks, and a field of no characters would
// shift the ones after it.
void AppendHex(std::string& out, const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes.empty()) {
        out += '-';
        return;
    }
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
}

void AppendWord(std::string& out, const std::optional<uint32_t>& word) {
    if (!word) {
        out += '-';
        return;
    }
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", *word);
    out += text;
}

// Reverses AppendHex and also takes lower-case digits. On false, bytes may hold the pairs decoded
// before the bad one.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// "-" leaves word unset, which differs from a word of 0, written as "00000000".
bool ParseWord(const std::string& text, std::optional<uint32_t>& word) {
    word.reset();
    if (text == "-")
        return true;
    std::vector<uint8_t> bytes;
    // The length test runs first, so a successful ParseHex leaves exactly the four bytes indexed
    // below.
    if (text.size() != 8 || !ParseHex(text, bytes))
        return false;
    // Words read most significant byte first, unlike payload bytes: "40000FA1" gives 0x40000FA1.
    word = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    return true;
}

} // namespace

std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    // Low byte first: 0x40000FA1 becomes A1 0F 00 40.
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

SentRecord FrameRecord(const std::string& kind, const PackedFrame& frame,
                       std::vector<uint8_t> line) {
    SentRecord r;
    r.kind = kind;
    // The id is kept even for a frame whose payload stays empty below, so the list still shows
    // which frame was dropped.
    if (!frame.words.empty())
        r.id = frame.words[0];
    r.header = frame.hasHeader ? frame.header : 0xFFFFFFFFu;
    // The shift leaves the top three bits: 0x40000000 to 0x5FFFFFFF give 2, while 0x3FFFFFFF gives
    // 1 and 0x60000000 gives 3.
    if (!frame.words.empty() && (frame.words[0] >> 29) == 0x2u) {
        const size_t n = std::min<size_t>(frame.words.size(), 2048);
        r.payload = WordBytes(std::vector<uint32_t>(frame.words.begin(), frame.words.begin() + n));
    }
    r.line = std::move(line);
    return r;
}

SentRecord FillRecord(std::vector<uint8_t> line) {
    SentRecord r;
    r.kind = "fill";
    r.line = std::move(line);
    return r;
}

// Payload and line start together but end apart. "a\r\n\nb" gives payload "a" with line "a\r\n\n",
// then "b" with line "b". Line ends at the very start give a record with an empty payload, so the
// joined lines still equal the text.
std::vector<SentRecord> TextRecords(const std::string& text) {
    std::vector<SentRecord> records;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        size_t next = text.find_first_not_of("\r\n", end);
        if (next == std::string::npos)
            next = text.size();
        SentRecord r;
        r.kind = "text";
        r.payload.assign(text.begin() + static_cast<ptrdiff_t>(at),
                         text.begin() + static_cast<ptrdiff_t>(end));
        r.line.assign(text.begin() + static_cast<ptrdiff_t>(at),
                      text.begin() + static_cast<ptrdiff_t>(next));
        records.push_back(std::move(r));
        at = next;
    }
    return records;
}

bool SendRecords(CModemSim& sim, CSentList& list, const std::vector<SentRecord>& records,
                 size_t ahead) {
    // A few kilobytes a queue entry: the writer takes at most one entry a write.
    constexpr size_t kBatch = 4096;
    std::vector<uint8_t> batch;
    auto flush = [&] {
        // The list goes out before the bytes, so a reader that sees a message on the line can
        // already find its record.
        list.Flush();
        sim.Send(std::move(batch));
        batch.clear();
    };
    for (const SentRecord& r : records) {
        // Waits only between batches, so no listed record's bytes are still held in batch when
        // this returns. The queue can exceed ahead by about one batch.
        if (batch.empty() && !sim.WaitPendingBelow(ahead, 24 * 3600 * 1000))
            return false;
        list.Add(r);
        batch.insert(batch.end(), r.line.begin(), r.line.end());
        // Tested after a whole record is added: a record is never split between two sends, and a
        // batch may be larger than kBatch.
        if (batch.size() >= kBatch)
            flush();
    }
    if (!batch.empty())
        flush();
    return !sim.IsUnplugged();
}

CSentList::~CSentList() {
    Close();
}

bool CSentList::Open(const std::string& path) {
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    m_count = 0;
    m_failed = false;
    m_buffer = "# modemsim sent list 1: index kind id header payload line\n";
    Flush();
    return true;
}

void CSentList::Add(const SentRecord& record) {
    if (!m_file)
        return;
    // The count moves only while a file is open, which keeps the indexes gapless from 0 as Read
    // requires.
    m_buffer += std::to_string(m_count++);
    m_buffer += ' ';
    m_buffer += record.kind;
    m_buffer += ' ';
    AppendWord(m_buffer, record.id);
    m_buffer += ' ';
    AppendWord(m_buffer, record.header);
    m_buffer += ' ';
    AppendHex(m_buffer, record.payload);
    m_buffer += ' ';
    AppendHex(m_buffer, record.line);
    m_buffer += '\n';
    if (m_buffer.size() >= kFlushAt)
        Flush();
}

void CSentList::Flush() {
    if (!m_file)
        return;
    // A failure is only remembered here, and Close reports it. The buffer is emptied either way,
    // so failed text is not written again.
    if (!m_buffer.empty() &&
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
    if (std::fflush(m_file) != 0)
        m_failed = true;
}

bool CSentList::Close() {
    if (!m_file)
        return !m_failed;
    // Must come before fclose, since m_buffer may still hold records.
    Flush();
    if (std::fclose(m_file) != 0)
        m_failed = true;
    // Makes a second Close, such as the destructor's, return the same result without touching the
    // file.
    m_file = nullptr;
    return !m_failed;
}

std::optional<std::vector<SentRecord>> CSentList::Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<SentRecord> records;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string index, id, header, payload, bytes, extra;
        SentRecord r;
        // Exactly six fields: a missing or a seventh one rejects the whole list, not just the
        // line.
        if (!(fields >> index >> r.kind >> id >> header >> payload >> bytes) || (fields >> extra))
            return std::nullopt;
        // The index is compared as text with the number of records read so far, so a lost,
        // repeated or reordered line fails, as does "01" for 1.
        if (index != std::to_string(records.size()) || !ParseWord(id, r.id) ||
            !ParseWord(header, r.header) || !ParseHex(payload, r.payload) ||
            !ParseHex(bytes, r.line))
            return std::nullopt;
        records.push_back(std::move(r));
    }
    return records;
}

} // namespace ModemSim
