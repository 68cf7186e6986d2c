// The plug-in table: rows, first-open initialisation, views and panes, shutdown.
#include "ORVA/ModuleHost.h"

#include "Cores/common/ModuleExports.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"

#include <cerrno>
#include <strings.h>

namespace {

// Opens plug-in libraries from a fixed table of rows and drives them through functions they export
// by name. Loading is tried for the whole table at start and again when a row without a library is
// opened; Init runs at a row's first open. Opening then asks the view host for a view, if the row
// has one, and lets the plug-in load its pane. Closing first asks the initialised plug-ins for
// consent, then terminates them and frees the libraries, after which entry pointers taken from
// them are no longer valid.
class CDynamicModule : public IModuleLibrary {
public:
    explicit CDynamicModule(Platform::Library library) : m_library(std::move(library)) {}
    void* Symbol(const char* name) override { return m_library.Symbol(name); }

private:
    Platform::Library m_library;
};

// Log texts print entry addresses in 32 bits, as they always have.
unsigned Address32(const void* p) {
    // On a 64-bit build only the low half is kept: 0x7f0012345678 is logged as 0x12345678.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

std::unique_ptr<IModuleLibrary>
CDynamicModuleLoader::Load(const std::string& path, unsigned& errorCode, std::string& errorText) {
    Platform::Library library;
    if (!library.Open(path, true)) {
        // Separates a file that is present but will not load, for example because a library it
        // depends on is missing, from one that is not there.
        errorCode = FileSys::FileExist(path) ? ELIBBAD : ENOENT;
        errorText = library.Error();
        return nullptr;
    }
    errorCode = 0;
    return std::make_unique<CDynamicModule>(std::move(library));
}

CModuleHost::CModuleHost(std::string programFolder, IModuleLoader& loader,
                         IModuleViewHost& viewHost)
    : m_strProgramFolder(std::move(programFolder)), m_loader(loader), m_viewHost(viewHost) {}

CModuleHost::~CModuleHost() = default;

void CModuleHost::AddRow(int index, const char* name, bool utility, bool hasView, bool reuseView,
                         bool keepTab) {
    CMenuCommand row;
    row.m_nIndex = index;
    row.m_strName = name;
    row.m_strFile = Platform::Library::FileName(name);
    row.m_bUtility = utility;
    row.m_bHasView = hasView;
    row.m_bReuseView = reuseView;
    row.m_bKeepTab = keepTab;
    m_rows.push_back(std::move(row));
}

// The index is added to kModuleCommandFirst to form the menu command, so Layerscope answers to
// kModuleCommandFirst + 2. Indexes must stay unique among modules, because OpenModule acts on the
// first match only.
void CModuleHost::BuildModuleTable() {
    AddRow(0, "Tracelens", false, true, true, true);
    // Without a view, opening this row comes down to Init and the pane loader.
    AddRow(1, "Logger", false, false, false, true);
    AddRow(2, "Layerscope", false, true, true, true);
    AddRow(3, "Plotdeck", false, true, false, true);
}

// Unlike the silent attempt at start, a failure here is logged. The row's library stays null, so
// the next open tries again.
bool CModuleHost::LoadRow(CMenuCommand& row) {
    unsigned code = 0;
    std::string text;
    row.m_hModule =
        m_loader.Load(Platform::JoinPath(m_strProgramFolder, row.m_strFile), code, text);
    if (row.m_hModule)
        return true;
    Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OpenModule"),
                 "Load %s failed. ErrorCode:%u", row.m_strFile.c_str(), code);
    if (!text.empty())
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OpenModule"), "%s", text.c_str());
    return false;
}

void CModuleHost::LoadModuleLibraries() {
    // Rows are appended, so calling this method a second time would double the table.
    BuildModuleTable();
    for (CMenuCommand& row : m_rows) {
        if (row.m_hModule)
            continue;
        unsigned code = 0;
        std::string text;
        // A library missing now is looked for again at its first open.
        row.m_hModule =
            m_loader.Load(Platform::JoinPath(m_strProgramFolder, row.m_strFile), code, text);
    }
}

// Names match regardless of case. The pointer leads into the table itself and should not be kept
// across a change to it.
CMenuCommand* CModuleHost::FindRow(const std::string& name) {
    for (CMenuCommand& row : m_rows)
        if (strcasecmp(row.m_strName.c_str(), name.c_str()) == 0)
            return &row;
    return nullptr;
}

// An unknown name and a library that is not loaded both give null, so callers need a single check
// before using the entry.
void* CModuleHost::RowSymbol(const std::string& name, const char* symbol) {
    CMenuCommand* row = FindRow(name);
    return row && row->m_hModule ? row->m_hModule->Symbol(symbol) : nullptr;
}

bool CModuleHost::OpenModuleByName(const std::string& name, bool startup) {
    CMenuCommand* row = FindRow(name);
    if (!row)
        return false;
    return OpenModule(kModuleCommandFirst + static_cast<uint32_t>(row->m_nIndex), startup);
}

bool CModuleHost::OpenModule(uint32_t commandId, bool startup) {
    for (CMenuCommand& row : m_rows) {
        // Utilities count from their own command base, so a utility and a module may share an
        // index without being mixed up.
        if (row.m_bUtility ||
            kModuleCommandFirst + static_cast<uint32_t>(row.m_nIndex) != commandId)
            continue;
        if (!row.m_hModule && !LoadRow(row))
            return false;
        const char* name = row.m_strName.c_str();
        if (!row.m_bInitialised) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenModule"), "Init Module %s ...",
                         name);
            void* entry = row.m_hModule->Symbol("Init");
            if (entry)
                reinterpret_cast<PFN_Init>(entry)(0);
            // Init is optional. A plug-in without it still counts as initialised, and so is asked
            // for CanClose and Term at shutdown.
            row.m_bInitialised = true;
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CMainFrame", "OpenModule"),
                         "Finished Init Module %s, pInit:0x%08x", name, Address32(entry));
        }
        if (row.m_bHasView && !row.m_strName.empty()) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenModule"), "Open %s's View",
                         name);
            m_viewHost.BeginWaitCursor();
            void* view = nullptr;
            // The view is created while the plug-in's resources are in use. If none results, view
            // stays null and is still passed on to OnModuleViewOpened.
            m_viewHost.WithModuleResources(row.m_strFile, 1008, [&] {
                view = m_viewHost.OpenModuleView(row.m_strName, row.m_bReuseView);
            });
            m_viewHost.EndWaitCursor();
            m_viewHost.OnModuleViewOpened(view, row.m_strName);
            Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenModule"),
                         "Finished Open %s's View", name);
        }
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenModule"), "Open %s's Pane", name);
        // This runs at each open, not just the first. A plug-in that registers the same pane name
        // again gets its existing pane raised by the main frame.
        if (void* entry = row.m_hModule->Symbol("LoadModulePane"))
            reinterpret_cast<PFN_LoadModulePane>(entry)(0);
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenModule"), "Finished Open %s's Pane",
                     name);
        // During startup the tabs are still being restored, so the layout is saved only for later
        // openings.
        if (!startup)
            m_viewHost.SaveTabLayout();
        return true;
    }
    return false;
}

bool CModuleHost::OpenUtility(uint32_t commandId) {
    for (CMenuCommand& row : m_rows) {
        if (!row.m_bUtility ||
            kUtilityCommandFirst + static_cast<uint32_t>(row.m_nIndex) != commandId)
            continue;
        // With no launcher set, the request fails in the same way as a program that could not be
        // started.
        const bool started =
            m_launcher && m_launcher(Platform::JoinPath(m_strProgramFolder, row.m_strFile));
        if (started) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenUtility"),
                         "Open Utility '%s' success", row.m_strFile.c_str());
            return true;
        }
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OpenUtility"),
                     "Open Utility '%s' failed", row.m_strFile.c_str());
        return false;
    }
    return false;
}

void CModuleHost::OnModuleMenuItem(uint32_t commandId) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnModuleMenuItem"), "MenuID:%d",
                 static_cast<int>(commandId - kModuleCommandFirst));
    OpenModule(commandId, false);
}

void CModuleHost::OnUtilityMenuItem(uint32_t commandId) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnUtilityMenuItem"), "MenuID:%d",
                 static_cast<int>(commandId - kUtilityCommandFirst));
    OpenUtility(commandId);
}

bool CModuleHost::SafeCloseModules() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "SafeCloseModules"), "Tickcount:%u",
                 Platform::TickCount());
    m_bCloseRefused = false;
    // This pass only asks. The first refusal returns before any Term has run, so the program can
    // carry on with its plug-ins still initialised.
    for (CMenuCommand& row : m_rows) {
        if (!row.m_hModule || !row.m_bInitialised)
            continue;
        auto canClose = reinterpret_cast<PFN_CanClose>(row.m_hModule->Symbol("CanClose"));
        if (!canClose)
            continue;
        std::string reason;
        bool agreed = false;
        try {
            agreed = canClose(reason) != 0;
        } catch (...) {
            agreed = false; // a plug-in that cannot answer is not safe to terminate
        }
        if (!agreed) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "SafeCloseModules"),
                         "%s CanClose return FALSE", row.m_strName.c_str());
            m_bCloseRefused = true;
            return false;
        }
    }
    for (CMenuCommand& row : m_rows) {
        if (!row.m_hModule || !row.m_bInitialised)
            continue;
        auto term = reinterpret_cast<PFN_Term>(row.m_hModule->Symbol("Term"));
        if (!term)
            continue;
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "SafeCloseModules"), "Terminating %s",
                     row.m_strName.c_str());
        // An exception from one plug-in is logged and the loop goes on, so the others are still
        // terminated.
        try {
            term(0);
        } catch (...) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "SafeCloseModules"),
                         "Terminate %s throw an exception", row.m_strName.c_str());
        }
    }
    // Libraries are freed only after the last Term call, so no plug-in terminates while another's
    // code is already unloaded.
    FreeModules();
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "SafeCloseModules"), "Return");
    return true;
}

void CModuleHost::FreeModules() {
    for (CMenuCommand& row : m_rows) {
        if (!row.m_hModule)
            continue;
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "FreeModules"), "FreeLibrary %s ...",
                     row.m_strFile.c_str());
        m_viewHost.WithModuleResources(row.m_strFile, 1284, [&] { row.m_hModule.reset(); });
        // Does nothing when the callback above has run, and releases the library if the view host
        // did not call it.
        row.m_hModule.reset();
    }
}
