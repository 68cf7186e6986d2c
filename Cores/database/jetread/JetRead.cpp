// jetread <file> <out>: reads every user table of a Jet 3/4 file through libmdb and writes them,
// schema and typed rows, into the framed file <out> (see JetFrame.h). A separate program so that
// a hostile file can only hang or crash it, never the caller.
#include <glib.h>

#include <mdbtools.h>

#include "Cores/database/JetFrame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of address space for its shadow memory, so a build with
// it could not run under the address-space limit that main sets. GCC announces it with a macro,
// Clang through __has_feature, hence the two tests.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Hands the code back so that main can print the reason and leave in one return statement; the
// code is the process's exit status.
int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "jetread: %s\n", text.c_str());
    return code;
}

// Collects the whole output in memory. Numbers are copied in the host's byte order and without
// padding, so the reader must take the fields in exactly the order and width written here.
class CWriter {
public:
    void U8(uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    // A 32-bit byte count, then the bytes without a terminator, so zero bytes inside a value
    // survive: "abc" takes 4 + 3 bytes.
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        m_out.append(s);
    }
    void Raw(const void* p, size_t n) { m_out.append(static_cast<const char*>(p), n); }
    // Writable, because WriteTable goes back to overwrite a row count once it is known.
    std::string& Bytes() { return m_out; }

private:
    std::string m_out;
};

// Expects a code point that is not a surrogate; Jet4Text replaces those first. Example: 0x20AC is
// below 0x10000 and gives the three bytes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Jet 4 text: UCS-2 little-endian, or the compressed form (FF FE, then one byte a character
// until a zero byte switches to two-byte units and back).
std::string Jet4Text(const unsigned char* p, size_t n) {
    std::vector<uint16_t> units;
    // An upper bound: the compressed form yields at most one unit for each input byte, the plain
    // form half of that.
    units.reserve(n);
    // Example: FF FE 41 00 AC 20 00 42 gives 0x41, switches to two-byte units, gives 0x20AC,
    // switches back and gives 0x42.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        size_t i = 2;
        while (i < n) {
            // The switch byte is looked for in both modes, since a zero byte also ends a run of
            // two-byte units.
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(p[i++]);
            } else if (i + 1 < n) {
                units.push_back(static_cast<uint16_t>(p[i] | (p[i + 1] << 8)));
                i += 2;
            } else {
                // Half a unit at the end cannot be completed and is dropped; without the break the
                // loop would stand still here.
                break;
            }
        }
    } else {
        for (size_t i = 0; i + 1 < n; i += 2)
            units.push_back(static_cast<uint16_t>(p[i] | (p[i + 1] << 8)));
    }
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // A high and a low surrogate together make one code point: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. The extra increment skips the low half.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Jet 3 text: bytes in the code page of the file's header.
class CCodePage {
public:
    // A header without a code page (0) counts as 1252, and so does a page that iconv does not
    // know. If even that fails, m_cd stays at iconv's error value, which the other methods test
    // for.
    explicit CCodePage(unsigned codePage) {
        const std::string name = "CP" + std::to_string(codePage ? codePage : 1252);
        m_cd = iconv_open("UTF-8", name.c_str());
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            m_cd = iconv_open("UTF-8", "CP1252");
    }
    ~CCodePage() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    std::string Convert(const unsigned char* p, size_t n) {
        // Bytes below 0x80 are taken to be the same in UTF-8, so pure ASCII text skips iconv.
        // Without a converter the bytes pass through unchanged.
        bool ascii = true;
        for (size_t i = 0; i < n && ascii; ++i)
            ascii = p[i] < 0x80;
        if (ascii || m_cd == reinterpret_cast<iconv_t>(-1))
            return std::string(reinterpret_cast<const char*>(p), n);
        // UTF-8 needs at most four bytes for a character, so four per input byte leaves enough
        // room.
        std::string out(n * 4 + 4, '\0');
        char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
        size_t inLeft = n;
        char* o = out.data();
        size_t outLeft = out.size();
        // The descriptor is shared by all texts of the file; this call resets its shift state so
        // that nothing carries over from the previous text.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            if (iconv(m_cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
                // A full output buffer ends the conversion. Other errors leave the input pointer
                // at the byte that failed, which is stepped over by hand below before iconv is
                // called again; without that step it would fail on the same byte forever.
                if (errno == E2BIG)
                    break;
                // An undefined byte becomes U+FFFD.
                ++in;
                --inLeft;
                if (outLeft >= 3) {
                    std::memcpy(o, "\xEF\xBF\xBD", 3);
                    o += 3;
                    outLeft -= 3;
                }
            }
        }
        // Cuts off the unused tail: iconv and the code above both lower outLeft by what they
        // wrote.
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

// The first three groups are stored little-endian and are printed in reverse byte order, the last
// eight bytes as they stand: 78 56 34 12 at the front prints as {12345678. The result has 38
// characters, which fits the buffer with its terminator.
std::string Guid(const unsigned char* p) {
    char b[40];
    std::snprintf(b, sizeof b,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", p[3],
                  p[2], p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13],
                  p[14], p[15]);
    return b;
}

// The stored size of the types with a fixed width, 0 for the others. WriteTable uses it both as
// the least size a field must have and as the number of bytes to copy.
size_t FixedSize(int type) {
    switch (type) {
    case JetFrame::Byte:
        return 1;
    case JetFrame::Int:
        return 2;
    case JetFrame::Long:
    case JetFrame::Float:
        return 4;
    case JetFrame::Money:
    case JetFrame::Double:
    case JetFrame::DateTime:
        return 8;
    case JetFrame::RepId:
        return 16;
    case JetFrame::Numeric:
        return 17;
    default:
        return 0;
    }
}

// Writes one table; false with a reason when it does not read whole.
bool WriteTable(MdbHandle* mdb, MdbCatalogEntry* entry, CWriter& w, CCodePage& codePage,
                std::string& why) {
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) {
        why = "cannot read the definition of table " + std::string(entry->object_name);
        return false;
    }
    // Frees the definition on each of the many returns below.
    struct Free {
        MdbTableDef* t;
        ~Free() { mdb_free_tabledef(t); }
    } freeTable{table};
    // The upper limit also keeps column indexes inside the 256 entries of the fields array that
    // mdb_crack_row fills.
    if (!mdb_read_columns(table) || table->num_cols == 0 || table->num_cols > 255) {
        why = "bad columns in table " + std::string(table->name);
        return false;
    }
    const bool jet3 = IS_JET3(mdb);
    w.Text(table->name);
    w.U32(table->num_cols);
    std::vector<int> types(table->num_cols);
    for (unsigned i = 0; i < table->num_cols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        w.Text(col->name);
        types[i] = col->col_type;
        w.U8(static_cast<uint8_t>(col->col_type));
        uint32_t size = static_cast<uint32_t>(col->col_size);
        // A text column of 50 characters is stored as 100 in Jet 4 and written as 50, so the frame
        // counts characters for both versions.
        if (col->col_type == MDB_TEXT && !jet3)
            size /= 2; // Jet 4 sizes count bytes of UCS-2
        w.U32(size);
        w.U8(col->is_long_auto ? JetFrame::AutoNumber : 0);
    }
    // Kept as an offset, not a pointer, because the buffer may move while the rows are appended.
    const size_t countAt = w.Bytes().size();
    w.U32(0); // the row count, filled in below
    uint32_t rows = 0;
    std::vector<MdbField> fields(256);
    std::vector<int> order(table->num_cols);

    // Starts the scan by hand, with libmdb's own cursor fields, instead of letting the library
    // fetch rows. That way a damaged row or page is noticed here and can be reported.
    mdb_rewind_table(table);
    table->cur_pg_num = 1;
    table->cur_row = 0;
    if (table->num_rows > 0 && mdb_read_next_dpg(table)) {
        for (;;) {
            const int onPage = mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset);
            // After loading a page the loop starts over, because the new page has its own row
            // count, which may be zero.
            if (table->cur_row >= static_cast<unsigned>(onPage)) {
                table->cur_row = 0;
                if (!mdb_read_next_dpg(table))
                    break;
                continue;
            }
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb, static_cast<int>(table->cur_row), &start, &size)) {
                why = "broken row in table " + std::string(table->name);
                return false;
            }
            // Moves on before the deleted-row test, otherwise its continue would meet the same row
            // again.
            ++table->cur_row;
            if (start & 0x4000)
                continue; // deleted
            // The upper three bits of the row's offset are flags; the rest is the position in the
            // page. The range check must come after this mask, and before mdb_crack_row reads the
            // row.
            start &= 0x1FFF;
            if (static_cast<size_t>(start) + size > static_cast<size_t>(mdb->fmt->pg_size)) {
                why = "row beyond its page in table " + std::string(table->name);
                return false;
            }
            // A negative result, for a row that could not be split, fails this test as well.
            const int n = mdb_crack_row(table, start, size, fields.data());
            if (n < static_cast<int>(table->num_cols)) {
                why = "row with missing fields in table " + std::string(table->name);
                return false;
            }
            // The fields in column order.
            for (unsigned i = 0; i < table->num_cols; ++i)
                order[i] = -1;
            // The order in which mdb_crack_row delivers fields need not be that of the columns. If
            // fields[0] belongs to column 2, order[2] becomes 0; columns without a field keep -1
            // and are written as null.
            for (unsigned i = 0; i < table->num_cols; ++i)
                if (fields[i].colnum >= 0 && fields[i].colnum < static_cast<int>(table->num_cols))
                    order[fields[i].colnum] = static_cast<int>(i);
            for (unsigned c = 0; c < table->num_cols; ++c) {
                const int type = types[c];
                if (order[c] < 0) {
                    w.U8(0);
                    continue;
                }
                const MdbField& f = fields[order[c]];
                // Tested before the null check, because for a boolean "null" means false. It is
                // written as present in either case.
                if (type == JetFrame::Bool) {
                    w.U8(1);
                    w.U8(f.is_null ? 0 : 1); // a boolean lives in the null mask
                    continue;
                }
                if (f.is_null) {
                    w.U8(0);
                    continue;
                }
                const size_t need = FixedSize(type);
                // The signs are checked first, since a negative number cast to size_t would become
                // huge. A fixed-width field shorter than its type is refused, as the copy below
                // would read into its neighbour.
                if (f.start < 0 || f.siz < 0 ||
                    static_cast<size_t>(f.start) + static_cast<size_t>(f.siz) >
                        static_cast<size_t>(mdb->fmt->pg_size) ||
                    (need && static_cast<size_t>(f.siz) < need)) {
                    why = "field out of its row in table " + std::string(table->name);
                    return false;
                }
                const unsigned char* p = mdb->pg_buf + f.start;
                w.U8(1);
                switch (type) {
                case JetFrame::Byte:
                    w.U8(p[0]);
                    break;
                // Copied in stored form, without decoding, and only as many bytes as the type
                // needs.
                case JetFrame::Int:
                case JetFrame::Long:
                case JetFrame::Money:
                case JetFrame::Float:
                case JetFrame::Double:
                case JetFrame::DateTime:
                    w.Raw(p, need);
                    break;
                case JetFrame::Text:
                    w.Text(jet3 ? codePage.Convert(p, static_cast<size_t>(f.siz))
                                : Jet4Text(p, static_cast<size_t>(f.siz)));
                    break;
                case JetFrame::RepId:
                    w.Text(Guid(p));
                    break;
                case JetFrame::Numeric: {
                    auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
                    // Scale and precision belong to the column, not to the value, so the
                    // definition is looked up again. A null result becomes an empty text, still
                    // marked as present.
                    char* text = mdb_numeric_to_string(mdb, f.start, col->col_scale, col->col_prec);
                    w.Text(text ? text : "");
                    g_free(text);
                    break;
                }
                case JetFrame::Memo: {
                    // A memo's text may lie outside the row; the field then holds a reference that
                    // libmdb follows.
                    char* text = mdb_col_to_string(mdb, mdb->pg_buf, f.start, MDB_MEMO, f.siz);
                    w.Text(text ? text : "");
                    g_free(text);
                    break;
                }
                default: // binary and OLE: the bytes of the row (OLE data kept inline only)
                    w.Text(
                        std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(f.siz)));
                    break;
                }
            }
            ++rows;
        }
    }
    // libmdb alone stops early at a broken page and reports success: count the rows.
    if (rows != table->num_rows) {
        why = "table " + std::string(table->name) + ": read " + std::to_string(rows) + " rows of " +
              std::to_string(table->num_rows);
        return false;
    }
    // Replaces the zero written before the rows, at the place remembered in countAt.
    std::memcpy(w.Bytes().data() + countAt, &rows, 4);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Each stage that can fail has its own exit code from JetFrame, so the caller can tell the
    // reason without reading the message.
    if (argc != 3)
        return Fail(JetFrame::Usage, "usage: jetread <file> <out>");
    if (!kSanitized) {
        // A hostile file must not make the reader eat the machine.
        rlimit limit{1ULL << 30, 1ULL << 30};
        // 1 << 30 bytes is 1 GiB, for the soft and the hard limit alike. It is set before the file
        // is opened, so it covers all the parsing.
        setrlimit(RLIMIT_AS, &limit);
    }
    const char* path = argv[1];
    FILE* in = std::fopen(path, "rb");
    if (!in)
        return Fail(JetFrame::OpenFailed, std::string("cannot open ") + path);
    unsigned char head[0x80] = {};
    const size_t got = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    // The signature is 15 characters long and starts at offset 4; its terminator is not compared.
    if (got < sizeof head || std::memcmp(head + 4, "Standard Jet DB", 15) != 0)
        return Fail(JetFrame::NotJet, "not a Jet 3/4 file");
    const unsigned version = head[0x14];
    if (version > 1)
        return Fail(JetFrame::NotJet, "Jet version " + std::to_string(version) + " is not read");
    // The page size follows from the version byte, 0 for Jet 3 and 1 for Jet 4. A Jet 4 file of
    // 10000 bytes is refused, since 10000 % 4096 leaves 1808.
    const long page = version == 0 ? 2048 : 4096;
    struct stat st {};
    if (stat(path, &st) != 0 || st.st_size <= 0 || st.st_size % page != 0)
        return Fail(JetFrame::NotJet, "length is not whole pages");

    MdbHandle* mdb = mdb_open(path, MDB_NOFLAGS);
    if (!mdb)
        return Fail(JetFrame::OpenFailed, "libmdb cannot open the file");
    if (!mdb_read_catalog(mdb, MDB_TABLE)) {
        mdb_close(mdb);
        return Fail(JetFrame::OpenFailed, "cannot read the catalogue");
    }
    // Everything is gathered here first; <out> is opened only after the last table was read, so a
    // failed run does not touch it.
    CWriter w;
    w.Raw(JetFrame::kMagic, sizeof JetFrame::kMagic);
    w.U32(IS_JET3(mdb) ? 3 : 4);
    w.U32(mdb->f->code_page);
    // Collected before writing, because the number of tables precedes them in the frame.
    std::vector<MdbCatalogEntry*> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
            tables.push_back(entry);
    }
    w.U32(static_cast<uint32_t>(tables.size()));
    CCodePage codePage(mdb->f->code_page);
    for (MdbCatalogEntry* entry : tables) {
        std::string why;
        // One table that does not read whole fails the entire run. The reason is an own string, so
        // it outlives the closing of the handle.
        if (!WriteTable(mdb, entry, w, codePage, why)) {
            mdb_close(mdb);
            return Fail(JetFrame::BadTable, why);
        }
    }
    mdb_close(mdb);
    w.Raw(JetFrame::kEnd, sizeof JetFrame::kEnd);

    FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return Fail(JetFrame::WriteFailed, std::string("cannot write ") + argv[2]);
    const std::string& bytes = w.Bytes();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may reach the disk only then.
    if (std::fclose(out) != 0 || !ok)
        return Fail(JetFrame::WriteFailed, std::string("cannot write ") + argv[2]);
    return JetFrame::Ok;
}
