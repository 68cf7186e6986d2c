// The link settings dialog: reads the device's section, lists the ports, names and rates, and
// stores what the user chose.
#include "Communications/DevCommSettingsDialog.h"

#include "Communications/CommLog.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/SessionManager.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/services/XmlConfig.h"
#include "ORVA/ButtonST.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace {

// Edits the serial link of a device. OnInitDialog fills the boxes from the configuration and the
// port list, and OnOK reads them back into m_Settings, saves that and closes, after which the
// caller takes m_Settings from the dialog. The configuration decides whether a port is picked
// directly or by a saved name; both boxes share one place and just one is visible. Ports are shown
// as "<name> (<path>)", and the path is what identifies a port.
constexpr const char* kModuleFile = "libCommunications.so";

// The cast matters because std::isspace is undefined for negative char values, which bytes outside
// ASCII can have. Text of blanks alone gives an empty string, as begin then reaches end.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

// ---- CEditDevNum ----

CEditDevNum::CEditDevNum(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("4038"));
    SetNumber(0);
}

// Clamps to 0 to 13, so -1 becomes 0 and 14 becomes 13. Above 7 the title is not rewritten:
// stepping from 7 to 8 stores 8 and leaves "Device 7" in place. OnOK reads the title, not this
// number.
void CEditDevNum::SetNumber(int number) {
    m_nNumber = std::clamp(number, 0, kMax);
    if (m_nNumber <= kShownMax)
        setTitle(QStringLiteral("%1 %2").arg(QStringLiteral("Device")).arg(m_nNumber));
}

void CEditDevNum::Step(bool towardsUser) {
    SetNumber(m_nNumber + (towardsUser ? 1 : -1));
}

// Each wheel event moves one step however large its delta is, and a purely horizontal one moves
// none. Accepting the event keeps it from reaching the parent widget.
void CEditDevNum::wheelEvent(QWheelEvent* event) {
    // A negative delta is the wheel turned towards the user.
    if (event->angleDelta().y() != 0)
        Step(event->angleDelta().y() < 0);
    event->accept();
}

// ---- CComboCOM ----

bool CComboCOM::SelectByPath(const std::string& path) {
    // Entries are compared by path because names may repeat or change. An empty path matches
    // nothing, even an entry without a path, and falls through to the first entry.
    for (int i = 0; i < count(); ++i)
        if (CSerialPortList::PathInName(itemText(i).toStdString()) == path && !path.empty()) {
            setCurrentIndex(i);
            return true;
        }
    if (count() > 0)
        setCurrentIndex(0);
    return false;
}

void CComboCOM::ShowEmpty() {
    // This sets the edit text without adding an item, which works only because the box is made
    // editable. GetUARTSetting compares against the same text to recognise that there is no port.
    if (count() == 0)
        setEditText(QString::fromLatin1(kNoPort));
}

// ---- CDEVSettingsDlg ----

const std::vector<int>& CDEVSettingsDlg::BaudRates() {
    static const std::vector<int> rates{110,   300,   1200,   2400,   4800,   9600,  19200,
                                        38400, 57600, 115200, 230400, 460800, 921600};
    return rates;
}

CDEVSettingsDlg::CDEVSettingsDlg(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("Communications Settings"));
    auto* layout = new QVBoxLayout(this);
    m_pGroup = new CEditDevNum(this);
    auto* grid = new QGridLayout(m_pGroup);
    m_pSerial = new QRadioButton(QStringLiteral("Serial"), m_pGroup);
    m_pSerial->setObjectName(QStringLiteral("4013"));
    m_pSerial->hide();
    m_pPortLabel = new QLabel(QStringLiteral("Serial Port"), m_pGroup);
    m_pPortLabel->setObjectName(QStringLiteral("4029"));
    m_pComboCom = new CComboCOM(m_pGroup);
    m_pComboCom->setObjectName(QStringLiteral("4011"));
    m_pComboCom->setEditable(true);
    m_pComboName = new CComboDevName(m_pGroup);
    m_pComboName->setObjectName(QStringLiteral("4024"));
    m_pComboName->setEditable(true);
    m_pComboName->hide();
    auto* baudLabel = new QLabel(QStringLiteral("Baud Rate"), m_pGroup);
    baudLabel->setObjectName(QStringLiteral("4031"));
    m_pComboBaud = new QComboBox(m_pGroup);
    m_pComboBaud->setObjectName(QStringLiteral("4012"));
    m_pComboBaud->setEditable(true);
    m_pAutoDetect = new QCheckBox(QStringLiteral("Auto Detection"), m_pGroup);
    m_pAutoDetect->setObjectName(QStringLiteral("4007"));
    m_pAutoDetect->hide();
    grid->addWidget(m_pPortLabel, 0, 0);
    grid->addWidget(m_pComboCom, 0, 1);
    // Both boxes occupy the same grid cell, and ShowSerialControls makes exactly one of them
    // visible.
    grid->addWidget(m_pComboName, 0, 1);
    grid->addWidget(baudLabel, 1, 0);
    grid->addWidget(m_pComboBaud, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(m_pGroup);

    auto* buttons = new QHBoxLayout;
    auto* ok = new CButtonST(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->SetDefault(true);
    auto* cancel = new CButtonST(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    resize(400, 150);
}

// The last " (" is used because a name may hold parentheses itself: "Modem (A) (/dev/ttyS0)" gives
// "Modem (A)". An entry without one is taken whole as the name.
std::string CDEVSettingsDlg::NameOfEntry(const std::string& entry) {
    const size_t open = entry.rfind(" (");
    return Trim(open == std::string::npos ? entry : entry.substr(0, open));
}

// For "a,b,c" the result is a and b, since c has no comma after it. GetUARTSetting therefore ends
// every name with a comma, the last included.
std::vector<std::string> CDEVSettingsDlg::ParseSavedNames(const std::string& saved) {
    std::vector<std::string> names;
    size_t start = 0;
    while (names.size() < 5) {
        const size_t comma = saved.find(',', start);
        if (comma == std::string::npos)
            break;
        names.push_back(saved.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// "Device 7" gives 7, while "Device x" and "Device " give -1. The size check is needed because
// all_of is true for an empty range and atoi would then return 0, a valid device number.
int CDEVSettingsDlg::DeviceNumberOf(const std::string& caption) {
    const std::string prefix = "Device ";
    if (caption.compare(0, prefix.size(), prefix) != 0 || caption.size() == prefix.size())
        return -1;
    const std::string digits = caption.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return -1;
    return std::atoi(digits.c_str());
}

void CDEVSettingsDlg::ShowSerialControls() {
    const bool byName = m_bAutoDetect != 0;
    m_pComboName->setVisible(byName);
    m_pComboCom->setVisible(!byName);
}

bool CDEVSettingsDlg::OnInitDialog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    m_pGroup->SetNumber(0);

    CXmlConfig* config = CXmlConfig::Instance();
    const std::string section = CCommSettings::SectionOf(0) + "\\";
    // The second argument of each read is the default for a missing entry, so an empty section
    // gives a serial link at 115200 without auto detection.
    const std::string commType =
        Trim(config->GetAttributeValue(section + "CommunicationType", "Serial"));
    const int autoDetect = config->GetAttributeInt(section + "AutoDetect", 0);
    const std::string comPath = Trim(config->GetAttributeValue(section + "COMPath", ""));
    const int baudRate = config->GetAttributeInt(section + "BaudRate", 115200);
    const std::string saved = config->GetAttributeValue(section + "SavedCOMNames", "");
    m_Settings.m_sDriverName = config->GetAttributeValue(section + "DriverName", "USB Serial Port");

    m_bAutoDetect = autoDetect != 0 ? 1 : 0;
    m_pAutoDetect->setChecked(m_bAutoDetect != 0);

    std::vector<std::string> ports;
    CSerialPortList::GetAllSerialPort(ports);
    // Sorting gives a stable order, and the findText test adds a port once even if the enumeration
    // reports it twice.
    std::sort(ports.begin(), ports.end());
    for (const std::string& port : ports)
        if (m_pComboCom->findText(QString::fromStdString(port)) < 0)
            m_pComboCom->addItem(QString::fromStdString(port));
    if (!m_pComboCom->SelectByPath(comPath) && !comPath.empty()) {
        // A port the enumeration does not list (a pseudo-terminal, a modem not plugged in yet)
        // keeps an entry of its own: otherwise OK would move the device to the first listed port.
        std::string name = Trim(config->GetAttributeValue(section + "COMName", ""));
        // Without a stored name the last part of the path stands in: "/dev/pts/3" is listed as "3
        // (/dev/pts/3)". The entry keeps the usual form, so the path can be read back from it on
        // OK.
        if (name.empty())
            name = std::filesystem::path(comPath).filename().string();
        m_pComboCom->addItem(QString::fromStdString(name + " (" + comPath + ")"));
        m_pComboCom->setCurrentIndex(m_pComboCom->count() - 1);
    }
    // This comes after the configured port was added, so the "no port" text appears only when
    // there is neither a listed nor a configured port.
    m_pComboCom->ShowEmpty();

    std::vector<std::string> names = ParseSavedNames(saved);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        m_pComboName->addItem(QString::fromStdString(name));
    if (m_pComboName->count() > 0)
        m_pComboName->setCurrentIndex(0);

    for (int rate : BaudRates())
        m_pComboBaud->addItem(QString::number(rate));
    int index = m_pComboBaud->findText(QString::number(baudRate));
    // A configured rate outside the list is appended rather than replaced. With the 13 standard
    // rates, 250000 becomes the fourteenth item and index is 13.
    if (index < 0) {
        m_pComboBaud->addItem(QString::number(baudRate));
        index = m_pComboBaud->count() - 1;
    }
    m_pComboBaud->setCurrentIndex(index);

    m_pSerial->setChecked(commType == "Serial");
    // The radio button is hidden but still drives the boxes: another configured link type leaves
    // both of them disabled. Their text can still be read on OK.
    m_pComboCom->setEnabled(m_pSerial->isChecked());
    m_pComboBaud->setEnabled(m_pSerial->isChecked());
    ShowSerialControls();
    return true;
}

// Clears the port fields first, so that with no port available the path and name end up empty
// instead of keeping older values. With auto detection, the chosen name first selects the port
// entry, and the common part below then reads that entry.
void CDEVSettingsDlg::GetUARTSetting() {
    m_Settings.m_nComNum = 0;
    m_Settings.m_sComName.clear();
    m_Settings.m_sComPath.clear();
    m_Settings.m_bAutoDetect = m_bAutoDetect;
    if (m_bAutoDetect) {
        std::string savedNames;
        // Only the text before the first '#' counts as the name, so "Modem#2" gives "Modem".
        const std::string typed = m_pComboName->currentText().section('#', 0, 0).toStdString();
        savedNames = typed + ",";
        int others = 0;
        // The chosen name goes first and is skipped when met again, followed by up to 8 others.
        // ParseSavedNames reads back only the first 5, so the newest choice is sure to be among
        // them.
        for (int i = 0; i < m_pComboName->count() && others < 8; ++i) {
            const std::string name = m_pComboName->itemText(i).toStdString();
            if (name == typed)
                continue;
            savedNames += name + ",";
            ++others;
        }
        m_Settings.m_sSavedComNames = savedNames;
        int found = -1;
        // The name may be just a part of the entry text, and the first match wins. Without a match
        // the port box keeps its selection, which is then used as it is.
        for (int i = 0; i < m_pComboCom->count() && found < 0; ++i)
            if (m_pComboCom->itemText(i).contains(QString::fromStdString(typed)))
                found = i;
        if (found >= 0)
            m_pComboCom->setCurrentIndex(found);
        else
            Logging::Log(LOG_WARN, LOG_LOCATION("CDEVSettingsDlg", "GetUARTSetting"),
                         "GetFirstValidCom return %d!", found);
        Logging::Log(LOG_INFO, LOG_LOCATION("CDEVSettingsDlg", "GetUARTSetting"),
                     "User input the AutoDetect Serial Port name is: %s", typed.c_str());
    }
    const std::string entry = m_pComboCom->currentText().toStdString();
    if (entry != CComboCOM::kNoPort) {
        m_Settings.m_sComPath = CSerialPortList::PathInName(entry);
        m_Settings.m_sComName = NameOfEntry(entry);
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CDEVSettingsDlg", "GetUARTSetting"),
                 "Device %d - Connected device name: %s", m_nDefaultDevNum,
                 m_Settings.m_sComName.c_str());
    // The rate box is editable, and toInt gives 0 for text that is not a number.
    m_Settings.m_nBaudRate = m_pComboBaud->currentText().trimmed().toInt();
}

void CDEVSettingsDlg::OnOK() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    // The title is parsed back into a number. A -1 stays in m_nDefaultDevNum, where the device
    // panel checks it, while the settings themselves fall back to device 0.
    m_nDefaultDevNum = DeviceNumberOf(m_pGroup->title().toStdString());
    m_Settings.m_nDevice = m_nDefaultDevNum < 0 ? 0 : m_nDefaultDevNum;
    // The serial settings are always taken: the radio is hidden, so nothing else can be chosen.
    m_Settings.m_eCommType = COMM_TYPE_SERIAL;
    GetUARTSetting();
    // The protocol follows from the rate, so this must come after GetUARTSetting: 115200 gives 0
    // and another rate, such as 9600, gives 1.
    m_Settings.m_nProtocolType = m_Settings.m_nBaudRate == 115200 ? 0 : 1;
    // The driver is looked up with the newly chosen port, so the port fields must be filled by
    // now. If none is found, the name read in OnInitDialog is saved again.
    const std::string driver = CSessionManager::Instance()->GetCurrDrvName(m_Settings);
    if (!driver.empty())
        m_Settings.m_sDriverName = driver;
    m_Settings.SaveSettings();
    EndDialog(IDOK);
}
