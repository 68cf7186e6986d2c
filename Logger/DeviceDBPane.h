// One device's database state: the version its firmware reports beside the one loaded on the PC,
// an icon for how they compare, and "Update", which imports a text database through the updater
// library and reloads the device's databases on a thread of its own.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Platform/Library.h"
#include "Platform/Thread.h"
#include "Platform/ui/WindowMessage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CButtonST;
class CWaitDialog;
class QGroupBox;
class QLabel;
class QLineEdit;

class CDeviceDBPane : public CThemedDialog, public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10001;
    static constexpr uint32_t WM_UPDATE_DIALOG = Platform::WM_USER + 1; // wParam: reason
    static constexpr uint32_t WM_DB_FETCHED = Platform::WM_USER + 2;    // wParam flags, lParam folder
    static constexpr uint32_t WM_UPDATE_DB = Platform::WM_USER + 3;
    enum EReason { kReasonDatabase = 0, kReasonUeVersion = 1, kReasonAppVersion = 2 };

    explicit CDeviceDBPane(int device, QWidget* parent = nullptr);
    // Where the updater library is opened from; empty: the program folder's (tests set one).
    static void SetUpdaterLibraryPath(const std::string& path);
    ~CDeviceDBPane() override;

    bool OnInitDialog() override;
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    Platform::WindowHandle Handle() const { return m_window.Handle(); }

    void OnUpdateDialog(int reason);
    // Runs the updater; a TRUE answer reloads the databases. Always 1.
    int UpdateDatabase();
    void OnUpdateDatabaseInformMsg();
    // The fetched database of the updater's automatic pull (folder string owned by the message).
    void OnDatabaseFetched(Platform::WPARAM flags, const std::string& folder);
    // Waits for the database-loading thread (tests, shutdown).
    bool WaitForLoad(uint32_t ms);

    int GetDevice() const { return m_nDevice; }
    int Icon() const { return m_nIcon; }
    bool IsLibraryLoaded() const { return m_syncwell.IsOpen(); }

    // Written by the owning pane on the UI thread.
    std::atomic<bool> m_bAlive{false};
    uint32_t m_nUeVersion = 0;
    uint32_t m_nPcVersion = 0;

    QGroupBox* m_pGroup = nullptr;
    QLineEdit* m_pUeText = nullptr;
    QLineEdit* m_pPcText = nullptr;
    QLabel* m_pIcon = nullptr;
    CButtonST* m_pUpdate = nullptr;
    CWaitDialog* m_pWaitDialog = nullptr;

private:
    // Texts to the controls, the icon, and the state on the bus.
    void Transfer();
    void AutoFetch();
    void StartLoadThread();
    void LoadDatabases();

    const int m_nDevice;
    bool m_bOnline = false;
    int m_nIcon = 0;
    Platform::Library m_syncwell;
    Platform::Thread m_loadThread;
    Platform::CWindowRegistration m_window{this, this};
};
