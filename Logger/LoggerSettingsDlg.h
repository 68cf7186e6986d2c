// The two settings dialogs of the module: recording (size, name rule, folder, disk-full rule)
// and loading (range-selection and splitter thresholds, unpack folder).
#pragma once

#include "ORVA/ThemedDialog.h"

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CLoggerSettingsDlg : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10000;
    static constexpr long kMinSizeMB = 1;
    static constexpr long kMaxSizeMB = 4095;

    // Asks the user for a folder starting at the given one; empty when cancelled. Tests replace
    // the file dialog.
    using FolderChooser = std::function<std::string(QWidget* parent, const std::string& start)>;
    static void SetFolderChooser(FolderChooser chooser);

    explicit CLoggerSettingsDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnChange();
    void OnOpen();

    QLineEdit* m_pSize = nullptr;     // 10114
    QLabel* m_pFreeSpace = nullptr;   // 10116
    QRadioButton* m_pRule0 = nullptr; // 10150
    QRadioButton* m_pRule1 = nullptr; // 10151
    QLineEdit* m_pFolder = nullptr;   // 10154
    QPushButton* m_pChange = nullptr; // 10155
    QPushButton* m_pOpen = nullptr;   // 10110
    QCheckBox* m_pClean = nullptr;    // 10115

private:
    void ShowFreeSpace();
};

class CLoggerOfflineSettingsDlg : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10014;

    explicit CLoggerOfflineSettingsDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    QLineEdit* m_pRangeThreshold = nullptr; // 10139
    QCheckBox* m_pShowRange = nullptr;      // 10138
    QCheckBox* m_pShowSplitter = nullptr;   // 10140
    QLineEdit* m_pSplitterSize = nullptr;   // 10141
    QLineEdit* m_pUnzipFolder = nullptr;    // 10174
    QPushButton* m_pBrowse = nullptr;

private:
    std::string m_initialFolder;
};
