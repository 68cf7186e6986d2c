// Device link settings against a temporary settings file: load, save, compare and the log text.
#include "Cores/services/CommSettings.h"
#include "Cores/services/XmlConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test gets its own temporary directory with an orva.xml in it. SetUp binds the CXmlConfig
// singleton to that path, so later calls to Instance() without a path, and the settings calls that
// take none, work on this file.
class CommSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropped first, so that the Instance call below opens the new path and does not return an
        // object bound to an earlier one.
        CXmlConfig::DeleteInstance();
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/orva-commsettings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // Both variables are set before the settings object exists, so whatever is read from the
        // environment while it is built already sees these values.
        setenv("ORVA_HOME", m_dir.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        m_path = m_dir + "/orva.xml";
        ASSERT_NE(CXmlConfig::Instance(m_path.c_str()), nullptr);
    }
    void TearDown() override {
        // The settings object goes before its directory, so it does not outlive the file it was
        // opened on.
        CXmlConfig::DeleteInstance();
        std::filesystem::remove_all(m_dir);
    }
    // What reached the file, read by a fresh settings object.
    CXmlConfig* ReloadFromFile() {
        // Deleting the instance discards the document in memory, so a value that was set but never
        // written cannot satisfy a check. Pointers from earlier Instance calls are invalid after
        // this.
        CXmlConfig::DeleteInstance();
        return CXmlConfig::Instance(m_path.c_str());
    }
    static CCommSettings Sample() {
        // Enabled flag, device, type, driver name and baud rate all differ from the construction
        // defaults, so a field that a load or save skips shows up. Auto-detect and the protocol
        // type are left at their defaults, 0 and 1.
        CCommSettings s;
        s.m_bEnabled = 1;
        s.m_nDevice = 2;
        s.m_eCommType = COMM_TYPE_USB;
        s.m_sDriverName = "ftdi_sio";
        s.m_nComNum = 4;
        s.m_nBaudRate = 921600;
        s.m_sComName = "FT232R USB UART";
        s.m_sComPath = "/dev/ttyUSB0";
        s.m_sSavedComNames = "/dev/ttyUSB0,/dev/ttyACM0,";
        return s;
    }

    std::string m_dir;
    std::string m_path;
};

// These values are not the ones a load falls back to: the next test expects another driver name
// and a baud rate of 0 from an empty section. Keep the two sets apart when changing either.
TEST_F(CommSettingsTest, ConstructionDefaults) {
    const CCommSettings s;
    EXPECT_EQ(s.m_bEnabled, 0);
    EXPECT_EQ(s.m_nDevice, 0);
    EXPECT_EQ(s.m_eCommType, COMM_TYPE_SERIAL);
    EXPECT_EQ(s.m_nProtocolType, 1);
    EXPECT_EQ(s.m_sDriverName, "");
    EXPECT_EQ(s.m_bAutoDetect, 0);
    EXPECT_EQ(s.m_nBaudRate, 6000000);
}

TEST_F(CommSettingsTest, EmptySectionLoadsTheReadDefaults) {
    // Starting from a filled object proves that the load overwrites old values and does not just
    // leave fresh ones alone.
    CCommSettings s = Sample();
    // Sample leaves the protocol type at 1, which is also the read default, so it is moved to 0 to
    // make a skipped field visible.
    s.m_nProtocolType = 0;
    // The new file has no section for device 5. That is no error, and the object takes over the
    // requested number, here 5 in place of 2.
    ASSERT_EQ(s.LoadSettings(5), COMM_SETTINGS_OK);
    EXPECT_EQ(s.m_nDevice, 5);
    EXPECT_EQ(s.m_bEnabled, 0);
    EXPECT_EQ(s.m_eCommType, COMM_TYPE_SERIAL);
    EXPECT_EQ(s.m_nProtocolType, 1);
    EXPECT_EQ(s.m_sDriverName, "USB Serial Port"); // not the empty construction default
    EXPECT_EQ(s.m_bAutoDetect, 0);
    EXPECT_EQ(s.m_nComNum, 0);
    EXPECT_EQ(s.m_nBaudRate, 0); // not 6000000
    EXPECT_EQ(s.m_sComName, "");
    EXPECT_EQ(s.m_sComPath, "");
    EXPECT_EQ(s.m_sSavedComNames, "");
    // The getters stored their defaults in the document.
    EXPECT_EQ(CXmlConfig::Instance()->GetChildText("Communications\\Device_5_Settings\\DriverName"),
              "USB Serial Port");
}

TEST_F(CommSettingsTest, DeviceOutsideTheRangeIsRefused) {
    // Devices 0, 1, 2 and 5 are accepted by other tests here, while -1, 8 and 100 must be refused.
    for (int device : {-1, 8, 100}) {
        SCOPED_TRACE(device);
        CCommSettings s = Sample();
        // The comparison operators ignore this flag, so it gets its own value and its own check
        // after the refused load.
        s.m_bFramedLink = 1;
        const CCommSettings before = s;
        EXPECT_EQ(s.LoadSettings(device), COMM_SETTINGS_INVALID_DEVICE);
        EXPECT_TRUE(s == before);
        EXPECT_EQ(s.m_bFramedLink, 1);
        // Saving takes the device number from the record itself, whereas loading takes it as an
        // argument.
        s.m_nDevice = device;
        EXPECT_EQ(CCommSettings::SaveSettings(s), COMM_SETTINGS_INVALID_DEVICE);
    }
    // A load with a valid number stores defaults in the document. A refused one must not leave
    // even the parent node behind.
    EXPECT_EQ(CXmlConfig::Instance()->FindChild("Communications"), nullptr);
}

TEST_F(CommSettingsTest, CommunicationTypeTextsThatLoad) {
    struct Case {
        const char* stored;
        ECommType expected; // the object starts as a UDP link
    };
    // Surrounding white space is dropped, but the case must match: " USB\t" loads, "usb" does not.
    // A text that is not accepted still returns OK and leaves the type as it was. An empty text
    // behaves the same way, unlike an absent entry, which loads as Serial.
    const Case cases[] = {
        {"Serial", COMM_TYPE_SERIAL}, {" USB\t", COMM_TYPE_USB},    {"usb", COMM_TYPE_UDP},
        {"SERIAL", COMM_TYPE_UDP},    {"TCPClient", COMM_TYPE_UDP}, {"", COMM_TYPE_UDP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CXmlConfig::Instance()->SetAttribute("Communications\\Device_1_Settings\\CommunicationType",
                                             c.stored);
        CCommSettings s;
        s.m_eCommType = COMM_TYPE_UDP;
        ASSERT_EQ(s.LoadSettings(1), COMM_SETTINGS_OK);
        EXPECT_EQ(s.m_eCommType, c.expected);
    }
}

TEST_F(CommSettingsTest, SaveWritesTheSectionAndTheFile) {
    CCommSettings s = Sample();
    ASSERT_EQ(s.SaveSettings(), COMM_SETTINGS_OK);

    CXmlConfig* file = ReloadFromFile();
    const std::string section = "Communications\\Device_2_Settings\\";
    EXPECT_EQ(file->GetChildText(section + "DriverName"), "ftdi_sio");
    EXPECT_EQ(file->GetChildText(section + "ProtocolType"), "RawData");
    EXPECT_EQ(file->GetChildText(section + "CommunicationType"), "USB");
    EXPECT_EQ(file->GetChildText(section + "AutoDetect"), "0");
    EXPECT_EQ(file->GetChildText(section + "COMName"), "FT232R USB UART");
    EXPECT_EQ(file->GetChildText(section + "COMPath"), "/dev/ttyUSB0");
    EXPECT_EQ(file->GetChildText(section + "COMNumber"), "0"); // the path names the port
    EXPECT_EQ(file->GetChildText(section + "BaudRate"), "921600");
    EXPECT_EQ(file->GetChildText(section + "SavedCOMNames"), "/dev/ttyUSB0,/dev/ttyACM0,");
    EXPECT_EQ(file->FindChild(section + "Enabled"), nullptr); // only SetEnabled writes it

    // The flag is already 1 in the object, yet the call must still write it. Otherwise the load
    // below would return the default 0 and the comparison would fail.
    ASSERT_EQ(s.SetEnabled(1), COMM_SETTINGS_OK);
    CCommSettings loaded;
    ASSERT_NE(ReloadFromFile(), nullptr);
    ASSERT_EQ(loaded.LoadSettings(2), COMM_SETTINGS_OK);
    loaded.m_nComNum = s.m_nComNum; // not stored
    EXPECT_TRUE(loaded == s);
    EXPECT_FALSE(loaded != s);
}

TEST_F(CommSettingsTest, SavedValuesDependingOnTheRecord) {
    struct Case {
        const char* name;
        ECommType type;
        int autoDetect;
        const char* comName;
        const char* storedType;
        const char* storedName;
        const char* storedNumber;
    };
    // The last group in parentheses is cut from the name together with the space before it: "a (b)
    // (c)" is stored as "a (b)", and "(COM7)" leaves nothing. A type value without a text of its
    // own is stored as an empty text.
    const Case cases[] = {
        {"serial", COMM_TYPE_SERIAL, 0, "USB Serial Port (COM3)", "Serial", "USB Serial Port", "0"},
        {"auto-detect", COMM_TYPE_SERIAL, 1, "/dev/ttyUSB1", "Serial", "/dev/ttyUSB1", "0"},
        {"tcp client", COMM_TYPE_TCP_CLIENT, 0, "a (b) (c)", "TCPClient", "a (b)", "0"},
        {"tcp server", COMM_TYPE_TCP_SERVER, 0, "(COM7)", "TCPServer", "", "0"},
        {"udp", COMM_TYPE_UDP, 0, "", "UDP", "", "0"},
        {"unknown type", static_cast<ECommType>(3), 0, "x", "", "x", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommSettings s;
        s.m_eCommType = c.type;
        s.m_bAutoDetect = c.autoDetect;
        s.m_sComName = c.comName;
        s.m_nComNum = 7;
        // The cases share the section of device 0, so each save also has to replace what the one
        // before it wrote, such as "a (b)" by an empty name.
        ASSERT_EQ(s.SaveSettings(), COMM_SETTINGS_OK);
        CXmlConfig* file = ReloadFromFile();
        const std::string section = "Communications\\Device_0_Settings\\";
        EXPECT_EQ(file->GetChildText(section + "CommunicationType"), c.storedType);
        EXPECT_EQ(file->GetChildText(section + "COMName"), c.storedName);
        EXPECT_EQ(file->GetChildText(section + "COMNumber"), c.storedNumber);
        EXPECT_EQ(file->GetChildText(section + "AutoDetect"), c.autoDetect ? "1" : "0");
    }
}

TEST_F(CommSettingsTest, ComparisonLeavesOutTheLastTwoFurtherValues) {
    const CCommSettings base = Sample();
    struct Case {
        const char* name;
        void (*change)(CCommSettings&);
        bool equal;
    };
    // Each case changes one field of a copy, so a wrong result points at that field. Text compares
    // with case: "FTDI_SIO" is not equal to "ftdi_sio".
    const Case cases[] = {
        {"framed-link flag", [](CCommSettings& s) { s.m_bFramedLink = 1; }, true},
        {"further value 3", [](CCommSettings& s) { s.m_nExtraValue3 = 9; }, true},
        {"further value 1", [](CCommSettings& s) { s.m_nExtraValue = 9; }, false},
        {"enabled", [](CCommSettings& s) { s.m_bEnabled = 0; }, false},
        {"protocol", [](CCommSettings& s) { s.m_nProtocolType = 0; }, false},
        {"driver case", [](CCommSettings& s) { s.m_sDriverName = "FTDI_SIO"; }, false},
        {"saved names", [](CCommSettings& s) { s.m_sSavedComNames.clear(); }, false},
        {"baud rate", [](CCommSettings& s) { s.m_nBaudRate = 115200; }, false},
        {"port path", [](CCommSettings& s) { s.m_sComPath = "/dev/ttyUSB1"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommSettings other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.equal ? 1 : 0);
        EXPECT_EQ(other != base, c.equal ? 0 : 1);
    }
    CCommSettings copy;
    copy = base;
    // Set after the assignment, so the 5 can reach the last object only through the copy
    // constructor.
    copy.m_bFramedLink = 5;
    CCommSettings copied(copy);
    EXPECT_EQ(copied.m_bFramedLink, 5); // copied, though not compared
}

TEST_F(CommSettingsTest, LogText) {
    struct Case {
        ECommType type;
        int autoDetect;
        const char* expected;
    };
    const Case cases[] = {
        {COMM_TYPE_SERIAL, 0,
         "Dev 3 - Communication settings: AutoDetect: OFF, CommType: Serial, COMName: ttyS1, "
         "COMPath: /dev/ttyS1"},
        {COMM_TYPE_TCP_SERVER, 1,
         "Dev 3 - Communication settings: AutoDetect: ON, CommType: TCP Server, COMName: ttyS1, "
         "COMPath: /dev/ttyS1"},
        {COMM_TYPE_UDP, 0,
         "Dev 3 - Communication settings: AutoDetect: OFF, CommType: USB, COMName: ttyS1, "
         "COMPath: /dev/ttyS1"},
    };
    for (const Case& c : cases) {
        CCommSettings s;
        s.m_nDevice = 3;
        s.m_eCommType = c.type;
        s.m_bAutoDetect = c.autoDetect;
        s.m_sComName = "ttyS1";
        s.m_sComPath = "/dev/ttyS1";
        // The COM number is set to show that it does not appear in the expected text.
        s.m_nComNum = 6;
        EXPECT_EQ(s.SettingsToLog(), c.expected);
    }
}

} // namespace
