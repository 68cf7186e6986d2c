// The tree control of the viewers' category and filter trees, drawn in the program's own style.
#pragma once

#include <QTreeWidget>

class CThemedTreeCtrl : public QTreeWidget {
    Q_OBJECT

public:
    explicit CThemedTreeCtrl(QWidget* parent = nullptr);
};
