// The library object of Cores and its two plain exports.
#include "Cores/services/CoresManager.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Diag.h"

#include <cstdio>

namespace {
// Platform diag lines join the core's log; once that logger is gone they go to standard error.
void ForwardDiag(int level, const char* location, const char* text) {
    if (Logging::Instance()) {
        Logging::Log(level, location, "%s", text);
        return;
    }
    std::fprintf(stderr, "%d %s%s\n", level, location ? location : "", text ? text : "");
}
} // namespace

CCoresManager* CCoresManager::Instance() {
    static CCoresManager manager;
    return &manager;
}

bool CCoresManager::InitLogging(const std::string& path) {
    Logging::CreateInstance();
    const bool started = Logging::InitLogging(LOG_INFO, Logging::CreateTxtAppender(path, NEW_FILE));
    // Without a log file the platform's lines stay on standard error.
    if (started)
        Platform::SetDiagSink(&ForwardDiag);
    return started;
}

Logging* CCoresManager::GetLogging() const {
    return Logging::Instance();
}

int CCoresManager::Init(unsigned short) {
    return 1;
}

void CCoresManager::Term(unsigned short) {}

extern "C" int Init(int) {
    CCoresManager::Instance();
    return 1;
}

extern "C" void Term(int) {
    CCoresManager::Instance();
}
