// The program ends in order on SIGTERM, SIGINT and SIGHUP (what the desktop
// sends at logout and shut-down, Ctrl+C, a closed terminal), whenever the
// request comes: open dialogs are cancelled, the settings written whole or
// not at all, the databases detached, status 0, within a few seconds.
//
// The first tests run the real program: a program folder is laid out in a
// temporary folder (the program, the embedded engine's marker, the
// deployment file, a settings file, a copy of the template database as
// Database/QRV.FDB), the program logs in through its unattended-login file
// (the login dialog filled and "Connetti" pressed, the whole login run),
// and the signal comes at a moment of the start: pending before the
// program's first line, or sent by the program to itself when it passes a
// named moment (QRV_SIGNAL_AT, ui::passMoment).

#include "mainwindow_fixture.h"
#include "core/settings/LocalSettings.h"
#include "core/db/Query.h"
#include "shell/TdlgUserLogin.h"
#include "support/QtApp.h"
#include "support/TestDb.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace qrv;
using namespace qrv::test;

namespace {

// The program built beside the tests.
QString programPath()
{
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {here + QStringLiteral("/../qrv"), here + QStringLiteral("/qrv")})
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    return {};
}

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    QFile::setPermissions(path, permissions);
}

// The settings file the program finds at its start: a look chosen at an
// earlier run, a comment and a key of another program that must survive.
const QByteArray kSettingsBefore =
    "[DATABASE]\r\nUSERNAME=ADMIN\r\n; scritto a mano\r\n[USER_SETTINGS]\r\nAPPL_STYLE=4\r\n"
    "PRIMAESECUZIONE=1\r\n[ALTRO]\r\nCHIAVE=VALORE\r\n";

// A program folder ready for a start on the embedded engine; the login file
// holds the administrator's password, or a wrong one.
void layOutProgramFolder(const QString& dir, bool wrongPassword = false)
{
    const QString program = programPath();
    ASSERT_FALSE(program.isEmpty()) << "the program qrv was not built beside the tests";
    // The program takes its folder from its own file: a hard link (or a copy) lives here.
    const QString target = dir + QStringLiteral("/qrv");
    if (::link(QFile::encodeName(program).constData(), QFile::encodeName(target).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(program, target));
    }
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    writeFile(dir + QStringLiteral("/libfbembed.so"), {}, owner);
    writeFile(dir + QStringLiteral("/qrv-deploy.ini"),
              "[DEPLOY]\r\nCIPHER_KEY=739154826037\r\nADMIN_USER=ADMIN\r\nDB_USER=SYSDBA\r\nDB_PASSWORD=masterkey\r\n",
              owner);
    writeFile(dir + QStringLiteral("/qrv.ini"), kSettingsBefore, owner);
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("Database")));
    ASSERT_TRUE(QFile::copy(templatePath(), dir + QStringLiteral("/Database/QRV.FDB")));
    QFile::setPermissions(dir + QStringLiteral("/Database/QRV.FDB"), owner);
    writeFile(dir + QStringLiteral("/login.ini"),
              QByteArray("[LOGIN]\nUSER=") + kAdminUser + "\nPASSWORD=" +
                  (wrongPassword ? QByteArray("non-questa") : QByteArray(kAdminPassword)) + "\n",
              owner);
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The program started in the folder; the environment's QRV_SIGNAL_AT names
// the moment when it signals itself, and pendingSignal (when not 0) is
// pending and blocked already when the program's first line runs.
void startProgram(QProcess& program, const QString& dir, const QString& signalAt, int pendingSignal = 0)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QLatin1String(kUnattendedLoginVariable), dir + QStringLiteral("/login.ini"));
    env.remove(QStringLiteral("QRV_SIGNAL_AT"));
    if (!signalAt.isEmpty())
        env.insert(QStringLiteral("QRV_SIGNAL_AT"), signalAt);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    if (pendingSignal != 0)
        program.setChildProcessModifier([pendingSignal] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, pendingSignal);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            ::kill(::getpid(), pendingSignal);
        });
    program.start(dir + QStringLiteral("/qrv"), {});
}

// The program ended by itself within the bound, with status 0.
void expectEndedInOrder(QProcess& program, int boundMs)
{
    const bool ended = program.waitForFinished(boundMs);
    if (!ended) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end within " << boundMs << " ms";
        return;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the program crashed";
    EXPECT_EQ(program.exitCode(), 0);
}

// What the program folder holds after the end: the settings file as it was
// or written whole (every section the program writes, the other program's
// key and the comment kept), no temporary copy beside it, and databases
// that open and answer.
void expectNothingHalfWritten(const QString& dir)
{
    const QStringList settings = QDir(dir).entryList({QStringLiteral("qrv.ini*"), QStringLiteral(".qrv.ini*")},
                                                     QDir::Files | QDir::Hidden);
    EXPECT_EQ(settings, QStringList{QStringLiteral("qrv.ini")});
    QFile ini(dir + QStringLiteral("/qrv.ini"));
    EXPECT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    if (text != kSettingsBefore) {
        for (const char* whole : {"[DATABASE]", "[USER_SETTINGS]", "[CLOUD]", "[DIRECTORY]", "[PROXY]", "[TSA]",
                                  "[SMARTCARD]", "CHIAVE=VALORE", "; scritto a mano", "APPL_STYLE=4"})
            EXPECT_TRUE(text.contains(whole)) << whole << " missing from\n" << text.constData();
    }

    QStringList databases{QStringLiteral("QRV.FDB")};
    databases += QDir(dir + QStringLiteral("/Database")).entryList({QStringLiteral("QRVFS_*.FDB")}, QDir::Files);
    for (const QString& name : databases) {
        SCOPED_TRACE(name.toStdString());
        try {
            db::Database database;
            database.open(localParams(dir + QStringLiteral("/Database/") + name));
            db::Transaction tr(database);
            const QString table = name == QLatin1String("QRV.FDB") ? QStringLiteral("UTENTI") : QStringLiteral("FILES");
            EXPECT_GE(db::Query::scalar(database, tr, QStringLiteral("select count(*) from ") + table).toInt(),
                      table == QLatin1String("UTENTI") ? 1 : 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the database does not open and answer: " << e.what();
        }
    }
}

} // namespace

// A termination request at any moment of the start ends the program in
// order: status 0 within a few seconds, nothing half-written.
TEST(TerminateSignal, EveryMomentOfTheStartEndsInOrder)
{
    ensureApp();
    const struct {
        const char* what;
        const char* signalAt;   // the moment the program signals itself at
        int pendingSignal;      // or a signal pending before its first line
        bool wrongPassword;
    } cases[] = {
        {"SIGTERM before the program's first line", "", SIGTERM, false},
        {"SIGINT before the program's first line", "", SIGINT, false},
        {"SIGHUP before the program's first line", "", SIGHUP, false},
        {"the application object made", "app", 0, false},
        {"the data module made", "data", 0, false},
        {"the login window paints", "login-painted", 0, false},
        {"the main window made", "main-window", 0, false},
        {"the main window asks for the login", "login-request", 0, false},
        {"the idle window docked as the main window is made", "workspace#1", 0, false},
        {"the idle window docked as the main window asks for the login", "workspace#2", 0, false},
        {"the contract list docked after the login", "workspace#3", 0, false},
        {"SIGTERM after a failed login, database attached", "message+300", 0, true},
        {"SIGINT after a failed login, database attached", "message+300:SIGINT", 0, true},
        {"SIGHUP after a failed login, database attached", "message+300:SIGHUP", 0, true},
        {"the start-up after the login done", "session", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(layOutProgramFolder(dir.path(), c.wrongPassword));
        QProcess program;
        startProgram(program, dir.path(), QString::fromLatin1(c.signalAt), c.pendingSignal);
        ASSERT_TRUE(program.waitForStarted(10000));
        // A bound for a hang, well above the few seconds the end takes.
        expectEndedInOrder(program, 15000);
        expectNothingHalfWritten(dir.path());
    }
}

// A step of the start that does not come back to the event loop (here the
// wait for an update that another program is installing in the folder)
// does not hold the end: the program ends within a few seconds, status 0,
// the folder as it was.
TEST(TerminateSignal, AStartThatWaitsEndsWithinSeconds)
{
    ensureApp();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(layOutProgramFolder(dir.path()));
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    QProcess program;
    startProgram(program, dir.path(), QString());
    ASSERT_TRUE(program.waitForStarted(10000));
    QThread::msleep(700);
    ASSERT_EQ(program.state(), QProcess::Running);
    QElapsedTimer sent;
    sent.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    expectEndedInOrder(program, 15000);
    EXPECT_LT(sent.elapsed(), 8000);
    ::close(folder);
    expectNothingHalfWritten(dir.path());
    QFile ini(dir.file(QStringLiteral("qrv.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), kSettingsBefore);
}

TEST(TerminateSignal, TheProgramEndsInOrderAfterLogin)
{
    ensureApp();
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(layOutProgramFolder(dir.path()));

        QProcess program;
        startProgram(program, dir.path(), QString());
        ASSERT_TRUE(program.waitForStarted(10000));

        // The work folders are made right after the splash pause of the
        // start-up; the trees and the contract list follow at once.
        const QString lastFolder = dir.file(QStringLiteral("LocalDirectoryDownload"));
        const bool started = waitFor([&] { return QFileInfo(lastFolder).isDir(); }, 30000);
        if (!started) {
            program.kill();
            program.waitForFinished();
            FAIL() << "the login and start-up did not finish";
        }
        QThread::msleep(1500);
        ASSERT_EQ(program.state(), QProcess::Running) << "the program ended by itself";

        QElapsedTimer sent;
        sent.start();
        ::kill(static_cast<pid_t>(program.processId()), c.signal);
        expectEndedInOrder(program, 10000);
        EXPECT_LT(sent.elapsed(), 5000);

        // The settings file of this run: the login name, the first-run hint
        // cleared by the finished start-up, the work folders it made.
        QFile ini(dir.file(QStringLiteral("qrv.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        EXPECT_TRUE(text.contains("USERNAME=ADMIN")) << text.constData();
        EXPECT_TRUE(text.contains("PRIMAESECUZIONE=0")) << text.constData();
        EXPECT_TRUE(text.contains("LocalDirectoryDownload")) << text.constData();
        expectNothingHalfWritten(dir.path());
        const QStringList fs =
            QDir(dir.file(QStringLiteral("Database"))).entryList({QStringLiteral("QRVFS_*.FDB")});
        EXPECT_EQ(fs.size(), 1);
    }
}

// Without a graphical session (no display, no platform chosen) the program
// says so in Italian on its error output and ends with an error status,
// without a crash and without touching the settings.
TEST(StartWithoutDisplay, TheProgramSaysItNeedsAGraphicalSession)
{
    ensureApp();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(layOutProgramFolder(dir.path()));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QRV_SIGNAL_AT"})
        env.remove(QLatin1String(name));
    program.setProcessEnvironment(env);
    program.start(dir.file(QStringLiteral("qrv")), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the program did not end";
    }
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the program crashed:\n" << err.toStdString();
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("sessione grafica"))) << err.toStdString();
    QFile ini(dir.file(QStringLiteral("qrv.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), kSettingsBefore);
}

// In the program: a data-entry dialog open on an unsaved row, and the
// question its caller asks after the cancel, are both cancelled; the row is
// rolled back, the settings written once, the database detached, the event
// loop left with 0.
TEST(TerminateSignal, OpenDialogsAreCancelledAndTheEditRolledBack)
{
    ShellEnv s;
    s.loginAs(QStringLiteral("A"));
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    ASSERT_TRUE(w->StartSession());

    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) "
                                   "values (gen_id(GEN_UFFICI_ID, 1), 'MAI SALVATO')"));
    int editorResult = -1;
    int questionResult = -1;
    QTimer::singleShot(0, [&] {
        QDialog editor(w.get());
        editor.setModal(true);
        QTimer::singleShot(50, w.get(), [&] { w->Terminate(); });
        editorResult = editor.exec();
        // The caller's cancel path: it asks, then rolls back.
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Informazioni"), QStringLiteral("Salvare comunque?"),
                        QMessageBox::Yes | QMessageBox::No, w.get());
        questionResult = ask.exec();
        if (questionResult != QMessageBox::Yes)
            dm->Transaction.rollbackRetaining();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    EXPECT_EQ(editorResult, QDialog::Rejected);
    EXPECT_EQ(questionResult, QMessageBox::No);
    EXPECT_TRUE(w->IsShutDown());
    EXPECT_EQ(s.saves, 1);
    EXPECT_FALSE(dm->Database.isOpen());
    EXPECT_TRUE(s.env.ui.shown.empty());  // no question, no box of the program's own

    auto other = s.env.openSecond();
    db::Transaction tr(*other);
    EXPECT_EQ(db::Query::scalar(*other, tr, QStringLiteral("select count(*) from UFFICI where DENOMINAZIONE = "
                                                           "'MAI SALVATO'"))
                  .toInt(),
              0);
}

// The settings that cannot be kept in the file are named at close.
TEST(TerminateSignal, SettingsThatCannotBeSavedAreNamed)
{
    ShellEnv s;
    s.loginAs(QStringLiteral("A"));
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    w->SaveSettings = [] { return SaveLocalSettingsReporting(); };
    ASSERT_TRUE(w->StartSession());
    LocalSettings.Directory.FileTempDir = ApplicationDir + QStringLiteral("Λέξεις");
    QuitWithoutConfirm = true;
    w->close();
    ASSERT_EQ(s.env.ui.shown.size(), 1u);
    const QString text = s.env.ui.shown[0].text;
    EXPECT_EQ(s.env.ui.shown[0].title, QStringLiteral("Attenzione"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Alcune impostazioni della postazione non sono state salvate:")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DIRECTORY / FILETEMPDIR"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Λέξεις"))) << text.toStdString();
    EXPECT_TRUE(QFile::exists(LocalSettingsPath()));  // the rest was written
    LocalSettings = TLocalSettings{};
}
