// CoresUi keeps no log file of its own: its lines join the program's log through the core.
#include "Cores/common/CoresUiLogging.h"

#include "Cores/services/CoresManager.h"
#include "Cores/services/logging/Logging.h"

namespace CoresUi {

void ShareCoreLogging() {
    if (Logging::Instance())
        return;
    if (Logging* core = CCoresManager::Instance()->GetLogging())
        Logging::CopyInstance(core);
}

} // namespace CoresUi
