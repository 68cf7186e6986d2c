// The frame's search within the shown page: the search dialog tries the rows on screen before it
// reads the log. A hit is remembered as row and column, so the next search goes on after it.
#include "Tracelens/TracelensFrm.h"

#include "Platform/UserNotifier.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/SearchStrategy.h"

#include <QHeaderView>

#include <functional>

namespace {

struct SPageView {
    CTraceListModel* model = nullptr;
    const CSearchStrategy* strategy = nullptr;
    std::vector<int> columns; // logical columns, left to right as shown
    std::vector<std::string> names;
    int rows = 0;
};

SPageView ViewOf(CLogViewListCtrl* list, const CSearchStrategy* strategy) {
    SPageView v;
    v.strategy = strategy;
    if (!list)
        return v;
    v.model = list->Model();
    v.rows = v.model->rowCount();
    const QHeaderView* header = list->horizontalHeader();
    const QStringList& headers = v.model->Columns();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= headers.size() || header->isSectionHidden(logical))
            continue;
        v.columns.push_back(logical);
        v.names.push_back(headers[logical].toStdString());
    }
    return v;
}

// Whether the cell at (row, position in the shown columns) matches the current parameters.
bool CellMatches(const SPageView& v, int row, size_t position) {
    const CTraceListModel::SRow* r = v.model->Row(row);
    if (!r)
        return false;
    const std::string& name = v.names[position];
    const std::string* text = r->fields.Find(name);
    return v.strategy->IsMatch(name, text ? *text : std::string());
}

// The shown column the selector names (ignoring case), or -1 after telling the user; all
// columns give -2.
int SelectorColumn(const SPageView& v, const std::string& selector) {
    const QString wanted = QString::fromStdString(selector);
    if (wanted.compare(QStringLiteral("AllColumns"), Qt::CaseInsensitive) == 0)
        return -2;
    for (size_t i = 0; i < v.names.size(); ++i)
        if (QString::fromStdString(v.names[i]).compare(wanted, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    Platform::ShowMessage("Tracelens:\nThe search field you select is not in current columns",
                          "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
    return -1;
}

// The frame's part of a search: the row selected now, the last hit, and how a row is selected.
struct SFindState {
    int selected = -1;
    int64_t& findRow;
    int64_t& findColumn;
    std::function<void(int row, int column)> select;
};

int64_t FindInPage(const SPageView& v, SFindState& s, bool forward, bool restart,
                   const std::string& selector) {
    int64_t& findRow = s.findRow;
    int64_t& findColumn = s.findColumn;
    const int only = SelectorColumn(v, selector);
    if (only == -1)
        return -1;
    const bool all = only == -2;
    const int columns = static_cast<int>(v.columns.size());
    const auto reset = [&] {
        findRow = -1;
        findColumn = -1;
        return int64_t{-1};
    };
    if (v.rows == 0 || columns == 0)
        return reset();
    const int step = forward ? 1 : -1;
    const int firstColumn = forward ? 0 : columns - 1;
    int row = 0;
    int column = firstColumn; // a position in v.columns
    const int selected = s.selected;
    if (restart || findRow == -1) {
        if (forward)
            row = selected >= 0 && selected <= v.rows - 2 ? selected + 1 : 0;
        else
            row = selected >= 1 && selected <= v.rows - 1 ? selected - 1 : v.rows - 1;
    } else {
        if (findRow < -1)
            return reset();
        int64_t last = findRow;
        if (selected != findRow)
            last = selected;
        // The page edge, or a hit no longer on the page, ends the in-page search.
        const int edge = forward ? v.rows - 1 : 0;
        if (last < 0 || last >= v.rows || last == edge)
            return reset();
        row = static_cast<int>(last);
        if (all) {
            const int64_t hitColumn = findColumn;
            const bool lastOfRow =
                hitColumn < 0 || (forward ? hitColumn >= columns - 1 : hitColumn <= 0);
            if (lastOfRow) {
                row += step;
                column = firstColumn;
            } else {
                column = static_cast<int>(hitColumn) + step;
            }
        } else {
            row += step;
        }
    }
    for (; row >= 0 && row < v.rows; row += step) {
        if (all) {
            for (; column >= 0 && column < columns; column += step) {
                if (CellMatches(v, row, static_cast<size_t>(column))) {
                    findRow = row;
                    findColumn = column;
                    s.select(row, v.columns[static_cast<size_t>(column)]);
                    return row;
                }
            }
            column = firstColumn;
        } else if (CellMatches(v, row, static_cast<size_t>(only))) {
            findRow = row;
            s.select(row, v.columns[static_cast<size_t>(only)]);
            return row;
        }
    }
    return reset();
}

} // namespace

// The parameters the search dialog set: its strategy's.
int64_t CTracelensFrm::FindInPageForward(bool restart, const std::string& column) {
    const SPageView v = ViewOf(m_pListCtrl, m_pSearchDlg ? m_pSearchDlg->Strategy()
                                                         : CSearchStrategy::Instance());
    SFindState state{SelectedRow(), m_nFindRow, m_nFindColumn,
                     [this](int row, int c) { SelectRow(row, c); }};
    return FindInPage(v, state, true, restart, column);
}

int64_t CTracelensFrm::FindInPageBackward(bool restart, const std::string& column) {
    const SPageView v = ViewOf(m_pListCtrl, m_pSearchDlg ? m_pSearchDlg->Strategy()
                                                         : CSearchStrategy::Instance());
    SFindState state{SelectedRow(), m_nFindRow, m_nFindColumn,
                     [this](int row, int c) { SelectRow(row, c); }};
    return FindInPage(v, state, false, restart, column);
}
