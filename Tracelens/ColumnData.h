// The trace viewer's column set: the rows of the column file, which of them are shown where and
// how wide, the columns the converters produce, and the layout written back on a change.
#pragma once

#include "Cores/decoding/ConverterEx.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CColumnData {
public:
    // The eleven column names in their fixed order; a name's position is its conversion type.
    static const std::vector<std::string>& DefinedNames();
    // The conversion type of a name, -1 for a name outside the eleven.
    static int TypeOfName(const std::string& name);

    struct SColumnDef {
        std::string name;
        int16_t index = -1; // display position, -1 hidden
        int16_t width = 0;
        int type = -1;
    };
    struct SMenuEntry {
        std::string name;
        bool visible = false;
        int position = 0;
    };
    // One header item of the list as it stands: list column j has this text, display order
    // and width.
    struct SHeaderItem {
        std::string text;
        int order = 0;
        int width = 0;
    };
    using ColumnsPtr = std::shared_ptr<const std::vector<COneField>>;

    static CColumnData* Instance();
    static void DestroyInstance();

    void SetDBPath(const std::string& path);
    std::string GetDBPath();

    // Reads the column file once per instance (created with the default rows when missing);
    // a file that cannot be read shows "Tracelens:\nError opening 'Viewer Columns' database"
    // once and leaves the set empty.
    bool LoadColumns();
    void BuildColumnArray();
    void BuildNameIndexMap();
    void BuildOrderMap();
    void BuildColumnMenu();
    // The four Build steps after LoadColumns, as the frame runs them at start.
    void Build();

    int GetColumnIndex(const std::string& name);
    int GetLoadedIndex(const std::string& name);
    // The shown columns, element i at position i (empty names where no column is).
    std::vector<COneField> GetShownColumns();
    // The shown columns a converter produces (those with a type), renewed on every layout
    // change; cheap to hold.
    ColumnsPtr GetConvertColumns();
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    std::vector<SMenuEntry> GetColumnMenu();
    std::vector<SColumnDef> GetAllColumns();
    // Flips the visible mark of a menu entry; false for a position outside the menu.
    bool SetMenuVisible(const std::string& name, bool visible);

    // The list's header after a move, show or hide: rebuilds the maps and writes the file.
    bool ApplyHeaderLayout(const std::vector<SHeaderItem>& items);
    // Writes the shown layout into the file in one transaction: every row hidden, then each
    // shown column's position and width.
    bool UpdateColumnsData();

private:
    CColumnData() = default;
    void PublishLocked();

    std::mutex m_lock;
    std::string m_strDBPath;
    bool m_loadTried = false;
    std::vector<SColumnDef> m_AllColumns;
    std::vector<COneField> m_Columns;
    std::map<std::string, int> m_NameToIndex;
    std::map<int, int> m_OrderToIndex;
    std::vector<SMenuEntry> m_ColumnMenu;
    ColumnsPtr m_convertColumns = std::make_shared<const std::vector<COneField>>();
    std::atomic<uint64_t> m_generation{1};
};
