// The relay window over the platform's window messages.
#include "Tracelens/MessageWindow.h"

#include "Platform/ui/WindowMessage.h"

#include <QObject>

// Connects a callback to a window registration, so that messages posted with the window's handle
// arrive at the callback. Create builds this object and returns the handle, Post needs nothing but
// that handle, and Destroy ends the registration.
struct CMessageWindow::SImpl : public Platform::IWindowMessageHandler {
    explicit SImpl(IMsgWndCallback* cb) : callback(cb), registration(&object, this) {}
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override {
        // Counts as handled unless the callback clears the flag, in which case its result is
        // replaced by 0.
        bool handled = true;
        const intptr_t result = callback->OnMessage(message, wParam, lParam, handled);
        return handled ? result : 0;
    }
    IMsgWndCallback* callback;
    // Must stay declared before registration, which takes its address and has to be destroyed
    // first.
    QObject object;
    Platform::CWindowRegistration registration;
};

CMessageWindow::CMessageWindow() = default;

CMessageWindow::~CMessageWindow() { Destroy(); }

CMessageWindow::Handle CMessageWindow::Create(IMsgWndCallback* callback) {
    if (m_impl || !callback)
        return 0;
    m_impl = std::make_unique<SImpl>(callback);
    m_handle = m_impl->registration.Handle();
    return m_handle;
}

void CMessageWindow::Destroy() {
    m_handle = 0;
    m_impl.reset();
}

bool CMessageWindow::Post(Handle window, uint32_t id, uint64_t wParam, intptr_t lParam) {
    static_assert(sizeof(Platform::WPARAM) == sizeof(uint64_t), "64-bit message numbers");
    return window != 0 && Platform::PostWindowMessage(window, id, wParam, lParam);
}
