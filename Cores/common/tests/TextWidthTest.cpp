// Column widths from the window's font: wide enough for every text, measured with the window's
// font rather than the one passed, and nothing but the overhang for an empty text.
#include "Cores/common/TextWidth.h"

#include <QFontMetrics>
#include <QTest>
#include <QWidget>

namespace {
QFont Sized(int pixels, bool italic = false) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setItalic(italic);
    return font;
}
} // namespace

class TextWidthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void WideEnoughForTheTextInTheWindowsFont() {
        const QString texts[] = {QStringLiteral("i"), QStringLiteral("W"),
                                 QStringLiteral("WWWWWWWW"), QStringLiteral("Mixed text 0123"),
                                 QString::fromUtf8("\xe6\xbc\xa2\xe5\xad\x97 trace")};
        for (const QFont& windowFont : {Sized(9), Sized(14), Sized(30), Sized(14, true)}) {
            QWidget window;
            window.setFont(windowFont);
            const QFontMetrics metrics(window.font());
            for (const QString& text : texts) {
                const int width = GetActualTextWidth(&window, text, Sized(6));
                QVERIFY2(width >= metrics.horizontalAdvance(text), qPrintable(text));
                QVERIFY2(width >= metrics.boundingRect(text).right(), qPrintable(text));
            }
        }
    }

    void TheWindowsFontMeasuresNotTheArgument() {
        QWidget small, large;
        small.setFont(Sized(10));
        large.setFont(Sized(40));
        const QString text = QStringLiteral("Message name");
        QVERIFY(GetActualTextWidth(&large, text, Sized(10)) >
                GetActualTextWidth(&small, text, Sized(40)));
        QCOMPARE(GetActualTextWidth(&small, text, Sized(40)),
                 GetActualTextWidth(&small, text, Sized(10)));
        // Without a window the application's font measures, as a window left at its default.
        QWidget plain;
        QCOMPARE(GetActualTextWidth(nullptr, text, Sized(40)),
                 GetActualTextWidth(&plain, text, Sized(40)));
    }

    void EmptyTextIsOnlyTheOverhang() {
        QWidget window;
        window.setFont(Sized(20));
        const int empty = GetActualTextWidth(&window, QString(), window.font());
        QVERIFY(empty >= 0);
        QVERIFY(empty < GetActualTextWidth(&window, QStringLiteral("i"), window.font()));
    }
};

QTEST_MAIN(TextWidthTest)
#include "TextWidthTest.moc"
