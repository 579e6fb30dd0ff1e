// The program ends in order on SIGTERM, SIGINT and SIGHUP (what the desktop
// sends at logout and shut-down, Ctrl+C, a closed terminal): open dialogs are
// cancelled, the settings written, the databases detached, status 0.
//
// The first test runs the real program: a program folder is laid out in a
// temporary folder (the program, the embedded engine's marker, the deployment
// file, a copy of the template database as Database/QRV.FDB), the program
// logs in through its unattended-login file (the login dialog filled and
// "Connetti" pressed, the whole login run), and gets the signal once the
// start-up after the login is done.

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
#include <gtest/gtest.h>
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

// A program folder ready for a first start on the embedded engine.
void layOutProgramFolder(const QString& dir)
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
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("Database")));
    ASSERT_TRUE(QFile::copy(templatePath(), dir + QStringLiteral("/Database/QRV.FDB")));
    QFile::setPermissions(dir + QStringLiteral("/Database/QRV.FDB"), owner);
    writeFile(dir + QStringLiteral("/login.ini"),
              QByteArray("[LOGIN]\nUSER=") + kAdminUser + "\nPASSWORD=" + kAdminPassword + "\n", owner);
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

} // namespace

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
        layOutProgramFolder(dir.path());
        if (HasFatalFailure())
            return;

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QLatin1String(kUnattendedLoginVariable), dir.file(QStringLiteral("login.ini")));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(dir.file(QStringLiteral("qrv")), {});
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
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
            FAIL() << "the program did not end after the signal";
        }
        EXPECT_LT(sent.elapsed(), 5000);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);

        // The settings file of this run: the login name, the first-run hint
        // cleared by the finished start-up, the work folders it made.
        QFile ini(dir.file(QStringLiteral("qrv.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        EXPECT_TRUE(text.contains("USERNAME=ADMIN")) << text.constData();
        EXPECT_TRUE(text.contains("PRIMAESECUZIONE=0")) << text.constData();
        EXPECT_TRUE(text.contains("LocalDirectoryDownload")) << text.constData();

        // Both databases were left detached and whole: they open and answer.
        db::Database main;
        ASSERT_NO_THROW(main.open(localParams(dir.file(QStringLiteral("Database/QRV.FDB")))));
        db::Transaction tr(main);
        EXPECT_GT(db::Query::scalar(main, tr, QStringLiteral("select count(*) from DBFS")).toInt(), 0);
        const QStringList fs = QDir(dir.file(QStringLiteral("Database"))).entryList({QStringLiteral("QRVFS_*.FDB")});
        ASSERT_EQ(fs.size(), 1);
        db::Database files;
        ASSERT_NO_THROW(files.open(localParams(dir.file(QStringLiteral("Database/")) + fs.first())));
        db::Transaction ftr(files);
        EXPECT_EQ(db::Query::scalar(files, ftr, QStringLiteral("select count(*) from FILES")).toInt(), 0);
    }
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
