// Settings file: exact file text of new and rewritten files, defaults stored by getters, value
// parsing and conversion, several threads at once, and files that must never be lost.
#include "Cores/services/XmlConfig.h"

#include "TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Binary mode and stream-buffer iterators hand back every byte, so the tests can compare line
// breaks and UTF-8 exactly. A file that cannot be opened gives an empty string instead of an
// error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Any old content is dropped. The stream closes when the function returns, so the whole text is in
// the file before a following Open() reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives each test its own folder, a known locale and no leftover CXmlConfig object. Nothing is
// opened here, so a test can first place a file at m_path or change the environment, and then call
// Open().
class XmlConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The object is shared by the whole process and Instance() returns an existing one
        // whatever path it is given, so one left by an earlier test would hide this test's file.
        CXmlConfig::DeleteInstance();
        char tmpl[] = "/tmp/orva-xmlconfig-XXXXXX";
        // mkdtemp writes the folder's final name over the X's in its argument, so tmpl must be a
        // writable array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("ORVA_HOME", m_dir.c_str(), 1);
        SetLocale("C.UTF-8");
        m_path = m_dir + "/orva.xml";
    }
    void TearDown() override {
        // The object goes before its folder, so that whatever its destructor does with the file
        // still finds the folder in place.
        CXmlConfig::DeleteInstance();
        std::filesystem::remove_all(m_dir);
    }
    // LC_ALL outranks the other two variables. They are removed so that the locale of the machine
    // running the tests cannot influence a result.
    static void SetLocale(const char* all) {
        setenv("LC_ALL", all, 1);
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. A null pointer is therefore reported but still handed to the
    // caller.
    CXmlConfig* Open() {
        CXmlConfig* config = CXmlConfig::Instance(m_path.c_str());
        EXPECT_NE(config, nullptr);
        return config;
    }
    // Deleting the object makes the next one load from disk, so checks made afterwards see what
    // the file holds and not what was in memory. Pointers from an earlier Open() and nodes found
    // through them are dead after this call; use the returned pointer.
    CXmlConfig* Reopen() {
        CXmlConfig::DeleteInstance();
        return Open();
    }
    // Lists the folder itself without descending into subfolders. The order of directory entries
    // is unspecified, so compare the result directly only when a single name is expected. The list
    // also reveals temporary files that a save left behind.
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string m_dir;
    std::string m_path;
};

TEST_F(XmlConfigTest, NewFileStartsWithTheDeclaration) {
    CXmlConfig* config = Open();
    ASSERT_TRUE(std::filesystem::exists(m_path)); // created empty at once
    config->SetAttributeInt("Common\\IsOnline", 1);
    config->SetAttribute("Logger/ImportPath", "/data/a<b>&c");
    // This read has a side effect the expected text relies on: the key is missing, so the default
    // 50 is stored and shows up below as MaxFilesizeInMB.
    EXPECT_EQ(config->GetAttributeInt("Logger\\MaxFilesizeInMB", 50), 50);
    config->SetAttribute("Empty", "");
    ASSERT_TRUE(config->FlushData());

    // Elements appear in the order in which the calls first created them, whichever separator the
    // key used. The characters <, > and & are escaped, and an element with an empty text is
    // written in the short form.
    EXPECT_EQ(ReadFile(m_path), "<?xml version='1.0' encoding='utf-8'?>\n"
                                "<config>\n"
                                "\t<Common>\n"
                                "\t\t<IsOnline>1</IsOnline>\n"
                                "\t</Common>\n"
                                "\t<Logger>\n"
                                "\t\t<ImportPath>/data/a&lt;b&gt;&amp;c</ImportPath>\n"
                                "\t\t<MaxFilesizeInMB>50</MaxFilesizeInMB>\n"
                                "\t</Logger>\n"
                                "\t<Empty/>\n"
                                "</config>\n"
                                "\n"); // the printer's line break after the document itself
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"orva.xml"});
}

TEST_F(XmlConfigTest, LoadedFileIsRewrittenWithTheDeclarationWithoutComments) {
    // The input differs from the printer's own style: double quotes in the declaration, indents of
    // two spaces, several elements on one line and a comment before the root. Elements, their
    // order and their attributes must come through the rewrite; the comment does not.
    WriteFile(m_path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!-- kept by hand -->\n"
                      "<config>\n"
                      "  <Common><IsOnline>0</IsOnline><Name>caf\xC3\xA9 &amp; co</Name></Common>\n"
                      "  <Workspace><TabbedView Group=\"1\"><Tab0 Series=\"SCELL_RSRP\"/>"
                      "</TabbedView></Workspace>\n"
                      "</config>\n");
    CXmlConfig* config = Open();
    // The getter returns the plain character for the entity, and the save must escape it again, so
    // the expected text below holds &amp; once more and not a doubled escape.
    EXPECT_EQ(config->GetAttributeValue("Common\\Name", ""), "caf\xC3\xA9 & co");
    config->SetAttributeInt("Common\\IsOnline", 1);
    ASSERT_TRUE(config->FlushData());

    const std::string rewritten = ReadFile(m_path);
    EXPECT_EQ(rewritten, "<?xml version='1.0' encoding='utf-8'?>\n"
                         "<config>\n"
                         "\t<Common>\n"
                         "\t\t<IsOnline>1</IsOnline>\n"
                         "\t\t<Name>caf\xC3\xA9 &amp; co</Name>\n"
                         "\t</Common>\n"
                         "\t<Workspace>\n"
                         "\t\t<TabbedView Group=\"1\">\n"
                         "\t\t\t<Tab0 Series=\"SCELL_RSRP\"/>\n"
                         "\t\t</TabbedView>\n"
                         "\t</Workspace>\n"
                         "</config>\n"
                         "\n");
    // Read back and saved again, the file keeps one declaration.
    ASSERT_TRUE(Reopen()->FlushData());
    EXPECT_EQ(ReadFile(m_path), rewritten);
}

TEST_F(XmlConfigTest, GettersStoreTheirDefaultsOnFirstRead) {
    CXmlConfig* config = Open();
    struct Case {
        const char* key;
        std::function<void(bool*)> read; // reads with the default and reports found when it can
        const char* stored;
        // The two profile getters have no found parameter. Their rows set this to false, which
        // switches off the checks of found in the loop.
        bool reportsFound;
    };
    // Each reader checks the returned value itself and runs twice, first on a missing key and then
    // on the stored text. Both runs must give the same value, so the stored form has to convert
    // back: 1.5 is stored as "1.500000" and reads as 1.5 again.
    const Case cases[] = {
        {"A\\Int", [&](bool* f) { EXPECT_EQ(config->GetAttributeInt("A\\Int", -7, f), -7); }, "-7",
         true},
        {"A\\Long", [&](bool* f) { EXPECT_EQ(config->GetAttributeLong("A\\Long", 9, f), 9); }, "9",
         true},
        {"A\\Double",
         [&](bool* f) { EXPECT_DOUBLE_EQ(config->GetAttributeDouble("A\\Double", 1.5, f), 1.5); },
         "1.500000", true},
        {"A\\Bool", [&](bool* f) { EXPECT_TRUE(config->GetAttributeBool("A\\Bool", true, f)); },
         "true", true},
        {"A\\Text",
         [&](bool* f) { EXPECT_EQ(config->GetAttributeText("A\\Text", "x y", f), "x y"); }, "x y",
         true},
        {"Sec\\Key", [&](bool*) { EXPECT_EQ(config->GetProfileIntW("Sec", "Key", 5), 5u); }, "5",
         false},
        {"Sec\\Str", [&](bool*) { EXPECT_EQ(config->GetProfileStringW("Sec", "Str", "s"), "s"); },
         "s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The flag starts as the opposite of the expected answer, so a getter that never writes it
        // fails the check. The second read does the same with false.
        bool found = true;
        c.read(&found);
        EXPECT_TRUE(!c.reportsFound || !found);
        // GetChildText() stores nothing for a missing key, so a text found here was put there by
        // the getter under test.
        EXPECT_EQ(config->GetChildText(c.key), c.stored);
        found = false;
        c.read(&found); // now read back from the document
        EXPECT_TRUE(!c.reportsFound || found);
    }
    // The stored values change the answer of a read with another default.
    EXPECT_EQ(config->GetAttributeInt("A\\Int", 100), -7);
    ASSERT_TRUE(config->FlushData());
    // Loading the file again shows that a default stored by a mere read is saved like a value that
    // was set.
    EXPECT_EQ(Reopen()->GetChildText("A\\Double"), "1.500000");
}

TEST_F(XmlConfigTest, ChildGettersOfMissingKeysStoreNothing) {
    CXmlConfig* config = Open();
    EXPECT_EQ(config->GetChildText("M\\Text"), "");
    EXPECT_EQ(config->GetChildInt("M\\Int"), 0);
    EXPECT_EQ(config->GetChildLong("M\\Long"), 0);
    EXPECT_EQ(config->GetChildDouble("M\\Double"), 0.0);
    EXPECT_FALSE(config->GetChildBool("M\\Bool"));
    // Not even the parent element may exist after the five reads, since creating the path on the
    // way to a missing key would also change the saved file.
    EXPECT_EQ(config->FindChild("M"), nullptr);
}

TEST_F(XmlConfigTest, TextsReadAsNumbersAndFlagsTheWayTheRunTimeReadsThem) {
    CXmlConfig* config = Open();
    struct Case {
        const char* text;
        int asInt;
        long asLong;
        double asDouble;
        int asBool; // GetAttributeBool with default false; -1: the default, not found
        bool childBool;
    };
    // Number reads skip leading blanks and stop at the first character that does not fit: "1e3" is
    // 1 as an integer but 1000 as a double. 99999999999 is cut to INT_MAX for int, while long
    // keeps it, which needs a 64-bit long. For flags, "true" counts in any of these spellings and
    // even inside "xtruex", whereas "yes" is neither true nor false.
    const Case cases[] = {
        {" 42abc", 42, 42, 42.0, -1, false},
        {"-7", -7, -7, -7.0, -1, false},
        {"+3", 3, 3, 3.0, -1, false},
        {"abc", 0, 0, 0.0, -1, false},
        {"99999999999", INT_MAX, 99999999999L, 99999999999.0, -1, false},
        {"-99999999999", INT_MIN, -99999999999L, -99999999999.0, -1, false},
        {"2.5", 2, 2, 2.5, -1, false},
        {"1e3", 1, 1, 1000.0, -1, false},
        {"1", 1, 1, 1.0, 1, true},
        {"0", 0, 0, 0.0, 0, false},
        {"TRUE", 0, 0, 0.0, 1, true},
        {"True", 0, 0, 0.0, 1, true},
        {"xtruex", 0, 0, 0.0, 1, true},
        {"False", 0, 0, 0.0, 0, false},
        {"yes", 0, 0, 0.0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        config->SetAttribute("N\\V", c.text);
        // The default 5 is not an expected number in any row. "abc" must read as 0, which shows
        // that the default stands in for a missing key and not for a text that is no number.
        EXPECT_EQ(config->GetAttributeInt("N\\V", 5), c.asInt);
        EXPECT_EQ(config->GetChildInt("N\\V"), c.asInt);
        EXPECT_EQ(config->GetAttributeLong("N\\V", 5), c.asLong);
        EXPECT_DOUBLE_EQ(config->GetAttributeDouble("N\\V", 5.0), c.asDouble);
        bool found = false;
        const bool flag = config->GetAttributeBool("N\\V", false, &found);
        EXPECT_EQ(found, c.asBool != -1);
        // Rows with -1 expect false here because false is the default passed in; only found tells
        // them apart from a stored "0".
        EXPECT_EQ(flag, c.asBool == 1);
        EXPECT_EQ(config->GetChildBool("N\\V"), c.childBool);
    }
    config->SetAttributeDouble("N\\D", -0.25);
    EXPECT_EQ(config->GetChildText("N\\D"), "-0.250000");
}

TEST_F(XmlConfigTest, SeparatorsOfEitherKindAddressTheSameElement) {
    CXmlConfig* config = Open();
    config->SetAttribute("A/B/C", "1");
    // Doubled, leading and trailing separators must not count as empty names, and both kinds may
    // be mixed in one path.
    for (const char* path : {"A\\B\\C", "A//B\\\\C", "\\A/B/C", "A\\B/C/"})
        EXPECT_EQ(config->GetChildText(path), "1") << path;
    EXPECT_NE(config->FindChild("A\\B"), nullptr);
    EXPECT_EQ(config->FindChild("a\\b"), nullptr); // names are compared exactly
}

TEST_F(XmlConfigTest, SettingAnElementReplacesItInPlace) {
    CXmlConfig* config = Open();
    config->SetAttribute("P\\First", "1");
    config->SetAttribute("P\\Middle\\Child", "x");
    config->SetAttribute("P\\Last", "3");
    // Middle holds a child element at this point. Setting a text on it must drop the child, and
    // the element must keep its place between First and Last instead of moving to the end.
    config->SetAttribute("P\\Middle", "2");
    EXPECT_EQ(config->FindChild("P\\Middle\\Child"), nullptr);

    std::vector<std::string> order;
    for (auto* node = config->FindChild("P")->first_node(); node; node = node->next_sibling())
        order.emplace_back(node->name(), node->name_size());
    EXPECT_EQ(order, (std::vector<std::string>{"First", "Middle", "Last"}));
    EXPECT_EQ(config->GetChildText("P\\Middle"), "2");

    config->SetAttribute("P\\Last", nullptr); // clears the text, keeps the element
    EXPECT_NE(config->FindChild("P\\Last"), nullptr);
    EXPECT_EQ(config->GetChildText("P\\Last"), "");
}

TEST_F(XmlConfigTest, RemovingElements) {
    CXmlConfig* config = Open();
    config->SetAttribute("R\\A\\Deep", "1");
    config->SetAttribute("R\\B", "2");
    // Removing an element takes everything below it along. The two calls after this one name paths
    // that do not exist and must change nothing.
    config->RemoveNode("R\\A");
    config->RemoveAttribute("R\\Missing");
    config->Remove("Nothing\\Here");
    EXPECT_EQ(config->FindChild("R\\A"), nullptr);
    EXPECT_EQ(config->GetChildText("R\\B"), "2");
}

TEST_F(XmlConfigTest, ValuesArePercentDecodedOutsideTheCjkLanguages) {
    struct Case {
        const char* written;
        const char* stored;
    };
    // A value is decoded only where two hex digits follow the percent sign, in either letter case,
    // and only if the result is valid UTF-8; otherwise it stays as written. The literal with the
    // real UTF-8 letters is split before its last "e" because that letter would otherwise be read
    // as one more digit of the \x9F escape.
    const Case cases[] = {
        {"A%41", "AA"},
        {"%e4%B8%ad", "\xE4\xB8\xAD"}, // UTF-8 bytes of one character
        {"%FF%FE", "%FF%FE"},          // not UTF-8: kept as written
        {"100%", "100%"},              // no digits after '%'
        {"%4", "%4"},                  // one digit only
        {"%zz", "%zz"},                // no hex digits
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"}, // real UTF-8 survives
        {"a+b", "a+b"},
    };
    CXmlConfig* config = Open();
    ASSERT_FALSE(config->IsCjk());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        config->SetAttribute("V\\T", c.written);
        // The node's raw value is inspected because a getter would decode a second time and hide
        // what the setter stored.
        auto* node = config->FindChild("V\\T");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->value(), node->value_size()), c.stored);
    }
    // A read decodes once more.
    config->SetAttribute("V\\Twice", "%2541");
    // The setter turns "%2541" into "%41", and the read turns that into "A". A text that must keep
    // a percent sequence therefore does not survive a set and a get unchanged.
    EXPECT_EQ(config->GetAttributeValue("V\\Twice", ""), "A");

    // The locale is changed before the object is created again, and the new object must pick it
    // up. From then on neither the setter nor the getter decodes.
    SetLocale("zh_CN.UTF-8");
    config = Reopen();
    ASSERT_TRUE(config->IsCjk());
    config->SetAttribute("V\\T", "A%41");
    EXPECT_EQ(config->GetAttributeValue("V\\T", ""), "A%41");
}

TEST_F(XmlConfigTest, LanguageComesFromTheLocaleEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
        bool cjk;
    };
    // The first variable that is not empty decides, in the order LC_ALL, LC_MESSAGES, LANG. In the
    // second row ko_KR wins over en_US, and de_DE in LC_ALL hides the zh_CN in LANG. Encoding and
    // modifier suffixes are ignored, a bare "zh" counts as zh_CN, and German as well as an empty
    // environment end at 0x0409.
    const Case cases[] = {
        {"zh_CN.UTF-8", "", "", "0x0804", true},
        {"", "ko_KR.UTF-8", "en_US.UTF-8", "0x0412", true},
        {"", "", "zh_HK.UTF-8", "0x0c04", true},
        {"", "", "zh_MO", "0x1404", true},
        {"", "", "zh_SG.GB2312", "0x1004", true},
        {"zh_TW.UTF-8@stroke", "", "", "0x0404", true},
        {"", "", "zh", "0x0804", true},
        {"de_DE.UTF-8", "", "zh_CN.UTF-8", "0x0409", false},
        {"", "", "", "0x0409", false},
        {"C", "", "", "0x0409", false},
    };
    CXmlConfig* config = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "|" + c.lcMessages + "|" + c.lang);
        // Unused variables are set to an empty text instead of being removed, so an empty variable
        // has to be passed over like a missing one.
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LC_MESSAGES", c.lcMessages, 1);
        setenv("LANG", c.lang, 1);
        // The order matters: the environment is queried first and the language is set afterwards.
        // This lets one object go through all rows without being opened again.
        config->QueryDefaultLanguage();
        config->SetLanguage();
        EXPECT_EQ(config->GetLanguageCode(), c.code);
        EXPECT_EQ(config->IsCjk(), c.cjk);
    }
}

TEST_F(XmlConfigTest, LaterInstanceCallsGetTheFirstObject) {
    CXmlConfig* config = Open();
    EXPECT_EQ(CXmlConfig::Instance((m_dir + "/other.xml").c_str()), config);
    EXPECT_EQ(CXmlConfig::Instance(), config);
    // Opening a new path creates its file at once, so the missing file shows that the second path
    // was ignored altogether.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/other.xml"));
}

TEST_F(XmlConfigTest, FoldersAreTheHomeAndItsDatabaseFolder) {
    CXmlConfig* config = Open();
    EXPECT_EQ(config->GetAppPath(), m_dir);
    EXPECT_EQ(config->GetAppDBPath(), m_dir + "/DB");
}

TEST_F(XmlConfigTest, ReadersWritersAndFlushesOnSeveralThreads) {
    CXmlConfig* config = Open();
    constexpr int kThreads = 4;
    constexpr int kKeys = 150;
    // Every writer has a branch of its own: key(2, 7) is "T2\K7" and gets the value 2007. As k
    // stays below 1000, no two threads write the same value.
    auto key = [](int t, int k) { return "T" + std::to_string(t) + "\\K" + std::to_string(k); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value because it changes while the threads run;
        // everything else outlives them and is taken by reference.
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                config->SetAttributeInt(key(t, k), t * 1000 + k);
        });
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                const int value = config->GetChildInt(key(t, k));
                // A reader may come before the writer and see 0 for a missing key. Afterwards only
                // the final value is allowed, so any other number means a read saw a half-made
                // change.
                EXPECT_TRUE(value == 0 || value == t * 1000 + k);
                // A getter with a default stores it on the first read, so the reader threads
                // change the document too and compete to create the same element.
                config->GetAttributeInt("Shared\\Counter", 1);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(config->FlushData());
    });
    for (std::thread& thread : threads)
        thread.join();
    // The flushes made by the thread may all have run before the last writes. Only this one, after
    // every thread has been joined, is certain to save all values.
    ASSERT_TRUE(config->FlushData());

    config = Reopen();
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            ASSERT_EQ(config->GetChildInt(key(t, k)), t * 1000 + k) << key(t, k);
    EXPECT_EQ(config->GetChildInt("Shared\\Counter"), 1);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"orva.xml"});
}

TEST_F(XmlConfigTest, FlushKeepsTheModeOfTheFileAndItsLink) {
    const std::string target = m_dir + "/real.xml";
    WriteFile(target, "<config/>");
    // Read and write for the owner alone is narrower than what a new file usually gets, so a save
    // that replaces the file without copying its mode would show.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(target, m_path);
    CXmlConfig* config = Open();
    config->SetAttribute("A", "1");
    ASSERT_TRUE(config->FlushData());
    // A save that renames a new file over m_path would turn the link into a regular file and leave
    // the target with its old content. The link has to be followed first.
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(ReadFile(target),
              "<?xml version='1.0' encoding='utf-8'?>\n<config>\n\t<A>1</A>\n</config>\n\n");
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(XmlConfigTest, FlushThatFailsHalfWayLeavesTheOldFileWhole) {
    CXmlConfig* config = Open();
    config->SetAttribute("Keep\\Me", "old");
    ASSERT_TRUE(config->FlushData());
    const std::string old = ReadFile(m_path);
    // At 64 KiB this value is larger than the 16 KiB limit set below, while the file saved before
    // is far smaller. Only the coming flush can hit the limit.
    config->SetAttribute("Big\\Value", std::string(64 * 1024, 'x'));

    // The file-size limit lets the write start and stops it part of the way through.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // The limit and the signal setting belong to the child process, so the test process itself can
    // go on writing files normally.
    if (child == 0) {
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored the write fails with an error instead, and that is the failure
        // FlushData() has to report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit() skips exit handlers, static destructors and the flushing of stdio buffers, all
        // of which the child inherited from the test process and must not run a second time.
        _exit(config->FlushData() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from death by a signal; the exit code checked next has a meaning only in
    // the first case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3); // the flush reported its failure
    EXPECT_EQ(ReadFile(m_path), old);
    // The child worked in this same folder, so a partly written temporary file it did not clean up
    // would be listed here.
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"orva.xml"});
}

TEST_F(XmlConfigTest, UnparsableFileIsKeptAside) {
    const std::string damaged = "<config><Common><IsOnline>1</Common>";
    WriteFile(m_path, damaged);
    // The capture must exist before Open(), because the message is raised while the file is being
    // loaded.
    CNotifierCapture notifier;
    CXmlConfig* config = Open();
    ASSERT_TRUE(config->CanFlush());
    EXPECT_EQ(std::string(config->GetRoot()->name()), "config");
    EXPECT_EQ(config->GetRoot()->first_node(), nullptr);
    // The damaged file has been renamed and no empty one takes its place yet, unlike the case of a
    // new path, where a file is created at once.
    EXPECT_FALSE(std::filesystem::exists(m_path));

    std::vector<std::string> names = FilesInFolder();
    ASSERT_EQ(names.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the prefix is left open.
    EXPECT_EQ(names[0].rfind("orva.xml.bad-", 0), 0u) << names[0];
    EXPECT_EQ(ReadFile(m_dir + "/" + names[0]), damaged);
    // The user is told where the old file went, once.
    ASSERT_EQ(notifier.Texts().size(), 1u);
    EXPECT_NE(notifier.Texts()[0].find(m_dir + "/" + names[0]), std::string::npos)
        << notifier.Texts()[0];
    // A later Instance() call returns the same object without loading again, so it must not raise
    // the message a second time.
    EXPECT_EQ(CXmlConfig::Instance(), config);
    EXPECT_EQ(notifier.Texts().size(), 1u);

    config->SetAttributeInt("Common\\IsOnline", 0);
    ASSERT_TRUE(config->FlushData());
    EXPECT_EQ(Reopen()->GetChildText("Common\\IsOnline"), "0");
}

TEST_F(XmlConfigTest, NestingBeyondTheBoundIsKeptAsideWithoutReachingTheParser) {
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // Elements nested n deep below the root.
    auto nested = [&](int n) {
        // The key itself is one of the n levels, hence n - 1 wrappers: nested(2) gives
        // <config><a><Key>v</Key></a></config>.
        return "<config>" + repeat("<a>", n - 1) + "<Key>v</Key>" + repeat("</a>", n - 1) +
               "</config>";
    };
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // rapidxml descends into nested elements by recursion, so depth costs stack. 255 levels below
    // the root still load and 256 do not. The later rows check that depth is counted from real
    // tags only: closing tags in comments or attribute values must not lower it, and thousands of
    // opening tags in comments, CDATA, instructions and attributes must not raise it.
    const Case cases[] = {
        {"50,000 levels", nested(50000), false},
        {"20,000 levels", nested(20000), false},
        {"at the bound", nested(255), true},
        {"one level past the bound", nested(256), false},
        {"closing tags inside comments close nothing", "<config>" + repeat("<a><!--</a>-->", 50000),
         false},
        {"'/>' inside attribute values closes nothing",
         "<config>" + repeat("<a x='/>' y=\"/>\">", 50000), false},
        {"tags inside comments, CDATA, instructions, the document type and attributes",
         "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE config [<!ENTITY e '<a>'>]>\n<config>"
         "<!--" +
             repeat("<a>", 1000) + "--><![CDATA[" + repeat("<a>", 1000) + "]]><?pi " +
             repeat("<a>", 1000) + "?><Key v='" + repeat("<a>", 1000) + "'>v</Key></config>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old object is deleted before the folder is emptied, so each row starts with only its
        // own file and a fresh load.
        CXmlConfig::DeleteInstance();
        for (const std::string& name : FilesInFolder())
            std::filesystem::remove(m_dir + "/" + name);
        WriteFile(m_path, c.text);
        CNotifierCapture notifier;
        CXmlConfig* config = Open();
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(std::string(config->GetRoot()->name()), "config");
        const std::vector<std::string> names = FilesInFolder();
        ASSERT_EQ(names.size(), 1u);
        if (c.loads) {
            EXPECT_EQ(names[0], "orva.xml");
            EXPECT_TRUE(notifier.Texts().empty());
            // The two kinds of loading rows hold Key at different depths: directly below the root
            // in the mixed row, and below 254 wrappers in the row at the bound.
            if (c.text.find("<Key v=") != std::string::npos)
                EXPECT_EQ(config->GetChildText("Key"), "v");
            else
                EXPECT_EQ(config->GetChildText(repeat("a\\", 254) + "Key"), "v");
            continue;
        }
        EXPECT_EQ(names[0].rfind("orva.xml.bad-", 0), 0u) << names[0];
        EXPECT_EQ(ReadFile(m_dir + "/" + names[0]), c.text);
        EXPECT_EQ(notifier.Texts().size(), 1u);
        EXPECT_EQ(config->GetRoot()->first_node(), nullptr);
        // The next save writes a small file, not the levels of the old one.
        ASSERT_TRUE(config->FlushData());
        EXPECT_LT(std::filesystem::file_size(m_path), 100u);
    }
}

TEST_F(XmlConfigTest, ShallowFilesAreKeptAsideExactlyWhenTheParserRefusesThem) {
    // Random texts of the pieces that decide where elements open and close: the check made
    // before parsing must never set aside a file that the parser reads.
    const char* const pieces[] = {"<a>",
                                  "</a>",
                                  "<b x='1' y = \"/>\">",
                                  "<c/>",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "<?p ",
                                  "<?xml ",
                                  "?>",
                                  "<!DOCTYPE r [",
                                  "[",
                                  "]",
                                  ">",
                                  "/>",
                                  "<",
                                  "</",
                                  "'",
                                  "\"",
                                  "=",
                                  "t",
                                  " ",
                                  "&amp;",
                                  "<!x",
                                  "<d\n  z='>'\t>",
                                  "\xEF\xBB\xBF"};
    CNotifierCapture notifier; // the boxes of the files set aside
    // The seed is fixed and the standard defines the numbers mt19937 yields, so each run sees the
    // same 3000 texts and a failure can be repeated.
    std::mt19937 random(7);
    int loaded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = random() % 2 ? "<config>" : "";
        // At most 11 pieces follow the optional root, so the nesting stays far below the bound of
        // 255. A file set aside here must therefore be one the parser refuses.
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        if (random() % 2)
            text += "</config>";
        SCOPED_TRACE(text);

        // rapidxml parses in place, changes the buffer and needs a terminating zero. It gets a
        // copy so that the file is written from the untouched text.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        bool parses = true;
        try {
            rapidxml::xml_document<char> document;
            document.parse<0>(copy.data());
        } catch (const rapidxml::parse_error&) {
            parses = false;
        }
        loaded += parses;

        CXmlConfig::DeleteInstance();
        for (const std::string& name : FilesInFolder())
            std::filesystem::remove(m_dir + "/" + name);
        WriteFile(m_path, text);
        ASSERT_NE(Open(), nullptr);
        // The file must stay at its path exactly when the direct parse succeeded. Both directions
        // count: a readable file that is moved away fails, and so does an unreadable one left in
        // place.
        ASSERT_EQ(std::filesystem::exists(m_path), parses);
    }
    // Most random texts could be unreadable, and then the loop would say little about readable
    // files. This demands that more than 250 of the 3000 did parse.
    EXPECT_GT(loaded, 250) << "too few readable texts to show anything";
}

TEST_F(XmlConfigTest, DamagedFileThatCannotBeMovedIsNeverWritten) {
    // A file the system refuses to rename: procfs allows no rename, even for root.
    const std::string path = "/proc/version";
    const std::string before = ReadFile(path);
    CNotifierCapture notifier;
    // Instance() is called directly because Open() always uses m_path. The content of this file is
    // not XML, so loading fails and the attempt to move it aside fails too.
    CXmlConfig* config = CXmlConfig::Instance(path.c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(config->CanFlush());
    ASSERT_EQ(notifier.Texts().size(), 1u);
    EXPECT_NE(notifier.Texts()[0].find(path), std::string::npos) << notifier.Texts()[0];
    // Values may still be set in memory, but with the damaged file in place every flush must
    // refuse, or it would overwrite the only copy.
    config->SetAttribute("A", "1");
    EXPECT_FALSE(config->FlushData());
    EXPECT_EQ(ReadFile(path), before);
}

} // namespace
