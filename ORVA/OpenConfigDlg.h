// The start-up choice of the data source: a live serial device or local files. It opens the
// settings file and records the choice in Common\IsOnline.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <string>

class CButtonST;
class QComboBox;
class QLabel;
class QRadioButton;

class COpenConfigDlg : public CThemedDialog {
    Q_OBJECT

public:
    // settingsFile: the home's config/orva.xml.
    explicit COpenConfigDlg(std::string settingsFile, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    // The radio buttons, as the user would click them.
    void SelectOnline(bool online);
    bool IsOnlineSelected() const;
    // The hidden link controls follow the device radio.
    bool AreLinkControlsEnabled() const;

private:
    void OnRadioChanged();

    std::string m_strSettingsFile;
    QComboBox* m_pPortCombo; // 1007, hidden
    QComboBox* m_pBaudCombo; // 1009, hidden
    QLabel* m_pPortLabel;    // 1006, hidden
    QLabel* m_pBaudLabel;    // 1008, hidden
    QRadioButton* m_pSerial; // 1001
    QRadioButton* m_pLocal;  // 1000
    CButtonST* m_pOK;
};
