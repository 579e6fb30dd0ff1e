// What the login tells when saves cut off between their two commits cannot
// all be completed: a yearly document database that is gone holds back the
// save that has a part there, the others are completed, and the message
// says what happened, how many, which archive and what to do. Each kind of
// save left says what is true of it: one waiting for an archive out of
// reach is completed at a later login, one that cannot be decided for
// certain is not (the administrator decides it), one another workstation
// may still be completing is looked at again by the program itself.
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/storage/FileStorageManager.h"
#include "support/CutSave.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// A save of the main database with the documents of a yearly database left
// prepared on both sides by a workstation that is gone.
void leavePrepared(const db::ConnectParams& mainParams, const db::ConnectParams& filesParams, const QString& subject)
{
    test::leaveSaveCutOff(mainParams, filesParams, db::TwoPhaseStep::Prepared,
                          "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, "
                          "STATO, UTENTE_ID, DATA_CREAZIONE, OGGETTO_CONTRATTO) values (gen_id(GEN_CONTRATTI_ID, 1), "
                          "'SP', 2020, 2020, :S, 'B', 1, current_timestamp, :S)",
                          {{"S", subject}},
                          "insert into FILES (SOURCE_TAG, SOURCE_ID, CREATION, LAST_MODIFY) values "
                          "('CONTORIG', 1, current_timestamp, current_timestamp)");
}

} // namespace

TEST(LimboWarning, AGoneYearHoldsBackOnlyItsSaveAndTheMessageSaysWhatToDo)
{
    test::TdmEnv env;
    TFileStorageManager& fs = *env.data->FileStorage;
    const int thisYear = QDate::currentDate().year();
    // Two years of documents; 2020's file goes away afterwards.
    ASSERT_TRUE(fs.ConnectYear(2020));
    const db::ConnectParams gone = env.data->FS_Database.params();
    ASSERT_TRUE(fs.ConnectYear(thisYear));
    const db::ConnectParams current = env.data->FS_Database.params();
    const db::ConnectParams mainParams = env.data->Database.params();
    fs.Disconnect();
    leavePrepared(mainParams, gone, "GONE");
    leavePrepared(mainParams, current, "CURRENT");
    ASSERT_TRUE(QFile::remove(gone.database));

    // The login: the main database and this year's.
    ASSERT_TRUE(fs.ConnectYear(thisYear));
    env.ui.clear();
    const db::LimboReport r = fs.RecoverInDoubt();
    EXPECT_EQ(r.rolledBack, 1);  // the save with this year's documents
    EXPECT_EQ(r.left, 1);        // the one with 2020's
    ASSERT_EQ(env.ui.shown.size(), 1u);
    const QString text = env.ui.shown[0].text;
    const QString file = gone.database.mid(gone.database.lastIndexOf('/') + 1);
    for (const QString& part :
         {QStringLiteral("Un salvataggio interrotto su questa o su un'altra postazione non è ancora stato completato"),
          QStringLiteral("archivio dei documenti dell'anno 2020 (%1): non raggiungibile").arg(file),
          QStringLiteral("Verificare che l'archivio sia raggiungibile"), QStringLiteral("accedere di nuovo al programma"),
          QStringLiteral("rivolgersi all'amministratore")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("gfix", Qt::CaseInsensitive));
    // This year's documents read again: nothing of the undone save is there.
    env.data->FS_Transaction.commitRetaining();
    EXPECT_EQ(db::Query::scalar(env.data->FS_Database, env.data->FS_Transaction,
                                "select count(*) from FILES where SOURCE_TAG = 'CONTORIG'")
                  .toInt(),
              0);
}

TEST(LimboWarning, EachKindOfSaveLeftSaysWhatIsTrueOfItAndWhatCanBeDone)
{
    test::TdmEnv env;
    TFileStorageManager& fs = *env.data->FileStorage;
    const QString main = env.data->Database.params().database;
    const QString gone = QFileInfo(main).absolutePath() + QStringLiteral("/QRVFS_9.FDB");
    const QString undecided =
        main + QStringLiteral(": le altre parti della transazione 77 non sono note: lasciata in sospeso");
    // Said when a later login completes the saves, and only then.
    const QString later = QStringLiteral("accedere di nuovo al programma: i salvataggi saranno completati allora");
    const QString admin = QStringLiteral("L'amministratore del sistema può deciderlo sul server con il programma gfix");
    struct Case {
        const char* name;
        db::LimboReport report;
        QStringList says;
        QStringList never;
    };
    const auto report = [](int left, int uncertain, int busy, QStringList unreachable, QStringList failures) {
        db::LimboReport r;
        r.left = left;
        r.uncertain = uncertain;
        r.busy = busy;
        r.unreachable = std::move(unreachable);
        r.failures = std::move(failures);
        return r;
    };
    const Case cases[] = {
        {"an archive out of reach",
         report(1, 0, 0, {gone}, {}),
         {QStringLiteral("Un salvataggio interrotto su questa o su un'altra postazione non è ancora stato completato, "
                         "perché un archivio non è raggiungibile."),
          QStringLiteral("- archivio dei documenti QRVFS_9.FDB: non raggiungibile"), later},
         {QStringLiteral("gfix"), QStringLiteral("sospeso"), QStringLiteral("un'altra postazione potrebbe")}},
        {"a save that cannot be decided",
         report(0, 1, 0, {}, {undecided}),
         {QStringLiteral("Di un salvataggio interrotto non si sa con certezza se vada completato o annullato: è stato "
                         "lasciato in sospeso, e un nuovo accesso al programma non lo completa."),
          QStringLiteral("- archivio principale (QRV.FDB): le altre parti della transazione 77 non sono note"), admin,
          QStringLiteral("gfix -commit"), QStringLiteral("gfix -rollback")},
         {later, QStringLiteral("senza decidere"), QStringLiteral("Verificare che l'archivio sia raggiungibile")}},
        {"a save another workstation may hold",
         report(0, 0, 1, {}, {}),
         {QStringLiteral("Un salvataggio è stato lasciato com'è, perché un'altra postazione potrebbe ancora starlo "
                         "completando: il programma lo controlla di nuovo da sé tra pochi istanti.")},
         {later, QStringLiteral("gfix"), QStringLiteral("raggiungibile"), QStringLiteral("amministratore")}},
        {"two saves other workstations may hold",
         report(0, 0, 2, {}, {}),
         {QStringLiteral("2 salvataggi sono stati lasciati com'erano, perché un'altra postazione potrebbe ancora "
                         "starli completando")},
         {later, QStringLiteral("gfix")}},
        {"out of reach and undecided together",
         report(2, 1, 0, {gone}, {undecided}),
         {QStringLiteral("2 salvataggi interrotti su questa o su un'altra postazione non sono ancora stati completati"),
          QStringLiteral("Di un salvataggio interrotto non si sa con certezza"), later, admin},
         {QStringLiteral("un'altra postazione potrebbe")}},
        {"an archive that could not be checked",
         report(0, 0, 0, {}, {main + QStringLiteral(": connessione rifiutata")}),
         {QStringLiteral("Non è stato possibile controllare se salvataggi interrotti su questa o su un'altra "
                         "postazione attendono di essere completati."),
          QStringLiteral("- archivio principale (QRV.FDB): connessione rifiutata"),
          QStringLiteral("Verificare che l'archivio sia raggiungibile"), later},
         {QStringLiteral("gfix"), QStringLiteral("sospeso")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = fs.LimboWarning(c.report);
        for (const QString& part : c.says)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
        for (const QString& part : c.never)
            EXPECT_FALSE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    }
}
