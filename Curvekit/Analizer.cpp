// The analyser base, the signal analyser and the series-name registry.
#include "Curvekit/Analizer.h"

#include <cmath>
#include <cstring>

namespace Curvekit {

// Turns typed binary records into chart points. AnalizeData picks a reader by record type,
// Separate derives the x from m_pcTime, and AddPoint or AddLabelPoint appends to m_points. Plain
// points take the colour of their series, while labelled ones ask the registry for a colour by
// key, taken from this palette. The series must be defined first, as points for an unknown series
// are dropped. The last state and last x of each group carry over from record to record until
// Reset.
const std::array<uint32_t, 64> kPalette = {
    0x00FFFF, 0x7FFFD4, 0xFFEBCD, 0xDEB887, 0x7FFF00, 0xD2691E, 0xFF7F50, 0x6495ED,
    0xA9A9A9, 0xBDB76B, 0xFF8C00, 0x9932CC, 0xE9967A, 0x8FBC8F, 0x00CED1, 0xFF1493,
    0x00BFFF, 0x1E90FF, 0xFFFAF0, 0x228B22, 0xFF00FF, 0xFFD700, 0xDAA520, 0xFF69B4,
    0xF0E68C, 0xE6E6FA, 0xFFFACD, 0x90EE90, 0xFFB6C1, 0xFFA07A, 0x20B2AA, 0x87CEFA,
    0xB0C4DE, 0x32CD32, 0xBA55D3, 0x9370DB, 0x3CB371, 0x7B68EE, 0x00FA9A, 0x48D1CC,
    0xC71585, 0x6B8E23, 0xFFA500, 0xFF4500, 0xDA70D6, 0xEEE8AA, 0xAFEEEE, 0xDB7093,
    0xFFEFD5, 0xFFDAB9, 0xCD853F, 0xDDA0DD, 0xBC8F8F, 0xFA8072, 0xA0522D, 0xC0C0C0,
    0x87CEEB, 0x00FF7F, 0xD8BFD8, 0xFF6347, 0xEE82EE, 0xF5DEB3, 0xFFFF00, 0x9ACD32};

// ---- registry ----

void SerieNameRegistry::Register(std::u16string_view name, std::u16string_view unit) {
    // The first registration wins: a repeated name keeps its unit and its index, even when it
    // comes with another unit.
    if (m_units.find(name) != m_units.end())
        return;
    m_units.emplace(std::u16string(name), std::u16string(unit));
    auto group = m_groups.find(unit);
    if (group == m_groups.end())
        group = m_groups.emplace(std::u16string(unit), Group{}).first;
    // The index comes from the counter of the unit's group, which ColourFor also draws on for new
    // keys, so a name registered later does not reuse a number given to a key.
    group->second.names.emplace(std::u16string(name), group->second.counter++);
}

// Goes from the name to its unit, then to that unit's group, and last to the index in the group.
// Null means the name is not registered, and index is then left untouched.
SerieNameRegistry::Group* SerieNameRegistry::Lookup(std::u16string_view name, int& index) {
    auto unit = m_units.find(name);
    if (unit == m_units.end())
        return nullptr;
    auto group = m_groups.find(unit->second);
    if (group == m_groups.end())
        return nullptr;
    auto entry = group->second.names.find(name);
    if (entry == group->second.names.end())
        return nullptr;
    index = entry->second;
    return &group->second;
}

uint32_t SerieNameRegistry::ColourFor(std::u16string_view name, int key) {
    int index = 0;
    Group* group = Lookup(name, index);
    if (!group)
        return 0;
    // The first key of a group takes the index of the name that asked, and later keys take the
    // counter. With names at 0 and 1 and the counter at 2, a first key asked through the second
    // name gets kPalette[1] and the next new key kPalette[2]. Keys belong to the unit, so the same
    // key has the same colour under each of its names.
    if (group->keys.empty())
        group->keys.emplace(key, index);
    auto it = group->keys.find(key);
    if (it == group->keys.end())
        it = group->keys.emplace(key, group->counter++).first;
    // Colours repeat after 64: number 64 gives kPalette[0] again.
    return kPalette[static_cast<unsigned>(it->second) % kPalette.size()];
}

// ---- analyser base ----

double IAnalizer::ConvertUETime(uint32_t t) {
    // The low 5 bits of t are the upper part of the frame number and bits 20 to 29 its lower 10
    // bits. For 0x00150001 the frame is 1024 + 1 = 1025 and the subframe 5, which makes 10255 ms,
    // or 10.255 s.
    const uint32_t frame = ((t & 0x1F) << 10) + ((t >> 20) & 0x3FF);
    const uint32_t subframe = (t >> 16) & 0xF;
    // An integer division of an 11-bit value: 0 up to 1919, and 1 from 1920 to 2047.
    const uint32_t fraction = ((t >> 5) & 0x7FF) / 1920;
    const uint32_t ms = frame * 10 + subframe + fraction;
    return ms / 1000.0;
}

void IAnalizer::AddPoint(std::u16string_view serie, double x, double y) {
    auto it = m_instance.series.find(serie);
    if (it == m_instance.series.end())
        return;
    const uint32_t colour = it->second.colour;
    m_points.push_back({x, y, colour, colour, it->first, {}, {}, {}});
}

void IAnalizer::AddLabelPoint(std::u16string_view serie, int key, std::u16string_view label,
                              double x, double y) {
    auto it = m_instance.series.find(serie);
    if (it == m_instance.series.end())
        return;
    // The colour follows the key, not the series; without a registry it is 0.
    const uint32_t colour = m_instance.registry ? m_instance.registry->ColourFor(serie, key) : 0;
    m_points.push_back({x, y, colour, colour, it->first, label, {}, {}});
}

// ---- signal analyser ----

namespace {

constexpr std::u16string_view kRsrp = u"SCELL_RSRP";
constexpr std::u16string_view kSnr = u"SCELL_SNR";
constexpr std::u16string_view kPsm = u"PHY_PSM_STATE";
constexpr std::u16string_view kHwTask = u"HW_TASK";
constexpr std::u16string_view kTxPower = u"TXPOWER";

// The position is the task number, so the order must stay: task 33 shows as PRACH.
constexpr std::u16string_view kTaskNames[] = {u"NRS_MEAS",
                                              u"RSSI_SCAN",
                                              u"NPSS_FRS",
                                              u"NPSS_MRS",
                                              u"NPSS_NSSS",
                                              u"NPSS_LRS",
                                              u"NSSS_DET",
                                              u"NPSS_NPRS",
                                              u"MEAS_NPSS_FRS",
                                              u"MEAS_NPSS_LRS",
                                              u"MEAS_NSSS_DET",
                                              u"NCELL_MIB",
                                              u"NCELL_SIB1",
                                              u"NCELL_SIBX",
                                              u"SCELL_MIB",
                                              u"SCELL_SIBl",
                                              u"SCELL_SIBX",
                                              u"PCH_NPDCCH",
                                              u"PCH_NPDSCH",
                                              u"NXSS_LRS_IN_TXGAP",
                                              u"RAR_NPDCCH",
                                              u"RAR_NPDSCH",
                                              u"MSG4_NPDCCH",
                                              u"MSG4_NPDSCH",
                                              u"CRNTI_NPDCCH",
                                              u"CRNTI_HARQ0_NPDSCH",
                                              u"CRNTI_HARQ1_NPDSCH",
                                              u"DCI0_HARQ0_NPUSCH",
                                              u"DCI0_HARQ1_NPUSCH",
                                              u"ANRPT_HARQ0_NPUSCH",
                                              u"ANRPT_HARQ1_NPUSCH",
                                              u"MSG3_NPUSCH",
                                              u"MSG4_ANRPT_NPUSCH",
                                              u"PRACH",
                                              u"MAX_NUM",
                                              u"ALL"};

// Reads little-endian one byte at a time, so p needs no alignment but must have 4 readable bytes.
// FE FF FF FF gives -2.
int32_t ReadI32(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

} // namespace

void SignalAnalizer::DefineSeries() {
    constexpr uint32_t kPointsLine = 3, kShape = 3;
    // The bounds of kRsrp, kSnr and kTxPower are repeated as the limits AnalizeData checks, so a
    // change to one needs the other.
    m_instance.DefineSerie(-130, -60, kRsrp, u"Time Stamp", u"dBm", kPointsLine, kShape);
    m_instance.DefineSerie(-20, 40, kSnr, u"Time Stamp", u"dBm", kPointsLine, kShape);
    m_instance.DefineSerie(-16, 16, kPsm, u"Time Stamp", u" ", kPointsLine, kShape);
    m_instance.DefineSerie(-5, 64, kHwTask, u"Time Stamp", u" ", kPointsLine, kShape);
    m_instance.DefineSerie(-50, 30, kTxPower, u"Time Stamp", u"dBm", kPointsLine, kShape);
}

void SignalAnalizer::Reset() {
    m_lastHwTask = -1;
    // 255 marks that no state is known yet; PsmStep then starts from the value it receives.
    m_lastPsmState = 255;
    m_signalLast = m_psmLast = m_hwTaskLast = kStartTime;
}

// Each group passes its own last x, which is updated here. With last at 10.000 and m_pcTime still
// 10.000 the result is 10.002, then 10.004.
double SignalAnalizer::Separate(double& last) const {
    double x = m_pcTime;
    // Points of one group never share an x: the chart keeps them apart, even when time goes back.
    if (x - last <= 1e-6)
        x = last + 0.002;
    last = x;
    return x;
}

float SignalAnalizer::TxPowerValue(int32_t raw) {
    // Negative values round as their magnitude does: y(v) = -y(-v).
    const bool negative = raw < 0;
    // Converted before negating, because the smallest int32_t has no positive counterpart in that
    // type.
    const double magnitude = negative ? -static_cast<double>(raw) : raw;
    const float p = static_cast<float>(magnitude) * 0.25f;
    // Adding 0.05 and cutting after one decimal rounds to tenths: raw 5 is 1.25, becomes 1.30 and
    // gives 1.3. Raw -5 gives -1.3, where adding 0.05 to -1.25 directly would give -1.2.
    const double q = static_cast<double>(p) + 0.05;
    const float y = static_cast<float>(std::trunc(q * 10)) / 10.0f;
    return negative ? -y : y;
}

std::u16string_view SignalAnalizer::PsmStateName(int32_t state) {
    switch (state) {
    case -6:
        return u"HIBERNATE";
    case -4:
        return u"SLEEP2";
    case -2:
        return u"SLEEP1";
    case 0:
        return u"ACTIVE";
    case 1:
        return u"INIT";
    case 2:
        return u"IDLE";
    case 3:
        return u"ICS";
    case 4:
        return u"CONNECT";
    default:
        return u"INVALID";
    }
}

std::u16string_view SignalAnalizer::HwTaskName(int32_t task) {
    if (task >= 0 && task < static_cast<int32_t>(std::size(kTaskNames)))
        return kTaskNames[task];
    return task == 255 ? u"INVALID" : u"UNKNOWN";
}

void SignalAnalizer::PsmStep(int32_t value) {
    // The first step after Reset starts from its own value, so it draws no jump and carries no
    // label.
    if (m_lastPsmState == 255)
        m_lastPsmState = value;
    const double x = Separate(m_psmLast);
    // The old and the new value share one x, which draws the change as a vertical edge. The key
    // value + 64 turns -6 into 58 and 0 into 64, apart from the named task numbers 0 to 35 that
    // HwTaskStep uses as keys.
    AddPoint(kPsm, x, m_lastPsmState);
    AddLabelPoint(kPsm, value + 64, value != m_lastPsmState ? PsmStateName(value) : u"", x, value);
    m_lastPsmState = value;
}

void SignalAnalizer::HwTaskStep(int32_t task) {
    // Task 255 is drawn at -1, which is also the level after Reset. A task 5 that follows adds
    // points at -1 and 5 on one x, the second labelled NPSS_LRS.
    const int32_t y = task == 255 ? -1 : task;
    const int key = task == 255 ? 63 : task;
    const double x = Separate(m_hwTaskLast);
    AddPoint(kHwTask, x, m_lastHwTask);
    AddLabelPoint(kHwTask, key, y != m_lastHwTask ? HwTaskName(task) : u"", x, y);
    m_lastHwTask = y;
}

void SignalAnalizer::AnalizeData(uint32_t type, const uint8_t* data, int32_t length) {
    // This also drops records of types 1002 to 1009 that come without data, although their bytes
    // are not read.
    if (!data || length <= 0)
        return;
    switch (type) {
    case 1000: {
        if (length < 8)
            return;
        const int32_t rsrp = ReadI32(data), snr = ReadI32(data + 4);
        // Taken before the range check, so a rejected sample still moves m_signalLast. Type 1011
        // shares that time, which keeps power points off the x of signal points.
        const double x = Separate(m_signalLast);
        if (rsrp < -130 || rsrp > -60 || snr < -20 || snr > 40)
            return;
        AddPoint(kRsrp, x, rsrp);
        AddPoint(kSnr, x, snr);
        return;
    }
    case 1001:
        if (length >= 4)
            PsmStep(ReadI32(data));
        return;
    case 1002:
        PsmStep(-6);
        return;
    case 1003:
        PsmStep(0);
        return;
    case 1004:
        PsmStep(-4);
        return;
    case 1005:
        PsmStep(-2);
        return;
    case 1006:
    case 1007:
    case 1008:
    case 1009:
        PsmStep(0);
        return;
    case 1010:
        if (length >= 4)
            HwTaskStep(ReadI32(data));
        return;
    case 1011: {
        if (length < 4)
            return;
        const int32_t raw = ReadI32(data);
        const double x = Separate(m_signalLast);
        const float y = TxPowerValue(raw);
        // The limits apply to the scaled value: raw -200 to 120 is drawn as -50 to 30, and raw 121
        // is dropped.
        if (y > 30 || y < -50)
            return;
        AddPoint(kTxPower, x, y);
        return;
    }
    default:
        return;
    }
}

} // namespace Curvekit
