// The document of the document/view framework: title, path, views, and its close.
#pragma once

#include "Cores/common/CmdUI.h"

#include <string>
#include <vector>

class CDocTemplate;
class CView;

class CDocument : public ICommandTarget {
public:
    CDocument() = default;
    virtual ~CDocument();
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    // A new, empty document; false fails the creation.
    virtual bool OnNewDocument();
    // Reads the document from path; false fails the open.
    virtual bool OnOpenDocument(const std::string& path);
    // Closes every frame that shows the document, then the template deletes it.
    virtual void OnCloseDocument();
    // Asked before the application closes; false keeps it open.
    virtual bool SaveModified() { return true; }

    const std::string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::string& title);
    const std::string& GetPathName() const { return m_strPathName; }
    // The title becomes the file name; addToMru puts the path on the recent-file list.
    virtual void SetPathName(const std::string& path, bool addToMru = true);

    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    const std::vector<CView*>& GetViews() const { return m_viewList; }
    CView* GetFirstView() const { return m_viewList.empty() ? nullptr : m_viewList.front(); }
    void AddView(CView* view);
    void RemoveView(CView* view);
    void UpdateFrameCounts();

    bool m_bEmbedded = false;
    bool m_bAutoDelete = true; // deleted when its last view goes

private:
    friend class CDocTemplate;
    std::string m_strTitle;
    std::string m_strPathName;
    CDocTemplate* m_pDocTemplate = nullptr;
    std::vector<CView*> m_viewList;
    bool m_bClosing = false;
};
