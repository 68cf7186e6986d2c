// Views register as windows so that window messages reach them by handle.
#include "Cores/common/View.h"

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"

// Ties a view to its window handle and its document, and finds the child frame around it.
CView::CView(QWidget* parent) : QWidget(parent), m_registration(this, this) {}

CView::~CView() {
    // Goes first, so no message arrives while the document drops the view.
    m_registration.Release();
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

CMDIChildWnd* CView::GetParentFrame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CMDIChildWnd*>(w))
            return frame;
    return nullptr;
}

Platform::LRESULT CView::OnWindowMessage(uint32_t, Platform::WPARAM, Platform::LPARAM) {
    return 0;
}
