// HTML log pages: a byte-order mark, then UTF-16LE text with line feeds and tab indentation.
// Every text from a record or the machine is escaped, so any bytes make a valid page.
#include "Cores/services/logging/HtmlAppender.h"

#include "Cores/services/SystemInfo.h"
#include "Cores/services/logging/MfcFile.h"
#include "Cores/services/logging/Utf16Text.h"

#include <cstdio>
#include <unistd.h>

#ifndef ORVA_PRODUCT_NAME
// The build can define both product macros; the Version line of the page start joins them with a
// space.
#define ORVA_PRODUCT_NAME ""
#endif
#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

namespace {

// The position of a name is its button's column, and the name is also the row class the button
// hides, so the spelling must match LogLevelName. Rows of other levels, such as TEST or OFF, have
// no button.
const char* const kLevels[] = {"TRACE", "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FATAL"};

const char* const kStyle[] = {
    "h1 {text-align: center; font-family: Tahoma; color: black; line-height: 100%;}",
    "body {text-align: left; font-size: 100%; font-family: Tahoma; line-height: 100%;}",
    "p.p1 {text-align: left; font-size: 110%; line-height: 110%;}",
    "p.indent {padding-left: 40px; text-align: left; font-size: 110%; line-height: 110%;}",
    "table, th, td, tr {border: 1px solid rgb(200,200,200); border-collapse: collapse; "
    "text-align: left; padding-left: 2px; padding-right: 2px;}",
    "th {font-weight: bold; font-size: 130%; line-height: 120%; color: black; "
    "background-color: white;}",
    "tr {width: 100%; line-height: 110%; font-size: 105%;}",
    "tr.head {text-align: center; font-family: Tahoma; color: black;}",
    "tr.TRACE, td.TRACE, tr.ALL, td.ALL, tr.UNDEF, td.UNDEF {background-color: white; "
    "color: rgb(70,70,70);}",
    "tr.DEBUG, td.DEBUG {background-color: white; color: rgb(70,70,70);}",
    "tr.TEST, td.TEST {background-color: rgb(123,104,238); color: rgb(70,70,70);}",
    "tr.INFO, td.INFO {background-color: rgb(255,255,255); color: rgb(70,70,70);}",
    "tr.NOTICE, td.NOTICE {background-color: rgb(255,255,255); color: #8d4bbb;}",
    "tr.WARN, td.WARN {background-color: rgb(240,240,0);}",
    "tr.ERROR, td.ERROR {background-color: rgb(255,100,100);}",
    "tr.FATAL, td.FATAL {background-color: rgb(255,0,0);}",
    "tr.OFF, td.OFF {color: rgb(0,0,255);}",
};

// A click reads the state from the text of the cell under the button: "on" turns to "off" and
// hides the rows whose class equals param. The header row has class "head", so no button hides it.
const char* const kScript[] = {
    "function showhide(col, param) {",
    "\tvar cell = document.getElementById(\"ButtonTable\").rows[1].cells[col];",
    "\tvar off = cell.innerHTML == \"on\";",
    "\tcell.innerHTML = off ? \"off\" : \"on\";",
    "\tcell.style.backgroundColor = off ? '#909090' : '#FFFFFF';",
    "\tvar rows = document.getElementById(\"LogTable\").rows;",
    "\tfor (var i = 0; i < rows.length; i++) {",
    "\t\tif (rows[i].className == param)",
    "\t\t\trows[i].style.display = off ? \"none\" : \"\";",
    "\t}",
    "}",
};

std::string ExecutablePath() {
    // readlink adds no terminating zero, so the text is built from the returned count. A failure
    // gives -1 and thus an empty path; a longer path is cut at 4095 bytes.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The file name without folder and extension.
std::string PageNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The last dot counts, so "/logs/a.b.html" gives "a.b". A dot in first place is kept: ".log"
    // stays ".log".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace

// The depth counts from -1 for the root, which stands for no element: html gets 0 and no tab, head
// and body get 1 and one tab. The file and the buffer are borrowed and shared by the whole tree.
CHtmlTagString::CHtmlTagString(CHtmlTagString* parent, File* file, std::string* buffer, int depth,
                               std::string name)
    : m_parent(parent), m_file(file), m_buffer(buffer), m_depth(depth),
      m_indent(depth > 0 ? static_cast<size_t>(depth) : 0, '\t'), m_name(std::move(name)) {}

// Writes out buffered text but no closing tag; an element that must end properly needs Close or
// CloseAll first.
CHtmlTagString::~CHtmlTagString() {
    m_child.reset();
    try {
        Flush();
    } catch (...) {
        // A failed write while tearing down loses the tail of the page, nothing more.
    }
}

void CHtmlTagString::Flush() {
    if (m_buffer->empty())
        return;
    if (m_file) {
        std::string bytes;
        // An ASCII character takes two bytes in UTF-16LE, hence the doubled size.
        bytes.reserve(m_buffer->size() * 2);
        LogText::AppendUtf16Le(bytes, *m_buffer);
        // Emptied before the write, so text whose Write throws is dropped and not repeated. It
        // also lets writers destroyed after the file object is gone find an empty buffer and
        // return without using their file pointer.
        m_buffer->clear();
        m_file->Write(bytes.data(), bytes.size());
    } else {
        m_buffer->clear();
    }
}

// One pass over the bytes, so the ampersands it adds are not escaped again: "a<b&" becomes
// "a&lt;b&amp;". Bytes of multi-byte characters pass through unchanged.
std::string CHtmlTagString::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void CHtmlTagString::NewLine() {
    m_buffer->push_back('\n');
    m_buffer->append(m_indent);
    // Content stands one tab deeper than the element's own tags. The root adds no tab, which puts
    // the html tag at the left margin.
    if (m_depth >= 0)
        m_buffer->push_back('\t');
}

void CHtmlTagString::Hr() {
    Markup("<hr />");
}

void CHtmlTagString::Text(std::string_view text) {
    Markup(Escape(text));
}

void CHtmlTagString::Markup(std::string_view markup) {
    NewLine();
    m_buffer->append(markup);
}

std::unique_ptr<CHtmlTagString> CHtmlTagString::MakeChild(const std::string& name) {
    // Callers that open a "table" may cast the result to CHtmlTable because of this choice.
    if (name == "table")
        return std::make_unique<CHtmlTable>(this, m_file, m_buffer, m_depth + 1, name);
    return std::make_unique<CHtmlTagString>(this, m_file, m_buffer, m_depth + 1, name);
}

CHtmlTagString* CHtmlTagString::Open(const std::string& name, const std::string& attributes) {
    NewLine();
    m_buffer->append("<").append(name);
    if (!attributes.empty())
        m_buffer->append(" ").append(attributes);
    m_buffer->append(">");
    // The new child replaces the previous one, whose destructor flushes the shared buffer,
    // including the opening tag just added. Pointers to the earlier child are invalid from here
    // on, and it must have been closed before, or its closing tag is missing.
    m_child = MakeChild(name);
    return m_child.get();
}

// A second call writes nothing and still answers the parent. The writer itself lives on until its
// parent opens another child or is destroyed. Open children are not closed here; CloseAll does
// that.
CHtmlTagString* CHtmlTagString::Close() {
    if (!m_closed && m_depth >= 0) {
        m_buffer->push_back('\n');
        m_buffer->append(m_indent);
        m_buffer->append("</").append(m_name).append(">");
    }
    m_closed = true;
    return m_parent;
}

// At the end of a page the open chain is html, body, table, so the tags come out as table, body,
// html.
void CHtmlTagString::CloseAll() {
    if (m_child && !m_child->m_closed)
        m_child->CloseAll();
    Close();
}

// The extra tab also moves this element's closing tag, which uses the same indentation. Children
// opened later are not affected, as theirs comes from the depth.
void CHtmlTagString::Indent() {
    m_indent.push_back('\t');
}

void CHtmlTagString::Unindent() {
    if (!m_indent.empty())
        m_indent.pop_back();
}

void CHtmlTable::Header(std::initializer_list<std::string_view> columns) {
    // Row cuts its cells to this count, so a row written before any header has no cells.
    m_columns = columns.size();
    std::string line = "<tr class=\"head\">";
    for (std::string_view column : columns)
        line.append("<th>").append(Escape(column)).append("</th>");
    line.append("</tr>");
    Markup(line);
}

void CHtmlTable::Row(std::string_view rowClass, std::initializer_list<std::string_view> cells) {
    std::string line = "<tr class=\"" + Escape(rowClass) + "\">";
    size_t count = 0;
    for (std::string_view cell : cells) {
        if (++count > m_columns)
            break;
        line.append("<td>").append(Escape(cell)).append("</td>");
    }
    line.append("</tr>");
    Markup(line);
}

// m_firstPath is declared last among the members, so the path is moved only after the base class
// and PageNameOf have read it.
CHtmlAppender::CHtmlAppender(std::string path, uint64_t sizeLimit)
    : FileAppender(path, NEW_FILE), m_pageName(PageNameOf(path)), m_sizeLimit(sizeLimit),
      m_firstPath(std::move(path)) {}

// The closing tags go through the open file, so the page is finished before the file is closed.
CHtmlAppender::~CHtmlAppender() {
    try {
        FinishPage();
    } catch (...) {
        // The page stays cut where the disk failed.
    }
    CloseFile();
}

bool CHtmlAppender::Open() {
    return OpenPage(m_path);
}

// Used for the first page and for those that follow. On failure the page number and name stay as
// they were.
bool CHtmlAppender::OpenPage(const std::string& path) {
    if (!OpenFile(path, NEW_FILE))
        return false;
    ++m_pageNumber;
    m_pageName = PageNameOf(path);
    // Emptied before the old tree is replaced, so that its destructors have nothing left to write
    // into the new page.
    m_buffer.clear();
    m_root = std::make_unique<CHtmlTagString>(nullptr, m_file.get(), &m_buffer, -1, "");
    WritePageStart();
    return true;
}

int CHtmlAppender::OpenFile(const std::string& path, OldFileDeletionFlag) {
    // Every page starts empty, whatever the flag.
    m_file = std::make_unique<CMfcFile>();
    if (!m_file->Open(path, NEW_FILE)) {
        m_file.reset();
        return 0;
    }
    try {
        // The mark goes to the file directly, as bytes, because the buffer would convert it as
        // text. If it cannot be written the file is given up, so after a successful open the page
        // has its mark.
        static const unsigned char kBom[] = {0xFF, 0xFE};
        m_file->Write(kBom, sizeof kBom);
    } catch (...) {
        m_file.reset();
        return 0;
    }
    return 1;
}

void CHtmlAppender::WritePageStart() {
    // Appended directly, since a writer would put a line feed in front of it.
    m_buffer.append("<!doctype html>");
    CHtmlTagString* html = m_root->Open("html");
    CHtmlTagString* head = html->Open("head");
    CHtmlTagString* style = head->Open("style", "type=\"text/css\"");
    // Style and script lines go out unescaped; escaping would turn the quotes in the script into
    // entities and break it.
    for (const char* rule : kStyle)
        style->Markup(rule);
    style->Close();
    head->Markup("<title>" + CHtmlTagString::Escape(m_pageName) + ".html</title>");
    head->Close();

    CHtmlTagString* body = html->Open("body");
    CHtmlTagString* form = body->Open("form", "name=\"form1\"");
    CHtmlTagString* buttons = form->Open("table", "id=\"ButtonTable\"");
    CHtmlTagString* row = buttons->Open("tr");
    // Column 5, for example, becomes a button named ERROR that calls showhide(5, 'ERROR').
    for (int col = 0; col < 7; ++col) {
        const std::string level = kLevels[col];
        row->Markup("<td><input type=\"button\" name=\"" + level + "\" value=\"" + level +
                    "\" onclick=\"showhide(" + std::to_string(col) + ", '" + level +
                    "')\" /></td>");
    }
    row->Close();
    row = buttons->Open("tr");
    // The second row holds the states, one under each button. The script compares this text with
    // "on" exactly.
    for (int col = 0; col < 7; ++col)
        row->Markup("<td>on</td>");
    row->Close();
    buttons->Close();
    form->Close();
    CHtmlTagString* script = body->Open("script", "type=\"text/javascript\"");
    for (const char* line : kScript)
        script->Markup(line);
    script->Close();

    body->Markup("<!--Comment-->");
    body->Markup("<h1>ORVA - " + CHtmlTagString::Escape(m_pageName) + " debug log</h1>");
    body->Markup("<p class=\"p1\">Date &amp; Time </p>");
    body->Markup("<p class=\"indent\">" +
                 CHtmlTagString::Escape(CSystemInfo::Instance().SystemTime()) + "</p>");
    body->Markup("<p class=\"p1\">Application information </p>");
    body->Markup("<p class=\"indent\">Path: " + CHtmlTagString::Escape(ExecutablePath()) + "</p>");
    body->Markup(
        "<p class=\"indent\">Version: " +
        CHtmlTagString::Escape(std::string(ORVA_PRODUCT_NAME) + " " + ORVA_PRODUCT_VERSION) +
        "</p>");
    body->Markup("<p class=\"p1\">System infomation</p>");
    body->Hr();
    // The table stays open: Append adds its rows here, and FinishPage closes it.
    m_table = static_cast<CHtmlTable*>(body->Open("table", "id=\"LogTable\""));
    m_table->Header({"Index", "Time Stamp", "Level", "Message"});
    // The start of the page reaches the file before the first record arrives.
    m_root->Flush();
}

void CHtmlAppender::FinishPage() {
    // No tree means no page is open, so a second call does nothing.
    if (!m_root)
        return;
    m_root->CloseAll();
    m_root->Flush();
    // The table belongs to the tree destroyed next; a null pointer makes Append skip the row.
    m_table = nullptr;
    m_root.reset();
}

void CHtmlAppender::Append(const LogMessage& record) {
    ++m_records;
    if (m_table) {
        const SYSTEMTIME& t = record.time;
        char time[64];
        // Gives, for example, "2024:03:05 07:08:09.012".
        std::snprintf(time, sizeof time, "%u:%02u:%02u %02u:%02u:%02u.%03u", unsigned{t.wYear},
                      unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                      unsigned{t.wSecond}, unsigned{t.wMilliseconds});
        const char* level = LogLevelName(record.level);
        // The level name serves as both row class, for colour and buttons, and visible cell.
        m_table->Row(level, {std::to_string(record.sequence), time, level, record.text});
        // Flushed per record, so a crash later on does not lose rows already appended.
        m_table->Flush();
    }
    // The size is looked at on records 2000, 4000 and so on, so a page can grow past the limit in
    // between. Without a file no new page is tried.
    if (m_records % kRolloverCheck == 0 && m_file && FileSize() > m_sizeLimit) {
        FinishPage();
        CloseFile();
        // A page that cannot be opened leaves the appender without a file.
        OpenPage(NextPagePath(m_firstPath, m_pageNumber));
    }
}

// Built from the first path so that suffixes do not pile up: "/a/log.html" with page 1 gives
// "/a/log_File01.html". A dot in a folder name is no extension: "/a.b/log" gives
// "/a.b/log_File01.html".
std::string CHtmlAppender::NextPagePath(const std::string& firstPath, int pageNumber) {
    const size_t slash = firstPath.find_last_of('/');
    const size_t dot = firstPath.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_File%02d.html", pageNumber);
    return (hasExtension ? firstPath.substr(0, dot) : firstPath) + suffix;
}

// The writers keep a plain pointer to this file, so the page must be finished first. Without a
// file the call does nothing.
void CHtmlAppender::CloseFile() {
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
}

uint64_t CHtmlAppender::FileSize() {
    return m_file ? m_file->GetLength() : 0;
}
