// Automatic saving of the live log.
#include "ORVA/MainFrame.h"

void CMainFrame::ApplyAutoSaveSettings() {}
