// The document area of the main window: one or more groups of tabs side by side (vertical
// groups) or one above the other (horizontal groups), each tab a document's child frame.
#pragma once

#include <QWidget>

#include <vector>

class CMDIChildWnd;
class QSplitter;
class QTabWidget;

class CTabGroupArea : public QWidget {
    Q_OBJECT

public:
    // The layout of the groups, as the workspace stores it.
    enum EAlignment { SINGLE = 0, VERTICAL = 1, HORIZONTAL = 2 };

    explicit CTabGroupArea(QWidget* parent = nullptr);

    // Into the active group, as its active tab.
    void AddFrame(CMDIChildWnd* frame);
    void RemoveFrame(CMDIChildWnd* frame);
    void ActivateFrame(CMDIChildWnd* frame);
    void UpdateTitle(CMDIChildWnd* frame);

    // Moves the frame into a new group after its own; the first split fixes the direction.
    // False when the frame is alone in its group or the direction differs from the split's.
    bool MoveToNewGroup(CMDIChildWnd* frame, bool vertical);
    // Moves the frame into the next (or previous) group; false when there is none.
    bool MoveToGroup(CMDIChildWnd* frame, bool next);
    // Gives every group the same share of the area.
    void EqualizeGroups();

    EAlignment Alignment() const;
    int GroupCount() const { return static_cast<int>(m_groups.size()); }
    // The frames of one group in tab order.
    std::vector<CMDIChildWnd*> GroupFrames(int group) const;
    std::vector<CMDIChildWnd*> AllFrames() const;
    CMDIChildWnd* ActiveFrame() const;

Q_SIGNALS:
    // The active tab changed (null: no document is open any more).
    void activeFrameChanged(CMDIChildWnd* frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTabWidget* NewGroup(int position);
    QTabWidget* GroupOf(CMDIChildWnd* frame, int* index = nullptr) const;
    void DropEmptyGroups();
    void OnCurrentChanged(QTabWidget* group);
    // Only the active tab of a group shows its close button.
    static void UpdateCloseButtons(QTabWidget* group);
    void ShowTabMenu(QTabWidget* group, int tab, const QPoint& globalPos);

    QSplitter* m_pSplitter;
    std::vector<QTabWidget*> m_groups;
    QTabWidget* m_pActiveGroup = nullptr;
    bool m_bSplitVertical = true;
};
