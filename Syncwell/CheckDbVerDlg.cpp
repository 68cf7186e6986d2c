// The database updater's dialog.
#include "Syncwell/CheckDbVerDlg.h"

#include "Syncwell/SyncwellIcons.h"
#include "Syncwell/UpdaterLogic.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/database/DBUtils.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/ButtonST.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>

#include <cstdio>

namespace {

// Dialog units of the 343 x 199 layout, in pixels.
QRect Du(int x, int y, int w, int h) {
    // Each argument is multiplied before it is divided, because 13 / 8 alone would be 1 in integer
    // arithmetic. Fractions are cut off separately for position and size: Du(7, 7, 329, 58) gives
    // x 10, y 11, width 493 and height 94.
    return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

int CWideDropCombo::DropWidth() const {
    // The entries are drawn in the list's own font, which may differ from the combo box's, so the
    // view's font is measured when there is a view.
    const QFontMetrics metrics(view() ? view()->font() : font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    const int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return widest + metrics.averageCharWidth() + 2 * edge + scroll;
}

void CWideDropCombo::showPopup() {
    // Has to happen before the base class opens the list. It is worked out again at each opening
    // because PutOnTopOfHistory changes the entries, and the box's own width is the lower limit.
    if (view())
        view()->setMinimumWidth(std::max(width(), DropWidth()));
    QComboBox::showPopup();
}

// Builds the controls at fixed pixel positions, without a layout. Each gets the dialog as its Qt
// parent, which deletes it, so the raw member pointers own nothing. Versions, history and the
// checked radio button are filled in later by InitVersions and OnInitDialog.
CCheckDbVerDlg::CCheckDbVerDlg(QWidget* parent)
    : CThemedDialog(IDD, parent), m_pProcessor(std::make_unique<CDatabaseProcessor>()) {
    setWindowTitle(QStringLiteral("CheckDbVersion"));
    setFixedSize(Du(0, 0, 343, 199).size());

    auto* result = new QGroupBox(QStringLiteral("Check DB Version Result:"), this);
    result->setGeometry(Du(7, 7, 329, 58));
    auto* ueLabel = new QLabel(QStringLiteral("Ver of Ue"), this);
    ueLabel->setGeometry(Du(16, 22, 40, 10));
    m_pUeVersion = new QLineEdit(this);
    m_pUeVersion->setReadOnly(true);
    m_pUeVersion->setGeometry(Du(60, 20, 80, 13));
    auto* pcLabel = new QLabel(QStringLiteral("Ver of Pc"), this);
    pcLabel->setGeometry(Du(16, 42, 40, 10));
    m_pPcVersion = new QLineEdit(this);
    m_pPcVersion->setReadOnly(true);
    m_pPcVersion->setGeometry(Du(60, 40, 80, 13));
    // The status icon sits 10 pixels right of and below the top right corner of field 1004.
    m_pStatusIcon = new QLabel(QStringLiteral("cp static"), this);
    // QRect::right() is left + width - 1. Field 1004 starts at (90, 32) and is 120 wide, so its
    // right edge is 209 and the icon lands at (219, 42).
    m_pStatusIcon->setGeometry(m_pUeVersion->geometry().right() + 10,
                               m_pUeVersion->geometry().top() + 10, 32, 32);

    auto* database = new QGroupBox(QStringLiteral("Database"), this);
    database->setGeometry(Du(7, 70, 329, 30));
    m_pMdb = new QRadioButton(QStringLiteral("MDB"), this);
    m_pMdb->setGeometry(Du(16, 82, 50, 10));
    m_pMdb->hide();
    m_pText = new QRadioButton(QStringLiteral("TEXT"), this);
    m_pText->setGeometry(Du(80, 82, 50, 10));

    auto* text = new QGroupBox(QStringLiteral("Text file(*.txt)"), this);
    text->setGeometry(Du(7, 105, 329, 52));
    m_pPaths = new CWideDropCombo(this);
    m_pPaths->setEditable(true);
    // Pressing Enter on typed text must not add it to the list. Entries come only from the loaded
    // history and PutOnTopOfHistory, and the destructor saves exactly what the list holds.
    m_pPaths->setInsertPolicy(QComboBox::NoInsert);
    m_pPaths->setGeometry(Du(16, 118, 270, 13));
    m_pBrowse = new CButtonST(QStringLiteral("..."), this);
    m_pBrowse->setGeometry(Du(290, 117, 38, 14));
    m_pImport = new CButtonST(QStringLiteral("Import"), this);
    m_pImport->setGeometry(Du(16, 136, 50, 14));
    m_pImport->hide();
    m_pProgress = new QProgressBar(this);
    m_pProgress->setTextVisible(false);
    m_pProgress->setGeometry(Du(70, 138, 220, 10));
    m_pPercent = new QLabel(QStringLiteral("0%"), this);
    m_pPercent->setGeometry(Du(294, 138, 34, 10));

    m_pUpdate = new CButtonST(QStringLiteral("Update"), this);
    m_pUpdate->setGeometry(Du(220, 174, 50, 16));
    m_pClose = new CButtonST(QStringLiteral("Close"), this);
    m_pClose->setGeometry(Du(280, 174, 50, 16));

    // The radio buttons use clicked, which setChecked does not emit. OnInitDialog can therefore
    // check a button without running the select handlers, which would write the database type back
    // to the manager.
    connect(m_pMdb, &QRadioButton::clicked, this, [this] { OnSelectMdb(); });
    connect(m_pText, &QRadioButton::clicked, this, [this] { OnSelectText(); });
    connect(m_pBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_pImport, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_pUpdate, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(m_pClose, &QPushButton::clicked, this, [this] { OnCloseButton(); });
}

CCheckDbVerDlg::~CCheckDbVerDlg() {
    m_window.Release();
    // The processor's events have no window to reach any more.
    m_pProcessor->StopImportThread();
    // The combo box can still be read here: the dialog's child widgets are deleted by the QWidget
    // base destructor, which runs after this body.
    if (CXmlConfig* config = CXmlConfig::Instance()) {
        std::vector<std::string> history;
        for (int i = 0; i < m_pPaths->count(); ++i)
            history.push_back(m_pPaths->itemText(i).toStdString());
        UpdaterLogic::SaveHistory(*config, m_nDevice, history);
    }
    // Writes the members as they were last taken from the controls. A path that was only typed or
    // browsed to since then is not stored.
    StoreLastPaths();
}

int CCheckDbVerDlg::ReadTextDbVersion(const std::string& path) {
    return UpdaterLogic::ReadTextDbVersion(path);
}

std::string CCheckDbVerDlg::DatabaseFile() const {
    return Platform::JoinPath(CConverterManager::GetDBPath(), "reports.txt");
}

int CCheckDbVerDlg::DatabaseFileType() const {
    // Without a manager for the device the type counts as text, so callers need no null check of
    // their own.
    CConverterManager* manager = CConverterManager::Instance(m_nDevice);
    return manager ? static_cast<int>(manager->GetCpDatabaseFileType()) : DATABASE_TEXT;
}

void CCheckDbVerDlg::InitVersions(int device, int ueVersion, int* pcVersion, int* pcVersion2,
                                  int flag) {
    // The device must be set first: DatabaseFileType looks up the manager by m_nDevice, which is
    // -1 until now.
    m_nDevice = device;
    m_nFlag = flag;
    m_nUeVersion = ueVersion;
    if (DatabaseFileType() != DATABASE_ACCESS) {
        m_nPcVersion = ReadTextDbVersion(DatabaseFile());
        if (pcVersion)
            *pcVersion = m_nPcVersion;
        if (pcVersion2)
            *pcVersion2 = m_nPcVersion;
    } else {
        m_nPcVersion = 0;
    }
    ShowVersions();
}

// Expects InitVersions to have run. Otherwise m_nDevice is still -1 when the settings and the
// database type are looked up, and both versions are shown from 0.
bool CCheckDbVerDlg::OnInitDialog() {
    setWindowIcon(SyncwellIcon(UpdaterLogic::IDI_APP));
    // Only a starting icon; ShowVersions below replaces it with the one that fits the two
    // versions.
    SetStatusIcon(UpdaterLogic::IDI_MISMATCH);
    if (CXmlConfig* config = CXmlConfig::Instance()) {
        const std::string section = UpdaterLogic::LastPathSection(m_nDevice);
        if (!section.empty()) {
            m_strAccessPath = config->GetProfileStringW(section, "Last_CP_DIAG_DB_Path", "");
            m_strTextPath = config->GetProfileStringW(section, "Last_CP_DB_TEXT_PATH", "");
        }
        for (const std::string& path : UpdaterLogic::LoadHistory(*config, m_nDevice))
            m_pPaths->addItem(Q(path));
    }
    // Comes after the history is added, because Qt makes the first entry added to an empty combo
    // box current and shows it. The field should hold the last used path, or nothing if none was
    // stored.
    m_pPaths->setEditText(Q(m_strTextPath));
    if (DatabaseFileType() == DATABASE_ACCESS) {
        m_nDbKind = 0;
        m_pMdb->setChecked(true);
        m_pMdb->setFocus();
    } else {
        m_nDbKind = 1;
        m_pText->setChecked(true);
        m_pText->setFocus();
    }
    ShowVersions();
    setWindowTitle(QStringLiteral("CheckDbVersion"));
    raise();
    activateWindow();
    // Set last, so the processor's events reach the dialog only once its controls are filled.
    m_pProcessor->SetEventHandler(this);
    return true;
}

// Copies the path field and the radio choice into the members that the other methods work with.
// Call it before using m_strTextPath, since editing the field does not update the member.
void CCheckDbVerDlg::TakeControlValues() {
    m_strTextPath = m_pPaths->currentText().toStdString();
    m_nDbKind = m_pMdb->isChecked() ? 0 : 1;
}

void CCheckDbVerDlg::ShowVersions() {
    m_pUeVersion->setText(Q(UpdaterLogic::VersionText(m_nUeVersion)));
    m_pPcVersion->setText(Q(UpdaterLogic::VersionText(m_nPcVersion)));
    SetStatusIcon(UpdaterLogic::StatusIcon(m_nUeVersion, m_nPcVersion));
}

void CCheckDbVerDlg::SetStatusIcon(unsigned id) {
    m_nShownIcon = id;
    m_pStatusIcon->setPixmap(SyncwellIcon(id).pixmap(32, 32));
}

// Rebuilds the whole list: the entries are copied out, UpdaterLogic::PushHistory works the path
// in, and the result replaces the old entries.
void CCheckDbVerDlg::PutOnTopOfHistory(const std::string& path) {
    std::vector<std::string> history;
    for (int i = 0; i < m_pPaths->count(); ++i)
        history.push_back(m_pPaths->itemText(i).toStdString());
    UpdaterLogic::PushHistory(history, path);
    m_pPaths->clear();
    for (const std::string& entry : history)
        m_pPaths->addItem(Q(entry));
    m_pPaths->setCurrentIndex(0);
    // clear() emptied the edit field as well, so the path is put back explicitly.
    m_pPaths->setEditText(Q(path));
}

void CCheckDbVerDlg::StoreLastPaths() {
    CXmlConfig* config = CXmlConfig::Instance();
    const std::string section = UpdaterLogic::LastPathSection(m_nDevice);
    if (!config || section.empty())
        return; // only device 0 keeps its last paths
    config->WriteProfileStringW(section, "Last_CP_DIAG_DB_Path", m_strAccessPath);
    config->FlushData();
    config->WriteProfileStringW(section, "Last_CP_DB_TEXT_PATH", m_strTextPath);
    config->FlushData();
}

// The two early returns leave the version and m_bResult untouched. Once an import has been tried,
// success and failure share the steps at the end, which end the wait cursor and read the version
// again.
bool CCheckDbVerDlg::OnImport() {
    TakeControlValues();
    if (m_strTextPath.empty()) {
        Platform::ShowMessage("Please enter the path for the Text file database.", "Syncwell");
        return false;
    }
    if (!FileSys::FileExist(m_strTextPath)) {
        // snprintf cuts off what does not fit. The fixed text takes 18 characters and the
        // terminator one, so a path of up to 4181 bytes is shown whole.
        char text[4200];
        std::snprintf(text, sizeof text, "[%s] does not exist!", m_strTextPath.c_str());
        Platform::ShowMessage(text, "Syncwell");
        return false;
    }
    setWindowTitle(QStringLiteral("Updating Database ..."));
    Platform::BeginWaitCursor();
    std::string why;
    const bool imported =
        UpdaterLogic::ImportTextDatabase(*m_pProcessor, m_nDevice, m_strTextPath, why);
    if (imported) {
        PutOnTopOfHistory(m_strTextPath);
        // Stored at once rather than when the dialog is destroyed. The Access path is left out
        // because it is derived only at WM_PARSE_END.
        if (CXmlConfig* config = CXmlConfig::Instance()) {
            const std::string section = UpdaterLogic::LastPathSection(m_nDevice);
            if (!section.empty()) {
                config->WriteProfileStringW(section, "Last_CP_DB_TEXT_PATH", m_strTextPath);
                config->FlushData();
            }
        }
    } else {
        // The reason goes to the log only; the user gets the general message.
        Logging::Log(LOG_ERROR, LOG_LOCATION("CCheckDbVerDlg", "OnImport"), "%s", why.c_str());
        Platform::ShowMessage("Update database failed!", "Syncwell");
    }
    Platform::EndWaitCursor();
    // Read from the database folder, not from the chosen file, so the field shows what is really
    // installed, after a failed import too.
    m_nPcVersion = ReadTextDbVersion(DatabaseFile());
    // Set after a failure too: the caller's reload is harmless and the box said what happened.
    m_bResult = 1;
    ShowVersions();
    update();
    return imported;
}

void CCheckDbVerDlg::OnUpdate() {
    TakeControlValues();
    const int type = DatabaseFileType();
    bool imported = true;
    // An empty path is kept away from OnImport, which would show its own message before the one
    // below. After a failed import neither branch below applies, as OnImport has already told the
    // user.
    if (type != DATABASE_ACCESS && !m_strTextPath.empty() && m_pPaths->isEnabled())
        imported = OnImport();
    if (type == DATABASE_TEXT && m_strTextPath.empty())
        Platform::ShowMessage("Database path are empty!", "Syncwell");
    else if (imported)
        Platform::ShowMessage("Databases updated", "Syncwell");
}

void CCheckDbVerDlg::OnSelectMdb() {
    m_nDbKind = 0;
    m_pMdb->setChecked(true);
    EnableControls(true);
    m_pImport->setText(QStringLiteral("Import"));
    // Takes effect at once, not on Update: from here DatabaseFileType answers Access, so OnUpdate
    // no longer imports. Closing the dialog does not undo it.
    if (CConverterManager* manager = CConverterManager::Instance(m_nDevice))
        manager->SetCpDatabaseFileType(DATABASE_ACCESS);
}

void CCheckDbVerDlg::OnSelectText() {
    m_nDbKind = 1;
    m_pText->setChecked(true);
    EnableControls(true);
    m_pImport->setText(QStringLiteral("Update"));
    if (CConverterManager* manager = CConverterManager::Instance(m_nDevice))
        manager->SetCpDatabaseFileType(DATABASE_TEXT);
}

void CCheckDbVerDlg::OnBrowse() {
    QString folder;
    // The file dialog opens in the current file's folder only if the field names an existing file.
    // Otherwise folder stays empty and Qt chooses the start folder.
    const QFileInfo current(m_pPaths->currentText());
    if (!m_pPaths->currentText().isEmpty() && current.isFile())
        folder = current.absolutePath();
    QFileDialog dialog(this, QStringLiteral("Open txt files"), folder,
                       QStringLiteral("Microsoft Database (*.txt)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // Only the field changes. The path reaches m_strTextPath and is imported when OnUpdate or
    // OnImport runs.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_pPaths->setEditText(dialog.selectedFiles().front());
}

void CCheckDbVerDlg::OnCloseButton() {
    // Goes through the message route, so the dialog ends in OnWindowMessage and not inside the
    // button's click handler.
    Platform::PostWindowMessage(Handle(), Platform::WM_CLOSE, 0, 0);
}

void CCheckDbVerDlg::EnableControls(bool enable) {
    // The casts give the list one element type, which the loop needs. Close is not in the list and
    // stays usable while a database is parsed.
    for (QWidget* control : {static_cast<QWidget*>(m_pMdb), static_cast<QWidget*>(m_pText),
                             static_cast<QWidget*>(m_pPaths), static_cast<QWidget*>(m_pBrowse),
                             static_cast<QWidget*>(m_pImport), static_cast<QWidget*>(m_pUpdate)})
        control->setEnabled(enable);
}

void CCheckDbVerDlg::ShowProgress(int count) {
    m_pProgress->setValue(count);
    // m_nTotal comes from WM_PARSE_BEGIN, and the check avoids dividing by 0 before that or for an
    // empty database. With a total of 400, a count of 50 shows 12.5%.
    const double percent = m_nTotal > 0 ? count * 100.0 / m_nTotal : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    m_pPercent->setText(QString::fromLatin1(text));
}

Platform::LRESULT CCheckDbVerDlg::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                  Platform::LPARAM) {
    // The OnParse methods cast their int to WPARAM; casting back restores it.
    const int value = static_cast<int>(wParam);
    switch (message) {
    case WM_PARSE_BEGIN:
        m_nTotal = value;
        // A total of 0 makes the range 0 to 0, which Qt draws as a busy bar.
        m_pProgress->setRange(0, value);
        m_pProgress->setValue(0);
        // Keeps the path and the type from being changed, and a second import from being started,
        // until WM_PARSE_END enables the controls again.
        EnableControls(false);
        return 0;
    case WM_PARSE_PROGRESS:
        ShowProgress(value);
        return 0;
    case WM_PARSE_END:
        ShowProgress(value);
        EnableControls(true);
        TakeControlValues();
        PutOnTopOfHistory(m_strTextPath);
        // Must come after TakeControlValues, which refreshes the text path, and before
        // StoreLastPaths, which writes both paths.
        m_strAccessPath = UpdaterLogic::DeriveAccessPath(m_strTextPath);
        StoreLastPaths();
        update();
        return 0;
    case Platform::WM_CLOSE:
        // The dialog ends with IDCANCEL even after an import, so a caller learns from m_bResult
        // that one was tried.
        EndDialog(IDCANCEL);
        return 0;
    }
    return 0;
}

// The three event methods only post a message. The processor has an import thread, and Qt widgets
// may be touched only from the GUI thread, so the work on them is left to OnWindowMessage.
void CCheckDbVerDlg::OnParseBegin(int value) {
    Platform::PostWindowMessage(Handle(), WM_PARSE_BEGIN, static_cast<Platform::WPARAM>(value), 0);
}

void CCheckDbVerDlg::OnParseEnd(int value) {
    Platform::PostWindowMessage(Handle(), WM_PARSE_END, static_cast<Platform::WPARAM>(value), 0);
}

void CCheckDbVerDlg::OnParseProgress(int value) {
    Platform::PostWindowMessage(Handle(), WM_PARSE_PROGRESS, static_cast<Platform::WPARAM>(value),
                                0);
}
