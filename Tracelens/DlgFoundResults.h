// Dialog 315 "Find  Results": the matches of a list-all search with the trace viewer's columns,
// kept in ascending message order for both directions; go to one, bookmark, copy, remove, save as
// CSV or text, and search them again in dialog 318 "Search In Results".
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Tracelens/FoundResultsText.h"
#include "Tracelens/TracelensEvents.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class CButtonST;
class CDlgSearchInResults;
class CListColorView;
class CSearchStrategy;
class ISearchFrame;
class QComboBox;
class QLabel;
class QMenu;

// The found rows: each row's cells under the list's headers and its message number.
class CFoundResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CFoundResultsModel(QObject* parent = nullptr);

    void SetHeaders(const std::vector<std::string>& headers);
    const std::vector<std::string>& Headers() const { return m_headers; }
    void Clear();
    // Inserts a row at position (clamped to the row count); cells under the headers.
    void InsertRow(size_t position, uint64_t number, std::vector<std::string> cells);
    // Removes the rows (any order), the highest first.
    void RemoveRows(std::vector<int> rows);
    size_t Count() const { return m_rows.size(); }
    uint64_t NumberOf(int row) const { return m_rows[static_cast<size_t>(row)].number; }
    const std::string& Cell(int row, int column) const;
    const std::vector<std::string>& Cells(int row) const {
        return m_rows[static_cast<size_t>(row)].cells;
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct SRow {
        uint64_t number = 0;
        std::vector<std::string> cells;
    };
    std::vector<std::string> m_headers;
    std::deque<SRow> m_rows;
};

// What both result lists do: the list, its menu 319, selection tracking and the row commands.
class CFoundListDlg : public CThemedDialog {
    Q_OBJECT
public:
    // Asks for the file to save to (filter as "CSV Files (*.csv)"), starting in the home; empty
    // when cancelled. Tests replace it.
    using FileChooser = std::function<std::string(QWidget* parent, const std::string& title,
                                                  const std::string& defaultName,
                                                  const std::string& filter)>;
    static void SetFileChooser(FileChooser chooser);

    CFoundListDlg(unsigned resourceId, QWidget* parent);

    void SetFrame(ISearchFrame* frame) { m_pFrame = frame; }
    ISearchFrame* Frame() const { return m_pFrame; }
    // The parameters a search in results matches with (null: the process-wide ones).
    void SetStrategy(CSearchStrategy* strategy) { m_pStrategy = strategy; }
    CSearchStrategy* Strategy() const;
    // One column for each shown column of the column set, in its order and widths; no rows.
    void ResetColumns();

    // The row commands (buttons, menu 319, Ctrl+C, double click).
    void GoIndex();
    void BookmarkSelected();
    void BookmarkAll();
    void SaveAllAsCsv();
    void SaveSelectedAsText();
    void CopySelected();
    void RemoveSelected();

    // The selected rows, ascending; the first selected row as last seen (-1: none).
    std::vector<int> SelectedRows() const;
    int SelectedRow() const { return m_nSelectedRow; }
    CFoundResultsModel* Model() const { return m_pModel; }
    CListColorView* List() const { return m_pList; }
    QMenu* Menu() const { return m_pMenu; }
    // Writes rows as the Save As commands do (code page 936); false, the user told, when the
    // file cannot be written.
    bool WriteRows(const std::string& path, bool csv, const std::vector<int>& rows);

protected:
    // The rows shown first: the list is emptied.
    void ClearRows();
    // After RemoveSelected took count rows away.
    virtual void OnRowsRemoved(size_t count) { (void)count; }
    bool eventFilter(QObject* watched, QEvent* event) override;

    ISearchFrame* m_pFrame = nullptr;
    CSearchStrategy* m_pStrategy = nullptr;
    CFoundResultsModel* m_pModel = nullptr;
    CListColorView* m_pList = nullptr;
    QMenu* m_pMenu = nullptr;
    size_t m_nInsertPos = 0;
    int m_nSelectedRow = -1;

private:
    void Bookmark(const std::vector<int>& rows);
    void Save(bool csv, const std::vector<int>& rows);
    void RememberSelection();
};

class CDlgFoundResults : public CFoundListDlg {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 315;
    // A list-all search stops, as with Stop, once this many rows are listed.
    static constexpr size_t kMaxRows = 1000000;

    // The search dialog owns it; the window has no parent of its own.
    CDlgFoundResults();
    ~CDlgFoundResults() override;

    bool OnInitDialog() override;
    // A match of the search (direction 1: backward, so it goes first). False when the list is
    // full: the row is not added.
    bool AddRow(const EventRow& row, int direction);
    void ClearResults();
    void ClearSearchInResults();
    void ShowSearchInResults();

    uint64_t DisplayedCount() const { return m_nDisplayedCount; }
    QString CountText() const;
    // kMaxRows unless a test lowers it.
    void SetRowLimit(size_t rows) { m_nRowLimit = rows; }
    size_t RowLimit() const { return m_nRowLimit; }
    CDlgSearchInResults* SearchInResults() const { return m_pSearchInResults; }

protected:
    void OnRowsRemoved(size_t count) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();
    void ShowCount();

    CButtonST* m_pSearchIn = nullptr;    // 3006
    CButtonST* m_pGoIndex = nullptr;     // 3001
    CButtonST* m_pBookmarkOne = nullptr; // 3034
    CButtonST* m_pSaveAs = nullptr;      // 3035
    CButtonST* m_pBookmarkAll = nullptr; // 3005
    QLabel* m_pCountCaption = nullptr;
    QLabel* m_pCount = nullptr; // 3007
    CDlgSearchInResults* m_pSearchInResults = nullptr;
    uint64_t m_nDisplayedCount = 0;
    size_t m_nRowLimit = kMaxRows;
};

// Dialog 318: the found rows searched again for another keyword, the other parameters as the last
// search left them.
class CDlgSearchInResults : public CFoundListDlg {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 318;

    explicit CDlgSearchInResults(CDlgFoundResults* source);
    bool OnInitDialog() override;
    // Button 3025.
    void Search();
    void ClearResults() { ClearRows(); }
    QComboBox* Keyword() const { return m_pKeyword; }

private:
    CDlgFoundResults* m_pSource;
    QComboBox* m_pKeyword = nullptr; // 3024
};
