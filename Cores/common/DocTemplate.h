// Document templates: how a document, its child frame and its view are made, the template's
// menu, and the documents a template has open.
#pragma once

#include "Cores/common/Menu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDocument;
class CMDIChildWnd;
class CView;

class CDocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<CMDIChildWnd*()>; // a frame without parent
    using ViewFactory = std::function<CView*()>;         // a view without parent

    CDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                 ViewFactory view);
    virtual ~CDocTemplate();
    CDocTemplate(const CDocTemplate&) = delete;
    CDocTemplate& operator=(const CDocTemplate&) = delete;

    // The class name the host tells template kinds apart by.
    virtual const char* GetRuntimeClassName() const = 0;
    // Reads the menu of the resource id from the current resource module into the shared menu.
    virtual void LoadTemplate();
    // Opens a document (path given) or a new one, with its frame and view.
    virtual CDocument* OpenDocumentFile(const char* path, const char* title, int makeVisible) = 0;

    // Steps of the opening.
    CDocument* CreateNewDocument();
    CMDIChildWnd* CreateNewFrame(CDocument* document);
    void InitialUpdateFrame(CMDIChildWnd* frame, CDocument* document, bool makeVisible);
    // Deletes the document; its frames must be gone.
    void RemoveDocument(CDocument* document);
    void CloseAllDocuments();
    bool SaveAllModified();

    const std::vector<std::unique_ptr<CDocument>>& Documents() const { return m_docList; }
    CDocument* GetFirstDocument() const;
    unsigned GetResourceId() const { return m_nIDResource; }
    const CMenu* GetSharedMenu() const { return m_pSharedMenu.get(); }
    void SetSharedMenu(std::unique_ptr<CMenu> menu) { m_pSharedMenu = std::move(menu); }
    int GetUntitledCount() const { return m_nUntitledCount; }

protected:
    unsigned m_nIDResource;
    std::unique_ptr<CMenu> m_pSharedMenu;
    int m_nUntitledCount = 0;

private:
    DocumentFactory m_documentFactory;
    FrameFactory m_frameFactory;
    ViewFactory m_viewFactory;
    std::vector<std::unique_ptr<CDocument>> m_docList;
};

// The multiple-document template of the framework: any number of documents, each in its frame.
class CMultiDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
    const char* GetRuntimeClassName() const override { return "CMultiDocTemplate"; }
    // A new document gets the default title before its OnNewDocument.
    CDocument* OpenDocumentFile(const char* path, const char* title, int makeVisible) override;

protected:
    // Opens path into a new document and frame, or starts a new document titled title, else
    // defaultTitle (none: the document keeps its own).
    CDocument* OpenDocument(const char* path, const char* title, int makeVisible,
                            const char* defaultTitle);
};
