/*
 * Steps a bar on a repeating timer until WM_CLOSE reaches OnWindowMessage, the handler the
 * constructor registers. Nothing here starts the timer by itself, so the bar stands at 0 until
 * StartTimer is called.
 */
#include "Plotdeck/WaitDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CWaitDialog::CWaitDialog(QWidget* parent, const QString& title)
    : QDialog(parent), m_bar(new QProgressBar(this)), m_registration(this, this) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please wait ..."), this));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    // A bar that steps by a tenth and starts again: the export's length is not known ahead.
    QObject::connect(&m_timer, &QTimer::timeout, this,
                     [this] { m_bar->setValue(m_bar->value() >= 100 ? 0 : m_bar->value() + 10); });
}

CWaitDialog::~CWaitDialog() {
    // Released while the object is still a complete CWaitDialog, before its members and the
    // QDialog base are destroyed.
    m_registration.Release();
}

void CWaitDialog::StartTimer(int periodMs) {
    m_timer.start(periodMs);
}

void CWaitDialog::StopTimer() {
    m_timer.stop();
}

int CWaitDialog::Position() const {
    return m_bar->value();
}

Platform::LRESULT CWaitDialog::OnWindowMessage(uint32_t message, Platform::WPARAM,
                                               Platform::LPARAM) {
    if (message == Platform::WM_CLOSE) {
        // A closed dialog that is not deleted would otherwise keep stepping its hidden bar.
        StopTimer();
        close();
    }
    return 0;
}
