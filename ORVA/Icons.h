// The program's icons, drawn at run time so that they stay sharp at every size.
#pragma once

#include <QIcon>

namespace Icons {

enum EIcon {
    APP,
    OPEN,
    SAVE,
    DATABASE_UNKNOWN,   // toolbar image 2
    DATABASE_MATCHED,   // image 3
    DATABASE_UNMATCHED, // image 4
    DEVICE_COMM,
    DEVICE_CONNECTED,
    DEVICE_DISCONNECTED,
    DEVICE_DISABLED,
};

QIcon Get(EIcon icon);

} // namespace Icons
