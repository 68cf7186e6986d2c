// The simulator's own list of what it put on the line, for checking a recording against it.
//
// A text file, one record a line, in line order; fields are separated by one blank:
//
//   # modemsim sent list 1: index kind id header payload line
//   <index> <kind> <id> <header> <payload> <line>
//
// index   counts from 0.
// kind    a word without blanks: what the record is (report, poll, command, answer, text, asn1,
//         packet, graph, frame, fill, ...).
// id      the first word of a packed frame as 8 hexadecimal digits, "-" for none.
// header  the frame's header value as the device library hands it on (8 hexadecimal digits;
//         FFFFFFFF for a frame sent without header), "-" for none.
// payload the message's bytes as the device library hands them on (the frame's words, each
//         little-endian; a text line without its line end), in hexadecimal; "-" when the library
//         hands on nothing for these bytes (filler, skip bytes, a frame it drops).
// line    the exact bytes written to the line, in hexadecimal. The line fields of all records,
//         joined, are every byte the simulator wrote, in order.
//
// Lines starting with '#' are comments. A record is written when its bytes are queued for the
// line and flushed at least every 64 KiB of text; the command flushes it as it goes too.
#pragma once

#include "tools/modemsim/PackedEncoder.h"
#include "tools/modemsim/SentRecord.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ModemSim {


// The payload the device library hands on for a frame: the words, little-endian.
std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words);

// A record of one packed frame: the library hands on frames whose first word is a trace id
// (top bits 010), at most 2048 words, with header FFFFFFFF when the frame had none.
SentRecord FrameRecord(const std::string& kind, const PackedFrame& frame,
                       std::vector<uint8_t> line);
// Bytes the library hands nothing on for.
SentRecord FillRecord(std::vector<uint8_t> line);
// Text as the library splits it into lines at the text line rate: one record for each line with
// the line ends that follow it (CR and LF each end a line; empty lines are not handed on).
std::vector<SentRecord> TextRecords(const std::string& text);

class CModemSim;
class CSentList;

// Queues the records' line bytes in order, noting each in list (which may be closed) just before;
// waits while more than ahead bytes are queued, so the list stays close to the line. False when
// the line was unplugged first.
bool SendRecords(CModemSim& sim, CSentList& list, const std::vector<SentRecord>& records,
                 size_t ahead = 1 << 16);

class CSentList {
public:
    CSentList() = default;
    ~CSentList();
    CSentList(const CSentList&) = delete;
    CSentList& operator=(const CSentList&) = delete;

    // Creates or empties the file and writes the comment line; false when it cannot.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_file != nullptr; }
    // Appends a record (nothing when no file is open).
    void Add(const SentRecord& record);
    // Makes the records so far readable by others.
    void Flush();
    // False when a write failed.
    bool Close();
    size_t Count() const { return m_count; }

    // Reads a list back; nullopt when the file cannot be read or a line is malformed.
    static std::optional<std::vector<SentRecord>> Read(const std::string& path);

private:
    FILE* m_file = nullptr;
    size_t m_count = 0;
    bool m_failed = false;
    std::string m_buffer;
};

} // namespace ModemSim
