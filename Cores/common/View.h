// The view of the document/view framework: a widget inside a child frame that shows one
// document and answers window messages addressed to it.
#pragma once

#include "Cores/common/CmdUI.h"
#include "Platform/ui/WindowMessage.h"

#include <QWidget>

class CDocument;
class CMDIChildWnd;

class CView : public QWidget, public ICommandTarget, public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    explicit CView(QWidget* parent = nullptr);
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CMDIChildWnd* GetParentFrame() const;
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }

    // Once the frame is complete, before it is shown.
    virtual void OnInitialUpdate() {}
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

private:
    friend class CDocument;
    friend class CMDIChildWnd;
    Platform::CWindowRegistration m_registration;
    CDocument* m_pDocument = nullptr;
};
