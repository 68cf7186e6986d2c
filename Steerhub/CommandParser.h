// One message of a remote client: JSON parsing, the member rules, the option rules and the reply
// line. No sockets and no threads, so the same code runs under the fuzzer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Kinds of commands, numbered as the service thread remembers the last one.
enum ECommandKind : int {
    CMD_START = 0,
    CMD_STOP = 1,
    CMD_SAVE = 2,
    CMD_UPDATEDB = 3,
    CMD_OTHER = 4,
};

struct SCommand {
    int kind = CMD_OTHER;
    std::string action;
    std::string option;
};

enum class EEnqueueResult { QUEUED, REPEAT, FULL };

class CCommandParser {
public:
    static constexpr size_t kMaxOptionBytes = 4096;
    static constexpr size_t kMaxLoggedChars = 256;

    using EnqueueFn = std::function<EEnqueueResult(const SCommand&)>;

    // The kind of an action, compared without regard to case.
    static int KindOf(const std::string& action);
    static const char* KindName(int kind);

    // Parses one message, hands each command to enqueue in order and answers the reply line
    // (ending in a line feed). home is the folder save and updatedb paths must stay in.
    static std::string Handle(const std::string& text, const std::string& home,
                              const EnqueueFn& enqueue);

    // The reply to a whole message refused before parsing.
    static std::string ErrorReply(const std::string& message);

    // At most max characters of text for a log line, control characters and invalid bytes
    // escaped as \xNN.
    static std::string Printable(const std::string& text, size_t max = kMaxLoggedChars);

    // Why an option is refused by the text rules alone; empty when it passes.
    static std::string CheckOptionText(const std::string& option);
};
