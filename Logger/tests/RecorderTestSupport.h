// What the recorder tests share: a temporary home with settings, captured boxes and log lines,
// messages fed through the real dispatcher, and logs and indexes read back from disk.
#pragma once

#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Logger/Logger.h"
#include "Logger/tests/BoxRecorder.h"
#include "Platform/UserNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace recorder_test {

namespace fs = std::filesystem;

// Collects message boxes while it lives; they answer at once.
class CBoxes : public CBoxRecorder {
public:
    // The notifier returned here is put back by the destructor, so nested recorders must end in
    // the reverse order of their creation.
    CBoxes() { m_previous = Platform::SetUserNotifier(this); }
    ~CBoxes() override { Platform::SetUserNotifier(m_previous); }

private:
    Platform::IUserNotifier* m_previous = nullptr;
};

// One message as the log reader delivers it. offset and length describe the stretch of file the
// reader consumed for it, measured from file positions, so length need not equal payload.size().
struct Record {
    uint64_t number = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    std::vector<uint8_t> payload;
    int device = 0;
};

// Every whole record of a finished log, in file order.
inline std::vector<Record> ReadRecords(const std::string& path) {
    std::vector<Record> out;
    CLogFile log;
    // A log that does not open gives the same empty list as a log without records.
    if (!log.Open(path, 0, 0, 1))
        return out;
    CKEVOMessage message;
    for (;;) {
        // Taken before the read, because GetNextMessage moves the position; the difference
        // afterwards is the record's length.
        const uint64_t offset = log.GetPosition();
        try {
            if (!log.GetNextMessage(message))
                break;
        } catch (const std::exception&) {
            // A read that throws ends the list like the end of the file does; records read before
            // it are kept.
            break;
        }
        Record r;
        r.number = message.m_MessageNumber;
        r.offset = offset;
        r.length = static_cast<uint32_t>(log.GetPosition() - offset);
        // Copied out because the same message object is filled again on the next round.
        r.payload.assign(message.GetPayload(), message.GetPayload() + message.GetLength());
        r.device = message.m_Device;
        out.push_back(std::move(r));
    }
    return out;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian whatever the machine: bytes 78 56 34 12 give 0x12345678. Each byte is widened
// before its shift, so a high top byte cannot overflow int.
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline std::string IndexOf(std::string path) {
    return path.substr(0, path.size() - 3) + "lif";
}

// The elements of the index beside the log at path, read raw.
inline std::vector<DescrElement> ReadIndex(const std::string& logPath) {
    const std::vector<uint8_t> bytes = ReadBytes(IndexOf(logPath));
    std::vector<DescrElement> out;
    // Elements are 16 bytes: number in 8, offset in 4, length in 4. An incomplete tail is ignored,
    // so 40 bytes after the header give two elements, and a file shorter than the header gives
    // none.
    for (size_t at = CLogDescrFile::kHeaderSize; at + 16 <= bytes.size(); at += 16) {
        DescrElement e;
        e.number = U32(&bytes[at]) | (static_cast<uint64_t>(U32(&bytes[at + 4])) << 32);
        e.offset = U32(&bytes[at + 8]);
        e.length = U32(&bytes[at + 12]);
        out.push_back(e);
    }
    return out;
}

// The index describes the records exactly.
inline void ExpectIndexMatches(const std::string& logPath) {
    const std::vector<Record> records = ReadRecords(logPath);
    const std::vector<DescrElement> index = ReadIndex(logPath);
    // ASSERT leaves this function on a size mismatch, which keeps the loop below from indexing
    // past the shorter list. The calling test carries on after it.
    ASSERT_EQ(index.size(), records.size()) << logPath;
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(index[i].number, records[i].number) << logPath << " #" << i;
        EXPECT_EQ(index[i].offset, records[i].offset) << logPath << " #" << i;
        EXPECT_EQ(index[i].length, records[i].length) << logPath << " #" << i;
    }
}

inline std::vector<std::string> LogsIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. Subfolders
    // are not searched.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".vtq")
            out.push_back(entry.path().string());
    // Directory order is unspecified; sorting lets tests address logs by position.
    std::sort(out.begin(), out.end());
    return out;
}

// count messages of payload bytes through the dispatcher; byte 0..3 carry the tag.
inline void Feed(int count, int payload, uint32_t tag = 0, int device = 0) {
    // At least four bytes, so that the tag always fits: Feed(3, 0, 10) sends three messages of 4
    // bytes tagged 10, 11 and 12.
    std::vector<uint8_t> bytes(static_cast<size_t>(payload < 4 ? 4 : payload), 0x5A);
    for (int i = 0; i < count; ++i) {
        const uint32_t value = tag + static_cast<uint32_t>(i);
        std::memcpy(bytes.data(), &value, 4);
        auto* m = new CKEVOMessage(1, 1, device, bytes.data(), static_cast<int>(bytes.size()),
                                   1000 + value, 1);
        CDispatcher::Instance()->HandleMessage(m);
    }
}

// Polls every 2 ms until done() holds or the time is up. The condition is tested before the clock,
// so it is evaluated at least once even with ms at 0.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool WaitForCount(CLogger& logger, uint64_t count) {
    // At least, not exactly: the counter may pass the wanted value between two polls.
    return WaitFor([&] { return logger.GetMessageCount() >= count; });
}

// Sends a bus message and answers the result.
template <typename M> long SendBus(M* message) {
    const long result = message->Send();
    return result;
}

// A temporary home whose settings the recorder reads; the settings object is the process's.
class RecorderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // One settings file for the process, removed when it ends.
        struct CConfigFolder {
            std::string path;
            CConfigFolder() {
                // A writable array, because mkdtemp replaces the X characters in place.
                char folder[] = "/tmp/orva-logger-config-XXXXXX";
                EXPECT_NE(mkdtemp(folder), nullptr);
                path = folder;
            }
            ~CConfigFolder() {
                // The error code overload keeps a failed removal from throwing out of a
                // destructor.
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        };
        // Created by the first test's SetUp and shared by all later ones, so every setting below
        // is written again to undo what an earlier test changed.
        static const CConfigFolder folder;
        const std::string config = folder.path + "/orva.xml";
        m_config = CXmlConfig::Instance(config.c_str());
        m_config->WriteProfileStringW("Logger", "LogPath", "");
        m_config->WriteProfileInt("Logger", "NameRule", 0);
        m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 600);
        m_config->WriteProfileInt("Logger", "MinFreeDiskSpace", 0);
        m_config->WriteProfileInt("Logger", "DiskFullOperation", 0);
    }

    std::string Folder() const { return m_home / "vantrace_data"; }

    // A local and UTC clock that moves step seconds per call.
    CLogger::Hooks ClockHooks(int step = 0) {
        // Only the step is set; the tick carries on from earlier calls within the same test.
        m_step = step;
        CLogger::Hooks hooks;
        // The hook uses this fixture's members, so it must not be called after the fixture is
        // gone.
        hooks.clock = [this](bool local, SYSTEMTIME& t) {
            t = SYSTEMTIME{};
            t.wYear = 2026;
            t.wMonth = 12;
            t.wDay = 19;
            t.wHour = local ? 17 : 9;
            t.wMinute = 30;
            // fetch_add returns the old value, so the first call gives second 0. Only the seconds
            // move and they wrap: a step of 25 gives 0, 25, 50, 15, all in minute 30. Local and
            // UTC calls draw on the same tick.
            t.wSecond = static_cast<uint16_t>(m_tick.fetch_add(m_step) % 60);
            t.wMilliseconds = 123;
        };
        return hooks;
    }

    CTempHome m_home;
    CXmlConfig* m_config = nullptr;
    std::atomic<int> m_tick{0};
    int m_step = 0;
};

} // namespace recorder_test
