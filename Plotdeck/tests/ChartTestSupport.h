// Fixtures of the chart tests: a capture of this module's log records and a notifier that counts
// boxes.
#pragma once

#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

// The module's logger with a capturing appender for the life of the object.
class CChartLogCapture {
public:
    CChartLogCapture() : m_state(std::make_shared<State>()) {
        Logging::CreateInstance();
        Logging::InitLogging(LOG_ALL, std::make_unique<Sink>(m_state));
    }
    ~CChartLogCapture() { Logging::DestroyInstance(); }
    // Stops the writer (queued records first) and answers the records that contain needle; a
    // location matches by class and method, its line left out.
    std::vector<std::string> Matching(const std::string& needle, int level = -1) {
        Logging::FinalizeLogging();
        static const std::regex line(" \\(L[0-9]+\\)");
        const std::string want = std::regex_replace(needle, line, "");
        std::vector<std::string> found;
        std::lock_guard<std::mutex> lock(m_state->lock);
        for (size_t i = 0; i < m_state->texts.size(); ++i) {
            const std::string& t = m_state->texts[i];
            if ((level < 0 || m_state->levels[i] == level) &&
                std::regex_replace(t, line, "").find(want) != std::string::npos)
                found.push_back(t);
        }
        return found;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> texts;
        std::vector<int> levels;
    };
    class Sink : public Appender {
    public:
        explicit Sink(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool Open() override { return true; }
        void Append(const LogMessage& record) override {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->texts.push_back(record.text);
            m_state->levels.push_back(record.level);
        }

    private:
        std::shared_ptr<State> m_state;
    };
    std::shared_ptr<State> m_state;
};

class CCountingNotifier : public Platform::IUserNotifier {
public:
    CCountingNotifier() : m_previous(Platform::SetUserNotifier(this)) {}
    ~CCountingNotifier() override { Platform::SetUserNotifier(m_previous); }
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        texts.push_back(text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> texts;

private:
    Platform::IUserNotifier* m_previous;
};
