// The ten exported functions of the graph plug-in. A null instance, name, input or block, or a
// block too small for its length word, answers 0 and writes nothing.
#include "Curvekit/Analizer.h"
#include "Curvekit/GraphPluginApi.h"

#include <string>

using namespace Curvekit;

namespace {

// Turns plug-in calls into checked calls on the instance and sends results back through a
// CBufferWriter laid over the caller's block. The instance comes from GetInstance, gets its series
// in Init and ends in Term. Queries read the instance's maps and lists, while AnalizeMessage
// drives the analyser and copies out the points and items it collected. After a 0 answer a block
// may hold the start of a record, so the caller has to go by the return value.
bool Usable(const PluginInstance* instance, const uint8_t* block, int32_t capacity) {
    return instance && block && capacity >= static_cast<int32_t>(CBuffer::kHeaderSize);
}

} // namespace

extern "C" {

PluginInstance* GetInstance(void) {
    return new PluginInstance;
}

int Init(PluginInstance* instance, int /*unused*/) {
    if (!instance)
        return 0;
    instance->Init();
    return 1;
}

// Deleting null does nothing, so a null instance also answers 1. The handle must not be used
// afterwards.
int Term(PluginInstance* instance) {
    delete instance;
    return 1;
}

int GetDescription(PluginInstance* instance, uint8_t* block, int32_t capacity) {
    if (!Usable(instance, block, capacity) || !instance->analizer)
        return 0;
    std::u16string text;
    instance->analizer->GetDescriptionText(text);
    CBufferWriter out(block, capacity);
    out.Begin();
    return out.WriteString(text) ? 1 : 0;
}

int GetAllSerieName(PluginInstance* instance, uint8_t* block, int32_t capacity) {
    if (!Usable(instance, block, capacity))
        return 0;
    CBufferWriter out(block, capacity);
    return WriteSerieNames(instance->series, out);
}

int GetSerieConfig(PluginInstance* instance, const char16_t* name, uint8_t* block,
                   int32_t capacity) {
    if (!Usable(instance, block, capacity) || !name)
        return 0;
    const SerieConfig* config = instance->FindSerie(name);
    if (!config)
        return 0;
    CBufferWriter out(block, capacity);
    return WriteSerieConfig(*config, out);
}

int GetAllDSeriesName(PluginInstance* instance, uint8_t* block, int32_t capacity) {
    if (!Usable(instance, block, capacity))
        return 0;
    CBufferWriter out(block, capacity);
    out.Begin();
    bool ok = out.WriteU32(static_cast<uint32_t>(instance->dSeries.size()));
    for (auto it = instance->dSeries.begin(); ok && it != instance->dSeries.end(); ++it)
        ok = out.WriteString(it->name);
    return ok ? 1 : 0;
}

int GetDSeriesConfig(PluginInstance* instance, const char16_t* name, uint8_t* block,
                     int32_t capacity) {
    if (!Usable(instance, block, capacity) || !name)
        return 0;
    const std::u16string_view key(name);
    auto it = instance->dSeriesIndex.find(key);
    // The position is checked against the list, and the name again below, so an index entry that
    // does not match its row answers 0 instead of another series' config.
    if (it == instance->dSeriesIndex.end() || it->second >= instance->dSeries.size())
        return 0;
    const DSeriesEntry& entry = instance->dSeries[it->second];
    if (entry.name != key)
        return 0;
    CBufferWriter out(block, capacity);
    out.Begin();
    return out.WriteString(entry.name) && out.WriteString(entry.config) ? 1 : 0;
}

int AnalizeMessage(PluginInstance* instance, int flag, const AnalysisInput* input,
                   uint8_t* pointBlock, int32_t pointCapacity, uint8_t* itemBlock,
                   int32_t itemCapacity) {
    if (!input || !Usable(instance, pointBlock, pointCapacity) ||
        !Usable(instance, itemBlock, itemCapacity) || !instance->analizer)
        return 0;
    IAnalizer& analizer = *instance->analizer;
    analizer.SetUETime(input->ueTime);
    analizer.SetPCTime(input->pcTime);
    analizer.SetIndex(input->index);
    // With a non-zero flag the call only updates the stamps and the index: both blocks stay
    // untouched and the payload is not read.
    if (flag != 0)
        return 1;
    // A failure inside the analysis leaves the lists empty for the next message.
    struct Clear {
        IAnalizer& a;
        ~Clear() { a.ClearMessage(); }
    } clear{analizer};
    // AnalizeData takes a signed length, so 0x80000000 and above is passed as -1.
    const int32_t length = input->length > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(input->length);
    analizer.AnalizeData(input->type, input->data, length);
    CBufferWriter points(pointBlock, pointCapacity);
    CBufferWriter items(itemBlock, itemCapacity);
    // Both records are attempted even if the first does not fit. The points hold views, not text,
    // so they are serialised before the analyser runs any further code.
    const int wrotePoints = WritePoints(analizer.Points(), points);
    const int wroteItems = WriteDItems(analizer.DItems(), items);
    // Cleared ahead of EndMessage so that it starts with empty lists; whatever it adds is dropped
    // by the guard on return.
    analizer.ClearMessage();
    analizer.EndMessage();
    return wrotePoints && wroteItems ? 1 : 0;
}

int ResetPlugin(PluginInstance* instance) {
    if (!instance)
        return 0;
    // This function leaves the initialised flag alone, so an Init after the reset does not repeat
    // an earlier set-up.
    if (instance->analizer)
        instance->analizer->Reset();
    return 1;
}

} // extern "C"
