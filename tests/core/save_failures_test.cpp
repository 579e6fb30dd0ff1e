// A contract saved with an attachment when the disk of the databases is
// full: storing the document fails with one message that says the space is
// exhausted, and nothing after it. A server
// that dies while a contract is being saved is told as the editors tell a
// lost connection, in Italian, with how to get it back.

#include "core/db/Query.h"
#include "core/db/TwoPhase.h"
#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contratti_editor_fixture.h"
#include "small_disk.h"
#include "support/FbServer.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <csignal>
#include <dirent.h>

using namespace qrv;

namespace {

using test::ContractList;

const QString kNoSpace = QStringLiteral("lo spazio sul disco è esaurito");

using test::ContractToSave;

class FullDisk : public ContractToSave {
protected:
    void SetUp() override
    {
        switch (test::placeForMount()) {
        case test::MountPlace::Here:
            break;
        case test::MountPlace::RanInChild:
            GTEST_SKIP() << "run in a namespace of its own";
        case test::MountPlace::Nowhere:
            GTEST_SKIP() << "no small disk can be mounted here (neither root nor user namespaces)";
        }
        ContractToSave::SetUp();

        // The databases move to a disk of their own.
        const QString folder = env.folder() + QStringLiteral("/disco");
        ASSERT_TRUE(QDir().mkpath(folder));
        const qint64 size = QFileInfo(env.dbPath()).size() + 24 * 1024 * 1024;
        disk = std::make_unique<test::SmallDisk>(folder, size);
        ASSERT_TRUE(disk->ok()) << disk->why().toStdString();
        env.data->CloseDatabase();
        const QString path = folder + QStringLiteral("/QRV.FDB");
        ASSERT_TRUE(QFile::copy(env.dbPath(), path));
        dm->Database.open(test::localParams(path));
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));

        big = env.folder() + "/rilievo.pdf";
        {
            // Larger than the engine's page cache: its pages go to the disk.
            QFile f(big);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray block(64 * 1024, 'p');
            for (int i = 0; i < 256; ++i) {
                block[0] = char(i);
                f.write(block);
            }
        }
    }

    void TearDown() override
    {
        if (!disk)
            return;
        disk->release();
        ContractToSave::TearDown();
        env.data->CloseDatabase();
        disk.reset();
    }

    QString stored()
    {
        auto main = env.openSecond();
        db::Transaction tr(*main);
        return db::Query::scalar(*main, tr, "select OGGETTO_CONTRATTO from CONTRATTI where CONTRATTO_ID = :I",
                                 {{"I", contratto}})
            .toString();
    }

    std::unique_ptr<test::SmallDisk> disk;
    QString big;
};

} // namespace

TEST_F(FullDisk, StoringTheDocumentSaysTheSpaceIsExhausted)
{
    ContractList list;
    QStringList onAttach, afterwards;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& e = static_cast<TdlgContratti&>(d);
        e.show();
        EXPECT_TRUE(disk->fill());
        env.ui.clear();
        EXPECT_FALSE(attach(big).taken);
        onAttach = env.ui.texts();
        env.ui.clear();
        env.ui.answers = {ui::Answer::No};
        e.reject();
        return e.result();
    });
    const ContrattoFlowResult r = list.flows->EditContratto();
    EXPECT_FALSE(r.committed);
    ASSERT_EQ(onAttach.size(), 1) << onAttach.join('|').toStdString();
    EXPECT_TRUE(onAttach[0].startsWith("Errore durante il caricamento del file.\r")) << onAttach[0].toStdString();
    EXPECT_TRUE(onAttach[0].contains(kNoSpace)) << onAttach[0].toStdString();
    // Giving the edit up asks nothing more than whether to save.
    for (const QString& t : env.ui.texts())
        EXPECT_TRUE(t.startsWith("Salvare le modifiche")) << t.toStdString();
    EXPECT_EQ(stored(), "LAVORI DI RESTAURO");
}

namespace {

// Kills (SIGKILL) the Firebird servers this process started: a crash, with
// no goodbye to the clients.
int killServers()
{
    int killed = 0;
    const QString self = QString::number(getpid());
    for (const QFileInfo& proc : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = proc.fileName().toInt(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // "pid (comm) state ppid ..."
        const QStringList after = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (after.value(1) == self && line.contains(QLatin1String("(firebird"))) {
            ::kill(pid, SIGKILL);
            ++killed;
        }
    }
    return killed;
}

enum class Death { BeforeSave, BothPrepared };

class ServerDies : public ContractToSave {
protected:
    void SetUp() override
    {
        ContractToSave::SetUp();
        // The same database, on a server of its own.
        env.data->CloseDatabase();
        server = std::make_unique<test::FbServer>();
        const QString path = server->copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB"));
        dm->Database.open(server->workstation(path));
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear)) << env.ui.texts().join('|').toStdString();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
        document = env.folder() + "/planimetria.pdf";
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200 * 1024, 'p'));
    }
    void TearDown() override
    {
        ContractToSave::TearDown();
        env.data->CloseDatabase();
        server.reset();
    }

    // Edits the contract (an attachment and its subject), lets the server
    // die at that moment and saves: the messages of the save, and those of
    // closing the editor.
    std::pair<QStringList, QStringList> saveWhileTheServerDies(Death when);

    std::unique_ptr<test::FbServer> server;
    QString document;
};

} // namespace

std::pair<QStringList, QStringList> ServerDies::saveWhileTheServerDies(Death when)
{
    ContractList list;
    QStringList onSave, onClose;
    env.ui.clear();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& e = static_cast<TdlgContratti&>(d);
        e.show();
        EXPECT_TRUE(attach(document).taken) << env.ui.texts().join('|').toStdString();
        e.mOggetto->setPlainText(kNewSubject);
        if (when == Death::BeforeSave)
            EXPECT_GE(killServers(), 1);
        else
            db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
                if (s == db::TwoPhaseStep::Prepared)
                    killServers();
            });
        env.ui.clear();
        e.aSalva->trigger();
        db::setTwoPhaseProbe(nullptr);
        onSave = env.ui.texts();
        env.ui.clear();
        if (e.isVisible()) {
            env.ui.answers = {ui::Answer::No};
            e.reject();
        }
        return e.result();
    });
    const bool committed = list.flows->EditContratto().committed;
    onClose = env.ui.texts();
    // Refused before anything was prepared: nothing is stored. Cut off
    // after both parts were prepared: the outcome is in doubt and is left to
    // the recovery, which completes or undoes both parts.
    EXPECT_EQ(committed, when == Death::BothPrepared);
    return {onSave, onClose};
}

namespace {

const QString kLostHint =
    QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");

} // namespace

TEST_F(ServerDies, BeforeTheSaveTheSaveIsRefusedAsALostConnection)
{
    const auto [onSave, onClose] = saveWhileTheServerDies(Death::BeforeSave);
    EXPECT_EQ(onSave, QStringList{QStringLiteral("Impossibile salvare le modifiche.\r") + kLostHint});
    // Closing the editor asks only whether to save, and says nothing else.
    EXPECT_EQ(onClose, QStringList{"Salvare le modifiche del contratto 7?"});
}

TEST_F(ServerDies, DuringTheCommitTheSaveIsLeftToTheNextAccessInOneMessage)
{
    const auto [onSave, onClose] = saveWhileTheServerDies(Death::BothPrepared);
    ASSERT_EQ(onSave.size(), 1) << onSave.join('|').toStdString();
    // What is true: the save is completed or undone as a whole at the next
    // access, alike in both databases (not "if the server had not received
    // it": the server had everything, and it was undone).
    EXPECT_EQ(onSave[0], InDoubtSaveText()) << onSave[0].toStdString();
    EXPECT_FALSE(onSave[0].contains("se il server non aveva ricevuto")) << onSave[0].toStdString();
    EXPECT_TRUE(onSave[0].contains("completato oppure annullato per intero, allo stesso modo nei due archivi"))
        << onSave[0].toStdString();
    EXPECT_TRUE(onClose.isEmpty()) << onClose.join('|').toStdString();
}

TEST_F(ServerDies, BeforeTheEditorOpensTheLostConnectionIsSaid)
{
    ContractList list;
    ASSERT_GE(killServers(), 1);
    env.ui.clear();
    EXPECT_FALSE(list.flows->EditContratto().committed);
    EXPECT_TRUE(env.ui.dialogsRun.empty());
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Errore durante l'inizializzazione\r") + kLostHint});
}
