// The older sender interface: its message boxes, its list of senders and the export.
#include "Cores/dispatch/DispatcherBase.h"

#include "Platform/UserNotifier.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
// Creates and destroys senders and receivers under two ownership schemes, and answers the window
// requests with a message box. A sender belongs to a process-wide, mutex-guarded list and its
// creator gets only a plain pointer, which must go back through DeleteMessageSender. A receiver
// never enters that list: its creator owns it through a unique_ptr.
constexpr const char* kNotAvailable = "Option not available in current version !";

// The senders created through CreateMessageSender; destroyed with what it holds at exit.
class IDispatcherBaseList {
public:
    void Add(std::unique_ptr<IDispatcherBase> sender) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_senders.push_back(std::move(sender));
    }
    // Answers the sender taken out of the list, or null when the list does not hold it.
    std::unique_ptr<IDispatcherBase> Remove(IDispatcherBase* sender) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Compares addresses only, so the pointer passed in is never dereferenced and may be
        // unknown to the list.
        auto it = std::find_if(m_senders.begin(), m_senders.end(),
                               [sender](const auto& p) { return p.get() == sender; });
        if (it == m_senders.end())
            return nullptr;
        // Moved out before the erase, which then destroys only an empty slot. The sender itself
        // dies in the caller, after m_lock is released.
        std::unique_ptr<IDispatcherBase> taken = std::move(*it);
        m_senders.erase(it);
        return taken;
    }

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<IDispatcherBase>> m_senders;
};

IDispatcherBaseList& List() {
    // Built on first use, so a sender can be created even while other static objects are still
    // being initialised.
    static IDispatcherBaseList list;
    return list;
}
} // namespace

void IDispatcherBase::OpenSpecificLogger() {
    Platform::ShowMessage(kNotAvailable);
}
void IDispatcherBase::OpenSpecificViewer() {
    Platform::ShowMessage(kNotAvailable);
}
void IDispatcherBase::ShowRegistryWindow() {
    Platform::ShowMessage(kNotAvailable);
}
void IDispatcherBase::OpenFilterWindow(const std::string&) {
    Platform::ShowMessage(kNotAvailable);
}

IDispatcherBase* IDispatcherBase::CreateMessageSender(const std::string& moduleName,
                                                      const std::string& instanceName) {
    auto sender = std::make_unique<IDispatcherBase>();
    sender->m_ModuleName = moduleName;
    // A given instance name wins, then one the new object already has, then the module name:
    // module "A" with an empty instance name and no preset ends up as "A".
    if (!instanceName.empty())
        sender->SetInstanceName(instanceName);
    else if (sender->m_InstanceName.empty())
        sender->m_InstanceName = moduleName;
    // Taken before the move, which leaves the local pointer empty.
    IDispatcherBase* raw = sender.get();
    List().Add(std::move(sender));
    return raw;
}

std::unique_ptr<IDispatcherBase> IDispatcherBase::CreateMessageReceiver(void* user, int,
                                                                        Callback callback, void*) {
    auto receiver = std::make_unique<IDispatcherBase>();
    receiver->m_pUser = user;
    receiver->m_pCallback = callback;
    return receiver;
}

void IDispatcherBase::DeleteMessageSender(IDispatcherBase*& sender) {
    if (sender)
        List().Remove(sender); // destroyed here when the list held it
    // Cleared in the caller's variable even when the list did not hold the sender.
    sender = nullptr;
}

void IDispatcherBase::DeleteMessageReceiver(std::unique_ptr<IDispatcherBase>& receiver) {
    receiver.reset();
}

extern "C" IDispatcherBase* RFCCreateMessageSender(const char* moduleName,
                                                   const char* instanceName) {
    // A std::string must not be built from a null pointer, so null becomes empty text; a null
    // instance name therefore takes the same fallback as an empty one.
    return IDispatcherBase::CreateMessageSender(moduleName ? moduleName : "",
                                                instanceName ? instanceName : "");
}
