// The offline pane's two dialogs on the loaded log: extracting a message range into a new log
// (then handing it to the export library), and the log's description with per-device texts.
#pragma once

#include "Logger/LogExtractor.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class CLogExtractDialog : public CThemedDialog,
                          public IExtractView,
                          public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10017;
    static constexpr uint32_t WM_PROGRESS = Platform::WM_USER + 1; // wParam: percent
    static constexpr uint32_t WM_STATUS = Platform::WM_USER + 2;   // lParam: std::string*
    static constexpr uint32_t WM_ENABLE = Platform::WM_USER + 3;   // wParam: 0 or 1
    static constexpr uint32_t WM_START_EXPORT = Platform::WM_USER + 4;

    // The export library the dialog starts after an extraction; tests name another.
    static void SetExportLibraryPath(const std::string& path);
    static std::string ExportLibraryPath();

    explicit CLogExtractDialog(QWidget* parent = nullptr);
    ~CLogExtractDialog() override;

    bool OnInitDialog() override;
    // "Extract...": checks the numbers and starts the worker.
    void OnExtract();
    bool VerifyInput();
    // Loads the export library and calls its entry; 1 when it loaded.
    Platform::LRESULT OnStartExportLog();
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    // Waits for a running worker (tests).
    void WaitForWorker();

    // IExtractView, from the worker.
    void SetProgress(int percent) override;
    void SetStatus(const std::string& text) override;
    void* ProgressWindow() override;

    QLineEdit* m_pLogFirst = nullptr;     // 10171
    QLineEdit* m_pLogLast = nullptr;      // 10172
    QLineEdit* m_pExtractFirst = nullptr; // 10169
    QLineEdit* m_pExtractLast = nullptr;  // 10170
    QProgressBar* m_pProgress = nullptr;  // 10121
    QLabel* m_pStatus = nullptr;          // 10173
    QPushButton* m_pExtract = nullptr;    // 10155

    uint64_t m_nLogFirst = 0, m_nLogLast = 0;
    uint64_t m_nExtractFirst = 0, m_nExtractLast = 0;
    std::string m_strLogPath;
    std::string m_strOutputPath;

private:
    void Worker();

    Platform::CWindowRegistration m_registration{this, this};
    std::thread m_worker;
};

class CLogDescriptionDialog : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10015;
    static constexpr size_t kFields = 8;

    explicit CLogDescriptionDialog(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // Shows the selected device's eight texts.
    void OnSelectDevice();

    QPlainTextEdit* m_pDescription = nullptr;   // 10156
    QComboBox* m_pDevice = nullptr;             // 10163
    std::array<QLineEdit*, kFields> m_fields{}; // 10164 to 10171
    std::array<std::map<int, std::string>, kFields> m_maps;
};
