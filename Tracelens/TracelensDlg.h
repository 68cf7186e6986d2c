// The trace viewer's small windows (the ASN.1 text, the go-to and bookmark prompts, the progress
// of "Bookmark All Same Messages") and the routines several of its windows share.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <cstdint>
#include <string>

class CButtonST;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

// The program's folder with a trailing "/"; false when it cannot be read.
bool GetExecutableFolder(std::string& folder);
// Puts the text (UTF-8) on the clipboard as Unicode text; false without a clipboard.
bool CopyTextToClipboard(const std::string& text, QWidget* owner = nullptr);

// Dialog 325: the decoded ASN.1 text of one message, modeless and resizable. It tells its frame
// when it closes (1426, lParam the dialog) and the frame deletes it.
class CASN1DataDlg : public CThemedDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 325;
    static constexpr uint32_t WM_FRAME_ASN1_CLOSED = 1426;
    static constexpr int kMargin = 10;
    static constexpr int kEditId = 3057;

    CASN1DataDlg(Platform::WindowHandle frame, QWidget* parent = nullptr);
    ~CASN1DataDlg() override;

    void SetText(const std::string& text);
    std::string GetText() const;
    QPlainTextEdit* Edit() const { return m_edit; }
    // Hides the window and tells the frame once.
    void DestroyWindow();

protected:
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Platform::WindowHandle m_frame;
    QPlainTextEdit* m_edit;
    bool m_told = false;
};

// Dialog 320: asks for a message number. It stays open while the text is not an integer.
class CGotoIndexDlg : public CThemedDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 320;
    static constexpr int kEditId = 3031;

    explicit CGotoIndexDlg(QWidget* parent = nullptr);
    void OnOK() override;
    int64_t GetIndex() const { return m_nIndex; }
    void SetText(const QString& text);
    QLineEdit* Edit() const { return m_edit; }

private:
    int64_t m_nIndex = 0;
    QLineEdit* m_edit;
    CButtonST* m_ok;
};

// Dialog 322: the name or description of a bookmark.
class CInsertBookmarkDlg : public CThemedDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 322;
    static constexpr int kEditId = 3054;

    explicit CInsertBookmarkDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    // Read by OnOK; set before the run to show a text.
    const std::string& GetDescription() const { return m_strDescription; }
    void SetDescription(const std::string& text);
    QLineEdit* Edit() const { return m_edit; }

private:
    std::string m_strDescription;
    QLineEdit* m_edit;
    CButtonST* m_ok;
};

// Dialog 303: the progress of the same-message task. The object stays with its frame; its window
// exists from Create to DestroyWindow (or the frame's 1396).
class CProgressWnd : public CThemedDialog, public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 303;
    static constexpr uint32_t WM_PROGRESS_DESTROY = 1396;
    static constexpr uint32_t WM_FRAME_BKSAME_ABORT = 1394;

    explicit CProgressWnd(QWidget* parent = nullptr);
    ~CProgressWnd() override;

    void SetOwnerFrame(Platform::WindowHandle frame) { m_owner = frame; }
    // Before Create.
    void SetRangeMax(uint64_t max) { m_rangeMax = max; }
    bool Create();
    void DestroyWindow();
    bool IsWindowCreated() const { return m_created; }
    void SetPos(uint64_t value);
    int GetPos() const;
    int GetMax() const;
    void OnAbort();
    bool OnInitDialog() override;

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

private:
    int Scaled(uint64_t value) const;

    Platform::CWindowRegistration m_registration{this, this};
    Platform::WindowHandle m_owner = 0;
    QProgressBar* m_bar;
    CButtonST* m_abort;
    uint64_t m_rangeMax = 0;
    bool m_created = false;
};
