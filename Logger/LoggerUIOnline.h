// The online pane ("State"): device 0's database pane kept up with the connected modem, the
// recorder's statistics and the modem's information dialog (both hidden in the layout, wired).
#pragma once

#include "Cores/messaging/Message.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <cstdint>

class CButtonST;
class CDeviceDBPane;
class CLogger;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

class CUEInformationDialog : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 10016;
    explicit CUEInformationDialog(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    // Asks the recorder for the selected device's modem information.
    void OnSelChange();

    QComboBox* m_pDevice = nullptr;
    QLineEdit* m_pFields[8] = {}; // RAT, SIM, CP, MSA, board, three streams
};

class CLoggerUIOnline : public CThemedDialog,
                        public ImcListener,
                        public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 103;
    static constexpr uint32_t WM_NEW_LOG = Platform::WM_USER + 1; // lParam: CMsgNewLogOpened*
    static constexpr uint32_t WM_LAYOUT = Platform::WM_USER + 2;
    // Ours: bus notifications carried to the UI thread.
    static constexpr uint32_t WM_BUS_DEVICE = Platform::WM_USER + 10;     // wParam: status
    static constexpr uint32_t WM_BUS_DB_CHANGED = Platform::WM_USER + 11; // lParam: version
    static constexpr uint32_t WM_BUS_UE_VERSION = Platform::WM_USER + 12; // wParam app side
    enum ERow { kFileName, kFileSize, kFileCount, kMessageCount, kThroughput, kFreeDisk, kDropped };

    explicit CLoggerUIOnline(QWidget* parent = nullptr);
    ~CLoggerUIOnline() override;

    bool OnInitDialog() override;
    void OnOK() override { hide(); }
    void OnCancel() override { hide(); }
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    long OnMessageReceived(CMessage* pMsg) override;
    Platform::WindowHandle Handle() const { return m_window.Handle(); }

    // One statistics tick (the pane starts no timer of its own).
    void OnTimer();
    QString RowText(int row) const;

    CDeviceDBPane* DatabasePane() const { return m_pDbPane; }
    QTableWidget* m_pList = nullptr;
    QCheckBox* m_pAliveOnly = nullptr;
    QPushButton* m_pSettings = nullptr;
    QPushButton* m_pUeInfo = nullptr;
    QPushButton* m_pAnchor = nullptr;
    CButtonST* m_pClose = nullptr;

private:
    void SetRow(int row, const QString& text);
    void Layout();

    CLogger* m_pLogger = nullptr;
    CDeviceDBPane* m_pDbPane = nullptr;
    QVBoxLayout* m_pDbGroupLayout = nullptr;
    uint64_t m_nPrevCount = 0;
    bool m_bAliveOnly = false;
    CMessageReceiver m_receiver;
    Platform::CWindowRegistration m_window{this, this};
};
