// The module manager against a stand-in main window: template registration and the menu merge,
// toolbars, panes, the requests without a main window, the resource guard and plug-in documents.
#include "Cores/common/ModuleManager.h"
#include "Cores/common/DocManager.h"
#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/common/View.h"
#include "Platform/ui/QtUserNotifier.h"

#include <QAction>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// Runs CModuleManager against a fake main window and a fake frame host and checks what it sends,
// returns and merges. The fake window registers itself as the main window, records each message
// except the menu request, and answers with a value that a test can change. initTestCase puts a
// menu and a toolbar under the program module and routes message boxes into a list that the tests
// read back. The notifier, the host and the templates are global, so cleanupTestCase takes them
// down again.
struct SentMessage {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    std::string paneName; // WM_REGISTER_MODULE_PANE and the pane commands
    EPANE_ALIGNMENT alignment = PANE_ALIGN_FLOAT;
    bool keepOpen = false;
};

// Answers the module manager's messages as the main window does, and records them.
class CFakeMainWindow : public QMainWindow, public IWindowMessageHandler {
public:
    // Declaring one of these in a test is enough for the manager to find a main window.
    CFakeMainWindow() : m_registration(this, this) { SetMainWindow(m_registration.Handle()); }
    // WithoutMainWindowNothingIsSent depends on this: once the handle is released, GetMainWindow
    // no longer names a live window.
    ~CFakeMainWindow() override { m_registration.Release(); }

    LRESULT OnWindowMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        SentMessage sent{message, wParam, lParam, {}};
        // Answered before the recording, so the menu request is absent from m_sent and m_answer
        // has no effect on it.
        if (message == WM_GET_FRAME_MENU)
            return reinterpret_cast<LRESULT>(&m_menu);
        if (message == WM_REGISTER_MODULE_PANE) {
            // The fields are copied while the message is being handled; the recorded wParam keeps
            // just the address.
            const auto* info = reinterpret_cast<const ModulePaneInfo*>(wParam);
            sent.paneName = info->name;
            sent.alignment = info->alignment;
            sent.keepOpen = info->keepOpen;
        }
        if (message == WM_UNREGISTER_MODULE_PANE || message == WM_MODULE_PANE_COMMAND)
            sent.paneName = reinterpret_cast<const char*>(lParam);
        m_sent.push_back(sent);
        return m_answer;
    }

    CMenu m_menu;
    std::vector<SentMessage> m_sent;
    // 0 means success to the manager. The tests set -1 for a refused toolbar and 1 for a pane that
    // could not be created.
    LRESULT m_answer = 0;

private:
    CWindowRegistration m_registration;
};

// A frame host that keeps the frames it is given.
class CFakeFrameHost : public IMDIFrameHost {
public:
    void AddChildFrame(CMDIChildWnd* frame) override { m_frames.push_back(frame); }
    void ActivateChildFrame(CMDIChildWnd* frame) override { m_active = frame; }
    void RemoveChildFrame(CMDIChildWnd* frame) override {
        std::erase(m_frames, frame);
        // Keeps m_active from naming a frame that has left the list.
        if (m_active == frame)
            m_active = nullptr;
    }
    void OnChildFrameTitleChanged(CMDIChildWnd*) override {}
    std::vector<CMDIChildWnd*> m_frames;
    CMDIChildWnd* m_active = nullptr;
};

class CSearchDoc : public CDocument {
public:
    // This title is the one an opened document shows when the caller passes an empty title.
    CSearchDoc() { SetTitle("Search results"); }
};

// The menu is filed under this id and the template is built with the same id; if they differ,
// &Search is missing from the merged menu.
const unsigned kTemplateId = 324;
const unsigned kToolBarId = 325;

// Each call builds a separate template with the same id, which lets a test register that id twice.
std::unique_ptr<CKVTDocTemplate> MakeTemplate() {
    return std::make_unique<CKVTDocTemplate>(
        kTemplateId, [] { return std::make_unique<CSearchDoc>(); }, [] { return new CMDIChildWnd; },
        [] { return new CView; }, "libTracelens.so", "Tracelens");
}

CMenu Popup(std::initializer_list<const char*> commands) {
    CMenu menu;
    // Ids start at 100 in every popup and so repeat between popups; the tests compare texts for
    // these items, not ids.
    uint32_t id = 100;
    for (const char* c : commands)
        menu.Command(id++, c);
    return menu;
}

} // namespace

class ModuleManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        CMenu pluginMenu;
        pluginMenu.Popup("&Search", Popup({"&Find", "Find &Next"}));
        // Filed under the program module, which is the current resource module as long as no guard
        // has switched it.
        CModuleResources::AddMenu(CModuleResources::ProgramModuleName(), kTemplateId, pluginMenu);
        CModuleResources::AddToolBar(CModuleResources::ProgramModuleName(), kToolBarId,
                                     {{32771, "Find\nFind", QIcon()},
                                      {0, {}, QIcon()},
                                      {32772, "Next\nFind next", QIcon()}});
        SetUserNotifier(&m_notifier);
        CQtUserNotifier::SetChooser(
            [this](const std::string& text, const std::string& caption, unsigned) {
                // Caption and text are joined with a bar so that one comparison covers both, and
                // IDOK answers the box without a user.
                m_boxes.push_back(caption + "|" + text);
                return IDOK;
            });
        CDocManager::SetFrameHost(&m_host);
    }

    void cleanupTestCase() {
        CDocManager::DestroyTemplates();
        // m_host and m_notifier are members of this object, so the globals let go of them before
        // it is destroyed.
        CDocManager::SetFrameHost(nullptr);
        SetUserNotifier(nullptr);
    }

    // The plug-in's menus go before the last two top-level menus of the main window's menu,
    // whose middle popups are left out at every level.
    void TemplateMergesItsMenuIntoTheFrameMenu() {
        CFakeMainWindow main;
        CMenu file;
        file.Command(57600, "&New")
            .Popup("Recent", Popup({"a"}))
            .Separator()
            .Command(57665, "E&xit");
        main.m_menu.Popup("&File", file)
            .Popup("&View", Popup({"&Toolbar"}))
            .Popup("&Tools", Popup({"&Options"}))
            .Popup("&Window", Popup({"&Windows..."}))
            .Popup("&Help", Popup({"&About"}));

        CModuleManager manager;
        // A null template is refused with 0 and does not count as a registration.
        QCOMPARE(manager.RegisterDocTemplate(nullptr), 0);
        QVERIFY(!manager.IsDocTemplateRegistered());
        const size_t before = CDocManager::Templates().size();
        QCOMPARE(manager.RegisterDocTemplate(MakeTemplate()), 1);
        // The second call also answers 1 but adds nothing: the list grows by one, not by two.
        QCOMPARE(manager.RegisterDocTemplate(MakeTemplate()), 1);
        QCOMPARE(CDocManager::Templates().size(), before + 1);

        // The template just registered is the last in the list. The cast itself checks nothing, so
        // the class name is compared next.
        auto* docTemplate = static_cast<CKVTDocTemplate*>(CDocManager::Templates().back());
        QCOMPARE(std::string(docTemplate->GetRuntimeClassName()), std::string("CKVTDocTemplate"));
        const CMenu* merged = docTemplate->GetSharedMenu();
        QVERIFY(merged);
        // Of the five popups on the bar, &View and &Tools drop out and &Search is put in before
        // &Window and &Help, which leaves four.
        QCOMPARE(merged->ItemTexts(),
                 (std::vector<std::string>{"&File", "&Search", "&Window", "&Help"}));
        // The separator has an empty text and stays. With Recent gone, E&xit moves from index 3 to
        // index 2 and keeps its id.
        QCOMPARE(merged->GetSubMenu(0)->ItemTexts(),
                 (std::vector<std::string>{"&New", "", "E&xit"}));
        QCOMPARE(merged->GetSubMenu(0)->GetMenuItemID(2), 57665u);
        QCOMPARE(merged->GetSubMenu(1)->ItemTexts(),
                 (std::vector<std::string>{"&Find", "Find &Next"}));
        QCOMPARE(main.m_menu.GetMenuItemCount(), 5); // the frame's own menu is left alone
    }

    void ToolbarsAreHandedToTheMainWindow() {
        CFakeMainWindow main;
        CModuleManager manager;
        QToolBar* toolbar = nullptr;
        QCOMPARE(manager.RegisterToolBar(kToolBarId, toolbar), 1);
        QVERIFY(toolbar);
        // The main window becomes the parent and so owns the toolbar as a Qt child.
        QCOMPARE(toolbar->parentWidget(), static_cast<QWidget*>(&main));
        std::vector<uint32_t> ids;
        // A button carries its command id in the action's data; the resource entry with id 0 has
        // become the separator that is passed over.
        for (QAction* action : toolbar->actions())
            if (!action->isSeparator())
                ids.push_back(action->data().toUInt());
        QCOMPARE(ids, (std::vector<uint32_t>{32771, 32772}));

        manager.ShowToolBar(toolbar, 5);
        manager.ShowToolBar(toolbar, 0);
        manager.RemoveToolBar(toolbar);
        std::vector<LPARAM> actions;
        for (const SentMessage& m : main.m_sent) {
            QCOMPARE(m.message, WM_MODULE_TOOLBAR);
            QCOMPARE(m.wParam, reinterpret_cast<WPARAM>(toolbar));
            actions.push_back(m.lParam);
        }
        // In call order: 0 for registering, 2 for ShowToolBar with 5, 3 for ShowToolBar with 0,
        // and 1 for removing. The 5 checks that a non-zero value other than 1 also means show.
        QCOMPARE(actions, (std::vector<LPARAM>{0, 2, 3, 1}));

        main.m_answer = -1; // the main window refuses: the toolbar is still handed out
        QToolBar* refused = nullptr;
        QCOMPARE(manager.RegisterToolBar(kToolBarId, refused), 0);
        QVERIFY(refused);
        // The start value is not null, so the last check proves that the call itself writes null
        // for an unknown id. The address is never followed.
        QToolBar* missing = reinterpret_cast<QToolBar*>(1);
        QCOMPARE(manager.RegisterToolBar(9999, missing), 0);
        QVERIFY(!missing);
    }

    void PanesAreRegisteredByName() {
        CFakeMainWindow main;
        CModuleManager manager;
        QWidget pane;
        QCOMPARE(
            manager.RegisterModulePane(&pane, "Logger", nullptr, PANE_ALIGN_BOTTOM, false, true),
            1);
        manager.ActivatePane("Logger");
        manager.ShowPane("Logger");
        QCOMPARE(manager.UnregisterModulePane("Logger"), 1);
        // Four calls give four messages, in the order register, activate, show, unregister.
        QCOMPARE(main.m_sent.size(), size_t(4));
        QCOMPARE(main.m_sent[0].message, WM_REGISTER_MODULE_PANE);
        QCOMPARE(main.m_sent[0].paneName, std::string("Logger"));
        QCOMPARE(main.m_sent[0].alignment, PANE_ALIGN_BOTTOM);
        QVERIFY(main.m_sent[0].keepOpen);
        QCOMPARE(main.m_sent[1].wParam, WPARAM(MODULE_PANE_ACTIVATE));
        QCOMPARE(main.m_sent[2].wParam, WPARAM(MODULE_PANE_SHOW));
        QCOMPARE(main.m_sent[3].message, WM_UNREGISTER_MODULE_PANE);
        QCOMPARE(main.m_sent[3].paneName, std::string("Logger"));

        // The manager turns the answer round: 0 from the window became 1 above, and 1 from the
        // window becomes 0 here.
        main.m_answer = 1; // creation failed
        QCOMPARE(
            manager.RegisterModulePane(&pane, "Logger", nullptr, PANE_ALIGN_RIGHT, false, false),
            0);
    }

    void WithoutMainWindowNothingIsSent() {
        // Holds as long as no CFakeMainWindow is alive; those of the other tests are locals and
        // have released their handles.
        QVERIFY(!IsWindow(GetMainWindow()));
        CModuleManager manager;
        QWidget pane;
        QToolBar* toolbar = reinterpret_cast<QToolBar*>(1);
        QCOMPARE(manager.RegisterToolBar(kToolBarId, toolbar), 0);
        QVERIFY(!toolbar);
        QCOMPARE(
            manager.RegisterModulePane(&pane, "Logger", nullptr, PANE_ALIGN_BOTTOM, false, false),
            0);
        QCOMPARE(manager.UnregisterModulePane("Logger"), 0);
        // -1 tells a message without a receiver from one that a window answered with 0.
        QCOMPARE(manager.SendMainWndMessage(WM_GET_FRAME_MENU, 0, 0), LRESULT(-1));
        QVERIFY(!manager.GetWndInActivePane());
    }

    void ResourceGuardSwitchesOnlyToLoadedModules() {
        const std::string program = CModuleResources::ProgramModuleName();
        m_boxes.clear();
        {
            // The box is shown by the constructor, and the file name and line given here must turn
            // up in its text.
            CUseCustomResource guard("libNotLoaded.so", "Tracelens.cpp", 12);
            QVERIFY(!guard.IsSwitched());
            // A guard that failed must leave the module alone inside its scope as well as after
            // it.
            QCOMPARE(CModuleResources::GetResourceModule(), program);
        }
        QCOMPARE(CModuleResources::GetResourceModule(), program);
        QCOMPARE(m_boxes.size(), size_t(1));
        // rfind from position 0 can match at the start only, which makes it a starts-with test.
        QVERIFY(m_boxes[0].rfind("Error in - Use Custom Resource|Failed to change resource "
                                 "handle\n",
                                 0) == 0);
        // The line with the system error lies between the two compared parts and is left out, as
        // its wording comes from the C library.
        QVERIFY(m_boxes[0].find("Mudule name: libNotLoaded.so\nSource Files:Tracelens.cpp, 12") !=
                std::string::npos);
        {
            // This half needs libCoresUi.so to be loaded in the test process.
            CUseCustomResource guard("libCoresUi.so", "Tracelens.cpp", 13);
            QVERIFY(guard.IsSwitched());
            QCOMPARE(CModuleResources::GetResourceModule(), std::string("libCoresUi.so"));
        }
        QCOMPARE(CModuleResources::GetResourceModule(), program);
        // Still the one box from the first guard: a successful switch shows none.
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    void PluginDocumentsOpenAndCloseWithTheirFrames() {
        CKVTDocTemplate docTemplate(
            kTemplateId, [] { return std::make_unique<CSearchDoc>(); },
            [] { return new CMDIChildWnd; }, [] { return new CView; }, "libCoresUi.so",
            "Tracelens");
        // The empty title keeps the one set by the CSearchDoc constructor, while "Graph 2" below
        // replaces it.
        CDocument* document = docTemplate.OpenDocumentFile(nullptr, "", 1);
        QVERIFY(document);
        QCOMPARE(document->GetTitle(), std::string("Search results"));
        QVERIFY(!document->m_bEmbedded);
        QCOMPARE(docTemplate.GetUntitledCount(), 1);
        QCOMPARE(m_host.m_frames.size(), size_t(1));
        CMDIChildWnd* frame = m_host.m_frames[0];
        QCOMPARE(m_host.m_active, frame);
        // Frame, view and document must be linked to each other by the time the open returns.
        QCOMPARE(frame->GetActiveView(), document->GetFirstView());
        QCOMPARE(frame->GetTitle(), QStringLiteral("Search results"));

        CDocument* titled = docTemplate.OpenDocumentFile(nullptr, "Graph 2", 1);
        QCOMPARE(titled->GetTitle(), std::string("Graph 2"));
        QCOMPARE(docTemplate.Documents().size(), size_t(2));

        frame->OnClose(); // the document closes with its only frame
        // From here on neither frame nor document is touched, since the close may have deleted
        // them; the template and the host tell what is left.
        QCOMPARE(docTemplate.Documents().size(), size_t(1));
        QCOMPARE(docTemplate.GetFirstDocument(), titled);
        QCOMPARE(m_host.m_frames.size(), size_t(1));

        docTemplate.CloseAllDocuments();
        QVERIFY(docTemplate.Documents().empty());
        QVERIFY(m_host.m_frames.empty());
    }

    void FailedDocumentCreationIsPrompted() {
        // The view factory answers null, so the open fails at the view, and the document already
        // made must not stay in the template's list.
        CKVTDocTemplate broken(
            kTemplateId, [] { return std::make_unique<CSearchDoc>(); },
            [] { return new CMDIChildWnd; }, [] { return static_cast<CView*>(nullptr); },
            "libCoresUi.so", "Broken");
        m_boxes.clear();
        QVERIFY(!broken.OpenDocumentFile(nullptr, nullptr, 1));
        QVERIFY(broken.Documents().empty());
        QCOMPARE(m_boxes, (std::vector<std::string>{"ORVA|Failed to create empty document."}));
    }

private:
    CQtUserNotifier m_notifier;
    // Filled by the chooser set in initTestCase; a test that counts boxes clears it first.
    std::vector<std::string> m_boxes;
    CFakeFrameHost m_host;
};

QTEST_MAIN(ModuleManagerTest)
#include "ModuleManagerTest.moc"
