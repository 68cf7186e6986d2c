// The owner-drawn button and the themed dialog paint their colours (read from grabs), and the
// start-up, preference and about dialogs store and show what they should.
#include "Cores/services/XmlConfig.h"
#include "ORVA/AboutDlg.h"
#include "ORVA/ButtonST.h"
#include "ORVA/OpenConfigDlg.h"
#include "ORVA/PreferenceDlg.h"
#include "ORVA/Theme.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Paths.h"
#include "Platform/ui/QtUserNotifier.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

namespace {

// Paints buttons and dialogs into images and compares exact colours, then drives the start-up,
// preference and about dialogs through their own methods. Modal runs are answered by a chooser
// that works the dialog and returns its result, so no user is needed. The button tests share one
// active window as parent. The data source and preference tests use the same settings file in the
// home folder.
int CountPixels(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb())
                ++count;
    return count;
}

// grab() renders the widget anew, so a state just set is seen without waiting for a paint event.
QColor PixelAt(QWidget& widget, const QPoint& point) {
    return widget.grab().toImage().pixelColor(point);
}

// Thick strokes hold pixels of the pure text colour. In small, smoothed text they could all be
// blends, and CountPixels takes exact matches only.
QFont BigFont() {
    QFont font;
    font.setPixelSize(22);
    font.setBold(true);
    return font;
}

} // namespace

class DialogsQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the tests. The window has to be active, because a button in an inactive window
    // doesn't get the keyboard focus that the focus checks rely on.
    void initTestCase() {
        m_window.resize(300, 200);
        m_window.show();
        m_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_window));
    }

    // Background colours of a flat button, one state at a time.
    void ButtonPaintsTheColourOfItsState() {
        struct Case {
            const char* state;
            std::function<void(CButtonST&)> apply;
            QColor background;
        };
        // Each case changes a new button in one way. Resting and disabled share one background,
        // and hovered, pressed and the set check box share another; the check-box case uses the
        // indeterminate state, so that state too must paint as set.
        const std::vector<Case> cases = {
            {"resting", [](CButtonST&) {}, QColor(119, 138, 169)},
            {"hovered",
             [](CButtonST& b) {
                 // The event is sent straight to the button, so the test doesn't depend on where
                 // the real pointer is.
                 QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                 QCoreApplication::sendEvent(&b, &enter);
             },
             QColor(41, 49, 61)},
            {"focused", [](CButtonST& b) { b.setFocus(); }, QColor(34, 41, 51)},
            {"pressed", [](CButtonST& b) { b.setDown(true); }, QColor(41, 49, 61)},
            {"checked check box",
             [](CButtonST& b) {
                 b.SetCheckBoxMode(true);
                 b.SetCheck(CButtonST::BST_INDETERMINATE);
             },
             QColor(41, 49, 61)},
            {"disabled", [](CButtonST& b) { b.setEnabled(false); }, QColor(119, 138, 169)},
        };
        for (const Case& c : cases) {
            CButtonST button(QStringLiteral("OK"), &m_window);
            button.setGeometry(10, 10, 120, 32);
            button.show();
            c.apply(button);
            // The point (8, 8) lies inside the button, clear of the edge where a hovered one draws
            // its raised frame.
            QCOMPARE(PixelAt(button, QPoint(8, 8)).rgb(), c.background.rgb());
        }
    }

    void HoverEndsWhenThePointerLeaves() {
        CButtonST button(QStringLiteral("OK"), &m_window);
        button.setGeometry(10, 10, 120, 32);
        button.show();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&button, &enter);
        QVERIFY(button.IsHovered());
        // The raised frame of a hovered flat button: highlight at the top-left edge.
        QCOMPARE(PixelAt(button, QPoint(5, 0)).rgb(), Theme::Highlight3D().rgb());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        QVERIFY(!button.IsHovered());
        // The same edge pixel is back to the resting background: the frame goes together with the
        // hover state.
        QCOMPARE(PixelAt(button, QPoint(5, 0)).rgb(), QColor(119, 138, 169).rgb());
    }

    // A disabled caption is embossed in the edge colours and takes none of the state colours.
    void DisabledCaptionIsEmbossed() {
        CButtonST button(QStringLiteral("HHHH"), &m_window);
        button.setFont(BigFont());
        button.setGeometry(10, 10, 160, 40);
        button.show();
        // Shows first that the caption's colour can be found while the button is enabled. Without
        // this, the count of 0 below would also pass for a caption that was never painted.
        QVERIFY(CountPixels(button.grab().toImage(), Theme::LightText()) > 0);
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        QCOMPARE(CountPixels(disabled, Theme::LightText()), 0);
        // Embossing needs both edge colours, so finding only one of them is not enough.
        QVERIFY(CountPixels(disabled, Theme::Highlight3D()) > 0);
        QVERIFY(CountPixels(disabled, Theme::Shadow3D()) > 0);
    }

    void CheckBoxButtonTogglesOnEachClick() {
        CButtonST button(QStringLiteral("Auto"), &m_window);
        button.setGeometry(10, 10, 120, 32);
        button.show();
        button.SetCheck(CButtonST::BST_CHECKED); // no check-box mode: ignored
        QCOMPARE(button.GetCheck(), 0);
        button.SetCheckBoxMode(true);
        // A real press and release go through the button's own event handling, unlike SetCheck,
        // and take the state from 0 to 1 and back to 0.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(button.GetCheck(), 1);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(button.GetCheck(), 0);
        QVERIFY(button.hasFocus()); // a click takes the focus
    }

    void ColourChangeOfTheSystemRestoresTheButtonColours() {
        CButtonST button(QStringLiteral("OK"), &m_window);
        // Red is set and read back first; otherwise the default found after the event could just
        // mean that SetColor had done nothing.
        button.SetColor(CButtonST::BTNST_COLOR_BK_OUT, Qt::red);
        QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_BK_OUT), QColor(Qt::red));
        QEvent change(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(&button, &change);
        QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_BK_OUT), QColor(119, 138, 169));
        // This colour was not changed, and it must still have its default after the reset.
        QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_FG_FOCUS), QColor(245, 245, 245));
    }

    void ThemedDialogColoursItsControls() {
        CThemedDialog dialog(1);
        auto* check = new QCheckBox(QStringLiteral("Chk"), &dialog);
        auto* label = new QLabel(QStringLiteral("HHHH"), &dialog);
        label->setFont(BigFont());
        auto* edit = new QLineEdit(QStringLiteral("HHHH"), &dialog);
        edit->setReadOnly(true);
        edit->setFont(BigFont());
        auto* other = new QProgressBar(&dialog);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(12, 12, 12, 12);
        for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(label),
                           static_cast<QWidget*>(edit), static_cast<QWidget*>(other)})
            layout->addWidget(w);
        dialog.resize(320, 220);
        // The controls were added after the dialog was constructed, so it is showing it that gives
        // them their look.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        const QImage image = dialog.grab().toImage();
        // (3, 3) lies within the layout's margin of 12 pixels, where no control covers the
        // dialog's own background.
        QCOMPARE(image.pixelColor(3, 3).rgb(), Theme::Face().rgb());
        const QRect box = check->geometry();
        // The layout stretches the check box over the width between the margins, 320 - 2 * 12 =
        // 296 pixels, so a point 3 pixels from its right edge is well past the short caption.
        QCOMPARE(image.pixelColor(box.right() - 3, box.center().y()).rgb(),
                 QColor(119, 138, 169).rgb());
        QVERIFY(CountPixels(image.copy(label->geometry()), Theme::LightText()) > 0);
        QVERIFY(CountPixels(image.copy(edit->geometry()), Theme::LightText()) > 0);
        // Qt sets this attribute on a widget that is given a palette of its own, so its absence
        // shows that the theme passed the progress bar over.
        QVERIFY(!other->testAttribute(Qt::WA_SetPalette)); // left to its default painting
    }

    void DataSourceChoiceIsStoredAndPreselected() {
        const std::string file = Platform::JoinPath(Platform::HomeFolder(), "config/orva.xml");
        QFile::remove(QString::fromStdString(file)); // a run before this one left its choice
        // The cast holds because the only dialog run while this chooser is set is a
        // COpenConfigDlg.
        CThemedDialog::SetModalChooser([](CThemedDialog& d) {
            auto& dialog = static_cast<COpenConfigDlg&>(d);
            // QVERIFY leaves its function with a plain return, which a lambda returning int can't
            // contain, so it gets a small one of its own. A failure is recorded there and the
            // steps below still run.
            [&] { QVERIFY(dialog.IsOnlineSelected()); }(); // the default is a live device
            dialog.SelectOnline(false);
            dialog.OnOK();
            return dialog.result();
        });
        {
            COpenConfigDlg dialog(file);
            QCOMPARE(dialog.DoModal(), int(CThemedDialog::IDOK));
        }
        // The chooser is static and would go on answering the modal runs of later tests.
        CThemedDialog::SetModalChooser({});
        QFile written(QString::fromStdString(file));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("<IsOnline>false</IsOnline>"));

        // A second dialog on the same file has to find the stored choice. OnInitDialog is called
        // directly, as no modal run is needed to preselect it.
        COpenConfigDlg again(file);
        QVERIFY(again.OnInitDialog());
        QVERIFY(!again.IsOnlineSelected());
        QVERIFY(!again.AreLinkControlsEnabled());
        again.SelectOnline(true);
        QVERIFY(again.AreLinkControlsEnabled());
    }

    void PreferenceStoresOnlyCheckedValues() {
        CXmlConfig::Instance(Platform::JoinPath(Platform::HomeFolder(), "config/orva.xml").c_str());
        Platform::CQtUserNotifier notifier;
        Platform::SetUserNotifier(&notifier);
        std::vector<std::string> messages;
        Platform::CQtUserNotifier::SetChooser(
            [&messages](const std::string& text, const std::string&, unsigned) {
                messages.push_back(text);
                return Platform::IDOK;
            });
        // Both start with values that fail the checks below, so a chooser that never ran can't
        // pass unnoticed.
        int firstResult = -1;
        bool dependentWhileOff = true;
        CThemedDialog::SetModalChooser([&](CThemedDialog& d) {
            auto& dialog = static_cast<CPreferenceDlg&>(d);
            dialog.SetAutoSave(false);
            dependentWhileOff = dialog.AreDependentControlsEnabled();
            dialog.SetAutoSave(true);
            // One above the largest size allowed, 1000, so the first OnOK has to refuse it.
            dialog.SetSizeText(QStringLiteral("1001"));
            dialog.SetFolderText(QStringLiteral(" /tmp/My Logs "));
            dialog.OnOK(); // refused: the dialog stays open
            // Still 0, since EndDialog was not reached; an accepted dialog would give IDOK, which
            // is 1.
            firstResult = dialog.result();
            dialog.SetSizeText(QStringLiteral(" 200 "));
            dialog.OnOK();
            return dialog.result();
        });
        CPreferenceDlg dialog;
        QCOMPARE(dialog.DoModal(), int(CThemedDialog::IDOK));
        CThemedDialog::SetModalChooser({});
        // The notifier is a local object, so the global pointer to it is cleared before it goes
        // out of scope.
        Platform::SetUserNotifier(nullptr);

        QVERIFY(!dependentWhileOff);
        QCOMPARE(firstResult, 0);
        // Exactly one message: the refused 1001 raised it, and the accepted 200 raised none.
        QCOMPARE(messages, (std::vector<std::string>{
                               "Too big file size value is set, Make sure that the value is not "
                               "more than 1000!"}));
        CXmlConfig* config = CXmlConfig::Instance();
        QVERIFY(config->GetAttributeBool("Common\\AutoSave", false));
        // The blanks around " 200 " are no obstacle, and below the folder loses its outer blanks
        // but keeps the one inside the name.
        QCOMPARE(config->GetAttributeLong("Common\\MaxSaveFileSize", 0), 200L);
        QCOMPARE(config->GetAttributeText("Common\\AutoSaveFolder", ""),
                 std::string("/tmp/My Logs"));
    }

    void AboutShowsTheVersionOnlyWithBothNames() {
        QCOMPARE(CAboutDlg::VersionOf("ORVA", "1.0.0"), QStringLiteral("1.0.0"));
        // Either name being empty is enough to give an empty version.
        QCOMPARE(CAboutDlg::VersionOf("", "1.0.0"), QString());
        QCOMPARE(CAboutDlg::VersionOf("ORVA", ""), QString());
        CAboutDlg about;
        QVERIFY(about.OnInitDialog());
        QCOMPARE(about.VersionText(), QStringLiteral(ORVA_PRODUCT_VERSION));
    }

private:
    // Parent of the buttons, which are local to their tests: each is destroyed first and takes
    // itself off the window, so the window doesn't delete it.
    QWidget m_window;
};

QTEST_MAIN(DialogsQtTest)
#include "DialogsQtTest.moc"
