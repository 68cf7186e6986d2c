// The name table of the bus messages, built from the catalogue.
#include "Cores/messaging/ImcIds.h"

#include <cstdio>

namespace {

struct SNameEntry {
    uint32_t id;
    const char* name;
};

constexpr SNameEntry kNames[] = {
#define IMC_MESSAGE(id, name, cls) {id, #name},
#define IMC_NOCLASS(id, name) {id, #name},
#include "Cores/messaging/ImcCatalogue.inc"
#undef IMC_MESSAGE
#undef IMC_NOCLASS
};

constexpr size_t kCount = sizeof(kNames) / sizeof(kNames[0]);
static_assert(kCount == IMC_MESSAGEID_END - IMC_MESSAGEID_BEGIN, "one name per id");

// The lookup indexes by id, so the lines must be in id order without gaps.
constexpr bool InIdOrder() {
    for (size_t i = 0; i < kCount; ++i)
        if (kNames[i].id != IMC_MESSAGEID_BEGIN + i)
            return false;
    return true;
}
static_assert(InIdOrder(), "catalogue lines in id order, one per id");

} // namespace

const char* GetImcMessageName(uint32_t id) {
    if (id < IMC_MESSAGEID_BEGIN || id >= IMC_MESSAGEID_END)
        return nullptr;
    return kNames[id - IMC_MESSAGEID_BEGIN].name;
}

std::string ImcMessageText(uint32_t id) {
    if (const char* name = GetImcMessageName(id))
        return name;
    char text[48];
    std::snprintf(text, sizeof text, "(Invalid MessageID:%d)", static_cast<int>(id));
    return text;
}
