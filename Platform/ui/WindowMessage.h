// Window messages between threads and windows: a window registers for a handle, any thread posts
// it a message number with two words, and the UI thread hands the message to the window.
#pragma once

#include <cstdint>
#include <functional>

class QObject;

namespace Platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
// A registered window; 0 is no window. Handles are never reused within a run.
using WindowHandle = uint64_t;

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

// What a window does with a message; runs on the UI thread.
class IWindowMessageHandler {
public:
    virtual ~IWindowMessageHandler() = default;
    virtual LRESULT OnWindowMessage(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
};

// Registers object (which lives on the UI thread) and its handler; the pair must stay valid
// until UnregisterWindow, which the window calls first thing in its destructor.
WindowHandle RegisterWindow(QObject* object, IWindowMessageHandler* handler);
void UnregisterWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
// The registered object, for code on the UI thread; null when gone.
QObject* WindowObject(WindowHandle window);
// The handle of a registered object, 0 when it has none.
WindowHandle WindowHandleOf(const QObject* object);

// Queues the message for the window's handler on the UI thread; false when the window is gone.
// onUndelivered runs (on whatever thread drops it) when the message never reaches the handler:
// the window is gone now or before delivery, or the queue is thrown away at exit. It frees what
// lParam carries, such as a held bus message; a handler that gets the message frees it itself.
bool PostWindowMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam,
                       std::function<void()> onUndelivered = {});
// On the UI thread: a direct call of the handler. On another thread: the call runs on the UI
// thread and the caller waits for it, so the caller must hold no lock the UI thread may take.
// -1 when the window is gone.
LRESULT SendWindowMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);

// The application's main window, the target of the plug-ins' requests; 0 before it exists and
// after it is gone.
void SetMainWindow(WindowHandle window);
WindowHandle GetMainWindow();

// True on the thread that runs the application's event loop.
bool IsUiThread();

// Owns a registration for the lifetime of a window object.
class CWindowRegistration {
public:
    CWindowRegistration(QObject* object, IWindowMessageHandler* handler)
        : m_handle(RegisterWindow(object, handler)) {}
    ~CWindowRegistration() { UnregisterWindow(m_handle); }
    CWindowRegistration(const CWindowRegistration&) = delete;
    CWindowRegistration& operator=(const CWindowRegistration&) = delete;
    WindowHandle Handle() const { return m_handle; }
    // Ends the registration early (a window that starts its destruction); idempotent.
    void Release() { UnregisterWindow(m_handle); }

private:
    WindowHandle m_handle;
};

} // namespace Platform
