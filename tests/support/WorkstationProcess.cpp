/*
 * Drives a child process by lines: commands go to its standard input, answers come back from its
 * standard output. The constructor takes the first line, which must be "ready", so later calls to
 * answer() see only replies to commands. Replies carry no tag and are matched to commands by order
 * alone.
 */
#include "support/WorkstationProcess.h"
#include "support/FbServer.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <stdexcept>

namespace qrv::test {

WorkstationProcess::WorkstationProcess(const FbServer& server, const QString& databasePath)
{
    const QByteArray program = qgetenv("QRV_WORKSTATION");
    if (program.isEmpty())
        throw std::runtime_error("QRV_WORKSTATION not set: run the tests through ctest");
    const db::ConnectParams p = server.workstation(databasePath);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QRV_WS_PASSWORD"), p.password);
    process_.setProcessEnvironment(env);
    // Error output goes to the test's own stderr and so cannot mix with the answer lines.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromLocal8Bit(program), {p.database, p.userName});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("the workstation process did not start");
    const QString first = answer(60000);
    if (first != QLatin1String("ready"))
        throw std::runtime_error(("the workstation did not attach: " + first).toStdString());
}

WorkstationProcess::~WorkstationProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.write("quit\n");
    process_.closeWriteChannel();
    // A process that has not ended 10 seconds after "quit" and end of input is killed.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void WorkstationProcess::send(const QString& command)
{
    process_.write((command + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(10000);
}

QString WorkstationProcess::answer(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // A complete line already buffered is returned even if the process has since ended. Each wait
    // is at most a second: with 2500 ms and no output, about 1000, 1000 and 500.
    while (!process_.canReadLine()) {
        if (process_.state() == QProcess::NotRunning)
            throw std::runtime_error("the workstation process ended");
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            throw std::runtime_error("no answer from the workstation process");
        process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 1000)));
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
}

} // namespace qrv::test
