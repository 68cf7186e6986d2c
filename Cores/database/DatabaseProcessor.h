// Installing a new text trace database for a device, and the callback interface of its parse
// notifications.
#pragma once

#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <mutex>
#include <string>

// Implemented by the user of a processor; the int is passed through unchanged.
class IDBProcessEvent {
public:
    virtual ~IDBProcessEvent() = default;
    virtual void OnParseBegin(int value) = 0;
    virtual void OnParseEnd(int value) = 0;
    virtual void OnParseProgress(int value) = 0;
};

class CDatabaseProcessor {
public:
    CDatabaseProcessor();
    // Neither stops nor deletes a worker thread: call StopImportThread first.
    virtual ~CDatabaseProcessor();
    CDatabaseProcessor(const CDatabaseProcessor&) = delete;
    CDatabaseProcessor& operator=(const CDatabaseProcessor&) = delete;

    // A null handler is refused and the previous one stays. The handler is not owned.
    void SetEventHandler(IDBProcessEvent* handler);
    // A temporary processor is deleted by its own worker thread.
    void SetTemporaryDatabaseProcessor() { m_temporary = true; }
    bool IsTemporaryDatabaseProcessor() const { return m_temporary; }

    // Copies path over reports.txt of the database folder and selects the text database type;
    // the new database takes effect at the device's next load.
    bool UpdateCpTextDB(int device, const std::string& path);

    void StopImportThread();

protected:
    void StartParsingThread();
    // processor is null for a processor that is not temporary, which the worker never touches.
    static unsigned ParsingThreadFunc(CDatabaseProcessor* processor);

    void NotifyParseBegin(int value);
    void NotifyParseEnd(int value);
    void NotifyParseProgress(int value);

private:
    bool m_temporary = false;
    Platform::Event m_stopEvent{false, false};
    Platform::Thread m_worker;
    std::atomic<IDBProcessEvent*> m_handler{nullptr};
    std::mutex m_startLock; // a temporary processor's worker waits until its start is done
};
