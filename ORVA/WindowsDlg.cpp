// The windows list.
#include "ORVA/WindowsDlg.h"

#include "Cores/common/MDIChildWnd.h"
#include "ORVA/ButtonST.h"
#include "ORVA/Resources.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

// Shows the titles of the open frames and activates or closes those the user picks. Row n of the
// list stands for m_frames[n], and the handlers turn rows back into frames through FrameAt. The
// constructor only stores guarded pointers and lays out the controls; OnInitDialog drops the dead
// frames and fills the list, and OnCloseWindows runs it again to bring both back in step.
CWindowsDlg::CWindowsDlg(std::vector<CMDIChildWnd*> frames, QWidget* parent)
    : CThemedDialog(Res::IDD_WINDOWS, parent), m_frames(frames.begin(), frames.end()) {
    setWindowTitle(QStringLiteral("Windows"));
    m_pList = new QListWidget(this);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* activate = new CButtonST(QStringLiteral("&Activate"), this);
    auto* close = new CButtonST(QStringLiteral("&Close Window(s)"), this);
    auto* ok = new CButtonST(QStringLiteral("OK"), this);
    ok->SetDefault(true);
    auto* buttons = new QVBoxLayout;
    for (CButtonST* b : {activate, close, ok}) {
        b->setMinimumWidth(130);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
    resize(480, 300);
    connect(activate, &QPushButton::clicked, this, &CWindowsDlg::OnActivate);
    connect(close, &QPushButton::clicked, this, &CWindowsDlg::OnCloseWindows);
    connect(ok, &QPushButton::clicked, this, &CWindowsDlg::OnOK);
    connect(m_pList, &QListWidget::itemDoubleClicked, this, &CWindowsDlg::OnActivate);
}

bool CWindowsDlg::OnInitDialog() {
    // Dead frames go first: the loop below dereferences each pointer, and a skipped one would
    // shift the rows against m_frames.
    std::erase_if(m_frames, [](const QPointer<CMDIChildWnd>& f) { return f.isNull(); });
    m_pList->clear();
    for (const QPointer<CMDIChildWnd>& frame : m_frames)
        m_pList->addItem(frame->GetTitle());
    if (m_pList->count() > 0)
        m_pList->setCurrentRow(0);
    return true;
}

// Null for row -1, which currentRow() gives on an empty list, and for a frame destroyed since the
// list was filled.
CMDIChildWnd* CWindowsDlg::FrameAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_frames.size()) ? m_frames[row].data() : nullptr;
}

void CWindowsDlg::OnActivate() {
    if (CMDIChildWnd* frame = FrameAt(m_pList->currentRow())) {
        frame->ActivateFrame();
        EndDialog(IDOK);
    }
}

void CWindowsDlg::OnCloseWindows() {
    // All choices are gathered before the first OnClose, so the closing loop depends neither on
    // the selection nor on rows.
    std::vector<QPointer<CMDIChildWnd>> chosen;
    for (QListWidgetItem* item : m_pList->selectedItems())
        if (CMDIChildWnd* frame = FrameAt(m_pList->row(item)))
            chosen.emplace_back(frame);
    for (const QPointer<CMDIChildWnd>& frame : chosen)
        if (frame) // closing a document may have taken its other frames along
            frame->OnClose();
    // Destroyed frames leave the list here; one that still exists stays listed.
    OnInitDialog();
}
