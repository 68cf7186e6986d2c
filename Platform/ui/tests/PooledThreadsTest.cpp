// Qt's pool threads at process exit. A pool thread held on its way out until the Qt core library
// has ended at exit keeps its Qt per-thread data, which the leak checker then reports; with the
// pool ended while the application still exists, nothing is left. Each case runs this program
// again as a child, since it needs a whole application life and process exit.
#include "Platform/ui/PooledThreads.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define POOL_TEST_LEAK_CHECK 1
#endif

extern char** environ;

namespace {

constexpr int kChildLeaked = 3;
constexpr int kChildNotEnded = 4;
constexpr int kChildNoLibraryEnd = 5;

std::atomic<bool> g_child{false};
std::atomic<bool> g_qtKeyGone{false};

int TaskCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// Thread-local destructors run before the thread-specific ones, Qt's among them: this keeps the
// pool thread there until Qt's key is gone, or two seconds have passed.
struct CHoldAtExit {
    ~CHoldAtExit() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!g_qtKeyGone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

int RunChild(int argc, char** argv, bool endPool) {
    g_child = true;
    {
        QCoreApplication app(argc, argv);
        QSemaphore done;
        QThreadPool::globalInstance()->start([&done] {
            thread_local CHoldAtExit hold;
            (void)&hold;
            done.release();
        });
        done.acquire();
        if (endPool && !Platform::EndPooledThreads())
            return kChildNotEnded;
    }
    return kChildNoLibraryEnd; // the check below ends the child first
}

int RunSelf(const char* mode) {
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return -1;
    program[length] = '\0';
    std::string option = std::string("--pool-child=") + mode;
    char* argv[] = {program, option.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The Qt core library drops its per-thread key at process exit; in a child, the held pool thread
// is let go then, given time to leave, and the leak check runs at once.
extern "C" int pthread_key_delete(pthread_key_t key) {
    using Fn = int (*)(pthread_key_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_key_delete"));
    const int result = real(key);
    Dl_info caller{};
    if (g_child && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
        std::strstr(caller.dli_fname, "libQt6Core")) {
        g_qtKeyGone = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (TaskCount() > 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
#ifdef POOL_TEST_LEAK_CHECK
        _exit(__lsan_do_recoverable_leak_check() ? kChildLeaked : 0);
#else
        _exit(0);
#endif
    }
    return result;
}

class PooledThreadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void PoolThreadLeavingAtExit_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("left to the library's end") << QStringLiteral("held") << kChildLeaked;
        QTest::newRow("ended while the application exists") << QStringLiteral("ended") << 0;
    }
    void PoolThreadLeavingAtExit() {
#ifndef POOL_TEST_LEAK_CHECK
        QSKIP("needs the leak checker");
#endif
        QFETCH(QString, mode);
        QFETCH(int, expected);
        QCOMPARE(RunSelf(mode.toUtf8().constData()), expected);
    }

    void EndingTwiceAndWithoutThreads() {
        QVERIFY(Platform::EndPooledThreads());
        QVERIFY(Platform::EndPooledThreads());
        QSemaphore done;
        QThreadPool::globalInstance()->start([&done] { done.release(); });
        done.acquire();
        QVERIFY(Platform::EndPooledThreads());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    }
};

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pool-child=held") == 0)
            return RunChild(argc, argv, false);
        if (std::strcmp(argv[i], "--pool-child=ended") == 0)
            return RunChild(argc, argv, true);
    }
    QCoreApplication app(argc, argv);
    PooledThreadsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PooledThreadsTest.moc"
