// The log header's serialised forms: the newest written, the older base form and the extended
// tags 0.1 to 0.7 read.
#include "Cores/logfile/LogFileHeader.h"

#include "Platform/Archive.h"
#include "Platform/Time.h"

#include <cstdlib>
#include <strings.h>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::MemoryStream;

namespace {

// Tells the two base forms apart: the newer one starts with a text containing this mark, the older
// one starts directly with the tool version.
constexpr const char* kHeaderVersionMark = "Header Version";

// Passes reads through and keeps a copy of every byte read.
class RecordingStream : public Platform::IArchiveStream {
public:
    // Keeps references only, so both the stream and the byte vector must outlive this object.
    RecordingStream(Platform::IArchiveStream& in, std::vector<uint8_t>& out)
        : m_in(in), m_out(out) {}
    size_t Read(void* out, size_t size) override {
        const size_t n = m_in.Read(out, size);
        const auto* p = static_cast<const uint8_t*>(out);
        // Appends the n bytes that really arrived, so a short read adds nothing made up.
        m_out.insert(m_out.end(), p, p + n);
        return n;
    }
    void Write(const void*, size_t) override {
        throw ArchiveException(ArchiveException::kReadOnly,
                               "archive: storing into a loading archive");
    }
    // Gives the archive on top the same view of what is left as the original stream would.
    uint64_t Remaining() const override { return m_in.Remaining(); }

private:
    Platform::IArchiveStream& m_in;
    std::vector<uint8_t>& m_out;
};

// One text field as text, and its stored bytes (length form included) in bytes.
std::string ReadTextAndBytes(Archive& ar, std::vector<uint8_t>& bytes) {
    // Emptied first, so that the vector ends up with the bytes of this one field.
    bytes.clear();
    if (!ar.IsLoading())
        return ar.ReadString(); // raises the archive's wrong-mode error
    // The nested archive reads from the same underlying stream, so ar goes on right behind the
    // field afterwards.
    RecordingStream recording(ar.Stream(), bytes);
    Archive field(recording, Archive::kLoad);
    return field.ReadString();
}

// The bytes WriteString would produce for text. MakeStored compares against them to see whether a
// plain write would reproduce the input.
std::vector<uint8_t> WrittenForm(const std::string& text) {
    MemoryStream ms;
    Archive ar(ms, Archive::kStore);
    ar.WriteString(text);
    return ms.TakeData();
}

// Whether text read from bytes needs them kept to be written back as it came.
bool MakeStored(const std::string& text, std::vector<uint8_t>&& bytes, CStoredText& out) {
    // Equal bytes need no copy, since an ordinary write yields them again. They differ, for
    // example, when the length was stored in another form than the one WriteString picks.
    if (bytes == WrittenForm(text))
        return false;
    out.text = text;
    out.bytes = std::move(bytes);
    return true;
}

void WriteTextAs(Archive& ar, const CStoredText* stored, const std::string& text) {
    // The kept bytes count only while the text is still the one they were read for. Once a caller
    // edits the text, the comparison fails and the new text is written normally.
    if (stored && !stored->bytes.empty() && stored->text == text)
        ar.Write(stored->bytes.data(), stored->bytes.size());
    else
        ar.WriteString(text);
}

// Key into m_storedTexts, such as "device 2 cp". Reading and writing must build it the same way,
// or the kept bytes are not found again.
std::string DeviceKey(int device, const char* field) {
    return "device " + std::to_string(device) + " " + field;
}

// Gives "uecp 2#3" for text 3 of device 2.
std::string UeCpKey(int device, size_t text) {
    return "uecp " + std::to_string(device) + "#" + std::to_string(text);
}

} // namespace

// --- Block records ------------------------------------------------------------------------------

void CUEDBVersionTag::Load(Archive& ar) {
    m_entries.clear();
    int32_t count = 0;
    ar >> m_unused >> count;
    // A count of 0 or less reads no entries. One that is too large ends with the archive's
    // exception, and the entries completed by then stay in m_entries, where SerializeV01 picks
    // them up.
    for (int32_t i = 0; i < count; ++i) {
        Entry e;
        ar >> e.unused;
        e.cpVersion = ReadTextAndBytes(ar, e.cpBytes);
        e.apVersion = ReadTextAndBytes(ar, e.apBytes);
        // Added only when all its parts have been read, so m_entries holds no half-read entry.
        m_entries.push_back(std::move(e));
    }
}

void CUECommSettingsTag::Load(Archive& ar) {
    ar >> m_unused;
    // Fills the whole array as raw bytes; the two groups of 32-bit values follow it in this order.
    ar.ReadExact(m_enabled, sizeof m_enabled);
    for (int32_t& v : m_other)
        ar >> v;
    for (int32_t& v : m_protocol)
        ar >> v;
}

// --- CLogFileHeader -----------------------------------------------------------------------------

CLogFileHeader::CLogFileHeader() : m_anchor(kNoAnchor, std::string()) {
    // ResetHeader does not set the anchor, which is why the initialiser list does. Called from
    // this constructor, it runs the base version, as the derived part does not exist yet.
    ResetHeader();
}

void CLogFileHeader::ResetHeader() {
    m_headerVersion = "Header Version 1.0";
    m_toolVersion = "QUIL Ver. 0x0";
    m_cpVersion = "0x00000000";
    m_description.clear();
    SYSTEMTIME now{};
    Platform::GetLocalTime(now);
    m_creationTime = CSystemTime(now);
    m_bookmarks.clear();
    m_prevLogFileName.clear();
    m_nextLogFileName.clear();
    m_pageCount = 1;
    m_identityEntries.clear();
    m_identityValues.clear();
    // Assumes the older form until Serialize finds the version mark in the first text.
    m_newForm = 0;
    // The kept bytes belong to the texts that were just replaced.
    m_storedTexts.clear();
}

std::string CLogFileHeader::ReadText(Archive& ar, const std::string& key) {
    std::vector<uint8_t> bytes;
    std::string text = ReadTextAndBytes(ar, bytes);
    // The text goes to the caller, and its bytes are kept under key only if writing it plainly
    // would change them.
    KeepText(key, text, std::move(bytes));
    return text;
}

void CLogFileHeader::KeepText(const std::string& key, const std::string& text,
                              std::vector<uint8_t> bytes) {
    CStoredText stored;
    // The erase in the other branch matters when a key is read a second time: bytes from the
    // earlier text must not stay behind under it.
    if (MakeStored(text, std::move(bytes), stored))
        m_storedTexts[key] = std::move(stored);
    else
        m_storedTexts.erase(key);
}

void CLogFileHeader::WriteText(Archive& ar, const std::string& key, const std::string& text) const {
    // No entry under the key means that the text was read in the plain form or set by a caller,
    // and a normal write is right for it.
    const auto it = m_storedTexts.find(key);
    WriteTextAs(ar, it == m_storedTexts.end() ? nullptr : &it->second, text);
}

void CLogFileHeader::CopyStoredText(const CLogFileHeader& from, const std::string& fromKey,
                                    const std::string& key) {
    // from may be this very object with a different key, as when the extended header takes over
    // the cp version for device 0.
    const auto it = from.m_storedTexts.find(fromKey);
    if (it != from.m_storedTexts.end())
        m_storedTexts[key] = it->second;
    else
        m_storedTexts.erase(key);
}

void CLogFileHeader::CopyDescriptionOf(const CLogFileHeader& from) {
    // Copying onto itself would change nothing, so it ends here.
    if (this == &from)
        return;
    m_toolVersion = from.m_toolVersion;
    m_cpVersion = from.m_cpVersion;
    m_description = from.m_description;
    m_creationTime = from.m_creationTime;
    // The kept bytes travel with their texts; without them the copy would store these three texts
    // in the plain form instead of as they were read.
    for (const char* key : {"tool version", "cp version", "description"})
        CopyStoredText(from, key, key);
}

void CLogFileHeader::Validate() const {
    // The limits match the ones applied on loading, so a header that passes here is not refused
    // for its counts when it is read back.
    if (m_bookmarks.size() > static_cast<size_t>(kMaxBookmarks))
        throw CLogHeaderException(CLogHeaderException::NotSupported, "too many bookmarks");
    if (m_identityEntries.size() > static_cast<size_t>(kMaxIdentities))
        throw CLogHeaderException(CLogHeaderException::NotSupported, "too many device identities");
    // Each identity owns two values: 3 entries need at least 6.
    if (m_identityValues.size() < 2 * m_identityEntries.size())
        throw CLogHeaderException(CLogHeaderException::InvalidArgument,
                                  "device identity values missing");
}

void CLogFileHeader::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        // Comes before the first write, so a header that fails the check leaves nothing behind in
        // the archive.
        Validate();
        // The order of the writes from here on is the file format, and the loading half below has
        // to read in the same sequence.
        WriteText(ar, "header version", m_headerVersion);
        WriteText(ar, "tool version", m_toolVersion);
        WriteText(ar, "cp version", m_cpVersion);
        WriteText(ar, "description", m_description);
        ar << m_anchor.m_position;
        WriteText(ar, "anchor", m_anchor.m_description);
        ar << static_cast<int32_t>(m_bookmarks.size());
        for (const CLogBookmark& b : m_bookmarks) {
            ar << b.m_position;
            // A bookmark carries its kept bytes itself instead of using a numbered key, so they
            // stay with it when the list around it changes.
            WriteTextAs(ar, &b.m_stored, b.m_description);
        }
        ar << m_pageCount;
        ar << static_cast<int32_t>(m_identityEntries.size());
        for (size_t i = 0; i < m_identityEntries.size(); ++i)
            WriteText(ar, "identity " + std::to_string(i), m_identityEntries[i]);
        // Surplus values beyond two per entry are not written, because the reader derives their
        // number from the entry count alone.
        for (size_t i = 0; i < 2 * m_identityEntries.size(); ++i)
            WriteText(ar, "identity value " + std::to_string(i), m_identityValues[i]);
        m_creationTime.Serialize(ar);
        return;
    }

    // Qualified, so that only the base fields are reset. The extended ones are reset by
    // CLogFileHeaderEx::ResetHeader, which CLogFile::Open calls before it loads a header.
    CLogFileHeader::ResetHeader();
    std::vector<uint8_t> firstBytes;
    // Read together with its bytes before it is known which field it is; the branches below then
    // file both under the right key.
    std::string first = ReadTextAndBytes(ar, firstBytes);
    if (first.find(kHeaderVersionMark) != std::string::npos) {
        KeepText("header version", first, std::move(firstBytes));
        m_headerVersion = std::move(first);
        m_newForm = 1;
        m_toolVersion = ReadText(ar, "tool version");
    } else {
        // In the older form the text just read is already the tool version. The header version
        // keeps its default, which carries the mark, so the header is recognised as the newer form
        // once it has been stored.
        KeepText("tool version", first, std::move(firstBytes));
        m_toolVersion = std::move(first);
    }
    m_cpVersion = ReadText(ar, "cp version");
    m_description = ReadText(ar, "description");
    ar >> m_anchor.m_position;
    m_anchor.m_description = ReadText(ar, "anchor");

    m_bookmarks.clear();
    int32_t count = 0;
    ar >> count;
    // Checked before the loop, so that a damaged count cannot make it collect a huge list. A
    // negative count passes and reads no bookmarks.
    if (count > kMaxBookmarks)
        throw CLogHeaderException(CLogHeaderException::NotSupported, "too many bookmarks");
    for (int32_t i = 0; i < count; ++i) {
        CLogBookmark b;
        ar >> b.m_position;
        std::vector<uint8_t> bytes;
        b.m_description = ReadTextAndBytes(ar, bytes);
        // When the plain form is enough, m_stored stays empty and WriteTextAs falls back to a
        // normal write.
        MakeStored(b.m_description, std::move(bytes), b.m_stored);
        m_bookmarks.push_back(std::move(b));
    }

    if (!m_newForm) {
        try {
            // These two names are read without keeping their bytes, since the storing half does
            // not write them.
            m_nextLogFileName = ar.ReadString();
            m_prevLogFileName = ar.ReadString();
            ar >> m_pageCount;
        } catch (const ArchiveException&) {
            // All three go back together, so that a header ending in the middle does not leave one
            // name set and the other missing.
            m_nextLogFileName.clear();
            m_prevLogFileName.clear();
            m_pageCount = 0;
        }
    } else {
        // The newer form has no neighbour names; they stay empty from the reset.
        ar >> m_pageCount;
        int32_t identities = 0;
        ar >> identities;
        // Checked before it is doubled: a negative count is as damaged as a large one.
        if (identities < 0 || identities > kMaxIdentities)
            throw CLogHeaderException(CLogHeaderException::NotSupported,
                                      "device identity count out of range");
        for (int32_t i = 0; i < identities; ++i)
            m_identityEntries.push_back(ReadText(ar, "identity " + std::to_string(i)));
        // Values 2 * i and 2 * i + 1 belong to entry i, the pairing IsIMEIMatch relies on. With 3
        // identities, 6 values are read.
        for (int32_t i = 0; i < 2 * identities; ++i)
            m_identityValues.push_back(ReadText(ar, "identity value " + std::to_string(i)));
    }
    // The creation time comes last in both forms, which is why it is read outside the branches.
    m_creationTime.Serialize(ar);
}

// If several bookmarks share a position, the first in list order is found. Without a match the
// answer is the list's end, which callers must test before using it.
CLogFileHeader::BookmarkList::iterator CLogFileHeader::FindBookMarkByFilePos(uint32_t position) {
    for (auto it = m_bookmarks.begin(); it != m_bookmarks.end(); ++it) {
        if (it->m_position == position)
            return it;
    }
    return m_bookmarks.end();
}

bool CLogFileHeader::IsBookmark(uint32_t position) const {
    for (const CLogBookmark& b : m_bookmarks) {
        if (b.m_position == position)
            return true;
    }
    return false;
}

bool CLogFileHeader::IsIMEIMatch(const std::string& imei, std::string& deviceName,
                                 std::string& value1, std::string& value2) const {
    for (size_t i = 0; i < m_identityEntries.size(); ++i) {
        const std::string& entry = m_identityEntries[i];
        const size_t at = entry.find(imei);
        // The number must have something in front of it within the entry. An empty imei is found
        // at 0 in every entry and so matches none.
        if (at == std::string::npos || at == 0)
            continue;
        // The device index stands between '#' and '-'. In "X#2-1234" the start is 2 and the end 3,
        // which gives "2" and the name "Device#3", as names count from 1.
        const size_t hash = entry.find('#');
        const size_t dash = entry.find('-');
        const size_t start = hash == std::string::npos ? 0 : hash + 1;
        // With no dash, or one before the '#', the range is empty. atoi then answers 0 and the
        // name becomes "Device#1".
        const size_t end = (dash == std::string::npos || dash < start) ? start : dash;
        const int n = std::atoi(entry.substr(start, end - start).c_str());
        deviceName = "Device#" + std::to_string(n + 1);
        // Entry 2, for example, uses the values at 4 and 5 and so needs 6 of them.
        if (m_identityValues.size() < 2 * i + 2)
            throw CLogHeaderException(CLogHeaderException::InvalidArgument,
                                      "device identity values missing");
        auto afterColon = [](const std::string& s) {
            // Drops everything up to the first colon, so "a:b:c" gives "b:c"; a text without a
            // colon is returned whole.
            const size_t colon = s.find(':');
            return colon == std::string::npos ? s : s.substr(colon + 1);
        };
        value1 = afterColon(m_identityValues[2 * i]);
        value2 = afterColon(m_identityValues[2 * i + 1]);
        return true;
    }
    return false;
}

// --- CLogFileHeaderEx ---------------------------------------------------------------------------

CLogFileHeaderEx::CLogFileHeaderEx() : m_extVersion("0.6") {}

// Written by hand because a mutex cannot be copied. The new object gets its own, and the other's
// lock is held only while its m_ueCpInfos is copied.
CLogFileHeaderEx::CLogFileHeaderEx(const CLogFileHeaderEx& other)
    : CLogFileHeader(other), m_extVersion(other.m_extVersion), m_devInfs(other.m_devInfs) {
    std::lock_guard<std::mutex> guard(other.m_ueCpLock);
    m_ueCpInfos = other.m_ueCpInfos;
}

CLogFileHeaderEx& CLogFileHeaderEx::operator=(const CLogFileHeaderEx& other) {
    if (this == &other)
        return *this;
    CLogFileHeader::operator=(other);
    m_extVersion = other.m_extVersion;
    m_devInfs = other.m_devInfs;
    // Copied through a local map, so that the two locks are not held at the same time. Two threads
    // assigning a to b and b to a therefore cannot block each other.
    std::map<int, CUeCpInfo> copy;
    {
        std::lock_guard<std::mutex> guard(other.m_ueCpLock);
        copy = other.m_ueCpInfos;
    }
    std::lock_guard<std::mutex> guard(m_ueCpLock);
    m_ueCpInfos = std::move(copy);
    return *this;
}

void CLogFileHeaderEx::ResetHeader() {
    CLogFileHeader::ResetHeader();
    m_extVersion = "0.6";
    m_devInfs.clear();
    // The lock covers m_ueCpInfos alone; m_devInfs is cleared outside it, as its other users do
    // not lock either.
    std::lock_guard<std::mutex> guard(m_ueCpLock);
    m_ueCpInfos.clear();
}

void CLogFileHeaderEx::Serialize(Archive& ar) {
    // Errors in the base part go on to the caller; the tolerance for missing or cut data below
    // applies to the extended part alone.
    CLogFileHeader::Serialize(ar);
    if (ar.IsStoring()) {
        // The newest tag is stored whatever m_extVersion says, so a log read with an older tag
        // gets the newest form when its header is rewritten.
        ar.WriteString(kTag07);
        try {
            SerializeV07(ar);
        } catch (const ArchiveException&) {
            // The block is optional to every reader; what was written stays.
        }
        return;
    }

    std::string tag;
    bool haveTag = true;
    try {
        tag = ar.ReadString();
    } catch (const ArchiveException&) {
        m_extVersion = "0.0"; // a header without extended part
        haveTag = false;
    }
    if (haveTag) {
        // Each block is guarded separately, so with tag 0.2 the second block is still tried after
        // the first one failed. Errors other than ArchiveException pass through.
        auto dropping = [&](void (CLogFileHeaderEx::*block)(Archive&)) {
            try {
                (this->*block)(ar);
            } catch (const ArchiveException&) {
                // Entries read so far stay.
            }
        };
        // The two oldest tags must match exactly, trailing space included, while the later ones
        // are compared without regard to case. An unknown tag reads no block and leaves
        // m_extVersion as it was.
        if (tag == "Tags Version_0.1 ") {
            m_extVersion = "0.1";
            dropping(&CLogFileHeaderEx::SerializeV01);
        } else if (tag == "Tags Version_0.2 ") {
            m_extVersion = "0.2";
            dropping(&CLogFileHeaderEx::SerializeV01);
            dropping(&CLogFileHeaderEx::SerializeV02);
        } else if (strcasecmp(tag.c_str(), "HeaderExVersion0.4") == 0) {
            m_extVersion = "0.4";
            dropping(&CLogFileHeaderEx::SerializeV04);
        } else if (strcasecmp(tag.c_str(), "HeaderExVersion0.5") == 0) {
            m_extVersion = "0.5";
            dropping(&CLogFileHeaderEx::SerializeV05);
        } else if (strcasecmp(tag.c_str(), "HeaderExVersion0.6") == 0) {
            m_extVersion = "0.6";
            dropping(&CLogFileHeaderEx::SerializeV06);
        } else if (strcasecmp(tag.c_str(), kTag07) == 0) {
            m_extVersion = "0.7";
            dropping(&CLogFileHeaderEx::SerializeV07);
        }
    }
    // Ensures that a loaded header describes at least one device, even if it has no extended part
    // or a cut one.
    if (m_devInfs.empty()) {
        m_devInfs[0] = CDevInf(0, PROTOCOL_DIAG, m_cpVersion, "0x0");
        // The bytes kept for the base text are entered under the device's key as well, so device 0
        // stores its version just as it was read.
        CopyStoredText(*this, "cp version", DeviceKey(0, "cp"));
    }
}

void CLogFileHeaderEx::SerializeV01(Archive& ar) {
    if (ar.IsStoring())
        return; // an old form: only read
    CUEDBVersionTag tag;
    // Entry j describes device j; entries read before a failure stay.
    auto apply = [&] {
        for (size_t j = 0; j < tag.m_entries.size(); ++j) {
            CUEDBVersionTag::Entry& e = tag.m_entries[j];
            const auto device = static_cast<int32_t>(j);
            // Called before SetDeviceInf and given the bytes by move, while the texts are still
            // needed for the device entry.
            KeepText(DeviceKey(device, "cp"), e.cpVersion, std::move(e.cpBytes));
            KeepText(DeviceKey(device, "ap"), e.apVersion, std::move(e.apBytes));
            SetDeviceInf(CDevInf(device, PROTOCOL_UNKNOWN, e.cpVersion, e.apVersion));
        }
    };
    try {
        tag.Load(ar);
    } catch (const ArchiveException&) {
        // Entries completed before the failure are applied first, then the exception goes on so
        // that the caller knows the block ended early.
        apply();
        throw;
    }
    apply();
}

void CLogFileHeaderEx::SerializeV02(Archive& ar) {
    if (ar.IsStoring())
        return;
    CUECommSettingsTag tag;
    tag.Load(ar);
    const auto protocol = static_cast<EProtocolType>(tag.m_protocol[0]);
    // Only the first protocol value is used, and it goes to device 0. If SerializeV01 left no such
    // device, one is created, provided that its enabled byte is not 0.
    auto it = m_devInfs.find(0);
    if (it != m_devInfs.end())
        it->second.m_protocol = protocol;
    else if (tag.m_enabled[0] != 0)
        m_devInfs[0] = CDevInf(0, protocol, "0x0", "0x0");
}

void CLogFileHeaderEx::SerializeV04(Archive& ar) {
    if (ar.IsStoring()) {
        // Used for storing too, as the first part of the newest block, unlike the two older blocks
        // above.
        ar << static_cast<int32_t>(m_devInfs.size());
        for (const auto& [device, info] : m_devInfs) {
            ar << static_cast<int32_t>(device) << static_cast<int32_t>(info.m_protocol);
            WriteText(ar, DeviceKey(device, "cp"), info.m_cpVersion);
            WriteText(ar, DeviceKey(device, "ap"), info.m_apVersion);
        }
        return;
    }
    int32_t count = 0;
    ar >> count;
    for (int32_t i = 0; i < count; ++i) {
        CDevInf info;
        int32_t protocol = 0;
        // The device number has to be read first, because the keys for the two texts that follow
        // are built from it.
        ar >> info.m_device >> protocol;
        info.m_protocol = static_cast<EProtocolType>(protocol);
        info.m_cpVersion = ReadText(ar, DeviceKey(info.m_device, "cp"));
        info.m_apVersion = ReadText(ar, DeviceKey(info.m_device, "ap"));
        // If a device number occurs twice, the later entry replaces the earlier one.
        m_devInfs[info.m_device] = std::move(info);
    }
}

void CLogFileHeaderEx::SerializeUeCp(Archive& ar, size_t texts, bool withBlock) {
    // Held for the whole transfer, so SetUeCpInfo and GetUeCpInfo wait meanwhile. Nothing called
    // from here may take this lock again.
    std::lock_guard<std::mutex> guard(m_ueCpLock);
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(m_ueCpInfos.size());
        for (const auto& [device, info] : m_ueCpInfos) {
            ar << static_cast<int32_t>(device);
            for (size_t t = 0; t < texts; ++t)
                WriteText(ar, UeCpKey(device, t), info.m_texts[t]);
            if (withBlock)
                ar.Write(info.m_block.data(), info.m_block.size());
        }
        return;
    }
    int32_t count = 0;
    ar >> count;
    for (int32_t i = 0; i < count; ++i) {
        int32_t device = 0;
        // Fresh for each device, so texts past the number stored in an older form, and a block
        // that form lacks, keep their defaults.
        CUeCpInfo info;
        ar >> device;
        for (size_t t = 0; t < texts; ++t)
            info.m_texts[t] = ReadText(ar, UeCpKey(device, t));
        if (withBlock)
            ar.ReadExact(info.m_block.data(), info.m_block.size());
        // Entered only after all its parts were read, so a cut entry is left out while those
        // before it stay.
        m_ueCpInfos[device] = std::move(info);
    }
}

void CLogFileHeaderEx::SerializeV05(Archive& ar) {
    // If the device list fails, its exception also skips the second part, whose start in the
    // stream would then be unknown.
    SerializeV04(ar);
    // This form has five texts per device and no raw block; the later forms add to it.
    SerializeUeCp(ar, 5, false);
}

void CLogFileHeaderEx::SerializeV06(Archive& ar) {
    SerializeV04(ar);
    SerializeUeCp(ar, CUeCpInfo::kTextCount, false);
}

void CLogFileHeaderEx::SerializeV07(Archive& ar) {
    // The same two calls load and store the newest form, so both directions keep the same layout.
    SerializeV04(ar);
    SerializeUeCp(ar, CUeCpInfo::kTextCount, true);
}

int CLogFileHeaderEx::GetDeviceInf(int device, CDevInf& out) const {
    // Answers a copy, so callers can change it freely and put it back with SetDeviceInf. For an
    // unknown device, out is left alone.
    auto it = m_devInfs.find(device);
    if (it == m_devInfs.end())
        return 0;
    out = it->second;
    return 1;
}

void CLogFileHeaderEx::SetDeviceInf(const CDevInf& info) {
    // Adds the device or replaces it. Bytes kept for its earlier texts need no cleaning up, as
    // WriteTextAs ignores them once the text differs.
    m_devInfs[info.m_device] = info;
}

void CLogFileHeaderEx::RemoveDeviceInf(int device) {
    // Erasing a device that is not listed does nothing.
    m_devInfs.erase(device);
}

void CLogFileHeaderEx::RemoveAllDeviceInf() {
    m_devInfs.clear();
}

int CLogFileHeaderEx::GetDeviceCount() const {
    return static_cast<int>(m_devInfs.size());
}

void CLogFileHeaderEx::SetUeCpInfo(int device, const CUeCpInfo& info) {
    std::lock_guard<std::mutex> guard(m_ueCpLock);
    m_ueCpInfos[device] = info;
}

int CLogFileHeaderEx::GetUeCpInfo(int device, CUeCpInfo& out) const {
    std::lock_guard<std::mutex> guard(m_ueCpLock);
    auto it = m_ueCpInfos.find(device);
    if (it == m_ueCpInfos.end())
        return 0;
    // Copied while the lock is held, so the caller gets no reference into a map that another
    // thread may be changing.
    out = it->second;
    return 1;
}
