// How code without windows reaches the user: message boxes and the wait cursor.
// The UI installs a notifier at start-up; without one, texts are logged and the default
// button is answered, so workers and tests never block on a dialog.
#pragma once

#include <string>

namespace Platform {

// Message box styles and answers, with the values the system has always used.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class IUserNotifier {
public:
    virtual ~IUserNotifier() = default;
    // May be called from any thread; must not block a worker the UI thread may wait for.
    virtual int MessageBox(const std::string& text, const std::string& caption,
                           unsigned style) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

// Installs the notifier (not owned; null removes it). Answers the previous one.
IUserNotifier* SetUserNotifier(IUserNotifier* notifier);
IUserNotifier* GetUserNotifier();

// Shows through the installed notifier, or logs and answers DefaultAnswer(style).
int ShowMessage(const std::string& text, const std::string& caption = "ORVA",
                unsigned style = MB_OK);
void BeginWaitCursor();
void EndWaitCursor();
// The button a box of this style answers by default (first button unless DEFBUTTON2/3).
int DefaultAnswer(unsigned style);

} // namespace Platform
