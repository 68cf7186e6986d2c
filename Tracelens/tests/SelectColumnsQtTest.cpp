// Dialog 317: the save range and the chosen columns, refusals included.
#include "Cores/common/TreeCtrlEx.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/SelectColumnsDlg.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Plays the dialog's owner in these tests: it hands out the whole log range through GetLogRange
// and keeps what an accepted dialog gives back, so a test can compare the typed range and the
// checked columns with what reached the owner.
class CTarget : public ISaveColumnsTarget {
public:
    void GetLogRange(uint64_t& f, uint64_t& l) override {
        f = first;
        l = last;
    }
    void SetSaveRange(uint64_t f, uint64_t t) override {
        from = f;
        to = t;
    }
    void SetColumnNames(const std::vector<std::string>& n) override { names = n; }
    // The range holds 5000 numbers and crosses 2^32 (4294967296), so an index cut to 32 bits
    // anywhere on the way would show up as a wrong number.
    uint64_t first = 4294967000ull, last = 4294971999ull, from = 0, to = 0;
    std::vector<std::string> names;
};

class SelectColumnsQtTest : public ::testing::Test {
protected:
    // The column singleton is destroyed first so that each test starts from newly loaded columns,
    // not from what an earlier test left. LoadColumns comes before Build.
    void SetUp() override {
        CColumnData::DestroyInstance();
        CColumnData::Instance()->LoadColumns();
        CColumnData::Instance()->Build();
    }
    void TearDown() override {
        // The chooser that Run installs refers to Run's own arguments, which are gone once Run
        // returns, so it must not stay behind for a later dialog.
        CThemedDialog::SetModalChooser({});
        CColumnData::DestroyInstance();
    }
    // Runs the dialog with from and to typed in; answers its result.
    int Run(const QString& from, const QString& to, bool uncheckAll = false) {
        // The chooser stands in for the user while DoModal runs. The cast is unchecked, so
        // CSelectColumnsDlg must be the dialog that arrives here.
        CThemedDialog::SetModalChooser([&](CThemedDialog& d) {
            auto& dialog = static_cast<CSelectColumnsDlg&>(d);
            dialog.m_pFrom->setText(from);
            dialog.m_pTo->setText(to);
            if (uncheckAll)
                dialog.CheckAll(false);
            dialog.OnOK();
            // A refused OnOK leaves a result other than IDOK, and that is how callers tell refusal
            // from acceptance.
            return dialog.result();
        });
        CSelectColumnsDlg dialog(&m_target);
        return dialog.DoModal();
    }
    CTempHome m_home;
    CTarget m_target;
    CNotifierCapture m_boxes;
};

TEST_F(SelectColumnsQtTest, TheTreeShowsIndexFirstAndTheShownColumnsChecked) {
    CSelectColumnsDlg dialog(&m_target);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_pFrom->text(), QStringLiteral("4294967000"));
    EXPECT_EQ(dialog.m_pTo->text(), QStringLiteral("4294971999"));
    ASSERT_EQ(dialog.m_pTree->topLevelItemCount(), 11);
    EXPECT_EQ(dialog.m_pTree->topLevelItem(0)->text(0), QStringLiteral("Index"));
    // "According to Viewer": hidden columns (-1) first, then by position.
    EXPECT_EQ(dialog.m_pTree->topLevelItem(10)->text(0), QStringLiteral("Message"));
    EXPECT_TRUE(CTreeCtrlEx::GetCheck(dialog.m_pTree->topLevelItem(10)));
    // Changing the sort refills the tree at once, with no further call.
    dialog.m_pSort->setCurrentIndex(1);
    EXPECT_EQ(dialog.m_pTree->topLevelItem(1)->text(0), QStringLiteral("Debug Level"));
    EXPECT_FALSE(CTreeCtrlEx::GetCheck(dialog.m_pTree->topLevelItem(1)));
}

TEST_F(SelectColumnsQtTest, RangesAndColumnsAreCheckedBeforeSaving) {
    struct Case {
        const char* from;
        const char* to;
        bool accepted;
    };
    // In order: equal ends, one number below the first, one past the last, both far outside, and a
    // good range. The last case ends exactly on 4294971999, so the upper limit itself is allowed.
    for (const Case& c : std::vector<Case>{{"4294967000", "4294967000", false},
                                          {"4294966999", "4294967500", false},
                                          {"4294967000", "4294972000", false},
                                          {"0", "0", false},
                                          {"4294967100", "4294971999", true}}) {
        // The captured boxes add up over the cases, so the count is taken before each run; a
        // refusal must add exactly one.
        const size_t boxes = m_boxes.Texts().size();
        const int result = Run(c.from, c.to);
        EXPECT_EQ(result == CThemedDialog::IDOK, c.accepted) << c.from << " " << c.to;
        if (!c.accepted) {
            ASSERT_EQ(m_boxes.Texts().size(), boxes + 1);
            EXPECT_EQ(m_boxes.Texts().back(),
                      std::string("Tracelens:\nYou are saving log index [from:") + c.from +
                          "--to:" + c.to +
                          "] are out of range.(Current whole log range is[4294967000, "
                          "4294971999])");
        }
    }
    // Only the last case was accepted. Its start differs from the log's first number, so this
    // proves that the typed value was passed on, not the default.
    EXPECT_EQ(m_target.from, 4294967100ull);
    EXPECT_EQ(m_target.names, (std::vector<std::string>{"Index", "PC Time", "UE Time",
                                                        "ModuleName", "SubName", "Message"}));
    // Nothing checked keeps the dialog open.
    EXPECT_NE(Run("4294967100", "4294971999", true), CThemedDialog::IDOK);
    // The range is the pair accepted above, so this refusal can only come from the empty column
    // choice.
    EXPECT_EQ(m_boxes.Texts().back(), "Tracelens:\nSaved columns can not be empty!Please reselect!");
}

} // namespace
