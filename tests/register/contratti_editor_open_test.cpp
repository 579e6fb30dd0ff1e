// Opening a contract from the list: the contract is taken for this
// workstation and shown as it is in the database now, whatever another
// workstation did after the list was read; and an edit given up undoes
// only its own work, never what was written before it began.

#include "contratti_editor_fixture.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/storage/FileStorageManager.h"
#include "register/contracts/list/ContrattiFlows.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace qrv;

namespace {

constexpr int kYear = 2024;

class EditorOpen : public test::EditorTest {
protected:
    void SetUp() override
    {
        test::EditorTest::SetUp();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        test::ContrattoRow row;
        row.anno = kYear;
        row.numero = "7";
        row.oggetto = "LAVORI DI RESTAURO";
        row.cig = "Z0000000001";
        contratto = test::insertContratto(row);
        dm->Transaction.commitRetaining();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }

    // Another workstation's statement on the contract, committed or left
    // pending in the transaction given.
    void elsewhere(db::Transaction& t, const QString& sql) { db::Query::exec(*other, t, sql, {{"I", contratto}}); }

    // Opens the current contract as a double click does: whether the
    // editor was shown, what it showed, and the user's messages.
    struct Opened {
        bool shown = false;
        QString oggetto;
        QString cig;
        QStringList messages;
    };
    Opened open(test::ContractList& list)
    {
        Opened o;
        env.ui.clear();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            e.show();
            o.shown = true;
            o.oggetto = e.mOggetto->toPlainText();
            o.cig = e.eCig->text();
            e.reject();  // looked at only: closes without a question
            return e.result();
        });
        list.flows->EditContratto();
        env.ui.dialogScripts.clear();
        o.messages = env.ui.texts();
        return o;
    }

    std::unique_ptr<db::Database> other = env.openSecond();
    int contratto = 0;
};

TEST_F(EditorOpen, TheContractIsShownAsItIsNowOrNotOpenedAtAll)
{
    struct Case {
        const char* name;
        const char* sql;  // run by another workstation after the list was read
        bool committed;
        bool shown;
        const char* oggetto;
        const char* cig;
        const char* message;
    };
    const Case cases[] = {
        {"changed and saved elsewhere: shown as it is now",
         "update CONTRATTI set OGGETTO_CONTRATTO = 'LAVORI DI RESTAURO DEL TEATRO', NUMERO_CIG = 'Z0000000002' "
         "where CONTRATTO_ID = :I",
         true, true, "LAVORI DI RESTAURO DEL TEATRO", "Z0000000002", ""},
        {"being edited elsewhere: not opened",
         "update CONTRATTI set NUMERO_CIG = 'Z0000000003' where CONTRATTO_ID = :I", false, false, "", "",
         "Il record selezionato è utilizzato da un altro utente!"},
        {"deleted elsewhere: not opened, and gone from the list",
         "delete from CONTRATTI where CONTRATTO_ID = :I", true, false, "", "",
         "Il record selezionato non è più presente in archivio: è stato eliminato da un altro utente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
        // The list has read the row and its text.
        ASSERT_EQ(ds().asString("OGGETTO_CONTRATTO"), "LAVORI DI RESTAURO");
        test::ContractList list;
        db::Transaction t(*other);
        elsewhere(t, QString::fromLatin1(c.sql));
        if (c.committed)
            t.commit();

        const Opened o = open(list);
        EXPECT_EQ(o.shown, c.shown);
        if (c.shown) {
            EXPECT_EQ(o.oggetto, c.oggetto);
            EXPECT_EQ(o.cig, c.cig);
            EXPECT_TRUE(o.messages.isEmpty()) << o.messages.join('|').toStdString();
        } else {
            EXPECT_EQ(o.messages, QStringList{QString::fromUtf8(c.message)});
        }
        if (c.sql[0] == 'd') {
            EXPECT_FALSE(ds().locateKey(contratto));
        }
        if (!c.committed) {
            t.rollback();
            // Once the other workstation let it go, the contract opens.
            EXPECT_TRUE(open(list).shown);
        }
        // The contract as it was, for the next case.
        db::Transaction back(*other);
        if (c.sql[0] != 'd')
            elsewhere(back, "update CONTRATTI set OGGETTO_CONTRATTO = 'LAVORI DI RESTAURO', "
                            "NUMERO_CIG = 'Z0000000001' where CONTRATTO_ID = :I");
        back.commit();
    }
}

TEST_F(EditorOpen, AnEditGivenUpLeavesWhatWasWrittenBeforeIt)
{
    test::ContractList list;
    // An edit looked at and given up: the transactions end here.
    ASSERT_TRUE(open(list).shown);

    // Then, before the next edit, work of this workstation left pending in
    // both transactions: an office and a document.
    test::insertUfficio(2, QStringLiteral("UFFICIO TECNICO"));
    const QString source = env.folder() + "/planimetria.pdf";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 planimetria");
    }
    const int documento =
        dm->FileStorage->SaveFileToBlob(0, QString::fromLatin1(fstag::ContrattoOriginale), contratto, source);
    ASSERT_GT(documento, 0);

    ASSERT_TRUE(open(list).shown);

    // Whatever ends the transactions now, both were committed before the
    // edit began: its cancel took neither away.
    dm->Transaction.rollbackRetaining();
    dm->FS_Transaction.rollbackRetaining();
    EXPECT_EQ(test::scalar("select count(*) from UFFICI where UFFICIO_ID = 2").toInt(), 1);
    EXPECT_EQ(dm->FileStorage->ExistsBlobFile(documento), documento);
}

} // namespace

TEST_F(EditorOpen, ANumberStoredTwiceBeforeItsClaimStaysWhileTheEditLeavesIt)
{
    // A register number held by two contracts since before numbers were
    // claimed: the second one is written with the claims switched off.
    for (const char* sql : {"alter trigger CONTRATTI_NUMREP_AIUD inactive", "",
                            "alter trigger CONTRATTI_NUMREP_AIUD active"}) {
        if (*sql) {
            db::Query::exec(dm->Database, dm->Transaction, QString::fromLatin1(sql));
        } else {
            test::ContrattoRow twin;
            twin.anno = kYear;
            twin.numero = " 7";
            twin.ufficio = 1;
            twin.data = QDate(kYear, 4, 1);
            contratto = test::insertContratto(twin);
        }
        dm->Transaction.commitRetaining();
    }
    ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    ds().edit();
    TdlgContratti& e = show();
    env.ui.clear();
    // Edited with its number as it was: the database keeps the number as
    // it is, and so does the check.
    e.eCig->setText("Z0000000009");
    EXPECT_TRUE(e.ValidateContratto()) << env.ui.texts().join('|').toStdString();
    // A number changed is looked up, and one held by another contract is
    // refused; spaces around the number do not change it.
    test::ContrattoRow third;
    third.anno = kYear;
    third.numero = "9";
    test::insertContratto(third);
    dm->Transaction.commitRetaining();
    for (const auto& [numero, held] : {std::pair{"9", true}, std::pair{"8", false}, std::pair{"7 ", false}}) {
        env.ui.clear();
        e.eNumero->setText(numero);
        EXPECT_EQ(e.ValidateContratto(), !held) << numero;
        EXPECT_EQ(env.ui.lastText().contains("NUMERO REPERTORIO già presente in archivio"), held) << numero;
    }
}
