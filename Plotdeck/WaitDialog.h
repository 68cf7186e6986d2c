// The small progress window of a running export: a bar that a timer of the window steps, closed
// by a message posted to it from the export's thread.
#pragma once

#include "Platform/ui/WindowMessage.h"

#include <QDialog>
#include <QTimer>

class QProgressBar;

class CWaitDialog : public QDialog, public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    explicit CWaitDialog(QWidget* parent, const QString& title = QStringLiteral("Please wait ..."));
    ~CWaitDialog() override;

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    // Steps the bar every periodMs; StopTimer ends it.
    void StartTimer(int periodMs);
    void StopTimer();
    // Deletes the object once its window has closed.
    void SetDeleteOnClose(bool on) { setAttribute(Qt::WA_DeleteOnClose, on); }
    int Position() const;

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

private:
    QProgressBar* m_bar;
    QTimer m_timer;
    Platform::CWindowRegistration m_registration;
};
