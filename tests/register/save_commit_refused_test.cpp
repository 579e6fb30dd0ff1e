// The contract editor's save refused by the database at commit time: when
// nothing was prepared yet, the editor stays open with everything the user
// did, and saving again stores it all; when one database had already
// prepared its part, both are rolled back, the user is told that nothing
// was saved, and neither database keeps anything of the edit.

#include "contratti_editor_fixture.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/editor/TdlgAttach.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace qrv;

namespace {

using test::ContractList;

class SaveCommitRefused : public test::ContractToSave {
protected:
    void SetUp() override
    {
        test::ContractToSave::SetUp();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        // Each database refuses every commit of an attachment that asks it to.
        for (auto [database, transaction] : {std::pair{&dm->Database, &dm->Transaction},
                                              std::pair{&dm->FS_Database, &dm->FS_Transaction}}) {
            db::Query::exec(*database, *transaction, "create exception E_RIFIUTO 'salvataggio rifiutato'");
            transaction->commitRetaining();
            db::Query::exec(*database, *transaction,
                            "create trigger T_RIFIUTO on transaction commit as begin "
                            "if (rdb$get_context('USER_SESSION', 'RIFIUTA') = '1') then exception E_RIFIUTO; end");
            transaction->commitRetaining();
        }
        source = env.folder() + "/planimetria.pdf";
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300 * 1024, 'p'));
        f.close();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }

    // Sets whether the database of that transaction refuses its commits.
    static void refuse(db::Database& database, db::Transaction& transaction, bool on)
    {
        db::Query::scalar(database, transaction,
                          QStringLiteral("select rdb$set_context('USER_SESSION', 'RIFIUTA', '%1') from rdb$database")
                              .arg(on ? 1 : 0));
    }

    // The contract as another workstation sees it: its subject, its
    // attachment rows and the documents they name.
    struct Stored {
        QString oggetto;
        int rows = 0;
        int documents = 0;
    };
    Stored stored()
    {
        Stored s;
        auto main = env.openSecond();
        db::Transaction tr(*main);
        s.oggetto = db::Query::scalar(*main, tr, "select OGGETTO_CONTRATTO from CONTRATTI where CONTRATTO_ID = :I",
                                      {{"I", contratto}})
                        .toString();
        QStringList ids;
        for (const auto& r : db::Query(*main, tr, QStringLiteral("select FILE_ID from CONTRATTI_ALLEGATI where "
                                                                 "CONTRATTO_ID = %1")
                                                      .arg(contratto))
                                 .fetchAll()) {
            ++s.rows;
            ids << r.value(0).toString();
        }
        if (!ids.isEmpty()) {
            db::Database files;
            files.open(dm->FS_Database.params());
            db::Transaction ftr(files);
            s.documents = db::Query::scalar(files, ftr,
                                            QStringLiteral("select count(*) from FILES where FILE_ID in (%1)")
                                                .arg(ids.join(',')))
                              .toInt();
        }
        return s;
    }

    int limboLeft()
    {
        int n = 0;
        for (const db::ConnectParams& p : {dm->Database.params(), dm->FS_Database.params()}) {
            db::Database d;
            d.open(p);
            n += int(db::LimboIds(d.attachment()).size());
        }
        return n;
    }

    QString source;
};

} // namespace

TEST_F(SaveCommitRefused, KeptWorkIsSavedAgainAndLostWorkIsSaidAndGone)
{
    struct Case {
        const char* name;
        bool refuseInDocuments;  // false: the main database refuses
        bool kept;
        bool saveAgain;  // kept: saved again, else given up ("Annulla", "No")
    };
    const Case cases[] = {
        // The main database's part is prepared first: its refusal comes
        // before anything is prepared.
        {"main database refuses", false, true, true},
        {"main database refuses, the user gives up", false, true, false},
        // The documents' part comes second: the main part is prepared by
        // then and can only be rolled back.
        {"document archive refuses", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContractList list;
        ContrattiFlows& flows = *list.flows;
        db::Database& refusing = c.refuseInDocuments ? dm->FS_Database : dm->Database;
        db::Transaction& refusingTr = c.refuseInDocuments ? dm->FS_Transaction : dm->Transaction;

        bool stayedOpen = false;
        QStringList messages;
        env.ui.clear();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            editContract(e, source);
            refuse(refusing, refusingTr, true);
            env.ui.clear();
            EXPECT_FALSE(e.Salva());
            messages = env.ui.texts();
            refuse(refusing, refusingTr, false);
            stayedOpen = e.isVisible();
            if (!stayedOpen)
                return e.result();
            // All the work is still there: the row is being edited, with
            // what was typed, and the attachment is in the list.
            EXPECT_TRUE(ds().isEditing());
            EXPECT_EQ(e.mOggetto->toPlainText(), "LAVORI DI RESTAURO DEL PALAZZO COMUNALE");
            EXPECT_EQ(ContrattiAllegatiDataSet()->recordCount(), 1);
            env.ui.clear();
            if (c.saveAgain) {
                EXPECT_TRUE(e.Salva()) << env.ui.texts().join("|").toStdString();
            } else {
                env.ui.answers = {ui::Answer::No};  // "Salvare le modifiche ...?"
                e.reject();
                EXPECT_TRUE(env.ui.answers.empty());  // the pending work was seen and asked about
                EXPECT_FALSE(e.isVisible());
            }
            return e.result();
        });
        const ContrattoFlowResult r = flows.EditContratto();
        EXPECT_EQ(stayedOpen, c.kept);
        ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
        const Stored s = stored();
        if (c.kept) {
            EXPECT_TRUE(messages[0].startsWith("Il contratto non è stato salvato")) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains("salvataggio rifiutato")) << messages[0].toStdString();
        }
        if (c.kept && c.saveAgain) {
            EXPECT_TRUE(r.committed);
            EXPECT_EQ(r.key, contratto);
            EXPECT_EQ(s.oggetto, "LAVORI DI RESTAURO DEL PALAZZO COMUNALE");
            EXPECT_EQ(s.rows, 1);
            EXPECT_EQ(s.documents, 1);
        } else {
            if (!c.kept) {
                EXPECT_TRUE(messages[0].startsWith(
                    "Errore durante il salvataggio del contratto: nessuna modifica è stata salvata."))
                    << messages[0].toStdString();
            }
            EXPECT_FALSE(r.committed);
            EXPECT_EQ(r.key, 0);
            EXPECT_EQ(s.oggetto, "LAVORI DI RESTAURO");
            EXPECT_EQ(s.rows, 0);
            // The list shows what is stored, not what was refused.
            EXPECT_EQ(ds().asString("OGGETTO_CONTRATTO"), "LAVORI DI RESTAURO");
            EXPECT_EQ(dm->FileStorage->FSInTrans, 0);
        }
        EXPECT_EQ(limboLeft(), 0);
        // The data module's transactions go on: the next edit starts clean.
        dm->Transaction.commitRetaining();
        // Put back for the next case.
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("delete from CONTRATTI_ALLEGATI where CONTRATTO_ID = %1").arg(contratto));
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("update CONTRATTI set OGGETTO_CONTRATTO = 'LAVORI DI RESTAURO' "
                                       "where CONTRATTO_ID = %1").arg(contratto));
        dm->Transaction.commitRetaining();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }
}

// A connection lost while the contract is being edited (the server
// restarted, an administrator removed the attachment), to the main database
// or to the document archive: what the edit wrote is gone, so nothing is
// stored without it; "Salva" says how to get the connection back, giving
// the edit up closes the editor without a cascade of errors, and "Aggiorna
// dati" (a reconnection) gives working databases again with the contract as
// it was stored. (The commit's own refusal, for a loss after that check, is
// tested with the file storage.)
TEST_F(SaveCommitRefused, ConnectionLostWhileEditingStoresNothingAndSaysHowToReconnect)
{
    struct Case {
        const char* name;
        bool documents;  // the document archive's connection, else the main one
    };
    for (const Case& c : {Case{"document archive", true}, Case{"main database", false}}) {
        SCOPED_TRACE(c.name);
        ContractList list;
        QStringList onSave;
        env.ui.clear();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            editContract(e, source);
            db::Database& lost = c.documents ? dm->FS_Database : dm->Database;
            db::Transaction& lostTr = c.documents ? dm->FS_Transaction : dm->Transaction;
            const qlonglong attachment =
                db::Query::scalar(lost, lostTr, "select CURRENT_CONNECTION from RDB$DATABASE").toLongLong();
            db::Database other;
            other.open(lost.params());
            db::Transaction tr(other);
            db::Query::exec(other, tr, "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :I",
                            {{"I", attachment}});
            tr.commit();
            env.ui.clear();
            EXPECT_FALSE(e.Salva());
            onSave = env.ui.texts();
            env.ui.clear();
            env.ui.answers = {ui::Answer::No};
            e.reject();
            EXPECT_FALSE(e.isVisible());
            return e.result();
        });
        const ContrattoFlowResult r = list.flows->EditContratto();
        EXPECT_FALSE(r.committed);
        EXPECT_EQ(onSave, QStringList{"Impossibile salvare le modifiche.\rLa connessione al database si è interrotta: "
                                      "scegliere \"Aggiorna dati\" per ristabilirla."});
        // Only the question whether to save, and nothing more once the
        // editor is closed.
        EXPECT_EQ(env.ui.texts(), QStringList{"Salvare le modifiche del contratto 7?"});
        // "Aggiorna dati".
        ASSERT_TRUE(dm->ConnectionLost());
        dm->ReconnectDatabase();
        dm->CloseTables();
        dm->OpenTables();
        EXPECT_FALSE(dm->ConnectionLost());
        EXPECT_EQ(dm->FileStorage->ExistsBlobFile(1), 0);  // the archive answers again
        const Stored s = stored();
        EXPECT_EQ(s.oggetto, "LAVORI DI RESTAURO");
        EXPECT_EQ(s.rows, 0);
        EXPECT_EQ(limboLeft(), 0);
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }
}
