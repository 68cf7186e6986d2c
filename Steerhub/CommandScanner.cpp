// The message scanner: brackets and braces outside strings, escapes inside them.
#include "Steerhub/CommandScanner.h"

// Bytes go in through Feed in whatever portions they arrive, and Next walks them once with a small
// state machine, handing out one message per call until it answers NONE. The state, the depth and
// the string flags outlive a call, so a value split over several reads resumes at the byte where
// the last look stopped.
void CCommandScanner::Feed(const char* data, size_t size) {
    if (m_oversized)
        return;
    // Keep only the message under way, so the buffer never holds more than one message and a read.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_pos -= m_start;
        m_start = 0;
    }
    m_buffer.append(data, size);
}

CCommandScanner::EResult CCommandScanner::Next(std::string& text) {
    if (m_oversized)
        return EResult::OVERSIZED;
    while (m_pos < m_buffer.size()) {
        const char c = m_buffer[m_pos];
        switch (m_state) {
        case EState::BETWEEN:
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
                // The continue matters: the check after the switch takes BETWEEN as a completed
                // message and would answer an empty one here.
                m_start = ++m_pos;
                continue;
            }
            m_start = m_pos;
            if (c == '{' || c == '[') {
                m_state = EState::VALUE;
                m_depth = 1;
                m_inString = m_escape = false;
            } else {
                m_state = EState::JUNK;
            }
            ++m_pos;
            break;
        case EState::VALUE:
            ++m_pos;
            if (m_inString) {
                if (m_escape)
                    m_escape = false;
                else if (c == '\\')
                    m_escape = true;
                else if (c == '"')
                    m_inString = false;
            } else if (c == '"') {
                m_inString = true;
            } else if (c == '{' || c == '[') {
                // Both bracket kinds share one count: {"a":[1]} runs 1, 2, 1, 0 and completes at
                // the last brace.
                ++m_depth;
            } else if ((c == '}' || c == ']') && --m_depth == 0) {
                m_state = EState::BETWEEN;
            }
            break;
        case EState::JUNK:
            ++m_pos;
            if (c == '\n')
                m_state = EState::BETWEEN;
            break;
        }
        // Exactly 131072 bytes still pass. The test comes before the completion check, so a
        // finished value one byte longer is refused too.
        if (m_pos - m_start > kMaxMessageBytes) {
            m_oversized = true;
            m_buffer.clear();
            m_start = m_pos = 0;
            return EResult::OVERSIZED;
        }
        if (m_state == EState::BETWEEN) {
            text.assign(m_buffer, m_start, m_pos - m_start);
            m_start = m_pos;
            return EResult::MESSAGE;
        }
    }
    return EResult::NONE;
}
