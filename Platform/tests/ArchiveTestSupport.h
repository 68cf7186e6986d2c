// Test helper of the archive format: which archive error a call raises.
#pragma once

#include "Platform/Archive.h"

#include <functional>

// The cause of the archive exception fn raises; kNone when it raises none.
inline Platform::ArchiveException::Cause CauseOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Platform::ArchiveException& e) {
        return e.GetCause();
    }
    return Platform::ArchiveException::kNone;
}
