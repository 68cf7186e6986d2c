// Message boxes with the system's styles and answers, shown by the UI thread.
#include "Platform/ui/QtUserNotifier.h"

#include "Platform/ui/WindowMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <mutex>
#include <vector>

namespace Platform {

namespace {

// Turns a message style into a Qt box and the clicked button back into the system's answer code. A
// call first settles which thread it is on: the UI thread runs the box itself, other threads pass
// the work to it through the application object. An installed chooser answers in place of the box;
// it may be set and used from different threads, so this lock guards it.
std::mutex g_chooserLock;
CQtUserNotifier::Chooser g_chooser;

// The chooser is copied under the lock but called without it, so it may take its time or even call
// SetChooser without a deadlock.
bool Choose(const std::string& text, const std::string& caption, unsigned style, int& answer) {
    CQtUserNotifier::Chooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_chooserLock);
        chooser = g_chooser;
    }
    if (!chooser)
        return false;
    answer = chooser(text, caption, style);
    return true;
}

// Null when there is no main window or its object is no widget; the box then has no parent.
QWidget* BoxParent() {
    return qobject_cast<QWidget*>(WindowObject(GetMainWindow()));
}

struct ButtonDef {
    QMessageBox::StandardButton button;
    int answer;
};

// The order matters: the default button is picked by its position here, and a box closed without a
// click falls back on the first or last entry.
std::vector<ButtonDef> ButtonsOf(unsigned style) {
    switch (style & 0xF) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconOf(unsigned style) {
    switch (style & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

void CQtUserNotifier::SetChooser(Chooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

int CQtUserNotifier::ShowBox(const std::string& text, const std::string& caption, unsigned style) {
    int answer = 0;
    if (Choose(text, caption, style, answer))
        return answer;
    QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, BoxParent());
    const std::vector<ButtonDef> buttons = ButtonsOf(style);
    // The position counts from 0: 0x100 in the style gives 1, the second button. A position past
    // the last button falls back to the first.
    const size_t def = (style & 0xF00) >> 8;
    for (size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(buttons[i].button);
        if (i == (def < buttons.size() ? def : 0))
            box.setDefaultButton(b);
    }
    box.exec();
    for (const ButtonDef& b : buttons)
        if (box.clickedButton() == box.button(b.button))
            return b.answer;
    // Closed by Escape or the title bar: the cancel answer when the box has one.
    for (const ButtonDef& b : buttons)
        if (b.answer == IDCANCEL)
            return IDCANCEL;
    // Without a cancel button, Yes/No answers IDNO, a lone OK answers IDOK, and Abort/Retry/Ignore
    // answers IDABORT.
    return buttons.back().answer == IDNO ? IDNO : buttons.front().answer;
}

int CQtUserNotifier::MessageBox(const std::string& text, const std::string& caption,
                                unsigned style) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no box to show and no thread to pass it to.
    if (!app)
        return DefaultAnswer(style);
    if (IsUiThread())
        return ShowBox(text, caption, style);
    if ((style & 0xF) == MB_OK) {
        int answer = 0;
        // Asked right here, so a chooser has its call before this returns and nothing is queued.
        if (Choose(text, caption, style, answer))
            return answer;
        // The texts are captured by value because the caller may be gone by the time the box
        // appears.
        QMetaObject::invokeMethod(
            app, [text, caption, style] { ShowBox(text, caption, style); }, Qt::QueuedConnection);
        return IDOK;
    }
    // This default stands unless the box below replaces it.
    int answer = DefaultAnswer(style);
    // The blocking call keeps the local answer alive while the lambda writes to it. It would
    // deadlock on the UI thread, which has already returned above, and the caller must hold no
    // lock that the UI thread may need.
    QMetaObject::invokeMethod(
        app, [&answer, text, caption, style] { answer = ShowBox(text, caption, style); },
        Qt::BlockingQueuedConnection);
    return answer;
}

// On the UI thread the cursor changes at once; a queued call would wait until the work was over
// and the event loop ran again. Qt stacks override cursors, so every begin needs its own end.
void CQtUserNotifier::BeginWaitCursor() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QApplication::setOverrideCursor(Qt::WaitCursor); },
            IsUiThread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

// Calls queued from one thread run in order, so this cannot overtake the begin posted before it.
void CQtUserNotifier::EndWaitCursor() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QApplication::restoreOverrideCursor(); },
            IsUiThread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

} // namespace Platform
