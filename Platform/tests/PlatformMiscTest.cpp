// Folders, library loading, the headless user notifier and calendar arithmetic.
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace P = Platform;

// Checks the platform layer against fixed answers: folder choice, loading a shared library,
// message answers with no user interface, and conversion between seconds and calendar dates. The
// environment variable and the installed notifier are process-wide, so the tests that change them
// put them back before they end. The rest work on local objects or tables of cases.
TEST(Paths, HomeFollowsOrvaHome) {
    const std::string program = P::ProgramFolder();
    EXPECT_TRUE(std::filesystem::exists(program + "/platform_tests"));
    unsetenv("ORVA_HOME");
    EXPECT_EQ(P::HomeFolder(), program);
    setenv("ORVA_HOME", "/tmp/orva-home-test/", 1);
    EXPECT_EQ(P::HomeFolder(), "/tmp/orva-home-test");
    // An empty value counts as unset, so the program folder is expected again and not an empty
    // path.
    setenv("ORVA_HOME", "", 1);
    EXPECT_EQ(P::HomeFolder(), program);
    // Later tests in the same process would otherwise still see the variable.
    unsetenv("ORVA_HOME");
    // One slash joins the parts, whether both sides bring one or neither does.
    EXPECT_EQ(P::JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(P::JoinPath("/a", "b"), "/a/b");
}

// An installed copy whose program folder it may not write keeps its home in the user's data folder.
TEST(Paths, HomeChoice) {
    struct Case {
        const char* orvaHome;
        bool programWritable;
        const char* xdgDataHome;
        const char* userHome;
        const char* expected;
    };
    // ORVA_HOME comes first, then a writable program folder, then the XDG data folder, then the
    // user's home. A relative XDG path is passed over like an unset one, and trailing slashes do
    // not end up doubled in the result.
    const Case cases[] = {
        {"/h/", false, "/x", "/u", "/h"},
        {nullptr, true, "/x", "/u", "/opt/orva"},
        {"", true, nullptr, "/u", "/opt/orva"},
        {nullptr, false, "/x/data/", "/u", "/x/data/ORVA"},
        {nullptr, false, nullptr, "/u", "/u/.local/share/ORVA"},
        {"", false, "", "/u/", "/u/.local/share/ORVA"},
        {nullptr, false, "relative/data", "/u", "/u/.local/share/ORVA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::ChooseHomeFolder(c.orvaHome, "/opt/orva", c.programWritable, c.xdgDataHome,
                                      c.userHome),
                  c.expected)
            << (c.orvaHome ? c.orvaHome : "(unset)") << " " << c.programWritable << " "
            << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
}

TEST(Library, OpensOnlyAbsolutePaths) {
    P::Library lib;
    // A bare name is refused even where the system's library search would find it.
    EXPECT_FALSE(lib.Open("libm.so.6"));
    EXPECT_FALSE(lib.Error().empty());
    EXPECT_FALSE(lib.Open("/nonexistent/libNothing.so"));
    EXPECT_FALSE(lib.Error().empty());

    std::string libm;
    for (const char* c : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                          "/lib64/libm.so.6"})
        if (std::filesystem::exists(c)) {
            libm = c;
            break;
        }
    if (libm.empty())
        GTEST_SKIP() << "no libm found";
    // The same object has already failed twice, so a failed Open must leave it able to open
    // another library.
    ASSERT_TRUE(lib.Open(libm)) << lib.Error();
    auto cosFn = lib.Function<double (*)(double)>("cos");
    ASSERT_NE(cosFn, nullptr);
    EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    EXPECT_FALSE(lib.Error().empty());
    EXPECT_EQ(P::Library::FileName("Communications"), "libCommunications.so");
}

TEST(UserNotifier, HeadlessAnswersDefaultButton) {
    // The style combines a button set with the position of the default button: Yes/No/Cancel with
    // the third as default answers IDCANCEL. Without a position the first button counts.
    struct Case {
        unsigned style;
        int answer;
    } cases[] = {
        {P::MB_OK, P::IDOK},
        {P::MB_OKCANCEL | P::MB_DEFBUTTON2, P::IDCANCEL},
        {P::MB_YESNO | P::MB_ICONQUESTION, P::IDYES},
        {P::MB_YESNO | P::MB_DEFBUTTON2, P::IDNO},
        {P::MB_YESNOCANCEL | P::MB_DEFBUTTON3, P::IDCANCEL},
        {P::MB_ABORTRETRYIGNORE | P::MB_DEFBUTTON2, P::IDRETRY},
    };
    // An installed notifier would be asked in place of the default rule, so the table below needs
    // none.
    ASSERT_EQ(P::GetUserNotifier(), nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(P::ShowMessage("text", "caption", c.style), c.answer) << c.style;

    struct Recorder : P::IUserNotifier {
        std::string last;
        int MessageBox(const std::string& text, const std::string&, unsigned) override {
            last = text;
            return P::IDNO;
        }
        void BeginWaitCursor() override {}
        void EndWaitCursor() override {}
    } rec;
    P::SetUserNotifier(&rec);
    // The default answer to this style is IDYES, so IDNO can only have come from the recorder.
    EXPECT_EQ(P::ShowMessage("asked", "c", P::MB_YESNO), P::IDNO);
    EXPECT_EQ(rec.last, "asked");
    // The recorder is a local object, so its pointer must be withdrawn before the test returns.
    P::SetUserNotifier(nullptr);
}

TEST(Time, SecondsAndCalendarBothWays) {
    // Weekdays count from Sunday as 0, so Thursday, 1 January 1970, is 4. The rows cover a second
    // before the epoch, which must round down to 23:59:59 of the previous day, the step past the
    // 32-bit limit, and the century rule: 2000 has a 29 February, 2100 has none.
    struct Case {
        int64_t seconds;
        uint16_t y, mo, dow, d, h, mi, s;
    } cases[] = {
        {0, 1970, 1, 4, 1, 0, 0, 0},
        {-1, 1969, 12, 3, 31, 23, 59, 59},
        {951782400, 2000, 2, 2, 29, 0, 0, 0},
        {2147483647, 2038, 1, 2, 19, 3, 14, 7},
        {2147483648LL, 2038, 1, 2, 19, 3, 14, 8},
        {4107542400LL, 2100, 3, 1, 1, 0, 0, 0},
        {-2208988800LL, 1900, 1, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st{};
        P::SecondsToUtc(c.seconds, st);
        EXPECT_EQ(st.wYear, c.y) << c.seconds;
        EXPECT_EQ(st.wMonth, c.mo) << c.seconds;
        EXPECT_EQ(st.wDayOfWeek, c.dow) << c.seconds;
        EXPECT_EQ(st.wDay, c.d) << c.seconds;
        EXPECT_EQ(st.wHour, c.h) << c.seconds;
        EXPECT_EQ(st.wMinute, c.mi) << c.seconds;
        EXPECT_EQ(st.wSecond, c.s) << c.seconds;
        EXPECT_EQ(P::UtcToSeconds(st), c.seconds);
    }
}

TEST(Time, TicksAdvance) {
    const uint64_t t0 = P::TickCount64();
    P::SleepMs(15);
    // The bound lies 5 ms under the sleep, which leaves room for a coarse clock.
    EXPECT_GE(P::TickCount64() - t0, 10u);
}
