// Fuzz target of the command engine's input side: the stream is cut into reads, scanned into
// messages and each message parsed and checked against a fixed temporary home. Every reply must
// be one line of valid JSON with a result; nothing may crash or leak.
#include "Steerhub/CommandParser.h"
#include "Steerhub/CommandScanner.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A home with what the path rules look at: an archive, a database, a folder, a link out, a FIFO.
// Kept until the very end: the exit handler below removes the folder after static destructors.
const std::string& FuzzHome() {
    static const std::string* const home = new std::string([] {
        char pattern[] = "/tmp/orva-fuzz-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        const std::string path = made ? made : "/tmp";
        std::ofstream(path + "/old.zip") << "PK\x03\x04";
        std::ofstream(path + "/reports.txt") << "DbVersion\n12\n<end>\n";
        std::ofstream(path + "/plain.txt") << "text\n";
        std::filesystem::create_directories(path + "/logs");
        std::error_code ec;
        std::filesystem::create_symlink("/tmp", path + "/away", ec);
        mkfifo((path + "/pipe").c_str(), 0600);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(FuzzHome(), e);
        });
        return path;
    }());
    return *home;
}

void CheckReply(const std::string& reply) {
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        __builtin_trap();
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        Json::CharReaderBuilder::strictMode(&b.settings_);
        return b;
    }();
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(reply.data(), reply.data() + reply.size() - 1, &root, &errors) ||
        !root.isObject() || !root["result"].isString() || !root["accepted"].isInt())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string& home = FuzzHome();
    // Byte 0: the read size and how the queue answers.
    const size_t cut = 1 + (data[0] & 0x3F);
    const uint8_t queueMode = data[0] >> 6;
    ++data;
    --size;
    int queued = 0;
    const CCommandParser::EnqueueFn enqueue = [&](const SCommand& command) {
        if (command.kind < CMD_START || command.kind > CMD_OTHER)
            __builtin_trap();
        if (queueMode == 1 && queued >= 2)
            return EEnqueueResult::FULL;
        if (queueMode == 2 && command.kind != CMD_OTHER && queued % 2)
            return EEnqueueResult::REPEAT;
        ++queued;
        return EEnqueueResult::QUEUED;
    };
    CCommandScanner scanner;
    std::string text;
    for (size_t at = 0; at < size; at += cut) {
        scanner.Feed(reinterpret_cast<const char*>(data) + at, std::min(cut, size - at));
        for (;;) {
            const CCommandScanner::EResult result = scanner.Next(text);
            if (result == CCommandScanner::EResult::NONE)
                break;
            if (result == CCommandScanner::EResult::OVERSIZED) {
                CheckReply(CCommandParser::ErrorReply("message larger than 131072 bytes"));
                return 0;
            }
            if (text.size() > CCommandScanner::kMaxMessageBytes)
                __builtin_trap();
            CheckReply(CCommandParser::Handle(text, home, enqueue));
        }
    }
    return 0;
}
