// tracelist: opens a log in the trace viewer's real list, answering the loaded-log query itself,
// and prints "shown <rows> <first> <last>" for every page it shows.
//   tracelist <log> [--db reports.txt] [--goto n] [--grab file.ppm] [--exit]
#include "Cores/database/ConverterManager.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/Paths.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/TraceShellCtrl.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The loader's answer: the log given on the command line is the loaded one.
class CLoadedLog : public ImcListener {
public:
    // Registers for the loaded-log query only; the object must exist before the viewer asks.
    explicit CLoadedLog(std::string path) : m_path(std::move(path)) {
        m_receiver.Listen(IMC_GET_LOADEDLOGINF);
        m_receiver.Register(this);
    }
    // Unregistering keeps the receiver from being left pointing at a destroyed listener.
    ~CLoadedLog() override { m_receiver.Unregister(); }
    long OnMessageReceived(CMessage* pMsg) override {
        // The answer is written into the message itself, where the sender finds it. For another
        // type the cast gives null and the message stays as it was.
        if (auto* m = dynamic_cast<CMsgGetLoadedLogInf*>(pMsg)) {
            m->m_nErrCode = 0;
            m->m_bLoaded = true;
            m->m_strLogPath = m_path;
            m->m_arrDevices = {0};
            m->m_arrFlags = {1};
        }
        return 0;
    }

private:
    CMessageReceiver m_receiver;
    std::string m_path;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tracelist <log> [--db reports.txt] [--goto n] [--grab file.ppm] [--exit]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    std::string log = argv[1], db, grab;
    bool exitAfter = false, haveGoto = false;
    unsigned long long gotoIndex = 0;
    // An option with a value takes the next argument through ++i. As the last argument it has no
    // value and falls through to the usage text.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--db" && i + 1 < argc) {
            db = argv[++i];
        } else if (a == "--goto" && i + 1 < argc) {
            char* end = nullptr;
            // strtoull sets errno on overflow but never clears it, so an old value has to go
            // first. The check of *end turns down trailing text such as "12x".
            errno = 0;
            gotoIndex = std::strtoull(argv[++i], &end, 10);
            if (errno || *end)
                return Usage();
            haveGoto = true;
        } else if (a == "--grab" && i + 1 < argc) {
            grab = argv[++i];
        } else if (a == "--exit") {
            exitAfter = true;
        } else {
            return Usage();
        }
    }
    QApplication app(argc, argv);
    CXmlConfig::Instance(
        Platform::JoinPath(Platform::JoinPath(Platform::HomeFolder(), "config"), "orva.xml")
            .c_str());
    if (!db.empty() && !CConverterManager::Instance(0)->LoadDataBase(db)) {
        std::fprintf(stderr, "tracelist: cannot load %s\n", db.c_str());
        return 1;
    }
    CLoadedLog answer(log);
    int status = 0;
    {
        // The list and the shell live in this inner block, so both are gone before the converter
        // manager is deleted below.
        CLogViewListCtrl list;
        list.InitFont();
        list.resize(1400, 800);
        list.show();
        CTraceShellCtrl shell(&list);
        int pages = 0;
        // The callback holds the local variables by reference, which works because the event loop
        // ends before they go out of scope.
        shell.SetPageShown([&](int rows, uint64_t first, uint64_t last) {
            std::printf("shown %d %llu %llu\n", rows, static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(last));
            // Flushed for each page, so a program reading through a pipe sees the line at once.
            std::fflush(stdout);
            ++pages;
            // With --goto the first page only triggers the jump, put off until this callback has
            // returned. Grabbing and quitting wait for the page that the jump shows.
            if (pages == 1 && haveGoto) {
                QTimer::singleShot(0, [&] { shell.Offline()->GotoIndex(gotoIndex); });
                return;
            }
            // After the page's own follow-ups (the go-to selection) have run.
            QTimer::singleShot(0, &app, [&] {
                if (!grab.empty() &&
                    !list.grab().toImage().save(QString::fromStdString(grab), "PPM"))
                    std::fprintf(stderr, "tracelist: cannot write %s\n", grab.c_str());
                if (exitAfter)
                    QApplication::quit();
            });
        });
        shell.Start(false);
        // The event loop starts only with a loaded log; otherwise the program would sit there with
        // an empty list.
        if (!shell.Offline() || !shell.Offline()->GetLoader()->IsLoaded()) {
            std::fprintf(stderr, "tracelist: cannot open %s\n", log.c_str());
            status = 1;
        } else {
            status = app.exec();
        }
    }
    CConverterManager::DeleteInstance(0);
    return status;
}
