// Parsing and answering one remote message.
#include "Steerhub/CommandParser.h"

#include "Cores/services/RemotePaths.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Text.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

// One line of the reply's lists. The number is the zero-based place in the settings array, or -1
// when the message as a whole is at fault.
struct SEntry {
    int setting;
    std::string message;
};

// JSON string text of UTF-8; invalid bytes become U+FFFD so the reply stays valid JSON.
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        // Starting at 1 keeps the loop moving past a byte that cannot be decoded.
        size_t length = 1;
        if (!Platform::Text::DecodeUtf8(p + i, text.size() - i, cp, length))
            cp = Platform::Text::kReplacement;
        i += length;
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20 || cp == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
                out += buffer;
            } else {
                Platform::Text::AppendUtf8(out, cp);
            }
        }
    }
    out += '"';
}

// Begins with a comma, so it must follow a member already written. The name goes out unescaped and
// has to be plain text, as the two fixed names in Reply are.
void AppendEntries(std::string& out, const char* name, const std::vector<SEntry>& entries) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"setting\":" + std::to_string(entries[i].setting) + ",\"message\":";
        AppendQuoted(out, entries[i].message);
        out += '}';
    }
    out += ']';
}

std::string Reply(int accepted, const std::vector<SEntry>& errors,
                  const std::vector<SEntry>& ignored) {
    // Errors alone decide the result; ignored entries leave it at ok. One refused setting beside
    // two accepted ones gives "error" with accepted 2, so the sender has to read both fields.
    std::string out = errors.empty() ? "{\"result\":\"ok\"" : "{\"result\":\"error\"";
    out += ",\"accepted\":" + std::to_string(accepted);
    if (!errors.empty())
        AppendEntries(out, "errors", errors);
    if (!ignored.empty())
        AppendEntries(out, "ignored", ignored);
    out += "}\n";
    return out;
}

// The parser's error text on one line, its indentation and line breaks folded into single blanks.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    const size_t begin = out.find_first_not_of(" *");
    const size_t end = out.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : out.substr(begin, end - begin + 1);
}

// Returns null for an absent member, so a missing one can be told from one of the wrong type. The
// value must be an object, which the callers check first, and the pointer is good as long as the
// document lives.
const Json::Value* Member(const Json::Value& object, std::string_view name) {
    return object.find(name.data(), name.data() + name.size());
}

const Json::CharReaderBuilder& ReaderBuilder() {
    // Built on first use and then shared unchanged by later calls.
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // Refuses a root that is neither an array nor an object. An array still gets through,
        // which is why Handle tests for an object itself.
        b["strictRoot"] = true;
        b["allowComments"] = false;
        // Deeper nesting makes the reader throw instead of returning false, so Handle needs its
        // try block.
        b["stackLimit"] = 64;
        b["failIfExtra"] = true;
        b["allowSingleQuotes"] = false;
        b["allowSpecialFloats"] = false;
        return b;
    }();
    return builder;
}

} // namespace

int CCommandParser::KindOf(const std::string& action) {
    // The order has to match the CMD_ values, which serve as the index here and in KindName.
    static const char* const names[] = {"start", "stop", "save", "updatedb"};
    for (int kind = CMD_START; kind < CMD_OTHER; ++kind)
        if (strcasecmp(action.c_str(), names[kind]) == 0 && action.size() == strlen(names[kind]))
            return kind;
    return CMD_OTHER;
}

const char* CCommandParser::KindName(int kind) {
    static const char* const names[] = {"start", "stop", "save", "updatedb", "other"};
    // Values outside the range also give "other", so the result is never null and can go straight
    // into a log line.
    return kind >= CMD_START && kind <= CMD_OTHER ? names[kind] : "other";
}

// Makes text fit for a log line. The limit counts characters shown, not bytes: an escaped byte
// counts as one although it takes four characters, so the result can be longer than max.
std::string CCommandParser::Printable(const std::string& text, size_t max) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0, chars = 0;
    while (i < text.size() && chars < max) {
        uint32_t cp = 0;
        size_t length = 1;
        const bool valid = Platform::Text::DecodeUtf8(p + i, text.size() - i, cp, length);
        if (!valid || cp < 0x20 || cp == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(p[i]));
            out += buffer;
            // Moves on by a single byte even in a broken sequence, so each bad byte gets its own
            // escape and a valid character right behind it is not lost.
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
        ++chars;
    }
    return out;
}

// Returns the reason for a refusal, or an empty text when the option passes. The size is tested
// first, so the two scans below run on a bounded text.
std::string CCommandParser::CheckOptionText(const std::string& option) {
    if (option.size() > kMaxOptionBytes)
        return "longer than " + std::to_string(kMaxOptionBytes) + " bytes";
    if (!Platform::Text::IsValidUtf8(option))
        return "not valid UTF-8";
    // Testing single bytes is enough, because the bytes of a longer UTF-8 character are all 0x80
    // or above.
    for (unsigned char c : option)
        if (c < 0x20 || c == 0x7F)
            return "holds control characters";
    return std::string();
}

std::string CCommandParser::ErrorReply(const std::string& message) {
    return Reply(0, {{-1, message}}, {});
}

std::string CCommandParser::Handle(const std::string& text, const std::string& home,
                                   const EnqueueFn& enqueue) {
    // The locations are the Part's names of this work: CNetworkServices parsed the text.
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
        // The end is given by the size, so a zero byte in the text does not cut the message short.
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception& e) {
        // The reader throws when the nesting passes its stack limit.
        errors = e.what();
        parsed = false;
    }
    if (!parsed || !root.isObject()) {
        // The text comes from outside and may hold line breaks or broken UTF-8, so it goes through
        // Printable before it is logged.
        Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "ParserJsonString"),
                     "string '%s' is not completed json format!", Printable(text).c_str());
        return ErrorReply(parsed ? std::string("root is not an object")
                                 : "malformed JSON: " + OneLine(errors));
    }

    std::vector<SEntry> refused, ignored;
    int accepted = 0;
    const Json::Value* settings = Member(root, "settings");
    if (settings && !settings->isArray()) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "ParserJsonString"),
                     "json %s, error at setting %d", Printable(text).c_str(), -1);
        return ErrorReply("settings is not an array");
    }
    // A missing settings member counts as an empty list, so the message {} is answered with ok and
    // accepted 0.
    const Json::ArrayIndex count = settings ? settings->size() : 0;
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        const Json::Value& element = (*settings)[i];
        // Logs and records a refusal, after which the caller goes on with the next element. One
        // bad setting therefore does not hold back the others.
        auto refuse = [&](const std::string& message) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CNetworkServices", "ParserJsonString"),
                         "json %s, error at setting %d", Printable(text).c_str(), index);
            refused.push_back({index, message});
        };
        if (!element.isObject()) {
            refuse("setting is not an object");
            continue;
        }
        const Json::Value* action = Member(element, "action");
        const Json::Value* option = Member(element, "option");
        // Either member may be missing, but one that is present must be a string. This comes
        // before the skip below, so an element with a numeric option and no action is refused, not
        // passed over.
        if ((action && !action->isString()) || (option && !option->isString())) {
            refuse("action and option must be strings");
            continue;
        }
        SCommand command;
        if (action)
            command.action = action->asString();
        if (command.action.empty())
            continue; // as the protocol says: an element without an action is skipped
        if (option)
            command.option = option->asString();
        command.kind = KindOf(command.action);

        std::string reason = CheckOptionText(command.option);
        // A save without an option needs no target check, whereas updatedb has its source checked
        // even when the option is empty. Neither check runs after the text test has failed, so the
        // first reason is the one reported.
        if (reason.empty() && !command.option.empty() && command.kind == CMD_SAVE) {
            std::string target;
            RemotePaths::CheckRemoteSaveTarget(command.option, home, target, reason);
        } else if (reason.empty() && command.kind == CMD_UPDATEDB) {
            std::string source;
            RemotePaths::CheckRemoteDatabaseSource(command.option, home, source, reason);
        }
        if (!reason.empty()) {
            refuse("option refused: " + reason);
            continue;
        }

        // Unknown commands are handed over too, but one that is queued is reported as an error and
        // not counted as accepted.
        switch (enqueue(command)) {
        case EEnqueueResult::QUEUED:
            if (command.kind == CMD_OTHER)
                refused.push_back({index, "unknown command " + command.action});
            else
                ++accepted;
            break;
        case EEnqueueResult::REPEAT:
            // A repeat goes to the ignored list, so it neither raises the accepted count nor turns
            // the result into an error.
            ignored.push_back({index, "repeat of " + command.action + " ignored"});
            break;
        case EEnqueueResult::FULL:
            refused.push_back({index, "command queue full"});
            break;
        }
    }
    return Reply(accepted, refused, ignored);
}
