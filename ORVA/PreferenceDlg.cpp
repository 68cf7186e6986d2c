// The preference dialog of automatic saving.
#include "ORVA/PreferenceDlg.h"

#include "Cores/messaging/Imc.h"
#include "Cores/services/XmlConfig.h"
#include "ORVA/ButtonST.h"
#include "ORVA/PreferenceInput.h"
#include "ORVA/Resources.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

namespace {
// Lets the user edit the switch, size limit and folder of automatic log saving. OnInitDialog fills
// the controls from the Common settings; OnOK passes their text through CPreferenceInput, stores
// the cleaned values, and hands the same values to CImc. UpdateDependentControls greys the size
// and folder controls whenever the switch is off. The folder chooser is shared by all dialogs and
// is read and replaced only under g_chooserLock.
std::mutex g_chooserLock;
CPreferenceDlg::FolderChooser g_folderChooser;
} // namespace

void CPreferenceDlg::SetFolderChooser(FolderChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_folderChooser = std::move(chooser);
}

CPreferenceDlg::CPreferenceDlg(QWidget* parent) : CThemedDialog(Res::IDD_PREFERENCE, parent) {
    setWindowTitle(QStringLiteral("Preference"));
    m_pAutoSave = new QCheckBox(QStringLiteral("AutoSave Log File"), this);
    m_pSizeLabel = new QLabel(QStringLiteral("Set max file size:"), this);
    m_pSize = new QComboBox(this);
    // Sizes outside the list, such as 75, can be typed, so OnOK has to check the text.
    // setEditText, used below to show the stored size, also needs an editable box.
    m_pSize->setEditable(true);
    m_pSize->addItems({"50", "100", "200", "500"});
    m_pMbLabel = new QLabel(QStringLiteral("MB"), this);
    m_pNoteLabel = new QLabel(
        QStringLiteral("Note: When Log reachs the max size the log will save as zip file"), this);
    m_pNoteLabel->setWordWrap(true);
    m_pFolderLabel = new QLabel(QStringLiteral("Save Folder:"), this);
    m_pFolder = new QLineEdit(this);
    m_pBrowse = new QToolButton(this);
    m_pBrowse->setText(QStringLiteral("..."));
    m_pOK = new CButtonST(QStringLiteral("OK"), this);
    m_pOK->SetDefault(true);
    m_pCancel = new CButtonST(QStringLiteral("Cancel"), this);
    for (CButtonST* b : {m_pOK, m_pCancel})
        b->setMinimumWidth(90);

    auto* grid = new QGridLayout;
    grid->addWidget(m_pAutoSave, 0, 0, 1, 4);
    grid->addWidget(m_pSizeLabel, 1, 0);
    grid->addWidget(m_pSize, 1, 1);
    grid->addWidget(m_pMbLabel, 1, 2);
    grid->addWidget(m_pNoteLabel, 2, 0, 1, 4);
    grid->addWidget(m_pFolderLabel, 3, 0);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_pFolder, 1);
    folderRow->addWidget(m_pBrowse);
    grid->addLayout(folderRow, 3, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pOK);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->addLayout(grid);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(m_pAutoSave, &QCheckBox::toggled, this, &CPreferenceDlg::UpdateDependentControls);
    connect(m_pBrowse, &QToolButton::clicked, this, &CPreferenceDlg::OnBrowse);
    connect(m_pOK, &QPushButton::clicked, this, &CPreferenceDlg::OnOK);
    connect(m_pCancel, &QPushButton::clicked, this, &CPreferenceDlg::OnCancel);
}

// The stored size is shown without a range check: a stored 1500 appears as it is and is refused
// only when OnOK checks it.
bool CPreferenceDlg::OnInitDialog() {
    CXmlConfig* config = CXmlConfig::Instance();
    m_pAutoSave->setChecked(config->GetAttributeBool("Common\\AutoSave", false));
    m_strSize = QString::asprintf(
        "%d", static_cast<int>(config->GetAttributeLong("Common\\MaxSaveFileSize", 100)));
    m_pSize->setEditText(m_strSize);
    const std::string folder = config->GetAttributeText("Common\\AutoSaveFolder", "");
    if (!folder.empty())
        m_pFolder->setText(QString::fromStdString(folder));
    // toggled fires only on a change. With a stored false the box was already unchecked, so no
    // signal came and the controls would stay enabled without this call.
    UpdateDependentControls();
    return true;
}

void CPreferenceDlg::SetAutoSave(bool on) {
    m_pAutoSave->setChecked(on);
}
void CPreferenceDlg::SetSizeText(const QString& text) {
    m_pSize->setEditText(text);
}
void CPreferenceDlg::SetFolderText(const QString& text) {
    m_pFolder->setText(text);
}
// The size box stands for the whole group, because UpdateDependentControls switches its seven
// widgets together.
bool CPreferenceDlg::AreDependentControlsEnabled() const {
    return m_pSize->isEnabled();
}

void CPreferenceDlg::UpdateDependentControls() {
    const bool on = m_pAutoSave->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_pSize), static_cast<QWidget*>(m_pFolder),
                       static_cast<QWidget*>(m_pBrowse), static_cast<QWidget*>(m_pSizeLabel),
                       static_cast<QWidget*>(m_pMbLabel), static_cast<QWidget*>(m_pNoteLabel),
                       static_cast<QWidget*>(m_pFolderLabel)})
        w->setEnabled(on);
}

void CPreferenceDlg::OnBrowse() {
    FolderChooser chooser;
    {
        // The chooser is copied under the lock and called after its release. A chooser that called
        // SetFolderChooser while the lock was held would block on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_chooserLock);
        chooser = g_folderChooser;
    }
    const QString folder =
        chooser ? chooser(m_pFolder->text())
                : QFileDialog::getExistingDirectory(this, QString(), m_pFolder->text());
    // A cancelled folder dialog returns an empty string; the folder already entered then stays.
    if (!folder.isEmpty())
        m_pFolder->setText(folder);
}

void CPreferenceDlg::OnOK() {
    m_strSize = m_pSize->currentText();
    long size = 0;
    std::string folder;
    // Check fills size and folder only when it returns OK. Size is judged before folder: " 200 "
    // gives 200, "1001" is TOO_BIG and "0" is ZERO, whatever the folder holds.
    const CPreferenceInput::EResult result = CPreferenceInput::Check(
        m_strSize.toStdString(), m_pFolder->text().toStdString(), size, folder);
    if (result != CPreferenceInput::OK) {
        Platform::ShowMessage(CPreferenceInput::MessageOf(result), "ORVA", Platform::MB_OK);
        return;
    }
    // Size and folder are stored with the switch off too, so they are back when the dialog is next
    // opened.
    const bool autoSave = m_pAutoSave->isChecked();
    CXmlConfig* config = CXmlConfig::Instance();
    config->SetAttributeBool("Common\\AutoSave", autoSave);
    config->SetAttributeLong("Common\\MaxSaveFileSize", size);
    config->SetAttribute("Common\\AutoSaveFolder", folder);
    config->FlushData();
    // The cast to int loses nothing, since Check let through only 1 to 1000.
    CImc().EnableAutoSaveLog(autoSave ? 1 : 0, static_cast<int>(size), folder);
    EndDialog(IDOK);
}
