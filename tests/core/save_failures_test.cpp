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
#include <atomic>
#include <chrono>
#include <csignal>
#include <arpa/inet.h>
#include <dirent.h>
#include <optional>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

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

    // The server started again after it died (its process reaped, however
    // it was killed), and the data module attached to it as a new login
    // leaves it, on the contract.
    void serverBack()
    {
        if (dm->Database.isAlive())
            return;
        server->kill();
        server->start();
        dm->CloseDatabase();
        dm->Database.open(server->workstation(server->dataFolder() + QStringLiteral("QRV.FDB")));
        dm->OpenTables();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }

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

namespace {

// Killed while the user answers a question: the answer is the scripted one,
// given as the server dies.
class DiesOnQuestion : public ui::Messenger {
public:
    DiesOnQuestion(ui::ScriptedUi& ui, QString question, test::FbServer& server)
        : ui_(ui), question_(std::move(question)), server_(server)
    {
        ui::seams().messenger = this;
    }
    ~DiesOnQuestion() override { ui::seams().messenger = &ui_; }
    ui::Answer ask(const QString& text, const QString& title, ui::Icon icon, ui::Buttons buttons) override
    {
        const ui::Answer answer = ui_.ask(text, title, icon, buttons);
        if (text.startsWith(question_) && server_.running()) {
            server_.kill();
            died = ui_.shown.size();
        }
        return answer;
    }
    // How many messages had been shown when the server died (0: it did not).
    size_t died = 0;

private:
    ui::ScriptedUi& ui_;
    QString question_;
    test::FbServer& server_;
};

// The bytes this process sent to a port of 127.0.0.1 that its peer
// acknowledged, over the connections open now.
qint64 sentTo(int port)
{
    qint64 sent = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port)
            continue;
        tcp_info info{};
        len = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0)
            sent += static_cast<qint64>(info.tcpi_bytes_acked);
    }
    return sent;
}

// The server killed while a document is attached: as the user picks its
// file (the file is the scripted one), or while the file is on its way to
// the server (once a part of it reached the server).
class DiesOnUpload : public ui::FileDialogs {
public:
    enum class Moment { FileChosen, WhileSent };
    DiesOnUpload(ui::ScriptedUi& ui, Moment moment, int serverPort)
        : ui_(ui), moment_(moment), port_(serverPort)
    {
        ui::seams().files = this;
    }
    ~DiesOnUpload() override
    {
        waitForTheKill();
        ui::seams().files = &ui_;
    }
    QString openFile(const QString& title, const QString& dir, const QString& filter) override
    {
        const QString file = ui_.openFile(title, dir, filter);
        if (moment_ == Moment::FileChosen) {
            killed = killServers() > 0;
            return file;
        }
        const qint64 start = sentTo(port_);
        killer_ = std::thread([this, start] {
            for (int i = 0; i < 20000 && sentTo(port_) - start < 4 * 1024 * 1024; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            killed = killServers() > 0;
        });
        return file;
    }
    QStringList openFiles(const QString& title, const QString& dir, const QString& filter) override
    {
        return ui_.openFiles(title, dir, filter);
    }
    QString saveFile(const QString& title, const QString& suggestedPath, const QString& filter) override
    {
        return ui_.saveFile(title, suggestedPath, filter);
    }
    QString selectFolder(const QString& title, const QString& dir) override { return ui_.selectFolder(title, dir); }

    void waitForTheKill()
    {
        if (killer_.joinable())
            killer_.join();
    }
    std::atomic<bool> killed{false};

private:
    ui::ScriptedUi& ui_;
    Moment moment_;
    int port_;
    std::thread killer_;
};

// Nothing of the engine's own words, nor the names of the program's
// routines, in what the user reads.
void expectNoInternalTexts(const QStringList& shown)
{
    for (const QString& t : shown)
        for (const char* internal : {"GetNumRepertorio", "EsisteNumRepertorio", "Campo FILE obbligatorio", "Error ",
                                     "connection", "database not open", "network", "EIBInterBaseError"})
            EXPECT_FALSE(t.contains(QLatin1String(internal))) << t.toStdString();
}

} // namespace

// The server dies while the user confirms a save: at "Sì" to saving when
// the editor closes, and at "Sì" to the envelope's save. The number was
// changed, so the save's checks look it up first. One message says the
// save was refused for the lost connection, and the editor stays open with
// what was typed.
TEST_F(ServerDies, AtTheConfirmationOfASaveOneMessageSaysItWasRefused)
{
    struct Case {
        const char* what;
        const char* question;
        std::function<void(TdlgContratti&)> save;
    };
    const Case cases[] = {
        {"closing the editor", "Salvare le modifiche del contratto", [](TdlgContratti& e) { e.reject(); }},
        {"the envelope's save", "Verrà predisposto un plico", [](TdlgContratti& e) { e.aCreaPlico->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(serverBack());
        // A contract past its draft can go into an envelope.
        db::Query::exec(dm->Database, dm->Transaction, "update CONTRATTI set STATO = 'P' where CONTRATTO_ID = :I",
                        {{"I", contratto}});
        dm->Transaction.commitRetaining();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
        ContractList list;
        QStringList afterDeath;
        bool stayedOpen = false;
        env.ui.clear();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            e.show();
            e.eNumero->setText(QStringLiteral("8"));
            e.mOggetto->setPlainText(kNewSubject);
            {
                DiesOnQuestion dies(env.ui, QString::fromUtf8(c.question), *server);
                env.ui.answers = {ui::Answer::Yes};
                c.save(e);
                EXPECT_GT(dies.died, 0u) << env.ui.texts().join('|').toStdString();
                afterDeath = env.ui.texts().mid(static_cast<int>(dies.died));
            }
            stayedOpen = e.isVisible();
            env.ui.answers = {ui::Answer::No};
            if (e.isVisible())
                e.reject();
            return e.result();
        });
        EXPECT_FALSE(list.flows->EditContratto().committed);
        EXPECT_EQ(afterDeath.join('|').toStdString(),
                  (QStringLiteral("Impossibile salvare le modifiche.\r") + kLostHint).toStdString());
        expectNoInternalTexts(env.ui.texts());
        EXPECT_TRUE(stayedOpen);
    }
}

// The server dies while a document is attached to the contract: as its
// file is picked, while the file is on its way, and once it is stored, as
// the user saves the attachment. One message says what was not stored and
// how to reconnect; a document not stored gives the attachment up (nothing
// asks for its file); nothing after it speaks of the failure again.
TEST_F(ServerDies, AnAttachmentCutOffSaysOnceWhatWasNotStored)
{
    const QString big = env.folder() + "/rilievo.pdf";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(48 * 1024 * 1024, 'r'));
    }
    const QString notStored =
        QStringLiteral("Errore durante il caricamento del file: il documento non è stato archiviato.\r") + kLostHint;
    struct Case {
        const char* what;
        std::optional<DiesOnUpload::Moment> moment;  // none: at the attachment's "Salva"
        QString told;
        bool given_up;  // the dialog closed by itself
    };
    const Case cases[] = {
        {"as the file is chosen", DiesOnUpload::Moment::FileChosen, notStored, true},
        {"while the file is sent", DiesOnUpload::Moment::WhileSent, notStored, true},
        {"as the attachment is saved", std::nullopt, QStringLiteral("Impossibile salvare le modifiche.\r") + kLostHint,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(serverBack());
        ContractList list;
        QStringList onAttach;
        bool attachOpen = true, killed = false;
        env.ui.clear();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            e.show();
            env.ui.clear();
            {
                std::optional<DiesOnUpload> dies;
                if (c.moment)
                    dies.emplace(env.ui, *c.moment, server->port());
                env.ui.fileAnswers = {big};
                env.ui.dialogScripts.push_front([&](QDialog& a) {
                    auto& dlg = static_cast<TdlgAttach&>(a);
                    dlg.show();
                    dlg.bSfoglia->click();
                    // What the user does next in a dialog still open: "Salva".
                    attachOpen = dlg.isVisible();
                    if (!c.moment)
                        killed = killServers() > 0;
                    if (attachOpen)
                        dlg.bSalva->click();
                    return a.result();
                });
                // As the editor's menu of attachment types runs it.
                ui::guarded([&] { e.NuovoAllegato(1); });
                if (dies) {
                    dies->waitForTheKill();
                    killed = dies->killed;
                }
            }
            onAttach = env.ui.texts();
            env.ui.clear();
            env.ui.answers = {ui::Answer::No};
            if (e.isVisible())
                e.reject();
            return e.result();
        });
        EXPECT_FALSE(list.flows->EditContratto().committed);
        ASSERT_TRUE(killed) << env.ui.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(onAttach.join('|').toStdString(), c.told.toStdString());
        expectNoInternalTexts(onAttach);
        EXPECT_EQ(attachOpen, !c.given_up);
    }
}

// A new register contract with the server gone: the proposal of its number
// cannot be read, and one message says why nothing can be made.
TEST_F(ServerDies, ANewRegisterContractSaysOnceThatTheConnectionIsLost)
{
    dm->ConfManager->RepertorioMeccanizzatoEnabled = QStringLiteral("S");
    ContractList list;
    server->kill();
    env.ui.clear();
    EXPECT_TRUE(ui::guarded([&] { EXPECT_FALSE(list.flows->NewContratto(QStringLiteral("ARC"), false).committed); }));
    EXPECT_TRUE(env.ui.dialogsRun.empty());
    EXPECT_EQ(env.ui.texts().join('|').toStdString(),
              (QStringLiteral("Errore durante l'inizializzazione\r") + kLostHint).toStdString());
    expectNoInternalTexts(env.ui.texts());
}

