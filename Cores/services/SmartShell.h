// Per-device instance table: slot i holds the instance that serves device i, created on first
// use and destroyed with the table.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

template <typename T> class SmartShell {
public:
    SmartShell() : m_slots(1) {}
    ~SmartShell() {
        // In increasing index order, as the owners expect at unload.
        for (auto& slot : m_slots)
            slot.reset();
        m_slots.clear();
    }
    SmartShell(const SmartShell&) = delete;
    SmartShell& operator=(const SmartShell&) = delete;

    // True when there is no slot or every slot is empty.
    bool IsEmpty() const {
        std::shared_lock lock(m_lock);
        for (const auto& slot : m_slots)
            if (slot)
                return false;
        return true;
    }

    bool IsAlive(int index) const {
        CheckNotNegative(index);
        std::shared_lock lock(m_lock);
        return static_cast<size_t>(index) < m_slots.size() && m_slots[index] != nullptr;
    }

    T* GetInstance(int index) const {
        CheckNotNegative(index);
        std::shared_lock lock(m_lock);
        if (static_cast<size_t>(index) >= m_slots.size())
            throw std::invalid_argument("SmartShell: index beyond the table");
        return m_slots[index].get();
    }

    // Takes ownership of p. The table grows to index + 1 slots when needed; an instance already in
    // the slot is overwritten, not destroyed.
    void SetInstance(int index, T* p) {
        CheckNotNegative(index);
        std::unique_lock lock(m_lock);
        if (static_cast<size_t>(index) >= m_slots.size())
            m_slots.resize(static_cast<size_t>(index) + 1);
        (void)m_slots[index].release();
        m_slots[index].reset(p);
    }

    // Destroys the instance of the slot and empties it; nothing beyond the size or on an empty
    // slot.
    void DeleteInstance(int index) {
        CheckNotNegative(index);
        std::unique_ptr<T> victim;
        {
            std::unique_lock lock(m_lock);
            if (static_cast<size_t>(index) < m_slots.size())
                victim = std::move(m_slots[index]);
        }
        // Outside the lock: the instance's destructor may use the table.
        victim.reset();
    }

    // The size operation of the slot array: new slots are empty, slots cut off are destroyed.
    void SetSize(int count) {
        std::vector<std::unique_ptr<T>> cut;
        {
            std::unique_lock lock(m_lock);
            const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
            for (size_t i = n; i < m_slots.size(); ++i)
                cut.push_back(std::move(m_slots[i]));
            m_slots.resize(n);
        }
    }
    int GetSize() const {
        std::shared_lock lock(m_lock);
        return static_cast<int>(m_slots.size());
    }

    // The owners' get-or-create: device 0 only; an emptied table is set back to one slot; the
    // instance is created under the owner's creation lock and tested again inside it. make(device)
    // answers a std::unique_ptr<T>; what it raises reaches the caller.
    template <typename Factory> T* GetOrCreate(int device, std::mutex& creationLock, Factory make) {
        if (device != 0)
            return nullptr;
        {
            std::unique_lock lock(m_lock);
            bool empty = true;
            for (const auto& slot : m_slots)
                empty = empty && !slot;
            if (empty)
                m_slots.resize(1);
            if (m_slots[0])
                return m_slots[0].get();
        }
        {
            std::lock_guard<std::mutex> create(creationLock);
            if (!IsAlive(0))
                SetInstance(0, make(device).release());
        }
        return GetInstance(0);
    }

private:
    static void CheckNotNegative(int index) {
        if (index < 0)
            throw std::invalid_argument("SmartShell: negative index");
    }

    mutable std::shared_mutex m_lock;
    std::vector<std::unique_ptr<T>> m_slots;
};
