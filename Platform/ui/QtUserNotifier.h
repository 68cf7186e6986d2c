// Message boxes and the wait cursor of the Qt user interface, for code without windows.
#pragma once

#include "Platform/UserNotifier.h"

#include <functional>
#include <string>

namespace Platform {

class CQtUserNotifier : public IUserNotifier {
public:
    // Answers in place of a box (tests, unattended runs); empty shows real boxes.
    using Chooser =
        std::function<int(const std::string& text, const std::string& caption, unsigned style)>;
    static void SetChooser(Chooser chooser);

    // On the UI thread a modal box. On another thread a box with the OK button alone is shown
    // later without waiting (the answer is IDOK at once); a question waits for the UI thread.
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // The modal box itself; UI thread only.
    static int ShowBox(const std::string& text, const std::string& caption, unsigned style);
};

} // namespace Platform
