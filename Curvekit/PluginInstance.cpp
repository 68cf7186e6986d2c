// Series definition, Init's registry and colours, and the record writers.
#include "Curvekit/PluginInstance.h"

#include "Curvekit/Analizer.h"

namespace Curvekit {

namespace {

// Holds the series set-up and turns the plug-in's data into block records. Init lets the analyser
// define its series through DefineSerie, registers them by unit, then copies a palette colour into
// each one found in the registry; a series added later keeps colour 0 until something else sets
// it. The writers start with Begin and chain items with &&, so a record stops at the first item
// that does not fit. The order of the writes is the record layout, which readers of the block
// depend on.
constexpr uint32_t kGridColour = 0x40322D;
constexpr uint32_t kGridDashed = 1;

bool WriteAxis(const AxisConfig& axis, CBufferWriter& out) {
    return out.WriteU32(axis.kind) && out.WriteDouble(axis.initialMin) &&
           out.WriteDouble(axis.initialMax) && out.WriteDouble(axis.minSpan) &&
           out.WriteDouble(axis.maxSpan) && out.WriteDouble(axis.fifth) &&
           out.WriteString(axis.title) && out.WriteBool(axis.gridHidden) &&
           out.WriteU32(axis.gridColour) && out.WriteU32(axis.gridStyle);
}

} // namespace

int WriteSerieNames(const SerieMap& series, CBufferWriter& out) {
    out.Begin();
    bool ok = out.WriteU32(static_cast<uint32_t>(series.size()));
    for (auto it = series.begin(); ok && it != series.end(); ++it)
        ok = out.WriteString(it->first);
    return ok ? 1 : 0;
}

// The common part comes first, then a tail chosen by kind. With a double as 8 bytes and every
// other field, flags included, as 4, the tails take 24, 20, 20 and 32 bytes for kinds 0 to 3.
int WriteSerieConfig(const SerieConfig& c, CBufferWriter& out) {
    out.Begin();
    bool ok = out.WriteU32(c.kind) && out.WriteString(c.name) && WriteAxis(c.x, out) &&
              WriteAxis(c.y, out) && out.WriteString(c.displayName);
    if (!ok)
        return 0;
    switch (c.kind) {
    case 0:
        ok = out.WriteDouble(c.baseValue) && out.WriteU32(c.pointShape) &&
             out.WriteU32(c.pointWidth) && out.WriteU32(c.pointHeight) && out.WriteU32(c.colour);
        break;
    case 1:
        ok = out.WriteDouble(c.baseValue) && out.WriteU32(c.lineWidth) && out.WriteU32(c.colour) &&
             out.WriteBool(c.smooth);
        break;
    case 2:
        ok = out.WriteDouble(c.baseValue) && out.WriteU32(c.barWidth) && out.WriteU32(c.colour) &&
             out.WriteU32(c.colour2);
        break;
    case 3:
        ok = out.WriteDouble(c.baseValue) && out.WriteU32(c.pointShape) &&
             out.WriteU32(c.pointWidth) && out.WriteU32(c.pointHeight) && out.WriteU32(c.colour) &&
             out.WriteU32(c.lineWidth) && out.WriteBool(c.smooth);
        break;
    // DefineSerie accepts any kind, so an unknown one is only refused here; by then the common
    // part is already in the block and counted in L.
    default:
        ok = false;
    }
    return ok ? 1 : 0;
}

int WritePoints(const std::vector<GraphPointMFC>& points, CBufferWriter& out) {
    out.Begin();
    bool ok = out.WriteU32(static_cast<uint32_t>(points.size()));
    for (auto it = points.begin(); ok && it != points.end(); ++it)
        ok = out.WriteDouble(it->x) && out.WriteDouble(it->y) && out.WriteU32(it->colour) &&
             out.WriteU32(it->colour2) && out.WriteString(it->serie) &&
             out.WriteString(it->label) && out.WriteString(it->third) &&
             out.WriteString(it->fourth);
    return ok ? 1 : 0;
}

// Two nested counts: the number of items, then for each item its name and its number of entries,
// each entry being a text and a 32-bit value.
int WriteDItems(const std::vector<DMessage>& items, CBufferWriter& out) {
    out.Begin();
    bool ok = out.WriteU32(static_cast<uint32_t>(items.size()));
    for (auto it = items.begin(); ok && it != items.end(); ++it) {
        ok = out.WriteString(it->name) && out.WriteU32(static_cast<uint32_t>(it->entries.size()));
        for (auto e = it->entries.begin(); ok && e != it->entries.end(); ++e)
            ok = out.WriteString(e->first) && out.WriteU32(e->second);
    }
    return ok ? 1 : 0;
}

} // namespace Curvekit

using namespace Curvekit;

PluginInstance::PluginInstance() : analizer(std::make_unique<SignalAnalizer>(*this)) {}

// Defined here, where the analyser and registry types are complete, as unique_ptr needs that to
// delete them. Members go in reverse order, so the analyser goes before the series map whose keys
// its points may view.
PluginInstance::~PluginInstance() = default;

void PluginInstance::DefineSerie(double minimum, double maximum, std::u16string_view name,
                                 std::u16string_view xTitle, std::u16string_view unit,
                                 uint32_t kind, uint32_t shape) {
    // An empty or reversed range becomes one unit wide, so 5..5 and 5..3 both give 5..6 and the
    // spans derived from it stay above zero.
    if (minimum >= maximum)
        maximum = minimum + 1;
    // Only the part after the last backslash is kept: "Group\Sub\FLAT" is stored and found as
    // "FLAT". The duplicate test below uses this short name, so equal last parts under different
    // paths collide.
    if (auto slash = name.rfind(u'\\'); slash != std::u16string_view::npos)
        name.remove_prefix(slash + 1);
    if (series.find(name) != series.end())
        return;

    SerieConfig c;
    c.kind = kind;
    c.name = name;
    c.displayName = name;
    if (xTitle == u"UE Time Stamp")
        c.x = {3, 0, 30, 0, 172800, 1e-6, {}, false, 0, 0};
    else if (xTitle == u"Time Stamp")
        c.x = {4, 1567296000, 1567296030, 0.03, 30000, 0.03 / 1000, {}, false, 0, 0};
    else
        c.x = {0, 0, 12000, -12000, 172800, 200, {}, false, 0, 0};
    // Set after the branches, because each of them replaces the whole axis record.
    c.x.title = xTitle;
    c.x.gridColour = kGridColour;
    c.x.gridStyle = kGridDashed;

    // A range of 0..100 gives 0.1, 100000 and 10 for the three derived values.
    const double r = maximum - minimum;
    c.y = {0,     minimum,     maximum,    r / 1000, r * 1000, r / 10, std::u16string(unit),
           false, kGridColour, kGridDashed};

    // Bars take the minimum as base, other kinds the middle: for 0..100 that is 0 or 50.
    c.baseValue = kind == 2 ? minimum : minimum + r * 0.5;
    switch (kind) {
    case 0:
        c.pointShape = shape, c.pointWidth = 5, c.pointHeight = 5;
        break;
    case 1:
        c.lineWidth = 1;
        break;
    case 2:
        c.barWidth = 1;
        break;
    case 3:
        c.pointShape = shape, c.pointWidth = 5, c.pointHeight = 5, c.lineWidth = 1;
        break;
    default:
        break;
    }
    // The key is copied from c.name before the config is moved, since a pair builds its first
    // member ahead of its second.
    series.emplace(c.name, std::move(c));
}

void PluginInstance::Init() {
    if (initialised)
        return;
    // Set before DefineSeries, so a nested call to Init returns at once.
    initialised = true;
    analizer->DefineSeries();
    registry = std::make_unique<SerieNameRegistry>();
    // The map is walked in name order, so the order of definition does not affect a series' index.
    // The y axis title carries the unit, which selects the group.
    for (const auto& [name, config] : series)
        registry->Register(name, config.y.title);
    for (auto& [name, config] : series) {
        int index = 0;
        if (!registry->Lookup(name, index))
            continue;
        // Indices wrap round the 64 colours, so index 64 gets the same colour as index 0.
        const uint32_t colour = kPalette[static_cast<unsigned>(index) % kPalette.size()];
        config.colour = colour;
        if (config.kind == 2)
            config.colour2 = colour;
    }
}

// Expects the short name without its path. The pointer stays valid while other series are added,
// as map nodes do not move.
const SerieConfig* PluginInstance::FindSerie(std::u16string_view name) const {
    auto it = series.find(name);
    return it == series.end() ? nullptr : &it->second;
}
