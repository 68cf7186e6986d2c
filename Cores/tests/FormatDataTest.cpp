// Data-format settings: defaults, stored values, writing back, and the conversion letter.
#include "Cores/decoding/FormatData.h"

#include "DecodingTestSupport.h"

#include <set>
#include <thread>
#include <vector>

using namespace decoding_test;

namespace {

const std::string kSection = "Tracelens\\DataFormat\\";

class FormatDataTest : public CDecodingTest {
protected:
    // Reopens the settings file as written to disk.
    CXmlConfig* Reopen() {
        // Dropping the singleton first makes Instance load the file again. Otherwise it would hand
        // back the object in memory, and a missing write would go unnoticed.
        CXmlConfig::DeleteInstance();
        return CXmlConfig::Instance(SettingsPath().c_str());
    }
};

TEST_F(FormatDataTest, DefaultsApplyAndAreWrittenBackAtDestruction) {
    CFormatData& s = Settings();
    EXPECT_EQ(s.m_nRawDataFor, 0);
    EXPECT_EQ(s.m_nRawDataPresentation, 1);
    EXPECT_EQ(s.m_nTimeStampFormat, 2);
    EXPECT_EQ(s.m_nRawMsgPresentation, 0);
    EXPECT_EQ(s.m_nStrucruePresentaion, 0);
    EXPECT_EQ(s.m_nLeadingZeros, 1);
    EXPECT_EQ(s.m_nTimeStampTxtFormat, 0);
    EXPECT_EQ(s.m_nRawDataConversion, 'X');

    // From here on s refers to a destroyed object, so the test goes on with the file alone.
    CFormatData::DestroyInstance();
    CXmlConfig* config = Reopen();
    // LeadingZeros is a number in memory but a word in the file: 1 is written as "true" and 0 as
    // "false".
    const std::pair<const char*, const char*> expected[] = {
        {"RawDataFor", "0"},         {"RawDataPresentation", "1"}, {"TimeStampFormat", "2"},
        {"RawMsgPresentation", "0"}, {"StrucruePresentaion", "0"}, {"LeadingZeros", "true"},
        {"TimeStampTxtFormat", "0"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(config->GetChildText(kSection + key), value) << key;
}

TEST_F(FormatDataTest, StoredValuesAreReadAndTheLetterFollowsOnlyWhenWritten) {
    CXmlConfig* config = CXmlConfig::Instance();
    // Every value stored here differs from its default, so a setting that is not read shows up
    // below. They have to be in place before Settings() loads them.
    config->SetAttribute(kSection + "RawDataFor", "1");
    config->SetAttribute(kSection + "RawDataPresentation", "0");
    config->SetAttribute(kSection + "TimeStampFormat", "3");
    config->SetAttribute(kSection + "RawMsgPresentation", "2");
    config->SetAttribute(kSection + "StrucruePresentaion", "1");
    config->SetAttribute(kSection + "LeadingZeros", "false");
    config->SetAttribute(kSection + "TimeStampTxtFormat", "1");

    CFormatData& s = Settings();
    EXPECT_EQ(s.m_nRawDataFor, 1);
    EXPECT_EQ(s.m_nRawDataPresentation, 0);
    EXPECT_EQ(s.m_nTimeStampFormat, 3);
    EXPECT_EQ(s.m_nRawMsgPresentation, 2);
    EXPECT_EQ(s.m_nStrucruePresentaion, 1);
    EXPECT_EQ(s.m_nLeadingZeros, 0);
    EXPECT_EQ(s.m_nTimeStampTxtFormat, 1);
    // Loading does not derive the letter; only writing does.
    EXPECT_EQ(s.m_nRawDataConversion, 'X');
    s.SetParameters();
    EXPECT_EQ(s.m_nRawDataConversion, 'u');
    EXPECT_EQ(Reopen()->GetChildText(kSection + "LeadingZeros"), "false");
}

TEST_F(FormatDataTest, ConversionLetterByPresentation) {
    // Presentation 0 gives 'u' and 1 gives 'X'; 5 and -1 leave the letter as it was. In the first
    // two rows the letter has to change, so a skipped update cannot pass.
    const struct {
        int presentation;
        int before;
        int after;
    } cases[] = {{0, 'X', 'u'}, {1, 'u', 'X'}, {5, 'u', 'u'}, {-1, 'X', 'X'}};
    for (const auto& c : cases) {
        CFormatData& s = Settings();
        s.m_nRawDataPresentation = c.presentation;
        s.m_nRawDataConversion = c.before;
        s.SetParameters();
        EXPECT_EQ(s.m_nRawDataConversion, c.after) << c.presentation;
    }
}

TEST_F(FormatDataTest, InstanceIsCreatedOnceForConcurrentCallers) {
    std::vector<CFormatData*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts and each thread writes its own
    // element, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CFormatData::Instance(); });
    for (std::thread& t : threads)
        t.join();
    // The set folds equal pointers into one entry. Eight null results would fold into one as well,
    // hence the separate null check.
    EXPECT_EQ(std::set<CFormatData*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
}

} // namespace
