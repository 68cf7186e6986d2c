// The save progress window.
#include "Tracelens/LogConvertProgressWnd.h"

#include "Platform/UserNotifier.h"
#include "Platform/ui/WindowMessage.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

// Turns the callbacks of a running save into a bar position. OnSaveBegin stores the first index
// and the range, OnSaveProgress shows the distance from that first index, and OnSaveEnd fills the
// bar, reports a failure not yet told and hides the window. Scaled fits the 64-bit distances into
// the bar's int.
CLogConvertProgressWnd::CLogConvertProgressWnd(QWidget* parent)
    : CThemedDialog(IDD, parent), m_path(new QLabel(this)), m_bar(new QProgressBar(this)) {
    setModal(false);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint); // no caption
    m_path->setObjectName(QString::number(kPathId));
    m_bar->setObjectName(QString::number(kBarId));
    m_bar->setMinimumWidth(360);
    m_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_path);
    layout->addWidget(m_bar);
}

bool CLogConvertProgressWnd::Create() {
    if (m_created)
        return true;
    // Set before the setup, so a further call returns at once.
    m_created = true;
    OnInitDialog();
    hide();
    return true;
}

bool CLogConvertProgressWnd::OnInitDialog() {
    // A range of 0 to 0 makes the bar show a busy animation until OnSaveBegin sets a real one.
    m_bar->setRange(0, 0);
    m_bar->setValue(0);
    adjustSize();
    // The position depends on the window's size, so this comes after adjustSize; SetFilePath keeps
    // the same order.
    PlaceAtMainWindow();
    return true;
}

void CLogConvertProgressWnd::PlaceAtMainWindow() {
    auto* main = qobject_cast<QWidget*>(Platform::WindowObject(Platform::GetMainWindow()));
    if (!main)
        main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main)
        return;
    // In a main window of 1200 by 800, a window of 380 by 60 goes to (800, 740), flush with the
    // bottom edge.
    move(main->mapToGlobal(QPoint(main->width() - width() - kRightGap, main->height() - height())));
}

void CLogConvertProgressWnd::SetFilePath(const std::string& path) {
    m_path->setText(QString::fromStdString(path));
    adjustSize();
    PlaceAtMainWindow();
    update();
}

std::string CLogConvertProgressWnd::GetFilePath() const {
    return m_path->text().toStdString();
}

int CLogConvertProgressWnd::Scaled(uint64_t offset) const {
    // An offset past the end shows a full bar. A range of 0 takes the first return, so the
    // division below never has a zero divisor.
    offset = std::min(offset, m_range);
    if (m_range <= static_cast<uint64_t>(INT_MAX))
        return static_cast<int>(offset);
    // A bar counts in int: a longer range is shown by its share.
    return static_cast<int>(static_cast<long double>(offset) / static_cast<long double>(m_range) *
                            INT_MAX);
}

void CLogConvertProgressWnd::OnSaveBegin(uint64_t first, uint64_t last) {
    m_writeFailed = false;
    m_first = first;
    // The values are unsigned: without the test, a last below first would wrap to a huge range.
    m_range = last > first ? last - first : 0;
    m_bar->setRange(0, Scaled(m_range));
    m_bar->setValue(0);
}

void CLogConvertProgressWnd::OnSaveProgress(uint64_t index) {
    // An earlier index would wrap in the subtraction and show as a full bar.
    if (index < m_first)
        return;
    m_bar->setValue(Scaled(index - m_first));
}

void CLogConvertProgressWnd::OnSaveEnd(uint64_t lastRead, bool ok) {
    m_bar->setValue(m_bar->maximum());
    // Copied before the flag is cleared: a write failure already shown gets no second message, and
    // the next save starts without the flag.
    const bool told = m_writeFailed;
    m_writeFailed = false;
    if (!ok && !told) {
        char text[128];
        std::snprintf(text, sizeof text, "Tracelens:\nRead message=[%llu] from log file error!",
                      static_cast<unsigned long long>(lastRead));
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONERROR);
    }
    hide();
}
