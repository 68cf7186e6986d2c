// Dialog 321 "Message Filter": the device's message kinds as a check tree of modules and kinds,
// applied to the filter it was opened with, saved to and loaded from filter files.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Tracelens/FilterMgr.h"

#include <functional>
#include <string>

class CTreeCtrlEx;
class QCheckBox;
class QPushButton;

class CVantraceFilterDlg : public CThemedDialog, public IVantraceFilterEvent {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 321;
    // Asks for a filter file to save (save) or load; empty when cancelled. Tests replace it.
    using FileChooser = std::function<std::string(QWidget* parent, bool save)>;
    static void SetFileChooser(FileChooser chooser);

    // Holds the set, so a set replaced meanwhile lives until the dialog goes.
    CVantraceFilterDlg(int device, FilterSetPtr set, std::function<void()> onApply,
                       QWidget* parent = nullptr);
    ~CVantraceFilterDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void FillTree();
    void ShowFilterStates();
    void OnApply();
    void OnSave();
    void OnLoad();
    bool SaveFilterFile(const std::string& path);
    bool LoadFilterFile(const std::string& path);

    void OnFilterItemChanged(uint32_t itemData, int state) override;
    void OnFilterReset() override;
    void OnFilterAllChanged(int state) override;

    CTreeCtrlEx* m_pTree = nullptr;       // 3033
    QCheckBox* m_pExpandAll = nullptr;    // 3032
    QPushButton* m_pApply = nullptr;      // 3036

private:
    // The table after a click: every leaf's check.
    void TakeTreeStates();

    int m_device;
    FilterSetPtr m_set;
    CVantraceFilterEx* m_filter;
    std::function<void()> m_onApply;
    bool m_filling = false;
};
