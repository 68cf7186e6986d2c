/*
 * Shows the progress of a load, steered from other threads. ShowWait, HideWait, RestartBar and
 * PostText only post messages, and OnWindowMessage changes the widgets when they are handled. The
 * bar moves by reported percentages or by timer steps. Cancelling goes the other way: OnCancel
 * sets the event that CancelEvent hands out, and the next show resets it.
 */
#include "Logger/WaitDialog.h"

#include "Cores/logfile/LogDescrFile.h"

#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The window argument is the handle that ProgressWindow() disguised as a pointer. It is cast back
// and must never be dereferenced.
void PostProgress(void* window, uint32_t messageId, uintptr_t wParam, intptr_t lParam) {
    Platform::PostWindowMessage(reinterpret_cast<Platform::WindowHandle>(window), messageId, wParam,
                                lParam);
}
} // namespace

CWaitDialog::CWaitDialog(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle("Create log index file ....");
    auto* layout = new QVBoxLayout(this);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setObjectName(QString::number(kProgressBar));
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setMinimumWidth(320); // room for the captions the loader sets
    layout->addWidget(m_pProgress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    layout->addWidget(buttons);
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this,
            [this] { OnWindowMessage(Platform::WM_TIMER, 0, 0); });
}

CWaitDialog::~CWaitDialog() {
    // Released while the widgets and texts that the message handler uses still exist.
    m_registration.Release();
}

bool CWaitDialog::OnInitDialog() {
    setWindowTitle("Create log index file ....");
    m_cancel.Reset();
    m_pProgress->setRange(0, 100);
    Centre();
    return true;
}

void CWaitDialog::Centre() {
    QWidget* main = qobject_cast<QWidget*>(Platform::WindowObject(Platform::GetMainWindow()));
    if (main == nullptr)
        return;
    const QRect r = main->geometry();
    // Lines up the two centres: a main window at x 100 and 800 wide puts a 320 wide dialog at 100
    // + 400 - 160 = 340.
    move(r.x() + r.width() / 2 - width() / 2, r.y() + r.height() / 2 - height() / 2);
}

// Does not stop the load itself; the loading code has to notice the event.
void CWaitDialog::OnCancel() {
    m_cancel.Set();
    m_pTimer->stop();
    hide();
}

int CWaitDialog::Progress() const {
    return m_pProgress->value();
}

Platform::LRESULT CWaitDialog::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                               Platform::LPARAM lParam) {
    switch (message) {
    case WM_PROGRESS: {
        const int percent = static_cast<int>(wParam);
        // The text keeps the percentage as reported while the bar is clamped, so 120 reads "120%"
        // on a full bar.
        m_progressText = QString("Please wait(%1%) ......").arg(percent);
        m_pProgress->setValue(std::clamp(percent, 0, 100));
        return 0;
    }
    case WM_TEXT: {
        auto* text = reinterpret_cast<std::string*>(lParam);
        if (text == nullptr)
            return 0;
        if (wParam == 0)
            setWindowTitle(QString::fromStdString(*text));
        else
            m_status = QString::fromStdString(*text);
        // The handler owns the string, so a sender must pass one made with new, as PostText does.
        delete text;
        return 0;
    }
    case Platform::WM_TIMER:
        // Each tick adds 10 and stops at the maximum, so a bar at 95 goes to 100 and stays there.
        m_pProgress->setValue(std::min(m_pProgress->value() + 10, m_pProgress->maximum()));
        return 0;
    case WM_SHOW_WAIT:
        // Without the reset, a cancel from an earlier load would still be set for the next one.
        m_cancel.Reset();
        Centre();
        show();
        raise();
        return 0;
    case WM_HIDE_WAIT:
        m_pTimer->stop();
        hide();
        return 0;
    case WM_RESTART_BAR:
        m_pProgress->setRange(0, 100);
        m_pProgress->setValue(0);
        // A period of 0 leaves the bar to WM_PROGRESS; any other value is the tick interval in
        // milliseconds.
        if (wParam == 0)
            m_pTimer->stop();
        else
            m_pTimer->start(static_cast<int>(wParam));
        return 0;
    default:
        return 0;
    }
}

void CWaitDialog::PostText(Platform::WindowHandle window, int kind, const std::string& text) {
    // The caller's string may be gone when the message is handled, so a heap copy travels with it.
    // The callback frees the copy if the message is never delivered.
    auto* copy = new std::string(text);
    Platform::PostWindowMessage(window, WM_TEXT, static_cast<Platform::WPARAM>(kind),
                                reinterpret_cast<Platform::LPARAM>(copy), [copy] { delete copy; });
}

void CWaitDialog::ShowWait(const std::string& caption) {
    // The caption is posted ahead of the show request so that the title is set before the window
    // appears.
    PostText(Handle(), 0, caption);
    Platform::PostWindowMessage(Handle(), WM_SHOW_WAIT, 0, 0);
}

void CWaitDialog::HideWait() {
    Platform::PostWindowMessage(Handle(), WM_HIDE_WAIT, 0, 0);
}

void CWaitDialog::RestartBar(uint32_t periodMs) {
    Platform::PostWindowMessage(Handle(), WM_RESTART_BAR, periodMs, 0);
}

void* CWaitDialog::ProgressWindow() {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(Handle()));
}

void CWaitDialog::InstallProgressCallback() {
    CLogDescrFile::SetProgressCallback(&PostProgress);
}
