// Until the full frame: connects one logic (online or offline) to the list. Pages replace the
// list, live rows are appended every 200 ms, and the first page is loaded offline.
#pragma once

#include "Tracelens/ListOwner.h"
#include "Tracelens/TracelensEvents.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class CLogViewListCtrl;
class COfflineLogic;
class COnlineLogic;

class CTraceShellCtrl : public QObject,
                        public IOnlineEvent,
                        public IOfflineEvent,
                        public IListOwner {
    Q_OBJECT
public:
    static constexpr int kLiveTimerMs = 200;
    using PageShown = std::function<void(int rows, uint64_t first, uint64_t last)>;

    explicit CTraceShellCtrl(CLogViewListCtrl* list, QObject* parent = nullptr);
    ~CTraceShellCtrl() override;

    // Loads the columns into the list, then creates the logic by the mode.
    void Start(bool online);
    void SetPageShown(PageShown callback) { m_pageShown = std::move(callback); }
    // Told the number of live rows of every batch appended.
    void SetRowsAppended(std::function<void(size_t)> callback) {
        m_rowsAppended = std::move(callback);
    }
    COfflineLogic* Offline() { return m_offline.get(); }
    COnlineLogic* Online() { return m_online.get(); }

    // IOnlineEvent and IOfflineEvent.
    void OnPageLoadBegin() override {}
    void OnPageLoadEnd(uint64_t index, bool success) override;
    void OnNothingToShow() override {}
    void OnShowPage(RowMap* rows, bool selectLast) override;
    void OnShowMessageNumber(uint64_t) override {}
    void OnGotoIndexLoaded(uint64_t index) override;
    void OnLogFileChanged(const std::string&) override {}
    void OnRequestPrevFile() override {}
    void OnRequestNextFile() override {}
    void OnIndexOutOfRange() override {}
    void OnAppendRows(RowMap* rows) override;
    void OnDatabaseChanged(int) override {}
    void OnDeviceConnected(int) override {}
    void OnStart() override {}
    void OnPause() override {}
    void OnStop() override {}
    void OnClear() override {}
    void OnReachLogBegin() override {}
    void OnReachLogEnd() override {}
    void OnLoadingNewLog() override;
    void OnNewLogLoaded(const std::string&, uint64_t, uint64_t) override {}
    void OnAuxLists(const SAuxLists&) override {}

    // IListOwner.
    void OnColumnLayoutChanged() override;
    void OnCellClicked(int, int, uint64_t) override {}
    bool CanSyncMessage() override;

private:
    void StartLive();

    CLogViewListCtrl* m_list;
    std::unique_ptr<COfflineLogic> m_offline;
    std::unique_ptr<COnlineLogic> m_online;
    QTimer m_timer;
    PageShown m_pageShown;
    std::function<void(size_t)> m_rowsAppended;
};
