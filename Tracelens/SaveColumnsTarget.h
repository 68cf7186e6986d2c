// How the column chooser reaches the saving worker: the log's range, the range and the columns
// to save. No Qt, so the Qt-free save logic implements it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ISaveColumnsTarget {
public:
    virtual ~ISaveColumnsTarget() = default;
    virtual void GetLogRange(uint64_t& first, uint64_t& last) = 0;
    virtual void SetSaveRange(uint64_t from, uint64_t to) = 0;
    virtual void SetColumnNames(const std::vector<std::string>& names) = 0;
};
