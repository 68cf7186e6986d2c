// A graph plug-in for the host's tests. One source, built as several libraries: the variant
// decides the series it declares and which exports it has. The input type picks what an
// analysis writes, well-formed or not.
#include "Curvekit/BufferWriter.h"
#include "Curvekit/GraphPluginApi.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Curvekit::CBufferWriter;

// The host gets this as a pointer and hands it back to each export. GetInstance creates it and
// Term deletes it.
struct PluginInstance {
    int resets = 0;
};

namespace {

// Readers get this struct as a plain int array through TestPluginStats, so the order and types of
// the fields are part of the interface. The first six fields fill 24 bytes, which puts lastIndex
// at byte 24 and lastPcTime at byte 32.
struct Stats {
    int instances = 0;
    int terms = 0;
    int resets = 0;
    int analyses = 0;
    int graphInputs = 0; // inputs of the container's types (1000 and up)
    uint32_t lastType = 0;
    uint64_t lastIndex = 0;
    double lastPcTime = 0;
};
// Each library built from this source has its own copy, and the counts outlive the single
// instances.
Stats g_stats;
// Holds an analysis of the value 0xB10C until the test lets it go (or 20 s pass).
std::atomic<bool> g_held{false}, g_letGo{false};

#if defined(TEST_PLUGIN_PLOTWING)
// SCELL_RSRP is declared by both variants, which gives the host a shared series to choose a
// plug-in for. DASH does the same for the D-series.
const char16_t* const kSeries[] = {u"SCELL_RSRP", u"WING_ONLY"};
const char16_t* const kDSeries[] = {u"DASH", u"WING_DASH"};
#else
const char16_t* const kSeries[] = {u"ALPHA", u"SCELL_RSRP", u"ZETA"};
// DASH stands here twice on purpose: the host has to number it once.
const char16_t* const kDSeries[] = {u"DASH", u"DASH", u"OTHER"};
#endif

// Appends one point. The order of the fields is the format the host reads, so it must not change
// on one side alone. The count of points is not written here; the caller writes it first.
void WritePoint(CBufferWriter& w, double x, double y, std::u16string_view serie,
                std::u16string_view label = u"", std::u16string_view third = u"",
                std::u16string_view fourth = u"") {
    w.WriteDouble(x);
    w.WriteDouble(y);
    w.WriteU32(0x00FFFF);
    w.WriteU32(0x7FFFD4);
    w.WriteString(serie);
    w.WriteString(label);
    w.WriteString(third);
    w.WriteString(fourth);
}

// Overwrites the length in the first four bytes of a block, so that it no longer matches the
// content. Callers do this after their last write.
void SetLength(uint8_t* block, uint32_t l) {
    std::memcpy(block, &l, 4);
}

} // namespace

extern "C" {

// The exports are found by name at run time, which needs the unmangled C name and default
// visibility. The pointer shows live values and holds while the library stays loaded.
__attribute__((visibility("default"))) const int* TestPluginStats() {
    return reinterpret_cast<const int*>(&g_stats);
}

__attribute__((visibility("default"))) bool TestPluginHeld() {
    return g_held;
}
// The flag is not cleared again, so later inputs with the value 0xB10C pass without waiting.
__attribute__((visibility("default"))) void TestPluginLetGo() {
    g_letGo = true;
}

// The null variant counts nothing, since no instance comes into being that Term would have to end.
__attribute__((visibility("default"))) PluginInstance* GetInstance(void) {
#if defined(TEST_PLUGIN_NULL_INSTANCE)
    return nullptr;
#else
    ++g_stats.instances;
    return new PluginInstance;
#endif
}

__attribute__((visibility("default"))) int Init(PluginInstance*, int) {
    return 1;
}

// Frees what GetInstance allocated, so the pointer is dead afterwards. The count is kept outside
// the instance and can still be read.
__attribute__((visibility("default"))) int Term(PluginInstance* instance) {
    ++g_stats.terms;
    delete instance;
    return 1;
}

__attribute__((visibility("default"))) int GetDescription(PluginInstance*, uint8_t* block,
                                                          int32_t capacity) {
    CBufferWriter w(block, capacity);
    w.Begin();
    // Passes on whether the text could be written to the block.
    return w.WriteString(u"Test plug-in, odd") ? 1 : 0;
}

__attribute__((visibility("default"))) int GetAllSerieName(PluginInstance*, uint8_t* block,
                                                           int32_t capacity) {
    CBufferWriter w(block, capacity);
    w.Begin();
    w.WriteU32(static_cast<uint32_t>(std::size(kSeries)));
    for (auto s : kSeries)
        w.WriteString(s);
    return 1;
}

// Writes a common part with both axes and then a tail that depends on the kind. The name must not
// be null, because its length is taken from the text itself.
__attribute__((visibility("default"))) int GetSerieConfig(PluginInstance*, const char16_t* name,
                                                          uint8_t* block, int32_t capacity) {
    CBufferWriter w(block, capacity);
    w.Begin();
    const std::u16string_view n(name);
    w.WriteU32(n == u"ZETA" ? 1 : 3);
    w.WriteString(n);
    for (int axis = 0; axis < 2; ++axis) {
        w.WriteU32(axis == 0 ? 4 : 0);
        // Gives 1 to 5 for the x axis and 11 to 15 for the y axis. All ten values differ, so a
        // field read from the wrong place shows up in the test.
        for (double d : {1.0, 2.0, 3.0, 4.0, 5.0})
            w.WriteDouble(d + axis * 10);
        w.WriteString(axis == 0 ? u"Time Stamp" : u"dBm");
        w.WriteBool(false);
        w.WriteU32(0x40322D);
        w.WriteU32(1);
    }
    w.WriteString(n);
    w.WriteDouble(0.5);
    // The tail must agree with the kind written at the start: three values for kind 1, six for
    // kind 3. The host can tell the two apart only by that kind.
    if (n == u"ZETA") { // a line
        w.WriteU32(2);
        w.WriteU32(0x123456);
        w.WriteBool(true);
    } else {
        w.WriteU32(3);
        w.WriteU32(5);
        w.WriteU32(5);
        w.WriteU32(0x00FFFF);
        w.WriteU32(1);
        w.WriteBool(false);
    }
    return 1;
}

__attribute__((visibility("default"))) int GetAllDSeriesName(PluginInstance*, uint8_t* block,
                                                             int32_t capacity) {
    CBufferWriter w(block, capacity);
    w.Begin();
    // The count includes the repeated name, so it is 3 although there are two different names.
    w.WriteU32(static_cast<uint32_t>(std::size(kDSeries)));
    for (auto s : kDSeries)
        w.WriteString(s);
    return 1;
}

__attribute__((visibility("default"))) int GetDSeriesConfig(PluginInstance*, const char16_t* name,
                                                            uint8_t* block, int32_t capacity) {
    CBufferWriter w(block, capacity);
    w.Begin();
    w.WriteString(name);
    w.WriteString(u"config");
    return 1;
}

// Input types: 1 one point per declared series; 2 L past the capacity; 3 a count past the
// payload; 4 odd strings; 5 an undeclared series; 6 a throw; 7 x or y not finite; 8 "Real Index:";
// 9 a string count past the limit; 10 D-items; 11 result 0; 12 a bad_alloc; from 1000 on one
// SCELL_RSRP point whose y is the first payload word (77: also a D-item), the input being
// recorded.
__attribute__((visibility("default"))) int AnalizeMessage(PluginInstance*, int flag,
                                                          const AnalysisInput* in, uint8_t* points,
                                                          int32_t pointCapacity, uint8_t* items,
                                                          int32_t itemCapacity) {
    // Counted before the flag is looked at, so calls that return early are included.
    ++g_stats.analyses;
    if (flag)
        return 1;
    CBufferWriter p(points, pointCapacity), d(items, itemCapacity);
    p.Begin();
    d.Begin();
    // An empty list of D-items is the default. Cases that do write items call Begin again and
    // replace this 0.
    d.WriteU32(0);
    const double x = in->pcTime;
    int32_t first = 0;
    // The payload is copied bytewise, as it need not be aligned. With fewer than 4 bytes or no
    // data, first stays 0 and so does y.
    if (in->length >= 4 && in->data)
        std::memcpy(&first, in->data, sizeof first);
    const double y = first;
    switch (in->type) {
    case 1:
        p.WriteU32(static_cast<uint32_t>(std::size(kSeries)));
        for (auto s : kSeries)
            WritePoint(p, x, y, s);
        break;
    case 2:
        p.WriteU32(1);
        WritePoint(p, x, y, kSeries[0]);
        // Claims 4294967280 bytes, far more than the block holds. The host must limit its reading
        // to the capacity it gave.
        SetLength(points, 0xFFFFFFF0u);
        break;
    case 3:
        // Claims a million points but writes two, so the host has to stop at the end of the
        // payload.
        p.WriteU32(1000000);
        WritePoint(p, x, y, kSeries[0]);
        WritePoint(p, x + 1, y, kSeries[0], u"cut");
        SetLength(points, p.Length() - 6); // the second point's last string is cut
        break;
    case 4:
        p.WriteU32(2);
        WritePoint(p, x, y, kSeries[0], u"odd", u"abc", u"z");
        WritePoint(p, x + 1, y + 1, kSeries[0], u"", u"", u"");
        break;
    case 5:
        p.WriteU32(2);
        // The undeclared point comes first, so the test also sees that the good one behind it is
        // still read.
        WritePoint(p, x, y, u"UNDECLARED");
        WritePoint(p, x, y, kSeries[0]);
        break;
    case 6:
        throw std::runtime_error("analysis failed on purpose");
    case 7:
        p.WriteU32(3);
        // The good point is last, so both bad ones have to be skipped without ending the list.
        WritePoint(p, std::numeric_limits<double>::quiet_NaN(), y, kSeries[0]);
        WritePoint(p, x, std::numeric_limits<double>::infinity(), kSeries[0]);
        WritePoint(p, x, y, kSeries[0]);
        break;
    case 8:
        p.WriteU32(3);
        WritePoint(p, x, y, kSeries[0], u"", u"Real Index: 1234");
        WritePoint(p, x, y, kSeries[0], u"", u"Real Index:x99");
        WritePoint(p, x, y, kSeries[0], u"", u"Real Index:-2");
        break;
    // The point is written by hand up to its name, because WriteString would put the true length
    // there. Units of two bytes make the claimed name 2 GiB long.
    case 9: {
        p.WriteU32(1);
        p.WriteDouble(x);
        p.WriteDouble(y);
        p.WriteU32(1);
        p.WriteU32(2);
        p.WriteU32(0x40000000u); // a series name that claims more units than the limit
        p.WriteString(kSeries[0]);
        break;
    }
    case 10:
        p.WriteU32(0);
        d.Begin();
        d.WriteU32(3);
        // Each item is a name, a count of entries and then pairs of text and number.
        for (auto name : {u"DASH", u"UNKNOWN", u"OTHER"}) {
            d.WriteString(name);
            d.WriteU32(2);
            d.WriteString(u"a");
            d.WriteI32(-1);
            d.WriteString(u"bc");
            d.WriteI32(7);
        }
        break;
    case 11:
        return 0;
    case 12:
        // Thrown apart from the runtime_error of type 6, since the host logs running out of memory
        // with a text of its own.
        throw std::bad_alloc();
    default:
        // Lets a test keep an analysis in progress: g_held tells it that the call has arrived. The
        // loop ends on g_letGo or after 2000 waits of 10 ms.
        if (in->type >= 1000 && first == 0xB10C) {
            g_held = true;
            for (int i = 0; i < 2000 && !g_letGo; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            g_held = false;
        }
        if (in->type >= 1000) { // as the container hands them over: one point of the first word
            // Recorded after any hold has ended, so a held input is not in these counts yet.
            ++g_stats.graphInputs;
            g_stats.lastType = in->type;
            g_stats.lastIndex = in->index;
            g_stats.lastPcTime = in->pcTime;
            p.WriteU32(1);
            // The name is written out because kSeries[0] is ALPHA in most variants, while
            // SCELL_RSRP is declared in all of them.
            WritePoint(p, x, y, u"SCELL_RSRP");
            if (first == 77) { // and a D-item
                d.Begin();
                d.WriteU32(1);
                d.WriteString(u"DASH");
                d.WriteU32(1);
                d.WriteString(u"level");
                d.WriteI32(first);
            }
            break;
        }
        p.WriteU32(0);
        break;
    }
    return 1;
}

#if !defined(TEST_PLUGIN_NO_RESET)
// One variant leaves this export out entirely, so that the host's lookup fails and it has to do
// without a reset.
__attribute__((visibility("default"))) int ResetPlugin(PluginInstance* instance) {
    ++g_stats.resets;
    ++instance->resets;
    return 1;
}
#endif

} // extern "C"
