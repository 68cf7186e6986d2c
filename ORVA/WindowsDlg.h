// The list of open document windows, to activate or close them.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <QPointer>

#include <vector>

class CMDIChildWnd;
class QListWidget;

class CWindowsDlg : public CThemedDialog {
    Q_OBJECT

public:
    explicit CWindowsDlg(std::vector<CMDIChildWnd*> frames, QWidget* parent = nullptr);
    bool OnInitDialog() override;

private:
    void OnActivate();
    void OnCloseWindows();
    CMDIChildWnd* FrameAt(int row) const;

    std::vector<QPointer<CMDIChildWnd>> m_frames; // a closed frame becomes null
    QListWidget* m_pList;
};
