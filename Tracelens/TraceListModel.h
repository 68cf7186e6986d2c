// The rows of the trace list as a table model: one page of at most 1000 rows with their message
// numbers, cell texts and colours. Only the cells the view shows are asked for.
#pragma once

#include "Tracelens/TracelensEvents.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <cstdint>
#include <vector>

class CTraceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kWrapRows = 1000;
    static constexpr int kMaxCellText = 2000;
    static const QString& AttentionText();
    // The text as a cell or a tip shows it: at most 2000 characters, then the attention text.
    static QString Shown(const QString& text);
    // A COLORREF (0x00BBGGRR) in decimal as rows carry it; invalid for anything else.
    static QColor ColorOf(const std::string& text);

    // A row keeps its fields as they came; a cell's text is looked up by its column's name
    // only when the view asks for it.
    struct SRow {
        uint64_t number = 0;
        EventRow fields;
        QColor text; // invalid: the list's
        QColor background;
    };

    explicit CTraceListModel(QObject* parent = nullptr);

    void SetColumns(const QStringList& headers);
    const QStringList& Columns() const { return m_headers; }
    // A row from its fields (taken over).
    SRow MakeRow(uint64_t number, EventRow fields) const;
    // Replaces every row by the page (one reset).
    void ReplacePage(std::vector<SRow> rows);
    // Appends; past 1000 rows the oldest go, so that the newest 1000 stay (one insert, after one
    // removal when rows go).
    void AppendRows(std::vector<SRow> rows);
    void Clear();
    // Column j goes with its cells; a new column is appended with empty cells.
    void RemoveColumn(int column);
    void AppendColumn(const QString& header);
    const SRow* Row(int row) const;
    QString CellText(int row, int column) const;
    void SetCellText(int row, int column, const QString& text);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    std::vector<std::string> m_keys; // the headers as field names
    std::vector<SRow> m_rows;
};
