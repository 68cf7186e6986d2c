// CoresUi writes its diagnostic lines into the core library's log.
#pragma once

namespace CoresUi {
// Takes over the core's logger when this library has none yet; harmless when the core has none.
void ShareCoreLogging();
} // namespace CoresUi
