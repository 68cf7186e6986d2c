// What the search dialog and the found-results dialogs ask of the trace-viewer frame that owns
// them. Qt-free, so the dialogs' logic runs in tests against a frame of the test's own.
#pragma once

#include <cstdint>
#include <string>

class CBookmark;

class ISearchFrame {
public:
    virtual ~ISearchFrame() = default;
    // Offline, or online with the capture paused or stopped: a file search may run.
    virtual bool IsReviewable() const = 0;
    // The message numbers of the first and last shown row; false when the list is empty.
    virtual bool GetPageRange(uint64_t& first, uint64_t& last) const = 0;
    // The next in-page search continues after the row of this message (unchanged when none).
    virtual void SetFindCursor(uint64_t number) = 0;
    // The shown rows searched with the current parameters; column is "AllColumns" or a column
    // name. The matching row is selected by the frame; -1 when no shown row matched.
    virtual int64_t FindInPageForward(bool restart, const std::string& column) = 0;
    virtual int64_t FindInPageBackward(bool restart, const std::string& column) = 0;
    // The message number of the row last clicked in the trace list; false when there is none.
    virtual bool GetClickedMessage(uint64_t& number) const = 0;
    // Empties the trace list (a found message is shown on a page of its own).
    virtual void EmptyTraceList() = 0;
    // Asks the frame to show the page that holds the message (WM_FRAME_GOTO_INDEX).
    virtual void PostGotoIndex(uint64_t number) = 0;
    // The log's last page (File End) or first page (File Start), where the mode allows it.
    virtual void ShowLogEdgePage(bool last) = 0;
    // The bookmark store of the log shown; null when none.
    virtual CBookmark* Bookmarks() const = 0;
};
