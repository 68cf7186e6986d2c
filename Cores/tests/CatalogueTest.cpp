// Message catalogue: every id with its name and class, the names the bus logs, and the typed
// calls with and without a listener.
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/services/CoresManager.h"
#include "Cores/services/logging/Logging.h"

#include "Platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Checks the message bus from three sides: a hand-typed table is compared with the id constants,
// the name lookup and the id each class reports; the same table drives sends and posts whose log
// lines are read back from disk; and the typed calls of CImc run with no listener, with one that
// answers and with one that inspects. CAnswering is the listener, and its behaviour is swapped by
// assigning m_answer between calls. The tests share the process-wide message loop and logger, so
// they must destroy what they used before the next test starts.
constexpr uint32_t kWatchdogMs = 30000;

// The catalogue as written down for the bus, typed out here on its own so that a wrong id, name
// or class in the code's table shows. Each row checks the enum constant, the name table and the
// id the class carries.
struct SCatalogueEntry {
    // Typed as a plain number and not derived from the enum, so that an enumerator shifted by an
    // insertion no longer agrees with its row.
    uint32_t id;
    uint32_t enumValue;
    const char* name;
    // Each call gives a new message whose single reference belongs to the caller, who must release
    // it with DecRef.
    CMessage* (*create)(); // null for an id without a class
};

// Gives every message class the same plain function signature, so that the table can hold a
// constructor as a pointer. A class that does not derive from CMessage stops the build here.
template <typename T> CMessage* Make() {
    static_assert(std::is_base_of_v<CMessage, T>);
    return new T();
}

// The name argument is used twice: as the enumerator's value and, through #, as its exact
// spelling. ROW(6041, IMC_START, CMsgStart) becomes {6041, IMC_START, "IMC_START",
// Make<CMsgStart>}, so the expected text follows the enumerator's spelling letter for letter, odd
// spellings included.
#define ROW(id, name, cls) {id, name, #name, Make<cls>}
#define ROW_NOCLASS(id, name) {id, name, #name, nullptr}
// Rows must stay in ascending order without gaps, because the table test counts upwards from the
// first id while it walks them. A new id also needs the row count and the end value in that test
// raised.
const SCatalogueEntry kCatalogue[] = {
    ROW(6024, IMC_DEVICE_CHANGED, CMsgDeviceChanged),
    ROW(6025, IMC_LOADING_NEWLOG, CMsgLoadingNewLog),
    ROW(6026, IMC_NEWLOG_LOADED, CMsgNewLogLoaded),
    ROW(6027, IMC_CHANGING_DATABSE, CMsgChangingDatabase),
    ROW(6028, IMC_DATABASE_CHANGED, CMsgDatabaseChanged),
    ROW(6029, IMC_NEWLOG_OPENED, CMsgNewLogOpened),
    ROW(6030, IMC_LOADLOG_CMD, CMsgLoadLogCmd),
    ROW(6031, IMC_GET_LOADEDLOGINF, CMsgGetLoadedLogInf),
    ROW(6032, IMC_GET_COMMINF, CMsgGetCommInf),
    ROW(6033, IMC_GET_LOGFILENAMES, CMsgGetLogFilesName),
    ROW(6034, IMC_SHOW_MESSAGE, CMsgShowMessage),
    ROW(6035, IMC_UEVERSION, CMsgUEVersion),
    ROW(6036, IMC_GET_LOGGINGPATH, CMsgGetLoggingPath),
    ROW(6037, IMC_SHOW_NVM_MESSAGE, CMsgOpenNvmMessage),
    ROW(6038, IMC_CLOSE_ONLINELOG, CMsgCloseOnlineLog),
    ROW(6039, IMC_AUTOPULLDATABSE_RESULT, CMsgAutoPullDatabaseResult),
    ROW(6040, IMC_GET_ISDATABSELOADED, CMsgIsDatabaseLoaded),
    ROW(6041, IMC_START, CMsgStart),
    ROW(6042, IMC_PAUSE, CMsgPause),
    ROW(6043, IMC_STOP, CMsgStop),
    ROW(6044, IMC_CLEAR, CMsgClear),
    ROW(6045, IMC_GET_PLAYSTATE, CMsgGetPlayState),
    ROW_NOCLASS(6046, IMC_INSERT_BOOKMARK),
    ROW(6047, IMC_GET_UEDBVERSION, CMsgGetUEDBVersion),
    ROW(6048, IMC_GET_DROPPEDKEVOMSGCOUNT, CMsgGetDroppedMsgCount),
    ROW(6049, IMC_GET_LOGFILENAME_BYINDEX, CMsgGetLogFileNameByIndex),
    ROW(6050, IMC_GET_UECPINFO, CMsgGetUeCpInfo),
    ROW(6051, IMC_OPEN_ONLINE_NEWLOG, CMsgOpenOnlineNewLog),
    ROW(6052, IMC_LOG_STRMSG, CMsgLogStringMessage),
    ROW(6053, IMC_GET_ISAUTOUPDATEDB, CMsgGetIsAutoUpdateDB),
    ROW(6054, IMC_LOGFILE_CLOSED, CMsgLogFileClosed),
    ROW(6055, IMC_EXPORT_EXTRACTEDLOG, CMsgExportExtractedLog),
    ROW(6056, IMC_GET_BINLOGSPATH, CMsgGetBinLogsPath),
    ROW(6057, IMC_GET_ACTIVEVIEW, CMsgGetActiveView),
    ROW_NOCLASS(6058, IMC_GET_VOBSTREAMNAME),
    ROW_NOCLASS(6059, IMC_UECPINFO),
    ROW(6060, IMC_OPEN_ALL_FILTER, CMsgOpenEntireFilter),
    ROW(6061, IMC_CLOSE_ALL_FILTER, CMsgCloseEntireFilter),
    ROW(6062, IMC_SET_DIAG_FILTER, CMsgSetVantraceFilter),
    ROW(6063, IMC_SET_DSP_FILTER, CMsgSetDspFilter),
    ROW(6064, IMC_SET_GKI_FILTER, CMsgSetGkiFilter),
    ROW(6065, IMC_OPEN_VIEWER, CMsgOpenViewer),
    ROW(6066, IMC_CLOSE_VIEWER, CMsgCloseViewer),
    ROW(6067, IMC_GET_LOG_NAME, CMsgGetLogName),
    ROW(6068, IMC_GET_LOG_FULLPATH_NAME, CMsgGetLogFullPathName),
    ROW(6069, IMC_GET_CURRENT_LOG_NAME, CMsgGetCurrentLogName),
    ROW(6070, IMC_INFORM_LOGGER_UPDATE_DB, CMsgInformLoggerUpdateDb),
    ROW(6071, IMC_LOG_OPERATIONS_ENABLE, CMsgEnableLogOperations),
    ROW(6072, IMC_LOG_OPERATIONS_DISABLE, CMsgDisableLogOperations),
    ROW(6073, IMC_DEVICE_STATE_CHANGED, CMsgDeviceStateChanged),
    ROW(6074, IMC_TARGET_TIME_SYNC, CMsgTargetTimeSync),
    ROW(6075, IMC_DATABASE_STATE_SYNC, CMsgDatabaseStateSync),
    ROW(6076, IMC_TRIGGER_ASSERT_OR_HARDFAULT, CMsgTriggerAssert),
    ROW(6077, IMC_RAM_DUMP_FILE_READY, CMsgRamDumpFileReady),
    ROW(6078, IMC_STOP_GET_VERSION, CMsgStopGetVersion),
    ROW(6079, IMC_ENABLE_AUTOSAVE_LOG, CMsgAutoSaveLog),
    ROW(6080, IMC_CLOSING_GRAPH, CMsgClosingGraph),
    ROW(6081, IMC_REFRESH_DBVERSION, CMsgRefreshDBVersion),
    ROW(6082, IMC_IPC_SAVE_LOG, CMsgSaveLog),
    ROW(6083, IMC_IPC_UPDATE_DATABASE, CMsgUpdateDatabaseFile),
};
#undef ROW
#undef ROW_NOCLASS

// The factories hand out derived messages as CMessage pointers; deleting one through such a
// pointer needs a virtual destructor to run the derived part.
static_assert(std::has_virtual_destructor_v<CMessage>);
// The first argument is the base: CMsgGetLoadedLogInf derives from CMsgNewLogLoaded. A
// dynamic_cast to CMsgNewLogLoaded therefore also succeeds on a CMsgGetLoadedLogInf, while the
// cast the other way fails on a plain CMsgNewLogLoaded.
static_assert(std::is_base_of_v<CMsgNewLogLoaded, CMsgGetLoadedLogInf>);

TEST(CatalogueTable, EveryIdHasItsNameAndClass) {
    // The end marker lies one past the last id, so 6084 - 6024 gives the 60 rows. A forgotten row
    // stops the test here, before it could show up as a run of shifted ids.
    ASSERT_EQ(std::size(kCatalogue), 60u);
    EXPECT_EQ(IMC_MESSAGEID_BEGIN, 6024u);
    EXPECT_EQ(static_cast<uint32_t>(IMC_MESSAGEID_END), 6084u);
    uint32_t next = IMC_MESSAGEID_BEGIN;
    for (const SCatalogueEntry& entry : kCatalogue) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.id, next++); // the typed rows themselves leave no gap
        EXPECT_EQ(entry.enumValue, entry.id);
        // A missing name ends the test at this row, so the comparisons below work on a real
        // string.
        ASSERT_NE(GetImcMessageName(entry.id), nullptr);
        EXPECT_STREQ(GetImcMessageName(entry.id), entry.name);
        EXPECT_EQ(ImcMessageText(entry.id), entry.name);
        // Three rows, 6046, 6058 and 6059, have no class; for them the check ends with the name.
        if (!entry.create)
            continue;
        CMessage* msg = entry.create();
        EXPECT_EQ(msg->GetMsgId(), entry.id);
        EXPECT_EQ(msg->GetRefCount(), 1);
        // DecRef returns the references that are left. Zero means the one from construction was
        // the last, so msg must not be touched after this line.
        EXPECT_EQ(msg->DecRef(), 0);
    }
}

TEST(CatalogueTable, IdsOutsideTheRangeAreNamedByNumber) {
    // 6023 and 6084 are the direct neighbours of the valid range and catch a bound that is off by
    // one; the others lie far outside. For 18 the expected text is "(Invalid MessageID:18)".
    for (uint32_t id : {18u, 0u, 6023u, 6084u, 7000u}) {
        EXPECT_EQ(GetImcMessageName(id), nullptr);
        EXPECT_EQ(ImcMessageText(id), "(Invalid MessageID:" + std::to_string(id) + ")");
    }
}

// The core's log file is UTF-16LE; the names are ASCII.
std::string ReadAsciiOfUtf16(const std::string& path) {
    // Binary mode keeps the byte pairs intact; a newline translation would shift the low and high
    // bytes against each other.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    // Takes two bytes per step, low byte first. The pair 0x41 0x00 gives 'A'; a pair with a
    // non-zero high byte, such as a byte order mark FF FE, gives '?'. The bound i + 1 skips a
    // single byte left over at the end.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return text;
}

// A log line by its class, method and text; the line number in its location is not compared.
size_t FindLogLine(const std::string& log, const std::string& location, const std::string& text,
                   size_t from) {
    // The number sits between the two parts: for text IMC_START the line looks like
    // "CMessageLoop::SendMessageW (L120) :IMC_START" and a newline. Including the newline in the
    // tail makes the whole text match, so a name that is the beginning of a longer one is not
    // accepted.
    const std::string head = location + " (L";
    const std::string tail = ") :" + text + "\n";
    // A head that is followed by another text is not the end of the search; it resumes one
    // character further on.
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        size_t digits = at + head.size();
        // The cast matters because isdigit is undefined for negative char values.
        while (digits < log.size() && std::isdigit(static_cast<unsigned char>(log[digits])))
            ++digits;
        // At least one digit is required. The loop stops at log.size() at the latest, which
        // compare still accepts as a start position, so a line cut off at the end of the file
        // simply does not match.
        if (digits > at + head.size() && log.compare(digits, tail.size(), tail) == 0)
            return at;
    }
    return std::string::npos;
}

TEST(CatalogueLog, SendsAndPostsLogTheNameOfTheirId) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/orva-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string logPath = dir + "/ORVA.log";
    // Logging has to be running before the first send, because the test expects a record for each
    // one.
    ASSERT_TRUE(CCoresManager::Instance()->InitLogging(logPath));

    std::vector<std::pair<std::string, std::string>> expected; // location, text
    // Sends a bare CMessage with the given id and notes the line it should leave. With no derived
    // class involved, the ids without a class and those outside the range can be sent in the same
    // way. DecRef gives back the reference from construction once Send has returned.
    auto send = [&](uint32_t id) {
        auto* msg = new CMessage(id);
        msg->Send();
        msg->DecRef();
        expected.emplace_back("CMessageLoop::SendMessageW", ImcMessageText(id));
    };
    for (const SCatalogueEntry& entry : kCatalogue)
        send(entry.id);
    // These two ids are outside the catalogue, so their lines carry the numbered text in place of
    // a name.
    send(7000);
    send(18);
    Platform::Event freed(true, false);
    // Posted messages are expected under a different location than sent ones. The test drops its
    // own reference straight after Post and does not use the message again.
    for (uint32_t id : {6081u, 6082u, 6083u}) {
        auto* msg = new CMessage(id);
        msg->Post();
        msg->DecRef();
        expected.emplace_back("CMessageLoop::PostMessageW", ImcMessageText(id));
    }

    // Share the core's logger so that stopping it here writes every queued record.
    Logging::CopyInstance(CCoresManager::Instance()->GetLogging());
    // The records are queued, so the file may be read only after this call; reading earlier could
    // miss the last lines.
    Logging::FinalizeLogging();
    const std::string log = ReadAsciiOfUtf16(logPath);
    // Each search starts behind the start of the line found before it. That checks the order as
    // well as the presence of the lines, and one line cannot satisfy two expectations.
    size_t from = 0;
    for (const auto& [location, text] : expected) {
        const size_t at = FindLogLine(log, location, text, from);
        ASSERT_NE(at, std::string::npos) << location << " " << text;
        from = at + location.size();
    }
    // Tears down the loop first, while the logger it writes to still exists, then the logger, and
    // the folder with the log file last.
    CMessageLoop::DestroyInstance();
    // The core's logger goes with the test, so later tests start without it.
    Logging::DestroyInstance();
    std::filesystem::remove_all(dir);
}

// Answers every id with the checker the test sets for it, on whichever thread delivers.
class CAnswering : public ImcListener {
public:
    CAnswering() {
        // The upper bound is exclusive, since IMC_MESSAGEID_END is one past the last id. All 60
        // ids are subscribed before the receiver is registered.
        for (uint32_t id = IMC_MESSAGEID_BEGIN; id < IMC_MESSAGEID_END; ++id)
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    // A destructor's body runs before the members are destroyed, so the receiver is unregistered
    // while m_answer and the event still exist.
    ~CAnswering() override { m_receiver.Unregister(); }
    // The order matters: the event is set last, so a test thread woken by it finds the count
    // raised and the checks of m_answer finished.
    long OnMessageReceived(CMessage* pMsg) override {
        ++m_calls;
        // Calling an empty std::function throws, and a listener whose answer has not been set yet
        // must merely count the message.
        if (m_answer)
            m_answer(pMsg);
        m_delivered.Set();
        return 0;
    }

    // No lock protects this. Assign it only while no delivery is under way, which holds after a
    // sent call has returned or a posted one has been waited for.
    std::function<void(CMessage*)> m_answer;
    // Signalled after each delivery, sent or posted. Whoever does not wait for it has to reset it,
    // or a later wait returns for the wrong message.
    Platform::Event m_delivered{false, false};
    // Atomic because a posted message can raise it on another thread while the test reads it.
    std::atomic<int> m_calls{0};

private:
    // Declared last and therefore destroyed first, ahead of the members its callbacks use.
    CMessageReceiver m_receiver;
};

class CImcTest : public ::testing::Test {
protected:
    // Runs after the test body, so a listener local to the body has already unregistered. The next
    // test gets a fresh loop.
    void TearDown() override { CMessageLoop::DestroyInstance(); }
    CImc m_imc;
};

TEST_F(CImcTest, QueriesWithoutListenerGiveTheUnansweredValue) {
    // Three different non-zero values, so that a cleared, overwritten or swapped output shows.
    int status = 11, protocol = 12, commType = 13;
    EXPECT_FALSE(m_imc.GetCommInfo(0, status, protocol, commType));
    EXPECT_EQ(status, 11);
    EXPECT_EQ(protocol, 12);
    EXPECT_EQ(commType, 13);

    // A name already in the vector shows that the unanswered call neither clears nor appends to
    // it.
    std::vector<std::string> names{"kept"};
    int index = 4;
    EXPECT_FALSE(m_imc.GetLogFilesName(3, names, index));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(index, 4);
    std::string name = "kept";
    EXPECT_FALSE(m_imc.GetLogFileName(name, index));
    EXPECT_EQ(name, "kept");

    auto* info = new CMsgGetLoadedLogInf();
    // Starts from the success value 0, so the -1 checked below can come only from the call itself.
    info->m_nErrCode = 0; // preset again by the call
    EXPECT_FALSE(m_imc.GetLoadedLogInf(info, "Test"));
    EXPECT_EQ(info->m_nErrCode, -1);
    // The caller keeps ownership across the query and releases the message, whether or not it was
    // answered.
    info->DecRef();

    EXPECT_FALSE(m_imc.CloseOnlineLogFile());
    EXPECT_FALSE(m_imc.IsDatabaseLoaded(0));
    // Unlike the calls that return false or an empty value, the play state has a meaningful
    // default: with nobody to ask it reads as started.
    EXPECT_EQ(m_imc.GetPlayState(), PLAYSTATE_STARTED);
    EXPECT_EQ(m_imc.GetUECpVersion(0), 0u);
    EXPECT_EQ(m_imc.GetUEApVersion(0), 0u);

    std::string path = "kept";
    int value = 5;
    uint64_t first = 6, last = 7;
    // The optional outputs are passed by pointer, and none of them may be written when the query
    // fails.
    EXPECT_FALSE(m_imc.GetLogFileNameByIndex(9, path, &value, &first, &last));
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(value, 5);
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(last, 7u);

    CUeCpInfo cp;
    cp.m_leading = 3;
    EXPECT_FALSE(m_imc.GetUeCpInfo(0, cp));
    EXPECT_EQ(cp.m_leading, 3);

    EXPECT_FALSE(m_imc.IsAutoUpdateDBEnabled());
    EXPECT_EQ(m_imc.GetLoggingPath(), "");
    EXPECT_EQ(m_imc.GetBinLogsPath(), "");
    EXPECT_EQ(m_imc.GetActiveView(), nullptr);
    EXPECT_EQ(m_imc.GetLogName(), "");
    EXPECT_EQ(m_imc.GetLogFullPathName(), "");
    EXPECT_EQ(m_imc.GetCurrentLogName(), "");
}

// The query messages are filled in by the listener while the call is running, so each step
// installs an answer, makes the call and compares the outputs. The answer can be replaced directly
// afterwards because nothing is left pending.
TEST_F(CImcTest, QueriesReadTheListenersAnswer) {
    CAnswering listener;

    listener.m_answer = [](CMessage* m) {
        auto* q = dynamic_cast<CMsgGetCommInf*>(m);
        // ASSERT_NE inside a lambda leaves only the lambda. The query then stays unanswered and
        // the outer expectation fails as well.
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->m_nDevice, 2);
        // The 0 marks the query as answered; the caller turns it into true and copies the three
        // values out.
        q->m_nError = 0;
        q->m_nConnectionStatus = 1;
        q->m_nProtocolType = 1;
        q->m_nCommType = 2;
    };
    int status = 0, protocol = 0, commType = 0;
    EXPECT_TRUE(m_imc.GetCommInfo(2, status, protocol, commType));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(protocol, 1);
    EXPECT_EQ(commType, 2);

    listener.m_answer = [](CMessage* m) {
        auto* q = dynamic_cast<CMsgGetLogFilesName*>(m);
        ASSERT_NE(q, nullptr);
        if (q->m_nCount == 0)
            return; // a recorder that is not recording: no answer
        // Names are built from the incoming index, which is then moved on. Index 3 with count 2
        // gives "f3" and "f4" and leaves 5; the following single-name call gives "f5" and leaves
        // 6.
        q->m_nError = 0;
        for (int i = 0; i < q->m_nCount; ++i)
            q->m_arrNames.push_back("f" + std::to_string(q->m_nIndex + i));
        q->m_nIndex += q->m_nCount;
    };
    std::vector<std::string> names{"a"};
    int index = 3;
    EXPECT_TRUE(m_imc.GetLogFilesName(2, names, index));
    // The new names are appended behind the existing "a"; the vector is not replaced.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "f3", "f4"}));
    EXPECT_EQ(index, 5);
    std::string one;
    EXPECT_TRUE(m_imc.GetLogFileName(one, index));
    EXPECT_EQ(one, "f5");
    EXPECT_EQ(index, 6);
    // A count of 0 takes the listener's early return, so the call reports failure even though a
    // listener is present.
    EXPECT_FALSE(m_imc.GetLogFilesName(0, names, index));

    listener.m_answer = [](CMessage* m) {
        auto* q = dynamic_cast<CMsgGetLogFileNameByIndex*>(m);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->m_nMsgNumber, 1234u);
        q->m_nError = 0;
        q->m_strPath = "/logs/a.vtq";
        q->m_nFirstMsgNumber = 1000;
        q->m_nLastMsgNumber = 2000;
        q->m_nLogId = 8;
    };
    std::string path;
    // The short form leaves out the three pointers, so it must work without anywhere to store
    // those values.
    EXPECT_TRUE(m_imc.GetLogFileNameByIndex(1234, path));
    EXPECT_EQ(path, "/logs/a.vtq");
    int value = 0;
    uint64_t first = 0, last = 0;
    EXPECT_TRUE(m_imc.GetLogFileNameByIndex(1234, path, &value, &first, &last));
    // The int output receives m_nLogId, the 8 set above, while the two bounds arrive through their
    // own pointers.
    EXPECT_EQ(value, 8);
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(last, 2000u);

    listener.m_answer = [](CMessage* m) {
        auto* q = dynamic_cast<CMsgGetUeCpInfo*>(m);
        ASSERT_NE(q, nullptr);
        // Success does not need a 0 here: the call accepts the answer 5 and returns true.
        q->m_nResult = 5;
        q->m_UeCpInfo.m_leading = 77;
        q->m_UeCpInfo.m_texts[7] = "last";
        q->m_UeCpInfo.m_block[0] = 0xAB;
        q->m_UeCpInfo.m_trailing = 9;
    };
    CUeCpInfo cp;
    EXPECT_TRUE(m_imc.GetUeCpInfo(0, cp));
    EXPECT_EQ(cp.m_leading, 77);
    EXPECT_EQ(cp.m_texts[7], "last");
    EXPECT_EQ(cp.m_block[0], 0); // only the int and the texts are taken
    EXPECT_EQ(cp.m_trailing, 0);

    listener.m_answer = [](CMessage* m) {
        if (auto* q = dynamic_cast<CMsgGetLoadedLogInf*>(m)) {
            // The listener already sees -1, so the preset happens before delivery and leaving it
            // alone means no answer.
            EXPECT_EQ(q->m_nErrCode, -1);
            q->m_nErrCode = 0;
            q->m_bLoaded = true;
            q->m_strLogPath = "/logs/b.vtq";
        }
    };
    auto* info = new CMsgGetLoadedLogInf();
    EXPECT_TRUE(m_imc.GetLoadedLogInf(info, "Test"));
    // The answer is read from the caller's own message object, which stays valid until the DecRef
    // below.
    EXPECT_EQ(info->m_strLogPath, "/logs/b.vtq");
    info->DecRef();

    listener.m_answer = [](CMessage* m) {
        // Both version calls use this one message class and differ in m_nWhich: 0 for
        // GetUECpVersion, another value for GetUEApVersion. Two different results prove that the
        // selector is passed on.
        if (auto* q = dynamic_cast<CMsgGetUEDBVersion*>(m))
            q->m_nVersion = q->m_nWhich == 0 ? 0x1A2B : 0x3C4D;
    };
    EXPECT_EQ(m_imc.GetUECpVersion(0), 0x1A2Bu);
    EXPECT_EQ(m_imc.GetUEApVersion(0), 0x3C4Du);

    listener.m_answer = [](CMessage* m) {
        if (auto* q = dynamic_cast<CMsgCloseOnlineLog*>(m)) {
            // This call treats 0 as success; without a listener the same call returned false.
            q->m_nResult = 0;
            q->m_strText = "closed";
        }
    };
    EXPECT_TRUE(m_imc.CloseOnlineLogFile());
}

// Each call, and what the listener must find in its message.
struct SDeliveryCase {
    const char* name;
    // Decides how the loop waits: true for a message that is queued, false for one delivered
    // inside the call. It follows the behaviour and not the method's name, so PostMsgSaveLog and
    // PostMsgRefreshDBVersion are false.
    bool posted;
    std::function<void(CImc&)> call;
    std::function<void(CMessage*)> check;
};

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns a pointer.
template <typename T> T* As(CMessage* m) {
    T* typed = dynamic_cast<T*>(m);
    EXPECT_NE(typed, nullptr);
    return typed;
}

TEST_F(CImcTest, NotificationsCarryTheirArguments) {
    // Declared ahead of the cases because two of their lambdas capture it by reference.
    CCommSettings settings;
    const SDeliveryCase cases[] = {
        {"ShowMessage", true, [](CImc& c) { c.ShowMessage(99, "Tracelens", 3); },
         [](CMessage* m) {
             auto* q = As<CMsgShowMessage>(m);
             EXPECT_EQ(q->m_nMsgNumber, 99u);
             EXPECT_EQ(q->m_strModuleName, "Tracelens");
             EXPECT_EQ(q->m_nValue, 3);
         }},
        {"PostMsgDeviceChanged", true, [](CImc& c) { c.PostMsgDeviceChanged(0, 1, 1, 0); },
         [](CMessage* m) {
             auto* q = As<CMsgDeviceChanged>(m);
             EXPECT_EQ(q->m_nStatus, 1);
             EXPECT_EQ(q->m_nProtocol, 1);
         }},
        {"PostMsgDatabaseChanged", true, [](CImc& c) { c.PostMsgDatabaseChanged(0, 5, 6); },
         [](CMessage* m) {
             auto* q = As<CMsgDatabaseChanged>(m);
             EXPECT_EQ(q->m_nOldVersion, 5u);
             EXPECT_EQ(q->m_nNewVersion, 6u);
         }},
        {"Start", false, [](CImc& c) { c.Start("Layerscope", false); },
         [](CMessage* m) {
             auto* q = As<CMsgStart>(m);
             EXPECT_EQ(q->m_strCaller, "Layerscope");
             EXPECT_FALSE(q->m_bForwarded);
         }},
        {"Stop", false, [](CImc& c) { c.Stop("IpcServices", true); },
         [](CMessage* m) { EXPECT_TRUE(As<CMsgStop>(m)->m_bForwarded); }},
        {"Clear", false, [](CImc& c) { c.Clear("Tracelens"); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgClear>(m)->m_strCaller, "Tracelens"); }},
        {"SetVantraceFilter by id", false, [](CImc& c) { c.SetVantraceFilter(0, 513, 2, 1); },
         [](CMessage* m) {
             // The overload taking numbers gives mode 0 and the one taking names gives mode 1; the
             // DSP and GKI filters follow the same scheme. A listener has to look at the mode
             // before it reads an id or a name.
             auto* q = As<CMsgSetVantraceFilter>(m);
             EXPECT_EQ(q->m_nMode, 0);
             EXPECT_EQ(q->m_nId, 513);
             EXPECT_EQ(q->m_nValue, 2);
             EXPECT_EQ(q->m_nOn, 1);
         }},
        {"SetVantraceFilter by name", false,
         [](CImc& c) { c.SetVantraceFilter(0, "RRC", "Sub", "Msg", 4, 0); },
         [](CMessage* m) {
             auto* q = As<CMsgSetVantraceFilter>(m);
             EXPECT_EQ(q->m_nMode, 1);
             EXPECT_EQ(q->m_strName3, "Msg");
             EXPECT_EQ(q->m_nValue, 4);
         }},
        {"SetDspFilter by value", false, [](CImc& c) { c.SetDspFilter(0, 7, uint16_t{300}, 1); },
         [](CMessage* m) {
             auto* q = As<CMsgSetDspFilter>(m);
             EXPECT_EQ(q->m_nMode, 0);
             // 300 does not fit into a byte, so a narrowed opcode would arrive as 44.
             EXPECT_EQ(q->m_nOpcode, 300);
         }},
        {"SetDspFilter by name", false, [](CImc& c) { c.SetDspFilter(0, 7, "OP_X", 1); },
         [](CMessage* m) {
             auto* q = As<CMsgSetDspFilter>(m);
             EXPECT_EQ(q->m_nMode, 1);
             EXPECT_EQ(q->m_strName, "OP_X");
         }},
        {"SetGkiFilter by value", false, [](CImc& c) { c.SetGkiFilter(0, 70000u, 1); },
         [](CMessage* m) {
             auto* q = As<CMsgSetGkiFilter>(m);
             EXPECT_EQ(q->m_nMode, 0);
             // 70000 is above the 16-bit range and would arrive as 4464 if it were cut.
             EXPECT_EQ(q->m_nValue, 70000u);
         }},
        {"SetGkiFilter by name", false, [](CImc& c) { c.SetGkiFilter(0, "GKI_A", 0); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgSetGkiFilter>(m)->m_nMode, 1); }},
        {"CloseCurrentViewer", true, [](CImc& c) { c.CloseCurrentViewer(4); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgCloseViewer>(m)->m_nValue, 4); }},
        {"OpenKeelpad", true, [](CImc& c) { c.OpenKeelpad("a", "b", 1, 2, "c"); },
         [](CMessage* m) {
             auto* q = As<CMsgOpenNvmMessage>(m);
             EXPECT_EQ(q->m_strText3, "c");
             // The call has no argument for this; 0 is what a message made locally carries.
             EXPECT_EQ(q->m_nForwarded, 0);
         }},
        {"ChangeDeviceState", false,
         [&settings](CImc& c) { c.ChangeDeviceState(0, true, &settings); },
         [&settings](CMessage* m) {
             // Compares addresses: the message carries the caller's pointer and not a copy, so the
             // settings must live until delivery is over.
             EXPECT_EQ(As<CMsgDeviceStateChanged>(m)->m_pSettings, &settings);
         }},
        {"SyncDatabaseState", false,
         [](CImc& c) { c.SyncDatabaseState(0, CMsgDatabaseStateSync::DB_STATE_UNMATCHED); },
         [](CMessage* m) {
             EXPECT_EQ(As<CMsgDatabaseStateSync>(m)->m_eState,
                       CMsgDatabaseStateSync::DB_STATE_UNMATCHED);
         }},
        {"EnableAutoSaveLog", false, [](CImc& c) { c.EnableAutoSaveLog(1, 200, "/save"); },
         [](CMessage* m) {
             auto* q = As<CMsgAutoSaveLog>(m);
             EXPECT_EQ(q->m_nMaxFileSize, 200);
             EXPECT_EQ(q->m_strFolder, "/save");
         }},
        {"ExportExtractedLog", true, [](CImc& c) { c.ExportExtractedLog("/x.vtq"); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgExportExtractedLog>(m)->m_strFilePath, "/x.vtq"); }},
        {"PostMsgSaveLog", false, [](CImc& c) { c.PostMsgSaveLog("/target"); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgSaveLog>(m)->m_strPath, "/target"); }},
        {"PostMsgRefreshDBVersion", false, [](CImc& c) { c.PostMsgRefreshDBVersion(0, 1); },
         [](CMessage* m) { EXPECT_EQ(As<CMsgRefreshDBVersion>(m)->m_nRefresh, 1); }},
    };

    CAnswering listener;
    for (const SDeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = listener.m_calls;
        // The answer below refers to this local and to the current case, so the delivery must have
        // finished before the iteration ends.
        bool checked = false;
        listener.m_answer = [&](CMessage* m) {
            c.check(m);
            checked = true;
        };
        c.call(m_imc);
        if (c.posted) {
            // A queued message may arrive on another thread; the time limit turns a lost one into
            // a failure and not a hang.
            ASSERT_TRUE(listener.m_delivered.Wait(kWatchdogMs));
        } else {
            EXPECT_TRUE(checked); // a sent message is delivered before the call returns
            // The sent message has set the event as well. Left set, it would let the wait of the
            // next posted case return before its message arrived.
            listener.m_delivered.Reset();
        }
        EXPECT_TRUE(checked);
        // One call must produce exactly one message, so an additional notification fails here too.
        EXPECT_EQ(listener.m_calls, before + 1);
    }
}

} // namespace
