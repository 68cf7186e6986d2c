// The child frame of a document in the main window's tab groups: it holds one view and carries
// the document's title to its tab.
#pragma once

#include "Cores/common/CmdUI.h"

#include <QWidget>

#include <functional>

class CDocument;
class CView;

class CMDIChildWnd : public QWidget, public ICommandTarget {
    Q_OBJECT

public:
    using ViewFactory = std::function<CView*()>;

    CMDIChildWnd();
    ~CMDIChildWnd() override;

    // Makes the view (a child of this frame) and attaches it to the document; false when the
    // factory makes none.
    virtual bool LoadFrame(CDocument* document, const ViewFactory& viewFactory);
    // The first update: the view's OnInitialUpdate, the title, then the frame joins the host
    // (shown and activated when makeVisible).
    void InitialUpdateFrame(CDocument* document, bool makeVisible);
    // Makes this frame's tab the active one.
    void ActivateFrame();
    // Asked by the tab's close button: the document closes with its last frame.
    virtual void OnClose();
    // Leaves the host and is deleted.
    void DestroyWindow();

    CView* GetActiveView() const { return m_pView; }
    CDocument* GetActiveDocument() const;
    QString GetTitle() const { return m_strTitle; }
    void OnUpdateFrameTitle();

private:
    friend class CView;
    CView* m_pView = nullptr;
    QString m_strTitle;
    bool m_bInHost = false;
};
