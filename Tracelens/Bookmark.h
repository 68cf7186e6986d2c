// The bookmarks of one log: records keyed by message number, mirrored in the code page 936 CSV
// file beside the log, with subscribers told of every change. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CKEVOMessage;

// (field name, text) pairs in file order; texts are UTF-8.
using BookmarkRecord = std::vector<std::pair<std::string, std::string>>;

class IBookmarkEvent {
public:
    virtual ~IBookmarkEvent() = default;
    virtual void OnBookmarkAdded(uint64_t number) = 0;
    virtual void OnBookmarkDescriptionChanged(uint64_t number, const std::string& text) = 0;
    virtual void OnBookmarkRemoved(uint64_t number) = 0;
    virtual void OnAllBookmarksRemoved() = 0;
    virtual void OnGotoBookmark(uint64_t number) = 0;
    virtual void OnBookmarksReloaded() = 0;
    virtual void OnBookmarksAdded(const std::vector<uint64_t>& numbers) = 0;
    virtual void OnBookmarksRemoved(const std::vector<uint64_t>& numbers) = 0;
};

class CBookmark {
public:
    using BookmarkMap = std::map<uint64_t, BookmarkRecord>;

    // Import error codes.
    enum : int {
        kImportOpenFailed = 0,
        kImportEmptyPath = 1,
        kImportNotBookmarkFile = 2,
        kImportOtherLog = 3
    };

    CBookmark() = default;
    CBookmark(const CBookmark&) = delete;
    CBookmark& operator=(const CBookmark&) = delete;

    void AddEventSink(IBookmarkEvent* sink) { m_listEvents.push_back(sink); }

    bool CacheBookmarks(std::string logPath);
    bool ImportBookmarks(std::string path, int& error);
    bool IsBookmarkExisted(uint64_t number);
    void AddOneBookmark(uint64_t number, const std::string& description,
                        const std::string& messageText, bool removeIfPresent);
    // descriptions may be shorter than numbers; texts are as long (an empty text: decoded).
    bool AddBatchBookmarks(const std::vector<uint64_t>& numbers,
                           const std::vector<std::string>& texts,
                           const std::vector<std::string>& descriptions);
    void RemoveBookmark(uint64_t number);
    void RemoveBookmarks(const std::vector<uint64_t>& numbers);
    void RemoveAllBookmarks();
    bool SetBookmarkDescription(uint64_t number, const std::string& description);
    int64_t FindNextBookmark(uint64_t number) const;
    int64_t FindPrevBookmark(uint64_t number) const;
    void GotoNextBookmark(uint64_t number);
    void GotoPrevBookmark(uint64_t number);
    const std::string& GetBookmarkFileName() const { return m_strBookmarkFile; }
    const std::string& GetLogFileName() const { return m_strLogFileName; }
    void FlushToFile();
    // Reads one message of the bound log; false (logged) when it is missing or its read failed.
    bool GetOneMessage(uint64_t number, CKEVOMessage& message, uint64_t& first, uint64_t& last);

    const BookmarkMap& Bookmarks() const { return m_mapBookmarks; }
    // Expires when the store goes, for windows that read it and may outlive it.
    std::weak_ptr<const void> LifeToken() const { return m_life; }
    uint64_t LogStart() const { return m_nLogStart; }
    uint64_t LogEnd() const { return m_nLogEnd; }

    // The file's bytes: code page 936, lines ended by CR LF.
    std::string FileBytes() const;
    // 1 for a field that starts with two quotes and a comma, the closing quote's position, or -1
    // without one; value has doubled quotes made single.
    static int ParseQuotedField(std::string_view text, std::string& value);
    // One record line; false when it holds no message number.
    static bool ParseRecordLine(std::string_view line, BookmarkRecord& record, uint64_t& number);

private:
    bool BuildRecord(CKEVOMessage& message, uint64_t number, uint64_t first, uint64_t last,
                     const std::string& description, const std::string& text,
                     BookmarkRecord& record);
    bool WriteFile(int& error, bool& locked);

    void NotifyBookmarkAdded(uint64_t number);
    void NotifyDescriptionChanged(uint64_t number, const std::string& text);
    void NotifyReloaded();

    std::string m_strLogFileName;
    std::string m_strBookmarkFile;
    BookmarkMap m_mapBookmarks;
    uint64_t m_nLogStart = 0;
    uint64_t m_nLogEnd = 0;
    std::vector<IBookmarkEvent*> m_listEvents;
    std::shared_ptr<const char> m_life = std::make_shared<const char>('\0');
};
