// The plug-in's inside: the block writer's placement, series definition, the registry's colour
// rule and the target time stamp conversion.
#include "Curvekit/Analizer.h"
#include "Curvekit/BufferWriter.h"
#include "Curvekit/PluginInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Curvekit;

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

} // namespace

TEST(CurvekitWriter, StringsAlignAndFailedItemsChangeNothing) {
    std::vector<uint8_t> b(32, 0xEE);
    CBufferWriter w(b.data(), 28);
    w.Begin();
    ASSERT_TRUE(w.WriteString(u"abc"));
    EXPECT_EQ(w.Length(), 10u); // the padding is not counted while the string is last
    EXPECT_EQ(b[14], 0);
    EXPECT_EQ(b[15], 0);
    ASSERT_TRUE(w.WriteString(u""));
    EXPECT_EQ(w.Length(), 16u);
    EXPECT_EQ(U32(b, 16), 0u);
    ASSERT_TRUE(w.WriteU32(7));
    EXPECT_EQ(w.Length(), 20u);
    // 8 more bytes would need 32 of the 28: the double fails, L and the bytes after it stay.
    EXPECT_FALSE(w.WriteDouble(1.0));
    EXPECT_EQ(w.Length(), 20u);
    EXPECT_EQ(b[24], 0xEE);
    // A record stops at its first miss, even when a smaller item would still fit.
    EXPECT_FALSE(w.WriteU32(1));
    EXPECT_EQ(w.Length(), 20u);
}

TEST(CurvekitWriter, OddStringAtTheBlockEndWritesNoPaddingPastIt) {
    // The block is one element of a larger area: the bytes after it must survive.
    std::vector<uint8_t> area(16, 0xEE);
    CBufferWriter w(area.data(), 10);
    w.Begin();
    ASSERT_TRUE(w.WriteString(u"x"));
    EXPECT_EQ(w.Length(), 6u);
    EXPECT_EQ(area[10], 0xEE);
    EXPECT_EQ(area[11], 0xEE);
}

TEST(CurvekitSeries, DefinitionRules) {
    PluginInstance inst;
    inst.DefineSerie(5, 5, u"Group\\Sub\\FLAT", u"Other", u"V", 0, 2);
    inst.DefineSerie(0, 100, u"FLAT", u"Other", u"W", 1, 0); // a second definition is ignored
    inst.DefineSerie(0, 10, u"UE", u"UE Time Stamp", u"u", 2, 0);
    inst.DefineSerie(0, 10, u"PC", u"Time Stamp", u"u", 1, 0);

    const SerieConfig* flat = inst.FindSerie(u"FLAT");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(inst.FindSerie(u"Group\\Sub\\FLAT"), nullptr);
    EXPECT_EQ(flat->displayName, u"FLAT");
    EXPECT_EQ(flat->y.initialMin, 5);
    EXPECT_EQ(flat->y.initialMax, 6);
    EXPECT_DOUBLE_EQ(flat->y.minSpan, 0.001);
    EXPECT_DOUBLE_EQ(flat->y.maxSpan, 1000);
    EXPECT_DOUBLE_EQ(flat->y.fifth, 0.1);
    EXPECT_EQ(flat->y.title, u"V");
    EXPECT_EQ(flat->baseValue, 5.5);
    EXPECT_EQ(flat->pointShape, 2u);
    EXPECT_EQ(flat->pointWidth, 5u);
    EXPECT_EQ(flat->x.kind, 0u);
    EXPECT_EQ(flat->x.minSpan, -12000);
    EXPECT_EQ(flat->x.fifth, 200);

    const SerieConfig* ue = inst.FindSerie(u"UE");
    ASSERT_NE(ue, nullptr);
    EXPECT_EQ(ue->x.kind, 3u);
    EXPECT_EQ(ue->x.maxSpan, 172800);
    EXPECT_EQ(ue->x.fifth, 1e-6);
    EXPECT_EQ(ue->baseValue, 0); // bars start at their minimum
    EXPECT_EQ(inst.FindSerie(u"PC")->x.kind, 4u);
    EXPECT_EQ(inst.FindSerie(u"PC")->x.title, u"Time Stamp");
    EXPECT_EQ(inst.FindSerie(u"PC")->x.gridColour, 0x40322Du);
}

TEST(CurvekitSeries, TailSizesByKindAndUnknownKindWritesNoTail) {
    PluginInstance inst;
    const size_t tails[] = {24, 20, 20, 32};
    std::vector<uint8_t> b(4096);
    CBufferWriter w(b.data(), 4096);
    // All four names have one length, so the records differ only by their tails.
    const char16_t* names[] = {u"K0", u"K1", u"K2", u"K3", u"K9"};
    for (uint32_t kind = 0; kind < 5; ++kind)
        inst.DefineSerie(0, 1, names[kind], u"", u"", kind == 4 ? 9 : kind, 1);
    uint32_t base = 0;
    for (uint32_t kind = 0; kind < 4; ++kind) {
        ASSERT_EQ(WriteSerieConfig(*inst.FindSerie(names[kind]), w), 1);
        if (kind == 0)
            base = w.Length() - 24;
        EXPECT_EQ(w.Length(), base + tails[kind]) << kind;
    }
    EXPECT_EQ(WriteSerieConfig(*inst.FindSerie(u"K9"), w), 0);
    EXPECT_EQ(w.Length(), base);
}

// An analyser of the test's own: bar series get both colours at Init.
class BarAnalizer : public IAnalizer {
public:
    using IAnalizer::IAnalizer;
    void DefineSeries() override {
        m_instance.DefineSerie(0, 1, u"A", u"", u"dB", 2, 0);
        m_instance.DefineSerie(0, 1, u"B", u"", u"dB", 2, 0);
    }
};

TEST(CurvekitSeries, InitColoursEveryColourFieldOnce) {
    PluginInstance inst;
    inst.analizer = std::make_unique<BarAnalizer>(inst);
    inst.Init();
    EXPECT_EQ(inst.FindSerie(u"B")->colour, kPalette[1]);
    EXPECT_EQ(inst.FindSerie(u"B")->colour2, kPalette[1]);
    inst.Init();
    EXPECT_EQ(inst.series.size(), 2u);
    int index = -1;
    ASSERT_NE(inst.registry->Lookup(u"B", index), nullptr);
    EXPECT_EQ(index, 1);
}

TEST(CurvekitRegistry, KeysBelongToTheUnitGroup) {
    SerieNameRegistry r;
    r.Register(u"A", u"dBm");
    r.Register(u"B", u"dBm");
    r.Register(u"C", u"x");
    EXPECT_EQ(r.ColourFor(u"B", 10), kPalette[1]); // the group's first key: B's own index
    EXPECT_EQ(r.ColourFor(u"A", 11), kPalette[2]); // then the counter, shared with A
    EXPECT_EQ(r.ColourFor(u"A", 10), kPalette[1]);
    EXPECT_EQ(r.ColourFor(u"C", 10), kPalette[0]); // another unit, another key map
    EXPECT_EQ(r.ColourFor(u"D", 1), 0u);
    for (int key = 100; key < 170; ++key)
        r.ColourFor(u"A", key);
    EXPECT_EQ(r.ColourFor(u"A", 169), kPalette[(3 + 69) % 64]); // indices wrap round the palette
}

TEST(CurvekitUETime, Conversion) {
    struct Case {
        uint32_t raw;
        double seconds;
    } cases[] = {
        {0, 0},
        {0xFFFFFFFF, 327.686},
        {0x00000001, 10.24},   // frame 1024
        {0x00100000, 0.010},   // frame 1
        {0x00030000, 0.003},   // subframe 3
        {(1920u << 5), 0.001}, // the half-subframe fraction
        {(1919u << 5), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(IAnalizer::ConvertUETime(c.raw), c.seconds) << std::hex << c.raw;
}
