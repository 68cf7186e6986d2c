// Dialog 321 over a real database: module clicks, apply, save and load, and a reset of the set
// while the dialog is open.
#include "Cores/common/TreeCtrlEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/VantraceFilterDlg.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QPushButton>

namespace {

std::unique_ptr<CKEVOMessage> Message(uint64_t i) {
    uint8_t buffer[256];
    const int length = static_cast<int>(LogGenerator::AppendPayload(buffer, i, 64));
    auto m = std::make_unique<CKEVOMessage>(1, 0, buffer, length, 0x1234, 1);
    m->m_Protocol = 1;
    return m;
}

class FilterDlgQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home.MakeLog("db.vtq", 1, 0, false);
        FilterMgr::Instance()->EnsureFilterSet(0);
        m_set = FilterMgr::Instance()->GetFilterSet(0);
        m_dialog = std::make_unique<CVantraceFilterDlg>(0, m_set, [this] { ++m_applied; });
        m_dialog->OnInitDialog();
    }
    void TearDown() override {
        m_dialog.reset();
        CVantraceFilterDlg::SetFileChooser({});
    }
    QTreeWidgetItem* Root() { return m_dialog->m_pTree->topLevelItem(0); }
    bool Shown(uint64_t i) { return m_set->GetVantraceFilter()->IsPass(Message(i).get()); }

    CTracelensHome m_home;
    FilterSetPtr m_set;
    std::unique_ptr<CVantraceFilterDlg> m_dialog;
    int m_applied = 0;
};

TEST_F(FilterDlgQtTest, AModuleClickHidesEveryKindBelowItAndApplyReloads) {
    ASSERT_NE(Root(), nullptr);
    EXPECT_EQ(Root()->text(0), QStringLiteral("All"));
    ASSERT_GT(Root()->childCount(), 0);
    QTreeWidgetItem* module = Root()->child(0);
    EXPECT_TRUE(Shown(1));
    EXPECT_FALSE(m_dialog->m_pApply->isEnabled());
    module->setCheckState(0, Qt::Unchecked);
    for (int k = 0; k < module->childCount(); ++k)
        EXPECT_FALSE(CTreeCtrlEx::GetCheck(module->child(k)));
    EXPECT_FALSE(Shown(1)); // message 1 reports a kind of the first module
    EXPECT_TRUE(m_dialog->m_pApply->isEnabled());
    m_dialog->OnOK();
    EXPECT_EQ(m_applied, 1);
}

TEST_F(FilterDlgQtTest, SavedAndLoadedFiles) {
    const std::string path = m_home.Home() / "Filter Files/mine.csv";
    std::filesystem::create_directories(m_home.Home() / "Filter Files");
    Root()->child(0)->child(0)->setCheckState(0, Qt::Unchecked);
    CNotifierCapture boxes;
    CVantraceFilterDlg::SetFileChooser([&](QWidget*, bool) { return path; });
    m_dialog->OnSave();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Save filter file successed!"});
    std::vector<FilterFile::SItem> shown;
    ASSERT_TRUE(FilterFile::Load(path, shown));
    EXPECT_GT(shown.size(), 1u);

    // A file that shows only the first kind: everything else goes hidden.
    const auto first = Root()->child(0)->child(0);
    WriteText(path, "[Vantrace_Filters]\n" + Root()->child(0)->text(0).toStdString() + "," +
                        first->text(0).toStdString() + ",1\n[END]\n");
    m_dialog->OnLoad();
    EXPECT_TRUE(CTreeCtrlEx::GetCheck(first));
    EXPECT_FALSE(CTreeCtrlEx::GetCheck(Root()->child(0)->child(1)));
    // A file that is not a filter file changes nothing.
    WriteText(path, "something else\n");
    m_dialog->OnLoad();
    EXPECT_TRUE(CTreeCtrlEx::GetCheck(first));
    EXPECT_EQ(boxes.Texts().size(), 2u);

    // A save that cannot be written says so.
    CVantraceFilterDlg::SetFileChooser([&](QWidget*, bool) { return m_home.Home() / "no/dir.csv"; });
    m_dialog->OnSave();
    EXPECT_EQ(boxes.Texts().back(), "Tracelens:\nSave filter file failed!");
}

TEST_F(FilterDlgQtTest, AResetWithTheDialogOpenLeavesTheDialogItsOwnSet) {
    Root()->child(0)->setCheckState(0, Qt::Unchecked);
    FilterMgr::Instance()->ResetFilterSet(0); // a database change of device 0
    // The converters see the new set at once: every kind shown again.
    CMessageConverter converter;
    EventRow row;
    converter.ParseMessage(Message(1).get(), row);
    EXPECT_FALSE(row.empty());
    // The dialog still edits the set it was opened with, which is still alive.
    Root()->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Shown(1));
    m_dialog.reset();
    EXPECT_EQ(m_set->GetVantraceFilter()->GetEventSink(), nullptr);
}

} // namespace
