// Size and folder checks of the preference dialog.
#include "ORVA/PreferenceInput.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
} // namespace

CPreferenceInput::EResult CPreferenceInput::Check(const std::string& size,
                                                  const std::string& folder, long& sizeMB,
                                                  std::string& cleanFolder) {
    const std::string digits = Trimmed(size);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return NOT_DIGITS;
    long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 1000)
            return TOO_BIG; // also what a number too long to hold would be
    }
    if (value == 0)
        return ZERO;
    // Blanks inside belong to the name ("My Logs"); only those around it are typing slips.
    const std::string clean = Trimmed(folder);
    if (clean.empty())
        return NO_FOLDER;
    sizeMB = value;
    cleanFolder = clean;
    return OK;
}

const char* CPreferenceInput::MessageOf(EResult result) {
    switch (result) {
    case NOT_DIGITS:
        return "Please input digit value in MB!";
    case TOO_BIG:
        return "Too big file size value is set, Make sure that the value is not more than 1000!";
    case ZERO:
        return "Please input a value greater than 0 in MB!";
    case NO_FOLDER:
        return "Please select save file folder!";
    case OK:
        break;
    }
    return "";
}
