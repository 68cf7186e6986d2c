// The found-results list and the search in it: rows in ascending message order, the row
// commands of both lists, and the code page 936 saves.
#include "Tracelens/DlgFoundResults.h"

#include "Cores/services/logging/Logging.h"
#include "ORVA/ButtonST.h"
#include "Platform/File.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/Bookmark.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/ListColor/ListColor.h"
#include "Tracelens/SearchFrame.h"
#include "Tracelens/SearchStrategy.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace {

// Shows search hits in a table, lets the user bookmark, copy, save, remove or jump to them, and
// searches again within them. CFoundResultsModel holds the rows, each a message number with one
// text per header; CFoundListDlg puts the row commands on top, and the two dialogs differ in how
// rows arrive. CDlgFoundResults is fed through AddRow, while CDlgSearchInResults copies matching
// rows out of that dialog's model. Both keep m_nInsertPos equal to the row count, so whatever
// adds, clears or removes rows has to adjust it too.
const QColor kListBackground(71, 85, 105);
const QColor kListText(210, 210, 210);

// Menu 319's commands.
enum : int {
    ID_FOUND_ADD_BOOKMARK = 31038,
    ID_FOUND_SAVE_TEXT = 31022,
    ID_FOUND_SAVE_CSV = 31021,
    ID_FOUND_COPY = 31023,
    ID_FOUND_REMOVE = 31024,
};

// One chooser shared by both dialogs. While it is empty, Save asks through the Qt file dialog.
CFoundListDlg::FileChooser& Chooser() {
    static CFoundListDlg::FileChooser chooser;
    return chooser;
}

void ShowBox(const std::string& text) {
    Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONINFORMATION);
}

// An unsigned decimal number at the start of the text (0 without digits).
uint64_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Reading stops at the first other character: "42abc" gives 42 and "-5" gives 0. A number
    // beyond 64 bits wraps around.
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    return v;
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The stamp takes 15 characters and the end mark, well within the buffer. Its largest units
    // come first, so file names sort by time.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

CButtonST* Button(const char* text, QWidget* parent) {
    return new CButtonST(QString::fromLatin1(text), parent);
}

} // namespace

// ---- the model

CFoundResultsModel::CFoundResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

// Cells belong to headers by place alone, so rows made for the old headers are dropped with them.
// The reset makes the view read the column count again.
void CFoundResultsModel::SetHeaders(const std::vector<std::string>& headers) {
    beginResetModel();
    m_headers = headers;
    m_rows.clear();
    endResetModel();
}

// Headers stay. An empty model skips the reset, which would make the view rebuild for nothing.
void CFoundResultsModel::Clear() {
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void CFoundResultsModel::InsertRow(size_t position, uint64_t number,
                                   std::vector<std::string> cells) {
    // A position past the end appends: 9 in a model of three rows becomes 3. The resize pads or
    // cuts the cells, so each row has as many as there are headers.
    position = std::min(position, m_rows.size());
    cells.resize(m_headers.size());
    const int at = static_cast<int>(position);
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(position),
                  SRow{number, std::move(cells)});
    endInsertRows();
}

void CFoundResultsModel::RemoveRows(std::vector<int> rows) {
    // Sorted and then removed from the highest down, so the numbers still to come stay valid: for
    // rows 1 and 3, taking 1 first would move the old row 3 to 2. Duplicates go first, since a
    // second removal at the same number would take the row that moved up.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < 0 || static_cast<size_t>(*it) >= m_rows.size())
            continue;
        beginRemoveRows(QModelIndex(), *it, *it);
        m_rows.erase(m_rows.begin() + *it);
        endRemoveRows();
    }
}

// A place outside the table gives a shared empty string, so callers need no range check. The
// reference to a real cell holds only until the rows change.
const std::string& CFoundResultsModel::Cell(int row, int column) const {
    static const std::string empty;
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || column < 0)
        return empty;
    const std::vector<std::string>& cells = m_rows[static_cast<size_t>(row)].cells;
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)]
                                                      : empty;
}

int CFoundResultsModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for the children of a cell this way too; a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CFoundResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant CFoundResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(Cell(index.row(), index.column()));
    // Lets a view or delegate get at the message number, which need not be among the shown
    // columns.
    if (role == Qt::UserRole)
        return QVariant::fromValue<qulonglong>(NumberOf(index.row()));
    return {};
}

QVariant CFoundResultsModel::headerData(int section, Qt::Orientation orientation,
                                        int role) const {
    // Vertical headers, other roles and sections out of range are left to the Qt default.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        static_cast<size_t>(section) >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdString(m_headers[static_cast<size_t>(section)]);
}

// ---- what both lists share

void CFoundListDlg::SetFileChooser(FileChooser chooser) {
    Chooser() = std::move(chooser);
}

CFoundListDlg::CFoundListDlg(unsigned resourceId, QWidget* parent)
    : CThemedDialog(resourceId, parent) {
    m_pModel = new CFoundResultsModel(this);
    m_pList = new CListColorView(this);
    m_pList->setModel(m_pModel);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pList->SetBkColor(kListBackground);
    m_pList->SetTextColor(kListText);
    // Key presses go to the list when it has the focus, so the dialog has to watch them there for
    // Ctrl+C.
    m_pList->installEventFilter(this);

    m_pMenu = new QMenu(QStringLiteral("FoundItems"), this);
    const auto add = [this](const char* text, void (CFoundListDlg::*slot)()) {
        m_pMenu->addAction(QString::fromLatin1(text), this, slot);
    };
    add("Add To Bookmark", &CFoundListDlg::BookmarkSelected);
    m_pMenu->addSeparator();
    add("Save Selected As Text", &CFoundListDlg::SaveSelectedAsText);
    add("Save All As CSV", &CFoundListDlg::SaveAllAsCsv);
    add("Copy (Ctrl+C)", &CFoundListDlg::CopySelected);
    add("Remove", &CFoundListDlg::RemoveSelected);
    (void)ID_FOUND_ADD_BOOKMARK;
    (void)ID_FOUND_SAVE_TEXT;
    (void)ID_FOUND_SAVE_CSV;
    (void)ID_FOUND_COPY;
    (void)ID_FOUND_REMOVE;

    // The selection model comes into being with setModel, so this has to follow it. Setting
    // another model later would bring a new selection model and lose this connection.
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { RememberSelection(); });
    connect(m_pList, &QAbstractItemView::doubleClicked, this, [this] {
        RememberSelection();
        // With Ctrl held, clicks add to or take from the selection, so a quick pair of them does
        // not jump.
        if (!(QApplication::keyboardModifiers() & Qt::ControlModifier))
            GoIndex();
    });
    connect(m_pList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        RememberSelection();
        // The menu acts on selected rows, so it stays closed without one. The point is in viewport
        // coordinates, as a scroll area reports it.
        if (m_nSelectedRow >= 0)
            m_pMenu->popup(m_pList->viewport()->mapToGlobal(at));
    });
}

// A strategy set on the dialog comes before the shared one.
CSearchStrategy* CFoundListDlg::Strategy() const {
    return m_pStrategy ? m_pStrategy : CSearchStrategy::Instance();
}

bool CFoundListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
            CopySelected();
            // Ends the key press here; the Qt view would go on to copy the text of its current
            // cell over the rows just put on the clipboard.
            return true;
        }
    }
    return CThemedDialog::eventFilter(watched, event);
}

void CFoundListDlg::RememberSelection() {
    const std::vector<int> rows = SelectedRows();
    // SelectedRows is sorted, so this is the topmost selected row, wherever the user clicked last.
    // GoIndex jumps to it.
    m_nSelectedRow = rows.empty() ? -1 : rows.front();
}

std::vector<int> CFoundListDlg::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt gives selected rows in no fixed order; sorting makes saves, copies and bookmarks follow
    // the list from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CFoundListDlg::ResetColumns() {
    m_pModel->SetHeaders({});
    std::vector<COneField> shown = CColumnData::Instance()->GetShownColumns();
    // A stable sort keeps columns with equal positions in the order they came.
    std::stable_sort(shown.begin(), shown.end(), [](const COneField& a, const COneField& b) {
        return a.m_nIndex < b.m_nIndex;
    });
    std::vector<std::string> headers;
    for (const COneField& f : shown)
        headers.push_back(f.m_strKey);
    m_pModel->SetHeaders(headers);
    // Widths come after SetHeaders, because a section has to exist before it can be sized. A
    // stored width of 0 or less becomes 200.
    for (size_t i = 0; i < shown.size(); ++i)
        m_pList->setColumnWidth(static_cast<int>(i), shown[i].m_nWidth > 0 ? shown[i].m_nWidth
                                                                           : 200);
    // SetHeaders has dropped the rows, so the insert position and the remembered row start over
    // with them.
    m_nInsertPos = 0;
    m_nSelectedRow = -1;
}

void CFoundListDlg::ClearRows() {
    m_pModel->Clear();
    m_nInsertPos = 0;
    m_nSelectedRow = -1;
}

void CFoundListDlg::GoIndex() {
    // The remembered row is checked against the present count, since it may date from before rows
    // were taken out.
    if (m_nSelectedRow < 0 || static_cast<size_t>(m_nSelectedRow) >= m_pModel->Count()) {
        ShowBox("Tracelens:\nPlease select at least one message!");
        return;
    }
    // The jump uses the message number and not the row, because the results hold only some of the
    // messages.
    if (m_pFrame)
        m_pFrame->PostGotoIndex(m_pModel->NumberOf(m_nSelectedRow));
}

// Builds two lists in step: entry i of numbers and of texts belongs to the same row. The text
// comes from the "Message" column, found by its header, and is empty when that column is not
// shown. Without a frame or a bookmark store nothing happens.
void CFoundListDlg::Bookmark(const std::vector<int>& rows) {
    const auto& headers = m_pModel->Headers();
    const auto message = std::find(headers.begin(), headers.end(), std::string("Message"));
    const int column = message == headers.end() ? -1
                                                : static_cast<int>(message - headers.begin());
    std::vector<uint64_t> numbers;
    std::vector<std::string> texts;
    numbers.reserve(rows.size());
    texts.reserve(rows.size());
    for (int row : rows) {
        numbers.push_back(m_pModel->NumberOf(row));
        texts.push_back(column >= 0 ? m_pModel->Cell(row, column) : std::string());
    }
    CBookmark* store = m_pFrame ? m_pFrame->Bookmarks() : nullptr;
    if (store && !store->AddBatchBookmarks(numbers, texts, {}))
        ShowBox("Tracelens:\nAdd bookmark failed!");
}

void CFoundListDlg::BookmarkSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        ShowBox("Tracelens:\nPlease select at lease one message!");
        return;
    }
    Bookmark(rows);
}

void CFoundListDlg::BookmarkAll() {
    if (m_pModel->Count() == 0) {
        ShowBox("Tracelens:\nThere is no message in dialog!");
        return;
    }
    std::vector<int> rows(m_pModel->Count());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    Bookmark(rows);
}

void CFoundListDlg::SaveAllAsCsv() {
    if (m_pModel->Count() == 0) {
        ShowBox("Tracelens:\nThere is no message in dialog!");
        return;
    }
    std::vector<int> rows(m_pModel->Count());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    Save(true, rows);
}

void CFoundListDlg::SaveSelectedAsText() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        ShowBox("Tracelens:\nPlease select at lease one message!");
        return;
    }
    Save(false, rows);
}

void CFoundListDlg::Save(bool csv, const std::vector<int>& rows) {
    const std::string name =
        (csv ? "Found_Messages_" : "Found Messages_") + TimeStamp() + (csv ? ".csv" : ".txt");
    const std::string title = csv ? "Save As CSV" : "Save As Text";
    const std::string filter = csv ? "CSV Files (*.csv)" : "CSV Files (*.txt)";
    std::string path;
    // A chooser that has been set takes the place of the file dialog. Either way an empty path
    // means the user cancelled, and nothing is written.
    if (Chooser()) {
        path = Chooser()(this, title, name, filter);
    } else {
        path = QFileDialog::getSaveFileName(this, QString::fromStdString(title),
                                            QDir::home().filePath(QString::fromStdString(name)),
                                            QString::fromStdString(filter))
                   .toStdString();
    }
    if (path.empty())
        return;
    WriteRows(path, csv, rows);
}

bool CFoundListDlg::WriteRows(const std::string& path, bool csv, const std::vector<int>& rows) {
    if (m_pModel->Headers().empty()) {
        ShowBox("Tracelens:\nThere is no column in listctrl!");
        return false;
    }
    Platform::File file;
    int error = 0;
    if (!file.Open(path,
                   Platform::File::modeCreate | Platform::File::modeWrite |
                       Platform::File::shareExclusive,
                   &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDlgFoundResults", "OnSaveAllAsCsv"),
                     "Open file=[%s] failed, errno = %d", path.c_str(), error);
        // A file held open elsewhere gets a text that tells the user what to do; other errors are
        // put into words by strerror.
        if (error == Platform::File::kSharingViolation)
            ShowBox("Tracelens:\nSave failed:\n[" + path +
                    "] is being opend,please close it and retry!");
        else
            ShowBox("Cannot write " + path + ": " + std::strerror(error));
        return false;
    }
    const CFoundResultsModel* model = m_pModel;
    // The whole text is built and converted in memory, then written in one call. The lambda names
    // its return type so that it hands out a reference to the cell; a deduced type would copy each
    // string.
    const std::string text = Platform::Text::Utf8ToCp936(CFoundResultsText::Build(
        model->Headers(), rows,
        [model](int row, int column) -> const std::string& { return model->Cell(row, column); },
        csv));
    try {
        file.Write(text.data(), text.size());
        // Closing belongs inside the try, so that an exception from it counts as a failed save
        // too.
        file.Close();
    } catch (const std::exception& e) {
        // Taken before the logging and Abort, since calls in between can overwrite errno.
        const int why = errno;
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDlgFoundResults", "OnSaveAllAsCsv"),
                     "Write file=[%s] failed: %s, errno = %d", path.c_str(), e.what(), why);
        file.Abort();
        ShowBox("Cannot write " + path + ": " + std::strerror(why));
        return false;
    }
    return true;
}

void CFoundListDlg::CopySelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        ShowBox("Tracelens:\nPlease select at lease one message!");
        return;
    }
    // A tab follows each cell, the last one included: a row with the cells a and b becomes a, tab,
    // b, tab, newline. Headers are not copied.
    std::string text;
    for (int row : rows) {
        for (const std::string& cell : m_pModel->Cells(row)) {
            text += cell;
            text += '\t';
        }
        text += '\n';
    }
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(QString::fromStdString(text));
}

void CFoundListDlg::RemoveSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        ShowBox("Tracelens:\nPlease select at lease one message!");
        return;
    }
    m_pModel->RemoveRows(rows);
    // Keeps the position equal to the row count: taking 3 of 10 rows leaves 7, so the next hit
    // goes to the end. The comparison avoids an unsigned wrap below zero.
    m_nInsertPos = m_nInsertPos > rows.size() ? m_nInsertPos - rows.size() : 0;
    // Set after the removal, which can change the selection on its way and so store a row number
    // that no longer fits.
    m_nSelectedRow = -1;
    // Lets a derived dialog bring its own count into line.
    OnRowsRemoved(rows.size());
}

// ---- dialog 315

CDlgFoundResults::CDlgFoundResults() : CFoundListDlg(IDD, nullptr) {
    setWindowTitle(QStringLiteral("Find  Results"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    setMinimumSize(800, 500);
    m_pBookmarkAll = Button("Bookmark All", this);
    m_pBookmarkOne = Button("Bookmark One", this);
    m_pSearchIn = Button("Search In Results", this);
    m_pSaveAs = Button("Save As", this);
    m_pGoIndex = Button("Go Index", this);
    m_pCountCaption = new QLabel(QStringLiteral("Count:"), this);
    m_pCount = new QLabel(QStringLiteral("0"), this);
    connect(m_pBookmarkAll, &QPushButton::clicked, this, [this] { BookmarkAll(); });
    connect(m_pBookmarkOne, &QPushButton::clicked, this, [this] { BookmarkSelected(); });
    connect(m_pSearchIn, &QPushButton::clicked, this, [this] { ShowSearchInResults(); });
    connect(m_pSaveAs, &QPushButton::clicked, this, [this] { SaveAllAsCsv(); });
    connect(m_pGoIndex, &QPushButton::clicked, this, [this] { GoIndex(); });
    resize(1054, 610);
}

CDlgFoundResults::~CDlgFoundResults() {
    // The search dialog reads this one through m_pSource, so it goes first. Before OnInitDialog
    // has made it, the pointer is expected to be null, which delete accepts.
    delete m_pSearchInResults;
}

bool CDlgFoundResults::OnInitDialog() {
    ResetColumns();
    m_pSearchInResults = new CDlgSearchInResults(this);
    // Frame and strategy are handed on once, here, so both have to be set on this dialog before
    // OnInitDialog runs.
    m_pSearchInResults->SetFrame(m_pFrame);
    m_pSearchInResults->SetStrategy(m_pStrategy);
    m_pSearchInResults->Create(CDlgSearchInResults::IDD, nullptr); // a window over this one
    m_pSearchInResults->hide();
    Layout();
    return true;
}

bool CDlgFoundResults::AddRow(const EventRow& row, int direction) {
    // At the limit the row is refused and false returned, which tells the caller that the list is
    // full.
    if (m_pModel->Count() >= m_nRowLimit)
        return false;
    if (isHidden())
        show();
    std::map<std::string, int> columns;
    const auto& headers = m_pModel->Headers();
    // Empty headers stand for positions without a column and take no text. For a header that
    // occurs twice, emplace keeps the first column.
    for (size_t i = 0; i < headers.size(); ++i)
        if (!headers[i].empty())
            columns.emplace(headers[i], static_cast<int>(i));
    std::vector<std::string> cells(headers.size());
    // Stays 0 when the row has no "Index" field. A field without a shown column is dropped, but
    // its number is still read.
    uint64_t number = 0;
    for (const auto& [name, text] : row) {
        const auto it = columns.find(name);
        if (it != columns.end())
            cells[static_cast<size_t>(it->second)] = text;
        if (name == "Index")
            number = LeadingNumber(text);
    }
    // Direction 1 puts each hit on top, any other appends it. Hits 50, 40, 30 with direction 1 end
    // up as 30, 40, 50, and 50, 60, 70 otherwise keep their order. The list is thus ascending only
    // if hits arrive in the order of the search. The position grows in both cases, so it stays the
    // row count.
    m_pModel->InsertRow(direction == 1 ? 0 : m_nInsertPos, number, std::move(cells));
    ++m_nInsertPos;
    ++m_nDisplayedCount;
    ShowCount();
    return true;
}

void CDlgFoundResults::ClearResults() {
    ClearRows();
    m_nDisplayedCount = 0;
    ShowCount();
}

void CDlgFoundResults::ClearSearchInResults() {
    if (m_pSearchInResults)
        m_pSearchInResults->ClearResults();
    m_nDisplayedCount = 0;
    ShowCount();
}

void CDlgFoundResults::ShowSearchInResults() {
    // The inner dialog exists only once OnInitDialog has run.
    if (!m_pSearchInResults)
        return;
    m_pSearchInResults->show();
    m_pSearchInResults->raise();
}

void CDlgFoundResults::OnRowsRemoved(size_t count) {
    // Avoids an unsigned wrap; a count lower than the number of removed rows is left unchanged.
    if (m_nDisplayedCount >= count)
        m_nDisplayedCount -= count;
    ShowCount();
}

QString CDlgFoundResults::CountText() const {
    return m_pCount->text();
}

void CDlgFoundResults::ShowCount() {
    m_pCount->setText(QString::number(static_cast<qulonglong>(m_nDisplayedCount)));
}

void CDlgFoundResults::resizeEvent(QResizeEvent* event) {
    CFoundListDlg::resizeEvent(event);
    Layout();
}

// The list over the client area but a row of buttons, right-aligned under it.
void CDlgFoundResults::Layout() {
    constexpr int kMargin = 10;
    const QSize button(m_pGoIndex->sizeHint().width() + 20, 28);
    // At 1054 by 610 with buttons 28 high this gives 610 - 20 - 28 - 10 = 552, which puts the
    // buttons at 567 to 595. In a very low window the value turns negative, so each use limits it
    // to 0.
    const int listHeight = height() - 2 * kMargin - button.height() - kMargin;
    m_pList->setGeometry(kMargin, kMargin, width() - 2 * kMargin, std::max(listHeight, 0));
    const int top = kMargin + std::max(listHeight, 0) + 5;
    int right = width() - kMargin;
    // Placed from the right edge leftwards, so the first in this list is the rightmost. With the
    // edge at 1044 and a width of 100, a button starts at 944 and the next one ends at 924. A
    // longer caption widens its own button only.
    for (CButtonST* b : {m_pGoIndex, m_pSaveAs, m_pSearchIn, m_pBookmarkOne, m_pBookmarkAll}) {
        const int w = std::max(button.width(), b->sizeHint().width());
        b->setGeometry(right - w, top, w, button.height());
        right -= w + 20;
    }
    const int labelTop = kMargin + std::max(listHeight, 0) + 12;
    // Sized before its width is used, because the count is placed right behind the caption.
    m_pCountCaption->adjustSize();
    m_pCountCaption->move(6, labelTop);
    m_pCount->setGeometry(6 + m_pCountCaption->width() + 5, labelTop, 120,
                          m_pCountCaption->height());
}

// ---- dialog 318

CDlgSearchInResults::CDlgSearchInResults(CDlgFoundResults* source)
    : CFoundListDlg(IDD, source), m_pSource(source) {
    setWindowTitle(QStringLiteral("Search In Results"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Find what:"), this));
    m_pKeyword = new QComboBox(this);
    m_pKeyword->setEditable(true);
    // Pressing Enter must not add an entry by itself; Search stores the keyword once it has passed
    // the checks.
    m_pKeyword->setInsertPolicy(QComboBox::NoInsert);
    // No inline completion: Enter would search for the older, longer keyword completed.
    m_pKeyword->setCompleter(nullptr);
    top->addWidget(m_pKeyword, 1);
    auto* search = Button("&Search", this);
    search->SetDefault(true);
    // Makes Enter in the dialog press Search.
    search->setDefault(true);
    top->addWidget(search);
    layout->addLayout(top);
    layout->addWidget(m_pList, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* all = Button("Bookmark All", this);
    auto* one = Button("Bookmark One", this);
    auto* save = Button("Save As", this);
    auto* go = Button("Go Index", this);
    for (CButtonST* b : {all, one, save, go})
        bottom->addWidget(b);
    layout->addLayout(bottom);
    connect(search, &QPushButton::clicked, this, [this] { Search(); });
    connect(all, &QPushButton::clicked, this, [this] { BookmarkAll(); });
    connect(one, &QPushButton::clicked, this, [this] { BookmarkSelected(); });
    connect(save, &QPushButton::clicked, this, [this] { SaveAllAsCsv(); });
    connect(go, &QPushButton::clicked, this, [this] { GoIndex(); });
    resize(800, 500);
}

bool CDlgSearchInResults::OnInitDialog() {
    ResetColumns();
    CDlgSearch::LoadHistory(m_pKeyword);
    return true;
}

void CDlgSearchInResults::Search() {
    // Comes before the checks, so the old hits are gone even when the search then stops for an
    // empty source or a bad keyword.
    ResetColumns();
    const CFoundResultsModel* source = m_pSource->Model();
    if (source->Count() == 0)
        return;
    const std::string keyword = m_pKeyword->currentText().trimmed().toStdString();
    if (keyword.empty()) {
        ShowBox("Tracelens:\nPlease enter a string to search.");
        return;
    }
    CSearchStrategy* strategy = Strategy();
    // A local copy, so the options stay the same for the whole pass. The new keyword therefore has
    // to be set twice, in the strategy and in this copy, which is the one handed to IsMatch.
    SSearchParams params = strategy->GetParams();
    if (params.regularExpression) {
        // Counted on the QString, so the limit is in UTF-16 units; the UTF-8 bytes of the keyword
        // would give a larger number for text outside ASCII.
        if (QString::fromStdString(keyword).size() > CDlgSearch::kMaxRegexChars) {
            ShowBox("Tracelens:\nSearch content is bigger than 2048 charactors!\nPlease make it "
                    "less than 2048 charactors!");
            return;
        }
        if (!strategy->CheckKeywords(keyword.c_str()))
            return;
    }
    // Reached only after the checks, so a refused keyword does not get into the history here.
    CDlgSearch::StoreHistory(m_pKeyword, keyword);
    strategy->SetKeyword(keyword);
    params.keyword = keyword;
    // The source's columns, so each cell keeps its header even after the column set changed.
    const std::vector<std::string>& headers = source->Headers();
    m_pModel->SetHeaders(headers);
    // SetHeaders has already dropped the rows; this call resets the insert position and the
    // remembered row.
    ClearRows();
    // Rows are taken from top to bottom and appended, so the hits keep the order of the source
    // list, which itself is not changed.
    for (int row = 0; row < static_cast<int>(source->Count()); ++row) {
        bool match = false;
        const std::vector<std::string>& cells = source->Cells(row);
        // One matching cell is enough for the row. IsMatch stands left of the ||, so it runs for
        // each cell even after a hit; with the operands swapped it would no longer be called once
        // one matched.
        for (size_t c = 0; c < cells.size() && c < headers.size(); ++c)
            match = strategy->IsMatch(params, headers[c], cells[c]) || match;
        if (!match)
            continue;
        if (isHidden())
            show();
        // The source row's number, read from its "Index" field even when that column is hidden.
        m_pModel->InsertRow(m_nInsertPos++, source->NumberOf(row), cells);
    }
}
