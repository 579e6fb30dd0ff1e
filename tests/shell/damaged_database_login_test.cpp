// A login on the embedded engine over a main database or a yearly document
// archive that is damaged, not writable or missing: the warning keeps the
// engine's codes on its first line and says, in Italian, which database it
// is, what is wrong with it and what to do; the files are left as they were.

#include "core/settings/Deployment.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/schema/NewInstallation.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "shell/TdlgDBUpgrade.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmMain.h"
#include "support/EmbeddedLogin.h"
#include "support/TdmEnv.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace qrv;

namespace {

// The fingerprint is the SHA-256 in hex, a colon and the size in bytes, so a changed byte and a
// changed length both show. A file that cannot be opened gives an empty value, and two of those
// compare equal.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex() + ':' + QByteArray::number(f.size());
}

void overwrite(const QString& path, qint64 at, const QByteArray& bytes)
{
    // ReadWrite keeps the bytes already there, where WriteOnly alone would truncate the file. A
    // failed ASSERT leaves this helper but not its caller, though the test is still marked as
    // failed.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Overwrites with zeros the pointer page of a table (the page every read of
// its rows starts from), so that the file opens and the table does not read.
void spoilTablePage(const QString& path, const QString& table)
{
    qint64 page = 0, pageSize = 0;
    {
        // The engine is asked for the page's place while the file is still whole. The inner block
        // then closes the connection, so the raw write below does not happen under an open
        // attachment.
        db::Database d;
        d.open(test::localParams(path));
        db::Transaction tr(d);
        pageSize = db::Query::scalar(d, tr, QStringLiteral("select MON$PAGE_SIZE from MON$DATABASE")).toLongLong();
        // A table can have several pointer pages, and min takes the lowest numbered one. The table
        // name is matched exactly as stored, hence the capitals that callers pass.
        page = db::Query::scalar(d, tr,
                                 QStringLiteral("select min(p.RDB$PAGE_NUMBER) from RDB$PAGES p join RDB$RELATIONS r "
                                                "on r.RDB$RELATION_ID = p.RDB$RELATION_ID "
                                                "where r.RDB$RELATION_NAME = :T and p.RDB$PAGE_TYPE = 4"),
                                 {{QStringLiteral("T"), table}})
                   .toLongLong();
        tr.commit();
    }
    // Page 0 is the file's header. A lookup that found nothing would convert to 0, and the zeros
    // would then damage the header instead of the table.
    ASSERT_GT(page, 0);
    // Pages lie one after another from the start of the file, so page 200 with pages of 8192 bytes
    // begins at byte 1638400. Exactly one page is zeroed and the file keeps its length.
    overwrite(path, page * pageSize, QByteArray(int(pageSize), '\0'));
}

// A file or folder that its user may not write: made read-only by its
// permissions, or, for root (whom permissions do not stop), by a read-only
// bind mount of itself. Put back when it goes.
class ReadOnly {
public:
    // Construction can fail, for instance where the process may not mount, and reports it through
    // ok() rather than by throwing. The recursive flag matters just for the permissions way, since
    // a mount covers what lies directly in the folder too.
    explicit ReadOnly(const QString& path, bool recursive = false) : path_(path)
    {
        if (geteuid() == 0) {
            const QByteArray p = QFile::encodeName(path);
            mounted_ = mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) == 0;
            // Linux ignores the read-only flag on the call that creates a bind mount, so a second
            // call remounts it read-only.
            if (mounted_ && mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                // If the remount fails, the writable bind is taken away again and the flag
                // cleared, so the destructor does not try to unmount it a second time.
                umount2(p.constData(), MNT_DETACH);
                mounted_ = false;
            }
            ok_ = mounted_;
            return;
        }
        const QFileInfo info(path);
        if (info.isDir()) {
            // A folder without write permission stops files from being created or removed in it,
            // but files already there stay writable. They are therefore changed one by one;
            // subfolders are not entered.
            if (recursive)
                for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files))
                    QFile::setPermissions(f.filePath(), QFile::ReadOwner);
            // The execute bit stays on the folder, because without it the files inside could not
            // be reached even for reading.
            ok_ = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        } else {
            ok_ = QFile::setPermissions(path, QFile::ReadOwner);
        }
        recursive_ = recursive;
    }
    ~ReadOnly()
    {
        // The undo follows the way that was taken. The mount hid nothing and changed no
        // permissions, so unmounting is enough; MNT_DETACH takes it out of the tree even while
        // something still has a file open there.
        if (mounted_) {
            umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
            return;
        }
        if (QFileInfo(path_).isDir()) {
            // Fixed owner permissions are set here, not the ones found at construction, which are
            // not kept.
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            if (recursive_)
                for (const QFileInfo& f : QDir(path_).entryInfoList(QDir::Files))
                    QFile::setPermissions(f.filePath(), QFile::ReadOwner | QFile::WriteOwner);
        } else {
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    // Tests assert this before logging in, because with a path left writable the login would meet
    // no obstacle and the case would check something else.
    bool ok() const { return ok_; }

private:
    QString path_;
    bool mounted_ = false;
    bool recursive_ = false;
    bool ok_ = false;
};

// The default locale belongs to the whole process. It decides how numbers are grouped in messages,
// so 335544335 is expected as 335.544.335. The destructor sets the C locale, whatever was in force
// before.
struct ItalianLocale {
    ItalianLocale() { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
    ~ItalianLocale() { QLocale::setDefault(QLocale::c()); }
};

// Each test gets a prepared embedded installation in its own environment and drives the real login
// dialog over it. The usual round is to close the database, alter a file in the folder, call
// login() and compare the messages it returns, then read the dialog's result and the files.
class DamagedDatabaseLogin : public ::testing::Test {
protected:
    test::TdmEnv env;
    ItalianLocale italian;
    // Kept after login() returns, so that tests can still ask for the result and whether the
    // program must end.
    std::unique_ptr<TdlgUserLogin> dlg;
    QString folder;

    void SetUp() override
    {
        // If the preparation fails, SetUp stops here and googletest does not run the test body,
        // which would otherwise work with an empty folder path.
        ASSERT_NO_FATAL_FAILURE(test::prepareEmbeddedLogin(env));
        folder = env.folder() + QStringLiteral("/Database");
    }

    void TearDown() override
    {
        // The dialog goes first, then the connection it logged in with.
        dlg.reset();
        env.data->CloseDatabase();
        // Deployment is one instance for the whole process and outlives the fixture, so it is told
        // to load a path outside this test's folder, which is about to go.
        Deployment::instance().load(QStringLiteral("/nonexistent/qrv-deploy.ini"));
    }

    // A whole login; the messages shown.
    QStringList login()
    {
        // The messages of earlier logins are dropped, so the returned list belongs to this login
        // alone even when a test logs in several times.
        env.ui.clear();
        dlg = std::make_unique<TdlgUserLogin>();
        // The dialog is not executed modally: its show handler and its connect action are called
        // directly, in the order a user would cause them.
        dlg->FormShow();
        dlg->edUserName->setText(QStringLiteral("ADMIN"));
        dlg->edUserPasswd->setText(QString::fromLatin1(test::kAdminPassword));
        dlg->Connetti();
        return env.ui.texts();
    }

    // Logs in once, so that this year's archive exists, and logs out.
    QString makeYearArchive()
    {
        EXPECT_TRUE(login().isEmpty()) << login().join('|').toStdString();
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        // Both steps are needed before the path is handed back, because callers copy, overwrite or
        // open the archive file themselves.
        dlg.reset();
        env.data->CloseDatabase();
        const QString file = folder + QStringLiteral("/QRVFS_1.FDB");
        EXPECT_TRUE(QFile::exists(file));
        return file;
    }
};

} // namespace

TEST_F(DamagedDatabaseLogin, MainDatabaseIsNamedWithWhatIsWrongAndWhatToDo)
{
    const QString file = EmbeddedDatabasePath();
    const QString named = QStringLiteral("Il database principale (%1)").arg(file);
    const QString restore = QStringLiteral("Ripristinare il file dall'ultima copia di sicurezza (backup).");
    const QString rights = QStringLiteral("Chiedere all'amministratore del sistema i diritti di lettura e scrittura "
                                          "sul file e sulla cartella.");
    struct Case {
        const char* what;
        // Spoils the file; the object returned puts it back when it goes.
        std::function<std::shared_ptr<ReadOnly>(const QString& folder, const QString& file)> spoil;
        QString firstLine;
        QString wrong;
        QString todo;
        // The engine writes to a file it could open (its header, at every
        // attachment) before it finds the damage.
        bool opened = false;
    };
    const Case cases[] = {
        {"header page overwritten",
         [](const QString&, const QString& f) {
             // The bytes are replaced in place from offset 0, so the file keeps its size and just
             // its beginning is unreadable to the engine.
             overwrite(f, 0, QByteArray(1024, '\x5a'));
             return nullptr;
         },
         QStringLiteral("Interbase error335.544.323 -922"), named + QStringLiteral(" è danneggiato"), restore},
        {"a page of the users' table overwritten",
         [](const QString&, const QString& f) {
             // The header stays intact here, so the attachment succeeds and the error comes later,
             // when the users' table is read. That is why this case sets opened to true.
             spoilTablePage(f, QStringLiteral("UTENTI"));
             return nullptr;
         },
         QStringLiteral("Interbase error335.544.335 -902"), named + QStringLiteral(" è danneggiato"), restore, true},
        {"truncated file",
         [](const QString&, const QString& f) {
             // The first third remains, header included, but the pages after it are gone. The
             // expected first line is the connection message with the path, not an engine code.
             QFile(f).resize(QFileInfo(f).size() / 3);
             return nullptr;
         },
         QStringLiteral("Impossibile stabilire una connessione con il Database %1.").arg(file),
         named + QStringLiteral(" è danneggiato"), restore},
        {"folder read-only",
         [](const QString& d, const QString&) { return std::make_shared<ReadOnly>(d, true); },
         QStringLiteral("Interbase error335.544.352 -551"), named + QStringLiteral(" non è scrivibile"), rights},
        {"file not writable",
         [](const QString&, const QString& f) { return std::make_shared<ReadOnly>(f); },
         QStringLiteral("Interbase error335.544.352 -551"), named + QStringLiteral(" non è scrivibile"), rights},
    };
    // Taken before any case runs. Every fresh copy must match it, so no case starts from what the
    // one before left behind.
    const QByteArray pristine = digest(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case.
        QFile::remove(file);
        // QFile::copy refuses to replace an existing file, which is why the old one is removed
        // first. It also carries over the source's permissions, so they are set explicitly
        // afterwards.
        ASSERT_TRUE(QFile::copy(env.dbPath(), file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_EQ(digest(file), pristine);
        std::shared_ptr<ReadOnly> readOnly = c.spoil(folder, file);
        if (readOnly) {
            ASSERT_TRUE(readOnly->ok());
        }
        // Taken after the spoiling, as the state the login must leave alone. The read-only guards
        // still allow reading, so it works for them too.
        const QByteArray spoiled = digest(file);

        const QStringList shown = login();
        ASSERT_EQ(shown.size(), 1) << shown.join('|').toStdString();
        // A warning is one text with carriage returns between its three parts: the codes, what is
        // wrong with which database, and what to do.
        const QStringList lines = shown.front().split(QLatin1Char('\r'));
        // Fatal on purpose, because the checks below index the lines up to the third.
        ASSERT_EQ(lines.size(), 3) << shown.front().toStdString();
        EXPECT_EQ(lines[0], c.firstLine);
        EXPECT_TRUE(lines[1].startsWith(c.wrong)) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(c.todo)) << lines[2].toStdString();
        EXPECT_EQ(env.ui.shown.front().title, QStringLiteral("Attenzione"));
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        if (!c.opened) {
            EXPECT_FALSE(env.data->Database.isOpen());
        }
        env.data->CloseDatabase();
        // Nothing was written to a file the engine could not open, nor
        // anything created beside it; the message says no more than is true.
        readOnly.reset();
        if (!c.opened) {
            EXPECT_EQ(digest(file), spoiled);
        }
        // This also covers the case where the engine could open the file. If the bytes did change,
        // the text must not claim that the program has not modified it.
        if (digest(file) != spoiled) {
            EXPECT_FALSE(shown.front().contains(QStringLiteral("non ha modificato"))) << shown.front().toStdString();
        }
        // Read it as an implication: when the second line says the file is damaged, the third must
        // say that no repair was attempted. The not-writable cases pass through the other half.
        EXPECT_TRUE(lines[2].contains(QStringLiteral("non ha tentato di ripararlo"))
                    || !lines[1].contains(QStringLiteral("danneggiato")));
        // The whole folder is listed, so a year archive or any other file created during a refused
        // login would show up here.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("QRV.FDB")});
    }
}

TEST_F(DamagedDatabaseLogin, YearArchiveIsNamedWithWhatIsWrongAndWhatToDo)
{
    // The archive has to come from a successful login first, because the main database must record
    // it for the next login to look for it.
    const QString archive = makeYearArchive();
    const QString named = QStringLiteral("L'archivio dei documenti dell'anno %1 (%2)")
                              .arg(QDate::currentDate().year())
                              .arg(archive);
    struct Case {
        const char* what;
        std::function<std::shared_ptr<ReadOnly>(const QString& file)> spoil;
        QString firstLine;  // its beginning
        QString wrong;
        QString todo;
    };
    const Case cases[] = {
        {"header page overwritten",
         [](const QString& f) {
             overwrite(f, 0, QByteArray(1024, '\x5a'));
             return nullptr;
         },
         QStringLiteral("Exception class name = FbError "), named + QStringLiteral(" è danneggiato"),
         QStringLiteral("Ripristinare il file dall'ultima copia di sicurezza (backup).")},
        {"file not writable", [](const QString& f) { return std::make_shared<ReadOnly>(f); },
         QStringLiteral("Exception class name = FbError "), named + QStringLiteral(" non è scrivibile"),
         QStringLiteral("Chiedere all'amministratore del sistema i diritti")},
    };
    // The clean copy lies outside the Database folder, so it is not among the files the login
    // finds there, and each case starts from it.
    const QString copy = env.folder() + QStringLiteral("/QRVFS_1.copia");
    ASSERT_TRUE(QFile::copy(archive, copy));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(archive);
        ASSERT_TRUE(QFile::copy(copy, archive));
        QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner);
        std::shared_ptr<ReadOnly> readOnly = c.spoil(archive);
        if (readOnly) {
            ASSERT_TRUE(readOnly->ok());
        }
        const QByteArray spoiled = digest(archive);

        const QStringList shown = login();
        // The archive's warning, then the login's own, which ends the program.
        ASSERT_EQ(shown.size(), 2) << shown.join('|').toStdString();
        const QStringList lines = shown.front().split(QLatin1Char('\r'));
        ASSERT_EQ(lines.size(), 3) << shown.front().toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.firstLine)) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(c.wrong)) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(c.todo)) << lines[2].toStdString();
        EXPECT_EQ(shown[1], QStringLiteral("Impossibile connettersi al DatabaseFileStorage."));
        EXPECT_TRUE(dlg->ProgramMustEnd());
        EXPECT_FALSE(env.data->FileStorage->IsConnected());
        env.data->CloseDatabase();
        // The restriction is lifted before the file is compared, and before the next round has to
        // delete and replace it.
        readOnly.reset();
        EXPECT_EQ(digest(archive), spoiled);
        // No second archive of the year was made in its place.
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/QRVFS_2.FDB")));
    }
}

TEST_F(DamagedDatabaseLogin, AYearArchiveTheMainDatabaseDoesNotRecordIsUsedOnlyWhenNewAndEmptyElseSetAside)
{
    // A first login killed after naming the year's new archive and before
    // the main database recorded it: the year's row and its key are gone.
    const QString archive = makeYearArchive();
    // Deleting the row is not enough: the generator must go back to 0 as well, so that the next
    // number is 1 again and the new archive's name meets the QRVFS_1.FDB already on disk.
    const auto forgetTheYear = [] {
        db::Database main;
        main.open(test::localParams(EmbeddedDatabasePath()));
        db::Transaction tr(main);
        db::Query::exec(main, tr, QStringLiteral("delete from DBFS"));
        db::Query::exec(main, tr, QStringLiteral("set generator GEN_DBFS_ID to 0"));
        tr.commit();
    };
    forgetTheYear();
    // The archive made above holds no documents, so it is taken into use without a message. The
    // listing below confirms that no second one was made.
    EXPECT_TRUE(login().isEmpty()) << env.ui.texts().join('|').toStdString();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(env.data->FileStorage->IsConnected());
    env.data->CloseDatabase();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.FDB")}, QDir::Files),
              (QStringList{QStringLiteral("QRV.FDB"), QStringLiteral("QRVFS_1.FDB")}));

    // One that holds documents is another year's: set aside as it is, told,
    // and the year takes another number; the login goes on.
    {
        // One row in FILES is what turns the same archive into one that holds documents. The block
        // closes this connection before the login needs the file.
        db::Database year;
        year.open(test::localParams(archive));
        db::Transaction tr(year);
        db::Query::exec(year, tr, QStringLiteral("insert into FILES (SOURCE_TAG, SOURCE_ID) values ('CONTORIG', 1)"));
        tr.commit();
    }
    forgetTheYear();
    const QStringList shown = login();
    ASSERT_EQ(shown.size(), 1) << shown.join('|').toStdString();
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Al posto di un nuovo archivio dei documenti c'era già un file")))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(archive + QStringLiteral(": contiene un documento"))) << shown[0].toStdString();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    env.data->CloseDatabase();
    // The name is matched with a wildcard because the part after the fixed text is not known to
    // the test. Exactly one match is required before it is indexed below.
    const QStringList aside =
        QDir(folder).entryList({QStringLiteral("QRVFS_1.FDB.non-registrato-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    db::Database year;
    year.open(test::localParams(folder + QLatin1Char('/') + aside[0]));
    db::Transaction tr(year);
    // The row inserted above is still there, so the file was renamed with its content and not
    // replaced by an empty one.
    EXPECT_EQ(db::Query::scalar(year, tr, QStringLiteral("select count(*) from FILES")).toInt(), 1);
    tr.commit();
    // The file set aside does not end in .FDB, so this pattern leaves it out. What remains is the
    // main database and the archive under the next free number, 2.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.FDB")}, QDir::Files),
              (QStringList{QStringLiteral("QRV.FDB"), QStringLiteral("QRVFS_2.FDB")}));
}

// A second start of the program on this computer while a first copy holds
// the embedded database: the login says that the program is already open
// here, not that the database cannot be reached. The first copy is this
// test's process, logged in through the login dialog; the second is the
// program's start and login in a process of its own
// (support/first_start_main.cxx), which writes what it showed.
TEST_F(DamagedDatabaseLogin, ASecondStartSaysTheProgramIsAlreadyOpenOnThisComputer)
{
    // The path of the helper program comes from the environment. Without it there is nothing to
    // start, so the test stops at once.
    const QString program = qEnvironmentVariable("QRV_FIRST_START");
    ASSERT_FALSE(program.isEmpty()) << "QRV_FIRST_START not set: run the tests through ctest";
    const auto secondStart = [&] {
        QProcess second;
        // Standard output is compared word for word below, so anything the process writes to
        // standard error must stay out of it.
        second.setProcessChannelMode(QProcess::SeparateChannels);
        second.start(program, {env.folder(), QString::fromLatin1(test::kAdminUser),
                               QString::fromLatin1(test::kAdminPassword)});
        // Two minutes are allowed in place of Qt's default of 30 seconds, since the process goes
        // through a whole start and login.
        EXPECT_TRUE(second.waitForFinished(120000));
        return std::make_pair(second.exitCode(), QString::fromUtf8(second.readAllStandardOutput()));
    };
    const QStringList first = login();
    ASSERT_TRUE(first.isEmpty()) << first.join('|').toStdString();
    ASSERT_EQ(dlg->result(), QDialog::Accepted);

    // The first login is still held at this point by the dialog and the open database. The process
    // must end with code 2 here, and with 0 once the database is free.
    const auto [code, output] = secondStart();
    EXPECT_EQ(code, 2) << output.toStdString();
    const QString told =
        QStringLiteral("Il programma è già aperto su questo computer: il database %1 è in uso da un'altra copia del "
                       "programma. Passare alla finestra del programma già aperta, oppure chiuderla e accedere di "
                       "nuovo.")
            .arg(EmbeddedDatabasePath());
    // One message, and nothing more (the program ends after it).
    EXPECT_EQ(output.toStdString(), (QStringLiteral("register\nmessage: ") + told + QLatin1Char('\n')).toStdString());

    // Once the first copy ended, the same start logs in.
    dlg.reset();
    env.data->CloseDatabase();
    const auto [after, afterOutput] = secondStart();
    EXPECT_EQ(after, 0) << afterOutput.toStdString();
    EXPECT_TRUE(afterOutput.contains(QStringLiteral("logged in\n"))) << afterOutput.toStdString();
}

// No database is involved: errors are built by hand from codes, an operating system error and
// strings, and fileProblem() has to sort them from these alone.
TEST(DatabaseFileProblems, EngineErrorsAreSortedByWhatTheySayOfTheFile)
{
    struct Case {
        const char* what;
        std::vector<long> codes;
        // An errno value, or 0 when the system gave none. It can decide the outcome: the same open
        // error is NotFound with ENOENT and NoRights with EACCES.
        int osError;
        // The arguments that came with the engine's message. They separate cases with equal codes:
        // no_priv about a database is a file problem, while no_priv about a table is not.
        std::vector<QString> strings;
        db::FileProblem expected;
    };
    // Several rows differ in one point from a neighbour. A bug_check alone is EngineCheck, but
    // followed by badpagtyp it is Damaged; an open error on a lock file with no system error is
    // None.
    const Case cases[] = {
        {"not a valid database", {db::gds::bad_db_format}, 0, {"/d/QRV.FDB"}, db::FileProblem::Damaged},
        {"corrupt page", {db::gds::db_corrupt}, 0, {}, db::FileProblem::Damaged},
        {"short read", {db::gds::io_error, db::gds::io_read_err}, 0, {"read", "/d/QRV.FDB"},
         db::FileProblem::Damaged},
        {"file shorter than its pages", {db::gds::io_error, 335544382}, 0,
         {"read", "/d/QRV.FDB", "File size is less than expected"}, db::FileProblem::Damaged},
        {"unreadable sector", {db::gds::io_error, db::gds::io_read_err}, EIO, {"read", "/d/QRV.FDB"},
         db::FileProblem::Damaged},
        {"a lock file that cannot be opened", {db::gds::io_error, db::gds::io_open_err}, 0, {"open", "/lock/x"},
         db::FileProblem::None},
        {"no such file", {db::gds::io_error, db::gds::io_open_err}, ENOENT, {"open", "/d/QRV.FDB"},
         db::FileProblem::NotFound},
        {"permission denied", {db::gds::io_error, db::gds::io_open_err}, EACCES, {"open", "/d/QRV.FDB"},
         db::FileProblem::NoRights},
        {"read-write access to the database", {db::gds::no_priv}, 0, {"read-write", "database", "/d/QRV.FDB"},
         db::FileProblem::NoRights},
        {"a table's privilege", {db::gds::no_priv}, 0, {"SELECT", "TABLE", "UTENTI"}, db::FileProblem::None},
        {"disk full", {db::gds::io_error, db::gds::io_write_err}, ENOSPC, {"write", "/d/QRV.FDB"},
         db::FileProblem::NoSpace},
        {"file size limit", {db::gds::io_error, db::gds::io_write_err}, EFBIG, {"write", "/d/QRV.FDB"},
         db::FileProblem::NoSpace},
        {"an internal consistency check", {db::gds::bug_check}, 0, {"decompression overran buffer (179)"},
         db::FileProblem::EngineCheck},
        {"a consistency check on a page of the wrong type", {db::gds::bug_check, db::gds::badpagtyp}, 0, {},
         db::FileProblem::Damaged},
        {"login refused", {db::gds::login}, 0, {}, db::FileProblem::None},
        {"lost connection", {db::gds::net_write_err}, 0, {}, db::FileProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text and the SQL code are the same for all rows, so a difference in the result can
        // come just from the codes and the details.
        db::FbError e(QStringLiteral("engine text"), c.codes, -902);
        e.withDetails(c.osError, c.strings);
        EXPECT_EQ(e.fileProblem(), c.expected);
    }
}

TEST(DatabaseFileProblems, StartUpErrorsOfTheFileKeepTheCodesAndExplain)
{
    ItalianLocale italian;
    // Two codes are given and the first line is expected to show the first one, followed by the
    // SQL code.
    db::FbError damaged(QStringLiteral("database file appears corrupt ()"), {db::gds::db_corrupt, 335544382}, -902);
    const QStringList lines = StartupErrorText(damaged, QStringLiteral("MARIO")).split(QLatin1Char('\r'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Interbase error335.544.335 -902"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Il database principale"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("è danneggiato")));
    // The engine's consistency check is not told as a damaged file to restore.
    db::FbError check(QStringLiteral("internal Firebird consistency check (decompression overran buffer (179))"),
                      {db::gds::bug_check}, -902);
    const QStringList checkLines = StartupErrorText(check, QStringLiteral("MARIO")).split(QLatin1Char('\r'));
    ASSERT_EQ(checkLines.size(), 3);
    EXPECT_EQ(checkLines[0], QStringLiteral("Interbase error335.544.333 -902"));
    EXPECT_TRUE(checkLines[1].contains(QStringLiteral("errore interno di coerenza"))) << checkLines[1].toStdString();
    EXPECT_TRUE(checkLines[1].contains(QStringLiteral("non significa necessariamente che il file sia danneggiato")));
    // Advice to restore a backup would be wrong for an internal check, which does not prove that
    // the file is damaged.
    EXPECT_FALSE(checkLines[2].contains(QStringLiteral("copia di sicurezza"))) << checkLines[2].toStdString();
    EXPECT_FALSE(checkLines[1].contains(QStringLiteral("è danneggiato")));
    // The role error stays the user's lack of privileges.
    db::FbError role(QStringLiteral("no permission"), {db::gds::no_priv}, -551);
    // The strings name a table, so this is not a problem of the file, and the result is the single
    // sentence with the user's name, without codes or a second line.
    role.withDetails(0, {QStringLiteral("SELECT"), QStringLiteral("TABLE"), QStringLiteral("UTENTI")});
    EXPECT_EQ(StartupErrorText(role, QStringLiteral("MARIO")),
              QStringLiteral("L'utente MARIO non possiede i privilegi per accedere all'applicazione."));
}
