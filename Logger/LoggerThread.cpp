// LoggerThread: takes messages from the "Logger" queue and writes them as records of the
// current log, with the index, rotation and the cut-back after a failed write.
#include "Cores/dispatch/KEVOMessage.h"
#include "Logger/LoggerCore.h"
#include "Platform/Archive.h"
#include "Platform/CrashGuard.h"

#include <cinttypes>

namespace {

// Appends what the archive stores to a byte vector: records are built whole in memory.
class CVectorStream : public Platform::IArchiveStream {
public:
    // Holds a reference, so the vector must outlive the stream. Bytes already in it stay in front
    // and each write lands at the end, which lets HandleMessage measure a record by how much the
    // vector grew.
    explicit CVectorStream(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    size_t Read(void*, size_t) override { return 0; }
    void Write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    uint64_t Remaining() const override { return 0; }

private:
    std::vector<uint8_t>& m_bytes;
};

// Fills 16 bytes, lowest byte first: the number in 0 to 7, the file offset in 8 to 11, the length
// in 12 to 15. Offset 1200 (0x04B0) is stored as B0 04 00 00. ElementOffset and ElementNumber read
// this layout back, so the three must change together.
void PutElement(std::vector<uint8_t>& out, uint64_t number, uint32_t offset, uint32_t length) {
    uint8_t bytes[CLogDescrFile::kElementSize];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(number >> (8 * i));
    for (int i = 0; i < 4; ++i) {
        bytes[8 + i] = static_cast<uint8_t>(offset >> (8 * i));
        bytes[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

uint32_t ElementOffset(const uint8_t* element) {
    return static_cast<uint32_t>(element[8]) | (static_cast<uint32_t>(element[9]) << 8) |
           (static_cast<uint32_t>(element[10]) << 16) | (static_cast<uint32_t>(element[11]) << 24);
}

uint64_t ElementNumber(const uint8_t* element) {
    uint64_t number = 0;
    // Starts at byte 7, the highest, so each shift makes room for the next lower byte.
    for (int i = 7; i >= 0; --i)
        number = (number << 8) | element[i];
    return number;
}

} // namespace

void CLoggerCore::StartThread(int priority) {
    // The thread holds the core: a thread that outlasts the destructor's wait still has it.
    std::shared_ptr<CLoggerCore> self = shared_from_this();
    Platform::Thread thread = Platform::Thread::Start(
        "LoggerThread", "Logger",
        [self](Platform::Event&) {
            self->ThreadProc();
            return 0u;
        },
        priority);
    // A restart replaces the handle from the failing logger thread itself, hence the lock.
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_thread = thread;
}

void CLoggerCore::ThreadProc() {
    const uint32_t tid = Platform::CurrentThreadId();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogger", "ThreadProc"), "Enter LoggerThread(TID:%u)",
                 tid);
    if (!Platform::RunGuarded("Logger", [this] { ThreadFunc(); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "ThreadProc"),
                     "Exception throw from ThreadFunc. Restart ThreadProc");
        // The replacement starts before this thread returns. m_held is a member, so messages
        // waiting there are picked up by the new thread's first WriteHeld.
        if (!m_stopping)
            StartThread(0);
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogger", "ThreadProc"), "Exit LoggerThread(TID:%u)",
                 tid);
}

// The caller holds m_fileLock. Returns false with the rest still held once no file is open; that
// is tested per message because RotationTest closes the log and the reopening may fail.
bool CLoggerCore::WriteHeld() {
    while (!m_held.empty()) {
        if (!m_current.IsOpen())
            return false;
        CKEVOMessage* message = m_held.front();
        // Taken off the list before it is handled: if handling throws, the restarted thread goes
        // on with the next message instead of meeting the same one again.
        m_held.pop_front();
        HandleMessage(message);
        message->Delete("CLogger");
        RotationTest();
    }
    return true;
}

// Leftovers in m_held are written before anything new is taken from the queue, which keeps records
// in arrival order. A message taken from the queue belongs to this thread and has to end in
// Delete, written or not.
void CLoggerCore::ThreadFunc() {
    Platform::Event& notEmpty = m_receiver.GetNotEmptyEvent();
    CKEVOMessage* batch[kBatch];
    for (;;) {
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(m_fileLock);
            open = WriteHeld() && m_current.IsOpen();
        }
        if (m_stopping)
            break;
        if (!open) {
            // Messages stay queued until a file opens; an open is tried each second.
            if (m_stopEvent.Wait(m_hooks.openRetryMs))
                break;
            // Tested again under the lock, since another holder of m_fileLock may have opened a
            // file during the wait.
            std::lock_guard<std::mutex> lock(m_fileLock);
            if (!m_current.IsOpen())
                OpenFileInternal(nullptr, false);
            continue;
        }
        if (Platform::Event::WaitAny({&m_stopEvent, &notEmpty}) == 0)
            break;
        int taken = 0;
        // A long queue is taken in batches of at most kBatch, so the file lock is released between
        // them.
        while (taken < kBatch) {
            CKEVOMessage* message = m_receiver.RemoveHead();
            if (!message)
                break;
            batch[taken++] = message;
        }
        {
            std::lock_guard<std::mutex> lock(m_fileLock);
            for (int i = 0; i < taken; ++i)
                m_held.push_back(batch[i]);
            WriteHeld();
            // Everything reaches the kernel before the thread waits on an empty queue.
            if (!notEmpty.IsSet() && m_current.IsOpen())
                FlushAll(m_current);
        }
        if (m_dumpPending) {
            m_dumpPending = false;
            SyncDumpData();
        }
    }

    // Stopping: what is queued is written to the open file, none is opened for it.
    std::lock_guard<std::mutex> lock(m_fileLock);
    // Messages move one at a time, so if the log closes midway the remainder is still in m_held or
    // in the queue, and the loops below delete it from both.
    for (;;) {
        WriteHeld();
        if (!m_current.IsOpen())
            break;
        CKEVOMessage* message = m_receiver.RemoveHead();
        if (!message)
            break;
        m_held.push_back(message);
    }
    for (CKEVOMessage* message : m_held)
        message->Delete("CLogger");
    m_held.clear();
    while (CKEVOMessage* message = m_receiver.RemoveHead())
        message->Delete("CLogger");
    if (m_current.IsOpen())
        FlushAll(m_current);
}

// Turns one message into a pending record and its index element; the bytes reach the file when a
// buffer fills or ThreadFunc flushes. The caller still owns the message and deletes it.
void CLoggerCore::HandleMessage(CKEVOMessage* message) {
    if (!m_current.IsOpen())
        return;
    if (message->GetRefCount() <= 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "HandleMessage"),
                     "The KEVOMessage was deleted.");
        return;
    }
    const uint64_t number = message->m_MessageNumber;
    COpenLog& log = m_current;
    const size_t start = log.records.size();
    try {
        CVectorStream stream(log.records);
        Platform::Archive ar(stream, Platform::Archive::kStore);
        message->Serialize(ar);
    } catch (const std::exception&) {
        // Cuts off the half-built record and leaves earlier pending ones whole; no counter or
        // element has been touched yet.
        log.records.resize(start);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "HandleMessage"),
                     "Serialize message to file throw exception. Index:%" PRIu64, number);
        return;
    }
    if (start == 0)
        log.firstPendingNumber = number;
    const uint32_t length = static_cast<uint32_t>(log.records.size() - start);
    // m_written includes pending bytes, so it is the offset this record will have in the file.
    // With 1000 bytes durable and 200 pending, a 50-byte record gets offset 1200 and m_written
    // becomes 1250.
    const uint32_t position = m_written.load(std::memory_order_relaxed);
    // Holds again after a failed write has cut the log back to its start, so m_first then follows
    // the new first record.
    if (position == CLogFile::kFirstRecord)
        m_first = number;
    PutElement(log.elements, number, position, length);
    m_written.store(position + length, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_last = number;
    if (message->m_Device == 0) {
        m_deviceSeen = 1;
        m_protocol = message->m_Protocol;
    }
    // This writes records without their elements, so the file may run ahead of the index until the
    // next FlushAll.
    if (log.records.size() >= kArchiveBuffer)
        FlushRecords(log);
    if (log.elements.size() >= kIndexBuffer)
        FlushAll(log);
}

void CLoggerCore::RotationTest() {
    if (!m_current.IsOpen())
        return;
    // Widened to 64 bits so that a large limit does not overflow the product. The test follows the
    // write, so a log ends slightly above the limit.
    if (static_cast<uint64_t>(m_written.load()) <= static_cast<uint64_t>(m_maxFileMB.load()) * kMB)
        return;
    ClearAsn1Cache();
    CloseFileInternal(m_current, true);
    OpenFileInternal(nullptr, false);
    // Cut once the file lock is free: the device library asks the recorder for the log's path.
    m_dumpPending = true;
}

bool CLoggerCore::FlushRecords(COpenLog& log) {
    if (log.records.empty())
        return true;
    try {
        log.file->Write(log.records.data(), log.records.size());
    } catch (const std::exception& e) {
        WriteFailed(log, e);
        return false;
    }
    // Moves only after the write has returned: it is the length WriteFailed cuts the file back to.
    log.durable += log.records.size();
    log.records.clear();
    // The last element describes the last record just written.
    if (log.elements.size() >= CLogDescrFile::kElementSize)
        log.lastDurableNumber =
            ElementNumber(log.elements.data() + log.elements.size() - CLogDescrFile::kElementSize);
    return true;
}

bool CLoggerCore::FlushAll(COpenLog& log) {
    if (!log.file || !log.index)
        return false;
    // Records go before their elements. If that fails, WriteFailed has already dropped the
    // elements of the lost records, so the remaining ones can still be written.
    const bool records = FlushRecords(log);
    if (log.elements.empty())
        return records;
    const uint64_t before = log.index->GetLength();
    try {
        log.index->Write(log.elements.data(), log.elements.size());
    } catch (const std::exception& e) {
        // An index that lacks elements is rebuilt by whoever reads the log.
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "FlushAll"),
                     "Writing the index of %s failed: %s", log.file->GetLogFilePathName().c_str(),
                     e.what());
        // Removes a partly written element, so that later ones still begin on an element boundary.
        try {
            log.index->SetLength(before);
            log.index->SeekToEnd();
        } catch (const std::exception&) {
        }
        log.elements.clear();
        return false;
    }
    log.elements.clear();
    return records;
}

void CLoggerCore::WriteFailed(COpenLog& log, const std::exception& error) {
    const uint64_t firstLost = log.firstPendingNumber;
    try {
        log.file->SetLength(log.durable);
        log.file->SeekToEnd();
    } catch (const std::exception&) {
    }
    // Elements of lost records are the tail of the pending ones.
    size_t keep = log.elements.size();
    // With durable at 1200 and elements at offsets 1000, 1200 and 1250, the last two are dropped:
    // keep ends at one element and lost is 2.
    while (keep >= CLogDescrFile::kElementSize &&
           ElementOffset(log.elements.data() + keep - CLogDescrFile::kElementSize) >= log.durable)
        keep -= CLogDescrFile::kElementSize;
    const uint64_t lost = (log.elements.size() - keep) / CLogDescrFile::kElementSize;
    log.elements.resize(keep);
    log.records.clear();
    if (&log == &m_current) {
        m_written = static_cast<uint32_t>(log.durable);
        m_count.fetch_sub(lost);
        // With no element kept, the last surviving record may already be in the index file, so its
        // number comes from lastDurableNumber.
        m_last = keep >= CLogDescrFile::kElementSize
                     ? ElementNumber(log.elements.data() + keep - CLogDescrFile::kElementSize)
                     : log.lastDurableNumber;
    }
    Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "WriteFailed"),
                 "Writing %s failed (%s): %" PRIu64 " records from number %" PRIu64
                 " on are lost, the log ends at %" PRIu64 " bytes",
                 log.file->GetLogFilePathName().c_str(), error.what(), lost, firstLost,
                 log.durable);
    DiskFullOperation();
}
