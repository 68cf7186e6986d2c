// The owner-drawn push button (and check-box button) of every dialog: flat, dark, with colours
// per state, hover tracking and an embossed caption when disabled.
#pragma once

#include <QColor>
#include <QPushButton>

class CButtonST : public QPushButton {
    Q_OBJECT

public:
    // Colour slots, in the order of the button's colour table.
    enum EColor {
        BTNST_COLOR_BK_IN = 0,
        BTNST_COLOR_FG_IN,
        BTNST_COLOR_BK_OUT,
        BTNST_COLOR_FG_OUT,
        BTNST_COLOR_BK_FOCUS,
        BTNST_COLOR_FG_FOCUS,
        BTNST_MAX_COLORS,
    };
    // BM_SETCHECK values.
    enum ECheck { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

    explicit CButtonST(QWidget* parent = nullptr);
    CButtonST(const QString& text, QWidget* parent = nullptr);

    // A check-box button toggles on every click and is drawn pressed while checked.
    void SetCheckBoxMode(bool on);
    bool IsCheckBox() const { return m_bIsCheckBox; }
    void SetCheck(int check); // checked for 1 and 2 in check-box mode
    int GetCheck() const { return m_nCheck; }

    void SetFlat(bool flat);
    void SetDrawBorder(bool draw) { m_bDrawBorder = draw; }
    void SetFlatFocus(bool draw) { m_bDrawFlatFocus = draw; }
    void SetDefault(bool isDefault);
    bool IsDefault() const { return m_bIsDefault; }
    void SetPressedStyle(int dx, int dy);
    void SetColor(EColor slot, const QColor& color);
    QColor GetColor(EColor slot) const { return m_crColors[slot]; }
    void SetDefaultColors();
    bool IsHovered() const { return m_bMouseOnButton; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    virtual void PaintBackground(QPainter& p, QRect& r, bool pressed, bool focused);
    virtual void PaintBorder(QPainter& p, const QRect& r, bool pressed);
    virtual void PaintCaption(QPainter& p, QRect r, bool pressed, bool focused, bool disabled);

private:
    void Init();
    void OnClicked();
    void CancelHover();

    bool m_bMouseOnButton = false;
    bool m_bIsFlat = true;
    bool m_bDrawBorder = true;
    bool m_bDrawFlatFocus = false;
    bool m_bIsDefault = false;
    bool m_bIsCheckBox = false;
    int m_nCheck = 0;
    QPoint m_ptPressedOffset{1, 1};
    QColor m_crColors[BTNST_MAX_COLORS];
};
