// The message filter dialog.
#include "Tracelens/VantraceFilterDlg.h"

#include "Cores/common/TreeCtrlEx.h"
#include "Cores/database/ConverterManager.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QPushButton>

#include <filesystem>

namespace {
// Keeps a check tree and a message filter in step in both directions. A click in the tree copies
// the leaves' checks into the filter at once and enables Apply; changes to the filter arrive
// through the sink callbacks and set the checks. m_filling is raised while code sets checks, so
// these do not count as clicks and are not written back. Apply and OK just run the callback from
// the constructor, as the filter already holds the states. Loading goes from file to filter to
// tree, while saving reads the tree.
CVantraceFilterDlg::FileChooser& Chooser() {
    // Built on the first call and kept for the life of the program. SetFileChooser assigns through
    // the returned reference, so a replacement holds for later dialogs too.
    static CVantraceFilterDlg::FileChooser chooser = [](QWidget* parent, bool save) {
        const QString folder =
            QString::fromStdString(Platform::JoinPath(Platform::HomeFolder(), "Filter Files"));
        const QString filter = QStringLiteral("Filters File(CSV)(*.csv)");
        const QString path =
            save ? QFileDialog::getSaveFileName(parent, QStringLiteral("Save Filters(CSV)"), folder,
                                                filter)
                 : QFileDialog::getOpenFileName(parent, QStringLiteral("Load Filters(CSV)"), folder,
                                                filter);
        std::string chosen = path.toStdString();
        // A name typed without an extension gets one: "list" becomes "list.csv", while "list.txt"
        // stays. The test for an empty path matters, since a cancelled dialog would otherwise
        // return ".csv" as a file name.
        if (save && !chosen.empty() && std::filesystem::path(chosen).extension().empty())
            chosen += ".csv";
        return chosen;
    };
    return chooser;
}

// The id a tree item carries; toUInt gives 0 for an item without a number there.
uint32_t DataOf(QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toUInt(); }
} // namespace

void CVantraceFilterDlg::SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }

// m_filter is read from m_set because the parameter has already been moved from. This relies on
// m_set being declared before m_filter. A null set leaves m_filter null, which the methods using
// it test for.
CVantraceFilterDlg::CVantraceFilterDlg(int device, FilterSetPtr set, std::function<void()> onApply,
                                       QWidget* parent)
    : CThemedDialog(IDD, parent), m_device(device), m_set(std::move(set)),
      m_filter(m_set ? m_set->GetVantraceFilter() : nullptr), m_onApply(std::move(onApply)) {
    setWindowTitle(QStringLiteral("Message Filter"));
    auto* layout = new QGridLayout(this);
    m_pExpandAll = new QCheckBox(QStringLiteral("Expand/Collapse All"), this);
    auto* load = new QPushButton(QStringLiteral("&Load"), this);  // 3003
    auto* save = new QPushButton(QStringLiteral("&Save"), this);  // 3004
    auto* ok = new QPushButton(QStringLiteral("OK"), this);       // 3000
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this); // 3038
    m_pApply = new QPushButton(QStringLiteral("&Apply"), this);
    layout->addWidget(m_pExpandAll, 0, 0);
    layout->addWidget(load, 0, 1);
    layout->addWidget(save, 0, 2);
    layout->addWidget(m_pApply, 0, 3);
    layout->addWidget(ok, 0, 4);
    layout->addWidget(cancel, 0, 5);
    m_pTree = new CTreeCtrlEx(this);
    layout->addWidget(m_pTree, 1, 0, 1, 6);
    connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_pApply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_pExpandAll, &QCheckBox::toggled, this,
            [this](bool on) { m_pTree->ExpandCollapseAll(on ? 1 : 0); });
    connect(m_pTree, &CTreeCtrlEx::checkChanged, this, [this](QTreeWidgetItem*) {
        if (m_filling)
            return;
        // Reads all leaves and not just the item passed, so a check that reaches several leaves is
        // carried over in full.
        TakeTreeStates();
        m_pApply->setEnabled(true);
    });
    if (m_filter)
        m_filter->SetEventSink(this);
}

CVantraceFilterDlg::~CVantraceFilterDlg() {
    // The sink is cleared only while it is still this dialog; one set by another dialog meanwhile
    // stays in place.
    if (m_filter && m_filter->GetEventSink() == this)
        m_filter->SetEventSink(nullptr);
}

// The tree is filled before the states are shown, because they are looked up leaf by leaf. Apply
// is disabled last, so the dialog opens with nothing to apply.
bool CVantraceFilterDlg::OnInitDialog() {
    FillTree();
    ShowFilterStates();
    m_pExpandAll->setChecked(true);
    // Qt emits toggled only when the box changes, so the tree is expanded here as well in case the
    // box was already ticked.
    m_pTree->ExpandCollapseAll(1);
    m_pTree->scrollToTop();
    m_pApply->setEnabled(false);
    return true;
}

void CVantraceFilterDlg::FillTree() {
    m_filling = true;
    Platform::BeginWaitCursor();
    // Without a manager for the device nothing is added to the tree, and the later loops over its
    // leaves find nothing to do.
    if (CConverterManager* manager = CConverterManager::Instance(m_device))
        manager->InitCategoryTreeCtrl(m_pTree, 0, true, true, false, false, nullptr);
    Platform::EndWaitCursor();
    m_filling = false;
}

void CVantraceFilterDlg::ShowFilterStates() {
    if (!m_filter)
        return;
    m_filling = true;
    for (QTreeWidgetItem* leaf = m_pTree->GetFirstLeaf(); leaf; leaf = m_pTree->GetNextLeaf(leaf)) {
        const int64_t index = m_filter->IndexOfId(DataOf(leaf));
        // A leaf whose id the filter does not know keeps the check it was filled with. For the
        // others only state 1 counts as checked.
        if (index >= 0)
            m_pTree->SetCheckEx(leaf, m_filter->GetState(static_cast<uint32_t>(index)) == 1);
    }
    m_filling = false;
}

// The reverse of ShowFilterStates, with the same skip for ids the filter does not know; states are
// written as 1 or 0.
void CVantraceFilterDlg::TakeTreeStates() {
    if (!m_filter)
        return;
    for (QTreeWidgetItem* leaf = m_pTree->GetFirstLeaf(); leaf; leaf = m_pTree->GetNextLeaf(leaf)) {
        const int64_t index = m_filter->IndexOfId(DataOf(leaf));
        if (index >= 0)
            m_filter->SetState(static_cast<uint32_t>(index), CTreeCtrlEx::GetCheck(leaf) ? 1 : 0);
    }
}

void CVantraceFilterDlg::OnApply() {
    if (m_onApply)
        m_onApply();
    m_pApply->setEnabled(false);
}

void CVantraceFilterDlg::OnOK() {
    // The button's enabled state serves as the mark for changes not yet applied, so OK without a
    // change does not run the callback.
    if (m_pApply->isEnabled())
        OnApply();
    EndDialog(IDOK);
}

// Walks two levels below the first top-level item, modules and then their kinds, and writes a
// module text, a kind text and a check for each kind. An empty tree leaves root null, and an empty
// list is saved.
bool CVantraceFilterDlg::SaveFilterFile(const std::string& path) {
    std::vector<FilterFile::SItem> items;
    QTreeWidgetItem* root = m_pTree->topLevelItemCount() ? m_pTree->topLevelItem(0) : nullptr;
    for (int m = 0; root && m < root->childCount(); ++m) {
        QTreeWidgetItem* module = root->child(m);
        for (int k = 0; k < module->childCount(); ++k)
            items.push_back({module->text(0).toStdString(), module->child(k)->text(0).toStdString(),
                             CTreeCtrlEx::GetCheck(module->child(k))});
    }
    Platform::BeginWaitCursor();
    const bool ok = FilterFile::Save(path, items);
    Platform::EndWaitCursor();
    if (!ok) {
        Platform::ShowMessage("Tracelens:\nSave filter file failed!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    Platform::ShowMessage("Save filter file successed!", "Tracelens",
                          Platform::MB_OK | Platform::MB_ICONINFORMATION);
    return true;
}

// Changes the filter first and then redraws the checks from it. Those checks are set by code and
// do not enable Apply, so it is enabled here. After a failure neither tree nor button is touched.
bool CVantraceFilterDlg::LoadFilterFile(const std::string& path) {
    if (!m_filter)
        return false;
    Platform::BeginWaitCursor();
    const bool ok = FilterFile::ApplyFile(path, *m_filter);
    Platform::EndWaitCursor();
    if (ok) {
        ShowFilterStates();
        m_pApply->setEnabled(true);
    }
    return ok;
}

void CVantraceFilterDlg::OnSave() {
    const std::string path = Chooser()(this, true);
    // An empty path means the user cancelled.
    if (!path.empty())
        SaveFilterFile(path);
}

void CVantraceFilterDlg::OnLoad() {
    const std::string path = Chooser()(this, false);
    if (!path.empty())
        LoadFilterFile(path);
}

void CVantraceFilterDlg::OnFilterItemChanged(uint32_t itemData, int state) {
    m_filling = true;
    // The loop goes on after a match, so each leaf that carries this id is set.
    for (QTreeWidgetItem* leaf = m_pTree->GetFirstLeaf(); leaf; leaf = m_pTree->GetNextLeaf(leaf))
        if (DataOf(leaf) == itemData)
            m_pTree->SetCheckEx(leaf, state);
    m_filling = false;
}

void CVantraceFilterDlg::OnFilterReset() { ShowFilterStates(); }

void CVantraceFilterDlg::OnFilterAllChanged(int state) {
    m_filling = true;
    // An empty tree has no first item to set.
    if (m_pTree->topLevelItemCount())
        m_pTree->SetCheckEx(m_pTree->topLevelItem(0), state);
    m_filling = false;
}
