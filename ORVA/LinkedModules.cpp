// Wrapper lookups in Logger and Communications.
#include "ORVA/LinkedModules.h"

#include "Cores/common/ModuleExports.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"

// Calls singleton functions of two libraries through C wrappers looked up by name at the time of
// the call. Each public method hands Find its library, that library's tried flag and a symbol
// name, then casts the address to the matching function type. A null address turns the call into a
// no-op, so callers get no sign of it apart from the log line.
CLinkedModules::CLinkedModules(std::string programFolder)
    : m_strProgramFolder(std::move(programFolder)) {}

// The tried flag is set before opening, so a library that failed to open is not tried again,
// though each later call still logs its warning. The symbol is looked up afresh every time.
void* CLinkedModules::Find(Platform::Library& library, bool& tried, const char* module,
                           const char* symbol) {
    const std::string file = Platform::Library::FileName(module);
    if (!library.IsOpen() && !tried) {
        tried = true;
        // Kept mapped for the whole run, as a library the program is linked against would be.
        library.Open(Platform::JoinPath(m_strProgramFolder, file), true);
    }
    void* entry = library.IsOpen() ? library.Symbol(symbol) : nullptr;
    if (!entry)
        Logging::Log(LOG_WARN, LOG_LOCATION("CLinkedModules", "Find"),
                     "%s of %s is not available, skipped", symbol, file.c_str());
    return entry;
}

void CLinkedModules::LoggerInstance() {
    if (void* f = Find(m_logger, m_bLoggerTried, "Logger", "CLogger_Instance"))
        reinterpret_cast<PFN_CLogger_Instance>(f)();
}

void CLinkedModules::LoggerDestroyInstance() {
    if (void* f = Find(m_logger, m_bLoggerTried, "Logger", "CLogger_DestroyInstance"))
        reinterpret_cast<PFN_CLogger_DestroyInstance>(f)();
}

void CLinkedModules::RamDumpInstance() {
    if (void* f = Find(m_communications, m_bCommunicationsTried, "Communications",
                       "CRamDumpManager_Instance"))
        reinterpret_cast<PFN_CRamDumpManager_Instance>(f)();
}

void CLinkedModules::RamDumpDestroyInstance() {
    if (void* f = Find(m_communications, m_bCommunicationsTried, "Communications",
                       "CRamDumpManager_DestroyInstance"))
        reinterpret_cast<PFN_CRamDumpManager_DestroyInstance>(f)();
}
