// The link settings dialog of a device and its small control classes.
#pragma once

#include "Cores/services/CommSettings.h"
#include "ORVA/ThemedDialog.h"

#include <QComboBox>
#include <QGroupBox>

#include <string>
#include <vector>

class CButtonST;
class QCheckBox;
class QLabel;
class QRadioButton;

// The device number of the settings group: 0 to 13 by the wheel, its text shown up to 7.
class CEditDevNum : public QGroupBox {
    Q_OBJECT

public:
    static constexpr int kMax = 13;
    static constexpr int kShownMax = 7;

    explicit CEditDevNum(QWidget* parent = nullptr);
    int GetNumber() const { return m_nNumber; }
    void SetNumber(int number);
    // One wheel notch: towards the user raises the number.
    void Step(bool towardsUser);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_nNumber = 0;
};

class CComboCOM : public QComboBox {
    Q_OBJECT

public:
    static constexpr const char* kNoPort = "No available COM port";
    explicit CComboCOM(QWidget* parent = nullptr) : QComboBox(parent) {}
    // Selects the entry whose port path is path; false (first entry selected) when none.
    bool SelectByPath(const std::string& path);
    // Shows kNoPort when the list is empty.
    void ShowEmpty();
};

class CComboDevName : public QComboBox {
    Q_OBJECT

public:
    explicit CComboDevName(QWidget* parent = nullptr) : QComboBox(parent) {}
};

class CDEVSettingsDlg : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 4001;
    static const std::vector<int>& BaudRates();

    explicit CDEVSettingsDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    // Reads the port and name boxes into m_Settings.
    void GetUARTSetting();
    // The name of a port entry "<name> (<path>)": the text before its last " (", trimmed.
    static std::string NameOfEntry(const std::string& entry);
    // "SavedCOMNames": at most 5 names, each taken only when a comma follows it.
    static std::vector<std::string> ParseSavedNames(const std::string& saved);
    // The device number in a caption "Device <n>"; -1 when there is none.
    static int DeviceNumberOf(const std::string& caption);

    CCommSettings m_Settings;
    int m_nDefaultDevNum = 0;
    int m_bAutoDetect = 0;

    CEditDevNum* m_pGroup = nullptr;
    QRadioButton* m_pSerial = nullptr;
    CComboCOM* m_pComboCom = nullptr;
    CComboDevName* m_pComboName = nullptr;
    QComboBox* m_pComboBaud = nullptr;
    QCheckBox* m_pAutoDetect = nullptr;

private:
    void ShowSerialControls();
    QLabel* m_pPortLabel = nullptr;
};
