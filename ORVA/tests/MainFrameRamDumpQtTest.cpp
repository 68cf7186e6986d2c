// The main window reaches the RAM-dump dialog from its menu command (offering the home's last
// dump when there is one) and from a dump announced after an assert, whose message it frees.
#include "Cores/messaging/ImcMessages.h"
#include "ORVA/MainFrame.h"
#include "ORVA/RamDumpDlg.h"
#include "ORVA/Resources.h"
#include "Platform/Paths.h"

#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

class MainFrameRamDumpQtTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CMainFrame> m_frame;
    std::vector<QString> m_offered; // the dump each opened dialog showed

private Q_SLOTS:
    void initTestCase() {
        Res::RegisterProgramResources();
        m_frame = std::make_unique<CMainFrame>();
        QVERIFY(m_frame->LoadFrame(Res::IDR_MAINFRAME));
        m_frame->show();
        CThemedDialog::SetModalChooser([this](CThemedDialog& d) {
            if (auto* dialog = dynamic_cast<CRamDumpDlg*>(&d))
                m_offered.push_back(dialog->DumpEdit()->text());
            return int(CThemedDialog::IDCANCEL);
        });
    }
    void cleanupTestCase() {
        CThemedDialog::SetModalChooser({});
        m_frame->DestroyWindow();
        m_frame.reset();
    }

    void MenuCommandOffersTheHomesLastDump() {
        QVERIFY(m_frame->UpdateCommand(Res::ID_RAMDUMP).enabled);
        const std::string dump =
            Platform::JoinPath(Platform::HomeFolder(), "RamDump/RamDumpData.bin");
        std::filesystem::remove(dump);
        m_frame->DispatchCommand(Res::ID_RAMDUMP);
        std::filesystem::create_directories(std::filesystem::path(dump).parent_path());
        std::ofstream(dump) << "dump";
        m_frame->DispatchCommand(Res::ID_RAMDUMP);
        QCOMPARE(m_offered, (std::vector<QString>{QString(), QString::fromStdString(dump)}));
        std::filesystem::remove(dump);
        m_offered.clear();
    }

    void AnnouncedDumpOpensTheDialogAndIsFreed() {
        auto* ready = new CMsgRamDumpFileReady;
        ready->m_strFilePath = "/dumps/assert_0001.bin";
        ready->AddRef(); // the posted reference, as the bus handler holds it
        QVERIFY(Platform::PostWindowMessage(m_frame->Handle(), WM_RAM_DUMP_FILE_READY, 0,
                                            reinterpret_cast<Platform::LPARAM>(ready)));
        QTRY_COMPARE(m_offered.size(), size_t{1});
        QCOMPARE(m_offered[0], QStringLiteral("/dumps/assert_0001.bin"));
        QCOMPARE(ready->GetRefCount(), 1L);
        ready->DecRef();
    }
};

QTEST_MAIN(MainFrameRamDumpQtTest)
#include "MainFrameRamDumpQtTest.moc"
