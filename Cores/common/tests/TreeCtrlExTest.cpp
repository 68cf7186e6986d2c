// Check trees: propagation of checks (by call, click and Space), the checked-nodes file and the
// tree text.
#include "Cores/common/TreeCtrlEx.h"

#include "Platform/Archive.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// Exercises CTreeCtrlEx through a subclass that builds one fixed tree of eight items and reads it
// back as a set of checked texts or as an indented listing. The tests set checks by call, by mouse
// and by key and compare the whole checked set, so that an unwanted change elsewhere in the tree
// shows up too. Saved output is compared byte for byte, and input with odd lines is written by
// hand. Items are looked up by their text, so the texts in a tree must be unique.
class CTestTree : public CTreeCtrlEx {
public:
    using CTreeCtrlEx::CTreeCtrlEx;

    // A: A1 {a, b}, A2 {c}; B: d.
    void Build() {
        // A null parent puts the item at the top level, which is how A and B get there.
        const auto add = [this](const char* text, QTreeWidgetItem* parent) {
            return FromHandle(InsertItem(text, ToHandle(parent), 0, Position::Last));
        };
        QTreeWidgetItem* A = add("A", nullptr);
        QTreeWidgetItem* A1 = add("A1", A);
        add("a", A1);
        add("b", A1);
        add("c", add("A2", A));
        add("d", add("B", nullptr));
    }

    QTreeWidgetItem* Find(const QString& text) const {
        const QList<QTreeWidgetItem*> found =
            findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        // Several matches answer null just as no match does, so a repeated text cannot pick the
        // wrong item unnoticed.
        return found.size() == 1 ? found[0] : nullptr;
    }

    std::set<std::string> Checked() const {
        std::set<std::string> out;
        // GetNextItem walks depth first from the first top-level item through the whole tree; an
        // empty tree gives an empty set.
        for (QTreeWidgetItem* item = topLevelItem(0); item; item = GetNextItem(item))
            if (GetCheck(item))
                out.insert(item->text(0).toStdString());
        return out;
    }

    // Shape and checks, one line per item in depth-first order.
    std::string Shape() const {
        std::string out;
        for (QTreeWidgetItem* item = topLevelItem(0); item; item = GetNextItem(item)) {
            int depth = 0;
            // Depth is the number of parents and is shown as dots: a checked c under A2 under A
            // gives "..c+".
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                ++depth;
            out += std::string(depth, '.') + item->text(0).toStdString() +
                   (GetCheck(item) ? "+" : "-") + "\n";
        }
        return out;
    }

    // Asks the style for the place of the box, since it differs between styles. Without the check
    // indicator feature the style would reserve no room for one.
    QPoint CheckBoxCentre(QTreeWidgetItem* item) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualItemRect(item);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        return style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this)
            .center();
    }
};

std::set<std::string> Set(std::initializer_list<const char*> texts) {
    return std::set<std::string>(texts.begin(), texts.end());
}

std::string ReadBytes(const QString& path) {
    // Binary mode keeps the CR LF pairs as they are on disk, which the byte comparison needs.
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const QString& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test loads it.
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// Right for ASCII only: each character becomes its own byte followed by a zero high byte.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

} // namespace

class TreeCtrlExTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void PropagationKeepsInnerItemsCheckedExactlyWhenSomethingBelowIs() {
        const std::set<std::string> all = Set({"A", "A1", "a", "b", "A2", "c", "B", "d"});
        // Each case gives a start set, one call and the full set expected after it. With all
        // checked and a turned off, A1 stays on because b is still checked, and A stays on with
        // it.
        const struct {
            std::set<std::string> before;
            const char* item;
            int check;
            std::set<std::string> after;
        } cases[] = {
            {{}, "a", 1, Set({"a", "A1", "A"})},
            {all, "a", 0, Set({"A", "A1", "b", "A2", "c", "B", "d"})},
            {Set({"a", "A1", "A"}), "a", 0, {}},
            // The walk up stops at A, which still has A2 checked.
            {Set({"a", "A1", "A", "c", "A2"}), "a", 0, Set({"A", "A2", "c"})},
            {{}, "A", 1, Set({"A", "A1", "a", "b", "A2", "c"})},
            {all, "A", 0, Set({"B", "d"})},
            {Set({"d", "B"}), "A1", 1, Set({"A", "A1", "a", "b", "B", "d"})},
        };
        for (const auto& c : cases) {
            CTestTree tree;
            tree.Build();
            {
                // With signals blocked, the start state is set item by item without anything
                // connected to the tree reacting to it.
                const QSignalBlocker blocker(&tree);
                for (const std::string& text : c.before)
                    tree.Find(QString::fromStdString(text))->setCheckState(0, Qt::Checked);
            }
            QSignalSpy spy(&tree, &CTreeCtrlEx::checkChanged);
            QCOMPARE(tree.SetCheckEx(tree.Find(QString::fromLatin1(c.item)), c.check), 1);
            QCOMPARE(tree.Checked(), c.after);
            QCOMPARE(spy.count(), 0); // a call is no user action
        }
        CTestTree tree;
        tree.Build();
        // Refused with 0: a null item here, and below an item that has lost its user-checkable
        // flag.
        QCOMPARE(tree.SetCheckEx(nullptr, 1), 0);
        tree.Find("a")->setFlags(tree.Find("a")->flags() & ~Qt::ItemIsUserCheckable);
        QCOMPARE(tree.SetCheckEx(tree.Find("a"), 1), 0);
    }

    void CountsLeavesAndFixesStatesFromTheLeavesUp() {
        CTestTree tree;
        tree.Build();
        tree.SetCheckEx(tree.Find("a"), 1);
        tree.SetCheckEx(tree.Find("d"), 1);
        // a and d count; A, A1 and B are checked as well but have children.
        QCOMPARE(tree.GetNumberOfCheckedLeaves(), 2);
        // b and c below A are unchecked, while the one leaf below B is checked.
        QCOMPARE(tree.HasUncheckedDescendant(tree.Find("A")), 1);
        QCOMPARE(tree.HasUncheckedDescendant(tree.Find("B")), 0);
        QCOMPARE(tree.GetFirstLeaf()->text(0), QStringLiteral("a"));
        // Leaves follow each other across parents: b is the last one under A1, so c under A2 is
        // next.
        QCOMPARE(tree.GetNextLeaf(tree.Find("b"))->text(0), QStringLiteral("c"));
        // Passes over a and b, the subtree of A1.
        QCOMPARE(tree.GetNextNonDescendantItem(tree.Find("A1"))->text(0), QStringLiteral("A2"));
        QVERIFY(tree.GetNextItem(tree.Find("d")) == nullptr);

        // Inner items set by hand against the rule are put right.
        {
            const QSignalBlocker blocker(&tree);
            tree.Find("A2")->setCheckState(0, Qt::Checked);
            tree.Find("B")->setCheckState(0, Qt::Unchecked);
            tree.Find("d")->setCheckState(0, Qt::Checked);
        }
        // A2 was on with c off, and B off with d on. The update turns A2 off and B on, while A
        // stays on through a.
        tree.UpdateItemState(tree.Find("A"));
        tree.UpdateItemState(tree.Find("B"));
        QCOMPARE(tree.Checked(), Set({"A", "A1", "a", "B", "d"}));
        tree.ClearAllNodes();
        QCOMPARE(tree.Checked(), Set({}));
    }

    void ClickOnTheBoxAndSpacePropagateOnceEach() {
        CTestTree tree;
        tree.Build();
        // A click needs a visible rectangle, so the items are expanded and the window is shown
        // before any position is asked for.
        tree.ExpandCollapseAll(1);
        tree.resize(300, 400);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        QSignalSpy spy(&tree, &CTreeCtrlEx::checkChanged);

        QTreeWidgetItem* a = tree.Find("a");
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxCentre(a));
        // Three items change, but one user action gives one signal.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(tree.Checked(), Set({"a", "A1", "A"}));
        QCOMPARE(tree.currentItem(), a);

        // A click beside the box changes no check.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                          tree.visualItemRect(tree.Find("c")).center());
        QCOMPARE(spy.count(), 1);
        // The click still makes c current, and the Space key below acts on the current item.
        QCOMPARE(tree.currentItem(), tree.Find("c"));

        QTest::keyClick(&tree, Qt::Key_Space);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(tree.Checked(), Set({"a", "A1", "A", "c", "A2"}));
        tree.setCurrentItem(a);
        QTest::keyClick(&tree, Qt::Key_Space);
        QCOMPARE(spy.count(), 3);
        // Turning a off takes A1 with it; A stays on because A2 is still checked.
        QCOMPARE(tree.Checked(), Set({"A", "A2", "c"}));
    }

    void CheckedNodesFileBytesAndReload() {
        QTemporaryDir dir;
        const QString path = dir.filePath("checked.txt");
        CTestTree tree;
        tree.Build();
        tree.SetCheckEx(tree.Find("b"), 1);
        QVERIFY(tree.SaveCheckedNodes(path.toStdString()));
        // One line per leaf: the texts along its path, separated by tabs, then 1 or 0 and CR LF.
        // Inner items get no line, as their state follows from the leaves.
        QCOMPARE(ReadBytes(path), std::string("A\tA1\ta\t0\r\nA\tA1\tb\t1\r\nA\tA2\tc\t0\r\n"
                                              "B\td\t0\r\n"));

        CTestTree other;
        other.Build();
        other.SetCheckEx(other.Find("d"), 1); // unchecked by the load
        QVERIFY(other.LoadCheckedNodes(path.toStdString(), 0));
        // A and A1 have no lines of their own in the file; they come on through b.
        QCOMPARE(other.Checked(), Set({"A", "A1", "b"}));

        // LF endings, an inner item (checks its subtree), unknown paths, a line without a tab,
        // and text in code page 936.
        CTestTree cjk;
        cjk.Build();
        cjk.InsertItem("\xE6\x97\xA5\xE5\xBF\x97", CTreeCtrlEx::ToHandle(cjk.Find("B")), 0,
                       ITreeSink::Position::Last);
        WriteBytes(path, "A\tA2\t1\nA\tnone\t1\nno tab 1\nB\t\xC8\xD5\xD6\xBE\t1\nB\td\t0\n");
        QVERIFY(cjk.LoadCheckedNodes(path.toStdString(), 0));
        // c comes on through the line for A2, and B through its new child although d is 0. The new
        // child is found only if the file's text is converted to UTF-8 before the comparison.
        QCOMPARE(cjk.Checked(), Set({"A", "A2", "c", "B", "\xE6\x97\xA5\xE5\xBF\x97"}));
        QVERIFY(!cjk.LoadCheckedNodes(dir.filePath("missing.txt").toStdString(), 0));
    }

    void ModeOneMatchesTheNameAndTakesTheFilesDataText() {
        QTemporaryDir dir;
        const QString path = dir.filePath("checked.txt");
        CTestTree tree;
        const auto M = tree.InsertItem("M", ITreeSink::kRoot, 0, ITreeSink::Position::Last);
        tree.InsertItem("Sig 3", M, 0, ITreeSink::Position::Last);
        tree.InsertItem("Other 5", M, 0, ITreeSink::Position::Last);
        WriteBytes(path, "M\tSig 12\t1\r\nM\tOther 7\t0\r\n");
        QVERIFY(tree.LoadCheckedNodes(path.toStdString(), 1));
        // Sig 3 matches Sig 12 by the name before the number and takes over both its text and its
        // check. Other 5 matches Other 7 too, but its line says 0 and it keeps its own text.
        QCOMPARE(tree.Shape(), std::string("M+\n.Sig 12+\n.Other 5-\n"));
        // Mode 0 wants the whole text.
        WriteBytes(path, "M\tSig 99\t1\r\n");
        QVERIFY(tree.LoadCheckedNodes(path.toStdString(), 0));
        // Sig 99 matches no item, yet the load answers true and the earlier checks are gone, since
        // a load clears them first.
        QCOMPARE(tree.Shape(), std::string("M-\n.Sig 12-\n.Other 5-\n"));
    }

    void TreeTextStoresAndRebuildsTheShape() {
        CTestTree tree;
        tree.Build();
        tree.SetCheckEx(tree.Find("c"), 1);
        Platform::MemoryStream stream;
        {
            // The inner scope ends the archive before the bytes of the stream are read.
            Platform::Archive ar(stream, Platform::Archive::kStore);
            tree.Serialize(ar);
        }
        // Depth is written as leading tabs, then the text, a blank and 1 or 0, in UTF-16LE without
        // a byte order mark. Unlike the checked-nodes file, this one lists inner items too.
        const std::string expected = Utf16Le("A 1\r\n\tA1 0\r\n\t\ta 0\r\n\t\tb 0\r\n\tA2 1\r\n"
                                             "\t\tc 1\r\nB 0\r\n\td 0\r\n");
        QCOMPARE(std::string(stream.Data().begin(), stream.Data().end()), expected);

        CTestTree loaded;
        Platform::MemoryStream in(std::vector<uint8_t>(expected.begin(), expected.end()));
        Platform::Archive ar(in, Platform::Archive::kLoad);
        loaded.Serialize(ar);
        QCOMPARE(loaded.Shape(), tree.Shape());

        // A base depth of one tab, a jump of two levels up, short and empty lines skipped.
        const std::string text = Utf16Le("\tX 1\n\t\tY 0\r\n\t\t\tZ 1\r\n\t\r\n1\r\n\tW x\r\n");
        CTestTree shifted;
        Platform::MemoryStream in2(std::vector<uint8_t>(text.begin(), text.end()));
        Platform::Archive ar2(in2, Platform::Archive::kLoad);
        shifted.Serialize(ar2);
        // X at one tab becomes a top-level item, and W returns to that level from Z two levels
        // down. The line with a lone tab and the line with a lone 1 leave no item, and the x after
        // W reads as unchecked.
        QCOMPARE(shifted.Shape(), std::string("X+\n.Y-\n..Z+\nW-\n"));
    }

    void SinkInsertsSortedWithItsData() {
        CTestTree tree;
        const auto m = tree.InsertItem("M", ITreeSink::kRoot, 0, ITreeSink::Position::Last);
        // Each item gets its letter's code as data, so the check below can tell whether text and
        // data stayed together.
        for (const char* text : {"k", "c", "x", "a"})
            tree.InsertItem(text, m, static_cast<uint32_t>(text[0]), ITreeSink::Position::Sorted);
        QTreeWidgetItem* parent = CTreeCtrlEx::FromHandle(m);
        QString order;
        for (int i = 0; i < parent->childCount(); ++i)
            order += parent->child(i)->text(0);
        QCOMPARE(order, QStringLiteral("ackx"));
        // x was inserted third but sorts last, at index 3.
        QCOMPARE(parent->child(3)->data(0, Qt::UserRole).toUInt(), uint32_t{'x'});
        QVERIFY(CTreeCtrlEx::FindChildItem(&tree, parent, "k") == parent->child(2));
        // FindChildItem finds nothing for an empty text or a null parent, whereas FindChildByName
        // takes a null parent as the top level.
        QVERIFY(CTreeCtrlEx::FindChildItem(&tree, parent, "") == nullptr);
        QVERIFY(CTreeCtrlEx::FindChildItem(&tree, nullptr, "M") == nullptr);
        QVERIFY(tree.FindChildByName(nullptr, "M") == parent);
        tree.DeleteAllItems();
        QCOMPARE(tree.topLevelItemCount(), 0);
    }
};

QTEST_MAIN(TreeCtrlExTest)
#include "TreeCtrlExTest.moc"
