// The main window with plug-in templates registered as a plug-in's Init does: its bars and
// command states, views opened through the templates (reused or not, names ignoring case), the
// merged menu of an active plug-in document, plug-in toolbars, a failing command handler, and
// the teardown.
#include "Cores/common/DocManager.h"
#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/View.h"
#include "ORVA/MainFrame.h"
#include "ORVA/Resources.h"
#include "ORVA/TabGroupArea.h"

#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <stdexcept>

namespace {

// Both ids are answered by CPluginView::OnCommand, one by throwing and one by counting.
const uint32_t kThrowingCommand = 40001;
const uint32_t kCountedCommand = 40002;
// A global because the template's factory creates the view; it keeps its value between tests, so a
// test sets it to 0 before counting.
int g_counted = 0;

// Returns true only for the counted id. False tells the caller that the view did not handle the
// command.
class CPluginView : public CView {
public:
    bool OnCommand(uint32_t id) override {
        if (id == kThrowingCommand)
            throw std::runtime_error("handler failed");
        if (id == kCountedCommand) {
            ++g_counted;
            return true;
        }
        return false;
    }
};

class CPluginDoc : public CDocument {
public:
    CPluginDoc() { SetTitle("Plug-in document"); }
};

// The template gets three factories, so one registration can build further document, frame and
// view sets. The document comes as a unique_ptr, the frame and view as raw pointers.
std::unique_ptr<CKVTDocTemplate> PluginTemplate(unsigned id, const char* name) {
    return std::make_unique<CKVTDocTemplate>(
        id, [] { return std::make_unique<CPluginDoc>(); }, [] { return new CMDIChildWnd; },
        [] { return new CPluginView; }, "libCoresUi.so", name);
}

QStringList MenuTitles(QMainWindow& window) {
    QStringList titles;
    for (QAction* action : window.menuBar()->actions())
        titles << action->text();
    return titles;
}

} // namespace

// The tests share one main window and run in declaration order. Plug-in views opened by one test
// stay open for the next ones, and cleanupTestCase relies on the window's teardown to close
// whatever is left.
class MainFrameQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        Res::RegisterProgramResources();
        const std::string program = CModuleResources::ProgramModuleName();
        CMenu search;
        // Menu 324 carries the id of the Tracelens template below, which is how "&Search" reaches
        // the merged menu. Toolbar 325 waits for RegisterToolBar in a later test.
        search.Popup("&Search", CMenu().Command(40010, "&Find"));
        CModuleResources::AddMenu(program, 324, search);
        CModuleResources::AddToolBar(program, 325, {{40011, "Find", QIcon()}});
        m_frame = std::make_unique<CMainFrame>();
        QVERIFY(m_frame->LoadFrame(Res::IDR_MAINFRAME));
        m_frame->resize(900, 600);
        m_frame->show();
        QVERIFY(m_manager.RegisterDocTemplate(PluginTemplate(324, "Tracelens")));
        // This manager dies at the end of the function, yet later tests still open "Plotdeck"
        // views, so a registered template has to outlive the manager that registered it.
        CModuleManager graphs;
        QVERIFY(graphs.RegisterDocTemplate(PluginTemplate(9002, "Plotdeck")));
    }

    void cleanupTestCase() {
        // The window goes first, because the checks below read the templates' document lists,
        // which must still exist; DestroyTemplates comes last.
        m_frame->DestroyWindow();
        QVERIFY(CDocManager::Templates().size() == 2); // the templates stay the application's
        for (CDocTemplate* t : CDocManager::Templates())
            QVERIFY(t->Documents().empty()); // every document went with its frame
        m_frame.reset();
        CDocManager::DestroyTemplates();
    }

    void BarsAndCommandStates() {
        QCOMPARE(MenuTitles(*m_frame), QStringList({"&File", "&Log", "&View", "&Window", "&Help"}));
        auto* toolbar = m_frame->findChild<QToolBar*>(QStringLiteral("MainToolBar"));
        QVERIFY(toolbar);
        QList<uint32_t> ids;
        for (QAction* action : toolbar->actions())
            ids << action->data().toUInt();
        // The order counts as well as the ids. An action without data, such as a separator, would
        // show up as 0 and fail the comparison.
        QCOMPARE(ids, QList<uint32_t>({33010, 33011, 33020}));
        QCOMPARE(m_frame->GetPaneText(0), QStringLiteral("Ready"));

        struct Case {
            uint32_t id;
            bool enabled; // before the data source is chosen: offline
        };
        // A failed QCOMPARE leaves the function, so the cases after the first wrong one are not
        // checked.
        for (const Case& c : {Case{Res::ID_LOG_OPEN, true}, Case{Res::ID_PREFERENCE, false},
                              Case{Res::ID_VIEW_VANTRACE, true}, Case{Res::ID_LOG_SAVE, true},
                              Case{30002, true}, Case{34600, true}, Case{12345, false}})
            QCOMPARE(m_frame->UpdateCommand(c.id).enabled, c.enabled);
    }

    void PluginViewsOpenThroughTheirTemplates() {
        // With true an open view is reused, so "tracelens" yields the same pointer; with false
        // each call opens another. One Tracelens and two Plotdeck views make the 3 frames below,
        // and the unknown "Keelpad" adds none.
        void* first = m_frame->OpenModuleView("Tracelens", true);
        QVERIFY(first);
        QCOMPARE(m_frame->OpenModuleView("tracelens", true), first);
        void* graph1 = m_frame->OpenModuleView("Plotdeck", false);
        void* graph2 = m_frame->OpenModuleView("PLOTDECK", false);
        QVERIFY(graph1 && graph2 && graph1 != graph2);
        QVERIFY(!m_frame->OpenModuleView("Keelpad", false));
        QCOMPARE(m_frame->TabArea()->AllFrames().size(), size_t(3));

        // The active plug-in document shows the main menu with the plug-in's menus merged in.
        auto* tracelens = static_cast<CView*>(first)->GetParentFrame();
        // A Plotdeck view was opened last, so the Tracelens frame has to be activated before the
        // menu and title are read.
        tracelens->ActivateFrame();
        QCOMPARE(MenuTitles(*m_frame), QStringList({"&File", "&Search", "&Window", "&Help"}));
        QCOMPARE(m_frame->windowTitle(), QStringLiteral("ORVA - Plug-in document"));
    }

    void FailingCommandHandlerIsContained() {
        // Reuses the view left open by the previous test, or opens one when this test runs alone.
        auto* view = static_cast<CView*>(m_frame->OpenModuleView("Tracelens", true));
        view->GetParentFrame()->ActivateFrame();
        g_counted = 0;
        // An exception escaping here would end the test before the second dispatch. The count of 1
        // shows that commands still reach the view, and reach it once.
        m_frame->DispatchCommand(kThrowingCommand);
        m_frame->DispatchCommand(kCountedCommand);
        QCOMPARE(g_counted, 1);
    }

    void PluginToolbarsDockAtTheTop() {
        QToolBar* toolbar = nullptr;
        QCOMPARE(m_manager.RegisterToolBar(325, toolbar), 1);
        QVERIFY(toolbar);
        QCOMPARE(m_frame->toolBarArea(toolbar), Qt::TopToolBarArea);
        m_manager.ShowToolBar(toolbar, 0);
        QVERIFY(toolbar->isHidden());
        m_manager.ShowToolBar(toolbar, 1);
        QVERIFY(!toolbar->isHidden());
        // Removal takes the toolbar off the list but does not delete it. The pointer therefore
        // stays valid for the message below, and the test deletes the toolbar itself.
        m_manager.RemoveToolBar(toolbar);
        QCOMPARE(m_manager.SendMainWndMessage(WM_MODULE_TOOLBAR,
                                              reinterpret_cast<Platform::WPARAM>(toolbar),
                                              MODULE_TOOLBAR_HIDE),
                 Platform::LRESULT(-1)); // no longer listed
        delete toolbar;
    }

    void ClosingTheLastFrameClosesItsDocument() {
        auto* view = static_cast<CView*>(m_frame->OpenModuleView("Plotdeck", false));
        // The template is fetched before OnClose, since the view may not be used afterwards. The
        // count includes the document just opened, so before is at least 1 and before - 1 cannot
        // wrap.
        CDocTemplate* graphs = view->GetDocument()->GetDocTemplate();
        const size_t before = graphs->Documents().size();
        view->GetParentFrame()->OnClose();
        QCOMPARE(graphs->Documents().size(), before - 1);
    }

private:
    std::unique_ptr<CMainFrame> m_frame;
    // A member rather than a local, because the toolbar test uses it long after initTestCase has
    // returned.
    CModuleManager m_manager;
};

QTEST_MAIN(MainFrameQtTest)
#include "MainFrameQtTest.moc"
