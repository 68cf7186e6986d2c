// A window that only relays messages posted to it from worker threads to its callback on the UI
// thread. No Qt in this header: the logics that use it stay Qt-free.
#pragma once

#include "Tracelens/TracelensEvents.h"

#include <cstdint>
#include <memory>

class CMessageWindow {
public:
    using Handle = uint64_t; // a window handle of the platform's window messages; 0 is none

    CMessageWindow();
    ~CMessageWindow();
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;

    // On the UI thread. 0 when the window exists already.
    Handle Create(IMsgWndCallback* callback);
    // Messages still queued for it are dropped.
    void Destroy();
    Handle GetHandle() const { return m_handle; }
    // From any thread; false when the window is gone.
    static bool Post(Handle window, uint32_t id, uint64_t wParam, intptr_t lParam);

    struct SImpl;

private:
    std::unique_ptr<SImpl> m_impl;
    Handle m_handle = 0;
};
