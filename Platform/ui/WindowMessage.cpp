// The window table and the delivery of posted and sent window messages on the UI thread.
#include "Platform/ui/WindowMessage.h"

#include "Platform/ui/WindowMessageEvent.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace Platform {

namespace {

struct Entry {
    QObject* object;
    IWindowMessageHandler* handler;
};

// Receives every posted window message and hands it to the window it names, if it still exists.
class CWindowMessageDispatcher : public QObject {
public:
    ~CWindowMessageDispatcher() override;
    bool event(QEvent* e) override;
};

std::mutex g_lock; // guards the tables and the dispatcher pointer
std::map<WindowHandle, Entry> g_windows;
std::map<const QObject*, WindowHandle> g_handles;
WindowHandle g_nextHandle = 1;
CWindowMessageDispatcher* g_dispatcher = nullptr; // lives on the UI thread
std::atomic<WindowHandle> g_mainWindow{0};

// On the UI thread only.
bool FindHandler(WindowHandle window, IWindowMessageHandler*& handler) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_windows.find(window);
    if (it == g_windows.end())
        return false;
    handler = it->second.handler;
    return true;
}

LRESULT Deliver(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    IWindowMessageHandler* handler = nullptr;
    if (!FindHandler(window, handler))
        return -1;
    return handler->OnWindowMessage(message, wParam, lParam);
}

CWindowMessageDispatcher::~CWindowMessageDispatcher() {
    // Posters stop here; what is still queued is dropped by QObject's end (undelivered).
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_dispatcher == this)
        g_dispatcher = nullptr;
}

bool CWindowMessageDispatcher::event(QEvent* e) {
    if (e->type() != CWindowMessageEvent::EventType())
        return QObject::event(e);
    auto* message = static_cast<CWindowMessageEvent*>(e);
    IWindowMessageHandler* handler = nullptr;
    if (!FindHandler(message->Window(), handler))
        return true; // the window is gone; the event's end frees what it carries
    message->MarkDelivered();
    handler->OnWindowMessage(message->Message(), message->WParam(), message->LParam());
    return true;
}

} // namespace

CWindowMessageEvent::CWindowMessageEvent(WindowHandle window, uint32_t message, WPARAM wParam,
                                         LPARAM lParam, std::function<void()> onUndelivered)
    : QEvent(EventType()), m_window(window), m_message(message), m_wParam(wParam), m_lParam(lParam),
      m_onUndelivered(std::move(onUndelivered)) {}

CWindowMessageEvent::~CWindowMessageEvent() {
    if (!m_delivered && m_onUndelivered)
        m_onUndelivered();
}

QEvent::Type CWindowMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowHandle RegisterWindow(QObject* object, IWindowMessageHandler* handler) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dispatcher && QCoreApplication::instance()) {
        // Parented to the application, so it and its queue end with the application.
        g_dispatcher = new CWindowMessageDispatcher;
        g_dispatcher->moveToThread(QCoreApplication::instance()->thread());
        g_dispatcher->setParent(QCoreApplication::instance());
    }
    const WindowHandle handle = g_nextHandle++;
    g_windows[handle] = Entry{object, handler};
    g_handles[object] = handle;
    return handle;
}

void UnregisterWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_windows.find(window);
    if (it == g_windows.end())
        return;
    auto h = g_handles.find(it->second.object);
    if (h != g_handles.end() && h->second == window)
        g_handles.erase(h);
    g_windows.erase(it);
    WindowHandle expected = window;
    g_mainWindow.compare_exchange_strong(expected, 0);
}

bool IsWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_windows.count(window) != 0;
}

QObject* WindowObject(WindowHandle window) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : it->second.object;
}

WindowHandle WindowHandleOf(const QObject* object) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_handles.find(object);
    return it == g_handles.end() ? 0 : it->second;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam,
                       std::function<void()> onUndelivered) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_dispatcher && g_windows.count(window) != 0) {
            // Posting under the lock: the dispatcher cannot be destroyed meanwhile.
            QCoreApplication::postEvent(
                g_dispatcher,
                new CWindowMessageEvent(window, message, wParam, lParam, std::move(onUndelivered)));
            return true;
        }
    }
    if (onUndelivered)
        onUndelivered();
    return false;
}

LRESULT SendWindowMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (IsUiThread())
        return Deliver(window, message, wParam, lParam);
    // Signals the waiting sender when the call has run, or when it was dropped unrun.
    struct SendState {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        LRESULT result = -1;
    };
    struct Completion {
        std::shared_ptr<SendState> state;
        ~Completion() {
            if (!state)
                return;
            std::lock_guard<std::mutex> lock(state->lock);
            state->finished = true;
            state->done.notify_all();
        }
    };
    auto state = std::make_shared<SendState>();
    {
        auto completion = std::make_shared<Completion>();
        completion->state = state;
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_dispatcher || g_windows.count(window) == 0)
            return -1;
        // Queued under the lock like a post; the wait itself happens without it.
        QMetaObject::invokeMethod(
            g_dispatcher,
            [completion, window, message, wParam, lParam] {
                const LRESULT r = Deliver(window, message, wParam, lParam);
                std::lock_guard<std::mutex> resultLock(completion->state->lock);
                completion->state->result = r;
            },
            Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> wait(state->lock);
    state->done.wait(wait, [&] { return state->finished; });
    return state->result;
}

void SetMainWindow(WindowHandle window) {
    g_mainWindow.store(window);
}

WindowHandle GetMainWindow() {
    return g_mainWindow.load();
}

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace Platform
