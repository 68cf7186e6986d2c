// The database updater's dialog: the device's and the PC's database versions, whether they match,
// and the import of a new text database into the device's database folder.
#pragma once

#include "Cores/database/DatabaseProcessor.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <QComboBox>

#include <memory>
#include <string>

class CButtonST;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

// A drop-down whose list is as wide as its widest entry.
class CWideDropCombo : public QComboBox {
    Q_OBJECT

public:
    explicit CWideDropCombo(QWidget* parent = nullptr) : QComboBox(parent) {}
    // The list's width: the widest text plus an average character, two edges and a scroll bar.
    int DropWidth() const;

protected:
    void showPopup() override;
};

class CCheckDbVerDlg : public CThemedDialog,
                       public IDBProcessEvent,
                       public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 6000;
    // The processor's events, posted to the dialog.
    static constexpr uint32_t WM_PARSE_BEGIN = 3037;
    static constexpr uint32_t WM_PARSE_END = 3038;
    static constexpr uint32_t WM_PARSE_PROGRESS = 3039;

    explicit CCheckDbVerDlg(QWidget* parent = nullptr);
    ~CCheckDbVerDlg() override;

    // Stores the device and the UE version and reads the PC version, which goes into both
    // out-parameters unless the device uses an Access database.
    void InitVersions(int device, int ueVersion, int* pcVersion, int* pcVersion2, int flag);

    // The text database's version, as UpdaterLogic reads it.
    static int ReadTextDbVersion(const std::string& path);

    bool OnInitDialog() override;
    // Answers whether a database was imported.
    bool OnImport();
    void OnUpdate();
    void OnSelectMdb();
    void OnSelectText();
    void OnBrowse();
    void OnCloseButton();

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    Platform::WindowHandle Handle() const { return m_window.Handle(); }

    void OnParseBegin(int value) override;
    void OnParseEnd(int value) override;
    void OnParseProgress(int value) override;

    int m_nDevice = -1;
    int m_nFlag = 0; // the caller's, kept
    int m_nUeVersion = 0;
    int m_nPcVersion = 0;
    int m_bResult = 0;
    std::string m_strTextPath;
    std::string m_strAccessPath;
    int m_nDbKind = 1; // 0 MDB, 1 TEXT
    int m_nTotal = 0;
    unsigned m_nShownIcon = 0;

    QRadioButton* m_pMdb = nullptr;      // 5011, hidden
    QRadioButton* m_pText = nullptr;     // 5012
    CWideDropCombo* m_pPaths = nullptr;  // 5004
    CButtonST* m_pBrowse = nullptr;      // 5005
    CButtonST* m_pImport = nullptr;      // 5006, hidden
    CButtonST* m_pUpdate = nullptr;      // 1010
    CButtonST* m_pClose = nullptr;       // 1029
    QLineEdit* m_pUeVersion = nullptr;   // 1004
    QLineEdit* m_pPcVersion = nullptr;   // 1005
    QProgressBar* m_pProgress = nullptr; // 5007
    QLabel* m_pPercent = nullptr;        // 5008
    QLabel* m_pStatusIcon = nullptr;

private:
    std::string DatabaseFile() const;
    int DatabaseFileType() const;
    void TakeControlValues();
    void ShowVersions();
    void SetStatusIcon(unsigned id);
    void PutOnTopOfHistory(const std::string& path);
    void EnableControls(bool enable);
    void ShowProgress(int count);
    void StoreLastPaths();

    std::unique_ptr<CDatabaseProcessor> m_pProcessor;
    Platform::CWindowRegistration m_window{this, this};
};
