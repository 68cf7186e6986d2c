// The offline pane ("State"): where a log is opened for viewing. The open command, drops on the
// main window and the bus's load request end in its loading thread, which runs the loader and
// announces the loaded log; it answers the loaded-log query and shows device 0's database pane.
#pragma once

#include "Cores/messaging/Message.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Library.h"
#include "Platform/Thread.h"
#include "Platform/ui/WindowMessage.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CButtonST;
class CDeviceDBPane;
class CLogLoader;
class CMsgNewLogLoaded;
class CWaitDialog;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class CLoggerUIOffline : public CThemedDialog,
                         public ImcListener,
                         public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10002;
    static constexpr uint32_t WM_LOAD_DONE = Platform::WM_USER + 1;
    static constexpr uint32_t WM_SELECT_RANGE = Platform::WM_USER + 2; // lParam: CMsgNewLogLoaded*
    static constexpr uint32_t WM_LAYOUT = Platform::WM_USER + 3;       // wParam: reason
    static constexpr uint32_t WM_OPEN_PATH = Platform::WM_USER + 4;    // lParam: std::string*
    static constexpr uint32_t WM_DROP_PATHS = Platform::WM_USER + 5;   // lParam: std::string*
    // Ours: bus notifications carried to the UI thread.
    static constexpr uint32_t WM_BUS_LOADED = Platform::WM_USER + 10;  // lParam: CMsgNewLogLoaded*
    static constexpr uint32_t WM_BUS_DB_CHANGED = Platform::WM_USER + 11; // lParam: new version

    // Answers the path chosen in the open dialog ("" when cancelled); tests replace it.
    using FileChooser = std::function<std::string(const std::string& startFolder)>;
    static void SetFileChooser(FileChooser chooser);

    explicit CLoggerUIOffline(QWidget* parent = nullptr);
    ~CLoggerUIOffline() override;

    bool OnInitDialog() override;
    void OnOK() override { hide(); }
    void OnCancel() override { hide(); }
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    long OnMessageReceived(CMessage* pMsg) override;
    Platform::WindowHandle Handle() const { return m_window.Handle(); }

    // Command 10112: the file dialog, then a load. True when a file was chosen.
    bool OnOpenLogFile();
    // Starts a load; false (with the box) while the previous one runs.
    bool OpenLogFile(const std::string& path);
    // The dropped text: paths, each followed by a line feed.
    void OnDragDropOpenFile(const char* text);
    void OnBnClickedOpensdlfile();
    // Waits for the loading thread (tests, shutdown).
    bool WaitForLoad(uint32_t ms);

    CDeviceDBPane* DatabasePane() const { return m_pDbPane; }
    CWaitDialog* WaitDialog() const { return m_pWaitDialog; }
    const std::string& CurrentPath() const { return m_strLogPath; }

    QLineEdit* m_pFileName = nullptr;
    QLineEdit* m_pFileSize = nullptr;
    QCheckBox* m_pAliveOnly = nullptr;
    QPushButton* m_pOpenLog = nullptr;
    QPushButton* m_pOpenSdl = nullptr;
    QPushButton* m_pAnchor = nullptr;
    CButtonST* m_pClose = nullptr;

private:
    void ThreadFunc(const std::string& path);
    void OnLoadDone();
    void OnSelectRange(CMsgNewLogLoaded* record);
    void Layout(int reason);
    bool LoadConverter();

    std::string m_strLogPath;
    bool m_bAliveOnly = false;
    CDeviceDBPane* m_pDbPane = nullptr;
    QVBoxLayout* m_pDbGroupLayout = nullptr;
    CWaitDialog* m_pWaitDialog = nullptr;
    CLogLoader* m_pLoader = nullptr;
    std::mutex m_threadLock; // the loading thread's handle
    Platform::Thread m_loadThread;
    Platform::Library m_converter;
    CMessageReceiver m_receiver;
    Platform::CWindowRegistration m_window{this, this};
};
