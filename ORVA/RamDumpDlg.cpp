// The RAM-dump dialog. A failed step keeps the dialog open so the engineer can correct a path.
#include "ORVA/RamDumpDlg.h"

#include "Cores/services/Process.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/ButtonST.h"
#include "ORVA/Icons.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Collects the dump, symbol file and debugger paths, has CRamDumpScripts generate the debugger
// files from them, and opens the resulting batch file. OnInitDialog fills the edits, the browse
// buttons replace their text, and OnOK reads them back, so typed and browsed paths take the same
// way. OnOK runs its steps in order, each using the path produced by an earlier one, and closes
// the dialog only after the last. The opener lives in a function-local static, created on first
// use and shared by all dialogs.
CRamDumpDlg::Opener& OpenerSlot() {
    static CRamDumpDlg::Opener opener;
    return opener;
}

// Default way to open the batch file, used by OnOK when no opener is set. The log line therefore
// carries OnOK as its location.
bool OpenWithDesktop(const std::string& path) {
    int error = 0;
    if (SpawnProcess({"xdg-open", path}, std::string(), true, error))
        return true;
    Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpDlg", "OnOK"), "Cannot start xdg-open for %s: %d",
                 path.c_str(), error);
    return false;
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

// Replaces the opener for every dialog, including one already open, because OnOK looks the slot up
// at the moment it needs it.
void CRamDumpDlg::SetOpener(Opener opener) {
    OpenerSlot() = std::move(opener);
}

// An empty folder argument is replaced by the platform's folder before m_scripts is built, so
// m_scripts gets the final folders once and keeps them. The dump path is only stored here;
// OnInitDialog puts it into the edit.
CRamDumpDlg::CRamDumpDlg(std::string dumpPath, QWidget* parent, std::string programFolder,
                         std::string homeFolder)
    : CThemedDialog(IDD_RAMDUMP, parent), m_strDumpPath(std::move(dumpPath)),
      m_scripts(programFolder.empty() ? Platform::ProgramFolder() : programFolder,
                homeFolder.empty() ? Platform::HomeFolder() : homeFolder) {
    setWindowTitle(QStringLiteral("RamDump"));
    setWindowIcon(Icons::Get(Icons::APP));
    setModal(true);

    m_pDumpEdit = new QLineEdit(this);
    m_pAxfEdit = new QLineEdit(this);
    m_pT32Edit = new QLineEdit(this);
    m_pBrowseDump = new CButtonST(QStringLiteral("Browse"), this);
    m_pBrowseAxf = new CButtonST(QStringLiteral("Browse"), this);
    m_pBrowseT32 = new CButtonST(QStringLiteral("Browse"), this);
    m_pSavePath = new QCheckBox(QStringLiteral("Save path"), this);
    m_pOK = new CButtonST(QStringLiteral("OK"), this);
    m_pOK->SetDefault(true);
    m_pCancel = new CButtonST(QStringLiteral("Cancel"), this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Ram Dump file:"), this), 0, 0);
    grid->addWidget(m_pDumpEdit, 0, 1);
    grid->addWidget(m_pBrowseDump, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("axf file:"), this), 1, 0);
    grid->addWidget(m_pAxfEdit, 1, 1);
    grid->addWidget(m_pBrowseAxf, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("TRACE32:"), this), 2, 0);
    grid->addWidget(m_pT32Edit, 2, 1);
    grid->addWidget(m_pBrowseT32, 2, 2);
    grid->addWidget(m_pSavePath, 3, 1);
    grid->setColumnMinimumWidth(1, 360);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pOK);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(m_pBrowseDump, &QPushButton::clicked, this, &CRamDumpDlg::OnBrowseDump);
    connect(m_pBrowseAxf, &QPushButton::clicked, this, &CRamDumpDlg::OnBrowseAxf);
    connect(m_pBrowseT32, &QPushButton::clicked, this, &CRamDumpDlg::OnBrowseT32);
    connect(m_pOK, &QPushButton::clicked, this, &CRamDumpDlg::OnOK);
    connect(m_pCancel, &QPushButton::clicked, this, &CRamDumpDlg::OnCancel);
}

bool CRamDumpDlg::OnInitDialog() {
    m_pDumpEdit->setText(QString::fromStdString(m_strDumpPath));
    CXmlConfig* config = CXmlConfig::Instance();
    // save can be true only with a non-null config, so the read of T32Path below needs no second
    // test. Without a saved choice the TRACE32 edit is left empty.
    const bool save = config && config->GetAttributeBool("Common\\IsSaveT32Path", false);
    m_pSavePath->setChecked(save);
    if (save)
        m_pT32Edit->setText(
            QString::fromStdString(config->GetAttributeText("Common\\T32Path", "")));
    return true;
}

// Only the blank character is looked for: "/data/my dumps/a.bin" is refused with a message and the
// edit keeps its former text. Kept apart from OnBrowseDump, the rule can be applied without a file
// dialog.
bool CRamDumpDlg::AcceptBrowsedDump(const QString& path) {
    if (path.contains(QLatin1Char(' '))) {
        Platform::ShowMessage("Trace32 do not support path with space");
        return false;
    }
    m_pDumpEdit->setText(path);
    return true;
}

void CRamDumpDlg::OnBrowseDump() {
    QFileDialog dialog(this, QStringLiteral("Open Ram Dump file"), QString(),
                       QStringLiteral("Ram Dump File (*.bin)"));
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The list is tested before front(), which must not be called on an empty one. A cancelled
    // dialog leaves the edit as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        AcceptBrowsedDump(dialog.selectedFiles().front());
}

void CRamDumpDlg::OnBrowseAxf() {
    QFileDialog dialog(this, QStringLiteral("Open *.axf file"), QString(),
                       QStringLiteral("Axf File (*.axf)"));
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_pAxfEdit->setText(dialog.selectedFiles().front());
}

void CRamDumpDlg::OnBrowseT32() {
    // Programs here have no .exe, so every file is offered too.
    QFileDialog dialog(this, QStringLiteral("Select TRACE32 program file"), QString(),
                       QStringLiteral("exe File (*.exe);;All files (*)"));
    dialog.setDefaultSuffix(QStringLiteral("TRACE32"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_pT32Edit->setText(dialog.selectedFiles().front());
}

// Forwards to m_scripts, as do the next two methods. OnOK calls this one and GenRunBatFile.
bool CRamDumpDlg::GenCmmFile(const std::string& axfPath, const std::string& dumpPath,
                             std::string& scriptPath) const {
    return m_scripts.GenCmmFile(axfPath, dumpPath, scriptPath);
}

bool CRamDumpDlg::GenRunBatFile(const std::string& t32Path, const std::string& scriptPath,
                                std::string& batchPath) const {
    return m_scripts.GenRunBatFile(t32Path, scriptPath, batchPath);
}

// OnOK does not come through here: the configuration is written inside
// CRamDumpScripts::GenRunBatFile, which calls that class's own GenT32File. A change made only in
// this wrapper would not reach the batch file.
bool CRamDumpDlg::GenT32File(const std::string& t32Path, std::string& configPath) const {
    return m_scripts.GenT32File(t32Path, configPath);
}

// Each failed step returns before EndDialog, so the dialog stays open with its entries. The three
// empty checks come first, so nothing is written to disk until every path has some text.
void CRamDumpDlg::OnOK() {
    const std::string dump = Text(m_pDumpEdit);
    std::string axf = Text(m_pAxfEdit);
    const std::string t32 = Text(m_pT32Edit);
    if (dump.empty()) {
        Platform::ShowMessage("Please select Ram Dump file!");
        return;
    }
    if (axf.empty()) {
        Platform::ShowMessage("Please select Axf file!");
        return;
    }
    if (t32.empty()) {
        Platform::ShowMessage("Please select TRACE32 program file!");
        return;
    }
    // axf is both source and result: afterwards it names the copy in the home's RamDump folder,
    // and the script below loads that copy. CopyAxfFile shows its own message on failure, so none
    // is added here.
    if (!m_scripts.CopyAxfFile(axf, axf))
        return;
    std::string script;
    if (!GenCmmFile(axf, dump, script)) {
        Platform::ShowMessage("Generate CMM file failed");
        return;
    }
    // The script has to exist as a path first, because the line appended to the batch file names
    // it. This step also writes the debugger configuration.
    std::string batch;
    if (!GenRunBatFile(t32, script, batch)) {
        Platform::ShowMessage("Generate Bat file failed");
        return;
    }
    const Opener& opener = OpenerSlot();
    if (opener)
        opener(batch);
    else
        OpenWithDesktop(batch);

    // Reached only after the files were generated, so a path from a failed attempt is never
    // remembered.
    m_bSavePath = m_pSavePath->isChecked() ? 1 : 0;
    if (CXmlConfig* config = CXmlConfig::Instance()) {
        config->SetAttributeBool("Common\\IsSaveT32Path", m_bSavePath != 0);
        // With the box unticked only the flag changes. An older T32Path stays stored, but
        // OnInitDialog ignores it while the flag is false.
        if (m_bSavePath)
            config->SetAttribute("Common\\T32Path", t32);
    }
    EndDialog(IDOK);
}
