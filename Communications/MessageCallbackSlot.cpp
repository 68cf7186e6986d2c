// The registered message callback, called without a lock and unregistered safely.
#include "Communications/MessageCallbackSlot.h"

namespace {
// The slot whose callback this thread is running, so that unregistering from inside the
// callback does not wait for itself.
thread_local const CMessageCallbackSlot* t_slotInCall = nullptr;
} // namespace

bool CMessageCallbackSlot::Register(void* user, DevCommMessageFunc func) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_func)
        return false;
    m_user = user;
    m_func = func;
    return true;
}

void CMessageCallbackSlot::Unregister() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_func = nullptr;
    m_user = nullptr;
    const int own = t_slotInCall == this ? 1 : 0;
    m_idle.wait(lock, [&] { return m_inFlight <= own; });
}

bool CMessageCallbackSlot::IsRegistered() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_func != nullptr;
}

bool CMessageCallbackSlot::Call(int device, int protocol, const uint8_t* data, int length,
                                uint32_t targetTimeStamp) {
    void* user;
    DevCommMessageFunc func;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_func)
            return false;
        user = m_user;
        func = m_func;
        ++m_inFlight;
    }
    struct Done {
        CMessageCallbackSlot* slot;
        const CMessageCallbackSlot* outer;
        ~Done() {
            t_slotInCall = outer;
            std::lock_guard<std::mutex> lock(slot->m_lock);
            if (--slot->m_inFlight <= 1)
                slot->m_idle.notify_all();
        }
    } done{this, t_slotInCall};
    t_slotInCall = this;
    func(user, device, protocol, data, length, targetTimeStamp);
    return true;
}
