// The progress window of the loader and the database pane: a bar, a status text and Cancel,
// driven from the loading thread by posted window messages.
#pragma once

#include "Logger/LogLoader.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Event.h"
#include "Platform/ui/WindowMessage.h"

#include <QString>

#include <memory>
#include <string>

class QProgressBar;
class QTimer;

class CWaitDialog : public CThemedDialog,
                    public IWaitIndicator,
                    public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10010;
    static constexpr unsigned kProgressBar = 10121;
    static constexpr uint32_t WM_PROGRESS = Platform::WM_USER + 1; // wParam: percent
    static constexpr uint32_t WM_TEXT = Platform::WM_USER + 3;     // wParam 0 caption, 1 status
    // The steps the loader asks for, as posted messages of their own.
    static constexpr uint32_t WM_SHOW_WAIT = Platform::WM_USER + 20;
    static constexpr uint32_t WM_HIDE_WAIT = Platform::WM_USER + 21;
    static constexpr uint32_t WM_RESTART_BAR = Platform::WM_USER + 22; // wParam: tick period

    explicit CWaitDialog(QWidget* parent = nullptr);
    ~CWaitDialog() override;

    bool OnInitDialog() override;
    void OnCancel() override;
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

    // IWaitIndicator: from any thread.
    void ShowWait(const std::string& caption) override;
    void HideWait() override;
    void RestartBar(uint32_t periodMs) override;
    Platform::Event* CancelEvent() override { return &m_cancel; }
    void* ProgressWindow() override;

    // Posts a text (caption or status) to the window; the text travels with the message.
    static void PostText(Platform::WindowHandle window, int kind, const std::string& text);
    // The index builder's progress goes to the window whose handle it carries.
    static void InstallProgressCallback();

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    int Progress() const;
    const QString& StatusText() const { return m_status; }
    const QString& ProgressText() const { return m_progressText; }

private:
    void Centre();

    Platform::CWindowRegistration m_registration{this, this};
    Platform::Event m_cancel{true, false};
    QProgressBar* m_pProgress = nullptr;
    QTimer* m_pTimer = nullptr;
    QString m_status;
    QString m_progressText;
};
