// The auto-save preferences: switch, size limit and folder of the saved archives.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <functional>

class CButtonST;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

class CPreferenceDlg : public CThemedDialog {
    Q_OBJECT

public:
    // Chooses a folder in place of the folder dialog (tests); empty shows the dialog.
    using FolderChooser = std::function<QString(const QString& current)>;
    static void SetFolderChooser(FolderChooser chooser);

    explicit CPreferenceDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    // The controls as the user edits them.
    void SetAutoSave(bool on);
    void SetSizeText(const QString& text);
    void SetFolderText(const QString& text);
    bool AreDependentControlsEnabled() const;

private:
    void UpdateDependentControls();
    void OnBrowse();

    QCheckBox* m_pAutoSave; // 1019
    QComboBox* m_pSize;     // 1011
    QLineEdit* m_pFolder;   // 1022
    QToolButton* m_pBrowse;
    CButtonST* m_pOK;
    CButtonST* m_pCancel;
    QLabel* m_pSizeLabel;   // 1023
    QLabel* m_pMbLabel;     // 1024
    QLabel* m_pNoteLabel;   // 1025
    QLabel* m_pFolderLabel; // 1026
    QString m_strSize;
};
