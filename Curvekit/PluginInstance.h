// The plug-in's records (axis and series configuration, points, D-series items) and the instance
// that owns the series map, the D-series list, the registry and the analyser.
#pragma once

#include "Curvekit/BufferWriter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Curvekit {

class IAnalizer;
class SerieNameRegistry;

struct AxisConfig {
    uint32_t kind = 0;
    double initialMin = 0;
    double initialMax = 0;
    double minSpan = 0;
    double maxSpan = 0;
    double fifth = 0;
    std::u16string title;
    bool gridHidden = false;
    uint32_t gridColour = 0;
    uint32_t gridStyle = 0;
};

struct SerieConfig {
    uint32_t kind = 0;
    std::u16string name;
    AxisConfig x;
    AxisConfig y;
    std::u16string displayName;
    // The kind tail; each kind writes the fields it owns.
    double baseValue = 0;
    uint32_t pointShape = 0;
    uint32_t pointWidth = 0;
    uint32_t pointHeight = 0;
    uint32_t colour = 0;
    uint32_t lineWidth = 0;
    bool smooth = false;
    uint32_t barWidth = 0;
    uint32_t colour2 = 0;
};

// One point of the current message. The texts view the series map's keys and static tables, so a
// message's points cost no allocation.
struct GraphPointMFC {
    double x = 0;
    double y = 0;
    uint32_t colour = 0;
    uint32_t colour2 = 0;
    std::u16string_view serie;
    std::u16string_view label;
    std::u16string_view third;
    std::u16string_view fourth;
};

struct DMessage {
    std::u16string name;
    std::vector<std::pair<std::u16string, uint32_t>> entries;
};

struct DSeriesEntry {
    std::u16string name;
    std::u16string config;
};

using SerieMap = std::map<std::u16string, SerieConfig, std::less<>>;

// Record writers; each answers 1 when the whole record fitted.
int WriteSerieNames(const SerieMap& series, CBufferWriter& out);
int WriteSerieConfig(const SerieConfig& config, CBufferWriter& out);
int WritePoints(const std::vector<GraphPointMFC>& points, CBufferWriter& out);
int WriteDItems(const std::vector<DMessage>& items, CBufferWriter& out);

} // namespace Curvekit

// The handle the exports hand out (declared opaque in GraphPluginApi.h).
struct PluginInstance {
    PluginInstance();
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Builds and inserts one series; a name defined before keeps its first definition.
    void DefineSerie(double minimum, double maximum, std::u16string_view name,
                     std::u16string_view xTitle, std::u16string_view unit, uint32_t kind,
                     uint32_t shape);
    // Series definition, registry and palette colours; a second call changes nothing.
    void Init();
    const Curvekit::SerieConfig* FindSerie(std::u16string_view name) const;

    Curvekit::SerieMap series;
    std::vector<Curvekit::DSeriesEntry> dSeries;
    std::map<std::u16string, size_t, std::less<>> dSeriesIndex;
    std::unique_ptr<Curvekit::SerieNameRegistry> registry;
    std::unique_ptr<Curvekit::IAnalizer> analizer;
    bool initialised = false;
};
