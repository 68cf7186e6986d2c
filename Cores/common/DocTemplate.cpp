// Making documents with their frames and views, and keeping the open ones.
#include "Cores/common/DocTemplate.h"

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/View.h"
#include "Platform/UserNotifier.h"

#include <algorithm>

namespace {
// The framework's prompt for a document that cannot be created (string 61700).
void PromptCreationFailed() {
    Platform::ShowMessage("Failed to create empty document.", "ORVA",
                          Platform::MB_OK | Platform::MB_ICONWARNING);
}
} // namespace

CDocTemplate::CDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                           ViewFactory view)
    : m_nIDResource(resourceId), m_documentFactory(std::move(document)),
      m_frameFactory(std::move(frame)), m_viewFactory(std::move(view)) {}

CDocTemplate::~CDocTemplate() {
    // Closing runs in the destructor body, while m_docList is still alive, because a closing
    // document calls back into RemoveDocument on this template.
    CloseAllDocuments();
}

void CDocTemplate::LoadTemplate() {
    CMenu menu;
    // When the menu is not found, the shared menu keeps its former value, which is null before a
    // first successful load.
    if (CModuleResources::FindMenu(CModuleResources::GetResourceModule(), m_nIDResource, menu))
        m_pSharedMenu = std::make_unique<CMenu>(std::move(menu));
}

CDocument* CDocTemplate::CreateNewDocument() {
    std::unique_ptr<CDocument> document = m_documentFactory ? m_documentFactory() : nullptr;
    if (!document)
        return nullptr;
    // The back pointer lets CDocument::OnCloseDocument hand the document back to RemoveDocument;
    // without it a closed document would stay in the list.
    document->m_pDocTemplate = this;
    m_docList.push_back(std::move(document));
    // The list owns the document through a unique_ptr, so this raw pointer stays valid when the
    // vector grows and until RemoveDocument.
    return m_docList.back().get();
}

CMDIChildWnd* CDocTemplate::CreateNewFrame(CDocument* document) {
    CMDIChildWnd* frame = m_frameFactory ? m_frameFactory() : nullptr;
    if (!frame)
        return nullptr;
    if (!frame->LoadFrame(document, m_viewFactory)) {
        // A frame that failed to load has no other owner yet. DestroyWindow deletes it, so the
        // pointer must not be used afterwards.
        frame->DestroyWindow();
        return nullptr;
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CMDIChildWnd* frame, CDocument* document, bool makeVisible) {
    frame->InitialUpdateFrame(document, makeVisible);
}

void CDocTemplate::RemoveDocument(CDocument* document) {
    auto it = std::find_if(m_docList.begin(), m_docList.end(),
                           [document](const auto& d) { return d.get() == document; });
    if (it == m_docList.end())
        return;
    // Ownership moves out before the erase, so the document's destructor runs at the end of the
    // scope, when the list no longer holds an entry for it.
    std::unique_ptr<CDocument> gone = std::move(*it);
    m_docList.erase(it);
}

void CDocTemplate::CloseAllDocuments() {
    // Closing a document erases it from m_docList, so the loop walks a copy of the pointers and
    // looks each one up again before using it.
    std::vector<CDocument*> documents;
    for (const auto& d : m_docList)
        documents.push_back(d.get());
    for (CDocument* document : documents) {
        auto open = std::find_if(m_docList.begin(), m_docList.end(),
                                 [document](const auto& d) { return d.get() == document; });
        if (open == m_docList.end())
            continue; // went with an earlier one
        // Forced on so that OnCloseDocument ends in RemoveDocument even for a document that
        // normally outlives its views.
        document->m_bAutoDelete = true;
        document->OnCloseDocument();
        // Finds nothing if OnCloseDocument already removed the document, and otherwise deletes it
        // here. The search compares addresses only, so a pointer to a deleted document is not
        // dereferenced.
        RemoveDocument(document);
    }
}

bool CDocTemplate::SaveAllModified() {
    // Stops at the first refusal; documents earlier in the list have been asked by then. An empty
    // list answers true.
    for (const auto& d : m_docList)
        if (!d->SaveModified())
            return false;
    return true;
}

CDocument* CDocTemplate::GetFirstDocument() const {
    return m_docList.empty() ? nullptr : m_docList.front().get();
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const char* path, const char* title,
                                               int makeVisible) {
    return OpenDocument(path, title, makeVisible, "Untitled");
}

// On failure the result is null and the new document is off the list again. The prompt appears
// only when the document or frame cannot be made; a false from OnNewDocument or OnOpenDocument
// gets none here.
CDocument* CMultiDocTemplate::OpenDocument(const char* path, const char* title, int makeVisible,
                                           const char* defaultTitle) {
    CDocument* document = CreateNewDocument();
    if (!document) {
        PromptCreationFailed();
        return nullptr;
    }
    const bool autoDelete = document->m_bAutoDelete;
    document->m_bAutoDelete = false; // a failed frame must not take the document with it
    CMDIChildWnd* frame = CreateNewFrame(document);
    document->m_bAutoDelete = autoDelete;
    if (!frame) {
        PromptCreationFailed();
        RemoveDocument(document);
        return nullptr;
    }
    auto fail = [&] {
        // With auto-delete off, the view leaving during DestroyWindow cannot close the document,
        // which RemoveDocument then deletes exactly once.
        document->m_bAutoDelete = false;
        frame->DestroyWindow();
        RemoveDocument(document);
        return nullptr;
    };
    if (!path) {
        // An empty title counts as no title and falls through to the default.
        if (title && *title)
            document->SetTitle(title);
        else if (defaultTitle)
            document->SetTitle(defaultTitle);
        if (!makeVisible)
            document->m_bEmbedded = true;
        if (!document->OnNewDocument())
            return fail();
        ++m_nUntitledCount;
    } else {
        Platform::BeginWaitCursor();
        const bool opened = document->OnOpenDocument(path);
        // The wait cursor ends before the result is tested, so both outcomes restore it.
        Platform::EndWaitCursor();
        if (!opened)
            return fail();
        // Done only after a successful open, so a failed path stays off the recent-file list. The
        // title argument is unused on this branch: "/data/run1.log" gives the title "run1.log".
        document->SetPathName(path);
    }
    // Comes last so that the view's first update sees a document that is already filled and
    // titled.
    InitialUpdateFrame(frame, document, makeVisible != 0);
    return document;
}
