// The chart's tooltip window.
#include "Plotdeck/Graph/ChartCtrl/ToolTipWnd.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
// Shows a two-part tip on a delay driven by two single-shot timers. Activate starts the first;
// when it fires, ShowTip sizes and places the window and starts the second, which hides it again.
// The texts and the last mouse position are only stored until then, so callers may set them in any
// order before the delay ends.
const QColor kFill(82, 98, 120);
constexpr int kPad = 6;
} // namespace

CToolTipWnd::CToolTipWnd() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_showTimer.setSingleShot(true);
    m_popTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, [this] { ShowTip(); });
    // Timing out leaves m_active set, so the tip comes back only after another Activate(true).
    connect(&m_popTimer, &QTimer::timeout, this, [this] {
        hide();
        m_shown = false;
    });
}

CToolTipWnd::~CToolTipWnd() = default;

bool CToolTipWnd::Create(QWidget* parent) {
    m_parentWindow = parent;
    m_title = "Tooltips";
    m_active = false;
    return true;
}

void CToolTipWnd::Activate(bool active) {
    m_active = active;
    if (active) {
        // Starting a running timer restarts it, so repeated activation within the delay keeps
        // postponing the tip.
        m_showTimer.start(kInitialDelayMs);
    } else {
        m_showTimer.stop();
        m_popTimer.stop();
        hide();
        m_shown = false;
    }
}

void CToolTipWnd::UpdateTipText(const std::string& title) {
    m_title = title;
    // A hidden tip needs no layout here because ShowTip does it before showing.
    if (m_shown)
        Layout();
}

void CToolTipWnd::SetDescription(const std::string& description) {
    m_description = description;
    if (m_shown)
        Layout();
}

void CToolTipWnd::RelayEvent(const QPoint& clientPos) {
    m_lastPos = clientPos;
}

void CToolTipWnd::Layout() {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics titleMetrics(bold);
    const QFontMetrics bodyMetrics(font());
    const QRect title = titleMetrics.boundingRect(QString::fromUtf8(m_title));
    // The width forces wrapping at kDescriptionWidth; the large height merely leaves room for the
    // wrapped lines.
    const QRect body = bodyMetrics.boundingRect(QRect(0, 0, kDescriptionWidth, 10000),
                                                Qt::TextWordWrap, QString::fromUtf8(m_description));
    // Padding counts twice across and three times down: above the title, between the texts and
    // below the body. A 90x14 title with a 180x40 body gives 192x72.
    resize(std::max(title.width(), body.width()) + 2 * kPad,
           title.height() + body.height() + 3 * kPad);
    update();
}

void CToolTipWnd::ShowTip() {
    if (!m_active)
        return;
    Layout();
    // The position is read when the delay ends, so the tip appears at the latest relayed point,
    // not where activation happened.
    const QPoint at = m_parentWindow ? m_parentWindow->mapToGlobal(m_lastPos) : m_lastPos;
    move(at + QPoint(12, 16));
    show();
    m_shown = true;
    m_popTimer.start(kAutoPopMs);
}

void CToolTipWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, kFill);
    p.setPen(Qt::white);
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics titleMetrics(bold);
    p.setFont(bold);
    p.drawText(QRect(kPad, kPad, width() - 2 * kPad, titleMetrics.height()), Qt::AlignLeft,
               QString::fromUtf8(m_title));
    p.setFont(font());
    p.drawText(QRect(kPad, 2 * kPad + titleMetrics.height(), kDescriptionWidth,
                     height() - 3 * kPad - titleMetrics.height()),
               Qt::TextWordWrap, QString::fromUtf8(m_description));
}
