// The header at the end of every log file: version texts, description, anchor and bookmarks,
// creation time, device identities (CLogFileHeader), and the per-device protocol, version and CP
// information behind a version tag (CLogFileHeaderEx). Older forms and tags load; the newest
// form is written.
#pragma once

#include "Cores/logfile/DevInf.h"
#include "Cores/services/SystemTime.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {
class Archive;
}

// A header that cannot be stored or loaded as it is: too many bookmarks or identity entries
// (NotSupported), identity values missing for its entries (InvalidArgument).
class CLogHeaderException : public std::runtime_error {
public:
    enum Kind { NotSupported, InvalidArgument };
    CLogHeaderException(Kind kind, const std::string& text)
        : std::runtime_error(text), m_kind(kind) {}
    Kind GetKind() const { return m_kind; }

private:
    Kind m_kind;
};

// A text field as it was loaded, for a field whose bytes differ from those writing its text
// gives: text of a code page other than 936 (shown with U+FFFD), narrow code page 936 or UTF-8
// text (written wide otherwise), other length forms. While the field's text is unchanged it is
// written back in these bytes.
struct CStoredText {
    std::string text;
    std::vector<uint8_t> bytes;
};

class CLogBookmark {
public:
    CLogBookmark() = default;
    CLogBookmark(uint32_t position, std::string description)
        : m_position(position), m_description(std::move(description)) {}

    uint32_t m_position = 0; // byte offset of the record in the log
    std::string m_description;
    std::string m_text2;  // kept in memory only, never stored
    CStoredText m_stored; // how m_description was loaded, when that matters
};

// The record of the 0.1 block: {i32, CP version text, AP version text} per device.
class CUEDBVersionTag {
public:
    struct Entry {
        int32_t unused = 0;
        std::string cpVersion;
        std::string apVersion;
        std::vector<uint8_t> cpBytes; // the texts as they were stored
        std::vector<uint8_t> apBytes;
    };
    // Loads as far as the archive goes; what was read stays when it raises.
    void Load(Platform::Archive& ar);

    int32_t m_unused = 0;
    std::vector<Entry> m_entries;
};

// The record of the 0.2 block: enabled flags and protocols of devices 0 to 7.
class CUECommSettingsTag {
public:
    void Load(Platform::Archive& ar);

    int32_t m_unused = 0;
    uint8_t m_enabled[8] = {};
    int32_t m_other[8] = {};
    int32_t m_protocol[8] = {};
};

class CLogFileHeader {
public:
    using BookmarkList = std::list<CLogBookmark>;

    static constexpr int32_t kMaxBookmarks = 1000;
    static constexpr int32_t kMaxIdentities = 5;
    static constexpr uint32_t kNoAnchor = 0xFFFFFFFFu;

    // Reset values, and the anchor at kNoAnchor.
    CLogFileHeader();
    CLogFileHeader(const CLogFileHeader&) = default;
    CLogFileHeader& operator=(const CLogFileHeader&) = default;
    virtual ~CLogFileHeader() = default;

    // Every member but the anchor to its reset value; the creation time becomes the local time.
    void ResetHeader();
    // Stores the written form or loads either base form. Raises CLogHeaderException for more
    // than kMaxBookmarks bookmarks or kMaxIdentities identities (both directions) and for
    // missing identity values (before the first byte when storing), and the archive's
    // exception for a cut or failing stream.
    virtual void Serialize(Platform::Archive& ar);

    uint32_t GetAnchorPosition() const { return m_anchor.m_position; }
    void SetAnchorPosition(uint32_t position) { m_anchor.m_position = position; }
    const std::string& GetAnchorDescription() const { return m_anchor.m_description; }
    void SetAnchorDescription(const std::string& text) { m_anchor.m_description = text; }
    // The first bookmark from the head with that record position; end() when none.
    BookmarkList::iterator FindBookMarkByFilePos(uint32_t position);
    bool IsBookmark(uint32_t position) const;
    // Whether an identity entry holds imei after its first character; then deviceName is
    // "Device#<n + 1>" for the number n between its '#' and '-', and the values are the texts
    // after ':' of its two identity values (missing values raise InvalidArgument).
    bool IsIMEIMatch(const std::string& imei, std::string& deviceName, std::string& value1,
                     std::string& value2) const;
    // Takes over from's tool version, CP version, description and creation time, each text in
    // the bytes it was loaded from while it is unchanged.
    void CopyDescriptionOf(const CLogFileHeader& from);

    std::string m_headerVersion;
    std::string m_toolVersion;
    std::string m_cpVersion;
    std::string m_description;
    CSystemTime m_creationTime;
    CLogBookmark m_anchor;
    BookmarkList m_bookmarks;
    std::string m_prevLogFileName; // not stored by the newest form
    std::string m_nextLogFileName;
    int32_t m_pageCount = 1;
    std::vector<std::string> m_identityEntries;
    std::vector<std::string> m_identityValues; // two per entry
    uint8_t m_newForm = 0;                     // the loaded header carried the version text

protected:
    // Raises when the header could not be loaded back as it is.
    void Validate() const;

    // Loaded text fields other than bookmarks keep their bytes here under a name for the field.
    std::string ReadText(Platform::Archive& ar, const std::string& key);
    void WriteText(Platform::Archive& ar, const std::string& key, const std::string& text) const;
    void KeepText(const std::string& key, const std::string& text, std::vector<uint8_t> bytes);
    void CopyStoredText(const CLogFileHeader& from, const std::string& fromKey,
                        const std::string& key);

    std::map<std::string, CStoredText> m_storedTexts;
};

class CLogFileHeaderEx : public CLogFileHeader {
public:
    CLogFileHeaderEx();
    CLogFileHeaderEx(const CLogFileHeaderEx& other);
    CLogFileHeaderEx& operator=(const CLogFileHeaderEx& other);
    ~CLogFileHeaderEx() override = default;

    // Base reset; extended version "0.6"; both maps emptied.
    void ResetHeader();
    // Stores the base, the tag "HeaderExVersion0.7" and its block; loads the base and whichever
    // tag follows. After a load at least the device-0 entry exists.
    void Serialize(Platform::Archive& ar) override;

    const std::string& GetHeaderVersion() const { return m_extVersion; }
    // A log of the older tool family: no extended part.
    int IsKEVOLog() const { return m_extVersion == "0.0" ? 1 : 0; }

    int GetDeviceInf(int device, CDevInf& out) const;
    void SetDeviceInf(const CDevInf& info);
    void RemoveDeviceInf(int device);
    void RemoveAllDeviceInf();
    int GetDeviceCount() const;
    const std::map<int, CDevInf>& DeviceInfs() const { return m_devInfs; }

    void SetUeCpInfo(int device, const CUeCpInfo& info);
    int GetUeCpInfo(int device, CUeCpInfo& out) const;

    static constexpr const char* kTag07 = "HeaderExVersion0.7";

protected:
    void SerializeV01(Platform::Archive& ar);
    void SerializeV02(Platform::Archive& ar);
    void SerializeV04(Platform::Archive& ar);
    void SerializeV05(Platform::Archive& ar);
    void SerializeV06(Platform::Archive& ar);
    void SerializeV07(Platform::Archive& ar);

private:
    // The UE CP part of the 0.5 to 0.7 blocks with texts texts per entry, and the 44-byte block
    // when withBlock.
    void SerializeUeCp(Platform::Archive& ar, size_t texts, bool withBlock);

    std::string m_extVersion;
    std::map<int, CDevInf> m_devInfs;
    std::map<int, CUeCpInfo> m_ueCpInfos;
    mutable std::mutex m_ueCpLock; // the recorder sets CP information while others serialise
};
