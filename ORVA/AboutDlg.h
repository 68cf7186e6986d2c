// The about box: the program's name and version.
#pragma once

#include "ORVA/ThemedDialog.h"

class QLabel;

class CAboutDlg : public CThemedDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    QString VersionText() const;

    // The version shown: empty unless the program carries both its product name and version.
    static QString VersionOf(const char* productName, const char* productVersion);

private:
    QLabel* m_pVersion; // 1012
};
