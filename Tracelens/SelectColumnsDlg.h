// Dialog 317 "Select Columns": the columns and the message range of a log saved as text or CSV.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Tracelens/SaveColumnsTarget.h"

#include <cstdint>
#include <string>
#include <vector>

class CTreeCtrlEx;
class QComboBox;
class QLineEdit;

class CSelectColumnsDlg : public CThemedDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 317;

    explicit CSelectColumnsDlg(ISaveColumnsTarget* target, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    // Fills the tree from the column file, by the sort choice.
    void FillColumnTree();
    void CheckAll(bool check);

    QComboBox* m_pSort = nullptr; // 309: "According to Viewer", "Alphabetically"
    CTreeCtrlEx* m_pTree = nullptr; // 310
    QLineEdit* m_pFrom = nullptr;   // 313
    QLineEdit* m_pTo = nullptr;     // 314

private:
    ISaveColumnsTarget* m_target;
};
