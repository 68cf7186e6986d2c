// Command routing by id through views, documents and frames, and the state a command shows.
#pragma once

#include <cstdint>

// What a command's menu item or toolbar button shows; the router's update pass fills it.
struct CCmdUI {
    uint32_t id = 0;
    bool enabled = true;
    bool checked = false;
    bool handled = false; // some target knows the command

    void Enable(bool on = true) {
        enabled = on;
        handled = true;
    }
    void SetCheck(bool on = true) {
        checked = on;
        handled = true;
    }
};

// Something a command can be routed to. Both answer true when the target handles the id.
class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    virtual bool OnCommand(uint32_t /*id*/) { return false; }
    virtual bool OnUpdateCommand(CCmdUI& /*ui*/) { return false; }
};
