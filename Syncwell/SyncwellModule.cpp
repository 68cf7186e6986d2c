// The library's one export: the updater dialog, run modally on the caller's thread.
#include "Syncwell/CheckDbVerDlg.h"

#include "Cores/common/UseCustomResource.h"

#include <QApplication>

#define SYNCWELL_EXPORT extern "C" __attribute__((visibility("default")))

SYNCWELL_EXPORT int UpdateDatabase(int device, int ueVersion, int* pcVersion, int* pcVersion2,
                                   int flag) {
    CUseCustomResource resource("libSyncwell.so", __FILE__, __LINE__);
    CCheckDbVerDlg dialog(QApplication::activeWindow());
    dialog.InitVersions(device, ueVersion, pcVersion, pcVersion2, flag);
    dialog.DoModal();
    return dialog.m_bResult;
}
