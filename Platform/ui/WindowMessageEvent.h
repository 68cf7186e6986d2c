// The Qt event that carries one posted window message to the UI thread.
#pragma once

#include "Platform/ui/WindowMessage.h"

#include <QEvent>

#include <functional>

namespace Platform {

class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam,
                        std::function<void()> onUndelivered);
    // Runs the undelivered step unless the message reached its handler.
    ~CWindowMessageEvent() override;
    CWindowMessageEvent(const CWindowMessageEvent&) = delete;
    CWindowMessageEvent& operator=(const CWindowMessageEvent&) = delete;

    static QEvent::Type EventType();

    WindowHandle Window() const { return m_window; }
    uint32_t Message() const { return m_message; }
    WPARAM WParam() const { return m_wParam; }
    LPARAM LParam() const { return m_lParam; }
    // The handler got the message and owns what it carries from now on.
    void MarkDelivered() { m_delivered = true; }

private:
    WindowHandle m_window;
    uint32_t m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
    std::function<void()> m_onUndelivered;
    bool m_delivered = false;
};

} // namespace Platform
