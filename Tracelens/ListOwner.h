// What the trace list asks of its frame.
#pragma once

#include <cstdint>
#include <string>

class IListOwner {
public:
    virtual ~IListOwner() = default;
    // The user moved, showed or hid a column: the frame stores the layout.
    virtual void OnColumnLayoutChanged() = 0;
    // A click ended on a cell; the frame selects that message.
    virtual void OnCellClicked(int row, int column, uint64_t number) = 0;
    // Double click on a row: the other viewers show the same message when this returns true.
    virtual bool CanSyncMessage() = 0;
};
