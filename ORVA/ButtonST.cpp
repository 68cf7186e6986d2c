// Painting and state of the owner-drawn button.
#include "ORVA/ButtonST.h"

#include "ORVA/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

// Draws a push button from six colour slots and a few state flags, with hover, check and default
// state kept here rather than by the platform style. Input events and setters change that state
// and ask for a repaint; paintEvent then reads it and paints background, border, caption and focus
// rectangle in that order. The background step may shrink the rectangle that the border and
// caption use. Hover is tracked for flat buttons only and ends through CancelHover, whatever ended
// it.
CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
    Init();
}

CButtonST::CButtonST(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    Init();
}

// Qt runs slots in the order they were connected, so OnClicked, connected during construction,
// toggles the check before a slot that the owner connects later reads GetCheck.
void CButtonST::Init() {
    SetDefaultColors();
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setMinimumHeight(24);
    connect(this, &QPushButton::clicked, this, &CButtonST::OnClicked);
}

void CButtonST::SetDefaultColors() {
    m_crColors[BTNST_COLOR_BK_IN] = Theme::ButtonInBack();
    m_crColors[BTNST_COLOR_FG_IN] = Theme::LightText();
    m_crColors[BTNST_COLOR_BK_OUT] = Theme::ButtonOutBack();
    m_crColors[BTNST_COLOR_FG_OUT] = Theme::LightText();
    m_crColors[BTNST_COLOR_BK_FOCUS] = Theme::ButtonFocusBack();
    m_crColors[BTNST_COLOR_FG_FOCUS] = Theme::LightText();
    update();
}

void CButtonST::SetCheckBoxMode(bool on) {
    m_bIsCheckBox = on;
    update();
}

// Ignored outside check-box mode, so SetCheckBoxMode(true) has to come first. The value 2 is
// stored as 1, and GetCheck returns only 0 or 1.
void CButtonST::SetCheck(int check) {
    if (m_bIsCheckBox) {
        m_nCheck = (check == BST_CHECKED || check == BST_INDETERMINATE) ? 1 : 0;
        update();
    }
}

void CButtonST::SetFlat(bool flat) {
    m_bIsFlat = flat;
    update();
}

void CButtonST::SetDefault(bool isDefault) {
    m_bIsDefault = isDefault;
    setDefault(isDefault);
    update();
}

void CButtonST::SetPressedStyle(int dx, int dy) {
    m_ptPressedOffset = QPoint(dx, dy);
}

// BTNST_MAX_COLORS is the count, not a slot, and is rejected with other values out of range. A
// colour set here lasts until SetDefaultColors runs again, as it does on a palette change.
void CButtonST::SetColor(EColor slot, const QColor& color) {
    if (slot >= 0 && slot < BTNST_MAX_COLORS) {
        m_crColors[slot] = color;
        update();
    }
}

void CButtonST::OnClicked() {
    setFocus(Qt::MouseFocusReason);
    if (m_bIsCheckBox) {
        m_nCheck = m_nCheck ? 0 : 1;
        update();
    }
}

void CButtonST::CancelHover() {
    if (m_bIsFlat && m_bMouseOnButton) {
        m_bMouseOnButton = false;
        update();
    }
}

// A raised button leaves here before the flag is set, so it keeps its resting colours under the
// pointer.
void CButtonST::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // A press that started elsewhere does not light the button up.
    if (!m_bIsFlat || ((QApplication::mouseButtons() & Qt::LeftButton) && !m_bMouseOnButton))
        return;
    if (!m_bMouseOnButton) {
        m_bMouseOnButton = true;
        update();
    }
}

void CButtonST::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    CancelHover();
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    CancelHover();
}

// The pointer may still be over the button when it is disabled or its window becomes inactive, so
// hover is dropped here too. It returns only with the next enterEvent.
void CButtonST::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        if (!isEnabled())
            CancelHover();
        break;
    case QEvent::ActivationChange:
        if (!isActiveWindow())
            CancelHover();
        break;
    default:
        break;
    }
}

bool CButtonST::event(QEvent* event) {
    // The system's colours changed: the button goes back to its own.
    if (event->type() == QEvent::ApplicationPaletteChange)
        SetDefaultColors();
    return QPushButton::event(event);
}

void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) {
    // Fast repeated clicks act as clicks.
    mousePressEvent(event);
}

void CButtonST::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A checked box counts as pressed with the mouse button up: m_nCheck 1 and isDown() false
    // still give true.
    const bool pressed = m_bIsCheckBox ? (isDown() || m_nCheck != 0) : isDown();
    const bool focused = hasFocus();
    const bool disabled = !isEnabled();
    QRect r = rect();
    PaintBackground(p, r, pressed, focused);
    PaintBorder(p, r, pressed);
    if (!text().isEmpty())
        PaintCaption(p, r, pressed, focused, disabled);
    if ((!m_bIsFlat || m_bDrawFlatFocus) && focused) {
        QPen pen(Qt::DotLine);
        pen.setColor(m_crColors[BTNST_COLOR_FG_FOCUS]);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Taken from rect(), not r, so the frame does not move it. A one-pixel outline reaches one
        // pixel past the width: at 80 pixels wide it runs from 3 to 76, leaving three free on both
        // sides.
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void CButtonST::PaintBackground(QPainter& p, QRect& r, bool pressed, bool focused) {
    if (!m_bIsFlat && (focused || m_bIsDefault)) {
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // The fill and the border must stay inside the black frame: 80 x 24 becomes 78 x 22,
        // starting at 1,1.
        r.adjust(1, 1, -1, -1);
    }
    QColor back = m_crColors[BTNST_COLOR_BK_OUT];
    if (m_bMouseOnButton || pressed)
        back = m_crColors[BTNST_COLOR_BK_IN];
    else if (focused)
        back = m_crColors[BTNST_COLOR_BK_FOCUS];
    p.fillRect(r, back);
}

void CButtonST::PaintBorder(QPainter& p, const QRect& r, bool pressed) {
    const int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    // Draws one ring on inclusive coordinates. The bottom and right lines come last, so their
    // colour wins the two corners they share with the left and top lines.
    auto edge = [&](const QColor& topLeft, const QColor& bottomRight, int inset) {
        p.setPen(topLeft);
        p.drawLine(left + inset, top + inset, right - inset, top + inset);
        p.drawLine(left + inset, top + inset, left + inset, bottom - inset);
        p.setPen(bottomRight);
        p.drawLine(left + inset, bottom - inset, right - inset, bottom - inset);
        p.drawLine(right - inset, top + inset, right - inset, bottom - inset);
    };
    if (pressed) {
        if (!m_bIsFlat) {
            p.setPen(Theme::Shadow3D());
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        } else if (m_bDrawBorder) {
            edge(Theme::Shadow3D(), Theme::Highlight3D(), 0);
        }
        return;
    }
    if (!m_bIsFlat) {
        edge(Theme::Highlight3D(), Theme::DarkShadow3D(), 0);
        edge(Theme::Light3D(), Theme::Shadow3D(), 1);
    } else if (m_bMouseOnButton && m_bDrawBorder) {
        edge(Theme::Highlight3D(), Theme::Shadow3D(), 0);
    }
}

// The rectangle is a copy, so the pressed offset moves the caption alone. Check-box captions stay
// put, or a checked one would remain displaced.
void CButtonST::PaintCaption(QPainter& p, QRect r, bool pressed, bool focused, bool disabled) {
    if (pressed && !m_bIsCheckBox)
        r.translate(m_ptPressedOffset);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    p.setFont(font());
    if (disabled) {
        p.setPen(Theme::Highlight3D());
        p.drawText(r.translated(1, 1), flags, text());
        p.setPen(Theme::Shadow3D());
        p.drawText(r, flags, text());
        return;
    }
    QColor fore = m_crColors[BTNST_COLOR_FG_OUT];
    if (m_bMouseOnButton || pressed)
        fore = m_crColors[BTNST_COLOR_FG_IN];
    else if (focused)
        fore = m_crColors[BTNST_COLOR_FG_FOCUS];
    p.setPen(fore);
    p.drawText(r, flags, text());
}
