// A check tree whose states stay consistent: an inner item is checked exactly when an item below
// it is. It is a tree sink, so the core fills it from the database; the checks are saved and
// loaded as text.
#pragma once

#include "Cores/common/ThemedTreeCtrl.h"
#include "Cores/database/TreeSink.h"

#include <string>

namespace Platform {
class Archive;
}

class CTreeCtrlEx : public CThemedTreeCtrl, public ITreeSink {
    Q_OBJECT

public:
    using Item = QTreeWidgetItem*;

    explicit CTreeCtrlEx(QWidget* parent = nullptr);

    // ITreeSink: new items are checkable and unchecked; data goes to Qt::UserRole.
    void DeleteAllItems() override;
    ITreeSink::Item InsertItem(const std::string& text, ITreeSink::Item parent, uint32_t data,
                               Position position) override;
    static Item FromHandle(ITreeSink::Item handle);
    static ITreeSink::Item ToHandle(Item item);

    static bool GetCheck(Item item);
    // Sets the check and propagates it; 0 when the item cannot be checked.
    int SetCheckEx(Item item, int check);
    // Checks of the item and everything below it from the leaves up.
    void UpdateItemState(Item item);
    static int HasUncheckedDescendant(Item item);
    static int GetNumberChildItems(Item item);
    Item GetNextItem(Item item) const;
    Item GetNextNonDescendantItem(Item item) const;
    Item GetFirstLeaf() const;
    Item GetNextLeaf(Item item) const;
    int GetNumberOfCheckedLeaves() const;
    void ClearAllNodes();
    void ExpandCollapseAll(int expand);
    // First direct child (a null parent: the top level) with exactly this text.
    Item FindChildByName(Item parent, const QString& text) const;
    static Item FindChildItem(const CTreeCtrlEx* tree, Item parent, const QString& text);

    // The tree text: a line per item, a tab per ancestor, the text, " 1" or " 0", CRLF, as
    // UTF-16LE. Loading adds the lines' items to the tree.
    void Serialize(Platform::Archive& ar);
    // One line per leaf: its path of texts with tabs, then 1 or 0; UTF-8 with CRLF.
    bool SaveCheckedNodes(const std::string& path) const;
    // Unchecks everything, then checks the paths marked 1. Mode 0 matches leaf texts whole;
    // any other mode matches the name before the last blank and takes the file's data text.
    bool LoadCheckedNodes(const std::string& path, int mode);

Q_SIGNALS:
    // Once per click on a check box or Space, after the tree has propagated it.
    void checkChanged(QTreeWidgetItem* item);

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void Propagate(Item item, bool checked);
    static void CheckChildren(Item item, bool checked);
    static void CheckParents(Item item, bool checked);
    static void UpdateParents(Item item);
    static bool HasCheckedChild(Item item);
    static int GetIndentLevel(Item item);
    static QString BuildRecursiveItemText(Item item);
    QTreeWidgetItem* Container(Item parent) const;
};
