// Documents: views come and go, the last one closes an auto-deleting document.
#include "Cores/common/Document.h"

#include "Cores/common/DocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"
#include "Platform/ui/Profile.h"

#include <QString>

#include <algorithm>

// Keeps the two-way links between a document and its views and decides when the document dies.
// AddView and RemoveView maintain both ends of a link, and title changes travel through the views
// to their frames. When the last view leaves an auto-deleting document, OnCloseDocument destroys
// the remaining frames and asks the template to delete the document. m_bClosing and m_bAutoDelete
// keep the view removals this causes from starting a second close.
CDocument::~CDocument() {
    // Views that outlive their document must not reach it.
    for (CView* view : m_viewList)
        view->m_pDocument = nullptr;
}

bool CDocument::OnNewDocument() {
    m_strPathName.clear();
    return true;
}

bool CDocument::OnOpenDocument(const std::string&) {
    return true;
}

void CDocument::OnCloseDocument() {
    if (m_bClosing)
        return;
    m_bClosing = true;
    const bool autoDelete = m_bAutoDelete;
    m_bAutoDelete = false; // the last view going must not close it a second time
    // Frames are collected first because destroying one can change m_viewList. A frame with
    // several views is listed once, since DestroyWindow deletes it and a second call would hit
    // freed memory.
    std::vector<CMDIChildWnd*> frames;
    for (CView* view : m_viewList)
        if (CMDIChildWnd* frame = view->GetParentFrame())
            if (std::find(frames.begin(), frames.end(), frame) == frames.end())
                frames.push_back(frame);
    for (CMDIChildWnd* frame : frames)
        frame->DestroyWindow();
    m_bAutoDelete = autoDelete;
    m_bClosing = false;
    // No member may be touched after this call. With auto-delete off, the document stays in the
    // template's list without frames.
    if (m_bAutoDelete && m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this); // deletes this
}

void CDocument::SetTitle(const std::string& title) {
    m_strTitle = title;
    UpdateFrameCounts();
}

void CDocument::SetPathName(const std::string& path, bool addToMru) {
    m_strPathName = path;
    const size_t slash = path.find_last_of("/\\");
    // "/tmp/a.log" has its last slash at index 4, so the title is "a.log"; a path without a
    // separator is used whole.
    SetTitle(slash == std::string::npos ? path : path.substr(slash + 1));
    if (addToMru)
        Platform::CProfile::AddToRecentFileList(QString::fromStdString(path));
}

void CDocument::AddView(CView* view) {
    if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
        m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
    auto it = std::find(m_viewList.begin(), m_viewList.end(), view);
    if (it == m_viewList.end())
        return;
    m_viewList.erase(it);
    // Cleared before the close below, which may delete this document.
    view->m_pDocument = nullptr;
    if (m_viewList.empty() && m_bAutoDelete && !m_bClosing)
        OnCloseDocument();
}

void CDocument::UpdateFrameCounts() {
    for (CView* view : m_viewList)
        if (CMDIChildWnd* frame = view->GetParentFrame())
            frame->OnUpdateFrameTitle();
}
