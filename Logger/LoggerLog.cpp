// Logger keeps its own copy of the logging code; its lines go to Logger.log.
#include "Logger/LoggerLog.h"

#include "Cores/messaging/Imc.h"
#include "Cores/services/CoresManager.h"

#include <mutex>

namespace LoggerLog {

void Open() {
    static std::mutex lock;
    static bool opened = false;
    std::lock_guard<std::mutex> guard(lock);
    if (opened || Logging::Instance())
        return;
    const std::string folder = CImc().GetLoggingPath();
    if (folder.empty())
        return; // no main program answers yet: a later call tries again
    Logging::CreateInstance();
    opened = Logging::InitLogging(LOG_INFO,
                                  Logging::CreateTxtAppender(folder + "/Logger.log", NEW_FILE));
}

void ShareCoreLogging() {
    if (Logging* core = CCoresManager::Instance()->GetLogging())
        Logging::CopyInstance(core);
}

} // namespace LoggerLog
