// The main frame's way to the RAM-dump dialog: the menu command and the dump announced after a
// modem assert.
#include "Cores/messaging/ImcMessages.h"
#include "ORVA/MainFrame.h"
#include "ORVA/RamDumpDlg.h"
#include "Platform/Paths.h"

#include <filesystem>

void CMainFrame::OnRamDump() {
    const CRamDumpScripts scripts(Platform::ProgramFolder(), Platform::HomeFolder());
    std::string dump = scripts.DefaultDumpPath();
    std::error_code ec;
    if (!std::filesystem::exists(dump, ec))
        dump.clear();
    CRamDumpDlg dialog(dump, this);
    dialog.DoModal();
}

Platform::LRESULT CMainFrame::OnRamDumpFileReady(CMessage* pMsg) {
    const std::string dump = static_cast<CMsgRamDumpFileReady*>(pMsg)->m_strFilePath;
    pMsg->DecRef();
    CRamDumpDlg dialog(dump, this);
    dialog.DoModal();
    return 0;
}
