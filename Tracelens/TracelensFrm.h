// The trace viewer's document, view and child frame. Until the full frame the frame is a shell
// that feeds the list from the logic of the mode.
#pragma once

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"

#include <memory>

class CLogViewListCtrl;
class CTraceShellCtrl;

class CTracelensDoc : public CDocument {
public:
    bool OnNewDocument() override;
};

class CTracelensView : public CView {
    Q_OBJECT
public:
    explicit CTracelensView(QWidget* parent = nullptr);
    ~CTracelensView() override;
    void OnInitialUpdate() override;
    CLogViewListCtrl* List() { return m_list; }

private:
    CLogViewListCtrl* m_list;
};

class CTracelensFrm : public CMDIChildWnd {
    Q_OBJECT
public:
    CTracelensFrm();
    ~CTracelensFrm() override;
    // The view hands its list over once; the logic starts then (Common\IsOnline).
    void AttachList(CLogViewListCtrl* list);
    CTraceShellCtrl* Shell() { return m_shell.get(); }

private:
    std::unique_ptr<CTraceShellCtrl> m_shell;
};
