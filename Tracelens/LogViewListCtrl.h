// The trace viewer's list: a table view over the page model, drawing cells, the cell cursor and
// selection, bookmark outlines and the grid, with column show, hide, move and auto-fit.
#pragma once

#include "Tracelens/CellSelection.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/TraceListModel.h"

#include <QColor>
#include <QFont>
#include <QTableView>

#include <map>
#include <mutex>

class IListOwner;

class CLogViewListCtrl : public QTableView {
    Q_OBJECT
public:
    static const QColor kGridColor;      // (60, 67, 85)
    static const QColor kSelectedCell;   // (80, 80, 251)
    static const QColor kSelectedRowKey; // (0, 0, 64), the selected row's leftmost cell
    static const QColor kMarkColor;      // (194, 125, 26)
    static const QColor kBackground;     // (71, 85, 105)
    static const QColor kText;           // (210, 210, 210)

    explicit CLogViewListCtrl(QWidget* parent = nullptr);
    ~CLogViewListCtrl() override;

    void SetOwner(IListOwner* owner) { m_owner = owner; }
    CTraceListModel* Model() { return m_model; }
    CCellSelection& Selection() { return m_selection; }
    // Arial of Tracelens\FontSize (17) pixels; rows FontSize + 10 high.
    void InitFont();
    // The columns as the column set shows them (names and widths, in list index order).
    void SetColumns(const std::vector<COneField>& columns);
    // The header as it stands, for the column set.
    std::vector<CColumnData::SHeaderItem> HeaderLayout() const;

    void SetRowMark(int row, const QColor& color);
    void ClearRowMark(int row);
    bool HasMark(int row) const;
    QColor MarkOf(int row) const;
    // No colours, marks or selection; the cursor at (0, 0). Called whenever the list empties.
    void ResetRowData();
    void SetCurrentCell(int row, int column);

    // Shows a hidden column (appended, 75 wide) or hides a shown one; hiding the last one
    // brings "Index" back at 75.
    void ToggleColumn(const std::string& name);
    void AutoFitColumn(int column);

    // The background and text of a cell as the list paints it.
    QColor CellBackground(int row, int column) const;
    QColor CellTextColor(int row, int column) const;
    // The rectangle of a cell in viewport coordinates.
    QRect GetCellRect(int row, int column) const;
    // The cell under a viewport point: row or -1.
    int HitTestCell(const QPoint& point, int& column) const;

    QString CopySelection();
    void PasteToCell();
    bool SaveAll(const std::string& path, const std::string& separator);
    bool SaveSelection(const std::string& path, const std::string& separator);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void UpdateColumnOrder();
    void OnSectionResized(int column, int oldSize, int newSize);
    void OnSectionMoved();
    bool WriteText(const std::string& path, const std::string& text);
    CCellSelection::CellText TextReader() const;

    CTraceListModel* m_model;
    IListOwner* m_owner = nullptr;
    CCellSelection m_selection;
    mutable std::mutex m_marksLock;
    std::map<int, QColor> m_marks;
    QFont m_font;
    int m_fontSize = 17;
};
