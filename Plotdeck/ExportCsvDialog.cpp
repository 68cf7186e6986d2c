/*
 * Lets the user tick series names and a target folder, then hands both to the view for the CSV
 * export. OnInitDialog fills the list from the names given at construction and the folder from the
 * saved setting. Browse replaces the folder and saves it at once, while OnOK checks the input and
 * starts the export. The folder prompt is a replaceable function shared by all instances of the
 * dialog.
 */
#include "Plotdeck/ExportCsvDialog.h"

#include "Cores/services/FileSys.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"
#include "Plotdeck/PlotdeckView.h"
#include "Tracelens/ListColor/ListColor.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr const char* kSection = "Plotdeck";
constexpr const char* kKey = "SeriesCSVPath";

// A cancelled folder prompt gives an empty string, which Browse takes as no choice; a replacement
// must follow the same rule.
CExportToCSVDialog::FolderChooser& Chooser() {
    static CExportToCSVDialog::FolderChooser chooser = [](QWidget* parent,
                                                          const std::string& start) {
        return QFileDialog::getExistingDirectory(parent, QString(), QString::fromStdString(start))
            .toStdString();
    };
    return chooser;
}
} // namespace

void CExportToCSVDialog::SetFolderChooser(FolderChooser chooser) {
    Chooser() = std::move(chooser);
}

// The names are taken over by the dialog. The view is not owned and may be null, in which case
// OnOK closes without exporting.
CExportToCSVDialog::CExportToCSVDialog(std::vector<std::string> names, CPlotdeckView* view,
                                       QWidget* parent)
    : CThemedDialog(9020, parent), m_names(std::move(names)), m_view(view),
      m_list(new CListColor(this)), m_folder(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Save series to csv file"));
    auto* layout = new QVBoxLayout(this);
    m_list->setObjectName(QStringLiteral("9023"));
    m_list->setColumnCount(1);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Series name")});
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(m_list);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Export to:"), this));
    m_folder->setObjectName(QStringLiteral("9024"));
    folderRow->addWidget(m_folder, 1);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    QObject::connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);
    auto* buttons = new QHBoxLayout;
    auto* exportButton = new QPushButton(QStringLiteral("Export"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    QObject::connect(exportButton, &QPushButton::clicked, this, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

bool CExportToCSVDialog::OnInitDialog() {
    const std::string folder =
        CXmlConfig::Instance()->GetProfileStringW(kSection, kKey, FileSys::GetModuleDir());
    // The result is not looked at here, since the user may still change the folder; OnOK tests it
    // again before the export.
    FileSys::MkDir(folder);
    m_folder->setText(QString::fromStdString(folder));
    // The rows must exist first, as setItem cannot place an item in a row outside the table.
    m_list->setRowCount(static_cast<int>(m_names.size()));
    for (size_t i = 0; i < m_names.size(); ++i) {
        auto* item = new QTableWidgetItem(QString::fromStdString(m_names[i]));
        // Leaving out the editable flag matters: OnOK reads the series names back from the cell
        // text, so an edited cell would name another series.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        m_list->setItem(static_cast<int>(i), 0, item);
        m_list->SetRowBkColor(static_cast<int>(i), QColor(71, 85, 105));
        m_list->SetRowTextColor(static_cast<int>(i), QColor(210, 210, 210));
    }
    return true;
}

void CExportToCSVDialog::Browse() {
    const std::string picked = Chooser()(this, m_folder->text().toStdString());
    if (picked.empty())
        return;
    m_folder->setText(QString::fromStdString(picked));
    // Saved at once, so the picked folder is offered next time even if this dialog is cancelled. A
    // path typed into the field is not saved here.
    CXmlConfig::Instance()->WriteProfileStringW(kSection, kKey, picked);
}

// Each failed check shows its message and returns with the dialog still open, so the input can be
// corrected. With nothing ticked and no folder, just the message about the series appears.
void CExportToCSVDialog::OnOK() {
    std::vector<std::string> chosen;
    // The tick decides, not the highlighted selection. Names are collected in row order, and a row
    // without an item is passed over.
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (QTableWidgetItem* item = m_list->item(row, 0);
            item && item->checkState() == Qt::Checked)
            chosen.push_back(item->text().toStdString());
    const std::string folder = m_folder->text().toStdString();
    if (chosen.empty()) {
        Platform::ShowMessage("Please select series");
        return;
    }
    if (folder.empty()) {
        Platform::ShowMessage("Output path is empty");
        return;
    }
    // The folder is created just when it does not exist yet; an existing one skips the second
    // call.
    if (!FileSys::DirExist(folder) && !FileSys::MkDir(folder)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportToCSVDialog", "OnOK"),
                     "Create directory(%s) failed", folder.c_str());
        Platform::ShowMessage("Create directory failed");
        return;
    }
    // Reached after all checks have passed, with at least one name and a folder that exists or was
    // just created.
    if (m_view)
        m_view->ExportCSVThread(chosen, folder);
    EndDialog(IDOK);
}
