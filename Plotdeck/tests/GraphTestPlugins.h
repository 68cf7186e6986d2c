// What the test graph plug-ins count, read from the loaded library itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <string>

// Mirrors the memory behind the pointer that a plug-in's TestPluginStats returns, so the order and
// types of the fields must match the plug-in's side.
struct PluginStats {
    int instances, terms, resets, analyses, graphInputs;
    uint32_t lastType;
    uint64_t lastIndex;
    double lastPcTime;
};

// RTLD_NODELETE keeps the library in memory, so the returned reference stays valid. Without the
// symbol, the zeroed none is returned.
inline const PluginStats& Stats(const std::string& file) {
    void* handle =
        dlopen((std::string(GRAPH_TEST_PLUGIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_NODELETE);
    EXPECT_NE(handle, nullptr) << file;
    auto fn = reinterpret_cast<const int* (*)()>(dlsym(handle, "TestPluginStats"));
    static PluginStats none{};
    return fn ? *reinterpret_cast<const PluginStats*>(fn()) : none;
}
