// The older sender interface of the trace path with do-nothing defaults, its process-wide list of
// senders, and the export that creates one. Nothing in the system derives from it.
#pragma once

#include "Cores/dispatch/SerialzeData.h"
#include "Platform/Format.h"

#include <cstdint>
#include <memory>
#include <string>

class CAllFilters;
class CKEVOMessage;

class IDispatcherBase {
public:
    using Callback = void (*)(void* user, CKEVOMessage* message);

    IDispatcherBase() = default;
    virtual ~IDispatcherBase() = default;
    IDispatcherBase(const IDispatcherBase&) = delete;
    IDispatcherBase& operator=(const IDispatcherBase&) = delete;

    virtual void SetInstanceName(const std::string& name) { m_InstanceName = name; }
    // The three window openers only say that the option is not available.
    virtual void OpenSpecificLogger();
    virtual void OpenSpecificViewer();
    virtual void SendKEVOMessage(CKEVOMessage*) {}
    virtual void SendKEVOMessage(const char*, ...) ORVA_PRINTF(2, 3) {}
    virtual void SendKEVOMessage(const std::string&, CSerialzeData::eDirection) {}
    virtual void SendKEVOMessage(const uint8_t*, int, CSerialzeData::eDirection) {}
    virtual void SendMessageW(const char*, ...) ORVA_PRINTF(2, 3) {}
    virtual void SendMessageW(const std::string&, CSerialzeData::eDirection) {}
    virtual void SendMessageW(const uint8_t*, int, CSerialzeData::eDirection) {}
    virtual CAllFilters* GetFilters() { return nullptr; }
    virtual void OpenFilterWindow(const std::string&);
    virtual int SetPriority(int) { return 0; }
    virtual void RegisterByDB(const std::string&, int) {}
    virtual void ShowRegistryWindow();
    virtual int IsRegistered(int, int) { return 0; }
    virtual int Register(int, int) { return 0; }
    virtual int Unregister(int, int) { return 0; }
    virtual void CloseReceiver() {}
    virtual void OpenReceiver() {}
    virtual void ResumeReceiver() {}
    virtual void StopReceiver() {}
    virtual int IsReceiverOpen() { return 0; }
    virtual int IsReceiving() { return 0; }
    virtual void Terminate(int) {}
    virtual uint32_t GetNumMessagesInFIFO() { return UINT32_MAX; }
    virtual int WaitForEmptyFIFO(uint32_t) { return 0; }

    std::string GetModuleName() const { return m_ModuleName; }
    std::string GetInstanceName() const { return m_InstanceName; }

    // A new sender in the process-wide list, which owns it. The instance name is the one given,
    // or the module name when that is empty.
    static IDispatcherBase* CreateMessageSender(const std::string& moduleName,
                                                const std::string& instanceName);
    // Holds the user pointer and callback; never put in the list and never fed.
    static std::unique_ptr<IDispatcherBase> CreateMessageReceiver(void* user, int,
                                                                  Callback callback, void*);
    // Removes and destroys the sender when the list holds it; the pointer becomes null always.
    static void DeleteMessageSender(IDispatcherBase*& sender);
    static void DeleteMessageReceiver(std::unique_ptr<IDispatcherBase>& receiver);

protected:
    int m_Reserved1 = -2;
    int m_Reserved2 = -2;
    int m_Reserved3 = 0;
    std::string m_ModuleName;
    std::string m_InstanceName;
    void* m_pUser = nullptr;
    Callback m_pCallback = nullptr;
};

extern "C" IDispatcherBase* RFCCreateMessageSender(const char* moduleName,
                                                   const char* instanceName);
