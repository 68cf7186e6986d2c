// Threads that each own a message converter and run the tasks handed to them in any order; the
// search and the save convert a log's messages on one. Closing runs what is queued, then joins.
#pragma once

#include "Tracelens/MessageConverter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CConverterPool {
public:
    using Task = std::function<void(CMessageConverter&)>;
    explicit CConverterPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CConverterPool() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    CConverterPool(const CConverterPool&) = delete;
    CConverterPool& operator=(const CConverterPool&) = delete;

    void Submit(Task task) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void Run() {
        CMessageConverter converter; // its per-device cache lives as long as the pool
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [&] { return m_closing || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task(converter);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};
