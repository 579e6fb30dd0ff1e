// What the login tells when saves cut off between their two commits cannot
// all be completed: a yearly document database that is gone holds back the
// save that has a part there, the others are completed, and the message
// says what happened, how many, which archive and what to do.
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/storage/FileStorageManager.h"
#include "support/CutSave.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <QFile>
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
