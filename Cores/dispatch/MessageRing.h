// A growable ring of message pointers, oldest first. Unlike a deque it allocates only when it
// grows, not every few dozen messages, so the dispatcher thread that appends and the consumer
// that takes do not trade memory blocks through the allocator.
#pragma once

#include <cstddef>
#include <memory>

class CKEVOMessage;

class CMessageRing {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    CKEVOMessage* front() const { return m_slots[m_head]; }

    void pop_front() {
        m_head = (m_head + 1) & (m_capacity - 1);
        --m_count;
    }

    void push_back(CKEVOMessage* message) {
        if (m_count == m_capacity)
            Grow();
        m_slots[(m_head + m_count) & (m_capacity - 1)] = message;
        ++m_count;
    }

    // Calls fn for every message, oldest first.
    template <typename Fn> void ForEach(Fn fn) const {
        for (size_t i = 0; i < m_count; ++i)
            fn(m_slots[(m_head + i) & (m_capacity - 1)]);
    }

    void clear() {
        m_head = 0;
        m_count = 0;
    }

    // Gives the slots back once the ring is empty.
    void shrink_to_fit() {
        if (m_count != 0)
            return;
        m_slots.reset();
        m_capacity = 0;
        m_head = 0;
    }

private:
    void Grow() {
        const size_t capacity = m_capacity == 0 ? kFirstCapacity : m_capacity * 2;
        auto slots = std::make_unique_for_overwrite<CKEVOMessage*[]>(capacity);
        for (size_t i = 0; i < m_count; ++i)
            slots[i] = m_slots[(m_head + i) & (m_capacity - 1)];
        m_slots = std::move(slots);
        m_capacity = capacity;
        m_head = 0;
    }

    static constexpr size_t kFirstCapacity = 64; // a power of two, as every later capacity
    std::unique_ptr<CKEVOMessage*[]> m_slots;
    size_t m_capacity = 0;
    size_t m_head = 0;
    size_t m_count = 0;
};
