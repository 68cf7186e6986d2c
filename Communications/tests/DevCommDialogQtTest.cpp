// The device panel and the settings dialog, offscreen: the baud list, the stored protocol, the
// enable box against the session, the caption and name rules and the saved names.
#include "Communications/DevCommDialog.h"
#include "Communications/DevCommSettingsDialog.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/SessionManager.h"
#include "Communications/tests/SessionTestSupport.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSim.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" {
// Entry points used by the last test. With C linkage the symbol carries no parameter types, so the
// linker would not notice if a signature here differed from the definition.
int LoadModulePane(int);
int ActiveDevDlg();
int GetIconResourceID(int* id);
void Term(int);
}

namespace {

// The configuration and the session are process-wide, so what one test stores or leaves enabled
// can reach the next unless it is undone.
class DevCommDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        m_config = CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        m_ports = std::make_shared<SessionTest::CFakePorts>();
        CSerialPortList::SetEnumerator(m_ports);
    }
    // Disabling comes first, so a link that a test left open is closed while the fake port list is
    // still in place.
    void TearDown() override {
        CSessionManager::Instance()->Disable(0);
        CSerialPortList::SetEnumerator(nullptr);
    }
    // Writes directly into device 0's section, past the dialogs, so a test can set up what they
    // will find when they load.
    void Store(const char* key, const std::string& value) {
        m_config->SetAttribute(CCommSettings::SectionOf(0) + "\\" + key, value);
    }
    // The fallback -99 differs from the 0 and 1 the tests expect, so a missing key fails the
    // comparison instead of passing as 0.
    int StoredInt(const char* key) {
        return m_config->GetAttributeInt(CCommSettings::SectionOf(0) + "\\" + key, -99);
    }
    // Runs the settings dialog's OK with the port and rate the test picks.
    CCommSettings RunOk(const std::string& rate) {
        // The dialog is driven by direct calls, without showing it or running an event loop. Its
        // settings are returned by value because the dialog ends with this function.
        CDEVSettingsDlg dialog;
        dialog.OnInitDialog();
        dialog.m_pComboBaud->setEditText(QString::fromStdString(rate));
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), CThemedDialog::IDOK);
        return dialog.m_Settings;
    }
    // Polls for about 10 seconds at most, 1000 rounds of 10 ms. Work posted to the UI thread runs
    // inside processEvents, so a plain sleep would wait in vain. After the last round done() is
    // asked once more and gives the result.
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    StreamTest::CTempHome m_home;
    CXmlConfig* m_config = nullptr;
    std::shared_ptr<SessionTest::CFakePorts> m_ports;
};

// The fixed list has 13 rates. 921600 and 115200 are among them and leave the count alone; 3000000
// is not, so it is added and selected, which makes 14.
TEST_F(DevCommDialogs, BaudListTakesAnUnlistedRateAsAFourteenthEntry) {
    struct Case {
        const char* stored;
        int entries;
        const char* selected;
    };
    for (const Case& c : {Case{"3000000", 14, "3000000"}, Case{"921600", 13, "921600"},
                          Case{"115200", 13, "115200"}}) {
        SCOPED_TRACE(c.stored);
        Store("BaudRate", c.stored);
        CDEVSettingsDlg dialog;
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_pComboBaud->count(), c.entries);
        EXPECT_EQ(dialog.m_pComboBaud->currentText().toStdString(), c.selected);
    }
}

// The protocol follows from the rate: 115200 gives 0, while 921600 and 6000000 give 1. The stored
// port must stay chosen although another one is listed too.
TEST_F(DevCommDialogs, OkStoresTheChosenPortAndProtocolByRate) {
    m_ports->Set({SessionTest::Port("/dev/ttyUSB1"), SessionTest::Port("/dev/ttyUSB0")});
    Store("COMPath", "/dev/ttyUSB1");
    // No "CommunicationType" stored: the serial settings are taken all the same.
    struct Case {
        const char* rate;
        int protocol;
    };
    for (const Case& c : {Case{"115200", 0}, Case{"921600", 1}, Case{"6000000", 1}}) {
        SCOPED_TRACE(c.rate);
        const CCommSettings settings = RunOk(c.rate);
        EXPECT_EQ(settings.m_eCommType, COMM_TYPE_SERIAL);
        EXPECT_EQ(settings.m_sComPath, "/dev/ttyUSB1");
        EXPECT_EQ(settings.m_sComName, "ModemSim Port");
        EXPECT_EQ(settings.m_nBaudRate, std::stoi(c.rate));
        EXPECT_EQ(settings.m_nProtocolType, c.protocol);
        CCommSettings stored;
        // Loading into a fresh record shows that OK wrote the configuration and did not just fill
        // m_Settings.
        stored.LoadSettings(0);
        EXPECT_EQ(stored.m_sComPath, "/dev/ttyUSB1");
        EXPECT_EQ(stored.m_nBaudRate, std::stoi(c.rate));
    }
}

// The box holds the listed port and the stored one, hence two entries. Without a stored name the
// last part of the path serves as name, so /dev/pts/7 is shown as "7 (/dev/pts/7)" and "7" is what
// OK keeps.
TEST_F(DevCommDialogs, AnUnlistedPortKeepsItsEntryAndOkKeepsIt) {
    // A pseudo-terminal or an unplugged modem is not enumerated; OK must not move the device.
    m_ports->Set({SessionTest::Port("/dev/ttyUSB0")});
    struct Case {
        const char* name; // stored COMName
        const char* entry;
        const char* storedName;
    };
    for (const Case& c : {Case{"", "7 (/dev/pts/7)", "7"},
                          Case{"Bench modem", "Bench modem (/dev/pts/7)", "Bench modem"}}) {
        SCOPED_TRACE(c.entry);
        Store("COMPath", "/dev/pts/7");
        Store("COMName", c.name);
        CDEVSettingsDlg dialog;
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_pComboCom->count(), 2);
        EXPECT_EQ(dialog.m_pComboCom->currentText().toStdString(), c.entry);
        dialog.OnOK();
        EXPECT_EQ(dialog.m_Settings.m_sComPath, "/dev/pts/7");
        EXPECT_EQ(dialog.m_Settings.m_sComName, c.storedName);
    }
    m_config->RemoveNode(CCommSettings::SectionOf(0)); // the settings outlive the test's home
}

// The placeholder text must not be taken for a path or a name. The case needs a configuration
// without a COMPath, since a leftover one would be shown as an entry; the test above removes the
// section at its end.
TEST_F(DevCommDialogs, NoPortShowsTheEmptyTextAndStoresNoPath) {
    CDEVSettingsDlg dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_pComboCom->currentText().toStdString(), CComboCOM::kNoPort);
    dialog.OnOK();
    EXPECT_EQ(dialog.m_Settings.m_sComPath, "");
    EXPECT_EQ(dialog.m_Settings.m_sComName, "");
}

TEST_F(DevCommDialogs, SavedNamesBothWays) {
    Store("AutoDetect", "1");
    Store("SavedCOMNames", "Beta,Alpha,Gamma");
    m_ports->Set({SessionTest::Port("/dev/ttyUSB0", "ftdi_sio", "Gamma Modem")});
    CDEVSettingsDlg dialog;
    dialog.OnInitDialog();
    // "Gamma" has no comma after it, so only two names are read, sorted.
    ASSERT_EQ(dialog.m_pComboName->count(), 2);
    EXPECT_EQ(dialog.m_pComboName->itemText(0).toStdString(), "Alpha");
    EXPECT_EQ(dialog.m_pComboName->currentText().toStdString(), "Alpha");
    // The part from "#" on is dropped and the name moves to the front, ahead of Alpha and Beta.
    // The text written ends in a comma, which the reader needs in order to count the last name.
    dialog.m_pComboName->setEditText(QStringLiteral("Gamma#2"));
    dialog.GetUARTSetting();
    EXPECT_EQ(dialog.m_Settings.m_sSavedComNames, "Gamma,Alpha,Beta,");
    EXPECT_EQ(dialog.m_Settings.m_sComPath, "/dev/ttyUSB0");
    EXPECT_EQ(dialog.m_Settings.m_bAutoDetect, 1);

    // Seven properly ended names go in and the first five come out: the list is limited to five.
    const std::vector<std::string> many = CDEVSettingsDlg::ParseSavedNames("a,b,c,d,e,f,g,");
    EXPECT_EQ(many, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(DevCommDialogs, NameAndDeviceNumberRules) {
    // Only the last parenthesis is taken as the path, so "Serial (x)" keeps its own pair; leading
    // blanks go as well. An entry without a parenthesis is returned whole.
    const std::pair<const char*, const char*> names[] = {
        {"ModemSim Port (/dev/pts/3)", "ModemSim Port"},
        {"  Serial (x) (/dev/ttyS0)", "Serial (x)"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
    };
    for (const auto& [entry, name] : names)
        EXPECT_EQ(CDEVSettingsDlg::NameOfEntry(entry), name) << entry;
    // The whole number after "Device " counts, so "Device 10" gives 10 and not 1. A caption
    // without a number or with another prefix gives -1, which cannot be mixed up with device 0.
    const std::pair<const char*, int> numbers[] = {
        {"Device 0", 0}, {"Device 10", 10}, {"Device 7", 7}, {"Device ", -1}, {"Dev 1", -1}};
    for (const auto& [caption, number] : numbers)
        EXPECT_EQ(CDEVSettingsDlg::DeviceNumberOf(caption), number) << caption;
}

// An empty name makes the caption fall back to the bare path, without parentheses. The link text
// depends on m_bFramedLink alone here, as nothing else changes between the two checks.
TEST_F(DevCommDialogs, CaptionAndLinkType) {
    CCommSettings s;
    s.m_sComName = "ModemSim Port";
    s.m_sComPath = "/dev/pts/4";
    EXPECT_EQ(CDevCommDialog::CaptionText(s), "ModemSim Port (/dev/pts/4)");
    s.m_sComName.clear();
    EXPECT_EQ(CDevCommDialog::CaptionText(s), "/dev/pts/4");
    EXPECT_EQ(CDevCommDialog::LinkTypeText(s), "Serial");
    s.m_bFramedLink = 1;
    EXPECT_EQ(CDevCommDialog::LinkTypeText(s), "R_Serial");
}

// Number and title part above 7. Seven steps up give 7; ten more would make 17 but stop at 13,
// with the title still at 7. Twenty steps down would pass below 0 and stop there.
TEST_F(DevCommDialogs, DeviceNumberFollowsTheWheelAndShowsUpToSeven) {
    CEditDevNum number;
    for (int i = 0; i < 7; ++i)
        number.Step(true);
    EXPECT_EQ(number.title().toStdString(), "Device 7");
    for (int i = 0; i < 10; ++i)
        number.Step(true);
    EXPECT_EQ(number.GetNumber(), 13);
    EXPECT_EQ(number.title().toStdString(), "Device 7"); // not shown above 7
    for (int i = 0; i < 20; ++i)
        number.Step(false);
    EXPECT_EQ(number.GetNumber(), 0);
    EXPECT_EQ(number.title().toStdString(), "Device 0");
}

TEST_F(DevCommDialogs, PanelEnabledAtStartOpensThePtyAndUntickingDisables) {
    ModemSim::CModemSim sim;
    Store("COMPath", sim.SlavePath());
    Store("CommunicationType", "Serial");
    Store("BaudRate", "6000000");
    // The enabled flag is stored before the panel exists, so OnInitDialog finds it and starts the
    // device without a click.
    CCommSettings enabled;
    enabled.LoadSettings(0);
    enabled.SetEnabled(1);

    CDevCommDialog panel;
    panel.OnInitDialog();
    EXPECT_TRUE(panel.m_pCheck->isChecked());
    EXPECT_EQ(panel.m_pBaudRate->text().toStdString(), "6000000");
    CSessionManager* session = CSessionManager::Instance();
    ASSERT_TRUE(WaitFor([&] { return session->GetDeviceState(0) == 1; }));
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    // The session can report state 1 before the box is usable again. A click on a disabled Qt
    // button does nothing, so the test has to wait for the box itself.
    ASSERT_TRUE(WaitFor([&] { return panel.m_pCheck->isEnabled(); }));

    panel.m_pCheck->click();
    // A device that was switched off has state -1, as against 0 for one that lost its port.
    ASSERT_TRUE(WaitFor([&] { return session->GetDeviceState(0) == -1; }));
    EXPECT_EQ(StoredInt("Enabled"), 0);
    ASSERT_TRUE(WaitFor([&] { return panel.m_pCheck->isEnabled(); }));
    EXPECT_FALSE(panel.m_pCheck->isChecked());
}

TEST_F(DevCommDialogs, ConnectedSettingsAndStateMessagesTickTheBox) {
    CDevCommDialog panel;
    CCommSettings connected;
    connected.m_sComName = "ModemSim Port";
    connected.m_sComPath = "/dev/pts/9";
    connected.m_nBaudRate = 921600;
    // From another thread, as the session manager calls it: applied on the UI thread.
    std::thread([&] { CDevCommDialog::SettingsFunc(&panel, connected); }).join();
    // The thread has ended by now, but the change is applied on this thread, so WaitFor must run
    // the event loop to let it happen.
    ASSERT_TRUE(WaitFor([&] { return panel.m_pCheck->isChecked(); }));
    EXPECT_EQ(panel.m_pCaption->text().toStdString(), "ModemSim Port (/dev/pts/9)");
    EXPECT_EQ(panel.m_pBaudRate->text().toStdString(), "921600");

    // Calls the panel's message handler directly, with the device number first and a settings
    // pointer second. It answers 0 for a message it takes and -1 for one it refuses.
    const auto message = [&](uint32_t id, int device, const CCommSettings* settings) {
        return panel.OnWindowMessage(id, device, reinterpret_cast<Platform::LPARAM>(settings));
    };
    // The panel shows device 0, so a message about device 3 is refused and the tick stays.
    EXPECT_EQ(message(CDevCommDialog::WM_DEVICE_DISABLED, 3, nullptr), -1);
    EXPECT_TRUE(panel.m_pCheck->isChecked());
    EXPECT_EQ(message(CDevCommDialog::WM_DEVICE_DISABLED, 0, nullptr), 0);
    EXPECT_FALSE(panel.m_pCheck->isChecked());
    CCommSettings other = connected;
    other.m_nDevice = 2;
    // Two refusals that must leave the box alone: the settings name device 2 although the first
    // argument says 0, and a null pointer brings no settings at all.
    EXPECT_EQ(message(CDevCommDialog::WM_DEVICE_ENABLED, 0, &other), -1);
    EXPECT_EQ(message(CDevCommDialog::WM_DEVICE_ENABLED, 0, nullptr), -1);
    EXPECT_FALSE(panel.m_pCheck->isChecked());
    EXPECT_EQ(message(CDevCommDialog::WM_DEVICE_ENABLED, 0, &connected), 0);
    EXPECT_TRUE(panel.m_pCheck->isChecked());
    EXPECT_TRUE(panel.m_pCheck->isEnabled());
    // Taking the message also writes to the configuration, both the flag and the settings that
    // came with it.
    EXPECT_EQ(StoredInt("Enabled"), 1);
    CCommSettings stored;
    stored.LoadSettings(0);
    EXPECT_EQ(stored.m_sComPath, "/dev/pts/9");
}

// Last in the file: Term ends the process-wide session for good.
TEST_F(DevCommDialogs, ModuleLoadsAHiddenPanelShowsItAndTermEndsTheSession) {
    EXPECT_EQ(ActiveDevDlg(), 0); // no panel yet
    int icon = 0;
    EXPECT_EQ(GetIconResourceID(&icon), 1);
    EXPECT_EQ(icon, 128);
    EXPECT_EQ(LoadModulePane(0), 1);
    EXPECT_EQ(LoadModulePane(0), 1); // once only
    // The module's entry points hand out no pointer to the panel, so it is looked up among Qt's
    // top-level widgets. Finding exactly one also proves that the second LoadModulePane made no
    // other.
    std::vector<CDevCommDialog*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<CDevCommDialog*>(widget))
            panels.push_back(panel);
    ASSERT_EQ(panels.size(), 1u);
    // A QPointer becomes null when its widget is deleted. That lets the checks below tell a hidden
    // panel from a destroyed one without touching freed memory.
    QPointer<CDevCommDialog> panel = panels.front();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(ActiveDevDlg(), 1);
    EXPECT_TRUE(panel->isVisible());
    // OK hides the panel and keeps the object; it is Term that destroys it.
    panel->OnOK();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel.isNull());

    Term(0);
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(CSessionManager::Instance()->IsTerminated());
    EXPECT_EQ(CSessionManager::Instance()->GetDeviceState(0), -1);
}

} // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
