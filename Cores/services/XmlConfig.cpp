// The settings file: loading (a damaged file is kept aside, never overwritten), key-path access
// under the reader/writer lock, value conversion and the crash-safe write.
#include "Cores/services/XmlConfig.h"

#include "Cores/services/logging/Logging.h"

#include "Platform/Archive.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"

#include <rapidxml/rapidxml_print.hpp>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps the settings as an XML tree in memory: Instance builds one shared object whose constructor
// picks the language and then loads the file, and changes reach the disk when FlushData prints the
// tree. Key paths are split into segments and followed down from the root element, whose own name
// is not part of a path. Readers copy the text out under m_lock and convert the copy afterwards. A
// GetAttribute call that finds no node stores its default in the tree, so a read can also write.
// SetNode copies names and values into the document's memory pool, because the nodes hold bare
// pointers.
constexpr const char* kDeclarationName = "xml";
constexpr const char* kDeclarationText = "version='1.0' encoding='utf-8'";
constexpr const char* kRootName = "config";
constexpr int kUtf8CodePage = 65001;
// Far beyond any real settings file; the parser and the printer recurse once a level.
constexpr int kMaxNesting = 256;

// Owns the object, while m_pInstance is the bare pointer that Instance can read without the lock.
// The two are changed together, so the pointer does not outlive the object.
std::unique_ptr<CXmlConfig> g_owner; // under CXmlConfig::ms_instanceLock

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The start of a number as the C run-time reads it: blanks, then an optional sign.
const char* SkipToNumber(const std::string& text, bool& negative) {
    const char* p = text.c_str();
    while (IsSpace(*p))
        ++p;
    // The sign is taken here because from_chars skips no blanks, accepts no '+', and for an
    // unsigned type accepts no '-' either.
    negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    return p;
}

// Leading digits of the text, clamped to [low, high]; text that is not a number reads as 0.
long long ParseInteger(const std::string& text, long long low, long long high) {
    bool negative = false;
    const char* p = SkipToNumber(text, negative);
    unsigned long long magnitude = 0;
    const char* end = p + std::char_traits<char>::length(p);
    auto [next, ec] = std::from_chars(p, end, magnitude, 10);
    // No digit was read: empty text, "abc" and "--5" end here. An overflowing number does consume
    // its digits, so it passes this test and is clamped below.
    if (next == p)
        return 0;
    if (ec == std::errc::result_out_of_range)
        return negative ? low : high;
    // The magnitude is compared before it gets its sign, so no step can overflow. With the int
    // range, "3000000000" gives 2147483647, "-12abc" gives -12, and "-2147483648" exceeds the
    // limit by one and returns low, which is the exact value.
    const unsigned long long limit = static_cast<unsigned long long>(high);
    if (!negative)
        return magnitude > limit ? high : static_cast<long long>(magnitude);
    if (magnitude > limit)
        return low; // also the magnitude of low itself, which has no positive twin
    return -static_cast<long long>(magnitude);
}

double ParseDouble(const std::string& text) {
    bool negative = false;
    const char* p = SkipToNumber(text, negative);
    double value = 0.0;
    const char* end = p + std::char_traits<char>::length(p);
    // from_chars reads '.' as the decimal point in any locale and stops at the first character
    // that does not fit, so "1.5e3 ms" gives 1500.
    auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (next == p)
        return 0.0;
    (void)ec; // out of range gives the infinity or zero from_chars leaves, as strtod would
    return negative ? -value : value;
}

// "%f" in the "C" format, whatever locale the process runs under.
std::string FormatDouble(double value) {
    // The longest finite value has 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters, so 400 are enough.
    char text[400];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return "0.000000";
    // to_chars writes no NUL, so the string is built from the range it filled.
    return std::string(text, end);
}

std::string ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '%' and two hex digits become that byte; a '%' without them is copied. A result that is not
// UTF-8 would garble the text, so the text then stays as it was.
std::string PercentDecode(const std::string& text) {
    if (text.find('%') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "50%4" the '%' has one character after it and
        // is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes all three characters. The decoded
                // byte is not looked at again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // The decision is made for the whole text: "%41%FF" decodes to an 'A' and a byte that UTF-8
    // does not allow, so even the "%41" stays undecoded.
    return Platform::Archive::IsValidUtf8(out) ? out : text;
}

// Key path segments: '/' and '\' both separate, runs count as one, leading ones are skipped.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> segments;
    std::string current;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!current.empty())
                segments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // segment is collected. "\a//b/" ends up as "a" and "b", and "/" as no segment at all.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        segments.push_back(std::move(current));
    return segments;
}

// Finds the first child element with exactly this name, case included; later ones of the same name
// are not reached. Sizes are compared first because names are handled by length and need no NUL.
CXmlConfig::Node* FindElement(CXmlConfig::Node* parent, const std::string& name) {
    for (CXmlConfig::Node* child = parent->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element && child->name_size() == name.size() &&
            name.compare(0, name.size(), child->name(), child->name_size()) == 0)
            return child;
    }
    return nullptr;
}

struct SLanguage {
    const char* locale; // language, or language_territory
    const char* code;
};

// The languages whose values are kept as they are written; every other one percent-decodes.
constexpr SLanguage kCjkLanguages[] = {
    {"zh_CN", "0x0804"}, {"ko", "0x0412"},    {"zh_HK", "0x0c04"},
    {"zh_MO", "0x1404"}, {"zh_SG", "0x1004"}, {"zh_TW", "0x0404"},
};

// The user's locale as the C library chooses it for messages.
std::string LocaleName() {
    // The first variable that is set and not empty wins, so an empty LC_ALL does not hide LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "C";
}

// "ll_TT.codeset@modifier" gives "ll" and "TT".
void SplitLocale(const std::string& locale, std::string& language, std::string& territory) {
    // Without a codeset or modifier, find_first_of answers npos and substr keeps the whole text.
    // "zh_TW.UTF-8" gives "zh" and "TW"; "C" gives "C" and an empty territory.
    const size_t end = locale.find_first_of(".@");
    const std::string base = locale.substr(0, end);
    const size_t underscore = base.find('_');
    language = base.substr(0, underscore);
    territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
}

// The parser's own character classes, so that the scan below reads the text exactly as it does.
bool IsXmlSpace(char c) {
    // The cast keeps bytes above 0x7F from becoming negative indexes. The NUL belongs to none of
    // the three classes, so the loops that use them stop at the end of the text.
    return rapidxml::internal::lookup_tables<0>::lookup_whitespace[static_cast<unsigned char>(c)];
}
bool IsNameChar(char c) {
    return rapidxml::internal::lookup_tables<0>::lookup_node_name[static_cast<unsigned char>(c)];
}
bool IsAttributeNameChar(char c) {
    const auto index = static_cast<unsigned char>(c);
    return rapidxml::internal::lookup_tables<0>::lookup_attribute_name[index];
}

// Moves p past the first occurrence of end; false when the text ends before it.
bool SkipPast(const char*& p, const char* end) {
    const size_t size = std::strlen(end);
    for (; *p; ++p) {
        // strncmp stops at the NUL, so a match tried near the end does not read beyond the text.
        // When nothing is found, p is left on the NUL.
        if (std::strncmp(p, end, size) == 0) {
            p += size;
            return true;
        }
    }
    return false;
}

// Walks the text as the parser (default flags) does, without recursion, and answers false when
// an element opens deeper than limit or the parser would reject the text anyway. Comments, CDATA,
// processing instructions, the document type and attribute values open nothing.
bool NestsWithin(const char* p, int limit) {
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    // depth is the number of elements now open. For "<a><b/></a>" it goes 1, 2, 1, 0, so a limit
    // of 2 accepts the text and a limit of 1 refuses it at "<b".
    int depth = 0;
    for (;;) {
        // Outside an element only blanks and markup may stand, and the end of the text is a proper
        // end. Inside one, text is skipped up to the next '<', and reaching the end means that an
        // element was never closed.
        if (depth == 0) {
            while (IsXmlSpace(*p))
                ++p;
            if (*p == '\0')
                return true;
            if (*p != '<')
                return false;
        } else {
            while (*p && *p != '<')
                ++p;
            if (*p == '\0')
                return false;
        }
        ++p; // '<'
        if (*p == '/') {
            if (depth == 0)
                return false;
            ++p;
            // The closing name is not compared with the opening one, because the parser does not
            // compare them either with its default flags.
            while (IsNameChar(*p))
                ++p;
            while (IsXmlSpace(*p))
                ++p;
            if (*p != '>')
                return false;
            ++p;
            --depth;
            continue;
        }
        if (*p == '?') {
            // The opening '?' is passed before the search, so that in "<?>" it cannot serve as
            // part of the closing "?>".
            ++p;
            if (!SkipPast(p, "?>"))
                return false;
            continue;
        }
        if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                // Passes "!--" first, so the dashes that open a comment are not taken for the ones
                // that close it, as they would be in "<!-->".
                p += 3;
                if (!SkipPast(p, "-->"))
                    return false;
                continue;
            }
            if (std::strncmp(p, "![CDATA[", 8) == 0) {
                p += 8;
                if (!SkipPast(p, "]]>"))
                    return false;
                continue;
            }
            if (std::strncmp(p, "!DOCTYPE", 8) == 0 && IsXmlSpace(p[8])) {
                // Passes "!DOCTYPE" and the blank after it. A '>' inside square brackets, as in an
                // entity declaration, does not end the document type, so brackets are counted
                // until the outermost one closes, and only a '>' outside them ends the loop.
                p += 9;
                while (*p != '>') {
                    if (*p == '\0')
                        return false;
                    if (*p++ != '[')
                        continue;
                    for (int brackets = 1; brackets > 0; ++p) {
                        if (*p == '\0')
                            return false;
                        brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
                    }
                }
                ++p;
                continue;
            }
            ++p;
            if (!SkipPast(p, ">"))
                return false;
            continue;
        }
        // An element is counted as soon as it opens, so a self-closing one also needs a free
        // level; it gives the level back at its "/>".
        if (++depth > limit)
            return false;
        const char* name = p;
        while (IsNameChar(*p))
            ++p;
        if (p == name)
            return false;
        while (IsXmlSpace(*p))
            ++p;
        while (IsAttributeNameChar(*p)) {
            ++p;
            while (IsAttributeNameChar(*p))
                ++p;
            while (IsXmlSpace(*p))
                ++p;
            // Here, and at both quote tests below, p may step over the NUL, but then the
            // comparison fails and the function returns before p is read again.
            if (*p++ != '=')
                return false;
            while (IsXmlSpace(*p))
                ++p;
            const char quote = *p++;
            if (quote != '\'' && quote != '"')
                return false;
            // Only the same quote ends the value, so '<', '>' and the other kind of quote may
            // stand inside it.
            while (*p && *p != quote)
                ++p;
            if (*p++ != quote)
                return false;
            while (IsXmlSpace(*p))
                ++p;
        }
        if (*p == '>') {
            ++p;
        } else if (p[0] == '/' && p[1] == '>') {
            p += 2;
            --depth;
        } else {
            return false;
        }
    }
}

enum class EWriteResult { Done, OpenFailed, WriteFailed };

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated; any other error ends the attempt.
bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The new text goes to a file beside the old one and replaces it only once it is on disk, so a
// crash or a full disk leaves the old file whole.
EWriteResult ReplaceFile(const std::string& file, const std::string& text) {
    // A settings file reached through a link is replaced where it really is, with its own mode.
    char resolved[PATH_MAX];
    // rename would replace a link itself and leave its target with the old text. realpath fails
    // for a file that does not exist yet, and the given path is then used as it is.
    const std::string path = ::realpath(file.c_str(), resolved) ? std::string(resolved) : file;
    struct stat old;
    const bool hasOld = ::stat(path.c_str(), &old) == 0;
    // The temporary file lies in the same folder because rename cannot cross file systems. The
    // process id keeps two running programs from writing to the same temporary file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return EWriteResult::OpenFailed;
    // The mode given to open is cut by the umask, so the permission bits of the old file are set
    // explicitly before the new one takes its place.
    if (hasOld)
        ::fchmod(fd, old.st_mode & 07777);
    // The data must be on disk before the rename; otherwise a crash could leave the new name
    // pointing at a file whose content never arrived.
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when writing
    // has already failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return EWriteResult::WriteFailed;
    }
    const size_t slash = path.find_last_of('/');
    // The slash is kept, so a file directly under "/" gives "/" and not an empty name. The new
    // file is already in place here, so a folder that cannot be opened does not turn the result
    // into a failure.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // the rename itself reaches the disk
        ::close(dirFd);
    }
    return EWriteResult::Done;
}

// stat follows links, so a link whose target is gone counts as missing.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::atomic<CXmlConfig*> CXmlConfig::m_pInstance{nullptr};
std::mutex CXmlConfig::ms_instanceLock;

// Returns the shared object and creates it on the first call; file counts only for the call that
// creates it. The pointer is tested once without the lock for speed and again under it, because
// another thread may have finished creating the object in between. A constructor that throws
// leaves the pointer null, so a later call tries again.
CXmlConfig* CXmlConfig::Instance(const char* file) {
    if (CXmlConfig* config = m_pInstance.load())
        return config;
    std::string notice;
    CXmlConfig* created = nullptr;
    {
        std::lock_guard<std::mutex> lock(ms_instanceLock);
        if (CXmlConfig* config = m_pInstance.load())
            return config;
        try {
            g_owner.reset(new CXmlConfig(file ? file : "ORVA.xml"));
        } catch (const std::exception&) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "Instance"),
                         "cannot open file: %s to read.", file ? file : "ORVA.xml");
            return nullptr;
        }
        created = g_owner.get();
        // The text is moved out while the lock is held, so the message is shown by the creating
        // call alone.
        notice.swap(created->m_strSetAsideNotice);
        m_pInstance.store(created);
    }
    // Told once the object is in place and the lock is free: the box may read settings itself.
    if (!notice.empty())
        Platform::ShowMessage(notice, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
    return created;
}

// Clears the pointer before the object goes, so that Instance does not hand out one being
// destroyed. Pointers taken earlier become invalid, so their users must have finished. Nothing is
// saved here: changes since the last FlushData are lost. A later Instance call loads the file
// afresh.
void CXmlConfig::DeleteInstance() {
    std::lock_guard<std::mutex> lock(ms_instanceLock);
    m_pInstance.store(nullptr);
    g_owner.reset();
}

// A missing file is created empty, which Load accepts as empty settings and not as damage.
// QueryDefaultLanguage must run before SetLanguage, which derives the conversion flag from the
// code it stores. No lock is taken, since the object is not yet visible to other threads.
CXmlConfig::CXmlConfig(const std::string& file) : m_strFilePath(file) {
    if (!FileExists(m_strFilePath)) {
        std::ofstream create(m_strFilePath, std::ios::binary);
    }
    QueryDefaultLanguage();
    SetLanguage();
    Load();
    Logging::Log(LOG_INFO, LOG_LOCATION("CXmlConfig", "CXmlConfig"), "ANSI CodePage: %d",
                 kUtf8CodePage);
    Logging::Log(LOG_INFO, LOG_LOCATION("CXmlConfig", "CXmlConfig"), "SystemDefaultLangID: 0x%04x",
                 static_cast<unsigned>(std::strtoul(m_strLanguage.c_str() + 2, nullptr, 16)));
}

CXmlConfig::~CXmlConfig() = default;

void CXmlConfig::Load() {
    bool readable = false;
    std::string text;
    {
        std::ifstream in(m_strFilePath, std::ios::binary);
        if (!in) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "CXmlConfig"),
                         "cannot open file: %s", m_strFilePath.c_str());
        } else {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            readable = !in.bad();
            if (!readable)
                Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "CXmlConfig"),
                             "error reading stream. ");
        }
    }
    if (readable && !NestsWithin(text.c_str(), kMaxNesting)) {
        // Refused before the parser sees it: a deep enough file would overflow its stack.
        Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "Load"),
                     "%s is not well-formed or nests deeper than %d levels.", m_strFilePath.c_str(),
                     kMaxNesting);
        Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "CXmlConfig"), "error reading stream. ");
        readable = false;
    }
    if (readable) {
        // The parser works in place and its nodes point into this buffer, so the text is copied,
        // NUL included, into the document's pool and lives as long as the nodes do.
        char* buffer = m_document.allocate_string(text.c_str(), text.size() + 1);
        try {
            m_document.parse<0>(buffer);
            m_pRoot = m_document.first_node();
            // An empty file, or one holding nothing but comments, parses without error but gives
            // no root element; it gets a fresh one and is not treated as damaged.
            if (m_pRoot == nullptr) {
                MakeEmptyDocument();
            } else {
                // The parser drops the declaration; the file keeps it across saves.
                m_document.prepend_node(m_document.allocate_node(
                    rapidxml::node_pi, kDeclarationName, kDeclarationText));
            }
            return;
        } catch (const rapidxml::parse_error&) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "CXmlConfig"),
                         "error reading stream. ");
        }
    }
    Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "Instance"), "cannot open file: %s to read.",
                 m_strFilePath.c_str());
    // A failed parse can leave a half-built tree, so nodes and pool are dropped before the empty
    // document is built. m_pRoot is then valid on this path too, and getters and setters work as
    // usual.
    m_document.clear();
    MakeEmptyDocument();
    SetAsideDamagedFile();
}

void CXmlConfig::MakeEmptyDocument() {
    Node* declaration =
        m_document.allocate_node(rapidxml::node_pi, kDeclarationName, kDeclarationText);
    // The declaration is appended before the root because the printer writes nodes in tree order.
    // Names and text here are constants that outlive the document, so they need no copy in its
    // pool.
    m_document.append_node(declaration);
    m_pRoot = m_document.allocate_node(rapidxml::node_element, kRootName);
    m_document.append_node(m_pRoot);
}

// A file that cannot be used is kept for the user under a name of its own; the program goes on
// with empty settings and writes a new file. One that cannot be moved is never overwritten.
void CXmlConfig::SetAsideDamagedFile() {
    if (!FileExists(m_strFilePath))
        return;
    SYSTEMTIME now;
    Platform::GetLocalTime(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", unsigned{now.wYear},
                  unsigned{now.wMonth} % 100u, unsigned{now.wDay} % 100u,
                  unsigned{now.wHour} % 100u, unsigned{now.wMinute} % 100u,
                  unsigned{now.wSecond} % 100u);
    std::string aside = m_strFilePath + ".bad-" + stamp;
    // rename silently replaces an existing target, so a free name is looked for first: a second
    // damaged file within the same second gets "-1", the next one "-2".
    for (int n = 1; FileExists(aside); ++n)
        aside = m_strFilePath + ".bad-" + stamp + "-" + std::to_string(n);
    if (std::rename(m_strFilePath.c_str(), aside.c_str()) == 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CXmlConfig", "SetAsideDamagedFile"),
                     "The settings file %s is kept as %s; starting from empty settings.",
                     m_strFilePath.c_str(), aside.c_str());
        m_strSetAsideNotice = "The settings file " + m_strFilePath +
                              " could not be read. It is kept as " + aside +
                              "; ORVA starts with default settings.";
        return;
    }
    // FlushData tests this flag first and refuses to write, which keeps the unreadable file as it
    // is.
    m_bCanFlush = false;
    Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "SetAsideDamagedFile"),
                 "The settings file %s cannot be moved aside; it will not be overwritten.",
                 m_strFilePath.c_str());
    m_strSetAsideNotice = "The settings file " + m_strFilePath +
                          " could not be read and cannot be moved aside. ORVA starts with "
                          "default settings and will not save them in this run.";
}

void CXmlConfig::QueryDefaultLanguage() {
    std::string language;
    std::string territory;
    SplitLocale(LocaleName(), language, territory);
    // "zh_TW" matches an entry in full and gives "0x0404". "ko_KR" matches none in full, but its
    // language "ko" is an entry of its own, so any territory gives "0x0412".
    const std::string full = language + "_" + territory;
    for (const SLanguage& entry : kCjkLanguages) {
        if (full == entry.locale || language == entry.locale) {
            m_strLanguage = entry.code;
            return;
        }
    }
    // Chinese without a territory is taken as simplified Chinese.
    m_strLanguage = language == "zh" && territory.empty() ? "0x0804" : "0x0409";
}

void CXmlConfig::SetLanguage() {
    // The code is compared as text, so it must be spelled as in the table, with lower-case hex
    // letters.
    bool cjk = false;
    for (const SLanguage& entry : kCjkLanguages)
        if (m_strLanguage == entry.code)
            cjk = true;
    m_bCjk.store(cjk);
}

// Reads the atomic flag, so it can be called without m_lock, as SetNode and the getters do.
std::string CXmlConfig::Convert(const std::string& value) const {
    return m_bCjk.load() ? value : PercentDecode(value);
}

// Takes no lock itself: ReadRaw and RemoveNode hold m_lock around it. A path without segments,
// such as "" or "/", gives null and not the root.
CXmlConfig::Node* CXmlConfig::FindNode(const std::string& path) const {
    const std::vector<std::string> segments = SplitPath(path);
    if (segments.empty() || m_pRoot == nullptr)
        return nullptr;
    Node* node = m_pRoot;
    for (const std::string& segment : segments) {
        node = FindElement(node, segment);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

CXmlConfig::Node* CXmlConfig::FindChild(const std::string& path) {
    return FindNode(path);
}

bool CXmlConfig::ReadRaw(const std::string& path, std::string& text) {
    // The lock covers the lookup and the copy, because a writer may replace the node right
    // afterwards. It is released on return, so a getter can then store its default through the
    // writer lock.
    CRWReader reader(m_lock);
    Node* node = FindNode(path);
    if (node == nullptr)
        return false;
    text.assign(node->value(), node->value_size());
    return true;
}

// Creates or overwrites the element at path, adding missing parents on the way, and returns it. It
// returns null, with the tree untouched, when the path has no segment or there is no root. A null
// value asks for an empty element. The tree in memory is all that changes; FlushData saves it.
CXmlConfig::Node* CXmlConfig::SetNode(const std::string& path, const char* value) {
    const std::vector<std::string> segments = SplitPath(path);
    if (segments.empty())
        return nullptr;
    const std::string converted = value ? Convert(value) : std::string();

    CRWWriter writer(m_lock);
    if (m_pRoot == nullptr)
        return nullptr;
    Node* parent = m_pRoot;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        Node* child = FindElement(parent, segments[i]);
        if (child == nullptr) {
            // The name is copied into the pool because segments is gone when this method returns,
            // while the node keeps pointing to its name.
            child = m_document.allocate_node(rapidxml::node_element,
                                             m_document.allocate_string(segments[i].c_str()));
            parent->append_node(child);
        }
        parent = child;
    }
    const std::string& name = segments.back();
    Node* existing = FindElement(parent, name);
    // Clearing an existing element keeps its child elements and attributes. The text nodes must go
    // as well as the value, because the printer writes an element's text from its children when it
    // has some.
    if (existing != nullptr && value == nullptr) {
        existing->value("", 0);
        for (Node* child = existing->first_node(); child;) {
            // The next sibling is fetched first, since a removed node no longer belongs to the
            // list.
            Node* next = child->next_sibling();
            if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata)
                existing->remove_node(child);
            child = next;
        }
        return existing;
    }
    Node* node =
        m_document.allocate_node(rapidxml::node_element, m_document.allocate_string(name.c_str()));
    if (value != nullptr)
        node->value(m_document.allocate_string(converted.c_str(), converted.size() + 1),
                    converted.size());
    if (existing == nullptr) {
        parent->append_node(node);
    } else {
        // Inserting before the old element and then removing it keeps the place among the
        // siblings. The new element starts bare, so children and attributes of the old one leave
        // the tree with it. Their memory stays in the pool until the document is cleared.
        parent->insert_node(existing, node);
        parent->remove_node(existing);
    }
    return node;
}

CXmlConfig::Node* CXmlConfig::SetAttribute(const std::string& path, const char* value) {
    return SetNode(path, value);
}

std::string CXmlConfig::GetAttributeValue(const std::string& path, const std::string& def,
                                          bool* found) {
    std::string raw;
    const bool exists = ReadRaw(path, raw);
    if (found)
        *found = exists;
    if (exists)
        return Convert(raw);
    // The default becomes part of the tree, so the next call finds it and the next FlushData
    // writes it to the file.
    SetAttribute(path, def);
    return def;
}

std::string CXmlConfig::GetAttributeText(const std::string& path, const std::string& def,
                                         bool* found) {
    return GetAttributeValue(path, def, found);
}

// The default stands in for a missing node only: a node holding "abc" gives 0 with found set to
// true. ParseInteger has already clamped the number, so the cast loses nothing.
int CXmlConfig::GetAttributeInt(const std::string& path, int def, bool* found) {
    std::string raw;
    const bool exists = ReadRaw(path, raw);
    if (found)
        *found = exists;
    if (exists)
        return static_cast<int>(ParseInteger(Convert(raw), INT_MIN, INT_MAX));
    SetAttribute(path, std::to_string(def));
    return def;
}

long CXmlConfig::GetAttributeLong(const std::string& path, long def, bool* found) {
    std::string raw;
    const bool exists = ReadRaw(path, raw);
    if (found)
        *found = exists;
    if (exists)
        return static_cast<long>(ParseInteger(Convert(raw), LONG_MIN, LONG_MAX));
    SetAttribute(path, std::to_string(def));
    return def;
}

double CXmlConfig::GetAttributeDouble(const std::string& path, double def, bool* found) {
    std::string raw;
    const bool exists = ReadRaw(path, raw);
    if (found)
        *found = exists;
    if (exists)
        return ParseDouble(Convert(raw));
    // The stored default has six decimals, while this call returns def unrounded: 0.1234567 is
    // stored as "0.123457", which later calls read.
    SetAttribute(path, FormatDouble(def));
    return def;
}

bool CXmlConfig::GetAttributeBool(const std::string& path, bool def, bool* found) {
    std::string raw;
    const bool exists = ReadRaw(path, raw);
    if (found)
        *found = exists;
    if (!exists) {
        SetAttribute(path, def ? "true" : "false");
        return def;
    }
    const std::string text = ToLower(Convert(raw));
    // The words may stand anywhere in the text and in any case, and "true" is tested first. The
    // digits must be the whole text, so "10" is neither.
    if (text.find("true") != std::string::npos)
        return true;
    if (text.find("false") != std::string::npos)
        return false;
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    // The node exists but holds no truth value: the caller gets the default and found turns false,
    // while the stored text stays as it is.
    if (found)
        *found = false;
    return def;
}

std::string CXmlConfig::GetChildText(const std::string& path) {
    std::string raw;
    return ReadRaw(path, raw) ? Convert(raw) : std::string();
}

// Unlike GetAttributeInt, a missing node is not created and the text is not percent-decoded: "%31"
// gives 0 here, but 1 there when the language is one that decodes.
int CXmlConfig::GetChildInt(const std::string& path) {
    std::string raw;
    return ReadRaw(path, raw) ? static_cast<int>(ParseInteger(raw, INT_MIN, INT_MAX)) : 0;
}

long CXmlConfig::GetChildLong(const std::string& path) {
    std::string raw;
    return ReadRaw(path, raw) ? static_cast<long>(ParseInteger(raw, LONG_MIN, LONG_MAX)) : 0;
}

double CXmlConfig::GetChildDouble(const std::string& path) {
    std::string raw;
    return ReadRaw(path, raw) ? ParseDouble(raw) : 0.0;
}

bool CXmlConfig::GetChildBool(const std::string& path) {
    std::string raw;
    if (!ReadRaw(path, raw))
        return false;
    const std::string text = ToLower(raw);
    if (text.find("true") != std::string::npos)
        return true;
    if (text.find("false") != std::string::npos)
        return false;
    // Any other text counts as false, since there is no default to fall back on.
    return text == "1";
}

// A negative number wraps in the cast: a stored -1 comes back as 4294967295. The section may
// contain separators itself and then names a deeper path.
unsigned int CXmlConfig::GetProfileIntW(const std::string& section, const std::string& key,
                                        int def) {
    return static_cast<unsigned int>(GetAttributeInt(section + "\\" + key, def));
}

std::string CXmlConfig::GetProfileStringW(const std::string& section, const std::string& key,
                                          const std::string& def) {
    return GetAttributeValue(section + "\\" + key, def);
}

bool CXmlConfig::SetAttributeInt(const std::string& path, int value) {
    // Success means that the tree was changed, not that anything was saved.
    return SetAttribute(path, std::to_string(value)) != nullptr;
}

void CXmlConfig::SetAttributeLong(const std::string& path, long value) {
    SetAttribute(path, std::to_string(value));
}

void CXmlConfig::SetAttributeDouble(const std::string& path, double value) {
    SetAttribute(path, FormatDouble(value));
}

void CXmlConfig::SetAttributeBool(const std::string& path, bool value) {
    SetAttribute(path, value ? "true" : "false");
}

bool CXmlConfig::WriteProfileInt(const std::string& section, const std::string& key, int value) {
    return SetAttribute(section + "\\" + key, std::to_string(value)) != nullptr;
}

bool CXmlConfig::WriteProfileStringW(const std::string& section, const std::string& key,
                                     const std::string& value) {
    return SetAttribute(section + "\\" + key, value) != nullptr;
}

void CXmlConfig::RemoveNode(const std::string& path) {
    CRWWriter writer(m_lock);
    Node* node = FindNode(path);
    // The element goes with everything below it. The root cannot be removed this way, because no
    // path leads to it, so m_pRoot stays valid.
    if (node != nullptr && node->parent() != nullptr)
        node->parent()->remove_node(node);
}

void CXmlConfig::RemoveAttribute(const std::string& path) {
    RemoveNode(path);
}

bool CXmlConfig::FlushData() {
    if (!m_bCanFlush) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "FlushData"),
                     "cannot open file: %s to write.", m_strFilePath.c_str());
        return false;
    }
    // The writer lock is held until the file is replaced. Two saves of this object therefore
    // cannot run at once, which matters because both would use the same temporary name.
    CRWWriter writer(m_lock);
    SetLanguage();
    std::string text;
    try {
        // The tree is printed into memory first, so an exception here leaves the file on disk
        // untouched.
        rapidxml::print(std::back_inserter(text), m_document, 0);
    } catch (const std::exception&) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "FlushData"),
                     "write file: %s exception.", m_strFilePath.c_str());
        return false;
    }
    switch (ReplaceFile(m_strFilePath, text)) {
    case EWriteResult::Done:
        return true;
    case EWriteResult::OpenFailed:
        Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "FlushData"),
                     "cannot open file: %s to write.", m_strFilePath.c_str());
        return false;
    case EWriteResult::WriteFailed:
        break;
    }
    Logging::Log(LOG_FATAL, LOG_LOCATION("CXmlConfig", "FlushData"), "write file: %s exception.",
                 m_strFilePath.c_str());
    return false;
}

std::string CXmlConfig::GetAppPath() {
    // The folder is asked for on first use and kept. The lock covers the test and the assignment,
    // and callers get a copy.
    std::lock_guard<std::mutex> lock(m_pathLock);
    if (m_strAppPath.empty())
        m_strAppPath = Platform::HomeFolder();
    return m_strAppPath;
}

std::string CXmlConfig::GetAppDBPath() {
    // GetAppPath takes m_pathLock itself and the mutex is not recursive, so it must be called
    // before the lock is taken here; the other order would deadlock.
    const std::string app = GetAppPath();
    std::lock_guard<std::mutex> lock(m_pathLock);
    if (m_strAppDBPath.empty())
        m_strAppDBPath = Platform::JoinPath(app, "DB");
    return m_strAppDBPath;
}
