// The table of view plug-ins and their life: loading, the first-open initialisation, opening
// their views and panes, and the shutdown that terminates them only when all agree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A loaded plug-in library.
class IModuleLibrary {
public:
    virtual ~IModuleLibrary() = default; // unloads
    virtual void* Symbol(const char* name) = 0;
};

// Opens libraries by absolute path; the program's opener uses the dynamic loader.
class IModuleLoader {
public:
    virtual ~IModuleLoader() = default;
    // Null on failure, with an error code and the loader's text.
    virtual std::unique_ptr<IModuleLibrary> Load(const std::string& path, unsigned& errorCode,
                                                 std::string& errorText) = 0;
};

// dlopen with RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE: a plug-in's code stays mapped for threads
// that may outlive its unloading.
class CDynamicModuleLoader : public IModuleLoader {
public:
    std::unique_ptr<IModuleLibrary> Load(const std::string& path, unsigned& errorCode,
                                         std::string& errorText) override;
};

// One row of the plug-in table.
struct CMenuCommand {
    int m_nIndex = 0; // module command 30000 + index, utility command 34600 + index
    std::string m_strName;
    std::string m_strFile;
    bool m_bUtility = false;
    bool m_bHasView = false;
    bool m_bReuseView = false;
    bool m_bKeepTab = false;
    bool m_bInitialised = false;
    std::unique_ptr<IModuleLibrary> m_hModule;
};

// What the host needs of the main window.
class IModuleViewHost {
public:
    virtual ~IModuleViewHost() = default;
    // Opens or activates the module's view through its document template (null: none).
    virtual void* OpenModuleView(const std::string& name, bool reuse) = 0;
    virtual void OnModuleViewOpened(void* view, const std::string& name) = 0;
    // The tab layout of the workspace, saved after an interactive open.
    virtual void SaveTabLayout() = 0;
    // Runs body with the library's resources current (line: the use site, for its failure box).
    virtual void WithModuleResources(const std::string& file, int line,
                                     const std::function<void()>& body) = 0;
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

class CModuleHost {
public:
    static constexpr uint32_t kModuleCommandFirst = 30000;
    static constexpr uint32_t kModuleCommandLast = 30300;
    static constexpr uint32_t kUtilityCommandFirst = 34600;
    static constexpr uint32_t kUtilityCommandLast = 34900;

    // Starts a utility program (no arguments); true when it started.
    using UtilityLauncher = std::function<bool(const std::string& path)>;

    CModuleHost(std::string programFolder, IModuleLoader& loader, IModuleViewHost& viewHost);
    ~CModuleHost();
    CModuleHost(const CModuleHost&) = delete;
    CModuleHost& operator=(const CModuleHost&) = delete;

    void BuildModuleTable();
    // Builds the table and loads every row's library from the program folder.
    void LoadModuleLibraries();
    // The first row of that name, ignoring case; false when there is none.
    bool OpenModuleByName(const std::string& name, bool startup);
    bool OpenModule(uint32_t commandId, bool startup);
    bool OpenUtility(uint32_t commandId);
    // CanClose of every initialised row; only when all agree, Term of each and the unloading.
    bool SafeCloseModules();
    void FreeModules();

    // The menu commands of the two ranges, as the frame receives them.
    void OnModuleMenuItem(uint32_t commandId);
    void OnUtilityMenuItem(uint32_t commandId);

    void SetUtilityLauncher(UtilityLauncher launcher) { m_launcher = std::move(launcher); }
    const std::vector<CMenuCommand>& Rows() const { return m_rows; }
    CMenuCommand* FindRow(const std::string& name);
    // An export of a loaded row; null when not loaded or not exported.
    void* RowSymbol(const std::string& name, const char* symbol);
    // True when some initialised row refused the last SafeCloseModules.
    bool CloseRefused() const { return m_bCloseRefused; }

private:
    void AddRow(int index, const char* name, bool utility, bool hasView, bool reuseView,
                bool keepTab);
    bool LoadRow(CMenuCommand& row);

    std::string m_strProgramFolder;
    IModuleLoader& m_loader;
    IModuleViewHost& m_viewHost;
    UtilityLauncher m_launcher;
    std::vector<CMenuCommand> m_rows;
    bool m_bCloseRefused = false;
};
