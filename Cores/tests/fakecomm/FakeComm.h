// The tests' handle on the stand-in device-communication library: it loads the library from its
// build folder and drives its controls.
#pragma once

#include "Platform/Library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef ORVA_FAKECOMM_DIR
#error "ORVA_FAKECOMM_DIR names the folder of the stand-in library"
#endif

class CFakeComm {
public:
    struct Sent {
        int device = 0;
        int protocol = 0;
        std::vector<uint8_t> bytes;
    };

    static std::string Folder() { return ORVA_FAKECOMM_DIR; }

    // Loaded and reset: no callbacks, every device disabled, default settings and results.
    CFakeComm() {
        EXPECT_TRUE(m_library.Open(Folder() + "/libCommunications.so")) << m_library.Error();
        m_reset = Bind<void (*)()>("FakeComm_Reset");
        m_hasMessageFunc = Bind<int (*)()>("FakeComm_HasMessageFunc");
        m_setStatus = Bind<void (*)(int, int, int, int)>("FakeComm_SetStatus");
        m_setResult = Bind<void (*)(const char*, int)>("FakeComm_SetResult");
        m_sentCount = Bind<int (*)()>("FakeComm_SentCount");
        m_waitForSends = Bind<int (*)(int, uint32_t)>("FakeComm_WaitForSends");
        m_getSent = Bind<int (*)(int, int*, int*, uint8_t*, int)>("FakeComm_GetSent");
        m_inject = Bind<void (*)(int, int, const uint8_t*, int, uint32_t)>("FakeComm_Inject");
        m_answerSend =
            Bind<void (*)(int, int, int, const uint8_t*, int, uint32_t)>("FakeComm_AnswerSend");
        if (m_reset)
            m_reset();
    }
    ~CFakeComm() {
        if (m_reset)
            m_reset();
    }
    CFakeComm(const CFakeComm&) = delete;
    CFakeComm& operator=(const CFakeComm&) = delete;

    bool HasMessageFunc() { return m_hasMessageFunc() != 0; }
    // Sets the link state and calls the registered status callbacks on this thread.
    void SetStatus(int device, int status, int protocol = 1, int textMode = 0) {
        m_setStatus(device, status, protocol, textMode);
    }
    // The result an export answers ("DevComm_SendCommand": the result of a write).
    void SetResult(const char* function, int result) { m_setResult(function, result); }

    std::vector<Sent> SentFrames() {
        std::vector<Sent> all;
        const int count = m_sentCount();
        for (int i = 0; i < count; ++i) {
            Sent sent;
            const int length = m_getSent(i, &sent.device, &sent.protocol, nullptr, 0);
            sent.bytes.resize(static_cast<size_t>(length));
            m_getSent(i, nullptr, nullptr, sent.bytes.data(), length);
            all.push_back(std::move(sent));
        }
        return all;
    }
    int SentCount() { return m_sentCount(); }
    // True once count writes were made (counted from the reset), false when timeoutMs passed.
    bool WaitForSends(int count, uint32_t timeoutMs) { return m_waitForSends(count, timeoutMs); }

    // Delivered from the library's reader thread; returns once the callback has returned.
    void Inject(int device, int protocol, const std::vector<uint8_t>& bytes,
                uint32_t targetTs = 0) {
        m_inject(device, protocol, bytes.data(), static_cast<int>(bytes.size()), targetTs);
    }
    // The reader thread delivers the frame after the nth write (after every write for 0).
    void AnswerSend(int nth, int device, int protocol, const std::vector<uint8_t>& bytes,
                    uint32_t targetTs = 0) {
        m_answerSend(nth, device, protocol, bytes.data(), static_cast<int>(bytes.size()), targetTs);
    }

private:
    template <typename F> F Bind(const char* name) {
        F f = m_library.Function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    Platform::Library m_library;
    void (*m_reset)() = nullptr;
    int (*m_hasMessageFunc)() = nullptr;
    void (*m_setStatus)(int, int, int, int) = nullptr;
    void (*m_setResult)(const char*, int) = nullptr;
    int (*m_sentCount)() = nullptr;
    int (*m_waitForSends)(int, uint32_t) = nullptr;
    int (*m_getSent)(int, int*, int*, uint8_t*, int) = nullptr;
    void (*m_inject)(int, int, const uint8_t*, int, uint32_t) = nullptr;
    void (*m_answerSend)(int, int, int, const uint8_t*, int, uint32_t) = nullptr;
};
