// A dockable pane of the main window that hosts a window a plug-in made. The window stays the
// plug-in's: the pane hands it back and closes it, and never deletes it.
#pragma once

#include <QDockWidget>
#include <QPointer>

#include <cstdint>
#include <string>

class CModulePane : public QDockWidget {
    Q_OBJECT

public:
    // id: 30300 + the next value of the process-wide pane counter (NextPaneId).
    CModulePane(const std::string& name, int id, QWidget* frame);
    ~CModulePane() override;

    static int NextPaneId();

    // Shows window inside the pane.
    void AttachWindow(QWidget* window, bool keepOpen);
    // Gives the hosted window back (no parent) and asks it to close; then the pane goes.
    void ClosePane();

    const std::string& GetName() const { return m_strName; }
    int GetId() const { return m_nId; }
    QWidget* GetHostedWindow() const { return m_pHosted; }
    bool IsHosting() const { return m_bHosting; }
    bool IsKeepOpen() const { return m_bKeepOpen; }
    bool IsAutoHidden() const { return m_bAutoHidden; }
    void SetAutoHidden(bool autoHidden) { m_bAutoHidden = autoHidden; }

    // The pane the user pressed a mouse button in last (or whose tab was chosen); null when
    // there is none or it is gone.
    static CModulePane* LastActivated();
    static void SetLastActivated(CModulePane* pane);

Q_SIGNALS:
    // The close button (docked or floating): the frame decides; the pane never closes itself.
    void closeRequested(CModulePane* pane);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DetachHostedWindow();

    std::string m_strName;
    int m_nId;
    QPointer<QWidget> m_pHosted;
    bool m_bHosting = false;
    bool m_bKeepOpen = false;
    bool m_bAutoHidden = false;
    bool m_bClosing = false; // ClosePane runs: the close is ours, not the button's
};
