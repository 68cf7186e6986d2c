// The frame's search within the shown page: the search dialog tries the rows on screen before it
// reads the log. A hit is remembered as row and column (CPageFinder walks them), so the next
// search goes on after it.
#include "Tracelens/TracelensFrm.h"

#include "Platform/UserNotifier.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/PageFinder.h"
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

int64_t FindInPage(const SPageView& v, int selected, bool forward, bool restart,
                   const std::string& selector, int64_t& findRow, int64_t& findColumn,
                   const std::function<void(int row, int column)>& select) {
    const int only = SelectorColumn(v, selector);
    if (only == -1)
        return -1;
    const int64_t row = CPageFinder::Find(
        v.rows, static_cast<int>(v.columns.size()), only == -2 ? CPageFinder::kAllColumns : only,
        selected, forward, restart, findRow, findColumn,
        [&v](int r, int c) { return CellMatches(v, r, static_cast<size_t>(c)); });
    if (row >= 0) {
        const int position = only == -2 ? static_cast<int>(findColumn) : only;
        select(static_cast<int>(row), v.columns[static_cast<size_t>(position)]);
    }
    return row;
}

} // namespace

// The parameters the search dialog set: its strategy's.
int64_t CTracelensFrm::FindInPageForward(bool restart, const std::string& column) {
    const SPageView v = ViewOf(m_pListCtrl, m_pSearchDlg ? m_pSearchDlg->Strategy()
                                                         : CSearchStrategy::Instance());
    return FindInPage(v, SelectedRow(), true, restart, column, m_nFindRow, m_nFindColumn,
                      [this](int row, int c) { SelectRow(row, c); });
}

int64_t CTracelensFrm::FindInPageBackward(bool restart, const std::string& column) {
    const SPageView v = ViewOf(m_pListCtrl, m_pSearchDlg ? m_pSearchDlg->Strategy()
                                                         : CSearchStrategy::Instance());
    return FindInPage(v, SelectedRow(), false, restart, column, m_nFindRow, m_nFindColumn,
                      [this](int row, int c) { SelectRow(row, c); });
}
