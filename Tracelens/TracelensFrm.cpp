// The trace viewer's document, view and child frame.
#include "Tracelens/TracelensFrm.h"

#include "Cores/services/XmlConfig.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/TraceShellCtrl.h"

#include <QVBoxLayout>

bool CTracelensDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    SetTitle("Tracelens");
    return true;
}

CTracelensView::CTracelensView(QWidget* parent) : CView(parent), m_list(new CLogViewListCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->InitFont();
}

CTracelensView::~CTracelensView() = default;

void CTracelensView::OnInitialUpdate() {
    if (auto* frame = dynamic_cast<CTracelensFrm*>(GetParentFrame()))
        frame->AttachList(m_list);
}

CTracelensFrm::CTracelensFrm() = default;

CTracelensFrm::~CTracelensFrm() {
    m_shell.reset();
    CColumnData::DestroyInstance();
}

void CTracelensFrm::AttachList(CLogViewListCtrl* list) {
    if (m_shell || !list)
        return;
    CXmlConfig* settings = CXmlConfig::Instance();
    const bool online = settings ? settings->GetAttributeBool("Common\\IsOnline", true) : true;
    m_shell = std::make_unique<CTraceShellCtrl>(list);
    m_shell->Start(online);
}
