// The auto-save preference checks: what is accepted, what is refused with which message.
#include "ORVA/PreferenceInput.h"

#include <gtest/gtest.h>

// Runs a table of size and folder texts through CPreferenceInput::Check and compares each result
// code with the expected one. For accepted rows it also compares the number and folder handed back
// through the last two arguments. The rows fix that blanks around either text are dropped while
// blanks inside a folder stay.
TEST(PreferenceInputTest, SizeAndFolderChecks) {
    struct Case {
        const char* size;
        const char* folder;
        CPreferenceInput::EResult result;
        long storedSize;
        const char* storedFolder;
    };
    // The upper limit is inclusive: 1000 is stored and 1001 is TOO_BIG. The twenty-digit size must
    // also end as TOO_BIG, not wrap round into the accepted range.
    const Case cases[] = {
        {"1000", "/logs", CPreferenceInput::OK, 1000, "/logs"},
        {" 200 ", "/logs", CPreferenceInput::OK, 200, "/logs"},
        {"1", "C:\\My Logs", CPreferenceInput::OK, 1, "C:\\My Logs"},
        {"007", "/a b/c d", CPreferenceInput::OK, 7, "/a b/c d"},
        {"100", " \t/home/u/My Logs \r\n", CPreferenceInput::OK, 100, "/home/u/My Logs"},
        {"100", "/logs  two", CPreferenceInput::OK, 100, "/logs  two"},
        {"1001", "/logs", CPreferenceInput::TOO_BIG, 0, ""},
        {"99999999999999999999", "/logs", CPreferenceInput::TOO_BIG, 0, ""},
        {"2e3", "/logs", CPreferenceInput::NOT_DIGITS, 0, ""},
        {"-5", "/logs", CPreferenceInput::NOT_DIGITS, 0, ""},
        {"", "/logs", CPreferenceInput::NOT_DIGITS, 0, ""},
        {"   ", "/logs", CPreferenceInput::NOT_DIGITS, 0, ""},
        {"0", "/logs", CPreferenceInput::ZERO, 0, ""},
        {"100", "   ", CPreferenceInput::NO_FOLDER, 0, ""},
        {"100", "", CPreferenceInput::NO_FOLDER, 0, ""},
        {"100", " \t\n", CPreferenceInput::NO_FOLDER, 0, ""},
    };
    for (const Case& c : cases) {
        long size = 0;
        std::string folder;
        EXPECT_EQ(CPreferenceInput::Check(c.size, c.folder, size, folder), c.result)
            << "size '" << c.size << "' folder '" << c.folder << "'";
        // Refused rows skip these checks, so their 0 and "" are never compared.
        if (c.result == CPreferenceInput::OK) {
            EXPECT_EQ(size, c.storedSize) << c.size;
            EXPECT_EQ(folder, c.storedFolder) << c.folder;
        }
    }
}
