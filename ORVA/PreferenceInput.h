// The checks of the auto-save preferences as the user typed them.
#pragma once

#include <string>

class CPreferenceInput {
public:
    enum EResult {
        OK,
        NOT_DIGITS, // empty, or anything but the digits 0 to 9 after trimming
        TOO_BIG,    // above 1000 MB
        ZERO,
        NO_FOLDER, // nothing left of the folder once blanks at its ends are trimmed
    };

    // size: the combo box text; folder: the folder edit's text. On OK, sizeMB and cleanFolder
    // hold what is stored.
    static EResult Check(const std::string& size, const std::string& folder, long& sizeMB,
                         std::string& cleanFolder);
    // The message the dialog shows; empty for OK.
    static const char* MessageOf(EResult result);
};
