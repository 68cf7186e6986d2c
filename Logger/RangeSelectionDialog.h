// "Select Range": two sliders over a log's index pick the first and the last message to load.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <cstdint>

class CButtonST;
class CLogDescrFile;
class QCheckBox;
class QLineEdit;
class QSlider;

class CRangeSelectionDialog : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10011;

    // index stays the caller's and open while the dialog runs.
    CRangeSelectionDialog(CLogDescrFile* index, uint32_t lastElement, uint64_t first,
                          uint64_t last, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    // Reads both sliders and takes the element of each one that moved.
    void OnHScroll();

    uint64_t m_nRangeFrom = 0;
    uint64_t m_nRangeTo = 0;
    uint32_t m_nLastElement = 0; // c: the index's elements less one
    int m_nThreshMB = 50;
    bool m_bShowNextTime = true;

    QSlider* m_pFrom = nullptr;
    QSlider* m_pTo = nullptr;
    QLineEdit* m_pFromText = nullptr;
    QLineEdit* m_pToText = nullptr;
    QLineEdit* m_pThresh = nullptr;
    QCheckBox* m_pShowNext = nullptr;
    CButtonST* m_pOk = nullptr;
    CButtonST* m_pCancel = nullptr;

private:
    // The message number of the element a slider position picks; false when it does not read.
    bool ReadNumber(int position, uint64_t& number);
    void ShowNumbers();

    CLogDescrFile* m_pIndex;
    int m_nAppliedFrom = 0;
    int m_nAppliedTo = 10000;
};
