// Bus messages, the listener interface and one module's subscription to the bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// A bus message: an id and a reference count. The creator holds the first reference; the message
// deletes itself when the last one is released.
class CMessage {
public:
    explicit CMessage(uint32_t id);
    CMessage(); // the derived class sets the id
    // A copy is a new object: it starts with its own count of 1.
    CMessage(const CMessage& other);
    // Copies the id; the target keeps its own count.
    CMessage& operator=(const CMessage& other);
    virtual ~CMessage();

    // Both answer the new count.
    long AddRef();
    long DecRef();

    // Delivers the message now, on this thread; answers the last listener's result (-1: none).
    long Send();
    // Queues it for the bus thread, which holds a reference of its own until delivery; 0.
    long Post();

    uint32_t GetMsgId() const { return m_nMsgId; }
    long GetRefCount() const { return m_nRefCount.load(); }

protected:
    uint32_t m_nMsgId = 0;

private:
    std::atomic<int32_t> m_nRefCount{1};
};

class ImcListener {
public:
    virtual ~ImcListener() = default;
    virtual long OnMessageReceived(CMessage* pMsg) = 0;
};

// The ids one listener hears. The bus keeps pointers to registered receivers and never owns them:
// the owner unregisters before destroying one (the destructor does not).
class CMessageReceiver {
public:
    CMessageReceiver();
    CMessageReceiver(const CMessageReceiver& other);
    CMessageReceiver& operator=(const CMessageReceiver& other);
    ~CMessageReceiver();

    void Listen(uint32_t id);
    // Removes the first occurrence from the list; the bus sees it at the next Register or
    // Unregister.
    void CancelListen(uint32_t id);
    void Register(ImcListener* pListener);
    void Unregister();
    // The listener's answer, or -1 without a listener.
    long HandleMessage(CMessage* pMsg);

    ImcListener* GetListener() const { return m_pListener.load(); }
    const std::vector<uint32_t>& GetIds() const { return m_arrIds; }

private:
    // Read by delivering threads while the owner may register again.
    std::atomic<ImcListener*> m_pListener{nullptr};
    std::vector<uint32_t> m_arrIds;
};

// The bus's own quit message: it ends the bus thread when it is delivered.
class CMsg : public CMessage {
public:
    static constexpr uint32_t kQuitId = 18;
    CMsg() : CMessage(kQuitId) {}
};
