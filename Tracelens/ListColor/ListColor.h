// The simpler custom-drawn list of the viewers' result, bookmark and series lists: per-row text
// and background colours, the selected row in (80, 80, 251) with white text, framed cells and the
// grid below the last row.
#pragma once

#include <QColor>
#include <QTableView>
#include <QTableWidget>

#include <map>

class CListColor : public QTableWidget {
    Q_OBJECT
public:
    static const QColor kGridColor;    // (60, 67, 85)
    static const QColor kSelectedRow;  // (80, 80, 251)

    explicit CListColor(QWidget* parent = nullptr);

    void SetRowTextColor(int row, const QColor& color);
    void SetRowBkColor(int row, const QColor& color);
    void ResetRowColors();
    // Overridable as the dialogs do: the list's own colours by default.
    virtual QColor OnGetCellTextColor(int row, int column) const;
    virtual QColor OnGetCellBkColor(int row, int column) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<int, QColor> m_text;
    std::map<int, QColor> m_background;
};

// The same look over a model of the caller's, for lists too long to hold as items. The list's
// own colours (SetTextColor, SetBkColor) stand where a row has none of its own.
class CListColorView : public QTableView {
    Q_OBJECT
public:
    explicit CListColorView(QWidget* parent = nullptr);

    void SetTextColor(const QColor& color);
    void SetBkColor(const QColor& color);
    void SetRowTextColor(int row, const QColor& color);
    void SetRowBkColor(int row, const QColor& color);
    void ResetRowColors();
    virtual QColor OnGetCellTextColor(int row, int column) const;
    virtual QColor OnGetCellBkColor(int row, int column) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_textColor;
    QColor m_bkColor;
    std::map<int, QColor> m_text;
    std::map<int, QColor> m_background;
};
