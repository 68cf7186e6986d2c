// Loading the graph plug-ins, the series choice and numbering, and reading the analysis blocks.
#include "Plotdeck/PluginManager.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>

using Platform::Text::Utf16ToUtf8;
using Platform::Text::Utf8ToUtf16;

namespace {

// The size test comes first because this form of std::equal reads as many bytes from b as a holds.
// The bytes go to tolower as unsigned char, since a negative char value is undefined there. The
// comparison runs byte by byte, so it does not fold multi-byte UTF-8 letters.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Guards only the creation and removal of g_instance. The manager's own state is under its m_lock.
std::mutex g_instanceLock;
std::unique_ptr<CPluginManager> g_instance;

} // namespace

// ---- CPlugin ----

CPlugin::~CPlugin() {
    // Term runs only for a plug-in whose Load got an instance and whose library is still open. An
    // exception leaving a destructor would end the program, so whatever Term throws stops here.
    try {
        if (m_library.IsOpen() && m_term && m_instance)
            m_term(m_instance);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CPlugin", "~CPlugin"),
                     "Exception thrown from ~CPlugin");
    }
    m_instance = nullptr;
}

// Opens the library, resolves its exports, creates and initialises the instance, then queries the
// description, names and configurations into this object. On false the library is closed again or
// was never opened, and the object must not be used for analysis.
bool CPlugin::Load(const std::string& folder, const std::string& fileName) {
    m_fileName = fileName;
    if (!m_library.Open(Platform::JoinPath(folder, fileName), true)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CPlugin", "Load"), "%s", m_library.Error().c_str());
        return false;
    }
    m_getInstance = m_library.Function<GraphGetInstanceFn>("GetInstance");
    m_init = m_library.Function<GraphInitFn>("Init");
    m_term = m_library.Function<GraphTermFn>("Term");
    m_getDescription = m_library.Function<GraphGetDescriptionFn>("GetDescription");
    m_getAllSerieName = m_library.Function<GraphGetAllSerieNameFn>("GetAllSerieName");
    m_getSerieConfig = m_library.Function<GraphGetSerieConfigFn>("GetSerieConfig");
    m_getAllDSeriesName = m_library.Function<GraphGetAllDSeriesNameFn>("GetAllDSeriesName");
    m_getDSeriesConfig = m_library.Function<GraphGetDSeriesConfigFn>("GetDSeriesConfig");
    m_analize = m_library.Function<GraphAnalizeMessageFn>("AnalizeMessage");
    // ResetPlugin is the one export that may be missing: the test below does not ask for it, and
    // the manager checks CanReset before each reset.
    m_reset = m_library.Function<GraphResetPluginFn>("ResetPlugin");
    if (m_getInstance && m_init && m_term && m_getDescription && m_getAllSerieName &&
        m_getSerieConfig && m_getAllDSeriesName && m_getDSeriesConfig && m_analize)
        m_instance = m_getInstance();
    // A null instance covers two cases: a required export was missing, so GetInstance was not
    // called, or GetInstance itself returned null.
    if (!m_instance) {
        m_term = nullptr;
        m_library.Close();
        return false;
    }
    m_init(m_instance, 0);

    // One block serves all the queries below, so each reply has to be parsed into members before
    // the next call overwrites it.
    std::vector<uint8_t> block(kQueryBlockBytes);
    auto query = [&] { return CBufferReader(block.data(), kQueryBlockBytes); };
    {
        m_getDescription(m_instance, block.data(), kQueryBlockBytes);
        const CBufferReader r = query();
        const uint8_t* c = r.Begin();
        r.ReadString(c, m_description);
    }
    {
        m_getAllSerieName(m_instance, block.data(), kQueryBlockBytes);
        const CBufferReader r = query();
        const uint8_t* c = r.Begin();
        uint32_t n = 0;
        r.ReadUInt32(c, n);
        // The count comes from the plug-in and may exceed what the block holds. The loop therefore
        // also ends once a name cannot be read and no four bytes remain at the cursor.
        for (uint32_t i = 0; i < n; ++i) {
            std::u16string name;
            if (!r.ReadString(c, name) && !r.InRange(c, 4))
                break; // nothing more to read: the rest would all be empty names
            // The configuration stays null for now. Asking for it here would overwrite the name
            // list still being read from the same block, so a second pass below fills it in. A
            // repeated name changes nothing.
            m_series.emplace(std::move(name), nullptr);
        }
    }
    {
        m_getAllDSeriesName(m_instance, block.data(), kQueryBlockBytes);
        const CBufferReader r = query();
        const uint8_t* c = r.Begin();
        uint32_t n = 0;
        r.ReadUInt32(c, n);
        for (uint32_t i = 0; i < n; ++i) {
            std::u16string name;
            if (!r.ReadString(c, name) && !r.InRange(c, 4))
                break;
            AddDSeries(name);
        }
    }
    for (auto& [name, config] : m_series) {
        // The plug-in gets a pointer into this copy and not into the map's own key.
        std::u16string zeroTerminated = name;
        m_getSerieConfig(m_instance, zeroTerminated.c_str(), block.data(), kQueryBlockBytes);
        const CBufferReader r = query();
        const uint8_t* c = r.Begin();
        // The entry is created before it is read and the read result is not tested, so a series
        // has a configuration object even when its reply is cut short.
        config = std::make_unique<SerieConfig>();
        r.ReadSerieConfig(c, *config);
    }
    for (auto& [name, entry] : m_dSeries) {
        std::u16string zeroTerminated = name;
        m_getDSeriesConfig(m_instance, zeroTerminated.c_str(), block.data(), kQueryBlockBytes);
        const CBufferReader r = query();
        const uint8_t* c = r.Begin();
        entry = std::make_unique<DSeriesEntry>();
        // The two strings follow each other in the block, so the configuration is read only when
        // the name before it was. Otherwise it stays empty.
        if (r.ReadString(c, entry->name))
            r.ReadString(c, entry->config);
    }
    return true;
}

// The vector keeps the plug-in's order, which AssignDSeriesEnums later numbers by, and the index
// finds duplicates. The names A, B, A give A at position 0 and B at 1; the second A is dropped.
void CPlugin::AddDSeries(const std::u16string& name) {
    if (m_dSeriesIndex.count(name))
        return;
    // The size is taken before the append, so it is the position the new entry will get. Swapping
    // the two lines would store a position one too high.
    m_dSeriesIndex.emplace(name, m_dSeries.size());
    m_dSeries.emplace_back(name, nullptr);
}

// Valid only after a successful Load, as the function pointer and instance are used unchecked.
// Both blocks must hold at least capacity bytes. A result other than 0 tells the manager to read
// them.
int CPlugin::Analize(const AnalysisInput& input, uint8_t* points, uint8_t* items,
                     int32_t capacity) {
    return m_analize(m_instance, 0, &input, points, capacity, items, capacity);
}

// ---- CPluginManager ----

CPluginManager* CPluginManager::Instance() {
    // Without the lock two threads could both find no instance and each create one. The pointer
    // returned does not own the manager and dangles after DestroyInstance.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = std::make_unique<CPluginManager>();
    return g_instance.get();
}

void CPluginManager::DestroyInstance() {
    // The manager is moved out under the lock but destroyed after it is released, so plug-in
    // shutdown never runs with g_instanceLock held. The mutex is not recursive, and a call to
    // Instance from there would otherwise block forever. A later Instance call creates a new
    // manager.
    std::unique_ptr<CPluginManager> gone;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        gone = std::move(g_instance);
    }
    gone.reset();
}

CPluginManager::CPluginManager()
    : m_folder(Platform::ProgramFolder()), m_files{"libCurvekit.so"},
      m_pointBlock(kResultBlockBytes), m_itemBlock(kResultBlockBytes) {
    // "Nil" is the default for a plug-in with no stored key, and IsNewPluginConflict compares
    // against the same word. The two must stay equal.
    m_pluginKey = [](const std::string& file) {
        return CXmlConfig::Instance()->GetProfileStringW("Plotdeck\\Plugin", file, "Nil");
    };
    m_flush = [] { CXmlConfig::Instance()->FlushData(); };
}

CPluginManager::~CPluginManager() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CPluginManager", "DestroyInstance"),
                 "Destroy PluginManager...");
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The configurations, choices, offers and m_current are plain pointers to plug-ins or into
        // them, so they go before m_plugins, which owns the objects. Clearing m_plugins runs each
        // plug-in's Term.
        m_configs.clear();
        m_chosen.clear();
        m_offers.clear();
        m_current = nullptr;
        m_plugins.clear();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CPluginManager", "DestroyInstance"),
                 "PluginManager destroyed");
}

// The folder is used only by LoadPlugins, so a change after the plug-ins are loaded has no effect.
void CPluginManager::SetFolder(std::string folder) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_folder = std::move(folder);
}

// As with the folder, the list has to be set before LoadPlugins. Its order decides the order in
// which D-series are numbered.
void CPluginManager::SetPluginFiles(std::vector<std::string> files) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_files = std::move(files);
}

// Either function may be empty. Without pluginKey no conflict is ever reported, and without flush
// the settings are not flushed. Both are called with m_lock held.
void CPluginManager::SetSettings(std::function<std::string(const std::string&)> pluginKey,
                                 std::function<void()> flush) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pluginKey = std::move(pluginKey);
    m_flush = std::move(flush);
}

// Loads the files, collects which plug-in offers which series, picks one plug-in per series and
// numbers the series. The steps build on each other: the choice and the conflict check need the
// offers, and the configurations and numbers need the choice. Some of the methods called here lock
// m_lock again, which works because it is recursive. The result is 1 even when a file failed to
// load.
int CPluginManager::LoadPlugins() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A second load would replace the plug-ins the choices and configurations point into.
    if (m_loaded)
        return 1;
    Logging::Log(LOG_INFO, LOG_LOCATION("CPluginManager", "LoadPlugins"), "Load Plugin...");
    for (const std::string& file : m_files) {
        const std::u16string key = Utf8ToUtf16(file);
        auto plugin = std::make_unique<CPlugin>();
        // Kept because the owning pointer is moved into m_plugins before AssignDSeriesEnums needs
        // the plug-in.
        CPlugin* loaded = plugin.get();
        if (!plugin->Load(m_folder, file)) {
            const std::string text = "Loading " + file + " failed";
            Logging::Log(LOG_ERROR, LOG_LOCATION("CPluginManager", "LoadPlugins"), "%s",
                         text.c_str());
            Platform::ShowMessage(text, "Plotdeck", Platform::MB_OK);
            // One failed file does not stop the others. Null is passed on so that m_current does
            // not keep pointing at the plug-in before it.
            loaded = nullptr;
        } else {
            m_plugins[key] = std::move(plugin);
        }
        AssignDSeriesEnums(loaded);
    }
    // Offers are listed in the order of m_plugins, and the first one is the default choice for a
    // series.
    for (auto& [file, plugin] : m_plugins)
        for (const auto& [serie, config] : plugin->Series())
            m_offers[serie].push_back(plugin.get());
    PreferPlotwingPlugin();
    // False means a plug-in without a stored key shares a series with another one; the choice then
    // counts as open until ApplyPluginChoice.
    m_settled = !IsNewPluginConflict();
    if (m_flush)
        m_flush();
    BuildSeriePropMap();
    // Only series with a chosen plug-in get a number, one each, however many plug-ins offer them.
    // ReadPoints puts it into every point of the series.
    for (const auto& [serie, plugin] : m_chosen) {
        const int32_t n = m_nextSerieEnum++;
        m_serieEnums[serie] = n;
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CPluginManager", "LoadPlugins"), "nEnum: %d -> %s",
                     n, Utf16ToUtf8(serie).c_str());
    }
    m_loaded = true;
    Logging::Log(LOG_INFO, LOG_LOCATION("CPluginManager", "LoadPlugins"), "Load Plugins Done");
    return 1;
}

void CPluginManager::AssignDSeriesEnums(CPlugin* plugin) {
    // Set even when null, because ReadDItems produces items only while m_current is set.
    m_current = plugin;
    if (!plugin)
        return;
    for (const auto& [name, entry] : plugin->DSeries()) {
        // The counter moves on even when the name already has a number, so gaps are normal. If the
        // counter stands at 5 and one plug-in has A and B and the next has B and C, then A is 5, B
        // stays 6, 7 is skipped and C is 8.
        const int32_t n = m_nextDSeriesEnum++;
        m_dSeriesEnums.emplace(name, n); // a name met before keeps its number
    }
}

void CPluginManager::PreferPlotwingPlugin() {
    for (const auto& [serie, offers] : m_offers) {
        if (offers.empty())
            continue;
        // The first offer wins unless a plug-in named kPlotwing, in upper or lower case, offers
        // the series too. With one offer there is nothing to prefer and that plug-in is taken.
        CPlugin* choice = offers.front();
        for (CPlugin* p : offers)
            if (SameIgnoringCase(p->GetName(), kPlotwing)) {
                choice = p;
                break;
            }
        m_chosen[serie] = choice;
    }
}

// The pointers stored here belong to the chosen plug-in, so they are valid only as long as it is
// loaded. Null marks a series its plug-in has no entry for, and the getters test for it.
void CPluginManager::BuildSeriePropMap() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& [serie, plugin] : m_chosen) {
        auto it = plugin->Series().find(serie);
        m_configs[serie] = it == plugin->Series().end() ? nullptr : it->second.get();
    }
}

// Looks for a plug-in without a stored key that shares at least one series. If a known and a new
// plug-in both offer a series, the result is true because of the new one; once both have a key, it
// is false.
bool CPluginManager::IsNewPluginConflict() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& [file, plugin] : m_plugins) {
        if (!m_pluginKey || m_pluginKey(plugin->GetName()) != "Nil")
            continue;
        for (const auto& [serie, config] : plugin->Series()) {
            auto offers = m_offers.find(serie);
            if (offers == m_offers.end()) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "IsNewPluginConflict"),
                             "Find plugin by series name(%s) return map::end()",
                             Utf16ToUtf8(serie).c_str());
                continue;
            }
            if (offers->second.size() > 1)
                return true;
        }
    }
    return false;
}

uint64_t CPluginManager::RealIndex(const std::u16string& third) {
    const size_t colon = third.find(u':');
    // Eleven is the length of "Real Index:". A shorter text is refused here, as the subtraction
    // below would wrap round in an unsigned type.
    if (colon == std::u16string::npos || third.size() < 11)
        return 0;
    // At most as many characters are read after the first colon as the text has beyond those
    // eleven. "Real Index:42" has 13, so the two at positions 11 and 12 are read and give 42.
    // Reading stops at the first character that is not a digit, and a text without digits gives 0.
    const size_t limit = third.size() - 11;
    size_t i = colon + 1;
    const size_t end = std::min(third.size(), i + limit);
    while (i < end && (third[i] == u' ' || third[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < end && (third[i] == u'+' || third[i] == u'-'))
        negative = third[i++] == u'-';
    int64_t value = 0;
    for (; i < end && third[i] >= u'0' && third[i] <= u'9'; ++i) {
        value = value * 10 + (third[i] - u'0');
        // The cap is one above INT32_MAX so that -2147483648 survives the change of sign below;
        // the clamp then brings a positive value down. 3000000000 is held at 2147483648 and ends
        // as 2147483647. Capping at each digit also keeps a long digit string from overflowing 64
        // bits.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1; // a 32-bit number saturates
    }
    if (negative)
        value = -value;
    value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    // A negative index becomes a very large number: -1 turns into the highest 64-bit value.
    return static_cast<uint64_t>(value); // sign-extended
}

// Turns the records in m_pointBlock into graph points and appends them, so it must run before the
// next plug-in's call refills the block.
void CPluginManager::ReadPoints(CPlugin& plugin, const AnalysisInput& input,
                                std::vector<GraphPoint>& points) {
    const CBufferReader r(m_pointBlock.data(), kResultBlockBytes);
    const uint8_t* c = r.Begin();
    uint32_t count = 0;
    r.ReadUInt32(c, count);
    for (uint32_t i = 0; i < count; ++i) {
        PluginPoint p;
        // The end is recognised by a cursor that did not move, so a count larger than the data
        // cannot keep the loop running.
        const uint8_t* before = c;
        r.ReadPoint(c, p);
        if (c == before)
            break; // past the payload: every further record would read nothing
        // When several plug-ins offer a series, each may send points for it. Only those of the
        // chosen plug-in pass, which keeps the series from being drawn twice.
        auto chosen = m_chosen.find(p.serie);
        if (chosen == m_chosen.end() || chosen->second != &plugin)
            continue;
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            // insert reports true only for a name not yet in the set, so a series is logged once
            // while each of its bad points is still dropped.
            if (m_warnedNotFinite.insert(p.serie).second)
                Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                             "Point of %s dropped: x or y not finite",
                             Utf16ToUtf8(p.serie).c_str());
            continue;
        }
        GraphPoint g;
        // The point belongs to the message being analysed unless its third text carries "Real
        // Index:", in which case the number from that text replaces it below.
        g.messageNumber = input.index;
        auto n = m_serieEnums.find(p.serie);
        g.nEnum = n == m_serieEnums.end() ? -1 : n->second;
        g.x = p.x, g.y = p.y, g.colour = p.colour, g.colour2 = p.colour2;
        if (!p.third.empty()) {
            if (p.third.find(u"Real Index:") != std::u16string::npos)
                g.messageNumber = RealIndex(p.third);
            g.third = std::move(p.third);
        }
        if (!p.label.empty())
            g.label = std::move(p.label);
        if (!p.fourth.empty())
            g.fourth = std::move(p.fourth);
        // Moved last, since the lookups and the warning above still need the name.
        g.serie = std::move(p.serie);
        points.push_back(std::move(g));
    }
}

// Appends one DMessage per record whose name has a number. They are allocated with new and handed
// over as plain pointers, so whoever holds items has to delete them. Unlike points, they are not
// filtered by chosen plug-in.
void CPluginManager::ReadDItems(const AnalysisInput& input, std::vector<DMessage*>& items) {
    const CBufferReader r(m_itemBlock.data(), kResultBlockBytes);
    const uint8_t* c = r.Begin();
    uint32_t count = 0;
    r.ReadUInt32(c, count);
    for (uint32_t i = 0; i < count; ++i) {
        PluginDItem item;
        // A record that was only partly read is still delivered if its name is known; the loop
        // ends after it.
        const bool whole = r.ReadDItem(c, item);
        auto n = m_dSeriesEnums.find(item.name);
        if (m_current && n != m_dSeriesEnums.end()) {
            auto* d = new DMessage;
            d->dSeries = n->second;
            d->entries = std::move(item.entries);
            d->messageNumber = input.index;
            items.push_back(d);
        }
        if (!whole)
            break; // the cursor no longer stands at a record
    }
}

int CPluginManager::AnalizeMessage(const AnalysisInput& input, std::vector<GraphPoint>& points,
                                   std::vector<DMessage*>& items) {
    // Held for the whole run because all plug-ins write into the same two blocks, and a second
    // thread would overwrite them before they are read.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [file, plugin] : m_plugins) {
        int result = 0;
        try {
            // Only the plug-in call is guarded, and a plug-in that throws is skipped while the
            // others still get the message. The handlers for particular types must stand before
            // the one for std::exception, which would otherwise catch them first.
            result =
                plugin->Analize(input, m_pointBlock.data(), m_itemBlock.data(), kResultBlockBytes);
        } catch (const std::bad_alloc&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                         "MemException thrown from AnalizeMessage");
            continue;
        } catch (const std::ios_base::failure&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                         "FileException thrown from AnalizeMessage");
            continue;
        } catch (const std::filesystem::filesystem_error&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                         "FileException thrown from AnalizeMessage");
            continue;
        } catch (const std::exception& e) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                         "Exception(ErrInf:%.512s) thrown from AnalizeMessage", e.what());
            continue;
        } catch (...) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "AnalizeMessage"),
                         "Unknown Exception thrown from AnalizeMessage");
            continue;
        }
        // With 0 there is nothing to read, and the blocks may still hold the records of an earlier
        // call.
        if (result == 0)
            continue;
        ReadPoints(*plugin, input, points);
        ReadDItems(input, items);
    }
    return 0;
}

// Resets the plug-ins one after another; one that throws is logged and the rest are still reset.
// Choices, configurations and numbers stay as they are.
void CPluginManager::ResetPlugin() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [file, plugin] : m_plugins) {
        if (!plugin->CanReset())
            continue;
        try {
            plugin->Reset();
        } catch (const std::bad_alloc&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "ResetPlugin"),
                         "MemException thrown from AnalizeMessage");
        } catch (const std::ios_base::failure&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "ResetPlugin"),
                         "FileException thrown from AnalizeMessage");
        } catch (const std::exception& e) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "ResetPlugin"),
                         "Exception(ErrInf:%.512s) thrown from AnalizeMessage", e.what());
        } catch (...) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CPluginManager", "ResetPlugin"),
                         "Unknown Exception thrown from AnalizeMessage");
        }
    }
}

// Appends to names without clearing it. Before loading it returns false and leaves names
// untouched, so true with nothing added means that no series was found.
bool CPluginManager::GetAllSerieNames(std::vector<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_loaded)
        return false;
    for (const auto& [serie, plugin] : m_chosen)
        names.push_back(Utf16ToUtf8(serie));
    return true;
}

// An unknown file name yields a fixed text and not an error, so the result can be shown as it is.
std::string CPluginManager::GetPluginDescription(const std::string& file) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_plugins.find(Utf8ToUtf16(file));
    return it == m_plugins.end() ? "Invalid plugin name" : Utf16ToUtf8(it->second->Description());
}

// Empty for an unknown series or one without a configuration, which a caller cannot tell from a
// title that is itself empty.
std::string CPluginManager::GetSerieXAxisTitle(const std::string& serie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_configs.find(Utf8ToUtf16(serie));
    return it == m_configs.end() || !it->second ? "" : Utf16ToUtf8(it->second->x.title);
}

std::string CPluginManager::GetSerieYAxisTitle(const std::string& serie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_configs.find(Utf8ToUtf16(serie));
    return it == m_configs.end() || !it->second ? "" : Utf16ToUtf8(it->second->y.title);
}

// Copies the configuration out, so the caller holds no pointer into the plug-in. On false, out is
// not changed.
bool CPluginManager::GetSerieConfig(const std::string& serie, SerieConfig& out) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_configs.find(Utf8ToUtf16(serie));
    if (it == m_configs.end() || !it->second)
        return false;
    out = *it->second;
    return true;
}

// Returns -1 for a series without a number, the same value ReadPoints uses. The number is not
// permanent, as SetSeriePlugin assigns a new one.
int32_t CPluginManager::GetSerieEnum(const std::string& serie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_serieEnums.find(Utf8ToUtf16(serie));
    return it == m_serieEnums.end() ? -1 : it->second;
}

std::string CPluginManager::GetSeriePlugin(const std::string& serie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_chosen.find(Utf8ToUtf16(serie));
    return it == m_chosen.end() ? "" : it->second->GetName();
}

// Lists the plug-ins in the order the default choice looks at them. The result is empty for an
// unknown series.
std::vector<std::string> CPluginManager::GetSerieOffers(const std::string& serie) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::string> out;
    auto it = m_offers.find(Utf8ToUtf16(serie));
    if (it != m_offers.end())
        for (CPlugin* p : it->second)
            out.push_back(p->GetName());
    return out;
}

std::vector<std::string> CPluginManager::GetPluginNames() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::string> out;
    for (const auto& [file, plugin] : m_plugins)
        out.push_back(plugin->GetName());
    return out;
}

int32_t CPluginManager::GetDSeriesEnum(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_dSeriesEnums.find(Utf8ToUtf16(name));
    return it == m_dSeriesEnums.end() ? -1 : it->second;
}

// Gives a series to another plug-in; an unknown file name changes nothing. The choice,
// configuration and number must change together, or points would be filtered by one plug-in and
// described by another. The choice does not count as settled until ApplyPluginChoice.
void CPluginManager::SetSeriePlugin(const std::string& serie, const std::string& file) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_plugins.find(Utf8ToUtf16(file));
    if (it == m_plugins.end())
        return;
    const std::u16string key = Utf8ToUtf16(serie);
    CPlugin* plugin = it->second.get();
    m_chosen[key] = plugin;
    auto config = plugin->Series().find(key);
    // A plug-in that does not offer the series is still accepted, but with a null configuration,
    // so GetSerieConfig returns false for it.
    m_configs[key] = config == plugin->Series().end() ? nullptr : config->second.get();
    // A new number is given even if the same plug-in is chosen again, so numbers fetched earlier
    // no longer match the points that follow.
    m_serieEnums[key] = m_nextSerieEnum++;
}

// Only flushes the settings and marks the choice as settled; the choices themselves were already
// made by SetSeriePlugin or while loading.
void CPluginManager::ApplyPluginChoice() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_flush)
        m_flush();
    m_settled = true;
}

bool CPluginManager::IsPluginChoiceSettled() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_settled;
}

// LoadPlugins holds the same lock throughout, so a call from another thread during loading waits
// and then sees the finished state.
bool CPluginManager::IsLoaded() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_loaded;
}
