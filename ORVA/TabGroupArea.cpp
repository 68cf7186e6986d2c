// Tab groups in a splitter.
#include "ORVA/TabGroupArea.h"

#include "Cores/common/MDIChildWnd.h"
#include "ORVA/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

// Shows document frames as tabs in one or more tab widgets that share a single splitter. m_groups
// lists the groups in screen order and is never empty once this constructor has run, which is why
// other methods may use its front without a check. m_pActiveGroup follows clicks, focus and tab
// changes, and its current tab is the active frame. Changes are reported through
// activeFrameChanged, at times more than once for the same frame, so receivers must tolerate
// repeats.
CTabGroupArea::CTabGroupArea(QWidget* parent) : QWidget(parent) {
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pSplitter->setChildrenCollapsible(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_pSplitter);
    m_pActiveGroup = NewGroup(0);
}

void CTabGroupArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Shows in the two-pixel margin the layout leaves around the splitter.
    p.fillRect(rect(), Theme::FrameBack());
}

QTabWidget* CTabGroupArea::NewGroup(int position) {
    auto* group = new QTabWidget;
    group->setDocumentMode(false);
    group->setTabsClosable(true);
    group->setMovable(true);
    group->setUsesScrollButtons(true);
    group->setElideMode(Qt::ElideRight);
    group->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // Presses on a tab go to the tab bar and not to the tab widget, so both are watched.
    group->tabBar()->installEventFilter(this);
    group->installEventFilter(this);
    // Connected before any tab exists, so even the first tab added to a group reaches
    // OnCurrentChanged.
    connect(group, &QTabWidget::currentChanged, this, [this, group] { OnCurrentChanged(group); });
    connect(group, &QTabWidget::tabCloseRequested, this, [group](int index) {
        // Closed once the tab bar's own click is over.
        QPointer<CMDIChildWnd> frame = qobject_cast<CMDIChildWnd*>(group->widget(index));
        // The frame may be destroyed before the timer fires; the QPointer is null then and the
        // close is dropped.
        QTimer::singleShot(0, group, [frame] {
            if (frame)
                frame->OnClose();
        });
    });
    connect(group->tabBar(), &QTabBar::customContextMenuRequested, this,
            [this, group](const QPoint& pos) {
                ShowTabMenu(group, group->tabBar()->tabAt(pos), group->tabBar()->mapToGlobal(pos));
            });
    m_pSplitter->insertWidget(position, group);
    // The same position is used in the splitter and in the list, so that next and previous match
    // what is on screen.
    m_groups.insert(m_groups.begin() + position, group);
    return group;
}

QTabWidget* CTabGroupArea::GroupOf(CMDIChildWnd* frame, int* index) const {
    for (QTabWidget* group : m_groups) {
        const int i = group->indexOf(frame);
        if (i >= 0) {
            if (index)
                *index = i;
            return group;
        }
    }
    return nullptr;
}

void CTabGroupArea::AddFrame(CMDIChildWnd* frame) {
    // A frame that already has a tab in some group is left where it is.
    if (!frame || GroupOf(frame))
        return;
    QTabWidget* group = m_pActiveGroup ? m_pActiveGroup : m_groups.front();
    const int index = group->addTab(frame, frame->GetTitle());
    group->setTabToolTip(index, frame->GetTitle());
    // This or, in an empty group, addTab itself makes the new tab current. Either way
    // OnCurrentChanged runs and announces the frame.
    group->setCurrentIndex(index);
    UpdateCloseButtons(group);
}

void CTabGroupArea::RemoveFrame(CMDIChildWnd* frame) {
    int index = -1;
    if (QTabWidget* group = GroupOf(frame, &index)) {
        group->removeTab(index);
        // removeTab leaves the page a child of the group's inner stack. Without this, the frame
        // would be destroyed along with the group when DropEmptyGroups deletes it.
        frame->setParent(nullptr);
    }
    DropEmptyGroups();
    // OnCurrentChanged stays silent for an empty group, so the null signal for the last closed
    // document has to come from here.
    if (!ActiveFrame())
        Q_EMIT activeFrameChanged(nullptr);
}

void CTabGroupArea::ActivateFrame(CMDIChildWnd* frame) {
    if (QTabWidget* group = GroupOf(frame)) {
        m_pActiveGroup = group;
        group->setCurrentWidget(frame);
        // Emitted explicitly because currentChanged does not fire when the frame was already its
        // group's current tab.
        Q_EMIT activeFrameChanged(frame);
    }
}

void CTabGroupArea::UpdateTitle(CMDIChildWnd* frame) {
    int index = -1;
    if (QTabWidget* group = GroupOf(frame, &index)) {
        group->setTabText(index, frame->GetTitle());
        group->setTabToolTip(index, frame->GetTitle());
    }
}

void CTabGroupArea::DropEmptyGroups() {
    // One group always stays, empty or not.
    for (auto it = m_groups.begin(); it != m_groups.end() && m_groups.size() > 1;) {
        if ((*it)->count() == 0) {
            QTabWidget* empty = *it;
            // erase yields the next group, so the iterator advances only in the other branch.
            it = m_groups.erase(it);
            if (m_pActiveGroup == empty)
                m_pActiveGroup = m_groups.front();
            // Later: the group may be the one whose tab bar is handling this very request.
            empty->hide();
            empty->deleteLater();
        } else {
            ++it;
        }
    }
}

bool CTabGroupArea::MoveToNewGroup(CMDIChildWnd* frame, bool vertical) {
    int index = -1;
    QTabWidget* from = GroupOf(frame, &index);
    // Splitting off a lone frame would just leave an empty group behind.
    if (!from || from->count() < 2)
        return false;
    if (m_groups.size() == 1) {
        // Vertical groups stand side by side, which Qt calls a horizontal splitter. All groups
        // share that splitter, so the direction can be chosen only while there is one group.
        m_bSplitVertical = vertical;
        m_pSplitter->setOrientation(vertical ? Qt::Horizontal : Qt::Vertical);
    } else if (m_bSplitVertical != vertical) {
        return false;
    }
    // With groups A and B and the frame in A, the new group goes to position 1 and B moves to 2.
    const int position =
        static_cast<int>(std::find(m_groups.begin(), m_groups.end(), from) - m_groups.begin()) + 1;
    QTabWidget* to = NewGroup(position);
    // Read before removeTab, after which the index belongs to another tab or to none.
    const QString title = from->tabText(index);
    from->removeTab(index);
    to->addTab(frame, title);
    // Set after the tabs have moved, because removeTab can change the current tab of the old group
    // and so make that one active through OnCurrentChanged.
    m_pActiveGroup = to;
    to->setCurrentWidget(frame);
    EqualizeGroups();
    Q_EMIT activeFrameChanged(frame);
    return true;
}

bool CTabGroupArea::MoveToGroup(CMDIChildWnd* frame, bool next) {
    int index = -1;
    QTabWidget* from = GroupOf(frame, &index);
    if (!from)
        return false;
    const auto pos = std::find(m_groups.begin(), m_groups.end(), from) - m_groups.begin();
    // The position is signed, so going back from the first group gives -1 and fails the range
    // check instead of wrapping round.
    const auto target = next ? pos + 1 : pos - 1;
    if (target < 0 || target >= static_cast<long>(m_groups.size()))
        return false;
    QTabWidget* to = m_groups[static_cast<size_t>(target)];
    const QString title = from->tabText(index);
    from->removeTab(index);
    to->addTab(frame, title);
    m_pActiveGroup = to;
    to->setCurrentWidget(frame);
    // The old group may have lost its last tab. The target holds the frame by now, so it cannot be
    // dropped.
    DropEmptyGroups();
    Q_EMIT activeFrameChanged(frame);
    return true;
}

void CTabGroupArea::EqualizeGroups() {
    const int count = GroupCount();
    if (count < 2)
        return;
    const int total = m_bSplitVertical ? m_pSplitter->width() : m_pSplitter->height();
    // A width of 1000 with three groups asks for 333 each, and Qt shares out the remainder. The
    // minimum of 1 keeps the shares equal and non-zero when the area has no size yet.
    m_pSplitter->setSizes(QList<int>(count, std::max(1, total / count)));
}

CTabGroupArea::EAlignment CTabGroupArea::Alignment() const {
    // m_bSplitVertical keeps its last value when the groups shrink back to one, so the count has
    // to be tested first.
    if (m_groups.size() < 2)
        return SINGLE;
    return m_bSplitVertical ? VERTICAL : HORIZONTAL;
}

std::vector<CMDIChildWnd*> CTabGroupArea::GroupFrames(int group) const {
    std::vector<CMDIChildWnd*> frames;
    if (group < 0 || group >= GroupCount())
        return frames;
    QTabWidget* tabs = m_groups[static_cast<size_t>(group)];
    for (int i = 0; i < tabs->count(); ++i)
        if (auto* frame = qobject_cast<CMDIChildWnd*>(tabs->widget(i)))
            frames.push_back(frame);
    return frames;
}

std::vector<CMDIChildWnd*> CTabGroupArea::AllFrames() const {
    std::vector<CMDIChildWnd*> frames;
    for (int g = 0; g < GroupCount(); ++g) {
        const std::vector<CMDIChildWnd*> group = GroupFrames(g);
        frames.insert(frames.end(), group.begin(), group.end());
    }
    return frames;
}

CMDIChildWnd* CTabGroupArea::ActiveFrame() const {
    QTabWidget* group = m_pActiveGroup ? m_pActiveGroup : m_groups.front();
    // An empty group has no current widget, and the cast turns that into null.
    return qobject_cast<CMDIChildWnd*>(group->currentWidget());
}

void CTabGroupArea::UpdateCloseButtons(QTabWidget* group) {
    QTabBar* bar = group->tabBar();
    // The style decides on which side the close button sits, so both are tried. The buttons are
    // hidden, not removed, and come back when their tab becomes current.
    for (int i = 0; i < bar->count(); ++i)
        for (QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide})
            if (QWidget* button = bar->tabButton(i, side))
                button->setVisible(i == bar->currentIndex());
}

void CTabGroupArea::OnCurrentChanged(QTabWidget* group) {
    UpdateCloseButtons(group);
    // Removing the last tab also triggers this. Returning here keeps the emptied group from
    // becoming the active one.
    if (group->count() == 0)
        return;
    m_pActiveGroup = group;
    Q_EMIT activeFrameChanged(qobject_cast<CMDIChildWnd*>(group->currentWidget()));
}

bool CTabGroupArea::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        for (QTabWidget* group : m_groups) {
            if (watched == group || watched == group->tabBar()) {
                // Clicking the tab that is already current in another group raises no
                // currentChanged, so the switch of group is caught here.
                if (m_pActiveGroup != group && group->count() > 0) {
                    m_pActiveGroup = group;
                    Q_EMIT activeFrameChanged(qobject_cast<CMDIChildWnd*>(group->currentWidget()));
                }
                break;
            }
        }
    }
    // The event is only observed; the tab bar still handles it.
    return QWidget::eventFilter(watched, event);
}

void CTabGroupArea::ShowTabMenu(QTabWidget* group, int tab, const QPoint& globalPos) {
    auto* frame = tab >= 0 ? qobject_cast<CMDIChildWnd*>(group->widget(tab)) : nullptr;
    if (!frame)
        return;
    // The menu runs its own event loop, in which the frame may be destroyed.
    QPointer<CMDIChildWnd> target = frame;
    QMenu menu(this);
    QAction* close = menu.addAction(QStringLiteral("&Close"));
    menu.addSeparator();
    QAction* horizontal = menu.addAction(QStringLiteral("New Hori&zontal Tab Group"));
    QAction* vertical = menu.addAction(QStringLiteral("New &Vertical Tab Group"));
    QAction* next = menu.addAction(QStringLiteral("Move to Ne&xt Tab Group"));
    QAction* previous = menu.addAction(QStringLiteral("Move to P&revious Tab Group"));
    const bool canSplit = group->count() > 1;
    // With one group both directions are offered; with more, only the direction in use.
    // MoveToNewGroup applies the same rule again.
    horizontal->setEnabled(canSplit && (m_groups.size() == 1 || !m_bSplitVertical));
    vertical->setEnabled(canSplit && (m_groups.size() == 1 || m_bSplitVertical));
    next->setEnabled(group != m_groups.back());
    previous->setEnabled(group != m_groups.front());
    QAction* chosen = menu.exec(globalPos);
    if (!chosen || !target)
        return;
    if (chosen == close)
        QTimer::singleShot(0, this, [target] {
            if (target)
                target->OnClose();
        });
    else if (chosen == horizontal || chosen == vertical)
        MoveToNewGroup(target, chosen == vertical);
    else if (chosen == next || chosen == previous)
        MoveToGroup(target, chosen == next);
}
