// Guarded and cascading deletes against a real main database and a real
// yearly file-storage database: a contract with a row in every detail table
// and stored documents, refusals, confirmations, lock conflicts with a second
// attachment, and failures that must leave everything as it was.
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "support/TdmEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <map>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must stand in the same namespace as
// QString, outside the anonymous one. It makes a failed comparison print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qrv;
using qrv::db::Query;
using qrv::ui::Answer;

namespace {

// The year picks the file-storage database and is also written to DBYEAR of the seeded contracts
// and envelopes, so the two must agree.
constexpr int kYear = 2024;
const QString kInfo = QStringLiteral("Informazioni");
const QString kRecordLocked = QStringLiteral("Il record selezionato è utilizzato da un altro utente!");

// The tables a contract delete must empty, by key. Every row seeded for a
// contract numbered n has its key between n*100 and n*100+99, so leftovers
// are found even when the rows that linked them are gone.
const std::vector<std::pair<const char*, const char*>> kContractTables = {
    {"CONTRATTI", "CONTRATTO_ID"},           {"CONTRATTI_ALLEGATI", "CONTRATTO_ALLEGATO_ID"},
    {"CONTRATTI_SOGGETTI", "CONTRATTO_SOGGETTO_ID"}, {"MOD69", "MOD69_ID"},
    {"MOD69_DELEGANTI", "MOD69_DELEGANTE_ID"}, {"MOD69_QB", "MOD69_QB_ID"},
    {"MOD69_QC", "MOD69_QC_ID"},             {"MOD69_QC_DA_CAUSA", "MOD69_QC_DA_CAUSA_ID"},
    {"MOD69_QD", "MOD69_QD_ID"},             {"MUI_GRUPPI_NEGOZI", "MUI_GRUPPI_NEGOZI_ID"},
    {"MUI_NEGOZI", "MUI_NEGOZIO_ID"},        {"MUI_NEGOZI_DA", "MUI_NEGOZI_DA_ID"},
    {"MUI_NEGOZI_TASS", "MUI_NEGOZI_TASS_ID"}, {"MODF23", "MODF23_ID"},
    {"MODF23_TRIBUTI", "MODF23_TRIBUTI_ID"},
};

// A table that is not listed yields a null string, which would make an invalid query, so callers
// must pass a name from kContractTables.
QString keyOf(const char* table)
{
    for (const auto& [t, key] : kContractTables)
        if (qstrcmp(t, table) == 0)
            return QString::fromLatin1(key);
    return {};
}

// The id is the contract's key and also the start of its key range: contract number 2 has id 200
// and owns keys 200 to 299. The docs map lets a test pick one document by its role.
struct SeededContract {
    int id = 0;
    std::map<QString, int> docs;  // slot -> FILE_ID
    QList<int> docIds() const
    {
        QList<int> out;
        for (const auto& [slot, fileId] : docs)
            out << fileId;
        return out;
    }
};

// The tests run the application's delete routines on the current record of data sets registered in
// dm. Rows live in the main database and documents in a separate yearly one, so a delete spans two
// transactions that have to end the same way. Results are therefore checked through other
// connections, which see committed data, and the messages recorded in env->ui are compared with
// the expected ones.
class DeletesTest : public ::testing::Test {
protected:
    // The environment comes first, then the login and the storage year, because the data sets and
    // document calls below rely on dm and on a connected year.
    void SetUp() override
    {
        env = std::make_unique<test::TdmEnv>();
        env->loginAs(QStringLiteral("A"));
        ASSERT_TRUE(fs().ConnectYear(kYear));
        // The data sets the list windows and editors define.
        contratti = dm->addDataSet(QStringLiteral("IBttContratti"),
                                   QStringLiteral("select * from CONTRATTI order by CONTRATTO_ID"),
                                   QStringLiteral("CONTRATTI"), QStringLiteral("CONTRATTO_ID"));
        // Passing contratti as master ties this set to the current contract. The master must
        // already exist, so the sets are created from the top down: contracts, then forms and
        // groups, then deals.
        mod69 = dm->addDataSet(QStringLiteral("IBttMod69"),
                               QStringLiteral("select * from MOD69 where CONTRATTO_ID = :CONTRATTO_ID order by MOD69_ID"),
                               QStringLiteral("MOD69"), QStringLiteral("MOD69_ID"), contratti);
        gruppi = dm->addDataSet(
            QStringLiteral("IBttContrattiMuiGruppiNegozi"),
            QStringLiteral("select * from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :CONTRATTO_ID order by MUI_GRUPPI_NEGOZI_ID"),
            QStringLiteral("MUI_GRUPPI_NEGOZI"), QStringLiteral("MUI_GRUPPI_NEGOZI_ID"), contratti);
        // Deals hang from the group, not from the contract, so moving in contratti changes gruppi
        // first and negozi through it.
        negozi = dm->addDataSet(
            QStringLiteral("IBttContrattiMuiNegozi"),
            QStringLiteral("select * from MUI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :MUI_GRUPPI_NEGOZI_ID order by MUI_NEGOZIO_ID"),
            QStringLiteral("MUI_NEGOZI"), QStringLiteral("MUI_NEGOZIO_ID"), gruppi);
        modRR = dm->addDataSet(QStringLiteral("IBttModRR"), QStringLiteral("select * from MODRR order by MODRR_ID"),
                               QStringLiteral("MODRR"), QStringLiteral("MODRR_ID"));
        plichi = dm->addDataSet(QStringLiteral("IBttPlicoMUI"),
                                QStringLiteral("select * from PLICHI_MUI order by PROGR desc"),
                                QStringLiteral("PLICHI_MUI"), QStringLiteral("PLICHI_MUI_ID"));
    }
    void TearDown() override
    {
        // The batch is a transaction on the environment's database, so it has to go before the
        // environment. It is normally empty by now and still set only if seeding was interrupted.
        batch.reset();
        env.reset();
    }

    TFileStorageManager& fs() { return *dm->FileStorage; }

    // Runs a statement committed at once, or inside the open seeding batch.
    void sql(const QString& text, const QVariantMap& params = {})
    {
        // While a contract is being seeded the inserts share one transaction and appear together
        // at its commit. The early return leaves that commit to seedContract.
        if (batch) {
            Query::exec(dm->Database, *batch, text, params);
            return;
        }
        db::Transaction t(dm->Database);
        Query::exec(dm->Database, t, text, params);
        t.commit();
    }

    // A stored document, committed in the year's database.
    int storeDocument(const char* tag, int sourceId)
    {
        // The name is built from tag and source, so the two Mod. 69 receipts of contract 1 both
        // use doc-M69RNFD-101.pdf. That works because the first is already stored when the second
        // overwrites the file.
        const QString path = env->folder() + QStringLiteral("/doc-%1-%2.pdf").arg(QString::fromLatin1(tag)).arg(sourceId);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("%PDF-1.4 ") + tag);
        f.close();
        // Each document gets its own storage transaction, committed before returning, so the
        // seeded documents are visible to other connections and hold no locks when a delete
        // starts.
        EXPECT_TRUE(fs().BeginTrans());
        const int fileId = fs().SaveFileToBlob(0, QString::fromLatin1(tag), sourceId, path);
        // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in
        // a function that returns void.
        EXPECT_GT(fileId, 0);
        EXPECT_TRUE(fs().CommitTrans());
        return fileId;
    }

    // Contract n*100 with a row in every detail table and all its documents.
    SeededContract seedContract(int n, bool withSignedFile = true)
    {
        SeededContract c;
        // All keys derive from this base: for n = 1 the contract is 100, single detail rows are
        // 101, and pairs are 101 and 102. Tests that add rows of their own use keys such as 150 to
        // stay clear of these and still fall in the range.
        const int b = n * 100;
        c.id = b;
        auto doc = [&](const char* slot, const char* tag, int source) {
            c.docs[QString::fromLatin1(slot)] = storeDocument(tag, source);
        };
        // With the signed file a contract has 8 documents, without it 7. The tests that count
        // documents expect 8.
        if (withSignedFile)
            doc("FILE_FIRMATO_CONTRATTO_ID", "CONTFIRM", b);
        doc("FILE_ORIGINALE_CONTRATTO_ID", "CONTORIG", b);
        doc("TRASCR_RICEVUTA_FILE_FD_ID", "TRASCRFD", b);
        doc("TRASCR_RICEVUTA_FILE_NFD_ID", "TRASCRNFD", b);
        doc("ALLEGATO_1", "COAT", b + 1);
        doc("ALLEGATO_2", "COAT", b + 2);
        doc("MOD69_FD", "M69RNFD", b + 1);
        doc("MOD69_NFD", "M69RNFD", b + 1);
        // A slot without a document gives 0, so the contract row then holds 0 in that column and
        // not null.
        const auto d = [&](const char* slot) { return c.docs.count(slot) ? c.docs.at(slot) : 0; };
        // From here on sql() uses this batch. It is opened after the documents are stored, since
        // those go to the other database under their own transactions.
        batch = std::make_unique<db::Transaction>(dm->Database);

        sql("insert into CONTRATTI (CONTRATTO_ID, DBYEAR, NUMERO_CONTRATTO, FILE_FIRMATO_CONTRATTO_ID, "
            "FILE_ORIGINALE_CONTRATTO_ID, TRASCR_RICEVUTA_FILE_FD_ID, TRASCR_RICEVUTA_FILE_NFD_ID) "
            "values (:ID, :Y, :N, :F1, :F2, :F3, :F4)",
            {{"ID", b}, {"Y", kYear}, {"N", QString::number(n)}, {"F1", d("FILE_FIRMATO_CONTRATTO_ID")},
             {"F2", d("FILE_ORIGINALE_CONTRATTO_ID")}, {"F3", d("TRASCR_RICEVUTA_FILE_FD_ID")},
             {"F4", d("TRASCR_RICEVUTA_FILE_NFD_ID")}});
        // Each attachment row points at a document of its own, so the delete has to walk the rows
        // and not just the contract's own file columns.
        for (int i : {1, 2})
            sql("insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, FILE_ID) values (:ID, :C, :F)",
                {{"ID", b + i}, {"C", b}, {"F", d(i == 1 ? "ALLEGATO_1" : "ALLEGATO_2")}});
        for (int i : {1, 2})
            sql("insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID, SOGGETTO_ID) values (:ID, :C, 1)",
                {{"ID", b + i}, {"C", b}});
        // The form holds two documents, so they have to be found before its row is removed.
        sql("insert into MOD69 (MOD69_ID, CONTRATTO_ID, UFF_REG_FILE_RICEVUTA_FD_ID, UFF_REG_FILE_RICEVUTA_NFD_ID) "
            "values (:ID, :C, :FD, :NFD)",
            {{"ID", b + 1}, {"C", b}, {"FD", d("MOD69_FD")}, {"NFD", d("MOD69_NFD")}});
        sql("insert into MOD69_DELEGANTI (MOD69_DELEGANTE_ID, MOD69_ID) values (:ID, :M)", {{"ID", b + 1}, {"M", b + 1}});
        for (int i : {1, 2})
            sql("insert into MOD69_QB (MOD69_QB_ID, MOD69_ID, NORD) values (:ID, :M, :I)",
                {{"ID", b + i}, {"M", b + 1}, {"I", i}});
        sql("insert into MOD69_QC (MOD69_QC_ID, MOD69_ID, NORD) values (:ID, :M, 1)", {{"ID", b + 1}, {"M", b + 1}});
        // These two rows hang from the QC row and also refer to the two QB rows, one as 'D' and
        // one as 'A'. They sit one level below the form, so a delete by MOD69_ID alone would not
        // reach them.
        sql("insert into MOD69_QC_DA_CAUSA (MOD69_QC_DA_CAUSA_ID, MOD69_QC_ID, TIPO_DA, MOD69_QB_ID) "
            "values (:ID, :Q, 'D', :B)", {{"ID", b + 1}, {"Q", b + 1}, {"B", b + 1}});
        sql("insert into MOD69_QC_DA_CAUSA (MOD69_QC_DA_CAUSA_ID, MOD69_QC_ID, TIPO_DA, MOD69_QB_ID) "
            "values (:ID, :Q, 'A', :B)", {{"ID", b + 2}, {"Q", b + 1}, {"B", b + 2}});
        sql("insert into MOD69_QD (MOD69_QD_ID, MOD69_ID, NORD) values (:ID, :M, 1)", {{"ID", b + 1}, {"M", b + 1}});
        sql("insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR) values (:ID, :C, 1)",
            {{"ID", b + 1}, {"C", b}});
        sql("insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID) values (:ID, :G)", {{"ID", b + 1}, {"G", b + 1}});
        // Deal parties are linked both to the deal and to the contract's subjects, which places
        // them three levels below the contract: contract, group, deal, party.
        sql("insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, MUI_NEGOZIO_ID, TIPO_DA, CONTRATTO_SOGGETTO_ID) "
            "values (:ID, :N, 'D', :S)", {{"ID", b + 1}, {"N", b + 1}, {"S", b + 1}});
        sql("insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, MUI_NEGOZIO_ID, TIPO_DA, CONTRATTO_SOGGETTO_ID) "
            "values (:ID, :N, 'A', :S)", {{"ID", b + 2}, {"N", b + 1}, {"S", b + 2}});
        sql("insert into MUI_NEGOZI_TASS (MUI_NEGOZI_TASS_ID, MUI_NEGOZIO_ID) values (:ID, :N)", {{"ID", b + 1}, {"N", b + 1}});
        sql("insert into MODF23 (MODF23_ID, CONTRATTO_ID) values (:ID, :C)", {{"ID", b + 1}, {"C", b}});
        for (int i : {1, 2})
            sql("insert into MODF23_TRIBUTI (MODF23_TRIBUTI_ID, MODF23_ID) values (:ID, :F)", {{"ID", b + i}, {"F", b + 1}});
        // The commit publishes the 21 rows at once. The reset after it matters as much: with batch
        // still set, later calls to sql() would go to this finished transaction and not commit on
        // their own.
        batch->commit();
        batch.reset();
        return c;
    }

    // Committed rows, as another workstation sees them.
    static int committedCount(db::Database& d, const QString& table, const QString& key, int from, int to)
    {
        db::Transaction t(d);
        // Table and key names cannot be bound as parameters, so they are pasted into the text and
        // must come from constants. The limits are bound, and both ends are included.
        return Query::scalar(d, t, QStringLiteral("select count(*) from %1 where %2 between :A and :B").arg(table, key),
                             {{"A", from}, {"B", to}})
            .toInt();
    }
    // Each call opens another attachment, which lives until the count is returned. contractRows()
    // reuses one for its whole loop instead.
    int committedCount(const QString& table, const QString& key, int from, int to)
    {
        return committedCount(*env->openSecond(), table, key, from, to);
    }
    // table -> committed rows of contract c (key range c.id .. c.id+99)
    std::map<QString, int> contractRows(const SeededContract& c)
    {
        auto second = env->openSecond();
        std::map<QString, int> out;
        for (const auto& [table, key] : kContractTables)
            out[QString::fromLatin1(table)] =
                committedCount(*second, QString::fromLatin1(table), QString::fromLatin1(key), c.id, c.id + 99);
        return out;
    }
    static int total(const std::map<QString, int>& rows)
    {
        int n = 0;
        for (const auto& [t, k] : rows)
            n += k;
        return n;
    }
    // How many of the documents the year's database holds, committed.
    int storedDocuments(const QList<int>& fileIds)
    {
        // A direct connection to the year's file is used instead of fs(), so an open or
        // rolled-back storage transaction of the application cannot colour the result.
        db::Database d;
        d.open(test::localParams(fs().DatabaseName(yearDbfsId())));
        db::Transaction t(d);
        int n = 0;
        // Each id adds 0 or 1 when the key is unique, so a full set of documents gives the length
        // of the list. An id listed twice would be counted twice.
        for (int fileId : fileIds)
            n += Query::scalar(d, t, QStringLiteral("select count(*) from FILES where FILE_ID = :F"), {{"F", fileId}}).toInt();
        return n;
    }
    // Storage files are addressed by the key of their DBFS row, not by the year itself, so the
    // year is translated here first.
    int yearDbfsId()
    {
        db::Transaction t(dm->Database);
        return Query::scalar(dm->Database, t, QStringLiteral("select DBFS_ID from DBFS where ANNO = :A"), {{"A", kYear}})
            .toInt();
    }

    // The delete routines act on the current record, so this must run before each of them. An open
    // set is refreshed because rows may have been inserted by SQL since it was loaded. The
    // assertion ends this helper, not the calling test, which runs on already marked as failed.
    void openOn(db::DataSet* ds, int key)
    {
        if (!ds->isActive())
            ds->open();
        else
            ds->refresh();
        ASSERT_TRUE(ds->locateKey(key)) << ds->objectName().toStdString() << " " << key;
    }

    std::unique_ptr<test::TdmEnv> env;
    // This is non-null only while seedContract is inserting, and sql() uses it to choose between
    // joining a transaction and committing at once.
    std::unique_ptr<db::Transaction> batch;
    db::DataSet* contratti = nullptr;
    db::DataSet* mod69 = nullptr;
    db::DataSet* gruppi = nullptr;
    db::DataSet* negozi = nullptr;
    db::DataSet* modRR = nullptr;
    db::DataSet* plichi = nullptr;
};

TEST_F(DeletesTest, ContractDeleteRemovesEveryDetailAndDocumentOfThatContractOnly)
{
    const SeededContract a = seedContract(1);
    // The second contract is the control: a delete with too wide a condition would change its rows
    // or documents.
    const SeededContract other = seedContract(2);
    const auto otherBefore = contractRows(other);
    // Each table must hold at least one row beforehand, otherwise finding none after the delete
    // would prove nothing.
    for (const auto& [table, n] : contractRows(a))
        ASSERT_GT(n, 0) << table.toStdString();
    ASSERT_EQ(storedDocuments(a.docIds()), 8);

    openOn(contratti, a.id);
    EXPECT_TRUE(DeleteContratto());

    for (const auto& [table, n] : contractRows(a))
        EXPECT_EQ(n, 0) << table.toStdString();
    EXPECT_EQ(storedDocuments(a.docIds()), 0);
    // The other contract keeps every row and document.
    EXPECT_EQ(contractRows(other), otherBefore);
    EXPECT_EQ(storedDocuments(other.docIds()), 8);
    // DeleteContratto asks no question of its own, so a successful delete shows no message at all.
    // The data set must also have lost the record, and neither a storage transaction nor a wait
    // cursor may be left behind.
    EXPECT_TRUE(env->ui.shown.empty());
    EXPECT_FALSE(contratti->locateKey(a.id));
    EXPECT_EQ(fs().FSInTrans, 0);
    EXPECT_EQ(env->ui.waitDepth, 0);
}

TEST_F(DeletesTest, ADocumentThatCannotBeDeletedKeepsEveryRowAndDocument)
{
    // The first document deleted (an attachment's) and the last (the
    // unsigned transcription receipt, after every detail row is gone).
    for (const char* slot : {"ALLEGATO_1", "TRASCR_RICEVUTA_FILE_NFD_ID"}) {
        SCOPED_TRACE(slot);
        env->ui.clear();
        // The database lives through both passes and the first contract survives its failed
        // delete, so the second pass needs a new number. The counter gives contract 100, then 200
        // on the first run.
        static int n = 0;
        const SeededContract a = seedContract(++n);
        const auto before = contractRows(a);

        // Another workstation holds the document's row.
        db::Database other;
        other.open(test::localParams(fs().DatabaseName(yearDbfsId())));
        // Setting a column to itself changes no data but creates an uncommitted version of the
        // row, so the delete of this document meets a conflict.
        auto holder = std::make_unique<db::Transaction>(other);
        Query::exec(other, *holder, QStringLiteral("update FILES set SOURCE_ID = SOURCE_ID where FILE_ID = :F"),
                    {{"F", a.docs.at(QString::fromLatin1(slot))}});

        openOn(contratti, a.id);
        EXPECT_FALSE(DeleteContratto());
        // One general message is expected, whichever document failed: the user sees the same text
        // for an early and a late failure.
        ASSERT_EQ(env->ui.shown.size(), 1u);
        EXPECT_EQ(env->ui.shown[0].text, QStringLiteral("Errore durante l'eliminazione del contratto."));
        EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Attenzione"));
        holder->rollback();

        // The second slot is the harder case: the detail rows and the other documents were already
        // deleted when the failure came, so both databases have to be rolled back to give these
        // counts.
        EXPECT_EQ(contractRows(a), before);
        EXPECT_EQ(storedDocuments(a.docIds()), 8);
        EXPECT_TRUE(contratti->locateKey(a.id));
        EXPECT_EQ(fs().FSInTrans, 0);
        EXPECT_EQ(env->ui.waitDepth, 0);
    }
}

TEST_F(DeletesTest, ContractWithoutSignedFileAndWithAMissingDocumentIsDeleted)
{
    SeededContract a = seedContract(1, /*withSignedFile=*/false);
    // No document has this id, while the signed-file column holds 0. Neither may stop the delete:
    // a contract pointing at a document that is not there must still be removable.
    sql("update CONTRATTI set FILE_ORIGINALE_CONTRATTO_ID = 987654 where CONTRATTO_ID = :ID", {{"ID", a.id}});
    openOn(contratti, a.id);
    EXPECT_TRUE(DeleteContratto());
    EXPECT_EQ(total(contractRows(a)), 0);
    EXPECT_TRUE(env->ui.shown.empty());
}

TEST_F(DeletesTest, LockedContractGivesTheLockTextsAndDeletesNothing)
{
    const SeededContract a = seedContract(1);
    const auto before = contractRows(a);
    auto second = env->openSecond();
    db::Transaction holder(*second);
    // The uncommitted change to the contract row itself makes the lock attempt fail before any
    // detail or document is touched.
    Query::exec(*second, holder, QStringLiteral("update CONTRATTI set NUMERO_CONTRATTO = '1 BIS' where CONTRATTO_ID = :ID"),
                {{"ID", a.id}});

    openOn(contratti, a.id);
    EXPECT_FALSE(DeleteContratto());
    // Two messages arrive in order: the general one about a locked record, then the one naming the
    // contract. The expected titles differ as well.
    ASSERT_EQ(env->ui.shown.size(), 2u);
    EXPECT_EQ(env->ui.shown[0].text, kRecordLocked);
    EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Record bloccato"));
    EXPECT_EQ(env->ui.shown[1].text, QStringLiteral("Il contratto selezionato è utilizzato da un altro utente."));
    EXPECT_EQ(env->ui.shown[1].title, kInfo);
    holder.rollback();
    EXPECT_EQ(contractRows(a), before);
    EXPECT_EQ(storedDocuments(a.docIds()), 8);
}

// --- the simple guarded deletes

struct Routine {
    // The name labels failures in the test output and is also the key by which the refusal test
    // finds its entry, so it must match the names used there.
    const char* name;
    // The routine takes no arguments: it works on the current record of the set named below and
    // returns true only when the row was deleted.
    bool (*run)();
    const char* dataSet;
    // Table and key are used to build the locking update, the committed counts and the clean-up
    // statement.
    const char* table;
    const char* key;
    const char* insert;  // a row with key 900 that nothing refers to
    // Both texts are compared whole with what was shown, accents and final stop included, so a
    // change of wording in the application has to be repeated here.
    QString confirmation;
    QString lockText;
};

// The list is built once, at the first call, and never changed, so pointers to its entries stay
// valid for the whole run. Three entries share the table SOGGETTI and differ in TIPO_SOGGETTO,
// which is why each uses another data set.
const std::vector<Routine>& routines()
{
    static const std::vector<Routine> r = {
        {"DeleteAzienda", DeleteAzienda, "IBttAziende", "SOGGETTI", "SOGGETTO_ID",
         "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) values (900, 'AZIENDA', 'ACME SRL')",
         "Sei sicuro di voler eliminare l'azienda selezionata?", "L'azienda selezionata è utilizzato da un altro utente."},
        {"DeleteSoggetto", DeleteSoggetto, "IBttPrivati", "SOGGETTI", "SOGGETTO_ID",
         "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) values (900, 'PRIVATO', 'ROSSI')",
         "Sei sicuro di voler eliminare il soggetto selezionato?", "Il soggetto selezionato è utilizzato da un altro utente."},
        {"DeleteSegretario", DeleteSegretario, "IBttSegretari", "SOGGETTI", "SOGGETTO_ID",
         "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) values (900, 'SEGRET', 'BIANCHI')",
         "Sei sicuro di voler eliminare il segreatario selezionato?",
         "Il segretario selezionato è utilizzato da un altro utente."},
        {"DeleteUtente", DeleteUtente, "IBttUtenti", "UTENTI", "UTENTE_ID",
         "insert into UTENTI (UTENTE_ID, USERNAME, PROFILO) values (900, 'MROSSI', 'O')",
         "Sei sicuro di voler eliminare l'utente selezionato?", "L'utente selezionato è utilizzato da un altro utente."},
        {"DeleteUfficio", DeleteUfficio, "IBttUffici", "UFFICI", "UFFICIO_ID",
         "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (900, 'TRIBUTI')",
         "Sei sicuro di voler eliminare l'ufficio selezionato?", "L'ufficio selezionato è utilizzato da un altro utente."},
        {"DeleteBanca", DeleteBanca, "IBttBanche", "BANCHE", "BANCA_ID",
         "insert into BANCHE (BANCA_ID, DENOMINAZIONE) values (900, 'TESORERIA')",
         "Sei sicuro di voler eliminare la banca selezionata?", "La banca selezionata è utilizzata da un altro utente."},
        {"DeleteTipAllegato", DeleteTipAllegato, "IBttTipAllegati", "TIP_ALLEGATI", "TIP_ALLEGATO_ID",
         "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE) values (900, 'PLANIMETRIA')",
         "Sei sicuro di voler eliminare la tipologia di allegato?",
         "La tipologia di allegato è utilizzata da un altro utente."},
        {"DeleteModRR", DeleteModRR, "IBttModRR", "MODRR", "MODRR_ID", "insert into MODRR (MODRR_ID) values (900)",
         "Sei sicuro di voler eliminare il MOD. RR selezionato?", "Il modello selezionato è utilizzato da un altro utente."},
        {"DeletePlicoMUI", DeletePlicoMUI, "IBttPlicoMUI", "PLICHI_MUI", "PLICHI_MUI_ID",
         "insert into PLICHI_MUI (PLICHI_MUI_ID, PROGR, DBYEAR) values (900, 1, 2024)",
         "Sei sicuro di voler eliminare il Plico selezionato?", "Il plico selezionato è utilizzato da un altro utente."},
    };
    return r;
}

TEST_F(DeletesTest, EachRoutineAsksLocksAndDeletes)
{
    for (const Routine& r : routines()) {
        SCOPED_TRACE(r.name);
        const QString table = QString::fromLatin1(r.table), key = QString::fromLatin1(r.key);
        // The insert commits at once, so the row is visible both to the data set and to the second
        // attachment used for the lock. The same key 900 can serve each routine because the last
        // step of a pass deletes it.
        sql(QString::fromLatin1(r.insert));
        db::DataSet* ds = dm->dataSet(QString::fromLatin1(r.dataSet));
        ASSERT_NE(ds, nullptr);
        openOn(ds, 900);

        // No at the confirmation: nothing changes.
        env->ui.clear();
        // Answers are queued before the call, since the routine asks while it runs.
        env->ui.answers = {Answer::No};
        EXPECT_FALSE(r.run());
        ASSERT_EQ(env->ui.shown.size(), 1u);
        EXPECT_EQ(env->ui.shown[0].text, r.confirmation);
        EXPECT_EQ(env->ui.shown[0].title, kInfo);
        EXPECT_EQ(env->ui.shown[0].buttons, ui::Buttons::YesNo);
        EXPECT_EQ(committedCount(table, key, 900, 900), 1);

        // Yes, but another workstation holds the row: the two lock texts.
        {
            // The inner block limits the life of the second attachment and its transaction, so
            // that nothing holds the row when the free case is tried.
            auto second = env->openSecond();
            db::Transaction holder(*second);
            // For DeleteBanca this becomes "update BANCHE set BANCA_ID = BANCA_ID where BANCA_ID =
            // 900": no data changes, but the row is locked.
            Query::exec(*second, holder, QStringLiteral("update %1 set %2 = %2 where %2 = 900").arg(table, key));
            env->ui.clear();
            env->ui.answers = {Answer::Yes};
            EXPECT_FALSE(r.run());
            // The order is part of the check: the question comes first, and the lock is attempted
            // only after a Yes.
            ASSERT_EQ(env->ui.texts(), QStringList({r.confirmation, kRecordLocked, r.lockText}));
            EXPECT_EQ(env->ui.shown[1].title, QStringLiteral("Record bloccato"));
            EXPECT_EQ(env->ui.shown[2].title, kInfo);
            holder.rollback();
        }
        EXPECT_EQ(committedCount(table, key, 900, 900), 1);

        // Yes with the row free: gone, committed.
        env->ui.clear();
        env->ui.answers = {Answer::Yes};
        EXPECT_TRUE(r.run());
        EXPECT_EQ(env->ui.texts(), QStringList({r.confirmation}));
        // The count goes through another attachment, so 0 means that the routine committed its
        // delete itself.
        EXPECT_EQ(committedCount(table, key, 900, 900), 0);
        EXPECT_FALSE(ds->locateKey(900));
        // An empty or finished list: nothing to delete, nothing asked.
        ds->close();
        env->ui.clear();
        // With the set closed there is no current record. The routine must return false before it
        // asks, or the user would confirm a delete of nothing.
        EXPECT_FALSE(r.run());
        EXPECT_TRUE(env->ui.shown.empty());
    }
}

TEST_F(DeletesTest, RowsStillInUseAreRefusedWithoutAQuestion)
{
    struct Case {
        // This must equal the name of an entry in routines(), from which the data set, table and
        // key are taken.
        const char* routine;
        const char* row;
        const char* reference;  // nullptr: refused for what the row is
        QString refusal;
    };
    // Each pair inserts row 900 and then something that refers to it. The referring rows may name
    // a contract 5 that was never inserted, because only the link column matters for the count.
    // The last case has no reference: a filled CODICE_INTERNO alone makes the type undeletable.
    const std::vector<Case> cases = {
        {"DeleteAzienda", "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO) values (900, 'AZIENDA')",
         "insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID, SOGGETTO_ID) values (1, 5, 900)",
         "L'azienda selezionata è utilizzata nell'archivio dei contratti pertanto non può essere eliminata."},
        {"DeleteSoggetto", "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO) values (900, 'PRIVATO')",
         "insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID, SOGGETTO_ID) values (1, 5, 900)",
         "Il soggetto selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."},
        {"DeleteUtente", "insert into UTENTI (UTENTE_ID, USERNAME) values (900, 'MROSSI')",
         "insert into CONTRATTI (CONTRATTO_ID, UTENTE_ID) values (5, 900)",
         "L'utente selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."},
        {"DeleteUfficio", "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (900, 'TRIBUTI')",
         "insert into CONTRATTI (CONTRATTO_ID, UFFICIO_ID) values (5, 900)",
         "L'ufficio selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."},
        {"DeleteSegretario", "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO) values (900, 'SEGRET')",
         "insert into CONTRATTI (CONTRATTO_ID, SEGRETARIO_ID) values (5, 900)",
         "Il segretario selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."},
        {"DeleteTipAllegato", "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE) values (900, 'PLANIMETRIA')",
         "insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, TIP_ALLEGATO_ID) values (1, 5, 900)",
         "La tipologia di allegato selezionata è utilizzata nell'archivio degli allegati pertanto non può essere "
         "eliminata."},
        {"DeleteTipAllegato",
         "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, CODICE_INTERNO, DESCRIZIONE) values (900, 'CONTRATTO', 'TESTO')",
         nullptr, "La tipologia di allegato selezionata è di tipo predefinita pertanto non può essere eliminata."},
    };
    for (const Case& c : cases) {
        // DeleteTipAllegato appears twice in the list, so the suffix tells its two cases apart in
        // a failure.
        SCOPED_TRACE(std::string(c.routine) + (c.reference ? "" : " predefined"));
        const Routine* r = nullptr;
        for (const Routine& x : routines())
            if (qstrcmp(x.name, c.routine) == 0)
                r = &x;
        // A misspelled routine name stops the test here instead of leading to a null pointer
        // below.
        ASSERT_NE(r, nullptr);
        const QString table = QString::fromLatin1(r->table), key = QString::fromLatin1(r->key);
        sql(QString::fromLatin1(c.row));
        if (c.reference)
            sql(QString::fromLatin1(c.reference));
        db::DataSet* ds = dm->dataSet(QString::fromLatin1(r->dataSet));
        openOn(ds, 900);
        env->ui.clear();
        // The queued Yes makes the test strict: if the routine did ask, the delete would go ahead
        // and the counts of messages and rows would give it away.
        env->ui.answers = {Answer::Yes};  // would confirm, if asked
        EXPECT_FALSE(r->run());
        ASSERT_EQ(env->ui.shown.size(), 1u);
        EXPECT_EQ(env->ui.shown[0].text, c.refusal);
        EXPECT_EQ(env->ui.shown[0].title, kInfo);
        // A lone OK button shows that this was a notice and not a question.
        EXPECT_EQ(env->ui.shown[0].buttons, ui::Buttons::Ok);
        EXPECT_EQ(committedCount(table, key, 900, 900), 1);
        // Clean up for the next case.
        sql(QStringLiteral("delete from %1 where %2 = 900").arg(table, key));
        // The cases reuse the keys 1, 5 and 900, so leftovers would clash with the next insert or
        // make an unrelated row look in use.
        sql(QStringLiteral("delete from CONTRATTI_SOGGETTI"));
        sql(QStringLiteral("delete from CONTRATTI"));
        sql(QStringLiteral("delete from CONTRATTI_ALLEGATI"));
    }
}

TEST_F(DeletesTest, WhenTheInUseCountFailsTheDeleteIsRefused)
{
    sql("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (900, 'TRIBUTI')");
    sql("insert into CONTRATTI (CONTRATTO_ID, UFFICIO_ID) values (5, 900)");
    // A database that lacks the column the count needs.
    sql("drop index IDX_CONTRATTI_UFFICIO");
    // Without this column the count raises a database error, which is a different outcome from
    // finding no contracts.
    sql("alter table CONTRATTI drop UFFICIO_ID");
    openOn(dm->IBttUffici, 900);
    // If the failed count were taken as "not in use", this Yes would confirm the delete and the
    // office would be lost. The single message below shows that the question was never reached.
    env->ui.answers = {Answer::Yes};
    EXPECT_FALSE(DeleteUfficio());
    ASSERT_EQ(env->ui.texts(), QStringList({"Errore durante la chiamata CheckIfInUse."}));
    EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Attenzione"));
    EXPECT_EQ(committedCount("UFFICI", "UFFICIO_ID", 900, 900), 1);
}

TEST_F(DeletesTest, CheckIfInUseCountsAndAcceptsOnlyItsOwnTablesAndColumns)
{
    // One contract holds 7 as office and 8 as user, so looking for 8 in the office column must
    // give false: the value exists in the table, but in another column.
    sql("insert into CONTRATTI (CONTRATTO_ID, UFFICIO_ID, UTENTE_ID) values (5, 7, 8)");
    // The result has three states: true for in use, false for free, and no value when the count
    // could not be made. A caller must treat the last as a refusal.
    EXPECT_EQ(CheckIfInUse("CONTRATTI", "UFFICIO_ID", 7), std::optional<bool>(true));
    EXPECT_EQ(CheckIfInUse("CONTRATTI", "UFFICIO_ID", 8), std::optional<bool>(false));
    EXPECT_EQ(CheckIfInUse("CONTRATTI", "UTENTE_ID", 8), std::optional<bool>(true));
    EXPECT_TRUE(env->ui.shown.empty());
    // The first pair is a real table and column but not one this check is meant for. The other two
    // carry extra SQL in the column or table name, which has to be refused because names cannot be
    // bound as parameters.
    for (const auto& [table, column] : std::vector<std::pair<QString, QString>>{
             {"UTENTI", "UTENTE_ID"}, {"CONTRATTI", "UFFICIO_ID=0 or 1"}, {"CONTRATTI; drop table UFFICI", "UFFICIO_ID"}}) {
        env->ui.clear();
        EXPECT_EQ(CheckIfInUse(table, column, 7), std::nullopt) << table.toStdString();
        EXPECT_EQ(env->ui.texts(), QStringList({"Errore durante la chiamata CheckIfInUse."}));
    }
}

TEST_F(DeletesTest, ModRRDeleteTakesItsItemsAndOnlyThem)
{
    sql("insert into MODRR (MODRR_ID) values (900)");
    sql("insert into MODRR (MODRR_ID) values (901)");
    for (int i : {1, 2})
        sql("insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD) values (:ID, 900, :N)", {{"ID", 900 + i}, {"N", i}});
    // This item belongs to the other form and must survive. Its key lies outside the range 901 to
    // 902 that is checked for the deleted items.
    sql("insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD) values (950, 901, 1)");
    openOn(modRR, 900);
    env->ui.answers = {Answer::Yes};
    EXPECT_TRUE(DeleteModRR());
    EXPECT_EQ(committedCount("MODRR_ITEMS", "MODRR_ITEMS_ID", 901, 902), 0);
    EXPECT_EQ(committedCount("MODRR_ITEMS", "MODRR_ITEMS_ID", 950, 950), 1);
    // Both forms fall in this range, so a count of 1 means that 900 is gone and 901 stayed.
    EXPECT_EQ(committedCount("MODRR", "MODRR_ID", 900, 901), 1);
}

TEST_F(DeletesTest, EnvelopeDeleteTakesItsContractListAndReceipt)
{
    const int receipt = storeDocument("PLCMUINFD", 900);
    // Two envelopes with a receipt each let the first half check that the neighbour is untouched,
    // and leave the second envelope for the failing delete further down.
    const int otherReceipt = storeDocument("PLCMUINFD", 901);
    sql("insert into PLICHI_MUI (PLICHI_MUI_ID, PROGR, DBYEAR, FILE_RICEVUTA_ID) values (900, 1, :Y, :F)",
        {{"Y", kYear}, {"F", receipt}});
    sql("insert into PLICHI_MUI (PLICHI_MUI_ID, PROGR, DBYEAR, FILE_RICEVUTA_ID) values (901, 2, :Y, :F)",
        {{"Y", kYear}, {"F", otherReceipt}});
    for (int i : {1, 2})
        sql("insert into PLICHI_MUI_CONTRATTI (PLICHI_MUI_CONTRATTI_ID, PLICHI_MUI_ID, CONTRATTO_ID, NORD) "
            "values (:ID, 900, 5, :N)", {{"ID", 900 + i}, {"N", i}});
    // This entry lists the same contract 5 under the other envelope, so a delete by contract
    // instead of by envelope would remove it as well.
    sql("insert into PLICHI_MUI_CONTRATTI (PLICHI_MUI_CONTRATTI_ID, PLICHI_MUI_ID, CONTRATTO_ID, NORD) "
        "values (950, 901, 5, 1)");
    openOn(plichi, 900);
    env->ui.answers = {Answer::Yes};
    EXPECT_TRUE(DeletePlicoMUI());
    EXPECT_EQ(committedCount("PLICHI_MUI", "PLICHI_MUI_ID", 900, 900), 0);
    EXPECT_EQ(committedCount("PLICHI_MUI_CONTRATTI", "PLICHI_MUI_CONTRATTI_ID", 901, 902), 0);
    EXPECT_EQ(committedCount("PLICHI_MUI_CONTRATTI", "PLICHI_MUI_CONTRATTI_ID", 950, 950), 1);
    EXPECT_EQ(storedDocuments({receipt}), 0);
    EXPECT_EQ(storedDocuments({otherReceipt}), 1);

    // A receipt that cannot be deleted keeps the envelope whole.
    db::Database other;
    other.open(test::localParams(fs().DatabaseName(yearDbfsId())));
    db::Transaction holder(other);
    // The lock is on the document in the year's database, not on the envelope row, so the
    // main-database part of the delete can proceed and has to be undone when the document fails.
    Query::exec(other, holder, "update FILES set SOURCE_ID = SOURCE_ID where FILE_ID = :F", {{"F", otherReceipt}});
    openOn(plichi, 901);
    env->ui.clear();
    env->ui.answers = {Answer::Yes};
    EXPECT_FALSE(DeletePlicoMUI());
    // The question is asked and confirmed, then the failure is reported once. After it the
    // envelope, its list entry and the receipt must all still be there.
    EXPECT_EQ(env->ui.texts(), QStringList({"Sei sicuro di voler eliminare il Plico selezionato?",
                                            "Errore durante l'eliminazione. Operazione annullata."}));
    holder.rollback();
    EXPECT_EQ(committedCount("PLICHI_MUI", "PLICHI_MUI_ID", 901, 901), 1);
    EXPECT_EQ(committedCount("PLICHI_MUI_CONTRATTI", "PLICHI_MUI_CONTRATTI_ID", 950, 950), 1);
    EXPECT_EQ(storedDocuments({otherReceipt}), 1);
}

TEST_F(DeletesTest, EditorCascadesRemoveOnlyTheSelectedFormGroupOrDeal)
{
    const SeededContract a = seedContract(1);
    // A second Mod. 69 and a second deal in the group, to see that they stay.
    sql("insert into MOD69 (MOD69_ID, CONTRATTO_ID) values (150, 100)");
    sql("insert into MOD69_QB (MOD69_QB_ID, MOD69_ID, NORD) values (150, 150, 1)");
    // The new deal joins group 101, next to the seeded deal 101, so deleting one deal can be told
    // from deleting the group.
    sql("insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID) values (150, 101)");
    sql("insert into MUI_NEGOZI_TASS (MUI_NEGOZI_TASS_ID, MUI_NEGOZIO_ID) values (150, 150)");
    openOn(contratti, a.id);
    // The detail sets are opened after contratti stands on the contract, and in master order, so
    // each loads the rows of its current parent.
    for (db::DataSet* ds : {mod69, gruppi, negozi})
        ds->open();

    // The caller's bracket, as the contract editor holds it.
    ASSERT_TRUE(fs().SelectDB(kYear));
    ASSERT_TRUE(fs().BeginTrans());
    // The set now holds forms 101 and 150, so the position decides which one goes.
    ASSERT_TRUE(mod69->locateKey(101));
    EXPECT_TRUE(DeleteMod69());
    ASSERT_TRUE(negozi->locateKey(101));
    EXPECT_TRUE(DeleteMuiNegozio());
    ASSERT_TRUE(fs().CommitTrans());
    // The cascades leave the commits to their caller: storage first, then the main database. Until
    // this line the second attachment would still count the deleted rows. Retaining keeps the data
    // sets open for the steps below.
    dm->Transaction.commitRetaining();

    EXPECT_EQ(committedCount("MOD69", "MOD69_ID", 101, 101), 0);
    // The seeded details of form 101 have keys 101 and 102, while the row added for form 150 lies
    // outside that range and is checked separately.
    for (const char* t : {"MOD69_DELEGANTI", "MOD69_QB", "MOD69_QC", "MOD69_QC_DA_CAUSA", "MOD69_QD"})
        EXPECT_EQ(committedCount(t, keyOf(t), 101, 102), 0) << t;
    EXPECT_EQ(storedDocuments({a.docs.at("MOD69_FD"), a.docs.at("MOD69_NFD")}), 0);
    EXPECT_EQ(committedCount("MOD69", "MOD69_ID", 150, 150), 1);
    EXPECT_EQ(committedCount("MOD69_QB", "MOD69_QB_ID", 150, 150), 1);
    EXPECT_EQ(committedCount("MUI_NEGOZI", "MUI_NEGOZIO_ID", 101, 101), 0);
    EXPECT_EQ(committedCount("MUI_NEGOZI_DA", "MUI_NEGOZI_DA_ID", 101, 102), 0);
    EXPECT_EQ(committedCount("MUI_NEGOZI_TASS", "MUI_NEGOZI_TASS_ID", 101, 101), 0);
    EXPECT_EQ(committedCount("MUI_NEGOZI", "MUI_NEGOZIO_ID", 150, 150), 1);
    // The data set itself must show the delete too, leaving just form 150.
    EXPECT_EQ(mod69->recordCount(), 1);

    // The group goes with the deal that is left.
    ASSERT_TRUE(gruppi->locateKey(101));
    // No storage transaction is opened around this call, unlike the form's delete above, and only
    // the main database is committed afterwards.
    EXPECT_TRUE(DeleteMuiGruppoNegozi());
    dm->Transaction.commitRetaining();
    EXPECT_EQ(committedCount("MUI_GRUPPI_NEGOZI", "MUI_GRUPPI_NEGOZI_ID", 101, 101), 0);
    // Deal 150 was spared when deal 101 was deleted, but it belongs to the group and has to go
    // with it, together with its own tax row.
    EXPECT_EQ(committedCount("MUI_NEGOZI", "MUI_NEGOZIO_ID", 150, 150), 0);
    EXPECT_EQ(committedCount("MUI_NEGOZI_TASS", "MUI_NEGOZI_TASS_ID", 150, 150), 0);

    // Nothing current: nothing to delete.
    EXPECT_TRUE(gruppi->isEmpty());
    // With no current group there is no current deal either, since negozi follows gruppi, so both
    // routines must return false instead of acting on an old key.
    EXPECT_FALSE(DeleteMuiGruppoNegozi());
    EXPECT_FALSE(DeleteMuiNegozio());
}

TEST_F(DeletesTest, ContractMod69CascadeTakesEveryFormOfTheContract)
{
    const SeededContract a = seedContract(1);
    const SeededContract b = seedContract(2);
    // The second form has no documents and no details, so the cascade must also cope with a form
    // that has nothing below it.
    sql("insert into MOD69 (MOD69_ID, CONTRATTO_ID) values (150, 100)");
    openOn(contratti, a.id);
    ASSERT_TRUE(fs().SelectDB(kYear));
    ASSERT_TRUE(fs().BeginTrans());
    // Unlike DeleteMod69, this works from the current contract: the test positions contratti alone
    // and never selects a form.
    EXPECT_TRUE(DeleteMod69Details());
    ASSERT_TRUE(fs().CommitTrans());
    dm->Transaction.commitRetaining();
    // The range covers both forms of the contract, 101 and 150. The next range, 200 to 299, holds
    // the one form of the other contract.
    EXPECT_EQ(committedCount("MOD69", "MOD69_ID", 100, 199), 0);
    EXPECT_EQ(committedCount("MOD69_QC_DA_CAUSA", "MOD69_QC_DA_CAUSA_ID", 100, 199), 0);
    EXPECT_EQ(committedCount("MOD69", "MOD69_ID", 200, 299), 1);
    EXPECT_EQ(committedCount("CONTRATTI_ALLEGATI", "CONTRATTO_ALLEGATO_ID", 100, 199), 2);  // not its business
    EXPECT_EQ(storedDocuments({a.docs.at("MOD69_FD"), a.docs.at("MOD69_NFD")}), 0);
    // The other contract's receipt was stored under the same tag but with source 201, so it must
    // outlive a delete aimed at contract 100.
    EXPECT_EQ(storedDocuments({b.docs.at("MOD69_FD")}), 1);
}

} // namespace
