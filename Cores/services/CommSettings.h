// The link settings of one device (devices 0 to 7), kept in the settings file under one section
// per device and copied by value to and from the device-communication library.
#pragma once

#include <string>

enum ECommSettingsErr : int {
    COMM_SETTINGS_OK = 0,
    COMM_SETTINGS_INVALID_DEVICE = 3, // device index outside 0 to 7
};

enum ECommType : int {
    COMM_TYPE_USB = 1,
    COMM_TYPE_SERIAL = 2,
    COMM_TYPE_TCP_CLIENT = 4,
    COMM_TYPE_TCP_SERVER = 5,
    COMM_TYPE_UDP = 6,
};

class CCommSettings {
public:
    static constexpr int kMaxDevice = 7;

    CCommSettings() = default;
    CCommSettings(const CCommSettings&) = default;
    CCommSettings& operator=(const CCommSettings&) = default;

    // 1 when every field but the last two further values is equal (strings exactly), else 0.
    int operator==(const CCommSettings& other) const;
    int operator!=(const CCommSettings& other) const { return operator==(other) ? 0 : 1; }

    // Reads the device's section; values missing there read as their defaults, which are not
    // all the construction defaults. An index outside 0 to 7 changes nothing.
    ECommSettingsErr LoadSettings(int device);
    ECommSettingsErr SaveSettings() const { return SaveSettings(*this); }
    // Writes every value but "Enabled" and flushes the settings file.
    static ECommSettingsErr SaveSettings(const CCommSettings& settings);
    // Writes "Enabled" alone and flushes the settings file.
    ECommSettingsErr SetEnabled(int enabled);
    int IsEnabled() const { return m_bEnabled; }
    std::string SettingsToLog() const;

    // "Communications\Device_<device>_Settings".
    static std::string SectionOf(int device);

    int m_bEnabled = 0;
    int m_nDevice = 0;
    ECommType m_eCommType = COMM_TYPE_SERIAL;
    int m_nProtocolType = 1;
    std::string m_sDriverName;
    int m_bAutoDetect = 0;
    int m_nExtraValue = 0; // carried for the device library; compared, not stored
    int m_nComNum = 0; // kept for the callers; ports are named by m_sComPath
    int m_nBaudRate = 6000000;
    std::string m_sComName;
    std::string m_sComPath; // the port's device path, the port's identity ("COMPath")
    std::string m_sSavedComNames; // comma-separated
    int m_bFramedLink = 0;  // the link is the framed serial link; copied, not compared or stored
    int m_nExtraValue3 = 0; // carried for the device library; copied, not compared or stored
};
