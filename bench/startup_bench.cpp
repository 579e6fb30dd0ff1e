// The program's start to its login window, against an empty Qt window on the
// same display: each started as a process of its own, in turn (the first
// side rotating run by run), timed from the start of the process to its
// first paint (the program's probe, QRV_STARTUP_PROBE, ends it there). The
// program runs from a folder of its own on the embedded engine, its
// database created by an untimed first start. Beside the totals, the time
// before main() (loading the libraries), inside it, and the process's CPU
// time to the paint (which a loaded machine spreads less).
//
//   xvfb-run -a build/bench/startup_bench [runs=10]
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

struct Start {
    double total = 0;   // from the process's start to its first paint (ms)
    double inMain = 0;  // of which inside main()
    double cpu = 0;     // the process's CPU time to its first paint (ms)
};

// Starts the program and waits for its first paint; exits on failure.
Start startOnce(const QString& program, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    QByteArray line;
    while (!line.contains('\n')) {
        if (!p.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s did not paint: %s\n", qPrintable(program), line.constData());
            std::exit(1);
        }
        line += p.readAllStandardOutput();
    }
    Start s;
    s.total = static_cast<double>(t.nsecsElapsed()) / 1e6;
    const QList<QByteArray> words = line.trimmed().split(' ');
    s.inMain = words.value(words.size() - 2).toDouble();
    s.cpu = words.last().toDouble();
    p.waitForFinished(10000);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment(false);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::printf("no display: offscreen (run under xvfb-run -a for a display)\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication app(argc, argv);
    const int runs = bench::argument(argc, argv, 1, 10);

    // The program installed in a folder of its own, on the embedded engine.
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QString program = folder + QStringLiteral("qrv");
    // A hard link: the program finds its folder from the path it was started by.
    if (::link(QRV_PROGRAM, QFile::encodeName(program).constData()) != 0)
        QFile::copy(QStringLiteral(QRV_PROGRAM), program);
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libfbclient.so.2", "/usr/lib/libfbclient.so.2"})
        if (QFile::exists(QLatin1String(lib)) && QFile::link(QLatin1String(lib), folder + QStringLiteral("libfbembed.so")))
            break;
    QDir().mkpath(folder + QStringLiteral("Database"));
    QFile::copy(QStringLiteral(QRV_SOURCE_DIR "/data/qrv-deploy.ini.example"), folder + QStringLiteral("qrv-deploy.ini"));
    QFile::setPermissions(folder + QStringLiteral("qrv-deploy.ini"), QFile::ReadOwner | QFile::WriteOwner);
    qputenv("QRV_STARTUP_PROBE", "1");
    const QString empty = QStringLiteral(QRV_EMPTY_WINDOW);

    // Untimed: the database created, the files in the page cache.
    startOnce(program, folder);
    startOnce(empty, folder);
    if (!QFile::exists(folder + QStringLiteral("Database/QRV.FDB"))) {
        std::fprintf(stderr, "the program did not create its database\n");
        return 1;
    }
    std::vector<Start> prog, win;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            prog.push_back(startOnce(program, folder));
            win.push_back(startOnce(empty, folder));
        } else {
            win.push_back(startOnce(empty, folder));
            prog.push_back(startOnce(program, folder));
        }
    }
    const auto column = [](const std::vector<Start>& v, bool inMain) {
        std::vector<double> out;
        for (const Start& s : v)
            out.push_back(inMain ? s.inMain : s.total);
        return out;
    };
    const auto cpu = [](const std::vector<Start>& v) {
        std::vector<double> out;
        for (const Start& s : v)
            out.push_back(s.cpu);
        return out;
    };
    const auto before = [](const std::vector<Start>& v) {
        std::vector<double> out;
        for (const Start& s : v)
            out.push_back(s.total - s.inMain);
        return out;
    };
    std::printf("start to the first paint, medians of %d alternated runs (platform %s)\n", runs,
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-28s %10s %14s %12s %10s\n", "", "total", "before main", "in main", "CPU");
    const auto row = [&](const char* name, const std::vector<Start>& v) {
        std::printf("%-28s %10s %14s %12s %10s\n", name, qPrintable(fixed(bench::median(column(v, false)), 1)),
                    qPrintable(fixed(bench::median(before(v)), 1)), qPrintable(fixed(bench::median(column(v, true)), 1)),
                    qPrintable(fixed(bench::median(cpu(v)), 1)));
    };
    row("login window of the program", prog);
    row("empty Qt window", win);
    std::printf("program / empty window: %s, CPU %s\n",
                qPrintable(bench::spreadText(bench::ratios(column(prog, false), column(win, false)))),
                qPrintable(bench::spreadText(bench::ratios(cpu(prog), cpu(win)))));
    return 0;
}
