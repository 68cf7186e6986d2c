// The trace viewer's small windows and shared routines.
#include "Tracelens/TracelensDlg.h"

#include "ORVA/ButtonST.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

// Provides the viewer's folder and clipboard routines and its small dialogs. The two prompts share
// BuildPrompt, whose button calls the dialog's virtual OnOK, and that stores the typed value
// before the base class closes the window. The ASN.1 and progress windows are modeless and talk to
// their frame through posted messages: one reports that it has closed, the other asks for an
// abort. The progress window needs its maximum set before Create, because the bar's range is fixed
// there.
bool GetExecutableFolder(std::string& folder) {
    const std::string program = Platform::ProgramFolder();
    // On failure the caller's string is left as it was.
    if (program.empty())
        return false;
    folder = program + "/";
    return true;
}

bool CopyTextToClipboard(const std::string& text, QWidget*) {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard)
        return false;
    // The size is passed along, so the text does not end at an embedded zero byte.
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

namespace {

// A font that holds Chinese: the decoded texts carry names in it.
QFont CjkFont() {
    // In order of preference: the first installed family wins, with a monospaced one at the head.
    static const char* const kFamilies[] = {"Noto Sans Mono CJK SC", "Noto Sans CJK SC",
                                            "WenQuanYi Zen Hei Mono", "WenQuanYi Zen Hei",
                                            "AR PL UMing CN", "SimSun"};
    const QStringList installed = QFontDatabase::families();
    // The system's fixed font is the starting point and also the fallback when no listed family is
    // installed. Only the family is replaced later, so its size is kept.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const char* family : kFamilies)
        if (installed.contains(QString::fromLatin1(family))) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    return font;
}

// One prompt: a label, an edit and OK.
QLineEdit* BuildPrompt(CThemedDialog* dialog, const QString& label, CButtonST*& ok) {
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(label, dialog));
    auto* edit = new QLineEdit(dialog);
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok = new CButtonST(QStringLiteral("OK"), dialog);
    // Makes Enter in the edit box work like a click on OK.
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // OnOK is virtual, so the click reaches the version of the dialog that was passed in. The
    // dialog is also the context object, which ends the connection when it is destroyed.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->OnOK(); });
    return edit;
}

} // namespace

// --- ASN.1 text --------------------------------------------------------------------------------

CASN1DataDlg::CASN1DataDlg(Platform::WindowHandle frame, QWidget* parent)
    : CThemedDialog(IDD, parent), m_frame(frame), m_edit(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("ASN1 "));
    setModal(false);
    // Replaces the window flags as a whole, so each wanted button has to be named; this gives a
    // normal window that can be minimised and maximised.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    m_edit->setObjectName(QString::number(kEditId));
    m_edit->setReadOnly(true);
    // Long lines scroll sideways, so the line structure and indentation of the text stay as given.
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setFont(CjkFont());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_edit);
    resize(640, 480);
}

CASN1DataDlg::~CASN1DataDlg() = default;

void CASN1DataDlg::SetText(const std::string& text) {
    m_edit->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string CASN1DataDlg::GetText() const { return m_edit->toPlainText().toStdString(); }

// Closing can come through done as well as closeEvent, and both end here. The flag lets only the
// first call post: the frame deletes the dialog on that message, so a second one would carry a
// dead pointer. It is never reset, so the dialog reports once in its lifetime.
void CASN1DataDlg::DestroyWindow() {
    hide();
    if (m_told)
        return;
    m_told = true;
    // Posted and not called directly, so this method and its callers can return before the frame
    // handles the message and deletes the object.
    Platform::PostWindowMessage(m_frame, WM_FRAME_ASN1_CLOSED, 0,
                                reinterpret_cast<Platform::LPARAM>(this));
}

void CASN1DataDlg::done(int result) {
    CThemedDialog::done(result);
    DestroyWindow();
}

void CASN1DataDlg::closeEvent(QCloseEvent* event) {
    CThemedDialog::closeEvent(event);
    // A close that was refused leaves the window open, so the frame must not be told.
    if (event->isAccepted())
        DestroyWindow();
}

// --- Go to index -------------------------------------------------------------------------------

CGotoIndexDlg::CGotoIndexDlg(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("Go to index"));
    m_edit = BuildPrompt(this, QStringLiteral("Message Index:"), m_ok);
    m_edit->setObjectName(QString::number(kEditId));
    m_edit->setText(QStringLiteral("0"));
}

void CGotoIndexDlg::SetText(const QString& text) { m_edit->setText(text); }

void CGotoIndexDlg::OnOK() {
    bool ok = false;
    // Surrounding blanks are allowed. Empty text, "1.5" and numbers beyond 64 bits fail; "-3" is
    // an integer and passes, so the caller has to check the range.
    const qlonglong value = m_edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        // The prompt stays open, as for any text that is no integer.
        Platform::ShowMessage("Please enter an integer.", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONWARNING);
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    // Written only after a successful parse, so GetIndex keeps its earlier value (0 at first) when
    // the prompt is cancelled.
    m_nIndex = value;
    CThemedDialog::OnOK();
}

// --- Bookmark name -----------------------------------------------------------------------------

CInsertBookmarkDlg::CInsertBookmarkDlg(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("Dialog"));
    m_edit = BuildPrompt(this, QStringLiteral("Insert Bookmark Name/Description:"), m_ok);
    m_edit->setObjectName(QString::number(kEditId));
    m_edit->setMinimumWidth(320);
}

// Shows the text set before the run and selects it all, so that typing replaces it.
bool CInsertBookmarkDlg::OnInitDialog() {
    m_edit->setText(QString::fromStdString(m_strDescription));
    m_edit->selectAll();
    return true;
}

// Sets both the stored text and the edit box, so it works before the dialog is run and while it is
// open.
void CInsertBookmarkDlg::SetDescription(const std::string& text) {
    m_strDescription = text;
    m_edit->setText(QString::fromStdString(text));
}

void CInsertBookmarkDlg::OnOK() {
    // Taken over without a check, so an empty name is accepted. After a cancel the description is
    // still the one set beforehand.
    m_strDescription = m_edit->text().toStdString();
    CThemedDialog::OnOK();
}

// --- Same-message progress ---------------------------------------------------------------------

CProgressWnd::CProgressWnd(QWidget* parent)
    : CThemedDialog(IDD, parent), m_bar(new QProgressBar(this)),
      m_abort(new CButtonST(QStringLiteral("Abort"), this)) {
    setWindowTitle(QStringLiteral("Parsing log file ..."));
    setModal(false);
    // A caption without a system menu.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_bar->setObjectName(QStringLiteral("306"));
    m_abort->setObjectName(QStringLiteral("307"));
    m_bar->setMinimumWidth(300);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_abort);
    connect(m_abort, &QPushButton::clicked, this, &CProgressWnd::OnAbort);
}

// Released here, while the object is still whole, instead of waiting for the members to be
// destroyed.
CProgressWnd::~CProgressWnd() { m_registration.Release(); }

// Fits a 64-bit value into the bar's int range. With a maximum of 1000, 250 stays 250 and 1500 is
// held at 1000. With a maximum of 4294967296, 2147483648 is half and gives 1073741823. A maximum
// of 0 takes the first branch, so nothing is divided by zero.
int CProgressWnd::Scaled(uint64_t value) const {
    if (m_rangeMax <= static_cast<uint64_t>(INT_MAX))
        return static_cast<int>(std::min<uint64_t>(value, m_rangeMax));
    const long double share = static_cast<long double>(std::min(value, m_rangeMax)) /
                              static_cast<long double>(m_rangeMax);
    return static_cast<int>(share * INT_MAX);
}

bool CProgressWnd::OnInitDialog() {
    // With a maximum of 0 the range is 0 to 0, which Qt draws as a busy indicator.
    m_bar->setRange(0, Scaled(m_rangeMax));
    m_bar->setValue(0);
    // Must come before the placing below, which uses the final width and height.
    adjustSize();
    if (auto* main = qobject_cast<QWidget*>(Platform::WindowObject(Platform::GetMainWindow()))) {
        // Places the window at the lower right of the main window, 20 pixels in from the right
        // edge. For a main window of 1000 by 700 and a size of 400 by 60 that is the point 580,
        // 640 inside it.
        const QPoint at = main->mapToGlobal(
            QPoint(main->width() - width() - 20, main->height() - height()));
        move(at);
    }
    return true;
}

// A second call while the window exists changes nothing: the position is not set back and a new
// maximum does not reach the bar.
bool CProgressWnd::Create() {
    if (m_created)
        return true;
    m_created = true;
    OnInitDialog();
    show();
    raise();
    return true;
}

// Only hides the window and clears the flag; a later Create shows the same object again with the
// bar at 0.
void CProgressWnd::DestroyWindow() {
    if (!m_created)
        return;
    m_created = false;
    hide();
}

void CProgressWnd::SetPos(uint64_t value) { m_bar->setValue(Scaled(value)); }

// Gives the bar's own units, which differ from the value passed to SetPos once the maximum is
// above INT_MAX.
int CProgressWnd::GetPos() const { return m_bar->value(); }

int CProgressWnd::GetMax() const { return m_bar->maximum(); }

// Only asks the owner to stop. The window stays up until DestroyWindow is called or
// WM_PROGRESS_DESTROY arrives.
void CProgressWnd::OnAbort() {
    if (m_owner && Platform::IsWindow(m_owner)) {
        Platform::PostWindowMessage(m_owner, WM_FRAME_BKSAME_ABORT, 0, 0);
        return;
    }
    Platform::ShowMessage("Tracelens:\nFrameWnd is null!", "Tracelens",
                          Platform::MB_OK | Platform::MB_ICONWARNING);
}

Platform::LRESULT CProgressWnd::OnWindowMessage(uint32_t message, Platform::WPARAM,
                                                Platform::LPARAM) {
    if (message == WM_PROGRESS_DESTROY)
        DestroyWindow();
    return 0;
}
