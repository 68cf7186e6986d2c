// The singletons of Logger (the recorder) and Communications (the RAM-dump manager) that the
// program calls directly. They are reached through C wrappers exported by those libraries,
// opened from the program folder on first use; a library or wrapper that is missing is skipped
// with a log line.
#pragma once

#include "Platform/Library.h"

#include <string>

class CLinkedModules {
public:
    explicit CLinkedModules(std::string programFolder);

    void LoggerInstance();         // CLogger::Instance
    void LoggerDestroyInstance();  // CLogger::DestroyInstance
    void RamDumpInstance();        // CRamDumpManager::Instance
    void RamDumpDestroyInstance(); // CRamDumpManager::DestroyInstance

private:
    void* Find(Platform::Library& library, bool& tried, const char* module, const char* symbol);

    std::string m_strProgramFolder;
    Platform::Library m_logger;
    Platform::Library m_communications;
    bool m_bLoggerTried = false;
    bool m_bCommunicationsTried = false;
};
