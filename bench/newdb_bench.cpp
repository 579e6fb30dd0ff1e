// Times the creation of a new main database with the whole schema and the
// reference data, as the program does on its first start.
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qrv::bench::prepareEnvironment(false);
    const int runs = qrv::bench::argument(argc, argv, 1, 5);
    QTemporaryDir dir;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const QString path = dir.filePath(QStringLiteral("bench%1.fdb").arg(i));
        QElapsedTimer t;
        t.start();
        qrv::bench::createDatabase(path);
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QFile::remove(path);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("new database with schema and reference data: %d runs, min %s ms, median %s ms, max %s ms\n", runs,
                qPrintable(qrv::bench::fixed(ms.front(), 0)), qPrintable(qrv::bench::fixed(ms[ms.size() / 2], 0)),
                qPrintable(qrv::bench::fixed(ms.back(), 0)));
    return 0;
}
