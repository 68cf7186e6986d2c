// A stand-in for every plug-in library the program loads (built once per module name): each
// export appends "<module> <export>" to the file named by ORVA_STUB_RECORD. ORVA_STUB_REFUSE
// names a module whose CanClose refuses; when the call named by ORVA_STUB_NOTIFY_ON is made,
// "ready" is written to the descriptor ORVA_STUB_NOTIFY_FD.
// The view modules register a document template whose views answer the workspace messages as a
// graph view does ("<module> AddSeries <name>", "<module> Width <its tab group's width>" when
// saved); Logger, Layerscope, Plotdeck and Tracelens register panes (Logger's kept open);
// Layerscope and Tracelens answer GetPanesWorkspace.
#if defined(STUB_Tracelens) || defined(STUB_Layerscope) || defined(STUB_Plotdeck)
#define STUB_VIEWS 1
#endif
#if defined(STUB_VIEWS) || defined(STUB_Logger)
#define STUB_PANES 1
#include "Cores/common/ModuleManager.h"

#include <QLabel>
#include <QPointer>
#endif
#if defined(STUB_VIEWS)
#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"
#include "Cores/services/XmlConfig.h"
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Record(const char* call) {
    const std::string line = std::string(STUB_MODULE) + " " + call;
    if (const char* path = std::getenv("ORVA_STUB_RECORD")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = line + "\n";
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    const char* notifyOn = std::getenv("ORVA_STUB_NOTIFY_ON");
    const char* notifyFd = std::getenv("ORVA_STUB_NOTIFY_FD");
    if (notifyOn && notifyFd && line == notifyOn)
        (void)!write(std::atoi(notifyFd), "ready\n", 6);
}

#if defined(STUB_PANES)
CModuleManager g_manager;
QPointer<QWidget> g_pPaneWindow;

void RegisterPane() {
#if defined(STUB_Logger)
    const EPANE_ALIGNMENT alignment = PANE_ALIGN_RIGHT;
    const bool keepOpen = true;
#elif defined(STUB_Tracelens)
    const EPANE_ALIGNMENT alignment = PANE_ALIGN_BOTTOM;
    const bool keepOpen = false;
#else
    const EPANE_ALIGNMENT alignment = PANE_ALIGN_RIGHT;
    const bool keepOpen = false;
#endif
    if (!g_pPaneWindow)
        g_pPaneWindow = new QLabel(QStringLiteral(STUB_MODULE " pane"));
    g_manager.RegisterModulePane(g_pPaneWindow, STUB_MODULE " Pane", nullptr, alignment, false,
                                 keepOpen);
}
#endif

#if defined(STUB_VIEWS)
class CStubDoc : public CDocument {
public:
    CStubDoc() { SetTitle(STUB_MODULE); }
};

class CStubView : public CView {
public:
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override {
        if (message == Platform::WM_USER + 500 && lParam) {
            m_strSeries = reinterpret_cast<const char*>(lParam);
            GetDocument()->SetTitle(m_strSeries);
            Record(("AddSeries " + m_strSeries).c_str());
            return 0;
        }
        if (message == Platform::WM_USER + 501 && lParam) {
            auto* node = reinterpret_cast<CXmlConfig::Node*>(lParam);
            if (!m_strSeries.empty() && node->document()) {
                auto* document = node->document();
                node->append_attribute(document->allocate_attribute(
                    "Series", document->allocate_string(m_strSeries.c_str())));
            }
            // The tab group's page: a tab not shown keeps the size it had when last shown.
            const QWidget* page = GetParentFrame()->parentWidget();
            Record(("Width " + std::to_string(page ? page->width() : -1)).c_str());
            return 0;
        }
        return CView::OnWindowMessage(message, wParam, lParam);
    }

private:
    std::string m_strSeries;
};
#endif

} // namespace

extern "C" {

__attribute__((visibility("default"))) int Init(int) {
    Record("Init");
#if defined(STUB_VIEWS)
    g_manager.RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
        9002, [] { return std::make_unique<CStubDoc>(); }, [] { return new CMDIChildWnd; },
        [] { return new CStubView; }, "lib" STUB_MODULE ".so", STUB_MODULE));
#endif
    return 1;
}

__attribute__((visibility("default"))) void Term(int) {
    Record("Term");
#if defined(STUB_PANES)
    delete g_pPaneWindow.data(); // the frame handed it back
#endif
}

__attribute__((visibility("default"))) int CanClose(std::string& reason) {
    Record("CanClose");
    const char* refuse = std::getenv("ORVA_STUB_REFUSE");
    if (refuse && std::strcmp(refuse, STUB_MODULE) == 0) {
        reason = "busy";
        return 0;
    }
    return 1;
}

__attribute__((visibility("default"))) int LoadModulePane(int) {
#if defined(STUB_PANES)
    RegisterPane();
#endif
    Record("LoadModulePane");
    return 1;
}

__attribute__((visibility("default"))) int GetIconResourceID(int* id) {
    Record("GetIconResourceID");
    *id = 128;
    return 1;
}

#if defined(STUB_Layerscope) || defined(STUB_Tracelens)
// Layerscope keeps what it writes of its panes; Tracelens declines, so its node goes.
__attribute__((visibility("default"))) int GetPanesWorkspace(CXmlConfig::Node* node) {
#if defined(STUB_Layerscope)
    auto* document = node->document();
    node->append_attribute(document->allocate_attribute("Panes", "1"));
    return 1;
#else
    (void)node;
    return 0;
#endif
}
#endif

#if defined(STUB_Logger)
__attribute__((visibility("default"))) void* CLogger_Instance() {
    Record("CLogger_Instance");
    static int recorder;
    return &recorder;
}
__attribute__((visibility("default"))) void CLogger_DestroyInstance() {
    Record("CLogger_DestroyInstance");
}
__attribute__((visibility("default"))) void ImportLog() {
    Record("ImportLog");
}
__attribute__((visibility("default"))) void GetActiveDlg() {
    Record("GetActiveDlg");
}
__attribute__((visibility("default"))) void OnOpenDragDropFiles(const char* paths) {
    std::string text = paths ? paths : "";
    for (char& c : text)
        if (c == '\n')
            c = '|';
    Record(("OnOpenDragDropFiles " + text).c_str());
}
#endif

#if defined(STUB_Communications)
__attribute__((visibility("default"))) void* CRamDumpManager_Instance() {
    Record("CRamDumpManager_Instance");
    static int manager;
    return &manager;
}
__attribute__((visibility("default"))) void CRamDumpManager_DestroyInstance() {
    Record("CRamDumpManager_DestroyInstance");
}
__attribute__((visibility("default"))) int ActiveDevDlg() {
    Record("ActiveDevDlg");
    return 1;
}
__attribute__((visibility("default"))) uint64_t DevCom_GetStoredDumpSize() {
    return 0;
}
#endif

#if defined(STUB_Steerhub)
__attribute__((visibility("default"))) int InitServices() {
    Record("InitServices");
    return 0;
}
#endif

} // extern "C"
