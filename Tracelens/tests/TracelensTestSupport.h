// Fixtures of the trace viewer's logic tests: a home with settings, a generated log with its
// index and database, the bus answers of the main program and the loader, event recorders, and a
// pump for the relay windows.
#pragma once

#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "LogGenerator.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/TracelensEvents.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the UI thread's events until done() or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The main program's and the loader's answers: the loaded log, the logging folder.
class CBusAnswers : public ImcListener {
public:
    CBusAnswers() {
        for (uint32_t id : {IMC_GET_LOADEDLOGINF, IMC_GET_LOGGINGPATH})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CBusAnswers() override { m_receiver.Unregister(); }

    void SetLoadedLog(const std::string& path, std::vector<int> devices = {0},
                      std::vector<int> flags = {1}) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_path = path;
        m_devices = std::move(devices);
        m_flags = std::move(flags);
    }

    long OnMessageReceived(CMessage* pMsg) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* m = dynamic_cast<CMsgGetLoadedLogInf*>(pMsg)) {
            if (m_path.empty())
                return 0;
            m->m_nErrCode = 0;
            m->m_bLoaded = true;
            m->m_strLogPath = m_path;
            m->m_arrDevices = m_devices;
            m->m_arrFlags = m_flags;
        } else if (auto* p = dynamic_cast<CMsgGetLoggingPath*>(pMsg)) {
            p->m_strPath.clear(); // the tests read the core's log, not a file of their own
        }
        return 0;
    }

private:
    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::string m_path;
    std::vector<int> m_devices;
    std::vector<int> m_flags;
};

// A home with its settings and column file; generated logs decode against the database written
// beside the first one made.
class CTracelensHome {
public:
    CTracelensHome() {
        CXmlConfig::DeleteInstance();
        CXmlConfig::Instance((m_home / "orva.xml").c_str());
        CDeviceIDFilter::Instance()->Reset();
        FilterMgr::Instance()->Clear();
        CColumnData::DestroyInstance();
        CColumnData::Instance()->LoadColumns();
        CColumnData::Instance()->Build();
    }
    ~CTracelensHome() {
        CNetworkAgent::DestroyInstance();
        CColumnData::DestroyInstance();
        FilterMgr::Instance()->Clear();
        CDeviceIDFilter::Instance()->Reset();
        CConverterManager::DeleteInstance(0);
        CFormatData::DestroyInstance();
        CXmlConfig::DeleteInstance();
    }

    // A log of count messages numbered from first; its database is loaded for device 0.
    std::string MakeLog(const std::string& name, uint64_t count, uint64_t first, bool gaps,
                        LogGenerator::Result* out = nullptr) {
        LogGenerator::Options o;
        o.logPath = m_home / name;
        o.count = count;
        o.first = first;
        o.gaps = gaps;
        o.reportsPath = m_home / "reports.txt";
        LogGenerator::Result result;
        std::string error;
        EXPECT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        if (out)
            *out = result;
        if (!m_loaded) {
            EXPECT_TRUE(CConverterManager::Instance(0)->LoadDataBase(o.reportsPath));
            m_loaded = true;
        }
        return o.logPath;
    }
    const CTempHome& Home() const { return m_home; }

private:
    CTempHome m_home;
    bool m_loaded = false;
};

// Records the offline events, with the rows of every page shown.
class COfflineRecorder : public IOfflineEvent {
public:
    struct SPage {
        std::vector<uint64_t> numbers;
        bool selectLast = false;
    };
    void OnShowPage(RowMap* rows, bool selectLast) override {
        SPage page;
        for (auto& [n, row] : *rows)
            page.numbers.push_back(n);
        page.selectLast = selectLast;
        pages.push_back(page);
        for (auto& [n, row] : *rows)
            lastRows[n] = row;
        rows->clear();
        events.push_back("show");
    }
    void OnPageLoadBegin() override { events.push_back("begin"); }
    void OnPageLoadEnd(uint64_t index, bool success) override {
        ends.push_back({index, success});
        events.push_back("end");
    }
    void OnNothingToShow() override { events.push_back("nothing"); }
    void OnReachLogBegin() override { events.push_back("logbegin"); }
    void OnReachLogEnd() override { events.push_back("logend"); }
    void OnIndexOutOfRange() override { events.push_back("outofrange"); }
    void OnLoadingNewLog() override { events.push_back("loadingnew"); }
    void OnNewLogLoaded(const std::string& name, uint64_t first, uint64_t last) override {
        newLogs.push_back({name, first, last});
        events.push_back("newlog");
    }
    void OnShowMessageNumber(uint64_t index) override { shown.push_back(index); }
    void OnGotoIndexLoaded(uint64_t index) override { gotos.push_back(index); }
    void OnClear() override { events.push_back("clear"); }
    void OnDatabaseChanged(int device) override { databases.push_back(device); }
    void OnAuxLists(const SAuxLists&) override {}

    // The numbers of every page shown since the last end, joined.
    std::vector<uint64_t> PageNumbers() const {
        std::vector<uint64_t> all;
        for (const SPage& p : pages)
            all.insert(all.end(), p.numbers.begin(), p.numbers.end());
        return all;
    }
    void Clear() {
        pages.clear();
        ends.clear();
        events.clear();
    }

    struct SNewLog {
        std::string name;
        uint64_t first, last;
    };
    std::vector<SPage> pages;
    std::map<uint64_t, EventRow> lastRows;
    std::vector<std::pair<uint64_t, bool>> ends;
    std::vector<std::string> events;
    std::vector<SNewLog> newLogs;
    std::vector<uint64_t> shown, gotos;
    std::vector<int> databases;
};
