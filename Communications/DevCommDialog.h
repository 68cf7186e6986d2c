// The device panel: the link of device 0 (type, rate, port), its enable box and the settings.
#pragma once

#include "Cores/services/CommSettings.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <QCheckBox>
#include <QLabel>

#include <memory>
#include <string>
#include <thread>

class CButtonST;
class QLineEdit;

class CCheckDevEnable : public QCheckBox {
    Q_OBJECT

public:
    explicit CCheckDevEnable(QWidget* parent = nullptr) : QCheckBox(parent) {}
};

class CLableDevName : public QLabel {
    Q_OBJECT

public:
    explicit CLableDevName(QWidget* parent = nullptr) : QLabel(parent) {}
};

class CDevCommDialog : public CThemedDialog, public Platform::IWindowMessageHandler {
    Q_OBJECT

public:
    static constexpr unsigned IDD = 2000;
    static constexpr uint32_t WM_DEVICE_ENABLED = 1124;
    static constexpr uint32_t WM_DEVICE_DISABLED = 1125;

    explicit CDevCommDialog(QWidget* parent = nullptr);
    ~CDevCommDialog() override;

    bool OnInitDialog() override;
    void OnOK() override { hide(); }
    void OnCancel() override { hide(); }

    void OnBnClickedDevEnableCheck();
    void DoSettings();
    // From the session manager's thread when device 0 became Connected.
    static void SettingsFunc(void* user, CCommSettings settings);
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    Platform::WindowHandle Handle() const { return m_window.Handle(); }

    // The panel's texts for these settings.
    static std::string LinkTypeText(const CCommSettings& settings);
    // "<name> (<path>)"; the path alone without a name, the name alone without a path.
    static std::string CaptionText(const CCommSettings& settings);

    // Waits for the open or close under way.
    void WaitForWorker();

    CCommSettings m_Settings;
    CCheckDevEnable* m_pCheck = nullptr;
    CLableDevName* m_pCaption = nullptr;
    QLineEdit* m_pLinkType = nullptr;
    QLineEdit* m_pBaudRate = nullptr;
    CButtonST* m_pSettingsButton = nullptr;

private:
    void ShowTexts();
    void OnSettingsArrived(const CCommSettings& settings);
    // Runs work on the panel worker with the box disabled; the box comes back when it ends.
    void RunOnWorker(std::function<void()> work);

    std::thread m_worker;
    bool m_bRegisteredSettingsFunc = false;
    Platform::CWindowRegistration m_window{this, this};
};
