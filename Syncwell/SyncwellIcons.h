// The updater's icons (128 the window's, 5002 mismatch, 5003 match), drawn here.
#pragma once

#include <QIcon>

QIcon SyncwellIcon(unsigned id);
