/*
 * Builds the recording and offline settings dialogs in code and carries their values between the
 * widgets, CXmlConfig and, for recording, the running CLogger. The constructors create and connect
 * the widgets, OnInitDialog fills them, and OnOK checks the input, stores it and closes with IDOK.
 * A failed check shows a message and returns before EndDialog, so the user can correct the entry.
 * Both dialogs work with a null CXmlConfig, and both pass the folder through EnsureFolder before
 * accepting it.
 */
#include "Logger/LoggerSettingsDlg.h"

#include "Cores/services/FileSys.h"
#include "Cores/services/SystemInfo.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/LogLoader.h"
#include "Logger/Logger.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Holds the one folder chooser shared by all recording dialogs. It is returned by reference so
// that SetFolderChooser can assign over the default, which opens the Qt folder dialog and gives an
// empty string on cancel.
CLoggerSettingsDlg::FolderChooser& Chooser() {
    static CLoggerSettingsDlg::FolderChooser chooser = [](QWidget* parent,
                                                          const std::string& start) {
        return QFileDialog::getExistingDirectory(parent, "Choose Log File Path",
                                                 QString::fromStdString(start),
                                                 QFileDialog::ShowDirsOnly)
            .toStdString();
    };
    return chooser;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, because substr with a start of npos would throw. For " /logs "
    // begin is 1 and the last match is 5, so 5 characters are kept.
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Stores the control id as the object name in decimal, so a widget can be looked up by it, for
// example with findChild. Returning the same pointer lets a call wrap the new expression.
template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The buttons call the dialog's own OnOK and OnCancel instead of accept and reject. Pressing OK
// therefore closes nothing by itself: the dialog ends only when OnOK reaches EndDialog.
QDialogButtonBox* OkCancel(CThemedDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog,
                     [dialog] { dialog->OnCancel(); });
    return buttons;
}

// Creates a missing folder; true when it exists afterwards.
bool EnsureFolder(const std::string& folder) {
    // An empty name is refused before the file system is touched.
    if (folder.empty())
        return false;
    if (!FileSys::DirExist(folder))
        FileSys::MkDir(folder);
    // The folder is looked up again instead of relying on what MkDir reports, so a failed creation
    // ends as false.
    return FileSys::DirExist(folder);
}

} // namespace

// Takes effect for later OnChange calls of every CLoggerSettingsDlg and stays until replaced. An
// empty function would make OnChange throw std::bad_function_call.
void CLoggerSettingsDlg::SetFolderChooser(FolderChooser chooser) {
    Chooser() = std::move(chooser);
}

// Leaves the value fields empty for OnInitDialog to fill. The numbers given to Named match the ids
// noted beside the members in the header, so both have to change together.
CLoggerSettingsDlg::CLoggerSettingsDlg(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle("Logger Settings");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pSize = Named(new QLineEdit(this), 10114);
    form->addRow("Max file size (MB):", m_pSize);
    m_pFreeSpace = Named(new QLabel(this), 10116);
    form->addRow("Free space:", m_pFreeSpace);
    layout->addLayout(form);
    // Both radio buttons have the dialog as parent, which makes Qt treat them as exclusive:
    // checking one clears the other. OnOK relies on this and reads only the first.
    m_pRule0 = Named(
        new QRadioButton("Use Vantrace Log Name (e.g. Log 14-Feb-2013 12;15;18_File3.vtq)", this),
        10150);
    m_pRule1 = Named(
        new QRadioButton("Use Log Creation Time (e.g. Log 14-Feb-2013 12;15;18.vtq)", this), 10151);
    layout->addWidget(m_pRule0);
    layout->addWidget(m_pRule1);
    auto* folderGroup = new QGroupBox("Save Log File to:", this);
    auto* folderRow = new QHBoxLayout(folderGroup);
    m_pFolder = Named(new QLineEdit(folderGroup), 10154);
    m_pChange = Named(new QPushButton("Change...", folderGroup), 10155);
    m_pOpen = Named(new QPushButton("Open", folderGroup), 10110);
    folderRow->addWidget(m_pFolder);
    folderRow->addWidget(m_pChange);
    folderRow->addWidget(m_pOpen);
    layout->addWidget(folderGroup);
    auto* fullGroup = new QGroupBox("When Hard Disk is full:", this);
    auto* fullRow = new QVBoxLayout(fullGroup);
    m_pClean =
        Named(new QCheckBox("Clean Hard Disk by removing the oldest file in Log Folder", fullGroup),
              10115);
    fullRow->addWidget(m_pClean);
    layout->addWidget(fullGroup);
    layout->addWidget(OkCancel(this));
    connect(m_pChange, &QPushButton::clicked, this, [this] { OnChange(); });
    connect(m_pOpen, &QPushButton::clicked, this, [this] { OnOpen(); });
}

bool CLoggerSettingsDlg::OnInitDialog() {
    CXmlConfig* settings = CXmlConfig::Instance();
    // Without settings the dialog still opens, with 600 MB and name rule 0. These defaults also
    // apply when a stored value is absent.
    const long size = settings ? settings->GetAttributeLong("Logger\\MaxFilesizeInMB", 600) : 600;
    const int rule = settings ? settings->GetAttributeInt("Logger\\NameRule", 0) : 0;
    m_pSize->setText(QString::number(size));
    m_pRule0->setChecked(rule == 0);
    // Any rule other than 0 selects the second button, and OK then stores it as 1.
    m_pRule1->setChecked(rule != 0);
    // The folder comes from the recorder, not from the settings, so the field shows the path in
    // use now.
    m_pFolder->setText(QString::fromStdString(CLogger::Instance()->GetLogFilePath()));
    m_pClean->setChecked(false); // no stored value
    ShowFreeSpace();
    return true;
}

// Measures the disk of the folder in the edit field, which need not be the recorder's current one.
// It runs when the dialog is filled and after a folder is chosen with Change.
void CLoggerSettingsDlg::ShowFreeSpace() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB",
                  CSystemInfo::GetFreeDiskSpaceGB(m_pFolder->text().toStdString()));
    m_pFreeSpace->setText(text);
}

void CLoggerSettingsDlg::OnChange() {
    const std::string chosen = Chooser()(this, m_pFolder->text().toStdString());
    // Empty means the choice was cancelled, so the field and the free-space label keep their
    // values. A chosen folder only changes the field; the recorder gets it in OnOK.
    if (chosen.empty())
        return;
    m_pFolder->setText(QString::fromStdString(chosen));
    ShowFreeSpace();
}

void CLoggerSettingsDlg::OnOpen() {
    // Opens the folder shown in the field, even if it is not applied yet. The path is passed as a
    // separate argument, so spaces in it need no quoting, and the started process does not block
    // the dialog.
    QProcess::startDetached("xdg-open", {m_pFolder->text()});
}

// Checks everything first and applies afterwards, so a bad size or folder leaves both the recorder
// and the settings unchanged.
void CLoggerSettingsDlg::OnOK() {
    bool number = false;
    const long size = m_pSize->text().trimmed().toLong(&number);
    // Empty text, "12.5" and "abc" fail the conversion, while 0 and 4096 fail the range. The
    // message spells the limits out, so it must change together with kMinSizeMB and kMaxSizeMB.
    if (!number || size < kMinSizeMB || size > kMaxSizeMB) {
        Platform::ShowMessage("Please enter an integer between 1 and 4095.");
        return;
    }
    const std::string folder = Trim(m_pFolder->text().toStdString());
    // Nothing is applied for a folder that cannot be used: the dialog stays open.
    if (!EnsureFolder(folder)) {
        Platform::ShowMessage("Invalid directory");
        return;
    }
    const int rule = m_pRule0->isChecked() ? 0 : 1;
    CLogger* logger = CLogger::Instance();
    logger->SetLogFilePath(folder);
    // Without settings the values still reach the recorder, but they are not stored. The flush
    // comes after all three have been set.
    if (CXmlConfig* settings = CXmlConfig::Instance()) {
        settings->SetAttribute("Logger\\LogPath", folder);
        settings->SetAttributeLong("Logger\\MaxFilesizeInMB", size);
        settings->SetAttributeInt("Logger\\NameRule", rule);
        settings->FlushData();
    }
    // The range check above makes this narrowing lossless.
    logger->SetMaxFilesizeMB(static_cast<uint32_t>(size));
    // The disk-full choice goes to the recorder only. OnInitDialog clears the box, so OK selects
    // StopRecording unless the user ticks it in this session.
    logger->SetDiskFullOperation(m_pClean->isChecked() ? CLogger::DeleteOlderLogs
                                                       : CLogger::StopRecording);
    logger->SetUseDunoLogName(rule == 0);
    EndDialog(IDOK);
}

// The splitter size is shown for information only, while its check box can be edited and is
// stored. As in the recording dialog, the values come later from OnInitDialog.
CLoggerOfflineSettingsDlg::CLoggerOfflineSettingsDlg(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle("Offline Log Settings");
    auto* layout = new QVBoxLayout(this);
    auto* rangeRow = new QHBoxLayout;
    m_pShowRange = Named(
        new QCheckBox("Show Log Range Selection window if file size is greater than", this), 10138);
    m_pRangeThreshold = Named(new QLineEdit(this), 10139);
    rangeRow->addWidget(m_pShowRange);
    rangeRow->addWidget(m_pRangeThreshold);
    rangeRow->addWidget(new QLabel("MB", this));
    layout->addLayout(rangeRow);
    auto* splitRow = new QHBoxLayout;
    m_pShowSplitter =
        Named(new QCheckBox("Show Log Splitter window if file size is greater than", this), 10140);
    m_pSplitterSize = Named(new QLineEdit(this), 10141);
    m_pSplitterSize->setReadOnly(true); // nothing stores it
    splitRow->addWidget(m_pShowSplitter);
    splitRow->addWidget(m_pSplitterSize);
    splitRow->addWidget(new QLabel("MB", this));
    layout->addLayout(splitRow);
    auto* unzipGroup = new QGroupBox("Unzip log to:", this);
    auto* unzipRow = new QHBoxLayout(unzipGroup);
    m_pUnzipFolder = Named(new QLineEdit(unzipGroup), 10174);
    m_pBrowse = new QPushButton("...", unzipGroup);
    unzipRow->addWidget(m_pUnzipFolder);
    unzipRow->addWidget(m_pBrowse);
    layout->addWidget(unzipGroup);
    layout->addWidget(OkCancel(this));
    // Calls the Qt dialog directly, so a chooser set with SetFolderChooser has no effect here.
    // Cancelling keeps the present text, and a chosen folder is not stored until OK.
    connect(m_pBrowse, &QPushButton::clicked, this, [this] {
        const std::string chosen =
            QFileDialog::getExistingDirectory(this, "Unzip log to", m_pUnzipFolder->text(),
                                              QFileDialog::ShowDirsOnly)
                .toStdString();
        if (!chosen.empty())
            m_pUnzipFolder->setText(QString::fromStdString(chosen));
    });
}

bool CLoggerOfflineSettingsDlg::OnInitDialog() {
    CXmlConfig* settings = CXmlConfig::Instance();
    // Without settings the dialog opens with its fields empty, and the user must type a threshold
    // and a folder before OK can succeed.
    if (settings == nullptr)
        return true;
    m_pRangeThreshold->setText(
        QString::number(settings->GetAttributeLong("Logger\\ShowRangeSelThreshSizeInMB", 50)));
    m_pShowRange->setChecked(settings->GetAttributeBool("Logger\\IsShowRangeSelNextTime", true));
    m_pShowSplitter->setChecked(settings->GetAttributeBool("Logger\\IsShowSplitterNextTime", true));
    m_pSplitterSize->setText(
        QString::number(settings->GetAttributeLong("Logger\\ShowSplitterThreshSizeInMB", 270)));
    // The starting folder is remembered so that OnOK can tell an edited field from an untouched
    // one.
    m_initialFolder = CLogLoader::UnpackRoot();
    m_pUnzipFolder->setText(QString::fromStdString(m_initialFolder));
    return true;
}

void CLoggerOfflineSettingsDlg::OnOK() {
    CXmlConfig* settings = CXmlConfig::Instance();
    bool number = false;
    long threshold = m_pRangeThreshold->text().trimmed().toLong(&number);
    // Text that is no whole number and negative values are refused before anything is written.
    // There is no upper limit beyond the range of long.
    if (!number || threshold < 0) {
        Platform::ShowMessage("Please enter a positive integer.");
        return;
    }
    if (settings) {
        settings->SetAttributeLong("Logger\\ShowRangeSelThreshSizeInMB", threshold);
        settings->SetAttributeBool("Logger\\IsShowRangeSelNextTime", m_pShowRange->isChecked());
        settings->SetAttributeBool("Logger\\IsShowSplitterNextTime", m_pShowSplitter->isChecked());
    }
    const std::string folder = Trim(m_pUnzipFolder->text().toStdString());
    if (!EnsureFolder(folder)) {
        Platform::ShowMessage("Invalid unzipped directory!");
        return;
    }
    if (settings) {
        // An unchanged folder is not written, so opening the dialog and pressing OK leaves the
        // stored entry as it was. The comparison is by text: "/tmp/logs/" counts as a change from
        // "/tmp/logs".
        if (folder != m_initialFolder)
            settings->SetAttribute("Logger\\UnzippedFolder", folder);
        settings->FlushData();
    }
    EndDialog(IDOK);
}
