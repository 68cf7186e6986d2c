// The tab groups of the document area: splitting into vertical or horizontal groups, moving
// tabs between groups, the alignment the workspace stores, and empty groups going away.
#include "Cores/common/MDIChildWnd.h"
#include "ORVA/TabGroupArea.h"

#include <QSignalSpy>
#include <QTest>

class TabGroupAreaQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void GroupsSplitOneWayAndMergeBack() {
        CTabGroupArea area;
        area.resize(800, 600);
        area.show();
        auto* a = new CMDIChildWnd;
        auto* b = new CMDIChildWnd;
        auto* c = new CMDIChildWnd;
        for (CMDIChildWnd* f : {a, b, c})
            area.AddFrame(f);
        QCOMPARE(area.Alignment(), CTabGroupArea::SINGLE);
        QCOMPARE(area.ActiveFrame(), c);

        QVERIFY(area.MoveToNewGroup(c, true));
        QCOMPARE(area.GroupCount(), 2);
        QCOMPARE(area.Alignment(), CTabGroupArea::VERTICAL);
        QCOMPARE(area.GroupFrames(0), (std::vector<CMDIChildWnd*>{a, b}));
        QCOMPARE(area.GroupFrames(1), (std::vector<CMDIChildWnd*>{c}));
        QVERIFY(!area.MoveToNewGroup(c, true));  // alone in its group
        QVERIFY(!area.MoveToNewGroup(a, false)); // the split has a direction already

        // New tabs go into the active group.
        auto* d = new CMDIChildWnd;
        area.AddFrame(d);
        QCOMPARE(area.GroupFrames(1), (std::vector<CMDIChildWnd*>{c, d}));

        QVERIFY(area.MoveToGroup(c, false));
        QVERIFY(area.MoveToGroup(d, false));
        QVERIFY(!area.MoveToGroup(d, false)); // no group before the first
        QCOMPARE(area.GroupCount(), 1);
        QCOMPARE(area.Alignment(), CTabGroupArea::SINGLE);
        QCOMPARE(area.AllFrames(), (std::vector<CMDIChildWnd*>{a, b, c, d}));

        QVERIFY(area.MoveToNewGroup(b, false));
        QCOMPARE(area.Alignment(), CTabGroupArea::HORIZONTAL);
    }

    void LastFrameGoneLeavesNoActiveFrame() {
        CTabGroupArea area;
        auto* only = new CMDIChildWnd;
        area.AddFrame(only);
        QSignalSpy changes(&area, &CTabGroupArea::activeFrameChanged);
        area.RemoveFrame(only);
        delete only;
        QVERIFY(!area.ActiveFrame());
        QVERIFY(!changes.isEmpty());
        QCOMPARE(changes.last().at(0).value<CMDIChildWnd*>(), nullptr);
    }
};

QTEST_MAIN(TabGroupAreaQtTest)
#include "TabGroupAreaQtTest.moc"
