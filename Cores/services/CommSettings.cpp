// Loading, saving and comparing the link settings of one device.
#include "Cores/services/CommSettings.h"

#include "Cores/services/XmlConfig.h"

#include "Platform/Format.h"

#include <cstdio>

namespace {

// Strips blanks from both ends. For " COM3\r\n", first is 1 and last is 4, so four characters,
// "COM3", are kept.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    // Blank or empty text has to leave here: substr with npos as its start would throw
    // std::out_of_range.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Gives the text that stands for a link type in the settings file. LoadSettings compares against
// the same spelling, so a changed word here must change there too.
const char* CommTypeValue(ECommType type) {
    switch (type) {
    case COMM_TYPE_USB:
        return "USB";
    case COMM_TYPE_SERIAL:
        return "Serial";
    case COMM_TYPE_TCP_CLIENT:
        return "TCPClient";
    case COMM_TYPE_TCP_SERVER:
        return "TCPServer";
    case COMM_TYPE_UDP:
        return "UDP";
    }
    // Reached only by a value that is none of the enumerators, such as a number cast to ECommType.
    return "";
}

// A port name shown with its bracketed port, "USB Serial Port (COM3)", is stored without it.
std::string StoredComName(const std::string& name) {
    // The search runs from the end, so an earlier bracket in the name survives. In "USB Serial
    // Port (COM3)" the bracket is at index 16; the 16 characters before it are kept and Trim drops
    // the space left at their end.
    const size_t bracket = name.rfind('(');
    if (bracket == std::string::npos)
        return name;
    return Trim(name.substr(0, bracket));
}

bool IsValidDevice(int device) {
    return device >= 0 && device <= CCommSettings::kMaxDevice;
}

} // namespace

// Device 3 gives "Communications\Device_3_Settings". The longest int takes 11 characters, which
// makes 42 with the fixed text, so the 64-byte buffer cannot cut the name short.
std::string CCommSettings::SectionOf(int device) {
    char section[64];
    std::snprintf(section, sizeof section, "Communications\\Device_%d_Settings", device);
    return section;
}

// Flags are compared as plain integers, so 1 and 2 would count as different. LoadSettings and
// SetEnabled reduce flags to 0 or 1 for that reason to hold no surprise here.
int CCommSettings::operator==(const CCommSettings& other) const {
    return m_bEnabled == other.m_bEnabled && m_nDevice == other.m_nDevice &&
           m_eCommType == other.m_eCommType && m_nProtocolType == other.m_nProtocolType &&
           m_sDriverName == other.m_sDriverName && m_bAutoDetect == other.m_bAutoDetect &&
           m_nExtraValue == other.m_nExtraValue && m_nComNum == other.m_nComNum &&
           m_nBaudRate == other.m_nBaudRate && m_sComName == other.m_sComName &&
           m_sComPath == other.m_sComPath &&
           m_sSavedComNames == other.m_sSavedComNames;
}

ECommSettingsErr CCommSettings::LoadSettings(int device) {
    // The check comes before the first assignment, which is what leaves the object untouched for a
    // bad index.
    if (!IsValidDevice(device))
        return COMM_SETTINGS_INVALID_DEVICE;
    CXmlConfig* config = CXmlConfig::Instance();
    const std::string section = SectionOf(device) + "\\";
    m_nDevice = device;

    // The values are first gathered in locals and the fields are set afterwards. m_nExtraValue,
    // m_bFramedLink and m_nExtraValue3 are not in the file and keep what they held before the
    // load.
    const int enabled = config->GetAttributeInt(section + "Enabled", 0);
    Trim(config->GetAttributeValue(section + "ProtocolType", "RawData")); // read, not interpreted
    const std::string commType =
        Trim(config->GetAttributeValue(section + "CommunicationType", "Serial"));
    const std::string driver = config->GetAttributeValue(section + "DriverName", "USB Serial Port");
    const int autoDetect = config->GetAttributeInt(section + "AutoDetect", 0);
    const std::string comName = config->GetAttributeValue(section + "COMName", "");
    const std::string comPath = Trim(config->GetAttributeValue(section + "COMPath", ""));
    const int comNum = config->GetAttributeInt(section + "COMNumber", 0);
    // A section without a baud rate gives 0 here, not the 6000000 of a newly constructed object.
    const int baudRate = config->GetAttributeInt(section + "BaudRate", 0);
    const std::string saved = config->GetAttributeValue(section + "SavedCOMNames", "");

    if (commType == "Serial")
        m_eCommType = COMM_TYPE_SERIAL;
    else if (commType == "USB")
        m_eCommType = COMM_TYPE_USB;
    // Fixed at 1 whatever ProtocolType says in the file, matching the constant "RawData" that
    // SaveSettings writes.
    m_nProtocolType = 1;
    m_sDriverName = driver;
    m_bEnabled = enabled != 0 ? 1 : 0;
    m_bAutoDetect = autoDetect != 0 ? 1 : 0;
    m_sComName = comName;
    m_sComPath = comPath;
    m_nComNum = comNum;
    m_nBaudRate = baudRate;
    m_sSavedComNames = saved;
    return COMM_SETTINGS_OK;
}

ECommSettingsErr CCommSettings::SaveSettings(const CCommSettings& settings) {
    // The index comes from the settings themselves and is checked before the first write, so a bad
    // one leaves the settings file as it was.
    if (!IsValidDevice(settings.m_nDevice))
        return COMM_SETTINGS_INVALID_DEVICE;
    CXmlConfig* config = CXmlConfig::Instance();
    const std::string section = SectionOf(settings.m_nDevice) + "\\";
    config->SetAttribute(section + "DriverName", settings.m_sDriverName);
    config->SetAttribute(section + "ProtocolType", "RawData");
    config->SetAttribute(section + "CommunicationType", CommTypeValue(settings.m_eCommType));
    config->SetAttributeInt(section + "AutoDetect", settings.m_bAutoDetect ? 1 : 0);
    // Only the stored copy loses its bracketed port. The object keeps the full name, so after a
    // reload m_sComName can differ from the one that was saved.
    config->SetAttribute(section + "COMName", StoredComName(settings.m_sComName));
    config->SetAttribute(section + "COMPath", settings.m_sComPath);
    // A port is its device path here; the number is kept for readers of older files.
    config->SetAttributeInt(section + "COMNumber", 0);
    config->SetAttributeInt(section + "BaudRate", settings.m_nBaudRate);
    config->SetAttribute(section + "SavedCOMNames", settings.m_sSavedComNames);
    // One flush after the last value covers the whole group.
    config->FlushData();
    return COMM_SETTINGS_OK;
}

// Writes under the section of m_nDevice, so that field must name the right device first; a newly
// constructed object has 0 there and would change device 0.
ECommSettingsErr CCommSettings::SetEnabled(int enabled) {
    m_bEnabled = enabled != 0 ? 1 : 0;
    CXmlConfig* config = CXmlConfig::Instance();
    config->SetAttributeInt(SectionOf(m_nDevice) + "\\Enabled", m_bEnabled);
    config->FlushData();
    return COMM_SETTINGS_OK;
}

std::string CCommSettings::SettingsToLog() const {
    const char* type = m_eCommType == COMM_TYPE_SERIAL       ? "Serial"
                       : m_eCommType == COMM_TYPE_TCP_SERVER ? "TCP Server"
                                                             : "USB";
    return Platform::FormatText(
        "Dev %d - Communication settings: AutoDetect: %s, CommType: %s, COMName: %s, "
        "COMPath: %s",
        m_nDevice, m_bAutoDetect ? "ON" : "OFF", type, m_sComName.c_str(), m_sComPath.c_str());
}
