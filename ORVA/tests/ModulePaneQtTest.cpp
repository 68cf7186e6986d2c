// Module panes in the real main window, registered the way a plug-in's module manager does:
// docking and tabbing by side, repeated registration, the keep-open close, the close that hands
// the window back, pane commands, the last clicked pane, the place kept in the bar state; and
// activating a module's frames.
#include "Cores/common/DocManager.h"
#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/View.h"
#include "ORVA/MainFrame.h"
#include "ORVA/ModulePane.h"
#include "ORVA/OpenConfigDlg.h"
#include "ORVA/Resources.h"
#include "ORVA/TabGroupArea.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Adds nothing to CDocument; the template registered in initTestCase only needs a document type it
// can create.
class CGraphDoc : public CDocument {};

// A pane window with a child, as plug-in pane windows have: presses land in the child.
struct PaneWindow {
    // A QPointer turns null when its widget is deleted, so a test can tell whether closing a pane
    // destroyed the plug-in's window, and the delete in the destructor is harmless if it did.
    QPointer<QWidget> window = new QWidget;
    // Must stay below window: members are initialised in declaration order and this one takes
    // window as its parent, which then also deletes it.
    QPointer<QLabel> child = new QLabel(QStringLiteral("content"), window);
    PaneWindow() { (new QVBoxLayout(window))->addWidget(child); }
    ~PaneWindow() { delete window.data(); }
};

} // namespace

// All slots share one frame and run in declaration order, so each test removes the panes it
// registered; leftovers would change the docking and tabbing the next one sees.
class ModulePaneQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        Res::RegisterProgramResources();
        m_frame = std::make_unique<CMainFrame>();
        QVERIFY(m_frame->LoadFrame(Res::IDR_MAINFRAME));
        m_frame->resize(900, 600);
        // The start-up request asks for the data source first: local files, as a user would.
        bool started = false;
        // The dialog is modal and runs its own event loop while the start-up request waits for it.
        // A timer started before show() still ticks inside that loop and can answer it.
        auto* answer = new QTimer(this);
        connect(answer, &QTimer::timeout, this, [&started, answer] {
            if (auto* dialog = qobject_cast<COpenConfigDlg*>(QApplication::activeModalWidget())) {
                dialog->SelectOnline(false);
                dialog->OnOK();
                started = true;
                answer->stop();
            }
        });
        answer->start(10);
        m_frame->show();
        QTRY_VERIFY(started);
        QCoreApplication::processEvents();
        // Gives the module name Plotdeck a document, frame and view to create;
        // ModuleFramesActivateByTitle opens its graphs through this template.
        QVERIFY(m_manager.RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
            9002, [] { return std::make_unique<CGraphDoc>(); }, [] { return new CMDIChildWnd; },
            [] { return new CView; }, "libCoresUi.so", "Plotdeck")));
    }

    void cleanupTestCase() {
        m_frame->DestroyWindow();
        m_frame.reset();
        // The templates are held by CDocManager and not by the frame, so they need a teardown of
        // their own after it.
        CDocManager::DestroyTemplates();
    }

    void PanesDockAndTabBySide() {
        PaneWindow right1, right2, bottom, floating;
        QVERIFY(Register(right1, "Right 1", PANE_ALIGN_RIGHT));
        QVERIFY(Register(right2, "Right 2", PANE_ALIGN_RIGHT));
        QVERIFY(Register(bottom, "Bottom", PANE_ALIGN_BOTTOM));
        QVERIFY(Register(floating, "Floating", PANE_ALIGN_FLOAT));

        CModulePane* r1 = Pane("Right 1");
        CModulePane* r2 = Pane("Right 2");
        CModulePane* b = Pane("Bottom");
        CModulePane* f = Pane("Floating");
        QVERIFY(r1 && r2 && b && f);
        QCOMPARE(m_frame->dockWidgetArea(r1), Qt::RightDockWidgetArea);
        QCOMPARE(m_frame->dockWidgetArea(b), Qt::BottomDockWidgetArea);
        // Panes on the same side share one tab group, while the bottom pane stays apart from it.
        QVERIFY(m_frame->tabifiedDockWidgets(r1).contains(r2));
        QVERIFY(!m_frame->tabifiedDockWidgets(r1).contains(b));
        QVERIFY(m_frame->tabifiedDockWidgets(b).isEmpty());
        QVERIFY(f->isFloating());
        QCOMPARE(f->size(), QSize(280, 220));
        // The pane hosts the plug-in's own window, not a wrapper around it.
        QCOMPARE(r1->widget(), right1.window.data());
        QVERIFY(r1->GetId() > 30300 && r2->GetId() > r1->GetId()); // never reused

        // Registering a docked name again only shows it; a floating one is recorded nowhere.
        r2->hide();
        QVERIFY(Register(right2, "Right 2", PANE_ALIGN_RIGHT));
        QVERIFY(r2->isVisible());
        // Hiding and registering again must bring back the same pane, so the count stays at one.
        QCOMPARE(PaneCount("Right 2"), 1);
        QVERIFY(Register(floating, "Floating", PANE_ALIGN_FLOAT));
        // With no record of the first floating pane, the second request makes another one under
        // the same name. Pane() therefore looks for the one that is hosting a window.
        QCOMPARE(PaneCount("Floating"), 2);

        // Null window or name: the request fails.
        ModulePaneInfo empty;
        empty.name = "Empty";
        // The window is left null, and 1 is the failure result of this message.
        QCOMPARE(Send(WM_REGISTER_MODULE_PANE, reinterpret_cast<Platform::WPARAM>(&empty), 0), 1);

        // Floating is left out because no record of it exists to unregister; its panes are closed
        // directly in the next loop.
        for (const char* name : {"Right 1", "Right 2", "Bottom"})
            QVERIFY(m_manager.UnregisterModulePane(name));
        QVERIFY(!m_manager.UnregisterModulePane("Right 1")); // gone already
        for (CModulePane* pane : m_frame->findChildren<CModulePane*>())
            pane->ClosePane();
        // Waits with the event loop running, since a closed pane need not be gone when ClosePane
        // returns.
        QTRY_VERIFY(m_frame->findChildren<CModulePane*>().isEmpty());
        // The windows were handed back, closed and left alive.
        for (PaneWindow* w : {&right1, &right2, &bottom, &floating}) {
            // Still set, so the window was taken out of the pane before the pane was deleted; as a
            // child it would have been deleted along with it.
            QVERIFY(w->window);
            QVERIFY(!w->window->parent());
            QVERIFY(!w->window->isVisible());
        }
    }

    void KeepOpenPaneAutoHidesOnClose() {
        PaneWindow kept, plain;
        QVERIFY(Register(kept, "Kept", PANE_ALIGN_RIGHT, true));
        QVERIFY(Register(plain, "Plain", PANE_ALIGN_BOTTOM));
        // Guarded pointers, because the test checks which of the two panes survives its close.
        QPointer<CModulePane> k = Pane("Kept");
        QPointer<CModulePane> p = Pane("Plain");

        // What the close button of the pane, docked or floating, does.
        QVERIFY(!k->close());
        // Events posted by the refused close are delivered before the pane's state is checked.
        QCoreApplication::processEvents();
        QVERIFY(k);
        QVERIFY(k->IsAutoHidden());
        QVERIFY(!k->isVisible());
        QCOMPARE(k->widget(), kept.window.data());
        // The side bar is found by object name, which carries the side the pane was docked on.
        auto* bar = m_frame->findChild<QToolBar*>(QStringLiteral("AutoHideBar_Right"));
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->actions().size(), 1);
        // Registering it again leaves it on the side bar; its button brings it back.
        QVERIFY(Register(kept, "Kept", PANE_ALIGN_RIGHT, true));
        QVERIFY(k->IsAutoHidden());
        // Triggering the button docks the pane again and removes the button, so the bar ends up
        // empty.
        bar->actions().front()->trigger();
        QVERIFY(!k->IsAutoHidden());
        QVERIFY(k->isVisible());
        QVERIFY(bar->actions().isEmpty());

        // A floating keep-open pane refuses to close as well.
        k->setFloating(true);
        QVERIFY(!k->close());
        QVERIFY(k && k->IsAutoHidden());
        // Activating by name also brings back a pane that was hidden while floating.
        QCOMPARE(Send(WM_MODULE_PANE_COMMAND, MODULE_PANE_ACTIVATE, Name("Kept")), 0);
        QVERIFY(!k->IsAutoHidden());

        // Any other pane closes for good and gives its window back.
        p->close();
        QTRY_VERIFY(!p);
        QVERIFY(plain.window && !plain.window->parent() && !plain.window->isVisible());
        // The closed pane is forgotten, so a command for it gets the same -1 as an unknown name.
        QCOMPARE(Send(WM_MODULE_PANE_COMMAND, MODULE_PANE_SHOW, Name("Plain")), -1);
        // Unregistering removes even a keep-open pane, which refuses an ordinary close.
        QVERIFY(m_manager.UnregisterModulePane("Kept"));
        QTRY_VERIFY(!k);
    }

    void PaneCommands() {
        PaneWindow w;
        QVERIFY(Register(w, "Commanded", PANE_ALIGN_BOTTOM));
        CModulePane* pane = Pane("Commanded");
        struct Case {
            int command;
            Platform::LRESULT result;
            bool autoHidden;
            bool visible;
        };
        // The cases build on each other, as each starts from the state the previous one left. The
        // repeated AUTOHIDE shows that hiding twice changes nothing, both ACTIVATE and SHOW bring
        // the pane back, and the unknown command 7 returns -1 and leaves it visible.
        for (const Case& c : {Case{MODULE_PANE_AUTOHIDE, 0, true, false},
                              Case{MODULE_PANE_AUTOHIDE, 0, true, false},
                              Case{MODULE_PANE_ACTIVATE, 0, false, true},
                              Case{MODULE_PANE_AUTOHIDE, 0, true, false},
                              Case{MODULE_PANE_SHOW, 0, false, true}, Case{7, -1, false, true}}) {
            QCOMPARE(Send(WM_MODULE_PANE_COMMAND, c.command, Name("Commanded")), c.result);
            QCOMPARE(pane->IsAutoHidden(), c.autoHidden);
            QCOMPARE(pane->isVisible(), c.visible);
        }
        QCOMPARE(Send(WM_MODULE_PANE_COMMAND, MODULE_PANE_SHOW, Name("Unknown")), -1);
        QVERIFY(m_manager.UnregisterModulePane("Commanded"));
    }

    void LastClickedPaneAnswersTheActivePaneWindow() {
        PaneWindow first, second;
        QVERIFY(Register(first, "First", PANE_ALIGN_RIGHT));
        QVERIFY(Register(second, "Second", PANE_ALIGN_BOTTOM));
        // The press lands in the label, so the pane has to be found from a child of its window.
        QTest::mouseClick(second.child, Qt::LeftButton);
        QCOMPARE(m_manager.GetWndInActivePane(), second.window.data());
        // The right button makes a pane the active one just as the left does.
        QTest::mouseClick(first.child, Qt::RightButton);
        QCOMPARE(m_manager.GetWndInActivePane(), first.window.data());
        Pane("First")->close();
        QTRY_VERIFY(!Pane("First"));
        // Closing the active pane leaves none active; the answer does not fall back to Second,
        // which is still open.
        QCOMPARE(m_manager.GetWndInActivePane(), static_cast<QWidget*>(nullptr));
        QVERIFY(m_manager.UnregisterModulePane("Second"));
    }

    void PaneComesBackWhereTheBarStateHadIt() {
        PaneWindow w;
        QVERIFY(Register(w, "Moved", PANE_ALIGN_RIGHT));
        // Registered on the right and then moved, so the saved state and the later request
        // disagree about the side.
        m_frame->addDockWidget(Qt::BottomDockWidgetArea, Pane("Moved")); // the user's drag
        const QByteArray state = m_frame->saveState();
        QVERIFY(m_manager.UnregisterModulePane("Moved"));
        // The pane has to be gone before restoreState, otherwise the state would be applied to the
        // existing dock and not kept for a later one.
        QTRY_COMPARE(PaneCount("Moved"), 0);
        // The next run: the bar state comes first, the plug-in registers later.
        QVERIFY(m_frame->restoreState(state));
        QVERIFY(Register(w, "Moved", PANE_ALIGN_RIGHT));
        // The request says right, but the place in the bar state wins.
        QCOMPARE(m_frame->dockWidgetArea(Pane("Moved")), Qt::BottomDockWidgetArea);
        QVERIFY(Pane("Moved")->isVisible());
        QVERIFY(m_manager.UnregisterModulePane("Moved"));
    }

    void ModuleFramesActivateByTitle() {
        CView* rsrp = OpenGraph("SCELL_RSRP graph");
        CView* sinr = OpenGraph("SINR graph");
        // The frame opened last is the active one, so activating the RSRP graph is a visible
        // change.
        QCOMPARE(m_frame->TabArea()->ActiveFrame(), sinr->GetParentFrame());
        // The module name ignores case and a part of the title is enough: "RSRP" is found in
        // "SCELL_RSRP graph".
        QVERIFY(m_frame->ActivateModuleFrames("plotdeck", "RSRP"));
        QCOMPARE(m_frame->TabArea()->ActiveFrame(), rsrp->GetParentFrame());
        // A title that matches no frame still gives true and leaves the active frame alone, so the
        // result does not tell whether a title was found.
        QVERIFY(m_frame->ActivateModuleFrames("Plotdeck", "no such series"));
        QCOMPARE(m_frame->TabArea()->ActiveFrame(), rsrp->GetParentFrame());
        CDocManager::CloseAllDocuments();
    }

private:
    // Goes through the window handle as a plug-in's request does, and returns the handler's answer
    // directly.
    Platform::LRESULT Send(uint32_t message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
        return Platform::SendWindowMessage(m_frame->Handle(), message, wParam, lParam);
    }
    // Only the pointer travels in the message, so the string must outlive the send; the callers
    // pass literals.
    static Platform::LPARAM Name(const char* name) {
        return reinterpret_cast<Platform::LPARAM>(name);
    }
    bool Register(PaneWindow& w, const char* name, EPANE_ALIGNMENT alignment,
                  bool keepOpen = false) {
        return m_manager.RegisterModulePane(w.window, name, nullptr, alignment, false, keepOpen);
    }
    // Panes that no longer host a window are skipped, such as a closed one waiting for deletion.
    // Floating panes are found too, being children of the frame as well.
    CModulePane* Pane(const char* name) const {
        for (CModulePane* pane : m_frame->findChildren<CModulePane*>())
            if (pane->GetName() == name && pane->IsHosting())
                return pane;
        return nullptr;
    }
    // Counts every pane of that name, hosting or not, unlike Pane(); each comparison adds 0 or 1.
    int PaneCount(const char* name) const {
        int count = 0;
        for (CModulePane* pane : m_frame->findChildren<CModulePane*>())
            count += pane->GetName() == name;
        return count;
    }
    CView* OpenGraph(const std::string& title) {
        // The view arrives untyped; the cast holds because the template registered for Plotdeck
        // creates a CView.
        auto* view = static_cast<CView*>(m_frame->OpenModuleView("Plotdeck", false));
        if (view)
            view->GetDocument()->SetTitle(title);
        return view;
    }

    std::unique_ptr<CMainFrame> m_frame;
    CModuleManager m_manager;
};

// Supplies a main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ModulePaneQtTest)
#include "ModulePaneQtTest.moc"
