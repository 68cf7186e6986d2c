// The rows a recordset shows and edits, shared by its copies; private to the database layer.
#pragma once

#include "Cores/database/ADODatabase.h"
#include "Cores/database/AdoBackend.h"

#include <map>
#include <memory>
#include <vector>

struct CADORecordset::State {
    std::shared_ptr<CAdoRowset> rows;
    bool open = false;
    std::vector<size_t> visible; // indices into rows, in cursor order
    long pos = 0;                // index into visible; -1 BOF, visible.size() EOF
    bool onDeleted = false;      // the current row was deleted; pos is the row after it
    std::vector<CVariant> buffer;
    size_t editRow = 0;
    long addedFrom = 0; // position before AddNew
    long pageSize = 10;

    // Batch mode: Update and Delete change the rows in memory and note them here, for one
    // later write of them all.
    struct Pending {
        enum Kind { Added, Changed, Deleted } kind = Changed;
        std::vector<CVariant> originals; // the values as read
        std::vector<char> changed;
    };
    bool batch = false;
    std::map<size_t, Pending> pending; // by row index

    size_t Count() const { return visible.size(); }
    bool Bof() const { return visible.empty() || pos < 0; }
    bool Eof() const {
        return visible.empty() || (pos >= static_cast<long>(visible.size()) && !onDeleted);
    }
    bool HasCurrent() const {
        return !onDeleted && pos >= 0 && pos < static_cast<long>(visible.size());
    }
    void Show(bool (*keep)(const CAdoRowset&, size_t, const void*), const void* context) {
        visible.clear();
        for (size_t i = 0; i < rows->rows.size(); ++i)
            if (!rows->deleted[i] && (!keep || keep(*rows, i, context)))
                visible.push_back(i);
        pos = 0;
        onDeleted = false;
    }
};
