// ASN.1 decoding through one long-running tshark per dissector: each decode writes a pcap record
// and an empty marker record into its standard input and takes the output from the record's
// "Frame <n>:" line to the marker's, cut at the link-layer line.
#include "Cores/database/ASN1Handler.h"

#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns an encoded protocol payload into the text tshark prints for it, with a hex copy in front.
// DecodeASN1Message finds tshark on the PATH, takes a running process from Acquire, lets Prepare
// drop idle output, has Decode send the payload and collect the answer, and hands the process to
// Retire. Answers are matched to requests by frame number alone, so a process that breaks the
// sequence is ended and a new one counts from 1 again. One mutex is held for the whole decode, so
// requests run one after another. The remaining methods look up protocol names and run tools once.
extern char** environ;

namespace {

// Atomic because it is read and set without the handler's lock; Decode reads it once at its start,
// so a change counts from the next decode.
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

// Low byte first whatever the host's byte order: 0xA1B2C3D4 is written as D4 C3 B2 A1.
void PutLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutLe16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// The pcap global header for the user link type the dissector option names.
std::string GlobalHeader() {
    std::string header;
    // The magic number tells the reader the byte order of all later fields, so everything after it
    // must be written low byte first as well. The fields add up to 24 bytes.
    PutLe32(header, 0xA1B2C3D4u);
    PutLe16(header, 2);
    PutLe16(header, 4);
    PutLe32(header, 0);
    PutLe32(header, 0);
    PutLe32(header, 0xFFFF);
    // The link type must agree with the DLT=147 in the option built by Start and with the "DLT:
    // 147" that DecodeASN1Message looks for.
    PutLe32(header, 147);
    return header;
}

// A record is a 16-byte header (two timestamp words, left 0, then captured and original length)
// followed by the data. With length 0 only the header is written and data may be null, which is
// how the marker is made.
void PutRecord(std::string& out, const uint8_t* data, uint32_t length) {
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, length);
    PutLe32(out, length);
    if (length != 0)
        out.append(reinterpret_cast<const char*>(data), length);
}

// The frame number of a "Frame <n>: ..." line, 0 for any other line.
uint32_t FrameNumberOf(const char* line, size_t length) {
    // "Frame 12: 60 bytes" gives 12; "Frame 12 bytes" and "Frame : x" give 0, since at least one
    // digit and a colon right after the digits are required.
    static const char kPrefix[] = "Frame ";
    const size_t prefix = sizeof kPrefix - 1;
    if (length <= prefix || std::memcmp(line, kPrefix, prefix) != 0)
        return 0;
    uint64_t number = 0;
    size_t i = prefix;
    // The bound on number stops the loop before the 64-bit value could overflow. For "Frame
    // 99999999999:" it stops after ten digits with a digit still next, so the colon test turns the
    // line down.
    for (; i < length && line[i] >= '0' && line[i] <= '9' && number < 0xFFFFFFFFu; ++i)
        number = number * 10 + static_cast<uint64_t>(line[i] - '0');
    if (i == prefix || i >= length || line[i] != ':' || number > 0xFFFFFFFFu)
        return 0;
    return static_cast<uint32_t>(number);
}

// Writes into a pipe whose reader may have gone: the broken pipe comes back as EPIPE, never as a
// signal that would end this process.
ssize_t WriteNoSignal(int fd, const char* data, size_t length) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must not be
    // swallowed below.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    // The mask is changed for the calling thread only, which is also the thread a broken pipe
    // signals.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t written = ::write(fd, data, length);
    const int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        // Takes the signal this write raised, with a zero timeout so that it does not wait. Left
        // pending, it would be delivered as soon as the old mask is restored.
        const timespec zero{};
        sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The signal calls may have changed errno, and the callers decide by it whether to retry or to
    // give up.
    errno = error;
    return written;
}

} // namespace

// One running tshark reading pcap from its standard input. Frames are numbered by tshark from 1;
// every decode sends two (the record and the marker), so the record of a decode is always odd.
class CAsn1Dissector {
public:
    CAsn1Dissector(std::string folder, std::string dissector)
        : m_folder(std::move(folder)), m_dissector(std::move(dissector)) {}
    ~CAsn1Dissector() { End(); }
    CAsn1Dissector(const CAsn1Dissector&) = delete;
    CAsn1Dissector& operator=(const CAsn1Dissector&) = delete;

    const std::string& Name() const { return m_dissector; }
    const std::string& Folder() const { return m_folder; }
    // True means that a process was started and not yet ended here. One that died by itself still
    // counts as running until Prepare or Decode reads or writes its pipes.
    bool Running() const { return m_process != nullptr; }
    int Pid() const { return m_process ? m_process->Pid() : 0; }

    bool Start();
    enum class EIdle { Ready, Exited, OutOfTurn };
    // Takes what came while idle; a process that is gone or spoke out of turn is ended.
    EIdle Prepare();
    // The output of one record, from its "Frame" line to the marker's; false (and the process
    // ended) when it exits, stays silent for the limit or answers out of turn.
    bool Decode(const uint8_t* data, uint32_t length, std::string& detail);
    // Ends the process with its group.
    void End();

private:
    enum class EScan { More, Done, OutOfTurn };
    // Looks at the whole lines not yet seen and follows the frame numbers; detail is filled only
    // when the answer is Done.
    EScan Scan(uint32_t record, std::string& detail);
    bool Fail(const char* why);

    const std::string m_folder; // of the tshark it runs
    const std::string m_dissector;
    std::shared_ptr<CProcessHandle> m_process;
    int m_input = -1;
    int m_output = -1;
    uint32_t m_sent = 0;  // frames written
    uint32_t m_seen = 0;  // the last frame line read
    std::string m_buffer; // output not yet consumed
    size_t m_scanned = 0; // m_buffer up to here holds only whole lines already looked at
    size_t m_recordAt = std::string::npos; // where the current record's output begins
};

// Ends an earlier process first, so it also serves as a restart. When it answers false, no process
// and no pipe is left open.
bool CAsn1Dissector::Start() {
    End();
    const std::string tshark = Platform::JoinPath(m_folder, "tshark");
    // Ties link type 147 to the wanted dissector. The header and trailer sizes of 0 pass the whole
    // record to it.
    const std::string option =
        "uat:user_dlts:\"User 0 (DLT=147)\",\"" + m_dissector + "\",\"0\",\"\",\"0\",\"\"";
    // -l makes tshark flush after each packet; without it an answer could sit in its output buffer
    // until the time limit. -V prints the full detail tree that is returned, -n turns name lookups
    // off, and "-r -" reads the capture from standard input.
    const std::vector<std::string> argv = {tshark, "-l", "-n", "-V", "-r", "-", "-o", option};
    int input[2];
    int output[2];
    // Close-on-exec keeps other child processes from inheriting these ends. A stray copy of the
    // write end would keep tshark's input open after it is closed here.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CAsn1Dissector", "Start"), "create pipe error!");
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CAsn1Dissector", "Start"), "create pipe error!");
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copies made on 0 and 1 do not carry the close-on-exec flag, so they survive into tshark.
    // Errors go to /dev/null because nobody reads them, and all higher descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // The handling of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to be
    // reset.
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    // Blocked and ignored signals would otherwise pass on to tshark, which might then not react to
    // being told to end.
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    // A group of its own, so that ending it also ends anything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends are already closed on this side, whether the start worked or not. With
    // output[1] still open here, a read would not report the end of output when tshark exits.
    if (error != 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CAsn1Dissector", "Start"),
                     "run CMD error: %s, reason:%d", tshark.c_str(), error);
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    m_process = std::make_shared<CProcessHandle>(pid);
    // Both ends are made non-blocking below. Prepare reads until nothing is left, and Decode must
    // not hang in a large write while tshark itself waits for its output to be read.
    m_input = input[1];
    m_output = output[0];
    ::fcntl(m_input, F_SETFL, ::fcntl(m_input, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    // A new tshark numbers from 1 again, so the counters, the buffer and the positions in it must
    // all start afresh.
    m_sent = m_seen = 0;
    m_buffer.clear();
    m_scanned = 0;
    m_recordAt = std::string::npos;
    // An empty pipe takes the 24 bytes at once; what tshark then makes of them shows at the
    // first decode.
    const std::string header = GlobalHeader();
    if (WriteNoSignal(m_input, header.data(), header.size()) != static_cast<ssize_t>(header.size()))
        return Fail("did not take the capture header");
    Logging::Log(LOG_INFO, LOG_LOCATION("CAsn1Dissector", "Start"), "tshark %d started for %s",
                 static_cast<int>(pid), m_dissector.c_str());
    return true;
}

// Can be called repeatedly: the handle is dropped and the descriptors are set to -1, so a second
// call finds nothing to do.
void CAsn1Dissector::End() {
    if (m_process) {
        m_process->Terminate();
        m_process->Wait(1000);
        m_process.reset();
    }
    if (m_input >= 0)
        ::close(m_input);
    if (m_output >= 0)
        ::close(m_output);
    m_input = m_output = -1;
}

bool CAsn1Dissector::Fail(const char* why) {
    // Logged before End, because Pid() gives 0 once the process handle is dropped.
    Logging::Log(LOG_WARN, LOG_LOCATION("CAsn1Dissector", "Decode"),
                 "tshark %d for %s %s and was ended", Pid(), m_dissector.c_str(), why);
    End();
    return false;
}

CAsn1Dissector::EScan CAsn1Dissector::Scan(uint32_t record, std::string& detail) {
    while (true) {
        // Only lines that are complete are examined. A partial line stays in the buffer from
        // m_scanned on and is read again when its rest has come.
        const size_t lineFeed = m_buffer.find('\n', m_scanned);
        if (lineFeed == std::string::npos)
            return EScan::More;
        const size_t lineStart = m_scanned;
        m_scanned = lineFeed + 1;
        const uint32_t frame = FrameNumberOf(m_buffer.data() + lineStart, lineFeed - lineStart);
        if (frame == 0)
            continue;
        // Frames must follow one another without a gap and may not run ahead of what was sent. In
        // the second decode the record is 3, the marker 4 and m_sent 4: after m_seen 2 only 3 and
        // then 4 are accepted.
        if (frame != m_seen + 1 || frame > m_sent)
            return EScan::OutOfTurn;
        m_seen = frame;
        if (frame == record) {
            m_recordAt = lineStart;
        } else if (frame == record + 1 && m_recordAt != std::string::npos) {
            // The cut ends where the marker's "Frame" line starts, so the detail holds the
            // record's output and nothing of the marker.
            detail.assign(m_buffer, m_recordAt, lineStart - m_recordAt);
            // The marker's own lines are looked at, and dropped, while the next record comes.
            m_buffer.erase(0, m_scanned);
            m_scanned = 0;
            m_recordAt = std::string::npos;
            return EScan::Done;
        }
    }
}

CAsn1Dissector::EIdle CAsn1Dissector::Prepare() {
    if (!Running())
        return EIdle::Exited;
    // Whatever came since the last answer belongs to the last marker; anything else is out of
    // turn.
    char chunk[65536];
    // The pipe is non-blocking, so the loop ends with a read error as soon as nothing is waiting;
    // a result of 0 means that tshark has closed its output.
    while (true) {
        const ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got > 0) {
            m_buffer.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            Fail("exited while idle");
            return EIdle::Exited;
        }
        if (errno == EINTR)
            continue;
        break;
    }
    std::string unused;
    m_recordAt = std::string::npos;
    // After a finished decode m_seen equals m_sent, so any further "Frame" line counts as out of
    // turn. The record number passed lies beyond m_sent, hence Scan cannot answer Done here.
    if (Scan(m_sent + 1, unused) == EScan::OutOfTurn) {
        Fail("answered out of turn");
        return EIdle::OutOfTurn;
    }
    // Whole lines are dropped, but an incomplete last line stays, since its rest may still arrive
    // during the next decode.
    m_buffer.erase(0, m_scanned);
    m_scanned = 0;
    return EIdle::Ready;
}

bool CAsn1Dissector::Decode(const uint8_t* data, uint32_t length, std::string& detail) {
    if (!Running())
        return false;
    char chunk[65536];
    std::string request;
    PutRecord(request, data, length);
    // The end of a frame's output cannot be told from the output itself. The "Frame" line of this
    // empty record shows that everything before it is complete.
    PutRecord(request, nullptr, 0);
    const uint32_t record = m_sent + 1;
    // Raised before anything is written, because Scan turns down frames above m_sent. A failure on
    // the way ends the process, so the count cannot go wrong for later requests.
    m_sent += 2;
    size_t written = 0;
    const uint32_t limit = CASN1Handler::GetTimeLimitMs();
    auto silentSince = std::chrono::steady_clock::now();
    while (true) {
        const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - silentSince)
                                   .count();
        // The limit covers silence and not the whole decode: each piece of output restarts the
        // clock, so a long answer may take longer than the limit in total. Writing does not
        // restart it.
        if (waited >= limit)
            return Fail("stayed silent");
        pollfd fds[2] = {{m_output, POLLIN, 0}, {m_input, POLLOUT, 0}};
        // Once the request is written the input is no longer polled. It would be reported writable
        // at once each time and turn the wait into a busy loop.
        const nfds_t count = written < request.size() ? 2 : 1;
        // The remaining time is above 0 here because of the check before it: with a limit of 5000
        // and 1200 ms waited, poll gets 3800.
        const int ready = ::poll(fds, count, static_cast<int>(limit - waited));
        if (ready < 0 && errno != EINTR)
            return Fail("could not be waited for");
        // A time-out or an interrupting signal goes back to the top, where the elapsed time
        // decides.
        if (ready <= 0)
            continue;
        // Errors on the input are also answered with a write, so that a broken pipe shows as EPIPE
        // and ends the decode. A short write is continued from written in the next round, in turn
        // with reading.
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put =
                WriteNoSignal(m_input, request.data() + written, request.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            else if (put < 0 && errno != EAGAIN && errno != EINTR)
                return Fail("exited");
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got == 0)
                return Fail("exited");
            if (got < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    return Fail("exited");
                continue;
            }
            m_buffer.append(chunk, static_cast<size_t>(got));
            silentSince = std::chrono::steady_clock::now();
            switch (Scan(record, detail)) {
            case EScan::Done:
                // The counters alone would accept a marker line that comes before the request is
                // fully written, yet it cannot be the answer to it.
                if (written == request.size())
                    return true;
                return Fail("answered out of turn");
            case EScan::OutOfTurn:
                return Fail("answered out of turn");
            case EScan::More:
                break;
            }
        }
    }
}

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

// The name must match a key of the table exactly, including case; GetProtString uses the same
// table and leaves protocol unchanged for an unknown name.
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
    // The comparison includes the end of the list, so a trailing colon yields one last empty entry
    // and an empty PATH is searched as ".".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        // An empty entry stands for the current directory: "/usr/bin::/opt" is searched as
        // "/usr/bin", "." and "/opt".
        const std::string dir = end > start ? list.substr(start, end - start) : ".";
        const std::string tool = Platform::JoinPath(dir, "tshark");
        struct stat st {};
        // A directory called tshark or a file without execute permission is passed over and the
        // search goes on.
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

// True means that the tool started and ended in time; its exit code is not looked at. The error
// text is set only on a time-out and stays as it was when the start fails.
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
        // With a message list the text is collected for the caller; without one it is shown to the
        // user right away.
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
    // Valid UTF-8 is kept as it is and anything else is converted from code page 936. This comes
    // before the time-out check, so output is set even when the answer is false.
    output = Platform::Text::IsValidUtf8(run.output) ? std::move(run.output)
                                                     : Platform::Text::Cp936ToUtf8(run.output);
    if (run.timedOut) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CASN1Handler", "RunExecFile"),
                     "%s did not end within %u ms and was ended", JoinArgs(argv, 0).c_str(),
                     GetTimeLimitMs());
        return false;
    }
    return true;
}

CASN1Handler::~CASN1Handler() {
    m_dissectors.clear();
}

// The caller must hold m_lock. The list owns the result, which is null when tshark cannot be
// started.
CAsn1Dissector* CASN1Handler::Acquire(const std::string& folder, const std::string& dissector) {
    for (auto it = m_dissectors.begin(); it != m_dissectors.end(); ++it) {
        // The folder is compared too, because a changed PATH may lead to another tshark.
        if ((*it)->Name() != dissector || (*it)->Folder() != folder)
            continue;
        if (!(*it)->Running() && !(*it)->Start()) {
            m_dissectors.erase(it);
            return nullptr;
        }
        // splice moves the entry to the front without copying it, so pointers to it stay valid.
        // The front is thus the one used last and the back the one unused for longest.
        m_dissectors.splice(m_dissectors.begin(), m_dissectors, it);
        return m_dissectors.front().get();
    }
    // Room is made before the new process starts, so the limit holds at every moment; removing an
    // entry ends its process through the destructor.
    while (m_dissectors.size() >= kMaxDissectors)
        m_dissectors.pop_back();
    auto fresh = std::make_unique<CAsn1Dissector>(folder, dissector);
    if (!fresh->Start())
        return nullptr;
    m_dissectors.push_front(std::move(fresh));
    return m_dissectors.front().get();
}

void CASN1Handler::Retire(CAsn1Dissector* dissector, bool restart) {
    // A failed process is gone; a restart starts the next one now, so that its start-up runs
    // while nobody waits.
    if (restart)
        dissector->Start();
    // The entry is destroyed here if it has no process, so the caller must not use the pointer
    // after this call.
    if (!dissector->Running())
        m_dissectors.remove_if([dissector](const auto& d) { return d.get() == dissector; });
}

int CASN1Handler::DecodeASN1Message(const std::string& protocol, const uint8_t* data, int length,
                                    std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string folder;
    if (!GetWiresharkPath(folder))
        return 0;
    // A zero or negative length becomes an empty record, and data is then not read.
    const uint32_t size = length > 0 ? static_cast<uint32_t>(length) : 0;

    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(static_cast<size_t>(size) * 2);
    // The high half of each byte comes first: 0x3A becomes "3A".
    for (uint32_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0F];
    }

    const std::string dissectorName = DissectorName(protocol);
    CAsn1Dissector* dissector = Acquire(folder, dissectorName);
    if (dissector == nullptr)
        return 0;
    switch (dissector->Prepare()) {
    case CAsn1Dissector::EIdle::Ready:
        break;
    case CAsn1Dissector::EIdle::Exited:
        // Ended while nobody asked (killed, crashed): this request starts the next one.
        if (!dissector->Start()) {
            Retire(dissector, false);
            return 0;
        }
        break;
    case CAsn1Dissector::EIdle::OutOfTurn:
        Retire(dissector, false);
        return 0;
    }
    std::string output;
    const bool ok = dissector->Decode(data, size, output);
    // An IP dissection reads earlier packets of its process (streams, reassembly): each one
    // gets a fresh process.
    Retire(dissector, ok && protocol == "IP");
    // Until this point text is untouched, so a caller that gets 0 still has its old content.
    if (!ok)
        return 0;
    std::string decoded = Platform::Text::IsValidUtf8(output) ? std::move(output)
                                                              : Platform::Text::Cp936ToUtf8(output);
    // Everything through the line with the link type is removed, which leaves the dissector's own
    // tree. If that line is missing, only the first line, the "Frame" line, is cut.
    const size_t marker = decoded.find("DLT: 147");
    if (marker != std::string::npos)
        decoded.erase(0, marker);
    const size_t lineFeed = decoded.find('\n');
    if (lineFeed != std::string::npos)
        decoded.erase(0, lineFeed);
    // The result starts with the hex digits on a line of their own, then an empty line, then the
    // decoded tree.
    text = "\r\n" + hex + "\r\n\r\n" + decoded;
    return 1;
}

// Waits for a decode in progress, which holds the same lock. The next decode starts its process
// anew through Acquire.
void CASN1Handler::EndDissectors() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dissectors.clear();
}

std::map<std::string, int> CASN1Handler::DissectorPids() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::map<std::string, int> pids;
    for (const auto& dissector : m_dissectors)
        if (dissector->Running())
            pids[dissector->Name()] = dissector->Pid();
    return pids;
}

void CASN1Handler::SetTimeLimitMs(uint32_t ms) {
    g_timeLimitMs.store(ms);
}

uint32_t CASN1Handler::GetTimeLimitMs() {
    return g_timeLimitMs.load();
}
