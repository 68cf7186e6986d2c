// jetgrow <copy of testV2000.mdb> <rows>: appends rows copies of Table1's first row, field E
// numbered 0 to rows - 1, so that benchmarks and tests have a large Jet file. The rows are packed
// by libmdb into new data pages at the end of the file; the table's usage map is rewritten in
// place as an indirect map (one bitmap page) and its row count is updated.
#include <glib.h>

#include <mdbtools.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "jetgrow: %s\n", text.c_str());
    return 1;
}

void Put32(unsigned char* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

bool WritePage(int fd, uint32_t page, size_t size, const unsigned char* bytes) {
    return ::pwrite(fd, bytes, size, static_cast<off_t>(page) * static_cast<off_t>(size)) ==
           static_cast<ssize_t>(size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Fail("usage: jetgrow <file> <rows>");
    const char* path = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count <= 0)
        return Fail("rows must be above 0");

    MdbHandle* mdb = mdb_open(path, MDB_NOFLAGS);
    if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE))
        return Fail("cannot open the file");
    if (IS_JET3(mdb))
        return Fail("a Jet 4 file is needed");
    MdbCatalogEntry* entry = mdb_get_catalogentry_by_name(mdb, "Table1");
    MdbTableDef* table = entry ? mdb_read_table(entry) : nullptr;
    if (!table || !mdb_read_columns(table))
        return Fail("no Table1");
    const size_t pageSize = static_cast<size_t>(mdb->fmt->pg_size);
    const uint32_t tdefPage = static_cast<uint32_t>(entry->table_pg);
    const size_t rowsOffset = mdb->fmt->tab_num_rows_offset;

    // Where the usage map lives: a row of some page, rewritten in place.
    mdb_read_pg(mdb, tdefPage);
    const uint32_t mapRow =
        static_cast<uint32_t>(mdb_get_int32(mdb->pg_buf, mdb->fmt->tab_usage_map_offset));
    const uint32_t oldRows =
        static_cast<uint32_t>(mdb_get_int32(mdb->pg_buf, mdb->fmt->tab_num_rows_offset));
    void* mapBuf = nullptr;
    int mapStart = 0;
    size_t mapSize = 0;
    if (mdb_find_pg_row(mdb, static_cast<int>(mapRow), &mapBuf, &mapStart, &mapSize) || mapSize < 5)
        return Fail("cannot find the usage map");
    const uint32_t mapPage = mapRow >> 8;

    // The pages the table has now.
    std::vector<uint32_t> dataPages;
    for (int pg = mdb_map_find_next(mdb, table->usage_map, table->map_sz, 0); pg > 0;
         pg = mdb_map_find_next(mdb, table->usage_map, table->map_sz, pg))
        dataPages.push_back(static_cast<uint32_t>(pg));
    if (dataPages.empty())
        return Fail("Table1 has no data page");

    // The first row, its fields copied out of the page buffer.
    mdb_read_pg(mdb, dataPages.front());
    int start = 0;
    size_t size = 0;
    if (mdb_find_row(mdb, 0, &start, &size))
        return Fail("cannot read the first row");
    start &= 0x1FFF;
    std::vector<MdbField> fields(256);
    const int n = mdb_crack_row(table, start, size, fields.data());
    if (n != static_cast<int>(table->num_cols))
        return Fail("cannot crack the first row");
    std::vector<std::vector<unsigned char>> values(n);
    int eField = -1;
    for (int i = 0; i < n; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, fields[i].colnum));
        if (!fields[i].is_null && fields[i].siz > 0) {
            const auto* p = mdb->pg_buf + fields[i].start;
            values[i].assign(p, p + fields[i].siz);
        }
        if (std::strcmp(col->name, "E") == 0)
            eField = i;
    }
    if (eField < 0 || fields[eField].siz != 4)
        return Fail("Table1 has no Long field E");

    // New data pages.
    struct stat st {};
    if (::stat(path, &st) != 0)
        return Fail("cannot stat the file");
    uint32_t nextPage = static_cast<uint32_t>(st.st_size / static_cast<off_t>(pageSize));
    std::vector<std::pair<uint32_t, std::vector<unsigned char>>> pages;
    std::vector<unsigned char> row(pageSize);
    const auto newPage = [&] {
        void* fresh = mdb_new_data_pg(entry);
        std::memcpy(mdb->pg_buf, fresh, pageSize);
        g_free(fresh);
    };
    const auto keepPage = [&] {
        pages.emplace_back(nextPage++,
                           std::vector<unsigned char>(mdb->pg_buf, mdb->pg_buf + pageSize));
    };
    newPage();
    int rowsOnPage = 0;
    for (long i = 0; i < count; ++i) {
        const int32_t e = static_cast<int32_t>(i);
        std::memcpy(values[eField].data(), &e, 4);
        for (int k = 0; k < n; ++k)
            fields[k].value = values[k].empty() ? nullptr : values[k].data();
        const int rowSize =
            mdb_pack_row(table, row.data(), static_cast<unsigned>(n), fields.data());
        if (rowSize <= 0)
            return Fail("cannot pack a row");
        // libmdb answers no free space for a page without rows.
        if (rowsOnPage > 0 && mdb_pg_get_freespace(mdb) < rowSize + 2) {
            keepPage();
            newPage();
            rowsOnPage = 0;
        }
        mdb_add_row_to_pg(table, row.data(), rowSize);
        ++rowsOnPage;
    }
    keepPage();

    // One bitmap page for every data page, old and new.
    const uint32_t bitmapPage = nextPage++;
    const uint32_t perBitmap = static_cast<uint32_t>((pageSize - 4) * 8);
    std::vector<unsigned char> bitmap(pageSize, 0);
    bitmap[0] = 0x05;
    bitmap[1] = 0x01;
    std::vector<uint32_t> all = dataPages;
    for (const auto& [number, bytes] : pages)
        all.push_back(number);
    for (uint32_t pg : all) {
        if (pg >= perBitmap)
            return Fail("the file grew beyond one bitmap page");
        bitmap[4 + pg / 8] |= static_cast<unsigned char>(1 << (pg % 8));
    }
    mdb_free_tabledef(table);
    mdb_close(mdb);

    const int fd = ::open(path, O_RDWR);
    if (fd < 0)
        return Fail("cannot write the file");
    bool ok = true;
    for (const auto& [number, bytes] : pages)
        ok = ok && WritePage(fd, number, pageSize, bytes.data());
    ok = ok && WritePage(fd, bitmapPage, pageSize, bitmap.data());
    // The usage map, same length, indirect: type 1 and the bitmap pages.
    std::vector<unsigned char> page(pageSize);
    ok = ok && ::pread(fd, page.data(), pageSize, static_cast<off_t>(mapPage) * pageSize) ==
                   static_cast<ssize_t>(pageSize);
    if (ok) {
        std::memset(page.data() + mapStart, 0, mapSize);
        page[mapStart] = 0x01;
        Put32(page.data() + mapStart + 1, bitmapPage);
        ok = WritePage(fd, mapPage, pageSize, page.data());
    }
    // The row count in the table definition.
    ok = ok && ::pread(fd, page.data(), pageSize, static_cast<off_t>(tdefPage) * pageSize) ==
                   static_cast<ssize_t>(pageSize);
    if (ok) {
        Put32(page.data() + rowsOffset, oldRows + static_cast<uint32_t>(count));
        ok = WritePage(fd, tdefPage, pageSize, page.data());
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        return Fail("writing the file failed");
    std::printf("%s: %u rows in Table1, %zu pages added\n", path,
                oldRows + static_cast<unsigned>(count), pages.size() + 1);
    return 0;
}
