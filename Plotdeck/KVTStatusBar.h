// The graph frame's status bar: one text pane whose text may be set from any thread. The text
// travels to the bar's own window in a posted message, so the caller never waits for the UI.
#pragma once

#include "Platform/ui/WindowMessage.h"

#include <QStatusBar>

#include <string>

class QLabel;
class CGraphContainer;

class CKVTStatusBar : public QStatusBar, public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    static constexpr uint32_t WM_SET_PANE_TEXT = Platform::WM_USER + 1;

    explicit CKVTStatusBar(QWidget* parent = nullptr);
    ~CKVTStatusBar() override;

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    // Any thread: posts the text to the bar; false when the bar is gone.
    static bool SetPaneText(Platform::WindowHandle bar, int pane, const std::string& text);
    QString PaneText() const;

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

private:
    QLabel* m_label;
    Platform::CWindowRegistration m_registration;
};

// Relays the container's view messages and loading progress to the windows by posted messages.
void PlotdeckConnectContainer(CGraphContainer& container);
