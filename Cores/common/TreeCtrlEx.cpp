// Checks propagate under a signal blocker, so one user action gives one checkChanged. Bulk walks
// go by child index: Qt finds a sibling by a linear search, too slow for 100 000 kinds.
#include "Cores/common/TreeCtrlEx.h"

#include "Platform/Archive.h"
#include "Platform/Text.h"

#include <QHash>
#include <QSignalBlocker>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

// Keeps a tree's check boxes consistent and moves the tree, or just its checks, to and from text.
// A click arrives through itemChanged and a program's change through SetCheckEx; both end in
// Propagate, which sets the items below and then corrects the ancestors, but a click alone emits
// checkChanged. Code that writes check states blocks the tree's signals first, since a write would
// otherwise come back through OnItemChanged and spread again. Bulk walks share ForEachBelow, whose
// parent-first order is what the saved text relies on.
QString FromNarrow(const std::string& bytes) {
    return QString::fromStdString(Platform::Text::NarrowToUtf8(bytes));
}

// The text up to its last blank; the whole text when it has none.
QString NameOf(const QString& text) {
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

// Visits a parent before its children and leaves out the starting item. The child count is read
// once per level, so a visitor must not add or remove items.
template <typename Visit> void ForEachBelow(QTreeWidgetItem* item, Visit& visit) {
    for (int i = 0, n = item->childCount(); i < n; ++i) {
        QTreeWidgetItem* child = item->child(i);
        visit(child);
        ForEachBelow(child, visit);
    }
}

} // namespace

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : CThemedTreeCtrl(parent) {
    connect(this, &QTreeWidget::itemChanged, this, &CTreeCtrlEx::OnItemChanged);
}

void CTreeCtrlEx::DeleteAllItems() {
    clear();
}

CTreeCtrlEx::Item CTreeCtrlEx::FromHandle(ITreeSink::Item handle) {
    // The handle carries the item's own address, so no table is needed, but it goes stale once the
    // item is deleted.
    return reinterpret_cast<Item>(handle);
}

ITreeSink::Item CTreeCtrlEx::ToHandle(Item item) {
    return reinterpret_cast<ITreeSink::Item>(item);
}

QTreeWidgetItem* CTreeCtrlEx::Container(Item parent) const {
    // Qt reports a null parent for top-level items; this turns null back into the invisible root
    // that holds them.
    return parent ? parent : invisibleRootItem();
}

ITreeSink::Item CTreeCtrlEx::InsertItem(const std::string& text, ITreeSink::Item parent,
                                        uint32_t data, Position position) {
    const QSignalBlocker blocker(this);
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(text)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only when a state is stored; the checkable flag alone shows none.
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, Qt::UserRole, data);
    QTreeWidgetItem* container = Container(FromHandle(parent));
    int at = container->childCount();
    if (position == Position::Sorted) {
        // Children inserted sorted stay sorted: the first child whose text is not smaller.
        int low = 0, high = at;
        const QString key = item->text(0);
        // Binary search that needs the children already in order. With A, C, E and key D, mid 1
        // moves low to 2, mid 2 moves high to 2, and D goes in at 2, before E. An equal text lands
        // before its twin. The comparison is by character code, so "B" comes before "a".
        while (low < high) {
            const int mid = (low + high) / 2;
            if (container->child(mid)->text(0) < key)
                low = mid + 1;
            else
                high = mid;
        }
        at = low;
    }
    container->insertChild(at, item);
    return ToHandle(item);
}

// A null item and a partially checked one both count as unchecked.
bool CTreeCtrlEx::GetCheck(Item item) {
    return item && item->checkState(0) == Qt::Checked;
}

void CTreeCtrlEx::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0 || !item)
        return;
    // The box already has its new state when the signal arrives, so reading it gives the value to
    // spread.
    Propagate(item, GetCheck(item));
    // The item whose box was clicked becomes the selected one, as Space acts on it next.
    setCurrentItem(item);
    Q_EMIT checkChanged(item);
}

int CTreeCtrlEx::SetCheckEx(Item item, int check) {
    if (!item || !(item->flags() & Qt::ItemIsUserCheckable))
        return 0;
    {
        // Without the blocker this write would run OnItemChanged, which would propagate once more,
        // move the current item and emit checkChanged for a change no user made.
        const QSignalBlocker blocker(this);
        item->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
    }
    Propagate(item, check != 0);
    return 1;
}

// The item's own state must be set before this runs, because UpdateParents counts it among its
// parent's children. With A and B checked under P, unchecking A leaves P checked; unchecking B as
// well clears P and the climb goes on.
void CTreeCtrlEx::Propagate(Item item, bool checked) {
    const QSignalBlocker blocker(this);
    CheckChildren(item, checked);
    if (checked)
        CheckParents(item, true);
    else
        UpdateParents(item);
}

// Has no blocker of its own, being static: the caller must hold one.
void CTreeCtrlEx::CheckChildren(Item item, bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    auto set = [state](QTreeWidgetItem* child) {
        if (child->checkState(0) != state)
            child->setCheckState(0, state);
    };
    ForEachBelow(item, set);
}

// Siblings need no look here, as one checked item below is enough to check an ancestor.
void CTreeCtrlEx::CheckParents(Item item, bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (Item parent = item->parent(); parent; parent = parent->parent())
        if (parent->checkState(0) != state)
            parent->setCheckState(0, state);
}

void CTreeCtrlEx::UpdateParents(Item item) {
    for (Item parent = item->parent(); parent; parent = parent->parent()) {
        // An ancestor that keeps a checked child stays checked, and so do those above it, so the
        // climb can stop.
        if (HasCheckedChild(parent))
            break;
        parent->setCheckState(0, Qt::Unchecked);
    }
}

// Direct children are enough, because an inner child is itself checked when something below it is.
bool CTreeCtrlEx::HasCheckedChild(Item item) {
    for (int i = 0, n = item->childCount(); i < n; ++i)
        if (GetCheck(item->child(i)))
            return true;
    return false;
}

void CTreeCtrlEx::UpdateItemState(Item item) {
    if (!item)
        return;
    const QSignalBlocker blocker(this);
    // Post-order: children settle before their parent reads them.
    struct Walk {
        static bool Run(Item node) {
            if (node->childCount() == 0)
                return GetCheck(node);
            bool any = false;
            for (int i = 0, n = node->childCount(); i < n; ++i)
                any = Run(node->child(i)) || any;
            const Qt::CheckState state = any ? Qt::Checked : Qt::Unchecked;
            if (node->checkState(0) != state)
                node->setCheckState(0, state);
            return any;
        }
    };
    // Ancestors of the item are left as they were.
    Walk::Run(item);
}

// The item's own check is not looked at, so a leaf gives 0 even when it is unchecked.
int CTreeCtrlEx::HasUncheckedDescendant(Item item) {
    if (!item)
        return 0;
    for (int i = 0, n = item->childCount(); i < n; ++i) {
        Item child = item->child(i);
        if (!GetCheck(child) || HasUncheckedDescendant(child))
            return 1;
    }
    return 0;
}

int CTreeCtrlEx::GetNumberChildItems(Item item) {
    return item ? item->childCount() : 0;
}

// Climbs until some level has a following sibling. With A holding a1 and a2, and B after A, a2
// leads to B; from B, if it is last, the result is null.
CTreeCtrlEx::Item CTreeCtrlEx::GetNextNonDescendantItem(Item item) const {
    for (; item; item = item->parent()) {
        QTreeWidgetItem* container = Container(item->parent());
        const int next = container->indexOfChild(item) + 1;
        if (next < container->childCount())
            return container->child(next);
    }
    return nullptr;
}

CTreeCtrlEx::Item CTreeCtrlEx::GetNextItem(Item item) const {
    if (!item)
        return nullptr;
    if (item->childCount() > 0)
        return item->child(0);
    return GetNextNonDescendantItem(item);
}

CTreeCtrlEx::Item CTreeCtrlEx::GetFirstLeaf() const {
    Item item = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    while (item && item->childCount() > 0)
        item = item->child(0);
    return item;
}

// From a leaf this goes to the next leaf in tree order, in another branch if need be; from an
// inner item it gives the first leaf below it.
CTreeCtrlEx::Item CTreeCtrlEx::GetNextLeaf(Item item) const {
    item = GetNextItem(item);
    while (item && item->childCount() > 0)
        item = item->child(0);
    return item;
}

int CTreeCtrlEx::GetNumberOfCheckedLeaves() const {
    int count = 0;
    auto visit = [&count](QTreeWidgetItem* item) {
        // Inner items are left out, since their checks merely follow from the leaves.
        if (item->childCount() == 0 && GetCheck(item))
            ++count;
    };
    ForEachBelow(invisibleRootItem(), visit);
    return count;
}

void CTreeCtrlEx::ClearAllNodes() {
    const QSignalBlocker blocker(this);
    auto visit = [](QTreeWidgetItem* item) {
        if (item->checkState(0) != Qt::Unchecked)
            item->setCheckState(0, Qt::Unchecked);
    };
    ForEachBelow(invisibleRootItem(), visit);
}

void CTreeCtrlEx::ExpandCollapseAll(int expand) {
    auto visit = [expand](QTreeWidgetItem* item) { item->setExpanded(expand != 0); };
    ForEachBelow(invisibleRootItem(), visit);
}

CTreeCtrlEx::Item CTreeCtrlEx::FindChildByName(Item parent, const QString& text) const {
    QTreeWidgetItem* container = Container(parent);
    for (int i = 0, n = container->childCount(); i < n; ++i)
        if (container->child(i)->text(0) == text)
            return container->child(i);
    return nullptr;
}

CTreeCtrlEx::Item CTreeCtrlEx::FindChildItem(const CTreeCtrlEx* tree, Item parent,
                                             const QString& text) {
    // A null parent finds nothing here, unlike in FindChildByName, where it means the top level.
    if (!tree || !parent || text.isEmpty())
        return nullptr;
    return tree->FindChildByName(parent, text);
}

int CTreeCtrlEx::GetIndentLevel(Item item) {
    int level = 0;
    for (Item parent = item->parent(); parent; parent = parent->parent())
        ++level;
    return level;
}

void CTreeCtrlEx::Serialize(Platform::Archive& ar) {
    if (ar.IsStoring()) {
        std::string bytes;
        auto visit = [&bytes](QTreeWidgetItem* item) {
            // A checked "Read" one level down becomes a tab, "Read 1" and CRLF: 9 characters, 18
            // bytes.
            QString line(GetIndentLevel(item), QLatin1Char('\t'));
            line += item->text(0);
            line += GetCheck(item) ? QStringLiteral(" 1\r\n") : QStringLiteral(" 0\r\n");
            for (QChar c : line) {
                // Splitting by hand puts the low byte first whatever the machine's byte order.
                bytes.push_back(static_cast<char>(c.unicode() & 0xFF));
                bytes.push_back(static_cast<char>(c.unicode() >> 8));
            }
        };
        ForEachBelow(invisibleRootItem(), visit);
        ar.Write(bytes.data(), bytes.size());
        return;
    }
    // Takes whatever is left in the archive, so nothing else can be read after the tree. An odd
    // last byte is left unread, as it cannot form a character.
    std::string bytes(ar.BytesLeft() & ~uint64_t{1}, '\0');
    ar.ReadExact(bytes.data(), bytes.size());
    QString text(static_cast<qsizetype>(bytes.size() / 2), QChar());
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(
            static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8)));

    // The checks are taken as written, without propagation. InsertItem's own blocker restores the
    // blocked state it found, so this one still covers the setCheckState that follows it.
    const QSignalBlocker blocker(this);
    int baseDepth = -1;
    int previousDepth = 0;
    Item previous = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        int tabs = 0;
        while (tabs < line.size() && line[tabs] == QLatin1Char('\t'))
            ++tabs;
        line.remove(0, tabs);
        // The text, a blank and the check: shorter lines carry no item.
        if (line.size() < 2)
            continue;
        // The first item line sets level 0, so text whose lines start with 2, 3, 3 tabs loads at
        // depths 0, 1, 1.
        if (baseDepth < 0)
            baseDepth = tabs;
        const int depth = tabs - baseDepth;
        const bool checked = line.back() == QLatin1Char('1');
        line.chop(2);

        Item parent = nullptr;
        if (previous) {
            // A deeper line becomes a child of the previous item, however many tabs it adds.
            // Otherwise the climb starts at the previous item's parent: going from depth 2 to 1,
            // it rises once more and reaches the item at depth 0. Running out of parents means the
            // top level.
            if (depth > previousDepth) {
                parent = previous;
            } else {
                parent = previous->parent();
                for (int up = depth; up < previousDepth && parent; ++up)
                    parent = parent->parent();
            }
        }
        Item item = FromHandle(InsertItem(line.toStdString(), ToHandle(parent), 0, Position::Last));
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        previous = item;
        previousDepth = depth;
    }
}

QString CTreeCtrlEx::BuildRecursiveItemText(Item item) {
    // Built from the leaf upwards by putting each ancestor in front: a checked "Read 12" under
    // "Disk" gives "Disk", tab, "Read 12", tab, "1".
    QString text = item->text(0) + QLatin1Char('\t') + (GetCheck(item) ? u'1' : u'0');
    for (Item parent = item->parent(); parent; parent = parent->parent())
        text = parent->text(0) + QLatin1Char('\t') + text;
    return text;
}

bool CTreeCtrlEx::SaveCheckedNodes(const std::string& path) const {
    // Opening empties an existing file before anything is written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    std::string bytes;
    auto visit = [&bytes](QTreeWidgetItem* item) {
        if (item->childCount() == 0)
            bytes += BuildRecursiveItemText(item).toStdString() + "\r\n";
    };
    ForEachBelow(invisibleRootItem(), visit);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets a write error that surfaces only when the buffer is emptied reach the
    // result.
    return static_cast<bool>(out.flush());
}

bool CTreeCtrlEx::LoadCheckedNodes(const std::string& path, int mode) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cleared only after the file was opened, so a missing file leaves the present checks alone.
    ClearAllNodes();
    const QSignalBlocker blocker(this);

    // First child of a parent by text or by name, as the linear look-up would find it; built
    // once per parent for the file.
    using Index = QHash<QTreeWidgetItem*, QHash<QString, Item>>;
    Index byText, byName;
    auto lookUp = [](Index& index, QTreeWidgetItem* container, const QString& key,
                     bool names) -> Item {
        auto found = index.find(container);
        if (found == index.end()) {
            QHash<QString, Item> children;
            children.reserve(container->childCount());
            for (int i = 0, n = container->childCount(); i < n; ++i) {
                QTreeWidgetItem* child = container->child(i);
                const QString key = names ? NameOf(child->text(0)) : child->text(0);
                // The first of several equal keys wins, as in FindChildByName.
                if (!children.contains(key))
                    children.insert(key, child);
            }
            found = index.insert(container, std::move(children));
        }
        return found->value(key, nullptr);
    };

    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // A last line without a line break is still read.
        if (end == std::string::npos)
            end = bytes.size();
        std::string raw = bytes.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const QString line = FromNarrow(raw);
        const qsizetype lastTab = line.lastIndexOf(QLatin1Char('\t'));
        // A line without a tab is skipped; any mark other than exactly "0" counts as checked.
        if (lastTab < 0 || line.mid(lastTab + 1) == QLatin1String("0"))
            continue;
        const QString itemPath = line.left(lastTab);
        const QStringList parts = itemPath.split(QLatin1Char('\t'));
        QTreeWidgetItem* container = invisibleRootItem();
        Item item = nullptr;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const bool last = p + 1 == parts.size();
            // Ancestors are matched by whole text in either mode; only the last part may be
            // matched by name.
            if (!last || mode == 0) {
                item = lookUp(byText, container, parts[p], false);
            } else {
                const qsizetype blank = parts[p].lastIndexOf(QLatin1Char(' '));
                item = lookUp(byName, container, blank < 0 ? parts[p] : parts[p].left(blank), true);
                // With "Read 12" in the tree and "Read 40" in the file, the name "Read" matches
                // and the item's text becomes "Read 40". A part without a blank carries no data
                // text, so the item keeps its own.
                if (item && blank >= 0 && item->text(0) != parts[p]) {
                    item->setText(0, parts[p]);
                    // Dropping the container's entry makes the next whole-text search rebuild it
                    // from the new texts.
                    byText.remove(container); // a text changed; its names did not
                }
            }
            // One part without a match abandons the path, and nothing is checked for it.
            if (!item)
                break;
            container = item;
        }
        if (item && (item->flags() & Qt::ItemIsUserCheckable)) {
            item->setCheckState(0, Qt::Checked);
            // Propagate is not needed, as the blocker is already held and lines only add checks. A
            // path may end at an inner item, which then checks everything below it.
            CheckChildren(item, true);
            CheckParents(item, true);
        }
    }
    // Success means the file was opened; paths that matched nothing do not change the result.
    return true;
}
