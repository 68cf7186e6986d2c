// The typed bus calls. Every message is created with one reference, sent or posted, read and
// released; the bus holds its own reference of a posted one until delivery.
#include "Cores/messaging/Imc.h"

#include "Cores/messaging/MessageLoop.h"
#include "Cores/services/logging/Logging.h"

namespace {

// The creator's reference of a bus message, released at the end of the call.
template <typename T> class CMessageRef {
public:
    // The new message's first reference belongs to this object, so no call below has to release it
    // by hand.
    CMessageRef() : m_pMsg(new T()) {}
    // Runs on early returns too. The message may be gone afterwards, so callers copy answers out
    // before they return.
    ~CMessageRef() { m_pMsg->DecRef(); }
    // A copy would hold the same pointer and release the one reference twice.
    CMessageRef(const CMessageRef&) = delete;
    CMessageRef& operator=(const CMessageRef&) = delete;
    T* operator->() const { return m_pMsg; }
    // The listeners' answers are in the message's fields once this returns; the calls below read
    // those and ignore the long result.
    long Send() const { return CMessageLoop::Instance()->SendMessageW(m_pMsg); }
    // Fill in the fields before posting, since delivery happens later and nothing is read back.
    void Post() const { CMessageLoop::Instance()->PostMessageW(m_pMsg); }

private:
    T* m_pMsg;
};

// Serves message classes whose text field is m_strPath; SendFilePath is the counterpart for those
// with m_strFilePath.
template <typename T> void SendPath(const std::string& path) {
    CMessageRef<T> msg;
    msg->m_strPath = path;
    msg.Send();
}

// With post true the call returns before delivery, otherwise after the listeners have run. The
// path is copied into the message, so the caller's string need not outlive the call.
template <typename T> void SendFilePath(const std::string& path, bool post) {
    CMessageRef<T> msg;
    msg->m_strFilePath = path;
    if (post)
        msg.Post();
    else
        msg.Send();
}

// A template rather than a CMsgPlayControl parameter, because CMsgClear is not derived from that
// class and merely has the same two fields.
template <typename T> void SendPlayControl(const std::string& caller, bool forwarded) {
    CMessageRef<T> msg;
    msg->m_strCaller = caller;
    msg->m_bForwarded = forwarded;
    msg.Send();
}

} // namespace

bool CImc::GetCommInfo(int device, int& status, int& protocol, int& commType) {
    CMessageRef<CMsgGetCommInf> msg;
    msg->m_nDevice = device;
    msg.Send();
    // The preset -1 survives when no listener fills the message, so silence and a reported error
    // take the same way out.
    if (msg->m_nError != 0)
        return false;
    status = msg->m_nConnectionStatus;
    protocol = msg->m_nProtocolType;
    commType = msg->m_nCommType;
    return true;
}

// The index travels both ways: it tells the listener where to begin and comes back as the listener
// left it. An answer without names counts as failure and changes neither argument. With two names
// already in the list and three returned, the list ends with five.
bool CImc::GetLogFilesName(int count, std::vector<std::string>& names, int& index) {
    CMessageRef<CMsgGetLogFilesName> msg;
    msg->m_nIndex = index;
    msg->m_nCount = count;
    msg.Send();
    if (msg->m_nError != 0 || msg->m_arrNames.empty())
        return false;
    names.insert(names.end(), msg->m_arrNames.begin(), msg->m_arrNames.end());
    index = msg->m_nIndex;
    return true;
}

// Uses the same message as GetLogFilesName with a count of 1, but replaces name instead of
// appending. Should more names come back, the first is taken.
bool CImc::GetLogFileName(std::string& name, int& index) {
    CMessageRef<CMsgGetLogFilesName> msg;
    msg->m_nIndex = index;
    msg->m_nCount = 1;
    msg.Send();
    if (msg->m_nError != 0 || msg->m_arrNames.empty())
        return false;
    name = msg->m_arrNames.front();
    index = msg->m_nIndex;
    return true;
}

bool CImc::GetLoadedLogInf(CMsgGetLoadedLogInf* pMsg, const std::string& caller) {
    if (pMsg == nullptr)
        return false;
    // The caller may pass a message that was used before, so an old 0 must not pass for a fresh
    // answer. If nobody answers, -1 stays, is logged as 0xffffffff at warning level, and the
    // result is false.
    pMsg->m_nErrCode = -1;
    Logging::Log(LOG_INFO, LOG_LOCATION("CImc", "GetLoadedLogInf"), "GetLogInf... (call from %s)",
                 caller.c_str());
    CMessageLoop::Instance()->SendMessageW(pMsg);
    Logging::Log(pMsg->m_nErrCode != 0 ? LOG_WARN : LOG_INFO,
                 LOG_LOCATION("CImc", "GetLoadedLogInf"),
                 "GetLogInf(call from %s) return, errCode 0x%x, IsLogLoaded:%s.", caller.c_str(),
                 static_cast<unsigned>(pMsg->m_nErrCode), pMsg->m_bLoaded ? "Yes" : "No");
    // An answered query with no log loaded is logged as information, yet still returns false.
    return pMsg->m_nErrCode == 0 && pMsg->m_bLoaded;
}

void CImc::ShowMessage(uint64_t msgNumber, const std::string& module, int value) {
    CMessageRef<CMsgShowMessage> msg;
    msg->m_nMsgNumber = msgNumber;
    msg->m_strModuleName = module;
    msg->m_nValue = value;
    msg.Post();
}

void CImc::OpenKeelpad(const std::string& text1, const std::string& text2, int value1, int value2,
                       const std::string& text3) {
    CMessageRef<CMsgOpenNvmMessage> msg;
    msg->m_strText1 = text1;
    msg->m_strText2 = text2;
    msg->m_nValue1 = value1;
    msg->m_nValue2 = value2;
    // Marks this as the first posting, as opposed to the one the main frame posts again.
    msg->m_nForwarded = 0;
    msg->m_strText3 = text3;
    msg.Post();
}

// An empty string is also what an unanswered query gives, so the caller cannot tell the two apart.
std::string CImc::GetLoggingPath() {
    CMessageRef<CMsgGetLoggingPath> msg;
    msg.Send();
    return msg->m_strPath;
}

bool CImc::CloseOnlineLogFile() {
    CMessageRef<CMsgCloseOnlineLog> msg;
    msg.Send();
    // An unanswered request keeps the preset result -1, so it is logged as an error and reported
    // as not closed.
    Logging::Log(msg->m_nResult != 0 ? LOG_ERROR : LOG_NOTICE,
                 LOG_LOCATION("CImc", "CloseOnlineLogFile"), "MsgCloseOnlineLog return %d. %s.",
                 msg->m_nResult, msg->m_strText.c_str());
    return msg->m_nResult == 0;
}

void CImc::PostMsgDatabaseChanged(int device, uint32_t oldVersion, uint32_t newVersion) {
    CMessageRef<CMsgDatabaseChanged> msg;
    msg->m_nDevice = device;
    msg->m_nOldVersion = oldVersion;
    msg->m_nNewVersion = newVersion;
    msg.Post();
}

void CImc::PostMsgDeviceChanged(int device, int status, int protocol, int textMode) {
    CMessageRef<CMsgDeviceChanged> msg;
    msg->m_nDevice = device;
    msg->m_nStatus = status;
    msg->m_nProtocol = protocol;
    msg->m_nTextMode = textMode;
    msg.Post();
}

// False means either that no database is loaded or that nobody answered.
bool CImc::IsDatabaseLoaded(int device) {
    CMessageRef<CMsgIsDatabaseLoaded> msg;
    msg->m_nDevice = device;
    msg.Send();
    return msg->m_bLoaded;
}

void CImc::Start(const std::string& caller, bool forwarded) {
    SendPlayControl<CMsgStart>(caller, forwarded);
}

void CImc::Pause(const std::string& caller, bool forwarded) {
    SendPlayControl<CMsgPause>(caller, forwarded);
}

void CImc::Stop(const std::string& caller, bool forwarded) {
    SendPlayControl<CMsgStop>(caller, forwarded);
}

void CImc::Clear(const std::string& caller, bool forwarded) {
    SendPlayControl<CMsgClear>(caller, forwarded);
}

EPlayState CImc::GetPlayState() {
    CMessageRef<CMsgGetPlayState> msg;
    msg.Send();
    // The preset is PLAYSTATE_STARTED, so with no listener the state reads as started, not
    // stopped.
    return static_cast<EPlayState>(msg->m_nState);
}

// Shares its message with GetUEApVersion; m_nWhich selects the side. A result of 0 may mean that
// nobody answered.
uint32_t CImc::GetUECpVersion(int device) {
    CMessageRef<CMsgGetUEDBVersion> msg;
    msg->m_nDevice = device;
    msg->m_nWhich = 0;
    msg.Send();
    return msg->m_nVersion;
}

uint32_t CImc::GetUEApVersion(int device) {
    CMessageRef<CMsgGetUEDBVersion> msg;
    msg->m_nDevice = device;
    msg->m_nWhich = 1;
    msg.Send();
    return msg->m_nVersion;
}

bool CImc::GetLogFileNameByIndex(uint64_t msgNumber, std::string& path, int* fileValue,
                                 uint64_t* firstMsgNumber, uint64_t* lastMsgNumber) {
    CMessageRef<CMsgGetLogFileNameByIndex> msg;
    msg->m_nMsgNumber = msgNumber;
    msg.Send();
    if (msg->m_nError != 0)
        return false;
    // Nothing is written until the error check has passed, so after a failure the caller's path
    // and numbers keep their old values. The three pointers are independent, and a null one is
    // skipped.
    path = msg->m_strPath;
    if (fileValue)
        *fileValue = msg->m_nLogId;
    if (firstMsgNumber)
        *firstMsgNumber = msg->m_nFirstMsgNumber;
    if (lastMsgNumber)
        *lastMsgNumber = msg->m_nLastMsgNumber;
    return true;
}

bool CImc::GetUeCpInfo(int device, CUeCpInfo& info, const std::string&) {
    CMessageRef<CMsgGetUeCpInfo> msg;
    msg->m_nDevice = device;
    msg.Send();
    // Only -1 means failure here: a result of 1 still counts as answered, whereas the queries that
    // test m_nError accept 0 alone.
    if (msg->m_nResult == -1)
        return false;
    info.m_leading = msg->m_UeCpInfo.m_leading;
    info.m_texts = msg->m_UeCpInfo.m_texts;
    return true;
}

// Gives false both when the setting is off and when nobody answers, as m_nError is not consulted.
bool CImc::IsAutoUpdateDBEnabled() {
    CMessageRef<CMsgGetIsAutoUpdateDB> msg;
    msg.Send();
    return msg->m_bEnabled;
}

void CImc::OpenOnlineNewLog(const std::string& logName) {
    CMessageRef<CMsgOpenOnlineNewLog> msg;
    msg->m_strLogName = logName;
    msg.Post();
}

// Posted, so the caller goes on before the listeners learn of the closed file.
void CImc::OnlineLogClosed(const std::string& filePath) {
    SendFilePath<CMsgLogFileClosed>(filePath, true);
}

void CImc::ExportExtractedLog(const std::string& filePath) {
    SendFilePath<CMsgExportExtractedLog>(filePath, true);
}

std::string CImc::GetBinLogsPath(const std::string&) {
    CMessageRef<CMsgGetBinLogsPath> msg;
    msg.Send();
    return msg->m_strPath;
}

// Null when nobody answers. The pointer is only passed on, and releasing the message does not
// touch the view.
CView* CImc::GetActiveView() {
    CMessageRef<CMsgGetActiveView> msg;
    msg.Send();
    return msg->m_pView;
}

void CImc::OpenEntireFilter(int device) {
    CMessageRef<CMsgOpenEntireFilter> msg;
    msg->m_nDevice = device;
    msg.Send();
}

void CImc::CloseEntireFilter(int device) {
    CMessageRef<CMsgCloseEntireFilter> msg;
    msg->m_nDevice = device;
    msg.Send();
}

// Mode 0 tells the listener to read m_nId; the three names stay empty. The overload below sets
// mode 1 and leaves the id at 0, so the mode must match the fields filled in.
void CImc::SetVantraceFilter(int device, uint16_t id, int value, int on) {
    CMessageRef<CMsgSetVantraceFilter> msg;
    msg->m_nDevice = device;
    msg->m_nId = id;
    msg->m_nValue = value;
    msg->m_nOn = on;
    msg->m_nMode = 0;
    msg.Send();
}

void CImc::SetVantraceFilter(int device, const std::string& name1, const std::string& name2,
                             const std::string& name3, int value, int on) {
    CMessageRef<CMsgSetVantraceFilter> msg;
    msg->m_nDevice = device;
    msg->m_strName1 = name1;
    msg->m_strName2 = name2;
    msg->m_strName3 = name3;
    msg->m_nValue = value;
    msg->m_nOn = on;
    msg->m_nMode = 1;
    msg.Send();
}

// Mode 0 selects by value and opcode. The overload taking a name uses mode 1 and still passes the
// value, but leaves the opcode at 0.
void CImc::SetDspFilter(int device, int value, uint16_t opcode, int on) {
    CMessageRef<CMsgSetDspFilter> msg;
    msg->m_nDevice = device;
    msg->m_nValue = value;
    msg->m_nOpcode = opcode;
    msg->m_nOn = on;
    msg->m_nMode = 0;
    msg.Send();
}

void CImc::SetDspFilter(int device, int value, const std::string& name, int on) {
    CMessageRef<CMsgSetDspFilter> msg;
    msg->m_nDevice = device;
    msg->m_nValue = value;
    msg->m_strName = name;
    msg->m_nOn = on;
    msg->m_nMode = 1;
    msg.Send();
}

void CImc::SetGkiFilter(int device, uint32_t value, int on) {
    CMessageRef<CMsgSetGkiFilter> msg;
    msg->m_nDevice = device;
    msg->m_nValue = value;
    msg->m_nOn = on;
    msg->m_nMode = 0;
    msg.Send();
}

// In mode 1 the name identifies the filter and m_nValue stays 0, which is not to be read as a
// chosen value.
void CImc::SetGkiFilter(int device, const std::string& name, int on) {
    CMessageRef<CMsgSetGkiFilter> msg;
    msg->m_nDevice = device;
    msg->m_strName = name;
    msg->m_nOn = on;
    msg->m_nMode = 1;
    msg.Send();
}

void CImc::OpenViewer(const std::string& viewerName, int value) {
    CMessageRef<CMsgOpenViewer> msg;
    msg->m_strViewerName = viewerName;
    msg->m_nValue = value;
    msg.Send();
}

// Posted, unlike OpenViewer, so the viewer may still be open when this returns.
void CImc::CloseCurrentViewer(int value) {
    CMessageRef<CMsgCloseViewer> msg;
    msg->m_nValue = value;
    msg.Post();
}

std::string CImc::GetLogName() {
    CMessageRef<CMsgGetLogName> msg;
    msg.Send();
    return msg->m_strName;
}

// As with GetLogName and GetCurrentLogName, the text is copied out before the message is released,
// and an empty one may mean that nobody answered.
std::string CImc::GetLogFullPathName() {
    CMessageRef<CMsgGetLogFullPathName> msg;
    msg.Send();
    return msg->m_strPath;
}

std::string CImc::GetCurrentLogName() {
    CMessageRef<CMsgGetCurrentLogName> msg;
    msg.Send();
    return msg->m_strName;
}

// Carries neither parameters nor an answer; the id alone is the request, and the caller does not
// learn whether a listener handled it.
void CImc::InformLoggerUpdateDb() {
    CMessageRef<CMsgInformLoggerUpdateDb> msg;
    msg.Send();
}

void CImc::EnableLogOperations() {
    CMessageRef<CMsgEnableLogOperations> msg;
    msg.Send();
}

void CImc::DisableLogOperations() {
    CMessageRef<CMsgDisableLogOperations> msg;
    msg.Send();
}

void CImc::ChangeDeviceState(int device, bool state, CCommSettings* pSettings) {
    CMessageRef<CMsgDeviceStateChanged> msg;
    msg->m_nDevice = device;
    msg->m_bState = state;
    // Only the pointer is stored, so the settings must live until Send returns. Posting this
    // message instead could leave a listener with a dangling pointer.
    msg->m_pSettings = pSettings;
    msg.Send();
}

void CImc::SyncDatabaseState(int device, CMsgDatabaseStateSync::DBState state) {
    CMessageRef<CMsgDatabaseStateSync> msg;
    msg->m_nDevice = device;
    msg->m_eState = state;
    msg.Send();
}

void CImc::TriggerAssert(int device, int kind) {
    CMessageRef<CMsgTriggerAssert> msg;
    msg->m_nDevice = device;
    msg->m_nKind = kind;
    msg.Send();
}

// Sent rather than posted, unlike the other two users of SendFilePath, so listeners have dealt
// with the path by the time this returns.
void CImc::RamDumpFileReady(const std::string& filePath) {
    SendFilePath<CMsgRamDumpFileReady>(filePath, false);
}

void CImc::EnableAutoSaveLog(int enabled, int maxFileSize, const std::string& folder) {
    CMessageRef<CMsgAutoSaveLog> msg;
    msg->m_nEnabled = enabled;
    msg->m_nMaxFileSize = maxFileSize;
    msg->m_strFolder = folder;
    msg.Send();
}

void CImc::SendClosingGraph(const std::string& graphName) {
    CMessageRef<CMsgClosingGraph> msg;
    msg->m_strGraphName = graphName;
    msg.Send();
}

// Sent despite its name: the listeners run before the call returns, so the caller must be ready
// for their effects at once.
void CImc::PostMsgRefreshDBVersion(int device, int refresh) {
    CMessageRef<CMsgRefreshDBVersion> msg;
    msg->m_nDevice = device;
    msg->m_nRefresh = refresh;
    msg.Send();
}

// Goes through SendPath and is therefore sent at once, as is PostMsgUpdateDatabaseFile; neither
// reports whether the request was handled.
void CImc::PostMsgSaveLog(const std::string& path) {
    SendPath<CMsgSaveLog>(path);
}

void CImc::PostMsgUpdateDatabaseFile(const std::string& path) {
    SendPath<CMsgUpdateDatabaseFile>(path);
}
