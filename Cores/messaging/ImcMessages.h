// The message classes of the bus catalogue: one class per id, carrying its parameters and, for a
// query, the answer fields a listener fills. Answer fields start at the value that means
// "nobody answered".
#pragma once

#include "Cores/logfile/DevInf.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/Message.h"
#include "Cores/services/CommSettings.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CView; // a window of the user interface; the core only carries the pointer

enum EPlayState : int {
    PLAYSTATE_STARTED = 0,
    PLAYSTATE_PAUSED = 1,
    PLAYSTATE_STOPPED = 2,
};

// 6024, posted.
class CMsgDeviceChanged : public CMessage {
public:
    CMsgDeviceChanged() : CMessage(IMC_DEVICE_CHANGED) {}
    int m_nDevice = 0;
    int m_nStatus = 0; // -1 disabled, 0 disconnected, 1 connected
    int m_nProtocol = 0;
    int m_nTextMode = 0; // the link runs at the text-line rate
};

// 6025, sent before the loaded log is replaced.
class CMsgLoadingNewLog : public CMessage {
public:
    CMsgLoadingNewLog() : CMessage(IMC_LOADING_NEWLOG) {}
};

// 6026, posted by the log loader: the loaded-log record.
class CMsgNewLogLoaded : public CMessage {
public:
    static constexpr size_t kUeInfoMaps = 8;
    static constexpr uint64_t kWholeLog = ~uint64_t{0};

    CMsgNewLogLoaded() : CMessage(IMC_NEWLOG_LOADED) {}

    int m_nResult = -1;       // 0 when the loader filled the record
    std::string m_strLogPath; // full path of the first loaded file
    std::string m_strDatabasePath;
    uint32_t m_nLogSize = 0; // of the first file, low 32 bits
    // Parallel arrays, one element per device of the log.
    std::vector<int> m_arrDevices;
    std::vector<int> m_arrFlags;     // the device's protocol; 1: decoded with its databases
    std::vector<int> m_arrCpChanged; // the last database load gave another CP version
    int m_nValue = 0;                // carried for the loader
    std::vector<uint32_t> m_arrCpVersions;
    std::vector<uint32_t> m_arrApVersions;
    // The range to load; both all ones means the whole log.
    uint64_t m_nFirstMsgNumber = kWholeLog;
    uint64_t m_nLastMsgNumber = kWholeLog;
    std::string m_strDescription;
    std::array<std::map<int, std::string>, kUeInfoMaps> m_mapUeInfo; // per device

protected:
    explicit CMsgNewLogLoaded(uint32_t id) : CMessage(id) {}
};

// 6028, posted.
class CMsgDatabaseChanged : public CMessage {
public:
    CMsgDatabaseChanged() : CMessage(IMC_DATABASE_CHANGED) {}
    int m_nDevice = 0;
    uint32_t m_nOldVersion = 0;
    uint32_t m_nNewVersion = 0;
};

// 6027.
class CMsgChangingDatabase : public CMessage {
public:
    CMsgChangingDatabase() : CMessage(IMC_CHANGING_DATABSE) {}
    int m_nDevice = 0;
};

// 6029, posted by the recorder when it opens a new file.
class CMsgNewLogOpened : public CMessage {
public:
    CMsgNewLogOpened() : CMessage(IMC_NEWLOG_OPENED) {}
    int m_nLogId = 0;
    std::string m_strFilePath;
};

// 6030.
class CMsgLoadLogCmd : public CMessage {
public:
    CMsgLoadLogCmd() : CMessage(IMC_LOADLOG_CMD) {}
    std::string m_strFilePath;
};

// 6031, sent: the loaded-log record with its answer fields.
class CMsgGetLoadedLogInf : public CMsgNewLogLoaded {
public:
    CMsgGetLoadedLogInf() : CMsgNewLogLoaded(IMC_GET_LOADEDLOGINF) {}
    int m_nErrCode = -1;
    bool m_bLoaded = false;
};

// 6032, sent.
class CMsgGetCommInf : public CMessage {
public:
    CMsgGetCommInf() : CMessage(IMC_GET_COMMINF) {}
    int m_nDevice = 0;
    int m_nError = -1; // 0 when answered
    int m_nConnectionStatus = 0;
    int m_nProtocolType = 0;
    int m_nCommType = 0;
};

// 6033, sent.
class CMsgGetLogFilesName : public CMessage {
public:
    CMsgGetLogFilesName() : CMessage(IMC_GET_LOGFILENAMES) {}
    int m_nIndex = 0; // in and out; -1 asks for the newest files
    int m_nCount = 0;
    int m_nError = -1;
    std::vector<std::string> m_arrNames;
};

// 6034, posted: every viewer but the one of that module name shows the message.
class CMsgShowMessage : public CMessage {
public:
    CMsgShowMessage() : CMessage(IMC_SHOW_MESSAGE) {}
    uint64_t m_nMsgNumber = 0;
    std::string m_strModuleName;
    int m_nValue = 0;
};

// 6035, posted by the internal services.
class CMsgUEVersion : public CMessage {
public:
    CMsgUEVersion() : CMessage(IMC_UEVERSION) {}
    int m_nDevice = 0;
    bool m_bAppSide = false;
    uint32_t m_nVersion = 0;
};

// 6036, sent.
class CMsgGetLoggingPath : public CMessage {
public:
    CMsgGetLoggingPath() : CMessage(IMC_GET_LOGGINGPATH) {}
    std::string m_strPath;
};

// 6037, posted.
class CMsgOpenNvmMessage : public CMessage {
public:
    CMsgOpenNvmMessage() : CMessage(IMC_SHOW_NVM_MESSAGE) {}
    std::string m_strText1;
    std::string m_strText2;
    int m_nValue1 = 0;
    int m_nValue2 = 0;
    int m_nForwarded = 0; // set by the main frame when it posts again
    std::string m_strText3;
};

// 6038, sent.
class CMsgCloseOnlineLog : public CMessage {
public:
    CMsgCloseOnlineLog() : CMessage(IMC_CLOSE_ONLINELOG) {}
    int m_nResult = -1; // 0 closed
    std::string m_strText;
};

// 6039.
class CMsgAutoPullDatabaseResult : public CMessage {
public:
    CMsgAutoPullDatabaseResult() : CMessage(IMC_AUTOPULLDATABSE_RESULT) {}
    std::string m_strResult;
};

// 6040, sent.
class CMsgIsDatabaseLoaded : public CMessage {
public:
    CMsgIsDatabaseLoaded() : CMessage(IMC_GET_ISDATABSELOADED) {}
    int m_nDevice = 0;
    bool m_bLoaded = false;
};

// 6041 to 6043: a module's request, sent; the main frame posts a forwarded copy.
class CMsgPlayControl : public CMessage {
public:
    bool m_bForwarded = false;
    int m_nPrevPlayState = PLAYSTATE_STARTED; // filled in by the main frame
    std::string m_strCaller;
    int m_nValue = 0;

protected:
    explicit CMsgPlayControl(uint32_t id) : CMessage(id) {}
};

class CMsgStart : public CMsgPlayControl {
public:
    CMsgStart() : CMsgPlayControl(IMC_START) {}
};

class CMsgPause : public CMsgPlayControl {
public:
    CMsgPause() : CMsgPlayControl(IMC_PAUSE) {}
};

class CMsgStop : public CMsgPlayControl {
public:
    CMsgStop() : CMsgPlayControl(IMC_STOP) {}
};

// 6044, sent; the main frame posts a forwarded copy.
class CMsgClear : public CMessage {
public:
    CMsgClear() : CMessage(IMC_CLEAR) {}
    std::string m_strCaller;
    int m_nValue = 0;
    bool m_bForwarded = false;
};

// 6045, sent.
class CMsgGetPlayState : public CMessage {
public:
    CMsgGetPlayState() : CMessage(IMC_GET_PLAYSTATE) {}
    int m_nState = PLAYSTATE_STARTED; // EPlayState
};

// 6047, sent.
class CMsgGetUEDBVersion : public CMessage {
public:
    CMsgGetUEDBVersion() : CMessage(IMC_GET_UEDBVERSION) {}
    int m_nDevice = 0;
    int m_nWhich = 0; // 0 CP, 1 AP
    uint32_t m_nVersion = 0;
};

// 6048: the recorder's trace receiver.
class CMsgGetDroppedMsgCount : public CMessage {
public:
    CMsgGetDroppedMsgCount() : CMessage(IMC_GET_DROPPEDKEVOMSGCOUNT) {}
    uint32_t m_nDroppedCount = 0;
    std::string m_strReceiverName;
};

// 6049, sent.
class CMsgGetLogFileNameByIndex : public CMessage {
public:
    CMsgGetLogFileNameByIndex() : CMessage(IMC_GET_LOGFILENAME_BYINDEX) {}
    uint64_t m_nMsgNumber = 0;
    int m_nError = -1;
    std::string m_strPath;
    uint64_t m_nFirstMsgNumber = 0;
    uint64_t m_nLastMsgNumber = 0;
    int m_nLogId = 0; // the file's value in the recorder's list
};

// 6050, sent.
class CMsgGetUeCpInfo : public CMessage {
public:
    CMsgGetUeCpInfo() : CMessage(IMC_GET_UECPINFO) {}
    int m_nResult = -1; // anything else: answered
    int m_nDevice = 0;
    CUeCpInfo m_UeCpInfo;
};

// 6051, posted.
class CMsgOpenOnlineNewLog : public CMessage {
public:
    CMsgOpenOnlineNewLog() : CMessage(IMC_OPEN_ONLINE_NEWLOG) {}
    std::string m_strLogName;
};

// 6052: the recorder turns the text into a text trace message.
class CMsgLogStringMessage : public CMessage {
public:
    CMsgLogStringMessage() : CMessage(IMC_LOG_STRMSG) {}
    int m_nDevice = 0;
    std::string m_strText;
};

// 6053, sent.
class CMsgGetIsAutoUpdateDB : public CMessage {
public:
    CMsgGetIsAutoUpdateDB() : CMessage(IMC_GET_ISAUTOUPDATEDB) {}
    bool m_bEnabled = false;
    int m_nError = -1;
};

// 6054, posted.
class CMsgLogFileClosed : public CMessage {
public:
    CMsgLogFileClosed() : CMessage(IMC_LOGFILE_CLOSED) {}
    std::string m_strFilePath;
};

// 6055, posted.
class CMsgExportExtractedLog : public CMessage {
public:
    CMsgExportExtractedLog() : CMessage(IMC_EXPORT_EXTRACTEDLOG) {}
    std::string m_strFilePath;
};

// 6056, sent.
class CMsgGetBinLogsPath : public CMessage {
public:
    CMsgGetBinLogsPath() : CMessage(IMC_GET_BINLOGSPATH) {}
    std::string m_strPath;
};

// 6057, sent.
class CMsgGetActiveView : public CMessage {
public:
    CMsgGetActiveView() : CMessage(IMC_GET_ACTIVEVIEW) {}
    CView* m_pView = nullptr;
};

// 6060, sent.
class CMsgOpenEntireFilter : public CMessage {
public:
    CMsgOpenEntireFilter() : CMessage(IMC_OPEN_ALL_FILTER) {}
    int m_nDevice = 0;
};

// 6061, sent.
class CMsgCloseEntireFilter : public CMessage {
public:
    CMsgCloseEntireFilter() : CMessage(IMC_CLOSE_ALL_FILTER) {}
    int m_nDevice = 0;
};

// 6062, sent: a trace filter by id (mode 0) or by names (mode 1).
class CMsgSetVantraceFilter : public CMessage {
public:
    CMsgSetVantraceFilter() : CMessage(IMC_SET_DIAG_FILTER) {}
    int m_nDevice = 0;
    int m_nValue = 0;
    uint16_t m_nMode = 0;
    uint16_t m_nId = 0;
    std::string m_strName1;
    std::string m_strName2;
    std::string m_strName3;
    int m_nOn = 0;
};

// 6063, sent: by value (mode 0) or by name (mode 1).
class CMsgSetDspFilter : public CMessage {
public:
    CMsgSetDspFilter() : CMessage(IMC_SET_DSP_FILTER) {}
    int m_nDevice = 0;
    int m_nMode = 0;
    int m_nValue = 0;
    uint16_t m_nOpcode = 0;
    std::string m_strName;
    int m_nOn = 0;
};

// 6064, sent: by value (mode 0) or by name (mode 1).
class CMsgSetGkiFilter : public CMessage {
public:
    CMsgSetGkiFilter() : CMessage(IMC_SET_GKI_FILTER) {}
    int m_nDevice = 0;
    int m_nMode = 0;
    uint32_t m_nValue = 0;
    std::string m_strName;
    int m_nOn = 0;
};

// 6065, sent.
class CMsgOpenViewer : public CMessage {
public:
    CMsgOpenViewer() : CMessage(IMC_OPEN_VIEWER) {}
    int m_nValue = 0;
    std::string m_strViewerName;
};

// 6066, posted.
class CMsgCloseViewer : public CMessage {
public:
    CMsgCloseViewer() : CMessage(IMC_CLOSE_VIEWER) {}
    int m_nValue = 0;
};

// 6067, sent.
class CMsgGetLogName : public CMessage {
public:
    CMsgGetLogName() : CMessage(IMC_GET_LOG_NAME) {}
    std::string m_strName;
};

// 6068, sent.
class CMsgGetLogFullPathName : public CMessage {
public:
    CMsgGetLogFullPathName() : CMessage(IMC_GET_LOG_FULLPATH_NAME) {}
    std::string m_strPath;
};

// 6069, sent.
class CMsgGetCurrentLogName : public CMessage {
public:
    CMsgGetCurrentLogName() : CMessage(IMC_GET_CURRENT_LOG_NAME) {}
    std::string m_strName;
};

// 6070, sent.
class CMsgInformLoggerUpdateDb : public CMessage {
public:
    CMsgInformLoggerUpdateDb() : CMessage(IMC_INFORM_LOGGER_UPDATE_DB) {}
};

// 6071, sent.
class CMsgEnableLogOperations : public CMessage {
public:
    CMsgEnableLogOperations() : CMessage(IMC_LOG_OPERATIONS_ENABLE) {}
    std::string m_strText;
};

// 6072, sent.
class CMsgDisableLogOperations : public CMessage {
public:
    CMsgDisableLogOperations() : CMessage(IMC_LOG_OPERATIONS_DISABLE) {}
    std::string m_strText;
};

// 6073, sent. The settings stay the sender's.
class CMsgDeviceStateChanged : public CMessage {
public:
    CMsgDeviceStateChanged() : CMessage(IMC_DEVICE_STATE_CHANGED) {}
    int m_nDevice = 0;
    bool m_bState = false;
    CCommSettings* m_pSettings = nullptr;
};

// 6074: the target's calendar time and the target time stamp that belongs to it.
class CMsgTargetTimeSync : public CMessage {
public:
    CMsgTargetTimeSync() : CMessage(IMC_TARGET_TIME_SYNC) {}
    int m_nDevice = 0;
    int m_nMicroseconds = 0;
    int m_nSeconds = 0;
    int m_nMinutes = 0;
    int m_nHours = 0;
    int m_nDayOfMonth = 0;
    int m_nMonth = 0;
    int m_nYearsSince1900 = 0;
    int m_nDayOfWeek = 0;
    std::array<int, 3> m_arrReserved{}; // carried, not read
    uint32_t m_nSyncTick = 0;
};

// 6075, sent.
class CMsgDatabaseStateSync : public CMessage {
public:
    // How the device's reported database version compares with the loaded one.
    enum DBState : int {
        DB_STATE_MATCHED = 0,
        DB_STATE_UNMATCHED = 1,
        DB_STATE_UNKNOWN = 2, // the device reported no version
    };
    CMsgDatabaseStateSync() : CMessage(IMC_DATABASE_STATE_SYNC) {}
    int m_nDevice = 0;
    DBState m_eState = DB_STATE_MATCHED;
};

// 6076, sent.
class CMsgTriggerAssert : public CMessage {
public:
    CMsgTriggerAssert() : CMessage(IMC_TRIGGER_ASSERT_OR_HARDFAULT) {}
    int m_nDevice = 0;
    int m_nKind = 0; // 0: an assert found in the trace
};

// 6077, sent.
class CMsgRamDumpFileReady : public CMessage {
public:
    CMsgRamDumpFileReady() : CMessage(IMC_RAM_DUMP_FILE_READY) {}
    std::string m_strFilePath;
};

// 6078.
class CMsgStopGetVersion : public CMessage {
public:
    CMsgStopGetVersion() : CMessage(IMC_STOP_GET_VERSION) {}
    int m_nDevice = 0;
    int m_nValue = 0;
};

// 6079, sent.
class CMsgAutoSaveLog : public CMessage {
public:
    CMsgAutoSaveLog() : CMessage(IMC_ENABLE_AUTOSAVE_LOG) {}
    int m_nEnabled = 0;
    int m_nMaxFileSize = 0;
    std::string m_strFolder;
};

// 6080, sent by a graph view when it closes.
class CMsgClosingGraph : public CMessage {
public:
    CMsgClosingGraph() : CMessage(IMC_CLOSING_GRAPH) {}
    std::string m_strGraphName;
};

// 6081, sent.
class CMsgRefreshDBVersion : public CMessage {
public:
    CMsgRefreshDBVersion() : CMessage(IMC_REFRESH_DBVERSION) {}
    int m_nDevice = 0;
    int m_nRefresh = 0; // 1 starts a version query
};

// 6082, sent.
class CMsgSaveLog : public CMessage {
public:
    CMsgSaveLog() : CMessage(IMC_IPC_SAVE_LOG) {}
    std::string m_strPath;
};

// 6083, sent.
class CMsgUpdateDatabaseFile : public CMessage {
public:
    CMsgUpdateDatabaseFile() : CMessage(IMC_IPC_UPDATE_DATABASE) {}
    std::string m_strPath;
};
