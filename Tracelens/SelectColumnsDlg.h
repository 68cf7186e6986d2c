// Dialog 317 "Select Columns": the columns and the message range of a log saved as text or CSV.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <cstdint>
#include <string>
#include <vector>

class CTreeCtrlEx;
class QComboBox;
class QLineEdit;

// The saving worker as the dialog reaches it.
class ISaveColumnsTarget {
public:
    virtual ~ISaveColumnsTarget() = default;
    virtual void GetLogRange(uint64_t& first, uint64_t& last) = 0;
    virtual void SetSaveRange(uint64_t from, uint64_t to) = 0;
    virtual void SetColumnNames(const std::vector<std::string>& names) = 0;
};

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
