// The HTML appender: one self-contained page per file, a table row per record, buttons that hide
// and show the rows of a level; a page past its size limit is followed by the next file.
#pragma once

#include "Cores/services/logging/File.h"
#include "Cores/services/logging/Logging.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Writer of one open element. Text collects in the shared buffer, which reaches the file as
// UTF-16LE whenever a writer is destroyed or the appender flushes.
class CHtmlTagString {
public:
    CHtmlTagString(CHtmlTagString* parent, File* file, std::string* buffer, int depth,
                   std::string name);
    virtual ~CHtmlTagString();
    CHtmlTagString(const CHtmlTagString&) = delete;
    CHtmlTagString& operator=(const CHtmlTagString&) = delete;

    virtual void Hr();
    // Escaped text on a new indented line.
    virtual void Text(std::string_view text);
    // Raw markup on a new indented line (the page's own style and script).
    virtual void Markup(std::string_view markup);
    // Opens a child element; attributes are markup. The child is where content goes next.
    virtual CHtmlTagString* Open(const std::string& name, const std::string& attributes = {});
    // Writes the closing tag; the writer's parent is where content goes next.
    virtual CHtmlTagString* Close();
    virtual void Indent();
    virtual void Unindent();

    // Writes the buffer to the file and empties it.
    void Flush();
    // Closes every open element below and including this one, innermost first.
    void CloseAll();
    CHtmlTagString* Parent() const { return m_parent; }

    static std::string Escape(std::string_view text);

protected:
    void NewLine();
    virtual std::unique_ptr<CHtmlTagString> MakeChild(const std::string& name);

    CHtmlTagString* m_parent;
    File* m_file;
    std::string* m_buffer;
    int m_depth;
    std::string m_indent;
    std::string m_name;
    std::unique_ptr<CHtmlTagString> m_child;
    bool m_closed = false;
};

// The log table: writes at most as many cells per row as its header has columns.
class CHtmlTable : public CHtmlTagString {
public:
    using CHtmlTagString::CHtmlTagString;

    void Header(std::initializer_list<std::string_view> columns);
    void Row(std::string_view rowClass, std::initializer_list<std::string_view> cells);

private:
    size_t m_columns = 0;
};

class CHtmlAppender : public FileAppender {
public:
    static constexpr uint64_t kSizeLimit = 0x500000;
    static constexpr uint32_t kRolloverCheck = 2000; // records between two size checks

    explicit CHtmlAppender(std::string path, uint64_t sizeLimit = kSizeLimit);
    ~CHtmlAppender() override;

    bool Open() override;
    void Append(const LogMessage& record) override;
    int OpenFile(const std::string& path, OldFileDeletionFlag flag) override;
    void CloseFile() override;
    uint64_t FileSize() override;

    // The path of the page that follows page number pageNumber of firstPath.
    static std::string NextPagePath(const std::string& firstPath, int pageNumber);
    const std::string& PageName() const { return m_pageName; }

private:
    bool OpenPage(const std::string& path);
    void WritePageStart();
    void FinishPage();

    std::unique_ptr<File> m_file;
    std::string m_buffer;
    std::unique_ptr<CHtmlTagString> m_root;
    CHtmlTable* m_table = nullptr;
    std::string m_pageName;
    uint32_t m_records = 0;
    uint64_t m_sizeLimit;
    int m_pageNumber = 0;
    std::string m_firstPath;
};
