// The base of every dialog and dialog-based pane: the dark look for its controls, the modal run
// that tests can answer in place of the user, and the framework's OK/Cancel steps.
#pragma once

#include <QColor>
#include <QDialog>

#include <functional>

class CThemedDialog : public QDialog {
    Q_OBJECT

public:
    // Answers a modal run in place of the user: gets the initialised dialog, returns its result
    // (it may call the dialog's own steps, such as OnOK, first).
    using ModalChooser = std::function<int(CThemedDialog& dialog)>;
    static void SetModalChooser(ModalChooser chooser);

    // The framework's answers.
    enum { IDOK = 1, IDCANCEL = 2 };

    explicit CThemedDialog(unsigned resourceId, QWidget* parent = nullptr);
    ~CThemedDialog() override;

    unsigned GetResourceId() const { return m_nIDD; }
    // Initialises, then runs modally (or through the chooser); IDOK, IDCANCEL or EndDialog's.
    int DoModal();
    // Modeless, for the panes of the libraries.
    bool Create(unsigned resourceId, QWidget* parent);
    void EndDialog(int result) { done(result); }

    // Gives every control the look of its kind; runs again whenever the dialog is shown.
    void ApplyTheme();
    QColor BackgroundBrush() const { return m_brBackground; }

    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    unsigned m_nIDD;
    QColor m_brBackground; // the "Button" controls' brush
    bool m_bInitialised = false;
};
