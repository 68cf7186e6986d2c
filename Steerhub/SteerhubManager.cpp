// The module object and the library's exports.
#include "Steerhub/SteerhubManager.h"

#include "Steerhub/NetworkServices.h"
#include "Steerhub/TCPServerCommunication.h"

#include "Cores/messaging/Imc.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <string>

// Two exported functions start and stop the engine through a single manager object, which also
// opens the module's log when it is created. Starting reads the settings, connects the TCP
// server's receive callback to the command queue, opens the port if the settings are valid and
// then starts the service thread. Stopping takes the server down first, so that no new commands
// arrive while the service thread ends. One mutex keeps starts and stops from overlapping.
#define STEERHUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Lets the exit code below see whether a manager was ever created, without creating one by asking.
std::atomic<CSteerhubManager*> g_manager{nullptr};
} // namespace

CSteerhubManager* CSteerhubManager::Instance() {
    // Never destroyed; the library's exit below stops what still runs.
    static CSteerhubManager* manager = [] {
        auto* created = new CSteerhubManager;
        g_manager = created;
        return created;
    }();
    return manager;
}

CSteerhubManager::CSteerhubManager() {
    if (!Logging::Instance())
        Logging::CreateInstance();
    const std::string path = CImc().GetLoggingPath();
    if (!path.empty())
        Logging::InitLogging(LOG_INFO,
                             Logging::CreateTxtAppender(path + "/Steerhub.log", NEW_FILE));
}

int CSteerhubManager::InitServices() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running)
        return 1;
    CNetworkServices* services = CNetworkServices::Instance();
    CXmlConfig* config = CXmlConfig::Instance();
    if (!config->GetAttributeBool("Common\\CommandServer", false))
        return 0;

    // Kept as int until the range check: cast to 16 bits at once, 76101 would turn into 10565 and
    // pass.
    const int port = config->GetAttributeInt("Common\\port", 10565);
    const std::string address =
        config->GetAttributeText("Common\\CommandServerAddress", "127.0.0.1");
    in_addr parsed{};
    bool listen = true;
    if (port < 1 || port > 65535) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSteerhubManager", "InitServices"),
                     "Common\\port %d is outside 1-65535; the command server does not listen",
                     port);
        listen = false;
    } else if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSteerhubManager", "InitServices"),
                     "Common\\CommandServerAddress '%s' is no IPv4 address; the command server "
                     "does not listen",
                     address.c_str());
        listen = false;
    } else if (address != "127.0.0.1") {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSteerhubManager", "InitServices"),
                     "the command server listens on %s: other machines may reach it",
                     address.c_str());
    }
    CTCPServerCommunication* server = CTCPServerCommunication::Instance();
    // Must come before Listen, which copies the callback into the state of the new server thread.
    server->SetReceiveCallback(
        [services](const std::string& text) { return services->OnReceive(text); });
    if (listen) {
        server->SetAddress(ntohl(parsed.s_addr), static_cast<uint16_t>(port));
        server->Listen(); // a failure is logged; the service thread runs all the same
    }
    // The result depends on the service thread alone, so 1 does not mean that the port is open.
    m_running = services->StartServicesThread();
    return m_running ? 1 : 0;
}

void CSteerhubManager::TermServices(bool quiet) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Both waits share one deadline: if the server takes 500 ms to end, about 1500 ms remain for
    // the service thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    CTCPServerCommunication::Instance()->Stop(kStopWaitMs, quiet);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // A negative rest cast to unsigned would become a wait of weeks. With 0 the thread is still
    // told to stop, just not waited for.
    CNetworkServices::Instance()->StopServicesThread(
        left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0, quiet);
    m_running = false;
}

namespace {
// At unload or process exit: signal and join only; the log and the bus may be gone.
struct CLibraryExit {
    ~CLibraryExit() {
        if (CSteerhubManager* manager = g_manager.load())
            manager->TermServices(true);
    }
} g_libraryExit;
} // namespace

STEERHUB_EXPORT int InitServices() {
    return CSteerhubManager::Instance()->InitServices();
}

STEERHUB_EXPORT void TermServices() {
    CSteerhubManager::Instance()->TermServices(false);
}
