// Loading the trace databases of a device.
#include "ORVA/MainFrame.h"

void CMainFrame::StartLoadDatabaseThread(int) {}
