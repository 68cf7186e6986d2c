// The RAM-dump dialog: pick the dump, the firmware's symbol file and the debugger program; OK
// writes the debugger files and starts the debugger through the batch file.
#pragma once

#include "ORVA/RamDumpScripts.h"
#include "ORVA/ThemedDialog.h"

#include <functional>
#include <string>

class CButtonST;
class QCheckBox;
class QLineEdit;

class CRamDumpDlg : public CThemedDialog {
    Q_OBJECT

public:
    static constexpr unsigned IDD_RAMDUMP = 314;

    // Opens the generated batch file; true when it started. Null restores xdg-open.
    using Opener = std::function<bool(const std::string& path)>;
    static void SetOpener(Opener opener);

    // Templates from programFolder, generated files in homeFolder (empty: the system's own).
    explicit CRamDumpDlg(std::string dumpPath = {}, QWidget* parent = nullptr,
                         std::string programFolder = {}, std::string homeFolder = {});

    bool OnInitDialog() override;
    void OnOK() override;

    bool GenCmmFile(const std::string& axfPath, const std::string& dumpPath,
                    std::string& scriptPath) const;
    bool GenRunBatFile(const std::string& t32Path, const std::string& scriptPath,
                       std::string& batchPath) const;
    bool GenT32File(const std::string& t32Path, std::string& configPath) const;

    // A dump chosen by its browse button: a path with a blank is refused (the debugger cannot
    // take it); false then.
    bool AcceptBrowsedDump(const QString& path);

    QLineEdit* DumpEdit() const { return m_pDumpEdit; }
    QLineEdit* AxfEdit() const { return m_pAxfEdit; }
    QLineEdit* T32Edit() const { return m_pT32Edit; }
    QCheckBox* SavePathCheck() const { return m_pSavePath; }

private:
    void OnBrowseDump();
    void OnBrowseAxf();
    void OnBrowseT32();

    std::string m_strDumpPath;
    int m_bSavePath = 0;
    CRamDumpScripts m_scripts;
    QLineEdit* m_pDumpEdit;   // 1015
    QLineEdit* m_pAxfEdit;    // 1013
    QLineEdit* m_pT32Edit;    // 1017
    QCheckBox* m_pSavePath;   // 1019
    CButtonST* m_pBrowseAxf;  // 1014
    CButtonST* m_pBrowseDump; // 1016
    CButtonST* m_pBrowseT32;  // 1018
    CButtonST* m_pCancel;
    CButtonST* m_pOK;
};
