// Parsing the Jet reader's framed output and running the reader.
#include "Cores/database/JetFile.h"

#include "Cores/database/AdoBackend.h"
#include "Cores/database/JetFrame.h"
#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

// Turns a Jet file into tables of typed values by running a separate reader program and parsing
// the framed file it writes, then has a SQLite copy made that is used from then on. StoreFor ties
// this together: it knows a Jet file by its header, lets Read spawn the reader on a temporary file
// and hand the bytes to Parse, and passes the filled object to CAdoConnection. Parse walks the
// bytes once, front to back, through CReader and gives up at the first thing that does not fit.
// The reader's path and time limit are process-wide and guarded for use from several threads.
std::mutex g_readerLock;
// Empty selects the default program, which ReaderPath works out at each call. Touched only under
// g_readerLock.
std::string g_readerPath;
std::atomic<uint32_t> g_readerTimeout{30000};

// A cursor over bytes it does not own, so the string given to the constructor must outlive it. A
// failed Text may already have used up its length field, so callers stop at the first false and do
// not retry.
class CReader {
public:
    explicit CReader(const std::string& bytes) : m_p(bytes.data()), m_left(bytes.size()) {}
    bool Take(void* out, size_t n) {
        if (n > m_left)
            return false;
        // The bytes are copied as they lie, without swapping, so numbers come out right only on a
        // little-endian machine like the frame itself.
        std::memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    bool U8(uint8_t& v) { return Take(&v, 1); }
    bool U32(uint32_t& v) { return Take(&v, 4); }
    bool Text(std::string& s) {
        uint32_t n = 0;
        // The length is held against the bytes left before anything is allocated: a broken length
        // of 4000000000 fails here instead of asking for that much memory.
        if (!U32(n) || n > m_left)
            return false;
        s.assign(m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    size_t Left() const { return m_left; }

private:
    const char* m_p;
    size_t m_left;
};

// Reads one value as a tag and its payload; the type comes from the column, as rows do not repeat
// it. An Int 5 takes the three bytes 01 05 00, a null the single byte 00 whatever its type.
bool ReadValue(CReader& r, uint8_t type, CVariant& v) {
    uint8_t tag = 0;
    if (!r.U8(tag) || tag > 1)
        return false;
    if (tag == 0) {
        v = CVariant::Null();
        return true;
    }
    switch (type) {
    case JetFrame::Bool: {
        uint8_t b = 0;
        if (!r.U8(b))
            return false;
        v = CVariant::Bool(b != 0);
        return true;
    }
    case JetFrame::Byte: {
        uint8_t b = 0;
        if (!r.U8(b))
            return false;
        v = CVariant::UI1(b);
        return true;
    }
    case JetFrame::Int: {
        int16_t x = 0;
        if (!r.Take(&x, 2))
            return false;
        v = CVariant::I2(x);
        return true;
    }
    case JetFrame::Long: {
        int32_t x = 0;
        if (!r.Take(&x, 4))
            return false;
        v = CVariant::I4(x);
        return true;
    }
    case JetFrame::Money: {
        int64_t x = 0;
        if (!r.Take(&x, 8))
            return false;
        // Handed over as the scaled integer, with no detour through floating point: 12.5 arrives
        // as 125000.
        v = CVariant::Currency(x);
        return true;
    }
    case JetFrame::Float: {
        float x = 0;
        if (!r.Take(&x, 4))
            return false;
        v = CVariant::R4(x);
        return true;
    }
    case JetFrame::Double:
    case JetFrame::DateTime: {
        double x = 0;
        if (!r.Take(&x, 8))
            return false;
        v = type == JetFrame::Double ? CVariant::R8(x) : CVariant::Date(x);
        return true;
    }
    case JetFrame::Numeric: {
        std::string s;
        if (!r.Text(s))
            return false;
        v = CVariant::R8(std::strtod(s.c_str(), nullptr));
        return true;
    }
    case JetFrame::Text:
    case JetFrame::Memo:
    case JetFrame::RepId:
    case JetFrame::Binary:
    case JetFrame::Ole: {
        std::string s;
        if (!r.Text(s))
            return false;
        v = CVariant::Str(s);
        return true;
    }
    default:
        return false;
    }
}

// Lets Parse refuse an unknown type at the column, so a table without rows is checked too. Keep
// the list in step with the cases of ReadValue: a type added only here would fail at its first
// value that is not null.
bool KnownType(uint8_t t) {
    switch (t) {
    case JetFrame::Bool:
    case JetFrame::Byte:
    case JetFrame::Int:
    case JetFrame::Long:
    case JetFrame::Money:
    case JetFrame::Float:
    case JetFrame::Double:
    case JetFrame::DateTime:
    case JetFrame::Binary:
    case JetFrame::Text:
    case JetFrame::Ole:
    case JetFrame::Memo:
    case JetFrame::RepId:
    case JetFrame::Numeric:
        return true;
    default:
        return false;
    }
}

const char* ExitMeaning(int code) {
    switch (code) {
    case JetFrame::Usage:
        return "usage";
    case JetFrame::NotJet:
        return "not a Jet 3/4 file, or not whole pages";
    case JetFrame::OpenFailed:
        return "the file could not be opened";
    case JetFrame::BadTable:
        return "a table does not read whole";
    case JetFrame::WriteFailed:
        return "the output could not be written";
    default:
        // Codes above 128 are read by the shell convention of 128 plus the signal number, so 139
        // stands for signal 11.
        return code > 128 ? "ended by a signal" : "failed";
    }
}

} // namespace

// SQLite derives a column's affinity from this name: INTEGER contains INT and gives integer
// affinity, TEXT(50) gives text affinity. Of the known types, Binary and Ole take the default
// branch.
std::string CJetColumn::DeclaredType() const {
    std::string decl;
    switch (type) {
    case JetFrame::Bool:
        return "BOOLEAN";
    case JetFrame::Byte:
        return "BYTE";
    case JetFrame::Int:
        return "INTEGER";
    case JetFrame::Long:
        return (flags & JetFrame::AutoNumber) ? "COUNTER" : "LONG";
    case JetFrame::Money:
        return "CURRENCY";
    case JetFrame::Float:
        return "SINGLE";
    case JetFrame::Double:
        return "DOUBLE";
    case JetFrame::DateTime:
        return "DATETIME";
    case JetFrame::Text:
        // A size of 0 becomes TEXT(255).
        return "TEXT(" + std::to_string(size ? size : 255) + ")";
    case JetFrame::Memo:
        return "TEXT"; // unsized: a memo (MEMO would get numeric affinity)
    case JetFrame::RepId:
        return "GUID";
    case JetFrame::Numeric:
        return "NUMERIC";
    default:
        return "LONGBINARY";
    }
}

// Clears the old tables first. After a failure m_tables still holds the tables read before it, so
// the contents count only when the answer is true.
bool CJetFile::Parse(const std::string& bytes, std::string& why) {
    m_tables.clear();
    CReader r(bytes);
    char magic[8];
    if (!r.Take(magic, 8) || std::memcmp(magic, JetFrame::kMagic, 8) != 0) {
        why = "not reader output";
        return false;
    }
    uint32_t count = 0;
    if (!r.U32(m_version) || !r.U32(m_codePage) || !r.U32(count)) {
        why = "truncated header";
        return false;
    }
    for (uint32_t t = 0; t < count; ++t) {
        CJetTable table;
        uint32_t columns = 0;
        if (!r.Text(table.name) || !r.U32(columns) || columns == 0 || columns > 255) {
            why = "bad table header";
            return false;
        }
        for (uint32_t c = 0; c < columns; ++c) {
            CJetColumn column;
            if (!r.Text(column.name) || !r.U8(column.type) || !r.U32(column.size) ||
                !r.U8(column.flags) || !KnownType(column.type)) {
                why = "bad column in table " + table.name;
                return false;
            }
            table.columns.push_back(std::move(column));
        }
        // The product below is taken in 64 bits because 33554432 rows of 128 columns make 2^32,
        // which would wrap to 0 in 32 bits and pass the check.
        uint32_t rows = 0;
        // Every value takes at least its tag byte.
        if (!r.U32(rows) || static_cast<uint64_t>(rows) * columns > r.Left()) {
            why = "bad row count in table " + table.name;
            return false;
        }
        table.rows.reserve(rows);
        for (uint32_t i = 0; i < rows; ++i) {
            std::vector<CVariant> row(columns);
            for (uint32_t c = 0; c < columns; ++c)
                if (!ReadValue(r, table.columns[c].type, row[c])) {
                    why = "bad value in table " + table.name;
                    return false;
                }
            table.rows.push_back(std::move(row));
        }
        m_tables.push_back(std::move(table));
    }
    char end[4];
    // Bytes after the end mark are an error as well, so output that is cut short or has something
    // appended is refused.
    if (!r.Take(end, 4) || std::memcmp(end, JetFrame::kEnd, 4) != 0 || r.Left() != 0) {
        why = "bad end of output";
        return false;
    }
    return true;
}

// The pointer leads into m_tables and is good only until the next Parse or Read.
const CJetTable* CJetFile::Table(const std::string& name) const {
    for (const CJetTable& t : m_tables)
        if (AdoText::CompareNoCase(t.name, name) == 0)
            return &t;
    return nullptr;
}

bool CJetFile::Read(const std::string& path, std::string& why) {
    const std::string folder = Platform::JoinPath(Platform::HomeFolder(), "temp");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string name = Platform::JoinPath(folder, "jetread-XXXXXX");
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        why = "cannot make a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    // Removes the temporary file on every way out of Read, the early returns included.
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{name};

    int error = 0;
    auto child = SpawnProcess({ReaderPath(), path, name}, "", true, error);
    if (!child) {
        why = "cannot start " + ReaderPath() + ": " + std::strerror(error);
        return false;
    }
    if (!child->Wait(ReaderTimeout())) {
        // The second wait gives the stopped reader up to five seconds to end before its output
        // file is removed.
        child->Terminate();
        child->Wait(5000);
        why = "the reader did not end within " + std::to_string(ReaderTimeout()) + " ms";
        return false;
    }
    const int code = child->ExitCode();
    if (code != 0) {
        why = "the reader ended with " + std::to_string(code) + " (" + ExitMeaning(code) + ")";
        return false;
    }
    std::ifstream in(name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!Parse(bytes, why)) {
        why = "malformed reader output: " + why;
        return false;
    }
    return true;
}

// The 19 bytes are 4 that are skipped and the 15 of the text. A file that is shorter or cannot be
// opened answers false.
bool CJetFile::IsJetFile(const std::string& path) {
    char head[19] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof head) && std::memcmp(head + 4, "Standard Jet DB", 15) == 0;
}

std::string CJetFile::StoreFor(const std::string& path, std::string& why) {
    if (!IsJetFile(path))
        return path;
    const std::string sibling = CAdoConnection::SiblingPath(path);
    std::error_code ec;
    // An existing sibling is taken without reading the Jet file again, so changes saved in the
    // copy are kept.
    if (std::filesystem::exists(sibling, ec))
        return sibling;
    CJetFile jet;
    if (!jet.Read(path, why))
        return {};
    // CComError is turned into the reason here, so callers see a failed copy the same way as a
    // failed read.
    try {
        CAdoConnection::CreateSibling(path, jet);
    } catch (const CComError& e) {
        why = e.Description();
        return {};
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CJetFile", "StoreFor"), "%s was copied into %s",
                 path.c_str(), sibling.c_str());
    return sibling;
}

void CJetFile::SetReaderPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_readerLock);
    g_readerPath = path;
}

std::string CJetFile::ReaderPath() {
    std::lock_guard<std::mutex> lock(g_readerLock);
    return g_readerPath.empty() ? Platform::JoinPath(Platform::ProgramFolder(), "jetread")
                                : g_readerPath;
}

void CJetFile::SetReaderTimeout(uint32_t ms) {
    g_readerTimeout = ms;
}
uint32_t CJetFile::ReaderTimeout() {
    return g_readerTimeout;
}
