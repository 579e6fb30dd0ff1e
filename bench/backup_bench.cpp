// Times the database backup on a main database of 100,000 contracts, in one
// run: the program's backup run (service manager, verbose lines into the
// log, pending name and rename, LOG_BCK row) beside "gbak -b -se service_mgr"
// of the same file, and the program's zip archive of the backup beside
// "zip -9" of the same file. Each figure is the median of several runs; the
// ratios are program / tool.
//
//   backup_bench [contracts] [runs]
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/ui/ScriptedUi.h"
#include "services/backup/BackupNames.h"
#include "services/backup/BackupRunner.h"
#include "services/backup/BackupZip.h"
#include "services/backup/FbBackupService.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

// A register of contracts over ten years with their subject texts.
void writeContracts(int contracts)
{
    static const char* const subjects[] = {"Manutenzione straordinaria della strada comunale",
                                           "Fornitura di arredi per la scuola primaria",
                                           "Servizio di mensa scolastica e trasporto",
                                           "Locazione dell'immobile di via Roma ad uso ufficio",
                                           "Concessione dell'area cimiteriale e restauro"};
    db::Query ins(dm->Database, dm->Transaction,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, "
                  "UTENTE_ID, UFFICIO_ID, DATA_CONTRATTO, IMPONIBILE_CONTRATTO, OGGETTO_CONTRATTO, TESTO_ATTO) values "
                  "(:ID, 'ARC', :ANNO, :ANNO, :NUM, 'C', 1, 1, :DATA, :IMP, :OGG, :TESTO)");
    for (int i = 1; i <= contracts; ++i) {
        const int anno = 2015 + (i - 1) * 10 / contracts;
        ins.bind("ID", i)
            .bind("ANNO", anno)
            .bind("NUM", QString::number(i))
            .bind("DATA", QDate(anno, 1, 1).addDays(i % 360))
            .bind("IMP", 1000.0 + (i % 977) * 13.5)
            .bind("OGG", QStringLiteral("%1, lotto %2").arg(QLatin1String(subjects[i % 5])).arg(i))
            .bind("TESTO", QStringLiteral("Atto %1: %2. Le parti convengono quanto segue.")
                               .arg(i)
                               .arg(QLatin1String(subjects[(i * 7) % 5])));
        ins.execute();
        if (i % 10000 == 0)
            dm->Transaction.commitRetaining();
    }
    dm->Transaction.commitRetaining();
}

bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    // gbak in process with the embedded engine now and then crashes while
    // the engine shuts down, after the backup was written and closed.
    if (p.exitStatus() != QProcess::NormalExit)
        std::fprintf(stderr, "  (%s ended abnormally after its work)\n", qPrintable(program));
    else if (p.exitCode() != 0)
        std::fprintf(stderr, "  %s: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 100000);
    const int runs = bench::argument(argc, argv, 2, 3);

    QTemporaryDir dir;
    ApplicationDir = dir.path() + QLatin1Char('/');
    const QString dbPath = ApplicationDir + QStringLiteral("Database/QRV.FDB");
    QDir().mkpath(ApplicationDir + QStringLiteral("Database"));
    const db::ConnectParams p = bench::createDatabase(dbPath);

    ui::ScriptedUi scripted;  // the run's closing boxes are answered here
    Tdm data;
    data.Database.open(p);
    DatabasePath = dbPath;
    DatabaseServer.clear();
    bench::logInAdmin();

    QElapsedTimer t;
    t.start();
    writeContracts(contracts);
    std::printf("%d contracts written in %s s; database %s MB\n", contracts,
                qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)),
                qPrintable(fixed(static_cast<double>(QFileInfo(dbPath).size()) / 1e6, 1)));

    // The backup alone: without the engine marker the run makes no archive.
    backup::BackupRunner runner(backup::BackupView{});
    const backup::BackupPlan plan = backup::LoadBackupPlan(backup::kOverwrite, QDateTime::currentDateTime());
    backup::PrepareBackupFolders(plan);
    dm->IBttDBDic->close();
    dm->Transaction.commit();
    data.Database.close();
    // The two alternate, so that a change of the machine's load falls on
    // both; gbak is another process, so this one's attachment is let go
    // while it runs (the program's run needs it for its log row).
    bool ok = true;
    const QString gbakFile = ApplicationDir + QStringLiteral("gbak.fbk");
    std::vector<double> programTimes;
    std::vector<double> gbakTimes;
    std::vector<double> gbakVerboseTimes;
    std::vector<double> bareOpenTimes;
    std::vector<double> bareClosedTimes;
    const QString bareFile = ApplicationDir + QStringLiteral("bare.fbk");
    const auto bareCall = [&] {
        QElapsedTimer tb;
        tb.start();
        backup::BackupDatabase({QString(), QStringLiteral("SYSDBA"), QString()}, dbPath, bareFile, [](const QString&) {});
        return static_cast<double>(tb.nsecsElapsed()) / 1e6;
    };
    for (int i = 0; i <= runs; ++i) {  // the first round warms the page cache
        data.Database.open(p);
        QElapsedTimer tp;
        tp.start();
        ok = runner.Run(plan, QStringLiteral("bench")) && ok;
        const double programRound = static_cast<double>(tp.nsecsElapsed()) / 1e6;
        // The service call alone, on this thread, beside the open attachment and without it.
        const double bareOpenRound = bareCall();
        backup::IBttLogBackupsItems()->close();
        backup::IBttLogBackups()->close();
        dm->Transaction.commit();
        data.Database.close();
        const double bareClosedRound = bareCall();
        QFile::remove(gbakFile);
        QElapsedTimer tg;
        tg.start();
        runTool(QStringLiteral("gbak"), {QStringLiteral("-b"), QStringLiteral("-se"), QStringLiteral("service_mgr"),
                                          dbPath, gbakFile, QStringLiteral("-user"), QStringLiteral("SYSDBA")});
        const double gbakRound = static_cast<double>(tg.nsecsElapsed()) / 1e6;
        // The same with its lines, as the program asks for them.
        QFile::remove(gbakFile);
        tg.restart();
        runTool(QStringLiteral("gbak"), {QStringLiteral("-b"), QStringLiteral("-v"), QStringLiteral("-se"),
                                          QStringLiteral("service_mgr"), dbPath, gbakFile, QStringLiteral("-user"),
                                          QStringLiteral("SYSDBA")});
        const double gbakVerboseRound = static_cast<double>(tg.nsecsElapsed()) / 1e6;
        if (i > 0) {
            programTimes.push_back(programRound);
            gbakTimes.push_back(gbakRound);
            gbakVerboseTimes.push_back(gbakVerboseRound);
            bareOpenTimes.push_back(bareOpenRound);
            bareClosedTimes.push_back(bareClosedRound);
        }
    }
    const double programMs = bench::median(programTimes);
    const double gbakMs = bench::median(gbakTimes);
    const double gbakVerboseMs = bench::median(gbakVerboseTimes);
    const qint64 ourSize = QFileInfo(plan.backupName).size();
    const qint64 gbakSize = QFileInfo(gbakFile).size();
    if (!ok || ourSize <= 0 || gbakSize <= 0) {
        std::fprintf(stderr, "backup failed: %s\n", qPrintable(scripted.texts().join(QLatin1Char('\n'))));
        return 1;
    }

    // The archive of that backup file.
    const QString ourZip = ApplicationDir + QStringLiteral("program.zip");
    const QString toolZip = ApplicationDir + QStringLiteral("tool.zip");
    QString why;
    // The two alternate run by run; the ratio is taken per pair of runs.
    const auto zipTimes = bench::alternateMs(runs, {[&] {
                                                        if (!backup::ZipFiles({plan.backupName}, ourZip, {}, &why))
                                                            std::fprintf(stderr, "zip failed: %s\n", qPrintable(why));
                                                    },
                                                    [&] {
                                                        QFile::remove(toolZip);
                                                        runTool(QStringLiteral("zip"),
                                                                {QStringLiteral("-9"), QStringLiteral("-j"),
                                                                 QStringLiteral("-q"), toolZip, plan.backupName});
                                                    }});
    const double zipMs = bench::median(zipTimes[0]);
    const double toolZipMs = bench::median(zipTimes[1]);
    const bench::Spread zipRatio = bench::ratios(zipTimes[0], zipTimes[1]);

    std::printf("%-36s %12s %12s %8s\n", "step", "program ms", "tool ms", "ratio");
    std::printf("%-36s %12s %12s %8s\n", "backup (gbak -b -se service_mgr)", qPrintable(fixed(programMs, 1)),
                qPrintable(fixed(gbakMs, 1)), qPrintable(fixed(programMs / gbakMs, 3)));
    std::printf("%-36s %12s %12s %8s\n", "backup (gbak -b -v -se service_mgr)", qPrintable(fixed(programMs, 1)),
                qPrintable(fixed(gbakVerboseMs, 1)), qPrintable(fixed(programMs / gbakVerboseMs, 3)));
    std::printf("service call alone: %s ms beside the open attachment, %s ms without it\n",
                qPrintable(fixed(bench::median(bareOpenTimes), 1)),
                qPrintable(fixed(bench::median(bareClosedTimes), 1)));
    std::printf("%-36s %12s %12s %8s\n", "archive (zip -9)", qPrintable(fixed(zipMs, 1)),
                qPrintable(fixed(toolZipMs, 1)), qPrintable(bench::spreadText(zipRatio)));
    std::printf("backup files: program %s MB, gbak %s MB; archives: program %s MB, zip %s MB\n",
                qPrintable(fixed(static_cast<double>(ourSize) / 1e6, 1)),
                qPrintable(fixed(static_cast<double>(gbakSize) / 1e6, 1)),
                qPrintable(fixed(static_cast<double>(QFileInfo(ourZip).size()) / 1e6, 1)),
                qPrintable(fixed(static_cast<double>(QFileInfo(toolZip).size()) / 1e6, 1)));
    return 0;
}
