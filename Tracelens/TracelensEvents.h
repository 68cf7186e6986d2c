// The trace viewer's rows and the interfaces through which the bus agent, the logics, the page
// loader, the parser and the frame talk to each other. Message numbers are 64-bit throughout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CMsgLoadingNewLog;
class CMsgNewLogLoaded;
class CMsgDeviceChanged;
class CMsgDatabaseChanged;
class CMsgShowMessage;
class CMsgStart;
class CMsgPause;
class CMsgStop;
class CMsgClear;

// One row: (field name, field text) pairs in ascending field-name order.
class EventRow {
public:
    using Field = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Field>::const_iterator;

    // Sets (inserting in order, or replacing) one field.
    void Set(const std::string& name, std::string text);
    // The text of name, null when absent.
    const std::string* Find(const std::string& name) const;
    std::string Get(const std::string& name) const;
    bool empty() const { return m_fields.empty(); }
    size_t size() const { return m_fields.size(); }
    void clear() { m_fields.clear(); }
    void reserve(size_t fields) { m_fields.reserve(fields); }
    const_iterator begin() const { return m_fields.begin(); }
    const_iterator end() const { return m_fields.end(); }
    bool operator==(const EventRow&) const = default;

private:
    std::vector<Field> m_fields;
};

// Message number -> row.
using RowMap = std::map<uint64_t, EventRow>;

// Number pairs and names carried by an aux-lists event.
struct SAuxLists {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<std::string> names;
};

class INetworkEvent {
public:
    virtual ~INetworkEvent() = default;
    virtual void OnLoadingNewLog(CMsgLoadingNewLog* msg) = 0;
    virtual void OnNewLogLoaded(CMsgNewLogLoaded* msg) = 0;
    virtual void OnDeviceChanged(CMsgDeviceChanged* msg) = 0;
    virtual void OnDatabaseChanged(CMsgDatabaseChanged* msg) = 0;
    virtual void OnShowMessage(CMsgShowMessage* msg) = 0;
    virtual void OnStart(CMsgStart* msg) = 0;
    virtual void OnPause(CMsgPause* msg) = 0;
    virtual void OnStop(CMsgStop* msg) = 0;
    virtual void OnClear(CMsgClear* msg) = 0;
    virtual void OnAuxLists(const SAuxLists& lists) = 0;
};

// Does nothing in every slot; every sink derives from it.
class CNetEventBaseImpl : public INetworkEvent {
public:
    void OnLoadingNewLog(CMsgLoadingNewLog*) override {}
    void OnNewLogLoaded(CMsgNewLogLoaded*) override {}
    void OnDeviceChanged(CMsgDeviceChanged*) override {}
    void OnDatabaseChanged(CMsgDatabaseChanged*) override {}
    void OnShowMessage(CMsgShowMessage*) override {}
    void OnStart(CMsgStart*) override {}
    void OnPause(CMsgPause*) override {}
    void OnStop(CMsgStop*) override {}
    void OnClear(CMsgClear*) override {}
    void OnAuxLists(const SAuxLists&) override {}
};

class IOnlineEvent {
public:
    virtual ~IOnlineEvent() = default;
    virtual void OnPageLoadBegin() = 0;
    virtual void OnPageLoadEnd(uint64_t index, bool success) = 0;
    virtual void OnNothingToShow() = 0;
    virtual void OnShowPage(RowMap* rows, bool selectLast) = 0;
    virtual void OnShowMessageNumber(uint64_t index) = 0;
    virtual void OnGotoIndexLoaded(uint64_t index) = 0;
    virtual void OnLogFileChanged(const std::string& name) = 0;
    virtual void OnRequestPrevFile() = 0;
    virtual void OnRequestNextFile() = 0;
    virtual void OnIndexOutOfRange() = 0;
    // The rows parsed since the last tick; the callee takes what it needs and may leave them
    // (the logic frees what is left off the UI thread).
    virtual void OnAppendRows(RowMap* rows) = 0;
    virtual void OnDatabaseChanged(int device) = 0;
    virtual void OnDeviceConnected(int device) = 0;
    virtual void OnStart() = 0;
    virtual void OnPause() = 0;
    virtual void OnStop() = 0;
    virtual void OnClear() = 0;
};

class IOfflineEvent {
public:
    virtual ~IOfflineEvent() = default;
    virtual void OnShowPage(RowMap* rows, bool selectLast) = 0;
    virtual void OnPageLoadBegin() = 0;
    virtual void OnPageLoadEnd(uint64_t index, bool success) = 0;
    virtual void OnNothingToShow() = 0;
    virtual void OnReachLogBegin() = 0;
    virtual void OnReachLogEnd() = 0;
    virtual void OnIndexOutOfRange() = 0;
    virtual void OnLoadingNewLog() = 0;
    virtual void OnNewLogLoaded(const std::string& name, uint64_t first, uint64_t last) = 0;
    virtual void OnShowMessageNumber(uint64_t index) = 0;
    virtual void OnGotoIndexLoaded(uint64_t index) = 0;
    virtual void OnClear() = 0;
    virtual void OnDatabaseChanged(int device) = 0;
    virtual void OnAuxLists(const SAuxLists& lists) = 0;
};

// Raised by the page loader on the UI thread.
class ILogfileProcEvent {
public:
    virtual ~ILogfileProcEvent() = default;
    virtual void OnPageFirstMessage(uint64_t index, bool reverse) = 0;
    virtual void OnPageEnd(uint64_t index, bool success) = 0;
    virtual void OnPageReadFailed(uint64_t value) = 0;
    virtual void OnPageEmpty() = 0;
    virtual void OnPageRows(RowMap* rows) = 0;
};

// Raised by the parsing thread.
class IMsgParsedEvent {
public:
    virtual ~IMsgParsedEvent() = default;
    // The row is the callee's to keep.
    virtual void OnParsed(uint64_t index, EventRow&& row) = 0;
};

// Raised by a message window on the UI thread; handled is preset to true, the callee clears it
// for ids it does not know.
class IMsgWndCallback {
public:
    virtual ~IMsgWndCallback() = default;
    virtual intptr_t OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) = 0;
};

// The page loader's window messages.
enum : uint32_t {
    WM_LOG_MSG_PARSED = 2024,
    WM_LOG_PAGE_EMPTY = 2033,
    WM_LOG_READ_FAILED = 2034,
    WM_LOG_PAGE_BEGIN = 2035,
    WM_LOG_PAGE_END = 2036,
    WM_LOG_LOAD_NEW = 2044,
};

// The module's name on the bus and in its receiver.
inline constexpr const char* kTracelensName = "Tracelens";
