// Message boxes collected instead of shown; each answers OK at once. Installed by its user.
#pragma once

#include "Platform/UserNotifier.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CBoxRecorder : public Platform::IUserNotifier {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }
    // The boxes so far, forgotten here.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_texts, {});
    }
    size_t CountContaining(const std::string& needle) {
        size_t n = 0;
        for (const std::string& t : Texts())
            n += t.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};
