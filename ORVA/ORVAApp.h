// The application object: platform set-up, the run folder and diagnostic log, the main frame,
// the message loop under the crash guard, and the exit that stops the logging last.
#pragma once

#include "Cores/common/CmdUI.h"

#include <QApplication>

#include <memory>
#include <string>

class CMainFrame;

class CORVAApp : public QApplication, public ICommandTarget {
    Q_OBJECT

public:
    // The unattended answer of the data-source dialog (a test switch).
    enum class EDataSource { ASK, ONLINE, OFFLINE, CANCEL };

    CORVAApp(int& argc, char** argv);
    ~CORVAApp() override;

    // Start-up; false ends the program.
    bool InitInstance();
    // The message loop; answers the exit code.
    int Run();
    // Logs, destroys the templates, stops the diagnostic logging; answers the code to exit with.
    int ExitInstance(int code);

    // An exception from any handler is logged (with a crash report) and the loop goes on; a
    // window message that arrives after the main window is gone is logged and dropped.
    bool notify(QObject* receiver, QEvent* event) override;

    void OnAppAbout();
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    const std::string& RunFolder() const { return m_strRunFolder; }
    EDataSource DataSource() const { return m_eDataSource; }
    // True when a plug-in refused to close and may still run: the process should end without
    // running static destructors under its threads.
    bool MustEndAbruptly() const { return m_bEndAbruptly; }
    // A close asked by a signal: the modal windows open are ended first and the main window is
    // closed once their loops have returned, since a window method still runs under each loop.
    void CloseOnSignal(int attempt = 0);

private:
    bool ParseCommandLine(std::string& openPath);
    // SIGTERM and SIGINT close the main window as its close button does (an orderly end).
    void InstallCloseOnSignal();
    void InstallUnattendedAnswers();

    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::string m_strRunFolder;
    std::string m_strOpenLog; // --open-log: handed to the loader as a drop once the modules run
    std::string m_strOpenGraph; // --open-graph: View > Graph for that series once the modules run
    EDataSource m_eDataSource = EDataSource::ASK;
    bool m_bRunning = false;
    bool m_bEndAbruptly = false;
};
