// Test fixtures of the trace path: messages that count themselves and carry a producer's sequence,
// and a capture of the core logger's records.
#pragma once

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/CoresManager.h"
#include "Cores/services/logging/Logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

// Live instances of CTracedMessage; 0 when everything was freed.
inline std::atomic<int> g_tracedLive{0};

// A packed frame whose payload starts with its producer and its sequence number.
class CTracedMessage : public CKEVOMessage {
public:
    CTracedMessage(uint32_t producer, uint32_t sequence, int payloadSize = 8)
        : CKEVOMessage(1, 1, 0, Payload(producer, sequence, payloadSize).data(), payloadSize, 1,
                       1) {
        ++g_tracedLive;
    }
    ~CTracedMessage() override { --g_tracedLive; }

    static uint32_t Producer(const CKEVOMessage* m) { return Word(m, 0); }
    static uint32_t Sequence(const CKEVOMessage* m) { return Word(m, 4); }

private:
    static std::vector<uint8_t> Payload(uint32_t producer, uint32_t sequence, int size) {
        std::vector<uint8_t> p(static_cast<size_t>(size < 8 ? 8 : size), 0);
        std::memcpy(p.data(), &producer, 4);
        std::memcpy(p.data() + 4, &sequence, 4);
        return p;
    }
    static uint32_t Word(const CKEVOMessage* m, int at) {
        uint32_t v = 0;
        std::memcpy(&v, m->GetPayload() + at, 4);
        return v;
    }
};

// Puts a capturing appender into the core library's logger for the life of the object. Texts
// returns what was written once the writer has been stopped.
class CLogCapture {
public:
    CLogCapture() : m_state(std::make_shared<State>()) {
        char folder[] = "/tmp/orva-trace-log-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        CCoresManager* manager = CCoresManager::Instance();
        EXPECT_TRUE(manager->InitLogging(m_folder + "/ORVA.log"));
        Logging::CopyInstance(manager->GetLogging());
        EXPECT_TRUE(Logging::InitLogging(LOG_ALL, std::make_unique<Appender>(m_state)));
    }
    ~CLogCapture() {
        Logging::DestroyInstance();
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    // Stops the writer (every queued record is appended first) and answers the record texts.
    std::vector<std::string> Texts() {
        Logging::FinalizeLogging();
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->texts;
    }
    // The records that contain needle. A location matches by class and method: the source line
    // of " (L<n>)" is left out on both sides.
    std::vector<std::string> Matching(const std::string& needle) {
        std::vector<std::string> found;
        const std::string want = WithoutLine(needle);
        for (const std::string& t : Texts())
            if (WithoutLine(t).find(want) != std::string::npos)
                found.push_back(t);
        return found;
    }
    // How many records written so far contain needle (as Matching), with the writer left
    // running: for polling. Matching stops the writer, and what is logged after it is lost.
    size_t Seen(const std::string& needle) {
        const std::string want = WithoutLine(needle);
        std::lock_guard<std::mutex> lock(m_state->lock);
        size_t n = 0;
        for (const std::string& t : m_state->texts)
            n += WithoutLine(t).find(want) != std::string::npos;
        return n;
    }
    static std::string WithoutLine(const std::string& text) {
        static const std::regex line(" \\(L[0-9]+\\)");
        return std::regex_replace(text, line, "");
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> texts;
    };
    class Appender : public ::Appender {
    public:
        explicit Appender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool Open() override { return true; }
        void Append(const LogMessage& record) override {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->texts.push_back(record.text);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
    std::string m_folder;
};
