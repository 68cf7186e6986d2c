// Tracelens keeps its own copy of the logging code; its lines go to Tracelens.log.
#include "Tracelens/TracelensLog.h"

#include "Cores/messaging/Imc.h"
#include "Platform/Paths.h"

#include <mutex>

namespace TracelensLog {

namespace {
std::mutex g_lock;
bool g_opened = false;
} // namespace

void Open() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_opened || Logging::Instance())
        return;
    const std::string folder = CImc().GetLoggingPath();
    if (folder.empty())
        return; // nobody answers yet: a later call tries again
    Logging::CreateInstance();
    g_opened = Logging::InitLogging(
        LOG_ALL, Logging::CreateTxtAppender(Platform::JoinPath(folder, "Tracelens.log"), NEW_FILE));
}

void Close() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_opened)
        return;
    Logging::DestroyInstance();
    g_opened = false;
}

} // namespace TracelensLog
