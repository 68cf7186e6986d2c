// Cuts a TCP byte stream into messages: one complete top-level JSON object or array each, or a
// line of bytes that starts no value. TCP cuts and joins writes, so a receive is never a message.
#pragma once

#include <cstddef>
#include <string>

class CCommandScanner {
public:
    // The largest message; one that grows beyond it ends the connection.
    static constexpr size_t kMaxMessageBytes = 131072;

    enum class EResult {
        NONE,      // nothing complete yet
        MESSAGE,   // text holds one message (a value, or a line that starts none)
        OVERSIZED, // the message under way is larger than kMaxMessageBytes
    };

    void Feed(const char* data, size_t size);
    // The next message. After OVERSIZED the scanner keeps answering OVERSIZED.
    EResult Next(std::string& text);
    // Bytes held for the message under way.
    size_t Pending() const { return m_buffer.size() - m_start; }

private:
    enum class EState { BETWEEN, VALUE, JUNK };

    std::string m_buffer;
    size_t m_start = 0; // where the message under way starts
    size_t m_pos = 0;   // next byte to look at
    EState m_state = EState::BETWEEN;
    size_t m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_oversized = false;
};
