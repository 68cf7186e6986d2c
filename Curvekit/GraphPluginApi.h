/* The graph plug-in contract: the input record and the ten functions a graph plug-in exports.
   Plain C so that the viewer and any plug-in share one declaration. Every answer is written into a
   caller's block: a 32-bit payload length L, then 4-byte-aligned little-endian items. */
#ifndef ORVA_GRAPH_PLUGIN_API_H
#define ORVA_GRAPH_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One trace message as the viewer hands it over; data is valid during the call only. */
typedef struct AnalysisInput {
    uint64_t index;      /* running message number */
    double pcTime;       /* PC receive time, seconds */
    uint32_t ueTime;     /* raw target time stamp */
    uint32_t type;       /* input type, 1000..1011 */
    uint32_t length;     /* payload bytes */
    uint32_t reserved;   /* 0 */
    const uint8_t* data; /* payload */
} AnalysisInput;

#ifdef __cplusplus
static_assert(offsetof(AnalysisInput, index) == 0, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, pcTime) == 8, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, ueTime) == 16, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, type) == 20, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, length) == 24, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, reserved) == 28, "AnalysisInput layout");
static_assert(offsetof(AnalysisInput, data) == 32, "AnalysisInput layout");
static_assert(sizeof(AnalysisInput) == 40, "AnalysisInput layout");
static_assert(sizeof(char16_t) == 2, "names are UTF-16");
#else
_Static_assert(offsetof(AnalysisInput, data) == 32, "AnalysisInput layout");
_Static_assert(sizeof(AnalysisInput) == 40, "AnalysisInput layout");
#endif

/* Opaque plug-in instance. */
typedef struct PluginInstance PluginInstance;

/* Series kinds (SerieConfig) and axis kinds (AxisConfig) as the records carry them. */
enum {
    GRAPH_SERIE_POINTS = 0,
    GRAPH_SERIE_LINE = 1,
    GRAPH_SERIE_BAR = 2,
    GRAPH_SERIE_POINTS_LINE = 3
};
enum {
    GRAPH_AXIS_STANDARD = 0,
    GRAPH_AXIS_DATETIME = 1,
    GRAPH_AXIS_LOG = 2,
    GRAPH_AXIS_UE_TIME = 3,
    GRAPH_AXIS_PC_TIME = 4
};

/* Blocks the viewer passes: one reused for the queries, two for each analysis. */
#define GRAPH_QUERY_BLOCK_BYTES 65536
#define GRAPH_ANALYSIS_BLOCK_BYTES 163840

typedef PluginInstance* (*GraphGetInstanceFn)(void);
typedef int (*GraphInitFn)(PluginInstance* instance, int unused);
typedef int (*GraphTermFn)(PluginInstance* instance);
typedef int (*GraphGetDescriptionFn)(PluginInstance* instance, uint8_t* block, int32_t capacity);
typedef int (*GraphGetAllSerieNameFn)(PluginInstance* instance, uint8_t* block, int32_t capacity);
typedef int (*GraphGetSerieConfigFn)(PluginInstance* instance, const char16_t* name, uint8_t* block,
                                     int32_t capacity);
typedef int (*GraphGetAllDSeriesNameFn)(PluginInstance* instance, uint8_t* block, int32_t capacity);
typedef int (*GraphGetDSeriesConfigFn)(PluginInstance* instance, const char16_t* name,
                                       uint8_t* block, int32_t capacity);
typedef int (*GraphAnalizeMessageFn)(PluginInstance* instance, int flag, const AnalysisInput* input,
                                     uint8_t* pointBlock, int32_t pointCapacity, uint8_t* itemBlock,
                                     int32_t itemCapacity);
typedef int (*GraphResetPluginFn)(PluginInstance* instance);

/* The exports themselves, for a plug-in's own sources (the viewer binds them by name and may
   have other functions of these names). A null instance (but in Term), name, input or block, or a
   capacity below 4 answers 0. */
#ifdef GRAPH_PLUGIN_IMPLEMENTATION
PluginInstance* GetInstance(void);
int Init(PluginInstance* instance, int unused);
int Term(PluginInstance* instance);
int GetDescription(PluginInstance* instance, uint8_t* block, int32_t capacity);
int GetAllSerieName(PluginInstance* instance, uint8_t* block, int32_t capacity);
int GetSerieConfig(PluginInstance* instance, const char16_t* name, uint8_t* block,
                   int32_t capacity);
int GetAllDSeriesName(PluginInstance* instance, uint8_t* block, int32_t capacity);
int GetDSeriesConfig(PluginInstance* instance, const char16_t* name, uint8_t* block,
                     int32_t capacity);
int AnalizeMessage(PluginInstance* instance, int flag, const AnalysisInput* input,
                   uint8_t* pointBlock, int32_t pointCapacity, uint8_t* itemBlock,
                   int32_t itemCapacity);
int ResetPlugin(PluginInstance* instance);
#endif

#ifdef __cplusplus
}
#endif

#endif
