// The bookmark viewer: a list over the frame's store, rebuilt whenever the store changes.
#include "Tracelens/BookmarkViewerDlg.h"

#include "Cores/services/logging/Logging.h"
#include "ORVA/ButtonST.h"
#include "Platform/File.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ListColor/ListColor.h"
#include "Tracelens/TracelensDlg.h"

#include <QAbstractTableModel>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <strings.h>

namespace {

// Columns: header text, the record field shown, width.
struct SColumn {
    const char* header;
    const char* field;
    int width;
};
// The order is load-bearing: OnEdit reads column 0 as the description, and the save finds the
// column it quotes by the header "Message". The field text is the key looked up in a record, so a
// changed header leaves the lookup alone, while a changed field blanks the cells.
constexpr SColumn kColumns[] = {{"Name/Description", "Description", 100},
                                {"UE Time", "UE Time", 100},
                                {"Index", "Index", 50},
                                {"PC Time", "PC Time", 150},
                                {"Message", "Message", 180}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

const QColor kListBk(71, 85, 105);
const QColor kListText(210, 210, 210);

// Scans the pairs in order and returns a pointer into the record itself, so it holds only while
// the store keeps that record unchanged. Null means the field is absent, which Rebuild treats
// differently from a field that is present but empty.
const std::string* FindField(const BookmarkRecord& record, const char* name) {
    for (const auto& [field, text] : record)
        if (field == name)
            return &text;
    return nullptr;
}

// Guards the chooser returned by Chooser(). Hold it while reading or replacing the function, but
// not while calling it, since the default one blocks in a file dialog.
std::mutex g_chooserLock;
// Hands out a reference to the one stored chooser, so the caller must already hold g_chooserLock.
// The default is built on first use.
CBookmarkViewerDlg::FileChooser& Chooser() {
    static CBookmarkViewerDlg::FileChooser chooser = [](QWidget* parent, const std::string& title,
                                                        const std::string& defaultName) {
        const QString start =
            QString::fromStdString(Platform::JoinPath(Platform::HomeFolder(), defaultName));
        std::string chosen = QFileDialog::getSaveFileName(parent, QString::fromStdString(title),
                                                          start, QStringLiteral("Txt Files (*.txt)"))
                                 .toStdString();
        // An empty result means the user cancelled and must stay empty. Otherwise a name without
        // an extension gets one: "notes" becomes "notes.txt", while "notes.log" is kept.
        if (!chosen.empty() && std::filesystem::path(chosen).extension().empty())
            chosen += ".txt";
        return chosen;
    };
    return chooser;
}

} // namespace

// The rows: the numbers of the listed bookmarks, their cells read from the store when shown.
class CBookmarkListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes the store together with its life token, and both must belong together. A null store or
    // an expired token gives an empty list. The reset makes attached views drop their selection,
    // so RefreshList has to restore it afterwards.
    void Rebuild(CBookmark* store, const std::weak_ptr<const void>& life) {
        beginResetModel();
        m_store = store;
        m_life = life;
        m_numbers.clear();
        // Store() tests the token assigned just above, so both members must be set before this
        // call.
        if (const CBookmark* s = Store()) {
            m_numbers.reserve(s->Bookmarks().size());
            for (const auto& [number, record] : s->Bookmarks()) {
                const std::string* message = FindField(record, "Message");
                // Only a Message field that exists and is empty hides the bookmark; a record with
                // no Message field at all is still listed. The row count can therefore be lower
                // than the store's size.
                if (message && message->empty())
                    continue; // kept by the store, not listed
                // The map is walked in key order, which leaves m_numbers sorted. Find relies on
                // that.
                m_numbers.push_back(number);
            }
        }
        endResetModel();
    }
    void Clear() {
        beginResetModel();
        m_numbers.clear();
        endResetModel();
    }
    // For a change that leaves the set of rows alone: views ask again for the cells of this row,
    // and Cell fetches the new text from the store.
    void RowChanged(int row) {
        Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
    // Binary search over the ascending numbers. With 4, 9 and 15 listed, 9 gives row 1; 10 stops
    // at 15, which is not equal, and gives -1.
    int Find(uint64_t number) const {
        auto it = std::lower_bound(m_numbers.begin(), m_numbers.end(), number);
        return it != m_numbers.end() && *it == number ? static_cast<int>(it - m_numbers.begin())
                                                      : -1;
    }
    // Does no range check; the row must be between 0 and rowCount() - 1.
    uint64_t Number(int row) const { return m_numbers[static_cast<size_t>(row)]; }
    // Reads the store at the moment of the call, so a row can outlive its record. Between a
    // removal and the posted refresh the row still exists, the lookup fails and the cell is blank.
    // The same happens once the store has gone.
    std::string Cell(int row, int column) const {
        const CBookmark* s = Store();
        if (!s || row < 0 || row >= static_cast<int>(m_numbers.size()) || column < 0 ||
            column >= kColumnCount)
            return {};
        auto it = s->Bookmarks().find(m_numbers[static_cast<size_t>(row)]);
        if (it == s->Bookmarks().end())
            return {};
        const std::string* text = FindField(it->second, kColumns[column].field);
        return text ? *text : std::string();
    }

    // A valid parent would be a cell, and cells in a table have no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_numbers.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : kColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return QString::fromStdString(Cell(index.row(), index.column()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 &&
            section < kColumnCount)
            return QString::fromLatin1(kColumns[section].header);
        return {};
    }

private:
    // The store the rows came from while it lives; null once it has gone.
    const CBookmark* Store() const { return m_life.expired() ? nullptr : m_store; }

    // Not owned, and possibly dangling once m_life has expired; read it through Store() only.
    CBookmark* m_store = nullptr;
    std::weak_ptr<const void> m_life;
    std::vector<uint64_t> m_numbers; // ascending, as the store keeps them
};

void CBookmarkViewerDlg::SetFileChooser(FileChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    Chooser() = std::move(chooser);
}

CBookmarkViewerDlg::CBookmarkViewerDlg(QWidget* frame)
    : CThemedDialog(IDD, frame), m_pFrame(frame) {
    setWindowTitle(QStringLiteral("Bookmarks"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    setMinimumSize(588, 309);
    // The children do not exist yet at this point. That is fine because Qt holds back the resize
    // event of a hidden widget until it is shown, so resizeEvent does not run here.
    resize(667, 332); // 381 x 166 dialog units
    m_pModel = new CBookmarkListModel(this);
    m_pList = new CListColorView(this);
    m_pList->setObjectName(QString::number(IDC_BOOKMARK_LIST));
    m_pList->setModel(m_pModel);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pList->verticalHeader()->setDefaultSectionSize(20); // one line of text, as the list's grid
    m_pList->installEventFilter(this);
    static const struct {
        unsigned id;
        const char* text;
    } kButtons[] = {{IDC_GO, "Go"},
                    {IDC_EDIT, "Edit"},
                    {IDC_REMOVE, "Remove"},
                    {IDC_REMOVE_ALL, "Remove All"},
                    {IDC_CLOSE, "Close"}};
    // The position in kButtons becomes the index in m_pButtons, and the connections below go by
    // that index. Reordering the table without them would attach commands to the wrong buttons;
    // resizeEvent also lays the buttons out in this order.
    for (int i = 0; i < 5; ++i) {
        m_pButtons[i] = new CButtonST(QString::fromLatin1(kButtons[i].text), this);
        m_pButtons[i]->setObjectName(QString::number(kButtons[i].id));
        m_pButtons[i]->resize(75, 23);
    }
    connect(m_pButtons[0], &QPushButton::clicked, this, [this] { OnGo(); });
    connect(m_pButtons[1], &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_pButtons[2], &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_pButtons[3], &QPushButton::clicked, this, [this] { OnRemoveAll(); });
    connect(m_pButtons[4], &QPushButton::clicked, this, [this] { OnClose(); });

    m_pMenu = new QMenu(this);
    m_pMenu->setObjectName(QString::number(IDM_BOOKMARK_MENU));
    QAction* save = m_pMenu->addAction(QStringLiteral("Save Selected As Text"));
    save->setData(ID_SAVE_SELECTED_AS_TEXT);
    m_pMenu->addSeparator();
    QAction* remove = m_pMenu->addAction(QStringLiteral("Remove"));
    remove->setData(IDC_REMOVE);
    QAction* copy = m_pMenu->addAction(QStringLiteral("Copy(Ctrl+C)"));
    copy->setData(ID_COPY);
    connect(save, &QAction::triggered, this, [this] { OnSaveSelectedAsText(); });
    connect(remove, &QAction::triggered, this, [this] { OnRemove(); });
    connect(copy, &QAction::triggered, this, [this] { OnCopy(); });

    // setModel creates the selection model, so this connection must come after it. Giving the list
    // another model later would bring a new selection model without this connection.
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnItemChanged(); });
    connect(m_pList, &QAbstractItemView::clicked, this, [this] {
        OnClick(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    connect(m_pList, &QAbstractItemView::doubleClicked, this, [this] {
        OnDoubleClick(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    connect(m_pList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnContextMenu(pos); });
}

// Released here, while the dialog is still whole. As the first of the dialog's own data members it
// would otherwise be destroyed last among them, after the store token and the pointers its
// messages use.
CBookmarkViewerDlg::~CBookmarkViewerDlg() { m_registration.Release(); }

bool CBookmarkViewerDlg::CreateViewer() {
    if (!OnInitDialog())
        return false;
    ApplyTheme();
    hide();
    return true;
}

// These are starting widths. resizeEvent replaces the last one, Message, with a width derived from
// the list, which is why the header's own stretching is turned off.
bool CBookmarkViewerDlg::OnInitDialog() {
    for (int c = 0; c < kColumnCount; ++c)
        m_pList->setColumnWidth(c, kColumns[c].width);
    m_pList->horizontalHeader()->setStretchLastSection(false);
    m_pList->SetBkColor(kListBk);
    m_pList->SetTextColor(kListText);
    return true;
}

void CBookmarkViewerDlg::SetBookmark(CBookmark* store) {
    // Compared with GetBookmark() rather than m_pStore, so a new store that happens to sit at the
    // address of one that has gone is still taken as new.
    if (store == GetBookmark())
        return;
    // The old rows go at once, before the pointer changes. Nothing is filled in here: the new
    // store's rows appear with the next RefreshList.
    m_pModel->Rebuild(nullptr, {});
    m_pStore = store;
    m_life = store ? store->LifeToken() : std::weak_ptr<const void>();
}

CBookmark* CBookmarkViewerDlg::GetBookmark() const { return m_life.expired() ? nullptr : m_pStore; }

// Returns 1 for a message handled here and 0 for the rest. The two parameters are unused, as each
// message acts on the viewer's current state.
Platform::LRESULT CBookmarkViewerDlg::OnWindowMessage(uint32_t message, Platform::WPARAM,
                                                      Platform::LPARAM) {
    switch (message) {
    case WM_BKVIEW_GOTO:
        OnGo();
        break;
    case WM_BKVIEW_REFRESH:
        // Cleared before the rebuild, so a store event that arrives from now on posts a new
        // refresh instead of being taken as covered by this one.
        m_bRefreshPosted = false;
        RefreshList();
        break;
    case WM_BKVIEW_CLEAR:
        ClearList();
        break;
    case Platform::WM_CLOSE:
        // Closing only hides the window; the viewer keeps its rows and its store and can be shown
        // again.
        hide();
        break;
    default:
        return 0;
    }
    return 1;
}

// Repeated refreshes collapse into one: three bookmarks added in a row post a single message,
// because the flag stays set until OnWindowMessage handles it. Other messages are posted each
// time.
void CBookmarkViewerDlg::PostToSelf(uint32_t message) {
    if (message == WM_BKVIEW_REFRESH) {
        // Events in a row rebuild once.
        if (m_bRefreshPosted)
            return;
        m_bRefreshPosted = true;
    }
    Platform::PostWindowMessage(Handle(), message, 0, 0);
}

void CBookmarkViewerDlg::OnBookmarkAdded(uint64_t) { PostToSelf(WM_BKVIEW_REFRESH); }

void CBookmarkViewerDlg::OnBookmarkDescriptionChanged(uint64_t number, const std::string&) {
    // The number may have no row, either because its Message is empty or because its refresh is
    // still pending; then there is nothing to repaint.
    const int row = m_pModel->Find(number);
    if (row >= 0)
        m_pModel->RowChanged(row);
}

// The row is forgotten because positions shift, but the message number is kept unless it is the
// one removed. With 4, 9 and 15 listed and 15 selected in row 2, removing 4 makes the refresh find
// 15 in row 1 and select it there.
void CBookmarkViewerDlg::OnBookmarkRemoved(uint64_t number) {
    PostToSelf(WM_BKVIEW_REFRESH);
    m_nSelectedRow = -1;
    // The sign is tested before the cast, as -1 would turn into the largest unsigned 64-bit
    // number.
    if (m_nSelectedMsgNumber >= 0 && static_cast<uint64_t>(m_nSelectedMsgNumber) == number)
        m_nSelectedMsgNumber = -1;
}

// Empties the list directly instead of posting a refresh, and drops the remembered number too, so
// a later refresh has nothing to select again.
void CBookmarkViewerDlg::OnAllBookmarksRemoved() {
    m_pModel->Clear();
    m_nSelectedRow = -1;
    m_nSelectedMsgNumber = -1;
}

void CBookmarkViewerDlg::OnGotoBookmark(uint64_t) {}

void CBookmarkViewerDlg::OnBookmarksReloaded() { PostToSelf(WM_BKVIEW_REFRESH); }

void CBookmarkViewerDlg::OnBookmarksAdded(const std::vector<uint64_t>&) {
    PostToSelf(WM_BKVIEW_REFRESH);
}

void CBookmarkViewerDlg::OnBookmarksRemoved(const std::vector<uint64_t>& numbers) {
    PostToSelf(WM_BKVIEW_REFRESH);
    m_nSelectedRow = -1;
    ForgetSelectionIf(numbers);
}

void CBookmarkViewerDlg::ForgetSelectionIf(const std::vector<uint64_t>& removed) {
    if (m_nSelectedMsgNumber < 0)
        return;
    if (std::find(removed.begin(), removed.end(), static_cast<uint64_t>(m_nSelectedMsgNumber)) !=
        removed.end())
        m_nSelectedMsgNumber = -1;
}

// Rebuilds the rows, then finds the remembered message by number, since its row may have moved.
// When no number is remembered, or it is no longer listed, the list stays without a selection.
void CBookmarkViewerDlg::RefreshList() {
    m_pList->setUpdatesEnabled(false);
    {
        // The selection the reset clears is not the user's.
        const QSignalBlocker block(m_pList->selectionModel());
        m_pModel->Rebuild(m_pStore, m_life);
    }
    m_pList->setUpdatesEnabled(true);
    if (m_nSelectedMsgNumber < 0)
        return;
    const int row = m_pModel->Find(static_cast<uint64_t>(m_nSelectedMsgNumber));
    if (row < 0)
        return;
    // Scrolls to a row up to five below the selected one, so that some of what follows it is in
    // view. Row 10 of 12 gives min(15, 11), the last row.
    const int visible = std::min(row + 5, m_pModel->rowCount() - 1);
    m_pList->scrollTo(m_pModel->index(visible, 0));
    // Runs after the signal blocker has gone, so the selection change reaches OnItemChanged, which
    // sets m_nSelectedRow to the new position.
    SelectRow(row);
}

// Keeps m_nSelectedMsgNumber, unlike OnAllBookmarksRemoved, so a later refresh can select the same
// message again if it is listed.
void CBookmarkViewerDlg::ClearList() {
    const QSignalBlocker block(m_pList->selectionModel());
    m_pModel->Clear();
    m_nSelectedRow = -1;
}

void CBookmarkViewerDlg::SelectRow(int row) {
    // Any row out of range clears the selection, not just -1. The remembered message number is
    // left as it is.
    if (row < 0 || row >= m_pModel->rowCount()) {
        m_pList->clearSelection();
        m_nSelectedRow = -1;
        return;
    }
    const QModelIndex at = m_pModel->index(row, 0);
    // Whole rows must be selected: selectedRows(), on which SelectedRows is built, reports only
    // rows with all their columns selected.
    m_pList->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::vector<int> CBookmarkViewerDlg::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt returns the rows by selection range, not by position. Callers take front() as the topmost
    // row, and copy and save write the rows in this order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CBookmarkViewerDlg::OnItemChanged() {
    const std::vector<int> rows = SelectedRows();
    const int first = rows.empty() ? -1 : rows.front();
    // The number follows the topmost selected row. An emptied selection resets the row below but
    // leaves the number, which RefreshList uses to restore the selection.
    if (first != m_nSelectedRow && first >= 0)
        m_nSelectedMsgNumber = static_cast<int64_t>(m_pModel->Number(first));
    m_nSelectedRow = first;
}

void CBookmarkViewerDlg::OnClick(bool ctrl) {
    // A Ctrl click that took the remembered row out of the selection puts it back.
    if (ctrl && m_nSelectedRow >= 0 && m_nSelectedRow < m_pModel->rowCount())
        m_pList->selectionModel()->select(m_pModel->index(m_nSelectedRow, 0),
                                          QItemSelectionModel::Select |
                                              QItemSelectionModel::Rows);
    const std::vector<int> rows = SelectedRows();
    m_nSelectedRow = rows.empty() ? -1 : rows.front();
}

// Acts on the topmost selected row. With Ctrl held it only remembers that row and its number;
// without it the go-to is posted, and OnGo checks the row again when the message arrives, in case
// a removal has reset it meanwhile.
void CBookmarkViewerDlg::OnDoubleClick(bool ctrl) {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        m_nSelectedRow = -1;
        m_nSelectedMsgNumber = -1;
        return;
    }
    m_nSelectedRow = rows.front();
    m_nSelectedMsgNumber = static_cast<int64_t>(m_pModel->Number(m_nSelectedRow));
    if (!ctrl)
        PostToSelf(WM_BKVIEW_GOTO);
}

void CBookmarkViewerDlg::OnContextMenu(const QPoint& pos) {
    // The position arrives in viewport coordinates, below the header, so it is mapped from the
    // viewport and not from the list. popup() returns at once, without waiting for a choice.
    m_pMenu->popup(m_pList->viewport()->mapToGlobal(pos));
}

int CBookmarkViewerDlg::GetRowCount() const { return m_pModel->rowCount(); }

// The row must be a listed one, as the model does not check it; GetCellText, by contrast, returns
// an empty text for a bad row or column.
uint64_t CBookmarkViewerDlg::GetRowNumber(int row) const { return m_pModel->Number(row); }

std::string CBookmarkViewerDlg::GetCellText(int row, int column) const {
    return m_pModel->Cell(row, column);
}

// Matches the object names given in the constructor. An ID that is not one of the five buttons,
// such as the list's, gives null.
CButtonST* CBookmarkViewerDlg::Button(unsigned id) const {
    for (CButtonST* button : m_pButtons)
        if (button && button->objectName() == QString::number(id))
            return button;
    return nullptr;
}

void CBookmarkViewerDlg::OnGo() {
    if (m_nSelectedRow < 0 || m_nSelectedRow >= m_pModel->rowCount())
        return;
    const uint64_t number = m_pModel->Number(m_nSelectedRow);
    // A handle set with SetFrameWindow wins; 0 means none was set, and the frame widget's own
    // window is looked up instead.
    const Platform::WindowHandle frame = m_hFrame ? m_hFrame : Platform::WindowHandleOf(m_pFrame);
    if (!Platform::PostWindowMessage(frame, WM_FRAME_GOTO_INDEX,
                                     static_cast<Platform::WPARAM>(number), 0))
        Logging::Log(LOG_WARN, LOG_LOCATION("CBookmarkViewerDlg", "OnGo"),
                     "No frame window for message %llu.", static_cast<unsigned long long>(number));
}

void CBookmarkViewerDlg::OnEdit() {
    if (m_nSelectedRow < 0 || m_nSelectedRow >= m_pModel->rowCount())
        return;
    // Taken before the prompt opens. Messages are still handled while it is up, so a refresh can
    // move the rows, but the number goes on naming the same bookmark.
    const uint64_t number = m_pModel->Number(m_nSelectedRow);
    CInsertBookmarkDlg prompt(this);
    prompt.SetDescription(m_pModel->Cell(m_nSelectedRow, 0));
    if (prompt.DoModal() != IDOK)
        return;
    // Fetched only after the prompt closes, because the store may have gone while it was open; the
    // edit is then dropped.
    CBookmark* store = GetBookmark();
    if (store)
        store->SetBookmarkDescription(number, prompt.GetDescription());
}

void CBookmarkViewerDlg::OnRemove() {
    // The numbers are gathered before the store is touched, because rows are only positions and
    // removal changes what they refer to.
    std::vector<uint64_t> numbers;
    for (int row : SelectedRows())
        numbers.push_back(m_pModel->Number(row));
    if (numbers.empty()) {
        Platform::ShowMessage("Please select at lease one message!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    if (CBookmark* store = GetBookmark())
        store->RemoveBookmarks(numbers);
    m_nSelectedRow = -1;
}

void CBookmarkViewerDlg::OnRemoveAll() {
    if (CBookmark* store = GetBookmark())
        store->RemoveAllBookmarks();
    // Reset here as well as in OnAllBookmarksRemoved, so the selection is forgotten even when
    // there is no store to send that event.
    m_nSelectedRow = -1;
    m_nSelectedMsgNumber = -1;
}

// Goes through the message queue, so the button and a WM_CLOSE posted from elsewhere end in the
// same hide().
void CBookmarkViewerDlg::OnClose() { Platform::PostWindowMessage(Handle(), Platform::WM_CLOSE, 0, 0); }

// A tab follows each cell, the last one included, and a bare line feed ends each row. The saved
// file differs: it has a header line, quotes around Message and CR LF line ends.
std::string CBookmarkViewerDlg::SelectedRowsText() const {
    std::string text;
    for (int row : SelectedRows()) {
        for (int c = 0; c < kColumnCount; ++c) {
            text += m_pModel->Cell(row, c);
            text += '\t';
        }
        text += '\n';
    }
    return text;
}

void CBookmarkViewerDlg::OnCopy() {
    if (SelectedRows().empty()) {
        Platform::ShowMessage("Please select at lease one message!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    CopyTextToClipboard(SelectedRowsText(), this);
}

void CBookmarkViewerDlg::OnSaveSelectedAsText() {
    // Returns without a word when nothing is selected, whereas OnCopy and OnRemove show a warning.
    if (SelectedRows().empty())
        return;
    char stamp[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // Semicolons separate the time because a colon is not allowed in Windows file names. A save at
    // 14:07:09 on 5 March 2024 suggests "Bookmarks_05-Mar-24 14;07;09.txt" in an English locale.
    std::strftime(stamp, sizeof stamp, "%d-%b-%y %H;%M;%S", &local);
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_chooserLock);
        // Copied under the lock and called after it is released, so SetFileChooser is not held up
        // while the dialog is open.
        chooser = Chooser();
    }
    const std::string path =
        chooser(this, "Save As Text", std::string("Bookmarks_") + stamp + ".txt");
    if (!path.empty())
        SaveSelectedRows(path);
}

// The file is opened before the text is built, so a path that cannot be opened is reported first.
// False also covers a failed write or close, and the user has been told in each of these cases.
bool CBookmarkViewerDlg::SaveSelectedRows(const std::string& path) {
    Platform::File file;
    int error = 0;
    if (!file.Open(path,
                   Platform::File::modeCreate | Platform::File::modeWrite |
                       Platform::File::shareExclusive,
                   &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmarkViewerDlg", "OnSaveSelectedAsText"),
                     "Open file [%s] failed, errno = %d", path.c_str(), error);
        const std::string text =
            error == Platform::File::kSharingViolation
                ? "Save failed:\n[" + path + "] is being opend,please close it and retry!"
                : "Cannot write " + path + ": " + std::strerror(error);
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
    if (m_pModel->columnCount() == 0) {
        Platform::ShowMessage("There is no column in listctrl!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONWARNING);
        return true;
    }
    std::string out;
    std::vector<int> columns;
    for (int c = 0; c < kColumnCount; ++c) {
        const std::string header = kColumns[c].header;
        if (header.empty())
            continue;
        columns.push_back(c);
        out += header;
        out += '\t';
    }
    out += "\r\n";
    for (int row : SelectedRows()) {
        for (int c : columns) {
            // Message is the one cell put in quotes. A row with the cells a, 1, 7, 2 and m is
            // written as a, 1, 7, 2 and "m", each followed by a tab.
            const bool message = strcasecmp(kColumns[c].header, "Message") == 0;
            if (message)
                out += '"';
            out += m_pModel->Cell(row, c);
            if (message)
                out += '"';
            out += '\t';
        }
        out += "\r\n";
    }
    try {
        // ASCII text has the same bytes in UTF-8 and code page 936, so only other text needs
        // converting.
        const std::string bytes = Platform::Text::IsAscii(out) ? out : Platform::Text::Utf8ToCp936(out);
        file.Write(bytes.data(), bytes.size());
        // Closed inside the try, so an exception raised by closing is reported like one from
        // writing.
        file.Close();
    } catch (const Platform::FileException& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmarkViewerDlg", "OnSaveSelectedAsText"),
                     "Write file [%s] failed, errno = %d", path.c_str(), e.code().value());
        Platform::ShowMessage("Cannot write " + path + ": " + std::strerror(e.code().value()),
                              "Tracelens", Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
    return true;
}

bool CBookmarkViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    // The list would copy only its current cell; the viewer copies the selected rows.
    if (watched == m_pList &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Qt sends ShortcutOverride first, and accepting it makes the key arrive as an
            // ordinary KeyPress instead of a shortcut. Copying on the KeyPress alone keeps one
            // keystroke from copying twice; returning true for both keeps the list's own copy from
            // running.
            if (event->type() == QEvent::KeyPress)
                OnCopy();
            event->accept();
            return true;
        }
    }
    return CThemedDialog::eventFilter(watched, event);
}

// Covers Ctrl+C when the focus is on another child, such as a button, that passes the key on to
// the dialog. With the focus on the list, eventFilter has already taken it.
void CBookmarkViewerDlg::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        OnCopy();
        return;
    }
    CThemedDialog::keyPressEvent(event);
}

void CBookmarkViewerDlg::resizeEvent(QResizeEvent* event) {
    CThemedDialog::resizeEvent(event);
    const int w = width(), h = height();
    // At the initial 667 x 332 the list is 650 x 278 with its corner at (7, 4). The max calls keep
    // a very small window from giving a negative size.
    m_pList->setGeometry(7, 4, std::max(0, w - 10 - 7), std::max(0, h - 50 - 4));
    // Uses the list width just set, so it must follow setGeometry: 650 - 100 makes the Message
    // column 550 wide.
    m_pList->setColumnWidth(kColumnCount - 1, std::max(0, m_pList->width() - 100));
    const QSize size = m_pButtons[0]->size();
    int x = 7;
    // With a height of 332 and buttons 23 high, the row starts at 332 - 11 - 23 = 298, below the
    // list's bottom edge at 282. Each step is 75 + 36 = 111, which puts the buttons at 7, 118,
    // 229, 340 and 451.
    const int y = h - 11 - size.height();
    for (CButtonST* button : m_pButtons) {
        button->setGeometry(x, y, size.width(), size.height());
        x += size.width() + 36;
    }
}
