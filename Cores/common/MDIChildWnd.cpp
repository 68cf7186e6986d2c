// Child frames: one view each, shown as a tab of the main window's tab groups.
#include "Cores/common/MDIChildWnd.h"

#include "Cores/common/DocManager.h"
#include "Cores/common/Document.h"
#include "Cores/common/View.h"

#include <QVBoxLayout>

// Ties one view to a document and shows it as a child of the tab host. LoadFrame must come before
// InitialUpdateFrame, which updates the view, sets the title and, for a visible frame, joins the
// host. m_bInHost records that membership, and later activation, title and removal calls reach the
// host only while it is set. Frames live on the heap and end through DestroyWindow, which deletes
// the object.
CMDIChildWnd::CMDIChildWnd() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

CMDIChildWnd::~CMDIChildWnd() {
    // The view goes with its frame; it leaves its document first.
    if (m_pView) {
        CView* view = m_pView;
        // Cleared before the delete, so GetActiveDocument answers null if it is called while the
        // view is being destroyed.
        m_pView = nullptr;
        delete view;
    }
}

bool CMDIChildWnd::LoadFrame(CDocument* document, const ViewFactory& viewFactory) {
    CView* view = viewFactory ? viewFactory() : nullptr;
    if (!view)
        return false;
    view->setParent(this);
    layout()->addWidget(view);
    m_pView = view;
    if (document)
        document->AddView(view);
    return true;
}

void CMDIChildWnd::InitialUpdateFrame(CDocument*, bool makeVisible) {
    if (m_pView)
        m_pView->OnInitialUpdate();
    // The frame has not joined the host yet, so this sets only the window title and sends no
    // change notice.
    OnUpdateFrameTitle();
    // A hidden frame does not join the host, so m_bInHost stays false and DestroyWindow skips the
    // removal.
    if (!makeVisible)
        return;
    if (IMDIFrameHost* host = CDocManager::GetFrameHost()) {
        host->AddChildFrame(this);
        m_bInHost = true;
        host->ActivateChildFrame(this);
    } else {
        show();
    }
}

void CMDIChildWnd::ActivateFrame() {
    if (m_bInHost)
        if (IMDIFrameHost* host = CDocManager::GetFrameHost())
            host->ActivateChildFrame(this);
}

void CMDIChildWnd::OnClose() {
    CDocument* document = GetActiveDocument();
    if (!document) {
        DestroyWindow();
        return;
    }
    bool otherFrames = false;
    for (CView* view : document->GetViews())
        if (view->GetParentFrame() != this)
            otherFrames = true;
    // Another frame still shows the document, so this one goes without the save question.
    if (otherFrames) {
        DestroyWindow();
        return;
    }
    // A refused save leaves everything open. Otherwise the close normally destroys this frame too,
    // so nothing may follow it here.
    if (document->SaveModified())
        document->OnCloseDocument();
}

void CMDIChildWnd::DestroyWindow() {
    // The host must let go of the frame before the delete, or it would keep a dangling pointer.
    if (m_bInHost)
        if (IMDIFrameHost* host = CDocManager::GetFrameHost())
            host->RemoveChildFrame(this);
    m_bInHost = false;
    delete this;
}

CDocument* CMDIChildWnd::GetActiveDocument() const {
    return m_pView ? m_pView->GetDocument() : nullptr;
}

void CMDIChildWnd::OnUpdateFrameTitle() {
    CDocument* document = GetActiveDocument();
    m_strTitle = document ? QString::fromStdString(document->GetTitle()) : QString();
    setWindowTitle(m_strTitle);
    if (m_bInHost)
        if (IMDIFrameHost* host = CDocManager::GetFrameHost())
            host->OnChildFrameTitleChanged(this);
}
