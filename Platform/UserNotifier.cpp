// Message boxes without a window system answer their default button and leave a log line.
#include "Platform/UserNotifier.h"

#include "Cores/services/logging/LogLocation.h"
#include "Platform/Diag.h"

#include <atomic>

namespace Platform {

namespace {
// Routes message boxes and wait cursor calls to whichever notifier is installed. The pointer is
// the only shared state; it is atomic, so threads can read it while another replaces it. With none
// installed, ShowMessage logs the text and returns what DefaultAnswer works out, and the cursor
// calls do nothing.
std::atomic<IUserNotifier*> g_notifier{nullptr};
}

// The exchange protects only the pointer. A call already under way may still use the old notifier,
// so its owner must not destroy it before such calls have ended.
IUserNotifier* SetUserNotifier(IUserNotifier* notifier) { return g_notifier.exchange(notifier); }
IUserNotifier* GetUserNotifier() { return g_notifier.load(); }

int DefaultAnswer(unsigned style) {
    // Rows follow the style's low four bits, columns the default button. Boxes with fewer than
    // three buttons repeat an answer to fill the row. MB_YESNO with MB_DEFBUTTON2 is 0x104: row 4,
    // column 1, so IDNO.
    static const int buttons[6][3] = {
        {IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL},  {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},     {IDYES, IDNO, IDNO},         {IDRETRY, IDCANCEL, IDCANCEL},
    };
    const unsigned kind = style & 0xF;
    const unsigned def = (style & 0xF00) >> 8;
    // Kinds without a row are caught before the table is indexed.
    if (kind > 5)
        return IDOK;
    return buttons[kind][def > 2 ? 0 : def];
}

int ShowMessage(const std::string& text, const std::string& caption, unsigned style) {
    // Loaded once, so the pointer tested is the one called even if another thread removes the
    // notifier in between.
    if (IUserNotifier* n = g_notifier.load())
        return n->MessageBox(text, caption, style);
    const int answer = DefaultAnswer(style);
    DiagLog(25000, LOG_LOCATION("UserNotifier", "ShowMessage"), "[%s] %s (answered %d)",
            caption.c_str(), text.c_str(), answer);
    return answer;
}

void BeginWaitCursor() {
    if (IUserNotifier* n = g_notifier.load())
        n->BeginWaitCursor();
}

void EndWaitCursor() {
    if (IUserNotifier* n = g_notifier.load())
        n->EndWaitCursor();
}

} // namespace Platform
