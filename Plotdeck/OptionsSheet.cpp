/*
 * Lets the user edit the viewer's settings on two pages, General and Plug-in, kept in a stack
 * beside a navigation list. A change of the list's row shows a page and calls its OnSetActive:
 * General reads its fields from the settings, Plug-in fills its grid from the plug-in host once.
 * Edits stay in the widgets until Apply, which OK runs as well, sends General's values to the
 * settings and the plug-in choices to the host. The sheet stores the last active page when it is
 * destroyed.
 */
#include "Plotdeck/OptionsSheet.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"
#include "Plotdeck/PluginManager.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace {
constexpr const char* kGeneral = "Plotdeck\\Options\\General";
constexpr const char* kOptions = "Plotdeck\\Options";
const char* const kDescription =
    "\nPlease select a plugin for series which have more than on parser(plugin). Please click on "
    "2nd column to select.\n列表中显示的参数(序列)可以被不止一个插件解析，请点击第二列为每个参数"
    "选择一个插件。\n";
} // namespace

// ---- General ----

const char* const CPropPageGeneral::kOperations[3] = {"None", "Clear Viewer", "Adjust time"};

CPropPageGeneral::CPropPageGeneral(QWidget* parent)
    : QWidget(parent), m_limit(new QLineEdit(this)), m_threshold(new QLineEdit(this)),
      m_operation(new QComboBox(this)) {
    auto* form = new QFormLayout(this);
    m_limit->setObjectName(QStringLiteral("9008"));
    m_threshold->setObjectName(QStringLiteral("9009"));
    m_operation->setObjectName(QStringLiteral("9010"));
    // The upper bound matches the settings call in Apply, which takes an int: a larger typed
    // number would change its value in the cast.
    m_limit->setValidator(new QIntValidator(0, INT32_MAX, m_limit));
    m_threshold->setValidator(new QIntValidator(0, INT32_MAX, m_threshold));
    form->addRow(QStringLiteral("Point FIFO size: "), m_limit);
    form->addRow(QStringLiteral("UE Reset Time Threshold (ms):"), m_threshold);
    form->addRow(QStringLiteral("Operation if UE Time Stamp go back:"), m_operation);
    // textEdited reports typing but not setText, so loading the page does not mark it as modified.
    QObject::connect(m_limit, &QLineEdit::textEdited, this, [this] { m_modified = true; });
}

// Runs at every activation and puts the stored values back into the fields.
void CPropPageGeneral::OnSetActive() {
    CXmlConfig* config = CXmlConfig::Instance();
    m_limit->setText(QString::number(config->GetProfileIntW(kGeneral, "MaxPointCount", 100000)));
    m_threshold->setText(QString::number(config->GetProfileIntW(kGeneral, "UEResetThresh", 1000)));
    const std::string stored = config->GetProfileStringW(kGeneral, "TimeGobackOperation", "None");
    m_operation->clear();
    for (const char* op : kOperations)
        m_operation->addItem(QString::fromUtf8(op));
    // Adding items to an empty combo box selects the first one. Resetting to -1 lets the test
    // after the loop tell "no match" from a match on "None".
    m_operation->setCurrentIndex(-1);
    for (int i = 0; i < m_operation->count(); ++i)
        if (m_operation->itemText(i).compare(QString::fromStdString(stored), Qt::CaseInsensitive) ==
            0)
            m_operation->setCurrentIndex(i);
    // An unknown stored operation is replaced by "None" in the settings while the box stays
    // without a selection; Apply reads such a box as "None" too. A stored "clear viewer" does
    // match, as case is ignored.
    if (m_operation->currentIndex() < 0)
        config->WriteProfileStringW(kGeneral, "TimeGobackOperation", "None");
    m_modified = false;
}

void CPropPageGeneral::Apply() {
    // toUInt gives 0 for an empty field, so clearing the limit stores 0 after the warning.
    const unsigned limit = m_limit->text().toUInt();
    const unsigned threshold = m_threshold->text().toUInt();
    // This is a warning and not a refusal: a limit of 50 is still saved.
    if (limit < 100)
        Platform::ShowMessage(
            "Warning: the MaxPointCount is too small to show enough range of points");
    CXmlConfig* config = CXmlConfig::Instance();
    config->WriteProfileInt(kGeneral, "MaxPointCount", static_cast<int>(limit));
    config->WriteProfileInt(kGeneral, "UEResetThresh", static_cast<int>(threshold));
    const QString op =
        m_operation->currentIndex() < 0 ? QStringLiteral("None") : m_operation->currentText();
    config->WriteProfileStringW(kGeneral, "TimeGobackOperation", op.toStdString());
    config->FlushData();
    m_modified = false;
}

// ---- Plug-in ----

CPropPagePluginSelector::CPropPagePluginSelector(CPluginManager* host, QWidget* parent)
    : QWidget(parent), m_host(host), m_grid(new QTreeWidget(this)),
      m_description(new QTextEdit(this)) {
    setWindowTitle(QStringLiteral("Select a plugin for series"));
    auto* layout = new QVBoxLayout(this);
    m_grid->setObjectName(QStringLiteral("9012"));
    m_grid->setColumnCount(2);
    m_grid->setHeaderLabels({QStringLiteral("Series name"), QStringLiteral("Plugin name")});
    m_grid->setSortingEnabled(false);
    m_description->setReadOnly(true);
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 7 + 8);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_description);
    // Fires when another row becomes current. A new choice within the same row does not trigger
    // it, which is why the combo box handler calls Describe itself.
    QObject::connect(m_grid, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* item) { Describe(item); });
}

void CPropPagePluginSelector::OnSetActive() {
    // The grid is filled once; a second pass would add every series again. Without a host the flag
    // stays false and the page stays empty.
    if (m_filled || !m_host)
        return;
    m_filled = true;
    std::vector<std::string> names;
    m_host->GetAllSerieNames(names);
    QTreeWidgetItem* group = nullptr;
    for (const std::string& serie : names) {
        const std::vector<std::string> offers = m_host->GetSerieOffers(serie);
        // A series offered by fewer than two plug-ins leaves nothing to choose and gets no row.
        if (offers.size() < 2)
            continue;
        // The heading row is created with the first such series, so there is no heading above an
        // empty list.
        if (!group) {
            group = new QTreeWidgetItem(m_grid, {QStringLiteral(
                                                    "Click 2nd column to display drop list, "
                                                    "select a plugin for each series")});
            group->setFirstColumnSpanned(true);
        }
        // Without a stored choice the row shows the first offer. That is display only: the series
        // is not in m_modified, so Apply does not send it.
        std::string chosen = m_host->GetSeriePlugin(serie);
        if (chosen.empty())
            chosen = offers.front();
        auto* item = new QTreeWidgetItem(group, {QString::fromStdString(serie),
                                                 QString::fromStdString(chosen)});
        auto* choices = new QComboBox(m_grid);
        choices->setEditable(false);
        for (const std::string& file : offers)
            choices->addItem(QString::fromStdString(file));
        // Set before the signal is connected, so the initial value does not count as a change.
        choices->setCurrentText(QString::fromStdString(chosen));
        m_grid->setItemWidget(item, 1, choices);
        // Copies the choice into the row's text, which is where Apply reads it. A series enters
        // m_modified once however often it changes, and stays there when the user returns to the
        // first value. The handler keeps a raw item pointer, so rows must not be deleted while
        // their boxes live.
        QObject::connect(choices, &QComboBox::currentTextChanged, this,
                         [this, item, serie](const QString& file) {
                             item->setText(1, file);
                             if (std::find(m_modified.begin(), m_modified.end(), serie) ==
                                 m_modified.end())
                                 m_modified.push_back(serie);
                             QFont bold = item->font(1);
                             bold.setBold(true);
                             item->setFont(1, bold);
                             Describe(item);
                         });
    }
    if (group)
        group->setExpanded(true);
}

// Makes a choice from code along the same path as a user's: setting the index fires the combo box
// handler, which records the change. The page must have been filled by OnSetActive. Answers false
// for a series without a row or a file that is not among its offers.
bool CPropPagePluginSelector::Choose(const std::string& serie, const std::string& file) {
    for (QTreeWidgetItemIterator it(m_grid); *it; ++it)
        if ((*it)->text(0).toStdString() == serie)
            if (auto* choices = qobject_cast<QComboBox*>(m_grid->itemWidget(*it, 1))) {
                const int index = choices->findText(QString::fromStdString(file));
                if (index < 0)
                    return false;
                choices->setCurrentIndex(index);
                m_grid->setCurrentItem(*it);
                return true;
            }
    return false;
}

void CPropPagePluginSelector::Describe(QTreeWidgetItem* item) {
    // The heading row has no parent and names no plug-in, so it clears the text as an empty
    // selection does.
    if (!item || !item->parent() || !m_host) {
        m_description->clear();
        return;
    }
    const std::string file = item->text(1).toStdString();
    m_description->setPlainText(QString::fromUtf8(kDescription) + QString::fromStdString(file) +
                                QStringLiteral("\n") +
                                QString::fromStdString(m_host->GetPluginDescription(file)));
}

QString CPropPagePluginSelector::Description() const {
    return m_description->toPlainText();
}

// Passes the changed series to the host first and then calls ApplyPluginChoice, which also runs
// when nothing was changed. The restart message appears only after changes, and clearing the list
// keeps a second Apply from sending and announcing them again.
void CPropPagePluginSelector::Apply() {
    if (!m_host)
        return;
    for (const std::string& serie : m_modified)
        for (QTreeWidgetItemIterator it(m_grid); *it; ++it)
            if ((*it)->text(0).toStdString() == serie)
                m_host->SetSeriePlugin(serie, (*it)->text(1).toStdString());
    m_host->ApplyPluginChoice();
    if (!m_modified.empty())
        Platform::ShowMessage("Please restart application when you completed modifications");
    m_modified.clear();
}

// Choices not yet applied exist only in the grid, so the host's ApplyPluginChoice runs without
// them here.
void CPropPagePluginSelector::Cancel() {
    if (m_host)
        m_host->ApplyPluginChoice();
}

// ---- the sheet ----

CPlotdeckPropSheet::CPlotdeckPropSheet(QWidget* parent, CPluginManager* host)
    : CThemedDialog(0, parent), m_nav(new QListWidget(this)), m_stack(new QStackedWidget(this)),
      m_general(new CPropPageGeneral(m_stack)),
      m_plugins(new CPropPagePluginSelector(host ? host : CPluginManager::Instance(), m_stack)) {
    setWindowTitle(QStringLiteral("Options"));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QHBoxLayout;
    m_nav->setFixedWidth(100);
    m_nav->addItem(QStringLiteral("General"));
    m_nav->addItem(QStringLiteral("Plug-in"));
    m_stack->addWidget(m_general);
    m_stack->addWidget(m_plugins);
    pages->addWidget(m_nav);
    pages->addWidget(m_stack, 1);
    layout->addLayout(pages, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    QObject::connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    const int stored =
        static_cast<int>(CXmlConfig::Instance()->GetProfileIntW(kOptions, "ActivePageIndex", 0));
    // An index outside the page range, such as -1 from the settings, falls back to page 0.
    m_active = stored >= 0 && stored < kPages ? stored : 0;
    // The one handler that follows the list. Row -1 means no current row and is ignored, so the
    // shown page stays.
    QObject::connect(m_nav, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= kPages)
            return;
        m_active = row;
        m_stack->setCurrentIndex(row);
        if (row == 0)
            m_general->OnSetActive();
        else
            m_plugins->OnSetActive();
    });
}

// Saves the page index however the dialog was closed, Cancel included. Standard exceptions from
// the settings are logged here, as they must not leave a destructor.
CPlotdeckPropSheet::~CPlotdeckPropSheet() {
    try {
        CXmlConfig* config = CXmlConfig::Instance();
        config->WriteProfileInt(kOptions, "ActivePageIndex", m_active);
        config->FlushData();
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CPlotdeckPropSheet", "~CPlotdeckPropSheet"),
                     "Exception thrown from ~CPlotdeckPropSheet(");
    }
}

bool CPlotdeckPropSheet::SetActivePage(int index) {
    if (index < 0 || index >= kPages)
        return false;
    m_active = index;
    // currentRowChanged does not fire when the row is already current, so the page is activated
    // directly; otherwise setCurrentRow reaches the same steps through the handler.
    if (m_nav->currentRow() == index) {
        m_stack->setCurrentIndex(index);
        if (index == 0)
            m_general->OnSetActive();
        else
            m_plugins->OnSetActive();
    } else {
        m_nav->setCurrentRow(index);
    }
    return true;
}

bool CPlotdeckPropSheet::OnInitDialog() {
    // Both pages start from the settings; the active one is shown.
    m_general->OnSetActive();
    const int active = m_active;
    // Selecting the row activates the page through the handler, and SetActivePage then does so
    // again by its same-row branch. The repeat is harmless: General reads the settings once more
    // and Plug-in is guarded by m_filled.
    m_nav->setCurrentRow(active);
    SetActivePage(active);
    return true;
}

// Applies both pages, whichever is shown. This relies on OnInitDialog having loaded General: with
// its fields still empty, both numbers would be stored as 0. A Plug-in page that was never opened
// has no changes to send.
void CPlotdeckPropSheet::Apply() {
    m_general->Apply();
    m_plugins->Apply();
}

void CPlotdeckPropSheet::OnOK() {
    Apply();
    EndDialog(IDOK);
}

// Drops what is still in the widgets; values stored by an earlier Apply remain.
void CPlotdeckPropSheet::OnCancel() {
    m_plugins->Cancel();
    EndDialog(IDCANCEL);
}
