// The application object's message loop: an exception in a handler is caught and the loop goes
// on, and a window message that arrives after the main window is gone is dropped.
#include "Cores/services/CrashDump.h"
#include "ORVA/ORVAApp.h"
#include "Platform/ui/WindowMessage.h"

#include <QDialog>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <vector>

using namespace Platform;

namespace {

const QEvent::Type kThrowing = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type kRecorded = static_cast<QEvent::Type>(QEvent::User + 2);

class CFragileObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == kThrowing)
            throw std::runtime_error("handler failed");
        if (e->type() == kRecorded) {
            ++m_handled;
            return true;
        }
        return QObject::event(e);
    }
    int m_handled = 0;
};

class CWindow : public QObject, public IWindowMessageHandler {
public:
    CWindow() : m_registration(this, this) {}
    LRESULT OnWindowMessage(uint32_t message, WPARAM, LPARAM) override {
        m_received.push_back(message);
        return 0;
    }
    WindowHandle Handle() const { return m_registration.Handle(); }
    std::vector<uint32_t> m_received;

private:
    CWindowRegistration m_registration;
};

CORVAApp* g_app = nullptr;

} // namespace

class AppQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ExceptionInAHandlerDoesNotEndTheLoop() {
        CFragileObject object;
        QCoreApplication::postEvent(&object, new QEvent(kThrowing));
        QCoreApplication::postEvent(&object, new QEvent(kRecorded));
        QCoreApplication::processEvents();
        QCOMPARE(object.m_handled, 1);
        QVERIFY(!CrashDump::LastDumpPath().empty()); // the failure left its report
    }

    void MessagesAfterTheMainWindowAreDropped() {
        struct Case {
            bool mainWindowAlive;
            size_t delivered;
            int released;
        };
        for (const Case& c : {Case{true, 1, 0}, Case{false, 0, 1}}) {
            CWindow target;
            auto main = std::make_unique<CWindow>();
            SetMainWindow(main->Handle());
            if (!c.mainWindowAlive)
                main.reset();
            int released = 0;
            QTimer::singleShot(0, g_app, [&] {
                PostWindowMessage(target.Handle(), WM_USER + 7, 0, 0, [&released] { ++released; });
                QTimer::singleShot(0, g_app, [] { QCoreApplication::quit(); });
            });
            g_app->Run();
            QCOMPARE(target.m_received.size(), c.delivered);
            QCOMPARE(released, c.released);
        }
    }

    // A signal's close while a window method waits in a modal loop: the loop is ended first (the
    // window it belongs to was otherwise destroyed under it), also when the modal opens another.
    void ACloseBySignalEndsTheModalWindowsFirst() {
        QDialog outer;
        QDialog inner(&outer);
        int innerResult = -1;
        bool gaveUp = false;
        QTimer::singleShot(0, &outer, [&] {
            QTimer::singleShot(0, &inner, [&] { g_app->CloseOnSignal(); });
            innerResult = inner.exec();
        });
        // Guards the test from hanging when nothing ends the loops.
        QTimer::singleShot(10000, &outer, [&] {
            gaveUp = true;
            inner.reject();
            outer.reject();
        });
        const int outerResult = outer.exec();
        QVERIFY(!gaveUp);
        QCOMPARE(innerResult, static_cast<int>(QDialog::Rejected));
        QCOMPARE(outerResult, static_cast<int>(QDialog::Rejected));
    }
};

int main(int argc, char** argv) {
    CORVAApp app(argc, argv);
    g_app = &app;
    AppQtTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AppQtTest.moc"
