// The files of the yearly document archives. They hold personal data: on the
// embedded engine each new one is its owner's alone, as the main database
// is, whatever the process's file-creation mask. And a new year's number
// never goes to a file that is already there: what a creation cut short left
// under it (the workstation or the server stopped before the main database
// registered it, with the generator's step kept or undone) is adopted when
// it is a complete archive with no document, and only read; anything else is set aside under a name that says so (on this
// machine) or left where it is (on a server), told in Italian, and the year
// takes another number. Never a login blocked.

#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "core/storage/FileStorageManager.h"
#include "support/FbServer.h"
#include "support/FileBytes.h"
#include "support/TdmEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qrv;

TEST(YearArchiveFiles, NewArchivesAreOwnerOnly)
{
    test::TdmEnv env;
    // The most open mask: what the engine would make by itself shows.
    const mode_t saved = umask(0);
    const bool first = dm->FileStorage->ConnectYear(2031);
    const bool second = dm->FileStorage->ConnectYear(2032);
    umask(saved);
    ASSERT_TRUE(first) << env.ui.texts().join('|').toStdString();
    ASSERT_TRUE(second) << env.ui.texts().join('|').toStdString();
    for (const QString& name : {QStringLiteral("QRVFS_1.FDB"), QStringLiteral("QRVFS_2.FDB")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = env.folder() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFileInfo::exists(file));
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    }
    // Still usable by the program after the change.
    EXPECT_TRUE(dm->FileStorage->SelectDB(2031));
    EXPECT_TRUE(dm->FileStorage->IsConnected());
}

namespace {

// What a file under a new year's name can be.
enum class Leftover {
    Complete,       // made by the program, never registered
    WithDocument,   // the same, holding a document
    Bare,           // created, no table yet
    Partial,        // some of the tables
    ZeroBytes,      // the engine stopped right after making the file
    Garbage,        // not a database
    Truncated,      // the first pages of a database only
    OtherDatabase,  // a database of other tables
};

struct LeftoverCase {
    const char* what;
    Leftover kind;
    bool adopted;
};

const LeftoverCase kLeftovers[] = {
    {"complete and empty", Leftover::Complete, true},
    {"created, no table yet", Leftover::Bare, false},
    {"part of the tables", Leftover::Partial, false},
    {"with a document", Leftover::WithDocument, false},
    {"zero bytes", Leftover::ZeroBytes, false},
    {"not a database", Leftover::Garbage, false},
    {"truncated", Leftover::Truncated, false},
    {"another database", Leftover::OtherDatabase, false},
};

// The years' databases beside a main database on this machine, or on a
// server: a register whose new years meet files left under their numbers.
class Leftovers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (onServer()) {
            server = std::make_unique<test::FbServer>();
            env.data->CloseDatabase();
            mainParams = server->workstation(server->copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB")));
            dm->Database.open(mainParams);
        } else {
            mainParams = test::localParams(env.dbPath());
        }
    }
    void TearDown() override
    {
        fs().Disconnect();
        env.data->CloseDatabase();
    }
    bool onServer() const { return GetParam(); }
    TFileStorageManager& fs() { return *env.data->FileStorage; }
    QString folder() const { return onServer() ? server->dataFolder() : env.folder() + QLatin1Char('/'); }
    QString yearFile(int id) const { return folder() + QStringLiteral("QRVFS_%1.FDB").arg(id); }
    db::ConnectParams yearParams(int id) const
    {
        db::ConnectParams p = mainParams;
        p.database = onServer() ? server->workstation(yearFile(id)).database : yearFile(id);
        return p;
    }

    // A statement on the main database, as another workstation, committed.
    QVariant onMain(const QString& sql, const QVariantMap& params = {})
    {
        db::Database d;
        d.open(mainParams);
        db::Transaction tr(d);
        const QVariant v = db::Query::scalar(d, tr, sql, params);
        tr.commit();
        return v;
    }
    int generator() { return onMain(QStringLiteral("select gen_id(GEN_DBFS_ID, 0) from RDB$DATABASE")).toInt(); }
    void setGenerator(int value)
    {
        onMain(QStringLiteral("select gen_id(GEN_DBFS_ID, %1) from RDB$DATABASE").arg(value - generator()));
    }
    int registered(int year)
    {
        return onMain(QStringLiteral("select coalesce(max(DBFS_ID), 0) from DBFS where ANNO = :Y"), {{"Y", year}})
            .toInt();
    }
    // The number a new year takes next: past the generator and every row.
    int nextNumber()
    {
        return std::max(generator(), onMain(QStringLiteral("select coalesce(max(DBFS_ID), 0) from DBFS")).toInt()) + 1;
    }

    // Leaves a file of the kind under number n, unregistered, with the
    // generator at n (its step kept) or n - 1 (the step undone).
    void plant(Leftover kind, int n, bool stepKept);
    // A file of the kind made here, to be put under a yearly name.
    QString build(Leftover kind);
    void place(const QString& file, int n)
    {
        if (onServer()) {
            server->copyDatabase(file, QFileInfo(yearFile(n)).fileName());
        } else {
            ASSERT_TRUE(QFile::copy(file, yearFile(n)));
            QFile::setPermissions(yearFile(n), QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    int count(int id, const QString& sql)
    {
        db::Database d;
        d.open(yearParams(id));
        db::Transaction tr(d);
        return db::Query::scalar(d, tr, sql).toInt();
    }

    test::TdmEnv env;
    test::TempDir scratch;
    std::unique_ptr<test::FbServer> server;
    db::ConnectParams mainParams;
};

QString Leftovers::build(Leftover kind)
{
    const QString file = scratch.file(QStringLiteral("lasciato-%1.fdb").arg(int(kind)));
    QFile::remove(file);
    const auto write = [&](const QByteArray& bytes) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    switch (kind) {
    case Leftover::ZeroBytes:
        write({});
        break;
    case Leftover::Garbage:
        write(QByteArray(16384, 'x'));
        break;
    case Leftover::Truncated: {
        const QString whole = build(Leftover::Partial);
        write(test::readAll(whole).left(3 * 4096));
        break;
    }
    case Leftover::OtherDatabase:
        EXPECT_TRUE(QFile::copy(test::templatePath(), file));
        break;
    default: {
        db::Database d;
        d.create(test::localParams(file), 4096);
        if (kind == Leftover::Partial)
            schema::createFileStorageSchema(d);
        d.close();
    }
    }
    return file;
}

void Leftovers::plant(Leftover kind, int n, bool stepKept)
{
    if (kind == Leftover::Complete || kind == Leftover::WithDocument) {
        // Made by the program itself for a year whose row then goes, as a
        // creation cut short before the main database committed it.
        constexpr int kScratchYear = 2999;
        setGenerator(n - 1);
        ASSERT_TRUE(fs().ConnectYear(kScratchYear)) << env.ui.texts().join('|').toStdString();
        ASSERT_EQ(registered(kScratchYear), n);
        if (kind == Leftover::WithDocument) {
            const QString doc = scratch.file(QStringLiteral("atto.pdf"));
            QFile f(doc);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4 atto");
            f.close();
            ASSERT_GT(fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, doc), 0);
            ASSERT_TRUE(fs().CommitTrans());
        }
        fs().Disconnect();
        onMain(QStringLiteral("delete from DBFS where ANNO = :Y"), {{"Y", kScratchYear}});
    } else {
        place(build(kind), n);
    }
    setGenerator(stepKept ? n : n - 1);
}

} // namespace

TEST_P(Leftovers, ANewYearAdoptsAnEmptyArchiveLeftUnderItsNumberAndPassesOverAnythingElse)
{
    int year = 2050;
    for (const bool stepKept : {true, false}) {
        for (const LeftoverCase& c : kLeftovers) {
            ++year;
            SCOPED_TRACE(QStringLiteral("%1, generator's step %2, year %3")
                             .arg(QLatin1String(c.what), stepKept ? QStringLiteral("kept") : QStringLiteral("undone"))
                             .arg(year)
                             .toStdString());
            const int n = nextNumber();
            plant(c.kind, n, stepKept);
            if (HasFatalFailure())
                return;
            const QByteArray before = test::readAll(yearFile(n));
            env.ui.clear();

            ASSERT_TRUE(fs().ConnectYear(year)) << env.ui.texts().join('|').toStdString();
            const int id = registered(year);
            EXPECT_EQ(fs().FSDbYear, year);
            // The year's archive works.
            const QString doc = scratch.file(QStringLiteral("nuovo.pdf"));
            QFile f(doc);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("nuovo");
            f.close();
            EXPECT_GT(fs().SaveFileToBlob(0, fstag::AllegatoContratto, year, doc), 0);
            EXPECT_TRUE(fs().CommitTrans());
            fs().Disconnect();
            EXPECT_EQ(count(id, QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'FILES_BI'")),
                      1);

            const QString name = QDir::toNativeSeparators(yearFile(n));
            if (c.adopted) {
                EXPECT_EQ(id, n);
                EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('|').toStdString();
                EXPECT_EQ(count(n, QStringLiteral("select count(*) from FILES")), 1);
                if (!onServer()) {
                    EXPECT_EQ(QFileInfo(yearFile(n)).permissions(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
                }
                continue;
            }
            EXPECT_NE(id, n) << "a number whose file is there is not given to the year";
            ASSERT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join('|').toStdString();
            const QString told = env.ui.lastText();
            EXPECT_TRUE(told.contains(name)) << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("non lo usa, non lo cancella e non ne riusa il numero")))
                << told.toStdString();
            // What it held is there as it was (a database's header changes
            // when it is opened: its content is compared instead).
            const auto keptAsItWas = [&](const QString& file, const QString& database) {
                if (c.kind == Leftover::WithDocument || c.kind == Leftover::OtherDatabase || c.kind == Leftover::Bare
                    || c.kind == Leftover::Partial) {
                    db::Database d;
                    db::ConnectParams p = yearParams(n);
                    p.database = database;
                    d.open(p);
                    const QStringList tables = schema::tableNames(d);
                    db::Transaction tr(d);
                    const int triggers =
                        db::Query::scalar(d, tr, QStringLiteral("select count(*) from RDB$TRIGGERS where "
                                                                "RDB$TRIGGER_NAME = 'FILES_BI'"))
                            .toInt();
                    switch (c.kind) {
                    case Leftover::WithDocument:
                        return db::Query::scalar(d, tr, QStringLiteral("select count(*) from FILES")).toInt() == 1;
                    case Leftover::OtherDatabase:
                        return tables.contains(QStringLiteral("CONTRATTI"));
                    case Leftover::Bare:
                        return tables.isEmpty();
                    default:  // never completed
                        return tables == QStringList{QStringLiteral("FILES")} && triggers == 0;
                    }
                }
                return test::readAll(file) == before;
            };
            if (onServer()) {
                // Left where it is.
                EXPECT_TRUE(told.contains(QStringLiteral("è rimasto dove si trova, sul server"))) << told.toStdString();
                EXPECT_TRUE(keptAsItWas(yearFile(n), yearParams(n).database));
                continue;
            }
            // Set aside beside it, under a name that says so.
            EXPECT_FALSE(QFileInfo::exists(yearFile(n)));
            const QStringList aside = QDir(folder()).entryList(
                {QFileInfo(yearFile(n)).fileName() + QStringLiteral(".non-registrato-") + QLatin1Char('*')}, QDir::Files);
            ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
            EXPECT_TRUE(told.contains(QDir::toNativeSeparators(folder() + aside[0]))) << told.toStdString();
            EXPECT_TRUE(keptAsItWas(folder() + aside[0], folder() + aside[0]));
        }
    }
    // Nothing of the cases stays unregistered under a yearly name but what
    // was told: set aside here, left on the server.
    const QStringList files = QDir(folder()).entryList({QStringLiteral("QRVFS_*.FDB")}, QDir::Files);
    int unregistered = 0;
    for (const QString& file : files)
        if (onMain(QStringLiteral("select count(*) from DBFS where DBFS_ID = :I"),
                   {{"I", file.mid(6, file.size() - 10).toInt()}})
                .toInt() == 0)
            ++unregistered;
    EXPECT_EQ(unregistered, onServer() ? 2 * 7 : 0) << files.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(YearArchiveFiles, Leftovers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("OnAServer") : std::string("OnThisMachine");
                         });
