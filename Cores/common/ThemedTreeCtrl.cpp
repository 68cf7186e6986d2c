// One column without a header, row lines off, the look the viewers' trees share.
#include "Cores/common/ThemedTreeCtrl.h"

#include <QHeaderView>

CThemedTreeCtrl::CThemedTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setUniformRowHeights(true); // keeps a tree of 100 000 kinds quick to lay out
    header()->setStretchLastSection(true);
}
