// A stand-in for every plug-in library the program loads (built once per module name): each
// export appends "<module> <export>" to the file named by ORVA_STUB_RECORD. ORVA_STUB_REFUSE
// names a module whose CanClose refuses; when the call named by ORVA_STUB_NOTIFY_ON is made,
// "ready" is written to the descriptor ORVA_STUB_NOTIFY_FD.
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

} // namespace

extern "C" {

__attribute__((visibility("default"))) int Init(int) {
    Record("Init");
    return 1;
}

__attribute__((visibility("default"))) void Term(int) {
    Record("Term");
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
    Record("LoadModulePane");
    return 1;
}

__attribute__((visibility("default"))) int GetIconResourceID(int* id) {
    Record("GetIconResourceID");
    *id = 128;
    return 1;
}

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
