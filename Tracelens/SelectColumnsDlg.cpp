// The column chooser of the log save.
#include "Tracelens/SelectColumnsDlg.h"

#include "Cores/common/TreeCtrlEx.h"
#include "Cores/database/ViewerColumnsDB.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ColumnData.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <cstdlib>

namespace {

// An unsigned decimal number as the edit boxes hold it; 0 for anything else.
uint64_t ParseIndex(const QString& text) {
    // strtoull skips leading blanks but not trailing ones, so the text is trimmed at both ends
    // first. It also accepts a minus sign and wraps the value ("-1" would become the largest
    // 64-bit number), which is why a leading '-' is turned away before the call.
    const std::string s = text.trimmed().toStdString();
    if (s.empty() || s[0] == '-')
        return 0;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number count as 0.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    // Both failures give 0: a number beyond 64 bits sets errno, and trailing text leaves end on a
    // character other than the closing zero. "120" gives 120, while "12a" stops at 'a' and gives
    // 0.
    return errno || *end ? 0 : v;
}

} // namespace

// Only builds and connects the controls. The tree and the two index boxes stay empty until
// OnInitDialog fills them.
CSelectColumnsDlg::CSelectColumnsDlg(ISaveColumnsTarget* target, QWidget* parent)
    : CThemedDialog(IDD, parent), m_target(target) {
    setWindowTitle(QStringLiteral("Select Columns"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sort :")), 0, 0);
    m_pSort = new QComboBox(this);
    m_pSort->addItems({QStringLiteral("According to Viewer"), QStringLiteral("Alphabetically")});
    layout->addWidget(m_pSort, 0, 1, 1, 3);
    m_pTree = new CTreeCtrlEx(this);
    layout->addWidget(m_pTree, 1, 0, 1, 4);
    auto* checkAll = new QPushButton(QStringLiteral("Check All"), this);     // 311
    auto* uncheckAll = new QPushButton(QStringLiteral("Uncheck All"), this); // 312
    layout->addWidget(checkAll, 2, 0, 1, 2);
    layout->addWidget(uncheckAll, 2, 2, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Save Index:")), 3, 0);
    m_pFrom = new QLineEdit(this);
    m_pTo = new QLineEdit(this);
    layout->addWidget(m_pFrom, 3, 1);
    layout->addWidget(new QLabel(QStringLiteral("--")), 3, 2);
    layout->addWidget(m_pTo, 3, 3);
    auto* save = new QPushButton(QStringLiteral("Save"), this);     // 1
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this); // 2
    layout->addWidget(save, 4, 2);
    layout->addWidget(cancel, 4, 3);
    connect(checkAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(uncheckAll, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(save, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Connected last on purpose: adding the first item to an empty combo box moves its index from
    // -1 to 0, and that signal would already run FillColumnTree while the dialog is being built.
    connect(m_pSort, &QComboBox::currentIndexChanged, this, [this] { FillColumnTree(); });
}

bool CSelectColumnsDlg::OnInitDialog() {
    // Without a target both numbers stay 0 and the boxes show 0 and 0; OnOK then refuses to save.
    uint64_t first = 0, last = 0;
    if (m_target)
        m_target->GetLogRange(first, last);
    m_pFrom->setText(QString::number(static_cast<qulonglong>(first)));
    m_pTo->setText(QString::number(static_cast<qulonglong>(last)));
    FillColumnTree();
    return true;
}

// Rebuilds the whole tree on each call. The check marks come from CColumnData again, so marks set
// by hand do not outlast a change of the sort choice.
void CSelectColumnsDlg::FillColumnTree() {
    m_pTree->DeleteAllItems();
    CViewerColumnsDB record;
    record.SetDBName(CColumnData::Instance()->GetDBPath());
    // Row 1 of the combo box is "Alphabetically"; any other index sorts by the viewer's order.
    // Path and sort are both set before Open.
    record.SetSort(m_pSort->currentIndex() == 1 ? "ColumnName" : "ColumnIndex");
    // The tree is already cleared here, so after a failed open it stays empty and OnOK finds no
    // column to save.
    if (!record.Open()) {
        Platform::ShowMessage("Tracelens:\nError opening database.", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return;
    }
    CColumnData* columns = CColumnData::Instance();
    // Adds a top-level item, checked when CColumnData knows an index for the name. CheckAll and
    // OnOK walk top-level items only, so an item put deeper would be missed by both.
    auto add = [&](const std::string& name) {
        const ITreeSink::Item item =
            m_pTree->InsertItem(name, ITreeSink::kRoot, 0, ITreeSink::Position::Last);
        m_pTree->SetCheckEx(CTreeCtrlEx::FromHandle(item), columns->GetColumnIndex(name) != -1);
    };
    // "Index" leads the list under either sort. The loop therefore skips it, or it would appear
    // twice, and leaves "Symbol" out of the choice altogether.
    add("Index");
    for (; !record.IsEOF(); record.MoveNext())
        if (record.m_strColumnName != "Symbol" && record.m_strColumnName != "Index")
            add(record.m_strColumnName);
    m_pTree->clearSelection();
}

void CSelectColumnsDlg::CheckAll(bool check) {
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i)
        m_pTree->SetCheckEx(m_pTree->topLevelItem(i), check ? 1 : 0);
}

// Checks the range, hands range and columns to the target, and closes only when both are usable.
// Every early return leaves the dialog open for another try.
void CSelectColumnsDlg::OnOK() {
    if (!m_target) {
        Platform::ShowMessage("Tracelens:\nError: Save logic service is null!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return;
    }
    const uint64_t from = ParseIndex(m_pFrom->text());
    const uint64_t to = ParseIndex(m_pTo->text());
    uint64_t first = 0, last = 0;
    // The range is asked for again instead of reusing the one from OnInitDialog, so the check uses
    // the target's present answer.
    m_target->GetLogRange(first, last);
    // The range must lie inside the log and hold at least two indexes. With a log of 1 to 100, 1
    // to 100 passes, 5 to 5 fails on from >= to, 0 to 50 fails on from < first, and 50 to 101
    // fails on to > last. An unreadable end index arrives as 0 and is refused too.
    if (to == 0 || from >= to || from < first || to > last) {
        // Quotes the boxes as typed, not the parsed numbers, so that unreadable text is not shown
        // as 0.
        const std::string text =
            "Tracelens:\nYou are saving log index [from:" + m_pFrom->text().toStdString() +
            "--to:" + m_pTo->text().toStdString() +
            "] are out of range.(Current whole log range is[" + std::to_string(first) + ", " +
            std::to_string(last) + "])";
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    m_target->SetSaveRange(from, to);
    std::vector<std::string> names;
    // Names are gathered in tree order, so the sort choice also sets the order in which the target
    // receives the columns.
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i)
        if (CTreeCtrlEx::GetCheck(m_pTree->topLevelItem(i)))
            names.push_back(m_pTree->topLevelItem(i)->text(0).toStdString());
    m_target->SetColumnNames(names);
    if (names.empty()) {
        Platform::ShowMessage("Tracelens:\nSaved columns can not be empty!Please reselect!",
                              "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    EndDialog(IDOK);
}
