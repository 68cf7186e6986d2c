// The tree a category list is filled into: the core fills it without knowing the tree control
// that shows it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ITreeSink {
public:
    // An item handle as the tree hands it out; kRoot is the invisible root.
    using Item = std::uintptr_t;
    static constexpr Item kRoot = 0;

    enum class Position {
        Last,   // appended after the parent's last child
        Sorted, // among the parent's children in the order of their texts
    };

    virtual ~ITreeSink() = default;
    virtual void DeleteAllItems() = 0;
    // Inserts an item with text and item data under parent; answers its handle.
    virtual Item InsertItem(const std::string& text, Item parent, uint32_t data,
                            Position position) = 0;
};

// Message id -> the tree item that shows it.
using TreeItemMap = std::map<int, ITreeSink::Item>;
