// The graph plug-in host: loads the graph plug-ins from the program folder, decides which one
// serves each series, numbers series and D-series, and turns each analysed message's result
// blocks into the viewer's points and D-items. One lock covers every plug-in call and map access.
#pragma once

#include "Curvekit/GraphPluginApi.h"
#include "Platform/Library.h"
#include "Plotdeck/BufferReader.h"
#include "Plotdeck/GraphPoint.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CPlugin {
public:
    static constexpr int32_t kQueryBlockBytes = GRAPH_QUERY_BLOCK_BYTES;

    CPlugin() = default;
    ~CPlugin();
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    // Opens folder/fileName, binds the exports (all but ResetPlugin required), creates and
    // initialises the instance and reads what the plug-in declares.
    bool Load(const std::string& folder, const std::string& fileName);
    const std::string& GetName() const { return m_fileName; }
    const std::u16string& Description() const { return m_description; }
    const std::map<std::u16string, std::unique_ptr<SerieConfig>>& Series() const {
        return m_series;
    }
    const std::vector<std::pair<std::u16string, std::unique_ptr<DSeriesEntry>>>& DSeries() const {
        return m_dSeries;
    }

    // Straight calls of the exports (the host holds its lock around them).
    int Analize(const AnalysisInput& input, uint8_t* points, uint8_t* items, int32_t capacity);
    bool CanReset() const { return m_instance && m_reset; }
    void Reset() { m_reset(m_instance); }

private:
    void AddDSeries(const std::u16string& name);

    std::string m_fileName;
    std::u16string m_description;
    std::map<std::u16string, std::unique_ptr<SerieConfig>> m_series;
    std::map<std::u16string, size_t> m_dSeriesIndex;
    std::vector<std::pair<std::u16string, std::unique_ptr<DSeriesEntry>>> m_dSeries;
    Platform::Library m_library;
    GraphGetInstanceFn m_getInstance = nullptr;
    GraphInitFn m_init = nullptr;
    GraphTermFn m_term = nullptr;
    GraphGetDescriptionFn m_getDescription = nullptr;
    GraphGetAllSerieNameFn m_getAllSerieName = nullptr;
    GraphGetSerieConfigFn m_getSerieConfig = nullptr;
    GraphGetAllDSeriesNameFn m_getAllDSeriesName = nullptr;
    GraphGetDSeriesConfigFn m_getDSeriesConfig = nullptr;
    GraphAnalizeMessageFn m_analize = nullptr;
    GraphResetPluginFn m_reset = nullptr;
    PluginInstance* m_instance = nullptr;
};

class CPluginManager {
public:
    static constexpr int32_t kResultBlockBytes = GRAPH_ANALYSIS_BLOCK_BYTES;
    static constexpr const char* kPlotwing = "libPlotwing.so";

    static CPluginManager* Instance();
    static void DestroyInstance();

    CPluginManager();
    ~CPluginManager();
    CPluginManager(const CPluginManager&) = delete;
    CPluginManager& operator=(const CPluginManager&) = delete;

    // Before LoadPlugins: the folder (default the program folder), the file list (default
    // libCurvekit.so), the reading of a plug-in's Plotdeck\Plugin key and the settings flush.
    void SetFolder(std::string folder);
    void SetPluginFiles(std::vector<std::string> files);
    void SetSettings(std::function<std::string(const std::string& file)> pluginKey,
                     std::function<void()> flush);

    int LoadPlugins();
    void BuildSeriePropMap();
    bool IsNewPluginConflict();
    // Appends the points of chosen series and the D-items (each with one reference for the
    // caller) that the plug-ins made of input. Answers 0.
    int AnalizeMessage(const AnalysisInput& input, std::vector<GraphPoint>& points,
                       std::vector<DMessage*>& items);
    void ResetPlugin();

    // Queries of the windows; names and texts in UTF-8.
    bool GetAllSerieNames(std::vector<std::string>& names);
    std::string GetPluginDescription(const std::string& file);
    std::string GetSerieXAxisTitle(const std::string& serie);
    std::string GetSerieYAxisTitle(const std::string& serie);
    // A copy of the series' configuration; false when it has none.
    bool GetSerieConfig(const std::string& serie, SerieConfig& out);
    int32_t GetSerieEnum(const std::string& serie); // -1 when unnumbered
    std::string GetSeriePlugin(const std::string& serie);
    std::vector<std::string> GetSerieOffers(const std::string& serie);
    std::vector<std::string> GetPluginNames();
    int32_t GetDSeriesEnum(const std::string& name); // -1 when unnumbered
    void SetSeriePlugin(const std::string& serie, const std::string& file);
    void ApplyPluginChoice();
    bool IsPluginChoiceSettled();
    bool IsLoaded();

    // The message number a "Real Index:" third text names.
    static uint64_t RealIndex(const std::u16string& third);

private:
    void AssignDSeriesEnums(CPlugin* plugin);
    void PreferPlotwingPlugin();
    void ReadPoints(CPlugin& plugin, const AnalysisInput& input, std::vector<GraphPoint>& points);
    void ReadDItems(const AnalysisInput& input, std::vector<DMessage*>& items);

    std::recursive_mutex m_lock;
    std::string m_folder;
    std::vector<std::string> m_files;
    std::function<std::string(const std::string&)> m_pluginKey;
    std::function<void()> m_flush;

    std::map<std::u16string, std::vector<CPlugin*>> m_offers;
    std::map<std::u16string, CPlugin*> m_chosen;
    std::map<std::u16string, const SerieConfig*> m_configs;
    std::map<std::u16string, std::unique_ptr<CPlugin>> m_plugins;
    std::map<std::u16string, int32_t> m_serieEnums;
    std::map<std::u16string, int32_t> m_dSeriesEnums;
    CPlugin* m_current = nullptr;
    int32_t m_nextSerieEnum = 0;
    int32_t m_nextDSeriesEnum = 0;
    std::vector<uint8_t> m_pointBlock;
    std::vector<uint8_t> m_itemBlock;
    std::set<std::u16string> m_warnedNotFinite;
    bool m_loaded = false;
    bool m_settled = true;
};
