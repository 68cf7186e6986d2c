// Typed calls of the bus: one member per message, which builds the message, sends or posts it,
// reads the answer and releases it. A query nobody answers fails, or gives the preset value.
#pragma once

#include "Cores/messaging/ImcMessages.h"

#include <cstdint>
#include <string>
#include <vector>

class CImc {
public:
    // 6032: false when unanswered, leaving the three values untouched.
    bool GetCommInfo(int device, int& status, int& protocol, int& commType);
    // 6033: names appended to names and index updated when at least one came back.
    bool GetLogFilesName(int count, std::vector<std::string>& names, int& index);
    // 6033 for one name; index -1 asks for the current recording file.
    bool GetLogFileName(std::string& name, int& index);
    // 6031 with a message the caller built and releases.
    bool GetLoadedLogInf(CMsgGetLoadedLogInf* pMsg, const std::string& caller);
    void ShowMessage(uint64_t msgNumber, const std::string& module, int value);
    void OpenKeelpad(const std::string& text1, const std::string& text2, int value1, int value2,
                     const std::string& text3);
    std::string GetLoggingPath();
    void GetLoggingPath(std::string& path) { path = GetLoggingPath(); }
    bool CloseOnlineLogFile();
    void PostMsgDatabaseChanged(int device, uint32_t oldVersion, uint32_t newVersion);
    void PostMsgDeviceChanged(int device, int status, int protocol, int textMode);
    bool IsDatabaseLoaded(int device);
    void Start(const std::string& caller, bool forwarded = false);
    void Pause(const std::string& caller, bool forwarded = false);
    void Stop(const std::string& caller, bool forwarded = false);
    void Clear(const std::string& caller, bool forwarded = false);
    EPlayState GetPlayState();
    uint32_t GetUECpVersion(int device);
    uint32_t GetUEApVersion(int device);
    // 6049: the path and every out value given; false when unanswered.
    bool GetLogFileNameByIndex(uint64_t msgNumber, std::string& path, int* fileValue = nullptr,
                               uint64_t* firstMsgNumber = nullptr,
                               uint64_t* lastMsgNumber = nullptr);
    // 6050: copies the int and the eight texts into info when answered.
    bool GetUeCpInfo(int device, CUeCpInfo& info, const std::string& caller = std::string());
    bool IsAutoUpdateDBEnabled();
    void OpenOnlineNewLog(const std::string& logName);
    void OnlineLogClosed(const std::string& filePath);
    void ExportExtractedLog(const std::string& filePath);
    std::string GetBinLogsPath(const std::string& unused = std::string());
    CView* GetActiveView();
    void OpenEntireFilter(int device);
    void CloseEntireFilter(int device);
    void SetVantraceFilter(int device, uint16_t id, int value, int on);
    void SetVantraceFilter(int device, const std::string& name1, const std::string& name2,
                           const std::string& name3, int value, int on);
    void SetDspFilter(int device, int value, uint16_t opcode, int on);
    void SetDspFilter(int device, int value, const std::string& name, int on);
    void SetGkiFilter(int device, uint32_t value, int on);
    void SetGkiFilter(int device, const std::string& name, int on);
    void OpenViewer(const std::string& viewerName, int value);
    void CloseCurrentViewer(int value);
    std::string GetLogName();
    std::string GetLogFullPathName();
    std::string GetCurrentLogName();
    void InformLoggerUpdateDb();
    void EnableLogOperations();
    void DisableLogOperations();
    void ChangeDeviceState(int device, bool state, CCommSettings* pSettings);
    void SyncDatabaseState(int device, CMsgDatabaseStateSync::DBState state);
    void TriggerAssert(int device, int kind);
    void RamDumpFileReady(const std::string& filePath);
    void EnableAutoSaveLog(int enabled, int maxFileSize, const std::string& folder);
    void SendClosingGraph(const std::string& graphName);
    void PostMsgRefreshDBVersion(int device, int refresh);
    void PostMsgSaveLog(const std::string& path);
    void PostMsgUpdateDatabaseFile(const std::string& path);
};
