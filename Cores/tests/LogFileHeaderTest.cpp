// The log header: golden bytes of the written form, round trips, every older base form and
// extended tag built from its byte layout, texts kept in their stored bytes, the count limits,
// damaged headers and the identity lookup.
#include "Cores/logfile/LogFileHeader.h"
#include "Platform/Archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::MemoryStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Byte layouts written out field by field, independent of the code under test.
class Layout {
public:
    // The size is cut to one byte without a check. A text of 255 bytes would yield the 0xFF that
    // opens the long and wide forms, and a longer one a wrong length.
    Layout& Text(const std::string& t) { // ASCII below 255 bytes: one length byte
        m_bytes.push_back(static_cast<uint8_t>(t.size()));
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        return *this;
    }
    // Shifting puts the low byte first whatever the host's byte order: 200 becomes C8 00 00 00.
    Layout& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The conversion to unsigned is modulo 2^32, so -1 becomes FF FF FF FF and negative counts can
    // be laid out too.
    Layout& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Layout& Raw(const Bytes& b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Eight little-endian u16 values in SYSTEMTIME's member order, 16 bytes in all. The weekday
    // sits between month and day, so the order is not that of a usual date.
    Layout& Time(const SYSTEMTIME& t) {
        const uint16_t w[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                               t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
        for (uint16_t v : w) {
            m_bytes.push_back(static_cast<uint8_t>(v));
            m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        return *this;
    }
    // The newest base form with nothing in it but the given CP version text.
    Layout& NewBase(const std::string& cp = "0x0000abcd") {
        // After the CP version come the description, the anchor position and text, the bookmark
        // count, the page count, the identity count and the time. ~0u is the anchor position a
        // fresh header writes. Nothing follows the time, so a caller can append an extended tag or
        // leave the base form bare.
        return Text("Header Version 1.0")
            .Text("QUIL Ver. 0x7")
            .Text(cp)
            .Text("")
            .U32(~0u)
            .Text("")
            .I32(0)
            .I32(1)
            .I32(0)
            .Time(kTime);
    }
    const Bytes& Get() const { return m_bytes; }

    // The initialisers follow SYSTEMTIME's member order, so the second 5 is the weekday and the 3
    // is the day of the month.
    static constexpr SYSTEMTIME kTime{2024, 5, 5, 3, 17, 30, 15, 250};

private:
    Bytes m_bytes;
};

// The header is taken by non-const reference because Serialize both stores and loads. The data is
// read while the archive is still alive, so the tests count on the bytes reaching the stream
// without its destructor.
Bytes Stored(CLogFileHeader& h) {
    MemoryStream ms;
    Archive ar(ms, Archive::kStore);
    h.Serialize(ar);
    return ms.Data();
}

// Exceptions pass through to the caller. Several tests load into a header that already holds
// another one, so a load has to replace the earlier content.
void Load(CLogFileHeader& h, const Bytes& bytes) {
    MemoryStream ms(bytes);
    Archive ar(ms, Archive::kLoad);
    h.Serialize(ar);
}

// Only the header's own exception is caught; another type escapes and fails the test. When nothing
// is thrown, the recorded failure makes the test fail even if the caller expects the
// InvalidArgument returned as a fallback.
CLogHeaderException::Kind KindOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CLogHeaderException& e) {
        return e.GetKind();
    }
    ADD_FAILURE() << "no header exception";
    return CLogHeaderException::InvalidArgument;
}

// Drops the map key and keeps the iteration order, so comparisons with a fixed list also check the
// order of the devices.
std::vector<CDevInf> Devices(const CLogFileHeaderEx& h) {
    std::vector<CDevInf> out;
    for (const auto& [device, info] : h.DeviceInfs())
        out.push_back(info);
    return out;
}

// The bytes count up from 1, so a shifted block shows up, and a first byte of 1 tells a loaded
// block from an untouched one, whose first byte is 0.
Bytes Block44() {
    Bytes b(CUeCpInfo::kBlockSize);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

// Text fields in their stored forms.
Bytes Narrow(const std::string& bytes) {
    // The bytes go in unconverted, so callers can pass sequences that do not decode as text.
    Bytes b{static_cast<uint8_t>(bytes.size())};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}
// "Device#0-86" has 11 bytes and becomes FF 0B 00 and the text. Writing it afresh would take a
// single length byte, so this form survives only if the stored bytes are kept.
Bytes LongNarrow(const std::string& bytes) { // 0xFF and a u16 length, for a short text
    Bytes b{0xFF, static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}
// FE FF stands where the long form has its u16 length and marks wide text. The next byte counts
// UTF-16 units, not bytes: u"0x2" becomes FF FE FF 03 30 00 78 00 32 00.
Bytes Wide(const std::u16string& text) {
    Bytes b{0xFF, 0xFE, 0xFF, static_cast<uint8_t>(text.size())};
    for (char16_t u : text) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

// Finds the needle as one unbroken run at any offset, so a needle needs enough context to point to
// one field.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Different undecodable bytes all show as this one character, so the shown text alone cannot give
// the stored bytes back.
const std::string kFffd = "\xEF\xBF\xBD";

// A newest-form header whose texts come in every form writing would not give: text of another
// code page, narrow code page 936 and UTF-8 text, ASCII in the wide and the long form.
struct OddFields {
    Bytes tool = Narrow("\xC4\xE3\xBA\xC3"); // code page 936
    Bytes cp = Wide(u"0x00000001");
    Bytes description = Narrow("caf\xFF x"); // no code page 936 text
    // These two bytes also form a valid code page 936 character. The load test expects them
    // unchanged as UTF-8, which settles that UTF-8 wins when both readings are possible.
    Bytes anchor = Narrow("\xC3\xA9");       // UTF-8
    // Both bookmarks have the same position and the same shown text, U+FFFD. Only their stored
    // bytes differ, so an edit that removes one shows whether the other kept its own bytes.
    std::vector<std::pair<uint32_t, Bytes>> bookmarks = {{40, Narrow("\xFF")},
                                                         {40, Narrow("\xFE")}};
    Bytes identity = LongNarrow("Device#0-86");
    Bytes value1 = Narrow("IMEI:\xFF");
    Bytes value2 = Narrow("SN:\xC4\xE3");
    // The literal is split because a \x escape takes in all hex digits that follow; "\xFF1" would
    // be one escape that is out of range. The bytes meant are FF 31.
    Bytes deviceCp = Narrow("\xFF"
                            "1");
    Bytes deviceAp = Wide(u"0x2");
    Bytes ueCp0 = Narrow("\xFF\xFF");

    // Inside this struct the function hides the class of the same name, hence the ::Layout below.
    Bytes Layout() const {
        ::Layout l;
        l.Text("Header Version 1.0").Raw(tool).Raw(cp).Raw(description).U32(40).Raw(anchor);
        // The count is taken from the vector, so a case that adds or removes a bookmark needs no
        // second change.
        l.I32(static_cast<int32_t>(bookmarks.size()));
        for (const auto& [position, text] : bookmarks)
            l.U32(position).Raw(text);
        // Page count 1, then one identity: a single entry text is followed by two value texts.
        l.I32(1).I32(1).Raw(identity).Raw(value1).Raw(value2).Time(::Layout::kTime);
        // After the tag come the device count, the device number, the protocol and the CP and AP
        // version texts. The CP information follows with its own count and device number, eight
        // texts and the block.
        l.Text("HeaderExVersion0.7").I32(1).I32(0).I32(1).Raw(deviceCp).Raw(deviceAp);
        l.I32(1).I32(0).Raw(ueCp0);
        for (int t = 1; t < 8; ++t)
            l.Text("");
        l.Raw(Block44());
        return l.Get();
    }
};

} // namespace

// Writing and reading are each checked against the hand-built bytes, so a mistake made the same
// way in both directions cannot cancel out.
TEST(LogFileHeader, GoldenBytesOfTheNewestForm) {
    CLogFileHeaderEx h;
    h.m_toolVersion = "QUIL Ver. 0x1234";
    h.m_cpVersion = "0x00001234";
    h.m_description = "desc";
    h.m_creationTime = CSystemTime(Layout::kTime);
    h.SetAnchorPosition(200);
    h.SetAnchorDescription("anc");
    h.m_bookmarks.emplace_back(100, "bm");
    h.m_bookmarks.back().m_text2 = "never stored";
    h.m_pageCount = 3;
    h.m_prevLogFileName = "prev.vtq"; // not part of the written form
    h.m_identityEntries = {"Device#0-860000000000001"};
    h.m_identityValues = {"IMEI:860000000000001", "SN:XYZ"};
    h.SetDeviceInf(CDevInf(0, PROTOCOL_DIAG, "0x00001234", "0x00005678"));
    CUeCpInfo cp;
    cp.m_leading = 7;
    cp.m_trailing = 9;
    cp.m_texts = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const Bytes block = Block44();
    std::copy(block.begin(), block.end(), cp.m_block.begin());
    h.SetUeCpInfo(0, cp);

    Layout golden;
    golden.Text("Header Version 1.0").Text("QUIL Ver. 0x1234").Text("0x00001234").Text("desc");
    golden.U32(200).Text("anc").I32(1).U32(100).Text("bm").I32(3);
    golden.I32(1).Text("Device#0-860000000000001").Text("IMEI:860000000000001").Text("SN:XYZ");
    golden.Time(Layout::kTime).Text("HeaderExVersion0.7");
    golden.I32(1).I32(0).I32(1).Text("0x00001234").Text("0x00005678");
    golden.I32(1).I32(0);
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h"})
        golden.Text(t);
    golden.Raw(block);
    EXPECT_EQ(Stored(h), golden.Get());

    CLogFileHeaderEx back;
    Load(back, golden.Get());
    EXPECT_EQ(back.GetHeaderVersion(), "0.7");
    EXPECT_EQ(back.m_newForm, 1);
    EXPECT_EQ(back.m_toolVersion, "QUIL Ver. 0x1234");
    EXPECT_EQ(back.m_description, "desc");
    EXPECT_EQ(back.GetAnchorPosition(), 200u);
    EXPECT_EQ(back.GetAnchorDescription(), "anc");
    ASSERT_EQ(back.m_bookmarks.size(), 1u);
    EXPECT_EQ(back.m_bookmarks.front().m_position, 100u);
    EXPECT_EQ(back.m_bookmarks.front().m_text2, "");
    EXPECT_EQ(back.m_pageCount, 3);
    EXPECT_EQ(back.m_prevLogFileName, "");
    EXPECT_EQ(back.m_identityValues, h.m_identityValues);
    // SYSTEMTIME is eight 16-bit members without padding, so comparing raw memory is exact.
    EXPECT_EQ(std::memcmp(&back.m_creationTime.m_time, &Layout::kTime, sizeof(SYSTEMTIME)), 0);
    EXPECT_EQ(Devices(back), Devices(h));
    CUeCpInfo cpBack;
    ASSERT_EQ(back.GetUeCpInfo(0, cpBack), 1);
    EXPECT_EQ(cpBack.m_texts, cp.m_texts);
    EXPECT_EQ(cpBack.m_block, cp.m_block);
    EXPECT_EQ(cpBack.m_leading, 0); // the outer values are not stored
    EXPECT_EQ(Stored(back), golden.Get());

    // A copy carries the CP information too.
    CLogFileHeaderEx copy(back);
    EXPECT_EQ(copy.GetUeCpInfo(0, cpBack), 1);
}

TEST(LogFileHeader, FreshHeaderRoundTrip) {
    CLogFileHeaderEx h;
    h.m_creationTime = CSystemTime(Layout::kTime);
    const Bytes bytes = Stored(h);
    Layout expected;
    expected.Text("Header Version 1.0").Text("QUIL Ver. 0x0").Text("0x00000000").Text("");
    expected.U32(~0u).Text("").I32(0).I32(1).I32(0).Time(Layout::kTime);
    // Two zero counts: no devices and no CP information.
    expected.Text("HeaderExVersion0.7").I32(0).I32(0);
    EXPECT_EQ(bytes, expected.Get());

    CLogFileHeaderEx back;
    Load(back, bytes);
    EXPECT_EQ(back.GetHeaderVersion(), "0.7");
    // No device was stored, yet one is there after loading: an empty device list is filled with
    // device 0, made from the header's CP version and the AP version "0x0".
    EXPECT_EQ(Devices(back),
              (std::vector<CDevInf>{CDevInf(0, PROTOCOL_DIAG, "0x00000000", "0x0")}));

    // Text beyond ASCII travels in the wide form and comes back the same.
    h.m_description = "\xE4\xB8\xAD\xE6\x96\x87 log";
    Load(back, Stored(h));
    EXPECT_EQ(back.m_description, h.m_description);
}

TEST(LogFileHeader, OlderFormsAndTags) {
    const std::string cp = "0x0000abcd";
    // The older form starts at once with the tool version, without a header version text. It has
    // the next and previous file names between the bookmarks and the page count, and no
    // identities.
    Layout olderBase;
    olderBase.Text("QUIL Ver. 0x3").Text(cp).Text("old").U32(40).Text("a").I32(1).U32(88).Text("b");
    olderBase.Text("next.vtq").Text("prev.vtq").I32(4).Time(Layout::kTime);

    auto withTag = [&](const std::string& tag, const Layout& block) {
        Layout l;
        l.NewBase(cp).Text(tag).Raw(block.Get());
        return l.Get();
    };
    // The 99 turns up in no expected value. Both entries carry the same number 0, so the device
    // numbers 0 and 1 in the expected list come from the entries' places.
    Layout v01;
    v01.I32(99).I32(2).I32(0).Text("cp0").Text("ap0").I32(0).Text("cp1").Text("ap1");
    Layout v01empty;
    v01empty.I32(99).I32(0);
    // This part follows a whole 0.1 block: a number, eight flag bytes, eight numbers and eight
    // protocols. Slot 1 always has its flag set and protocol 1, yet no case expects that to create
    // or change device 1; just slot 0 counts. Its flag creates device 0 if there is none, and its
    // protocol replaces that of an existing device 0 even when the flag is 0.
    auto v02 = [](uint8_t enabled0, int32_t protocol0) {
        Layout l;
        l.I32(0).Raw({enabled0, 1, 0, 0, 0, 0, 0, 0});
        for (int i = 0; i < 8; ++i)
            l.I32(5);
        l.I32(protocol0);
        for (int i = 1; i < 8; ++i)
            l.I32(1);
        return l;
    };
    // One device with number 2 and protocol 3, PROTOCOL_RAW. Unlike in 0.1, the device number is
    // stored.
    Layout v04;
    v04.I32(1).I32(2).I32(3).Text("c2").Text("a2");
    // Adds one CP information entry for device 2, with five texts here and eight from 0.6 on.
    Layout v05 = v04;
    v05.I32(1).I32(2);
    for (const char* t : {"t0", "t1", "t2", "t3", "t4"})
        v05.Text(t);
    Layout v06 = v04;
    v06.I32(1).I32(2);
    for (const char* t : {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"})
        v06.Text(t);
    Layout v07 = v06;
    v07.Raw(Block44());
    // The bytes end after the second device's number and protocol. The load is expected to raise
    // nothing, to keep the complete device 1, to drop the half-read device 2 and to add no default
    // device 0.
    Layout v07cut;
    v07cut.I32(2).I32(1).I32(1).Text("c1").Text("a1").I32(2).I32(1); // second entry cut

    const CDevInf defaultDevice(0, PROTOCOL_DIAG, cp, "0x0");
    struct Case {
        const char* what;
        Bytes bytes;
        const char* extVersion;
        std::vector<CDevInf> devices;
        int cpTexts; // texts of device 2's CP information; -1 when it has none
        bool block;
    };
    // The HeaderExVersion tags are found in any mix of case, while the 0.1 tag must match exactly.
    // A tag that is not recognised gives version "0.6" and the default device, and the bytes after
    // it have no effect, as the 0.8 row shows with a full 0.7 block.
    const Case cases[] = {
        {"base only", Layout().NewBase(cp).Get(), "0.0", {defaultDevice}, -1, false},
        {"older base", olderBase.Get(), "0.0", {CDevInf(0, PROTOCOL_DIAG, cp, "0x0")}, -1, false},
        {"0.1",
         withTag("Tags Version_0.1 ", v01),
         "0.1",
         {CDevInf(0, PROTOCOL_UNKNOWN, "cp0", "ap0"), CDevInf(1, PROTOCOL_UNKNOWN, "cp1", "ap1")},
         -1,
         false},
        {"0.2 not enabled",
         withTag("Tags Version_0.2 ", Layout(v01empty).Raw(v02(0, 3).Get())),
         "0.2",
         {defaultDevice},
         -1,
         false},
        {"0.2 enabled",
         withTag("Tags Version_0.2 ", Layout(v01empty).Raw(v02(1, 3).Get())),
         "0.2",
         {CDevInf(0, PROTOCOL_RAW, "0x0", "0x0")},
         -1,
         false},
        {"0.2 over 0.1",
         withTag("Tags Version_0.2 ", Layout(v01).Raw(v02(0, 3).Get())),
         "0.2",
         {CDevInf(0, PROTOCOL_RAW, "cp0", "ap0"), CDevInf(1, PROTOCOL_UNKNOWN, "cp1", "ap1")},
         -1,
         false},
        {"0.4",
         withTag("HeaderExVersion0.4", v04),
         "0.4",
         {CDevInf(2, PROTOCOL_RAW, "c2", "a2")},
         -1,
         false},
        {"0.5 in lower case",
         withTag("headerexversion0.5", v05),
         "0.5",
         {CDevInf(2, PROTOCOL_RAW, "c2", "a2")},
         5,
         false},
        {"0.6",
         withTag("HeaderExVersion0.6", v06),
         "0.6",
         {CDevInf(2, PROTOCOL_RAW, "c2", "a2")},
         8,
         false},
        {"0.7 in mixed case",
         withTag("hEADERexVERSION0.7", v07),
         "0.7",
         {CDevInf(2, PROTOCOL_RAW, "c2", "a2")},
         8,
         true},
        {"0.7 cut in its block",
         withTag(CLogFileHeaderEx::kTag07, v07cut),
         "0.7",
         {CDevInf(1, PROTOCOL_DIAG, "c1", "a1")},
         -1,
         false},
        {"0.1 tag in lower case",
         withTag("tags version_0.1 ", v01),
         "0.6",
         {defaultDevice},
         -1,
         false},
        {"unknown tag", withTag("HeaderExVersion0.8", v07), "0.6", {defaultDevice}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogFileHeaderEx h;
        Load(h, c.bytes);
        EXPECT_EQ(h.GetHeaderVersion(), c.extVersion);
        // The result depends on the version text alone: a header without a tag gives 1, and one
        // with an unknown tag gives 0 because its version reads "0.6".
        EXPECT_EQ(h.IsKEVOLog(), std::string(c.extVersion) == "0.0" ? 1 : 0);
        EXPECT_EQ(Devices(h), c.devices);
        CUeCpInfo info;
        // On 0 the info object stays as constructed, which is why the checks below can expect
        // empty texts and a zero block.
        EXPECT_EQ(h.GetUeCpInfo(2, info), c.cpTexts >= 0 ? 1 : 0);
        for (int t = 0; t < c.cpTexts; ++t)
            EXPECT_EQ(info.m_texts[static_cast<size_t>(t)], "t" + std::to_string(t));
        // The -1 for no CP information must become 0 before the cast. As a size_t it would be huge
        // and the loop would check nothing. With five texts the loop covers t = 5 to 7.
        for (size_t t = static_cast<size_t>(std::max(c.cpTexts, 0)); t < 8; ++t)
            EXPECT_EQ(info.m_texts[t], "");
        EXPECT_EQ(info.m_block[0], c.block ? 1 : 0);
    }

    CLogFileHeaderEx older;
    Load(older, olderBase.Get());
    EXPECT_EQ(older.m_newForm, 0);
    EXPECT_EQ(older.m_headerVersion, "Header Version 1.0"); // the reset value stays
    EXPECT_EQ(older.m_toolVersion, "QUIL Ver. 0x3");
    EXPECT_EQ(older.m_nextLogFileName, "next.vtq");
    EXPECT_EQ(older.m_prevLogFileName, "prev.vtq");
    EXPECT_EQ(older.m_pageCount, 4);
    EXPECT_EQ(older.GetAnchorPosition(), 40u);
    ASSERT_EQ(older.m_bookmarks.size(), 1u);
    EXPECT_EQ(older.m_bookmarks.front().m_description, "b");
}

TEST(LogFileHeader, UnchangedTextsKeepTheirStoredBytes) {
    const Bytes odd = OddFields().Layout();
    CLogFileHeaderEx h;
    Load(h, odd);
    // Shown as text, undecodable bytes as U+FFFD.
    EXPECT_EQ(h.m_toolVersion, "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(h.m_description, "caf" + kFffd + " x");
    EXPECT_EQ(h.GetAnchorDescription(), "\xC3\xA9");
    ASSERT_EQ(h.m_bookmarks.size(), 2u);
    EXPECT_EQ(h.m_bookmarks.front().m_description, kFffd);
    EXPECT_EQ(h.m_bookmarks.back().m_description, kFffd);
    EXPECT_EQ(h.m_identityValues[0], "IMEI:" + kFffd);
    // Written back untouched, the bytes are those read.
    EXPECT_EQ(Stored(h), odd);

    // An edit writes the edited field afresh and every other field as it was.
    struct Case {
        const char* what;
        std::function<void(CLogFileHeaderEx&)> edit;
        std::function<void(OddFields&)> expect;
    };
    // An edited text gets its form from its new content: ASCII becomes narrow, and é, two bytes of
    // UTF-8 in memory, becomes one wide unit. The bookmark rows change the list around entries
    // that must keep their own bytes.
    const Case cases[] = {
        {"description", [](CLogFileHeaderEx& x) { x.m_description = "new"; },
         [](OddFields& f) { f.description = Narrow("new"); }},
        {"description beyond ASCII", [](CLogFileHeaderEx& x) { x.m_description = "\xC3\xA9"; },
         [](OddFields& f) { f.description = Wide(u"\u00E9"); }},
        {"anchor", [](CLogFileHeaderEx& x) { x.SetAnchorDescription("a"); },
         [](OddFields& f) { f.anchor = Narrow("a"); }},
        {"first bookmark removed", [](CLogFileHeaderEx& x) { x.m_bookmarks.pop_front(); },
         [](OddFields& f) { f.bookmarks.erase(f.bookmarks.begin()); }},
        {"bookmark added", [](CLogFileHeaderEx& x) { x.m_bookmarks.emplace_front(8, "b"); },
         [](OddFields& f) {
             f.bookmarks.insert(f.bookmarks.begin(), {8, Narrow("b")});
         }},
        {"device CP version",
         [](CLogFileHeaderEx& x) {
             CDevInf d;
             // ASSERT_EQ needs a function returning void and leaves just this lambda; the test
             // goes on with an unedited header, and the byte comparison then fails too.
             ASSERT_EQ(x.GetDeviceInf(0, d), 1);
             d.m_cpVersion = "0x3";
             // The whole entry is put back, so the untouched AP version has to keep its wide form
             // through the copy into d and back.
             x.SetDeviceInf(d);
         },
         [](OddFields& f) { f.deviceCp = Narrow("0x3"); }},
        {"CP information",
         [](CLogFileHeaderEx& x) {
             CUeCpInfo info;
             ASSERT_EQ(x.GetUeCpInfo(0, info), 1);
             info.m_texts[0] = "x";
             x.SetUeCpInfo(0, info);
         },
         [](OddFields& f) { f.ueCp0 = Narrow("x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogFileHeaderEx edited;
        Load(edited, odd);
        c.edit(edited);
        // Starts as the layout that was loaded, so each case states just the one field that
        // differs.
        OddFields expected;
        c.expect(expected);
        EXPECT_EQ(Stored(edited), expected.Layout());
        // A copy keeps the bytes as well.
        CLogFileHeaderEx copy(edited);
        EXPECT_EQ(Stored(copy), expected.Layout());
    }

    // The texts taken over by another header keep their bytes there.
    CLogFileHeaderEx other;
    // h has been written but never edited, so its texts still carry the odd bytes. The rest of the
    // other header is not fixed here, hence the search instead of a full comparison.
    other.CopyDescriptionOf(h);
    const Bytes taken = Stored(other);
    EXPECT_TRUE(Contains(taken, OddFields().tool));
    EXPECT_TRUE(Contains(taken, OddFields().description));

    // Texts of an older tag, and the device-0 entry made from the CP version, too.
    Layout v01;
    v01.NewBase().Text("Tags Version_0.1 ").I32(0).I32(1).I32(0);
    v01.Raw(Narrow("\xFF"
                   "9"))
        .Raw(Narrow("\xFF"
                    "8"));
    Load(h, v01.Get());
    // The header is written in the newest form, where a device's CP and AP versions are
    // neighbours: each is a length of 2, FF and a digit.
    EXPECT_TRUE(Contains(Stored(h), Bytes{2, 0xFF, '9', 2, 0xFF, '8'}));
    Layout bare;
    bare.Text("Header Version 1.0").Text("t").Raw(Narrow("\xFF")).Text("").U32(0).Text("");
    bare.I32(0).I32(1).I32(0).Time(Layout::kTime);
    CLogFileHeaderEx fresh;
    Load(fresh, bare.Get());
    EXPECT_EQ(fresh.GetHeaderVersion(), "0.0");
    CDevInf d;
    ASSERT_EQ(fresh.GetDeviceInf(0, d), 1);
    EXPECT_EQ(d.m_cpVersion, kFffd);
    // Device number 0 and protocol 1 before the one-byte text tie the match to the device entry.
    // The base CP version holds the same FF, but other bytes stand before it.
    EXPECT_TRUE(Contains(Stored(fresh), Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF}));
}

TEST(LogFileHeader, RandomlyDamagedHeadersLoadOrRaise) {
    // Every load either raises the header's or the archive's exception or yields a header that
    // is written and read back to the same bytes.
    const Bytes base = OddFields().Layout();
    // The fixed seed and the generator's standardised output give the same damage in each run, so
    // a reported round can be repeated.
    std::mt19937 random(20240605);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = base;
        const int flips = 1 + static_cast<int>(random() % 4);
        // The XOR value lies between 1 and 255, so one flip always changes its byte, though two
        // flips on the same byte can cancel out.
        for (int i = 0; i < flips; ++i)
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        // Every fifth round also cuts the bytes to between 0 and size - 1, so the result is always
        // shorter and can be empty.
        if (round % 5 == 0)
            damaged.resize(random() % damaged.size());
        CLogFileHeaderEx h;
        try {
            Load(h, damaged);
        } catch (const CLogHeaderException&) {
            continue;
        } catch (const ArchiveException&) {
            continue;
        }
        // The first write may differ from the damaged input, for instance after a cut, so the
        // comparison is between the first and the second write. The second load is outside the try
        // block: a header that was written must load without an exception.
        const Bytes once = Stored(h);
        CLogFileHeaderEx again;
        Load(again, once);
        ASSERT_EQ(Stored(again), once) << "round " << round;
    }
}

TEST(LogFileHeader, CountLimits) {
    auto withBookmarks = [](int32_t n) {
        Layout l;
        l.Text("Header Version 1.0").Text("t").Text("c").Text("d").U32(0).Text("").I32(n);
        for (int32_t i = 0; i < n; ++i)
            l.U32(static_cast<uint32_t>(i)).Text("");
        l.I32(1).I32(0).Time(Layout::kTime);
        return l.Get();
    };
    CLogFileHeaderEx h;
    // The limit of 1000 is inclusive; the next line goes one past it.
    Load(h, withBookmarks(1000));
    EXPECT_EQ(h.m_bookmarks.size(), 1000u);
    EXPECT_EQ(KindOf([&] { Load(h, withBookmarks(1001)); }), CLogHeaderException::NotSupported);

    // Identity counts out of range, negative ones before they are doubled.
    for (int32_t n : {6, -1, INT32_MIN, INT32_MIN + 1}) {
        SCOPED_TRACE(n);
        Layout identities;
        identities.Text("Header Version 1.0").Text("t").Text("c").Text("d").U32(0).Text("");
        identities.I32(0).I32(1).I32(n).Time(Layout::kTime);
        EXPECT_EQ(KindOf([&] { Load(h, identities.Get()); }), CLogHeaderException::NotSupported);
    }

    // A header that could not be loaded back is refused before its first byte.
    struct Case {
        const char* what;
        size_t bookmarks;
        size_t entries;
        size_t values;
        CLogHeaderException::Kind kind;
    };
    // Six identities come with their full 12 values, so the count alone is wrong. Two entries need
    // four values, and three are given.
    const Case cases[] = {
        {"1001 bookmarks", 1001, 0, 0, CLogHeaderException::NotSupported},
        {"six identities", 0, 6, 12, CLogHeaderException::NotSupported},
        {"values missing", 0, 2, 3, CLogHeaderException::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogFileHeaderEx bad;
        bad.m_bookmarks.resize(c.bookmarks);
        bad.m_identityEntries.resize(c.entries);
        bad.m_identityValues.resize(c.values);
        MemoryStream ms;
        // The archive lives inside the lambda and is gone before the stream is inspected, so bytes
        // it might still have held back would show up as well.
        EXPECT_EQ(KindOf([&] {
                      Archive ar(ms, Archive::kStore);
                      bad.Serialize(ar);
                  }),
                  c.kind);
        EXPECT_TRUE(ms.Data().empty());
    }
}

TEST(LogFileHeader, IdentitiesAndBookmarks) {
    CLogFileHeader h;
    // Entry i owns the values 2i and 2i + 1, so the second entry goes with the last two.
    h.m_identityEntries = {"860000000000001 first", "Device#2-860000000000001"};
    h.m_identityValues = {"IMEI:x", "SN:y", "IMEI:860000000000001", "SN:a:b"};
    std::string name, v1, v2;
    ASSERT_TRUE(h.IsIMEIMatch("860000000000001", name, v1, v2));
    // The entry says Device#2 and the returned name says Device#3. The values lose their prefix up
    // to the first colon, so "SN:a:b" gives "a:b".
    EXPECT_EQ(name, "Device#3"); // the entry that starts with the IMEI does not match
    EXPECT_EQ(v1, "860000000000001");
    EXPECT_EQ(v2, "a:b");
    EXPECT_FALSE(h.IsIMEIMatch("999", name, v1, v2));
    // Three values no longer cover two entries, and the lookup must raise instead of reading past
    // the end.
    h.m_identityValues.resize(3);
    EXPECT_EQ(KindOf([&] { h.IsIMEIMatch("860000000000001", name, v1, v2); }),
              CLogHeaderException::InvalidArgument);

    // Two bookmarks share position 10, and the lookup returns the first in list order. The list is
    // not sorted, so the search cannot stop at a larger position.
    h.m_bookmarks = {CLogBookmark(10, "a"), CLogBookmark(20, "b"), CLogBookmark(10, "c")};
    auto it = h.FindBookMarkByFilePos(10);
    ASSERT_NE(it, h.m_bookmarks.end());
    EXPECT_EQ(it->m_description, "a");
    EXPECT_EQ(h.FindBookMarkByFilePos(30), h.m_bookmarks.end());
    EXPECT_TRUE(h.IsBookmark(20));
    EXPECT_FALSE(h.IsBookmark(21));

    // A reset keeps the anchor.
    h.SetAnchorPosition(5);
    h.ResetHeader();
    EXPECT_EQ(h.GetAnchorPosition(), 5u);
    EXPECT_TRUE(h.m_bookmarks.empty());
    EXPECT_EQ(CLogFileHeader().GetAnchorPosition(), CLogFileHeader::kNoAnchor);
}
