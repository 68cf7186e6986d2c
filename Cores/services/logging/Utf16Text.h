// UTF-8 text measured and converted in UTF-16 units, the form the log files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace LogText {

// Appends src to out (out.size() grows by at most 3 bytes per unit) while whole characters fit
// into unitsLeft UTF-16 units; a character is never split. Bytes that are not valid UTF-8 become
// U+FFFD. Answers false when src did not fit whole.
bool AppendCut(std::string& out, std::string_view src, size_t& unitsLeft);

// Appends the UTF-16LE bytes of utf8 (invalid bytes as U+FFFD) to out.
void AppendUtf16Le(std::string& out, std::string_view utf8);

// Number of UTF-16 units of utf8.
size_t Utf16Length(std::string_view utf8);

} // namespace LogText
