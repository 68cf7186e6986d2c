// The trace viewer's search dialog: input checks, keyword history, the in-page search first and
// the file search after it, and what the engine reports.
#include "Tracelens/DlgSearch.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/ButtonST.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/DlgFoundResults.h"
#include "Tracelens/SearchFrame.h"
#include "Tracelens/SearchStrategy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Prefix of the dialog's settings paths: Key("bMatchCase") gives
// "Tracelens\SearchKeywords\bMatchCase".
constexpr const char* kKeys = "Tracelens\\SearchKeywords\\";
constexpr const char* kAllColumns = "AllColumns";
// Matched by text without regard to case, so a typed "currentcolumn" works like the list entry.
constexpr const char* kCurrentColumn = "CurrentColumn";

std::string Key(const std::string& name) {
    return kKeys + name;
}

// Compares through QString, so the case of letters beyond ASCII is ignored too, which a
// byte-by-byte comparison of UTF-8 could not do.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// White space and "\n" off both ends.
std::string TrimKeyword(const QString& text) {
    return text.trimmed().toStdString();
}

// An unsigned decimal number as typed; false for anything else.
bool ParseNumber(const std::string& text, uint64_t& out) {
    // The first character must be a digit, because strtoull itself skips leading spaces and takes
    // a sign: "-1" would come out as the largest value.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // has to be zeroed first.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // "12a" leaves end at the 'a' and is refused; a number too large for the type sets errno.
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

} // namespace

// Builds the controls and their connections only; the history, the saved options and the results
// window wait for OnInitDialog. The search methods test frame and engine for null before using
// them, and a null strategy selects the process-wide one.
CDlgSearch::CDlgSearch(ISearchFrame* frame, CSearchLogic* engine, QWidget* parent,
                       CSearchStrategy* strategy)
    : CThemedDialog(IDD, parent), m_pFrame(frame), m_pEngine(engine),
      m_pStrategy(strategy ? strategy : CSearchStrategy::Instance()),
      m_registration(this, this) {
    setWindowTitle(QStringLiteral("Search Dialog"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Find what:"), this), 0, 0);
    m_pKeyword = new QComboBox(this);
    m_pKeyword->setEditable(true);
    // Enter must not add entries by itself: StoreHistory decides the order and removes duplicates.
    m_pKeyword->setInsertPolicy(QComboBox::NoInsert);
    // No inline completion: Enter would search for the older, longer keyword completed.
    m_pKeyword->setCompleter(nullptr);
    grid->addWidget(m_pKeyword, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Look in:"), this), 1, 0);
    m_pLookIn = new QComboBox(this);
    m_pLookIn->setEditable(true);
    // Typed text is not added, so the entries keep the indexes FillLookIn gave them, and one of
    // these is what gets saved as "searchColumn".
    m_pLookIn->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(m_pLookIn, 1, 1, 1, 2);
    auto* currentCaption = new QLabel(QStringLiteral("CurrentColumn:"), this);
    currentCaption->hide();
    m_pCurrentColumnLabel = new QLabel(this);
    grid->addWidget(currentCaption, 2, 0);
    grid->addWidget(m_pCurrentColumnLabel, 2, 1, 1, 2);

    m_pMatchCase = new QCheckBox(QStringLiteral("Match Case"), this);
    m_pWholeWord = new QCheckBox(QStringLiteral("Match Whole Word"), this);
    m_pRegex = new QCheckBox(QStringLiteral("Regular Expression:Perl"), this);
    m_pListAll = new QCheckBox(QStringLiteral("List All Found Items"), this);
    m_pLogRange = new QCheckBox(QStringLiteral("Select Log Range"), this);
    // Hidden but still read by PrepareSearch and Search: while it is unchecked, a list-all search
    // takes the clicked message as one end of its range.
    m_pLogRange->hide();
    grid->addWidget(m_pMatchCase, 3, 0, 1, 2);
    grid->addWidget(m_pWholeWord, 3, 2, 1, 2);
    grid->addWidget(m_pRegex, 4, 0, 1, 2);
    grid->addWidget(m_pListAll, 4, 2, 1, 2);
    grid->addWidget(m_pLogRange, 5, 0, 1, 2);

    // The range controls stay hidden: their paths are kept but nothing shows them.
    auto* range = new QGroupBox(QStringLiteral("Message Number"), this);
    auto* rangeLayout = new QGridLayout(range);
    m_pFrom = new QLineEdit(range);
    m_pTo = new QLineEdit(range);
    m_pRange = new QLineEdit(range);
    m_pRange->setReadOnly(true);
    rangeLayout->addWidget(new QLabel(QStringLiteral("From"), range), 0, 0);
    rangeLayout->addWidget(m_pFrom, 0, 1);
    rangeLayout->addWidget(new QLabel(QStringLiteral("To"), range), 0, 2);
    rangeLayout->addWidget(m_pTo, 0, 3);
    rangeLayout->addWidget(new QLabel(QStringLiteral("Current Log Range:"), range), 1, 0);
    rangeLayout->addWidget(m_pRange, 1, 1, 1, 3);
    range->hide();
    grid->addWidget(range, 6, 0, 1, 4);

    grid->addWidget(new QLabel(QStringLiteral("Search Log  Progress:"), this), 7, 0, 1, 2);
    m_pProgressText = new QLabel(QStringLiteral("0.0%"), this);
    grid->addWidget(m_pProgressText, 7, 2, 1, 2);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setTextVisible(false);
    m_pProgress->setRange(0, 0);
    m_pProgress->setValue(0);
    grid->addWidget(m_pProgress, 8, 0, 1, 4);

    m_pNext = new CButtonST(QStringLiteral("Find Next"), this);
    m_pNext->SetDefault(true);
    m_pNext->setDefault(true);
    m_pPrev = new CButtonST(QStringLiteral("Find Previous"), this);
    m_pStop = new CButtonST(QStringLiteral("Stop"), this);
    grid->addWidget(m_pNext, 0, 4);
    grid->addWidget(m_pPrev, 1, 4);
    grid->addWidget(m_pStop, 2, 4);

    // The number is the direction, 0 forward and 1 backward; Search passes it on to the engine,
    // and OnItemFound to the result list.
    connect(m_pNext, &QPushButton::clicked, this, [this] { OnButtonSearch(0); });
    connect(m_pPrev, &QPushButton::clicked, this, [this] { OnButtonSearch(1); });
    connect(m_pStop, &QPushButton::clicked, this, [this] { OnStop(); });
    // Connected to clicked, which setChecked does not emit, so loading the options in OnInitDialog
    // does not write them back.
    connect(m_pMatchCase, &QCheckBox::clicked, this,
            [this] { OnOptionClicked(m_pMatchCase, "bMatchCase"); });
    connect(m_pWholeWord, &QCheckBox::clicked, this,
            [this] { OnOptionClicked(m_pWholeWord, "bMatchWholeWord"); });
    connect(m_pListAll, &QCheckBox::clicked, this,
            [this] { OnOptionClicked(m_pListAll, "bListAllItems"); });
    // Without a key the regular expression choice is not saved, so it starts unchecked in a new
    // dialog.
    connect(m_pRegex, &QCheckBox::clicked, this, [this] { OnOptionClicked(m_pRegex, nullptr); });
    connect(m_pLogRange, &QCheckBox::clicked, this, [this] { EnableRangeControls(); });
    connect(m_pLookIn, &QComboBox::currentTextChanged, this, [this] { OnLookInChanged(); });
}

// The registration goes first: the delete leaves m_pFoundResults non-null, and OnItemFound or
// OnSearchReset would still use it if called afterwards.
CDlgSearch::~CDlgSearch() {
    m_registration.Release();
    delete m_pFoundResults; // it has no parent window
}

// Makes the hidden results window and restores the history and options. To be run once per dialog:
// a second run would make another results window and lose the pointer to the first.
bool CDlgSearch::OnInitDialog() {
    // Created over its frame it stays a window of its own, not a pane's body.
    if (!isWindow())
        setParent(parentWidget(), Qt::Dialog);
    m_pFoundResults = new CDlgFoundResults();
    m_pFoundResults->SetFrame(m_pFrame);
    m_pFoundResults->SetStrategy(m_pStrategy);
    m_pFoundResults->Create(CDlgFoundResults::IDD, nullptr);
    m_pFoundResults->hide();
    LoadHistory(m_pKeyword);
    // Stop is usable only during a search; DisableControls and EnableControls switch it opposite
    // to the other controls.
    m_pStop->setEnabled(false);
    CXmlConfig* settings = CXmlConfig::Instance();
    m_pMatchCase->setChecked(settings->GetAttributeBool(Key("bMatchCase"), false));
    m_pWholeWord->setChecked(settings->GetAttributeBool(Key("bMatchWholeWord"), false));
    m_pListAll->setChecked(settings->GetAttributeBool(Key("bListAllItems"), false));
    // Has to follow the setChecked calls, since it reads the state of List All.
    EnableRangeControls();
    return true;
}

// Reads keyword_1 upwards, newest first as StoreHistory wrote them, and ends at the first empty
// one: with only keyword_1 and keyword_3 set, just the first is loaded.
void CDlgSearch::LoadHistory(QComboBox* combo) {
    CXmlConfig* settings = CXmlConfig::Instance();
    combo->clear();
    for (int i = 1; i <= kHistory; ++i) {
        const std::string text = settings->GetChildText(Key("keyword_" + std::to_string(i)));
        if (text.empty())
            break;
        combo->addItem(QString::fromStdString(text));
    }
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

std::vector<std::string> CDlgSearch::History() const {
    std::vector<std::string> items;
    for (int i = 0; i < m_pKeyword->count(); ++i)
        items.push_back(m_pKeyword->itemText(i).toStdString());
    return items;
}

// Fills the list with the two fixed entries and then the columns, so column i sits at index i + 2:
// with columns "A" and "B", a saved 3 selects "B". Signals are blocked so that OnLookInChanged
// does not run at each step.
void CDlgSearch::FillLookIn(const std::vector<std::string>& columns) {
    const QSignalBlocker block(m_pLookIn);
    m_pLookIn->clear();
    m_pLookIn->addItem(QString::fromLatin1(kAllColumns));
    m_pLookIn->addItem(QString::fromLatin1(kCurrentColumn));
    for (const std::string& name : columns)
        m_pLookIn->addItem(QString::fromStdString(name));
    int saved = CXmlConfig::Instance()->GetAttributeInt(Key("searchColumn"), 0);
    // The saved index may come from a longer column list; one out of range falls back to
    // "AllColumns".
    if (saved < 0 || saved >= m_pLookIn->count())
        saved = 0;
    m_pLookIn->setCurrentIndex(saved);
}

// Places the dialog over the lower right of its frame, brings it to the front, and puts the newest
// keyword and the last searched column back.
void CDlgSearch::ShowForFind() {
    QWidget* frame = parentWidget();
    if (frame) {
        const QSize client = frame->size();
        const QSize own = size();
        // Leaves 50 pixels at the right and a quarter of the height below: a frame of 1000 by 800
        // and a dialog of 400 by 200 give x = 1000 - 400 - 50 = 550 and y = 800 - 200 - 200 = 400.
        QPoint at(client.width() - own.width() - 50,
                  client.height() - client.height() / 4 - own.height());
        at = frame->mapToGlobal(at);
        // A negative screen coordinate, possible when the frame is smaller than the dialog, is
        // replaced by 100.
        if (at.x() < 0)
            at.setX(100);
        if (at.y() < 0)
            at.setY(100);
        move(at);
    }
    show();
    raise();
    activateWindow();
    // A minimized window stays minimized on show(), hence showNormal() for that case.
    if (m_pListAll->isChecked() && m_pFoundResults) {
        if (m_pFoundResults->isMinimized())
            m_pFoundResults->showNormal();
        else
            m_pFoundResults->show();
    }
    m_pKeyword->setFocus();
    if (m_pKeyword->count() > 0)
        m_pKeyword->setCurrentIndex(0);
    // Typing replaces the keyword shown, as in a selected edit.
    if (QLineEdit* edit = m_pKeyword->lineEdit())
        edit->selectAll();
    // PrepareSearch saves this index, so a column that was chosen but never searched with is
    // dropped here.
    int saved = CXmlConfig::Instance()->GetAttributeInt(Key("searchColumn"), 0);
    if (saved < 0 || saved >= m_pLookIn->count())
        saved = 0;
    m_pLookIn->setCurrentIndex(saved);
}

// Kept on every click; shown only while "Look in" is "CurrentColumn".
void CDlgSearch::SetCurrentColumn(const std::string& name) {
    m_strCurrentColumn = name;
    if (EqualNoCase(m_pLookIn->currentText().toStdString(), kCurrentColumn))
        m_pCurrentColumnLabel->setText(QString::fromStdString(name));
}

// Keeps the ends as text, which Search uses for the open end of a list-all range; 5 and 90 show as
// "5--90". The numeric m_nFirst and m_nLast are not touched: they come from OnSearchBegin.
void CDlgSearch::SetLogRange(uint64_t first, uint64_t last) {
    m_strFirst = std::to_string(first);
    m_strLast = std::to_string(last);
    m_pFrom->setText(QString::fromStdString(m_strFirst));
    m_pTo->setText(QString::fromStdString(m_strLast));
    m_pRange->setText(QString::fromStdString(m_strFirst + "--" + m_strLast));
}

void CDlgSearch::ShowBox(const std::string& text) {
    Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONINFORMATION);
}

void CDlgSearch::OnOptionClicked(QCheckBox* box, const char* key) {
    CXmlConfig* settings = CXmlConfig::Instance();
    if (key)
        settings->SetAttributeBool(Key(key), box->isChecked());
    settings->FlushData();
    if (box == m_pListAll)
        EnableRangeControls();
}

// From and To need both List All and Select Log Range checked, and Select Log Range itself needs
// List All.
void CDlgSearch::EnableRangeControls() {
    const bool listAll = m_pListAll->isChecked();
    m_pLogRange->setEnabled(listAll);
    const bool range = listAll && m_pLogRange->isChecked();
    m_pFrom->setEnabled(range);
    m_pTo->setEnabled(range);
}

void CDlgSearch::OnLookInChanged() {
    if (!EqualNoCase(m_pLookIn->currentText().toStdString(), kCurrentColumn))
        m_pCurrentColumnLabel->clear();
    else
        m_pCurrentColumnLabel->setText(QString::fromStdString(m_strCurrentColumn));
}

// Uses the text PrepareSearch stored, so it is to be called after it. "CurrentColumn" becomes the
// name of the last clicked column; other text, "AllColumns" included, is returned as it stands.
std::string CDlgSearch::ColumnToTest() const {
    return EqualNoCase(m_strLookIn, kCurrentColumn) ? m_strCurrentColumn : m_strLookIn;
}

// Moves the keyword to the top: "a", "b", "c" searched for "b" becomes "b", "a", "c". The
// comparison is case-sensitive, so "Err" and "err" are separate entries.
void CDlgSearch::StoreHistory(QComboBox* combo, const std::string& keyword) {
    const QString text = QString::fromStdString(keyword);
    // Runs backwards because removing an entry shifts the indexes of those after it.
    for (int i = combo->count() - 1; i >= 0; --i)
        if (combo->itemText(i) == text)
            combo->removeItem(i);
    combo->insertItem(0, text);
    combo->setCurrentIndex(0);
    CXmlConfig* settings = CXmlConfig::Instance();
    // Only the first kHistory entries are saved; the box may hold more while the dialog lives.
    for (int i = 0; i < combo->count() && i < kHistory; ++i)
        settings->SetAttribute(Key("keyword_" + std::to_string(i + 1)),
                               combo->itemText(i).toStdString());
    // The ten keys go out in one write.
    settings->FlushData();
}

// Checks the input step by step; the first failure returns false before the history, the settings
// or the strategy are changed. On success, changed tells the in-page find that the keyword, the
// column or the shown page differs from the previous search. byKey matters only for the list-all
// flag given to the strategy.
bool CDlgSearch::PrepareSearch(bool& changed, bool byKey) {
    changed = false;
    m_strKeyword = m_pKeyword->currentText().toStdString();
    m_strLookIn = m_pLookIn->currentText().toStdString();
    if (m_strLookIn.empty() || m_strKeyword.empty()) {
        ShowBox("Tracelens:\nPlease enter keywords or select column you want to search!");
        return false;
    }
    const bool listAll = m_pListAll->isChecked();
    if (listAll) {
        if (!m_pLogRange->isChecked()) {
            // The clicked message bounds the range: it is the start of a forward search and the
            // end of a backward one.
            uint64_t clicked = 0;
            if (!m_pFrame || !m_pFrame->GetClickedMessage(clicked)) {
                ShowBox("Tracelens:\nYou have not select any message in viewer.\nPlease click one "
                        "message as begining index to start search operation.");
                return false;
            }
            m_nSelected = static_cast<int64_t>(clicked);
        } else {
            const std::string from = m_pFrom->text().trimmed().toStdString();
            const std::string to = m_pTo->text().trimmed().toStdString();
            if (from.empty() || to.empty()) {
                ShowBox("Tracelens:\nSearch log range index [From] or [To] is empty!Please enter "
                        "log range!");
                return false;
            }
            uint64_t f = 0, t = 0;
            // The ends must differ: 5 to 5 is refused as well as 9 to 5.
            if (!ParseNumber(from, f) || !ParseNumber(to, t) || f >= t) {
                ShowBox("Tracelens:\nMessage number of search log range error!Please retry.");
                return false;
            }
            // The bounds are those of the last OnSearchBegin; with 10 to 90, a request for 5 to 50
            // is refused. After OnSearchReset both are 0 and the test is skipped.
            if (m_nFirst < m_nLast && (f < m_nFirst || t > m_nLast)) {
                ShowBox("Tracelens:\nMessage number is out of log range!");
                return false;
            }
        }
    }
    // A keyword of spaces alone passes the first test and is caught here, once trimmed.
    const std::string keyword = TrimKeyword(m_pKeyword->currentText());
    if (keyword.empty()) {
        ShowBox("Tracelens:\nPlease enter a string to search.");
        return false;
    }
    const bool regex = m_pRegex->isChecked();
    if (regex) {
        // The length is counted in QString's UTF-16 units, not in UTF-8 bytes, so an accented
        // letter of two bytes counts once.
        if (QString::fromStdString(keyword).size() > kMaxRegexChars) {
            ShowBox("Tracelens:\nSearch content is bigger than 2048 charactors!\nPlease make it "
                    "less than 2048 charactors!");
            return false;
        }
        // Checked before StoreHistory, so that a refused pattern does not enter the history.
        if (!m_pStrategy->CheckKeywords(keyword.c_str()))
            return false;
    }
    StoreHistory(m_pKeyword, keyword);
    // The entry the text names; a typed name that is no entry keeps the first.
    m_nLookIn = std::max(m_pLookIn->findText(QString::fromStdString(m_strLookIn)), 0);
    CXmlConfig* settings = CXmlConfig::Instance();
    settings->SetAttributeInt(Key("searchColumn"), m_nLookIn);
    settings->FlushData();

    bool inputChanged = false;
    // Text that differs only in case counts as the same input.
    if (!EqualNoCase(keyword, m_strPrevKeyword) || !EqualNoCase(m_strLookIn, m_strPrevLookIn)) {
        m_strPrevKeyword = keyword;
        m_strPrevLookIn = m_strLookIn;
        inputChanged = true;
    } else if (m_nPendingFound != -1 && m_pFrame) {
        // The last file search ended on a hit that OnMessageFound jumped to. The find cursor is
        // put on it, and the page now shown is taken as the known one; otherwise the jump itself
        // would count as changed rows below.
        m_pFrame->SetFindCursor(static_cast<uint64_t>(m_nPendingFound));
        uint64_t first = 0, last = 0;
        if (m_pFrame->GetPageRange(first, last)) {
            m_nShownFirst = static_cast<int64_t>(first);
            m_nShownLast = static_cast<int64_t>(last);
        }
        m_nPendingFound = -1;
    }
    bool rowsChanged = false;
    uint64_t first = 0, last = 0;
    // -1 for both stands for no page, either without a frame or when it gives no range.
    int64_t shownFirst = -1, shownLast = -1;
    if (m_pFrame && m_pFrame->GetPageRange(first, last)) {
        shownFirst = static_cast<int64_t>(first);
        shownLast = static_cast<int64_t>(last);
    }
    if (shownFirst != m_nShownFirst || shownLast != m_nShownLast) {
        m_nShownFirst = shownFirst;
        m_nShownLast = shownLast;
        rowsChanged = true;
    }
    // From here on the trimmed keyword replaces the raw text read at the top.
    m_strKeyword = keyword;
    m_pStrategy->SetSearchParams(keyword, m_strLookIn, m_strCurrentColumn,
                                 m_pMatchCase->isChecked() ? 1 : 0,
                                 m_pWholeWord->isChecked() ? 1 : 0, regex ? 1 : 0,
                                 listAll && !byKey ? 1 : 0);
    changed = rowsChanged || inputChanged;
    return true;
}

bool CDlgSearch::SearchNext(bool byKey) {
    return Search(0, byKey);
}

bool CDlgSearch::SearchPrev(bool byKey) {
    return Search(1, byKey);
}

// Ignored while a search runs. The columns are reset here, which empties the result list even when
// PrepareSearch then refuses the input; SearchNext and SearchPrev do not pass through here.
void CDlgSearch::OnButtonSearch(int direction) {
    if (m_bSearching)
        return;
    if (m_pFoundResults)
        m_pFoundResults->ResetColumns();
    Search(direction, false);
}

// Takes one of two paths. A single find looks in the shown page first and then lets the engine
// read the file from just outside it; a list-all search goes straight to the engine. False means
// that the input was refused or a single find had no frame; true does not mean that something was
// found.
bool CDlgSearch::Search(int direction, bool byKey) {
    m_nDirection = direction;
    bool changed = false;
    if (!PrepareSearch(changed, byKey))
        return false;
    const bool reviewable = m_pFrame && m_pFrame->IsReviewable();
    if (byKey || !m_pListAll->isChecked()) {
        if (!m_pFrame)
            return false;
        const std::string column = ColumnToTest();
        const int64_t row = direction == 0 ? m_pFrame->FindInPageForward(changed, column)
                                           : m_pFrame->FindInPageBackward(changed, column);
        if (row != -1)
            return true;
        // Shown so that the file search has its progress and Stop at hand; the flag lets
        // OnMessageFound hide it again.
        if (!isVisible()) {
            show();
            m_bShownBySearch = true;
        }
        uint64_t first = 0, last = 0;
        if (!m_pFrame->GetPageRange(first, last) || !reviewable || !m_pEngine)
            return true; // a running capture: the shown rows only
        m_nPendingFound = -1;
        // Has to come before the subtraction below: the numbers are unsigned, and 0 - 1 would wrap
        // to the largest value.
        if (direction == 1 && first == 0) {
            ShowBox("Tracelens:\nReach log file begin!");
            return true;
        }
        // With messages 100 to 149 shown, a forward search starts at 150 and a backward one at 99,
        // so the page is not read again.
        const uint64_t start = direction == 0 ? last + 1 : first - 1;
        m_bSearching = m_pEngine->StartSearchingThread(start, direction);
        if (m_bSearching)
            DisableControls();
        return true;
    }
    if (m_pFoundResults) {
        m_pFoundResults->ClearResults();
        m_pFoundResults->ClearSearchInResults();
    }
    std::string from, to;
    // For clicked message 40 in a log of 0 to 99, a forward search covers "40" to "99" and a
    // backward one "0" to "40". A checked log range gives the same ends for both directions.
    if (m_pLogRange->isChecked()) {
        from = m_pFrom->text().toStdString();
        to = m_pTo->text().toStdString();
    } else if (direction == 0) {
        from = std::to_string(m_nSelected);
        to = m_strLast;
    } else {
        from = m_strFirst;
        to = std::to_string(m_nSelected);
    }
    if (!m_pEngine || !reviewable)
        return true;
    if (!m_pEngine->SetSearchLogRange(from, to)) {
        ShowBox("Tracelens:\n[From=" + from + "] or [To=" + to + "] are error!");
        return true;
    }
    // Zeroed before the start, since OnItemFound adds to it and the closing boxes choose their
    // text by it.
    m_nFoundCount = 0;
    m_bSearching = m_pEngine->StartSearchingThread(0, direction);
    if (m_bSearching)
        DisableControls();
    return true;
}

// Tells whether the controls are unlocked; DisableControls and EnableControls test it so that
// repeated calls do not redo the switching.
bool CDlgSearch::AllOptionsEnabled() const {
    return m_pKeyword->isEnabled() && m_pLookIn->isEnabled() && m_pWholeWord->isEnabled() &&
           m_pMatchCase->isEnabled() && m_pRegex->isEnabled() && m_pListAll->isEnabled();
}

// Runs twice for a search, from Search and from OnSearchBegin; the second call finds the options
// already disabled and only sets the flag again.
void CDlgSearch::DisableControls() {
    if (AllOptionsEnabled()) {
        for (QWidget* w : std::initializer_list<QWidget*>{m_pKeyword, m_pLookIn, m_pWholeWord,
                                                          m_pMatchCase, m_pRegex, m_pListAll,
                                                          m_pLogRange, m_pNext, m_pPrev})
            w->setEnabled(false);
        m_pStop->setEnabled(true);
        if (m_pListAll->isChecked() && m_pLogRange->isChecked()) {
            m_pFrom->setEnabled(false);
            m_pTo->setEnabled(false);
        }
    }
    m_bSearching = true;
}

void CDlgSearch::EnableControls() {
    if (!AllOptionsEnabled()) {
        for (QWidget* w : std::initializer_list<QWidget*>{m_pKeyword, m_pLookIn, m_pWholeWord,
                                                          m_pMatchCase, m_pRegex, m_pListAll,
                                                          m_pLogRange, m_pNext, m_pPrev})
            w->setEnabled(true);
        m_pStop->setEnabled(false);
        // The loop has enabled Select Log Range whatever the state of List All; this puts the
        // dependent controls right again.
        EnableRangeControls();
    }
    // Cleared even when the controls were already enabled, because the report handlers go by this
    // flag.
    m_bSearching = false;
}

// EnableControls clears m_bSearching before the engine is told to stop, so rows and end reports
// that still arrive are ignored by OnItemFound and OnSearchEnd.
void CDlgSearch::OnStop() {
    EnableControls();
    if (m_pEngine)
        m_pEngine->StopSearchingThread();
    SetProgress(m_nFirst, true);
}

// Closing stops the search and only hides the dialog, so the keywords and options are still there
// when it is shown again.
void CDlgSearch::OnCancel() {
    OnStop();
    m_nFoundCount = 0;
    hide();
}

int CDlgSearch::ProgressPosition() const {
    return m_pProgress->value();
}

QString CDlgSearch::ProgressText() const {
    return m_pProgressText->text();
}

// The bar's range is the log's span, scaled down to fit an int.
void CDlgSearch::SetProgress(uint64_t index, bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Unforced updates are let through at most once per kProgressMs; begin, end and stop force
    // theirs so that the last state is not lost.
    if (!force && now - m_lastProgress < std::chrono::milliseconds(kProgressMs))
        return;
    m_lastProgress = now;
    // An index before the first message counts as position 0 instead of wrapping around.
    m_nPosition = index >= m_nFirst ? index - m_nFirst : 0;
    int shift = 0;
    // Halves the span until it fits the bar's int: 5,000,000,000 needs shift 2, giving
    // 1,250,000,000. The position is shifted by the same amount, so the proportion holds.
    while ((m_nDiff >> shift) > static_cast<uint64_t>(INT_MAX))
        ++shift;
    m_pProgress->setRange(0, static_cast<int>(m_nDiff >> shift));
    m_pProgress->setValue(static_cast<int>(std::min(m_nPosition, m_nDiff) >> shift));
    // The percentage uses the unscaled numbers, 50 of 200 giving "25.0%"; a span of 0 must not
    // reach the division.
    if (m_nDiff != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f%%",
                      static_cast<double>(m_nPosition) / static_cast<double>(m_nDiff) * 100.0);
        m_pProgressText->setText(QString::fromLatin1(text));
    } else if (m_nPosition == 0) {
        m_pProgressText->setText(QStringLiteral("0.0%"));
    }
}

void CDlgSearch::OnOpenLogFileFailed(const std::string& logName) {
    EnableControls();
    ShowBox("Tracelens:\nOpen log file=[" + logName + "]failed");
}

void CDlgSearch::OnSearchProgress(uint64_t index) {
    if (index >= m_nFirst)
        SetProgress(index, false);
}

// Sets the span before calling SetProgress, which reads it. m_nDiff is the distance, not the
// count: 10 to 109 gives 99, and a last below first gives 0.
void CDlgSearch::OnSearchBegin(uint64_t first, uint64_t last) {
    m_nFirst = first;
    m_nLast = last;
    m_nDiff = last >= first ? last - first : 0;
    SetProgress(first, true);
    DisableControls();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CDlgSearch", "OnSearchBegin"),
                 "Search Start...m_dwFirstMsg=%llu,m_dwLastMsg=%llu, m_dwfileSize=%llu",
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                 static_cast<unsigned long long>(m_nDiff));
}

void CDlgSearch::OnSearchEnd(uint64_t lastRead, bool ok) {
    SetProgress(lastRead, true);
    if (!m_bSearching)
        return; // stopped: the user has been told, or asked for it
    // The outcome is posted to the dialog's own window, so the box is shown from OnWindowMessage
    // and not inside this report. With m_nLast at 99, a lastRead of 99 posts WM_SEARCH_REACH_END
    // and one of 60 posts WM_SEARCH_ENDED.
    if (ok) {
        Platform::PostWindowMessage(Handle(),
                                    lastRead == m_nLast ? WM_SEARCH_REACH_END : WM_SEARCH_ENDED,
                                    0, 0);
    } else {
        // The number of the last message read travels in wParam, for the text of the box.
        Platform::PostWindowMessage(Handle(), WM_SEARCH_FAILED, lastRead, 0);
        SetProgress(m_nFirst, true);
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CDlgSearch", "OnSearchEnd"),
                 "Search End...lastMsgIndex=%llu, m_dwLastMsg=%llu",
                 static_cast<unsigned long long>(lastRead),
                 static_cast<unsigned long long>(m_nLast));
}

// Adds one match of a list-all search. The direction goes with it, because a backward search meets
// the rows in descending order while the list stays ascending.
void CDlgSearch::OnItemFound(const EventRow& row) {
    if (!m_bSearching || !m_pFoundResults)
        return; // what a stopped search still hands over
    if (!m_pFoundResults->AddRow(row, m_nDirection)) {
        // The list is full: the search ends as with Stop.
        OnStop();
        m_nFoundCount = 0;
        // OnStop has already cleared m_bSearching, so further matches are dropped. The limit is
        // asked of the list, as SetRowLimit may have changed it.
        ShowBox("Tracelens:\nMore than " + std::to_string(m_pFoundResults->RowLimit()) +
                " messages found; the search stopped there.");
        return;
    }
    ++m_nFoundCount;
}

// Ends a single find that hit in the file: hides the dialog if Search had opened it, sends the
// frame to the message and unlocks the controls.
void CDlgSearch::OnMessageFound(uint64_t index) {
    if (m_bShownBySearch && isVisible())
        hide();
    m_bShownBySearch = false;
    // Kept until the next PrepareSearch, because the jump is only posted and the page is not yet
    // the new one here.
    m_nPendingFound = static_cast<int64_t>(index);
    if (m_pFrame) {
        m_pFrame->EmptyTraceList();
        m_pFrame->PostGotoIndex(index);
    }
    EnableControls();
    SetProgress(index, true);
}

void CDlgSearch::OnSearchNextEnd(uint64_t lastRead, bool ok) {
    // Read before EnableControls, which clears the flag; a stopped search is told apart by it and
    // shows no box.
    const bool wasSearching = m_bSearching;
    EnableControls();
    SetProgress(lastRead, true);
    if (!wasSearching)
        return; // stopped by the user
    if (!ok) {
        ShowBox("Tracelens:\nRead message=[" + std::to_string(lastRead) +
                "] from log file error.");
    } else if (lastRead == m_nLast) {
        // The end was reached without a hit, so the frame is sent to the log's last page before
        // the box appears.
        if (m_pFrame)
            m_pFrame->ShowLogEdgePage(true);
        ShowBox("Tracelens:\nReach log file end and no matched message found!");
    }
}

// Mirrors OnSearchNextEnd: the edge is the first message, and false asks the frame for the first
// page.
void CDlgSearch::OnSearchPrevEnd(uint64_t lastRead, bool ok) {
    const bool wasSearching = m_bSearching;
    EnableControls();
    SetProgress(lastRead, true);
    if (!wasSearching)
        return;
    if (!ok) {
        ShowBox("Tracelens:\nGet message=[" + std::to_string(lastRead) +
                "] from log file error.");
    } else if (lastRead == m_nFirst) {
        if (m_pFrame)
            m_pFrame->ShowLogEdgePage(false);
        ShowBox("Tracelens:\nReach log file begin and no matched message found!");
    }
}

// Drops what belongs to the current log: results, range, progress and the remembered page and hit.
// Keywords and options stay.
void CDlgSearch::OnSearchReset() {
    if (m_pFoundResults) {
        m_pFoundResults->ClearResults();
        m_pFoundResults->ClearSearchInResults();
    }
    EnableControls();
    m_nFirst = m_nLast = m_nDiff = 0;
    m_nLookIn = 0;
    // -1 means none here and in the fields below, since 0 is a valid message number.
    m_nPendingFound = -1;
    m_nShownFirst = m_nShownLast = -1;
    m_nSelected = -1;
    m_nFoundCount = 0;
    m_pFrom->clear();
    m_pTo->clear();
    m_pRange->clear();
    m_strFirst.clear();
    m_strLast.clear();
    // Follows the zeroing above, so the bar and the text are computed from an empty span.
    SetProgress(0, true);
    m_pProgressText->setText(QStringLiteral("0.0%"));
}

// Takes the messages posted by OnSearchEnd, and new log ranges. The end cases unlock the controls
// before showing their box and return the progress to the start.
Platform::LRESULT CDlgSearch::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                              Platform::LPARAM lParam) {
    switch (message) {
    case WM_SEARCH_REACH_END:
        EnableControls();
        if (m_pEngine)
            m_pEngine->StopSearchingThread();
        // The count chooses the text, so it is zeroed only after the box.
        ShowBox(m_nFoundCount != 0 ? "Tracelens:\nReach log file end!"
                                   : "Tracelens:\nReach log file end and no message matched!");
        m_nFoundCount = 0;
        SetProgress(m_nFirst, true);
        return 0;
    case WM_SEARCH_ENDED:
        EnableControls();
        ShowBox(m_nFoundCount != 0 ? "Tracelens:\nSearch end"
                                   : "Tracelens:\nSearch end and no message matched!");
        m_nFoundCount = 0;
        SetProgress(m_nFirst, true);
        return 0;
    case WM_SEARCH_FAILED:
        EnableControls();
        m_nFoundCount = 0;
        SetProgress(m_nFirst, true);
        ShowBox("Tracelens:\nRead message=[" + std::to_string(wParam) + "] from log file error!");
        return 0;
    case WM_SEARCH_NEW_RANGE:
        // wParam carries the first message number and lParam the last; the latter is signed and is
        // cast back.
        SetLogRange(wParam, static_cast<uint64_t>(lParam));
        return 0;
    default:
        return 0;
    }
}
