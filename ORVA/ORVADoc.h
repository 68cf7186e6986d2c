// The program's own document, view and child frame, behind its document template 128.
#pragma once

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"

class CORVADoc : public CDocument {
public:
    // Platform behaviour, then the title "Untitle".
    bool OnNewDocument() override;
    // A file that cannot be opened for reading is named to the user with the reason, and no
    // document opens.
    bool OnOpenDocument(const std::string& path) override;
    // False, after telling the user which file and why, when path cannot be opened for reading.
    static bool CheckReadable(const std::string& path);
};

class CORVAView : public CView {
    Q_OBJECT

public:
    explicit CORVAView(QWidget* parent = nullptr);

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnFilePrintPreview();
};

class CChildFrame : public CMDIChildWnd {
    Q_OBJECT
};
