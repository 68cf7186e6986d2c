// ASN.1 decoding through text2pcap and tshark: the hex dump, the two tool runs with a time
// limit, and the cut of tshark's output at its link-layer line.
#include "Cores/database/ASN1Handler.h"

#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_timeLimitMs{CASN1Handler::kDefaultTimeLimitMs};

std::string JoinArgs(const std::vector<std::string>& argv, size_t from) {
    std::string s;
    for (size_t i = from; i < argv.size(); ++i) {
        if (!s.empty())
            s += ' ';
        s += argv[i];
    }
    return s;
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

// A new empty file from a template ending in XXXXXX and the suffix; the name it got replaces
// the template.
bool MakeTempFile(std::string& path, int suffixLength) {
    const int fd = mkostemps(path.data(), suffixLength, O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

CASN1Handler* CASN1Handler::Instance() {
    static CASN1Handler handler;
    return &handler;
}

CASN1Handler::CASN1Handler()
    : m_protocols{
          {"NB_RRC_BCCH_BCH_DUMP", "LTE-RRC.BCCH.BCH.NB"},
          {"NB_RRC_BCCH_DL_SCH_DUMP", "LTE-RRC.BCCH.DL.SCH.NB"},
          {"NB_RRC_DL_CCCH_DUMP", "LTE-RRC.DL.CCCH.NB"},
          {"NB_RRC_DL_DCCH_DUMP", "LTE-RRC.DL.DCCH.NB"},
          {"NB_RRC_DL_PCCH_DUMP", "LTE-RRC.DL.PCCH.NB"},
          {"NB_RRC_UL_CCCH_DUMP", "LTE-RRC.UL.CCCH.NB"},
          {"NB_RRC_UL_DCCH_DUMP", "LTE-RRC.UL.DCCH.NB"},
          {"LTE_RRC_BCCH_BCH_DUMP", "LTE-RRC.BCCH.BCH"},
          {"LTE_RRC_BCCH_DL_SCH_DUMP", "LTE-RRC.BCCH.DL.SCH"},
          {"LTE_RRC_BCCH_DL_SCH_BR_DUMP", "LTE-RRC.BCCH.DL.SCH.BR"},
          {"LTE_RRC_DL_CCCH_DUMP", "LTE-RRC.DL.CCCH"},
          {"LTE_RRC_DL_DCCH_DUMP", "LTE-RRC.DL.DCCH"},
          {"LTE_RRC_DL_PCCH_DUMP", "LTE-RRC.DL.PCCH"},
          {"LTE_RRC_SC_MCCH_DUMP", "LTE-RRC.SC.MCCH"},
          {"LTE_RRC_UL_CCCH_DUMP", "LTE-RRC.UL.CCCH"},
          {"LTE_RRC_UL_DCCH_DUMP", "LTE-RRC.UL.DCCH"},
          {"EPS_SECURITY_DUMP", "NAS-EPS"},
          {"EPS_PLAIN_DUMP", "NAS-EPS_plain"},
          {"IP_PKG_DUMP", "IP"},
      } {}

int CASN1Handler::IsAsn1Message(const std::string& name) const {
    return m_protocols.count(name) != 0 ? 1 : 0;
}

int CASN1Handler::GetProtString(const std::string& name, std::string& protocol) const {
    const auto it = m_protocols.find(name);
    if (it == m_protocols.end())
        return 0;
    protocol = it->second;
    return 1;
}

std::string CASN1Handler::DissectorName(const std::string& protocol) {
    // The dissector tables of the installed tshark know the paging channels by other names.
    if (protocol == "LTE-RRC.DL.PCCH")
        return "lte-rrc.pcch";
    if (protocol == "LTE-RRC.DL.PCCH.NB")
        return "lte-rrc.pcch.nb";
    return protocol;
}

bool CASN1Handler::GetWiresharkPath(std::string& folder) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = end > start ? list.substr(start, end - start) : ".";
        const std::string tool = Platform::JoinPath(dir, "tshark");
        struct stat st {};
        if (stat(tool.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(tool.c_str(), X_OK) == 0) {
            folder = dir;
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string CASN1Handler::BuildHexDump(const std::string& hex) {
    std::string dump = "\n";
    unsigned offset = 0;
    char number[16];
    std::snprintf(number, sizeof number, "%04x ", offset);
    dump += number;
    for (size_t i = 0; i < hex.size(); ++i) {
        if (i != 0 && i % 32 == 0) {
            offset += 16;
            std::snprintf(number, sizeof number, " \n%04x ", offset);
            dump += number;
        } else if (i != 0 && i % 2 == 0) {
            dump += ' ';
        }
        dump += hex[i];
    }
    dump += ' ';
    return dump;
}

bool CASN1Handler::RunCMDLine(const std::vector<std::string>& argv, std::string& error) {
    const std::string line = JoinArgs(argv, 0);
    // A process group of its own, so that a time-out ends the tool with anything it started.
    const ProcessRun run = RunProcess(argv, GetTimeLimitMs(), false);
    if (!run.started) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunCMDLine"),
                     "run CMD error: %s, reason:%d", line.c_str(), run.error);
        return false;
    }
    if (run.timedOut) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunCMDLine"),
                     "Waitting for process %s failed!", line.c_str());
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunCMDLine"),
                     "%s did not end within %u ms and was ended", line.c_str(), GetTimeLimitMs());
        error = "Error decoding the NAS Message\nPlease contact the DUNO team";
        return false;
    }
    return true;
}

bool CASN1Handler::RunExecFile(const std::vector<std::string>& argv, std::string& output,
                               std::vector<std::string>* messages) {
    ProcessRun run = RunProcess(argv, GetTimeLimitMs(), true);
    if (run.pipeFailed) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunExecFile"), "create pipe error!");
        if (messages)
            messages->push_back("create pipe error ");
        else
            Platform::ShowMessage("create pipe error ");
        return false;
    }
    if (!run.started) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunExecFile"),
                     "create process failed!");
        return false;
    }
    output = Platform::Text::IsValidUtf8(run.output)
                 ? std::move(run.output)
                 : Platform::Text::Cp936ToUtf8(run.output);
    if (run.timedOut) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunExecFile"),
                     "%s did not end within %u ms and was ended", JoinArgs(argv, 0).c_str(),
                     GetTimeLimitMs());
        return false;
    }
    return true;
}

int CASN1Handler::DecodeASN1Message(const std::string& protocol, const uint8_t* data, int length,
                                    std::string& text) {
    std::vector<std::string> messages;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string folder;
        if (!GetWiresharkPath(folder))
            return 0;

        static const char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(length > 0 ? static_cast<size_t>(length) * 2 : 0);
        for (int i = 0; i < length; ++i) {
            hex += kDigits[data[i] >> 4];
            hex += kDigits[data[i] & 0x0F];
        }

        // Names unique per call, so that no other decode, here or in another running copy,
        // reads or removes these files.
        const std::string temp = Platform::JoinPath(Platform::HomeFolder(), "temp");
        std::string dumpPath = Platform::JoinPath(temp, "out-XXXXXX.txt");
        std::string capturePath = Platform::JoinPath(temp, "out-XXXXXX.out");
        bool written = false;
        if (MakeTempFile(dumpPath, 4)) {
            if (FILE* f = std::fopen(dumpPath.c_str(), "wb")) {
                const std::string dump = BuildHexDump(hex);
                written = std::fwrite(dump.data(), 1, dump.size(), f) == dump.size();
                written = std::fclose(f) == 0 && written;
            }
        }
        written = written && MakeTempFile(capturePath, 4);
        if (!written) {
            RemoveFile(dumpPath);
            char box[1024];
            std::snprintf(box, sizeof box,
                          "Can't creat file at: %s please make sure you have write permissions",
                          dumpPath.c_str());
            messages.push_back(box);
        } else {
            const std::vector<std::string> convert = {
                Platform::JoinPath(folder, "text2pcap"), "-l", "147", "--", dumpPath, capturePath};
            std::string output;
            bool ok = RunCMDLine(convert, text);
            if (!ok) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "DecodeASN1Message"),
                             "run command error: %s, %s, %s", convert[0].c_str(),
                             JoinArgs(convert, 1).c_str(), text.c_str());
            } else {
                const std::string option = "uat:user_dlts:\"User 0 (DLT=147)\",\"" +
                                           DissectorName(protocol) + "\",\"0\",\"\",\"0\",\"\"";
                const std::vector<std::string> dissect = {
                    Platform::JoinPath(folder, "tshark"), "-V", "-r", capturePath, "-o", option};
                ok = RunExecFile(dissect, output, &messages);
            }
            RemoveFile(dumpPath);
            RemoveFile(capturePath);
            if (ok) {
                std::string decoded = output;
                const size_t marker = decoded.find("DLT: 147");
                if (marker != std::string::npos)
                    decoded.erase(0, marker);
                const size_t lineFeed = decoded.find('\n');
                if (lineFeed != std::string::npos)
                    decoded.erase(0, lineFeed);
                text = "\r\n" + hex + "\r\n\r\n" + decoded;
                result = 1;
            }
        }
    }
    // Shown once the lock is released, so that no other decode waits behind a message box.
    for (const std::string& message : messages)
        Platform::ShowMessage(message);
    return result;
}

void CASN1Handler::SetTimeLimitMs(uint32_t ms) {
    g_timeLimitMs.store(ms);
}

uint32_t CASN1Handler::GetTimeLimitMs() {
    return g_timeLimitMs.load();
}
