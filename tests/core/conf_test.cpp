// The authority's configuration in table CONF and its party row in SOGGETTI,
// against a fresh copy of the database, with a second attachment playing
// another workstation where locks matter.
#include "core/settings/ConfManager.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "support/TdmEnv.h"

#include <QVariantMap>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

class ConfTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    TConfManager& conf() { return *env.data->ConfManager; }

    // Runs a statement in the data module's transaction and commits it.
    void execCommitted(const QString& sql, const QVariantMap& params = {})
    {
        db::Query::exec(env.data->Database, env.data->Transaction, sql, params);
        env.data->Transaction.commitRetaining();
    }
    void deleteKeys(const QStringList& keys)
    {
        for (const QString& k : keys)
            db::Query::exec(env.data->Database, env.data->Transaction, "delete from CONF where PARAM = :P",
                            {{"P", k}});
        env.data->Transaction.commitRetaining();
    }

    // What another workstation sees: only committed rows.
    struct Committed {
        std::unique_ptr<db::Database> db;
        std::unique_ptr<db::Transaction> tr;
        explicit Committed(const test::TdmEnv& env) : db(env.openSecond()), tr(std::make_unique<db::Transaction>(*db)) {}
        ~Committed() { tr.reset(); }
        QVariant scalar(const QString& sql, const QVariantMap& p = {}) { return db::Query::scalar(*db, *tr, sql, p); }
        bool hasKey(const QString& k)
        {
            return scalar("select count(*) from CONF where PARAM = :P", {{"P", k}}).toInt() == 1;
        }
        QVariant str(const QString& k) { return scalar("select VAL_STR from CONF where PARAM = :P", {{"P", k}}); }
        QVariant num(const QString& k) { return scalar("select VAL_INT from CONF where PARAM = :P", {{"P", k}}); }
    };

    // Gives every property a distinct value.
    void fillAll()
    {
        TConfManager& c = conf();
        c.Belfiore = "H501";
        c.Cap = "00100";
        c.Citta = "ROMA";
        c.Civico = "1/A";
        c.CodFis = "02438750586";
        c.Denominazione = "COMUNE DI PROVA";
        c.EmailUfficiale = "protocollo@comune.it";
        c.EmailPEC = "pec@pec.comune.it";
        c.Fax = "0611111";
        c.Tel = "0622222";
        c.Indirizzo = "VIA DEL CORSO";
        c.Prov = "RM";
        c.Provincia = "ROMA CAPITALE";
        c.SegretarioID = 41;
        c.BancaID = 7;
        c.UffRegCodice = "TJN";
        c.UffRegDenominazione = "UFFICIO DI ROMA 1";
        c.UffRegProv = "RM";
        c.BackupType = 1;
        c.MUI = "S";
        c.MUIAccettazionePEC = "S";
        c.RepertorioMeccanizzatoEnabled = "S";
        c.RepertorioNumDigits = 6;
        c.RepertorioYearRestart = "N";
    }
};

TEST_F(ConfTest, InitialDatabaseLoadsEmptyValuesAndNumberingDefaults)
{
    // Every key is there; the text keys hold NULL and read as empty.
    conf().Denominazione = "stale";
    conf().SegretarioID = 99;
    ASSERT_TRUE(conf().LoadParams());
    EXPECT_TRUE(conf().Denominazione.isEmpty());
    EXPECT_EQ(conf().SegretarioID, 0);
    EXPECT_EQ(conf().RepertorioMeccanizzatoEnabled, "N");
    EXPECT_EQ(conf().RepertorioNumDigits, 0);
    EXPECT_EQ(conf().RepertorioYearRestart, "S");
}

TEST(ConfMissingKeys, DecideTheResultAndLeaveDefaults)
{
    struct Case {
        QStringList missing;
        bool result;
    };
    const Case cases[] = {
        {{"REPENB", "REPND", "REPRY"}, true},  // numbering keys only: defaults, no complaint
        {{"BELFIORE", "REPRY"}, false},
        {{"SEGRETARIO_ID"}, false},
        {{"belfiore"}, true},  // keys are matched exactly: deleting a lower-case name removes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing.join(",").toStdString());
        test::TdmEnv local;  // a fresh database per case
        TConfManager& cm = *local.data->ConfManager;
        for (const QString& k : c.missing)
            db::Query::exec(local.data->Database, local.data->Transaction, "delete from CONF where PARAM = :P",
                            {{"P", k}});
        db::Query::exec(local.data->Database, local.data->Transaction,
                        "update CONF set VAL_STR = 'CASTEL', VAL_INT = 5 where PARAM in ('BELFIORE', 'SEGRETARIO_ID')");
        local.data->Transaction.commitRetaining();
        cm.Belfiore = "X";
        cm.SegretarioID = 77;
        cm.RepertorioMeccanizzatoEnabled = "S";
        cm.RepertorioNumDigits = 9;
        cm.RepertorioYearRestart = "N";

        EXPECT_EQ(cm.LoadParams(), c.result);
        const bool belfioreMissing = c.missing.contains("BELFIORE");
        const bool segretarioMissing = c.missing.contains("SEGRETARIO_ID");
        EXPECT_EQ(cm.Belfiore, belfioreMissing ? QString() : QString("CASTEL"));
        EXPECT_EQ(cm.SegretarioID, segretarioMissing ? 0 : 5);
        EXPECT_EQ(cm.RepertorioMeccanizzatoEnabled, "N");
        EXPECT_EQ(cm.RepertorioNumDigits, 0);
        EXPECT_EQ(cm.RepertorioYearRestart, "S");
    }
}

TEST_F(ConfTest, IntegerKeysReadValIntAndTextKeysValStr)
{
    execCommitted("update CONF set VAL_INT = 12, VAL_STR = 'ignored' where PARAM = 'SEGRETARIO_ID'");
    execCommitted("update CONF set VAL_STR = 'COMUNE', VAL_INT = 3 where PARAM = 'DENOMINAZIONE'");
    execCommitted("update CONF set VAL_INT = 4 where PARAM = 'REPND'");
    ASSERT_TRUE(conf().LoadParams());
    EXPECT_EQ(conf().SegretarioID, 12);
    EXPECT_EQ(conf().Denominazione, "COMUNE");
    EXPECT_EQ(conf().RepertorioNumDigits, 4);
}

TEST_F(ConfTest, SaveWritesEveryKeyCommittedAndLoadsBackTheSame)
{
    fillAll();
    ASSERT_TRUE(conf().SaveParams());

    Committed other(env);
    EXPECT_EQ(other.str("DENOMINAZIONE").toString(), "COMUNE DI PROVA");
    EXPECT_EQ(other.str("UFF_REG_DENOM").toString(), "UFFICIO DI ROMA 1");
    EXPECT_EQ(other.str("MUIPEC").toString(), "S");
    EXPECT_EQ(other.num("SEGRETARIO_ID").toInt(), 41);
    EXPECT_EQ(other.num("BACKUPTYPE").toInt(), 1);
    EXPECT_EQ(other.num("REPND").toInt(), 6);
    // The authority is kept as a party.
    EXPECT_EQ(other.scalar("select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE'").toInt(), 1);
    EXPECT_EQ(other.scalar("select RAG_SOC || '|' || COD_FIS || '|' || TIPO_DOMICILIO || '|' || CITTA_RESID || '|' "
                           "|| PROV_RESID || '|' || CAP_RESID || '|' || INDIRIZZO_RESID || '|' || NUMERO_CIVICO_RESID "
                           "from SOGGETTI where TIPO_SOGGETTO = 'ENTE'")
                  .toString(),
              "COMUNE DI PROVA|02438750586|0|ROMA|RM|00100|VIA DEL CORSO|1/A");

    // Every property comes back from the database as it was saved.
    TConfManager& c = conf();
    const auto snapshot = [&c] {
        return QStringList{c.Belfiore, c.Cap, c.Citta, c.Civico, c.CodFis, c.Denominazione, c.EmailUfficiale,
                           c.EmailPEC, c.Fax, c.Tel, c.Indirizzo, c.Prov, c.Provincia,
                           QString::number(c.SegretarioID), QString::number(c.BancaID), c.UffRegCodice,
                           c.UffRegDenominazione, c.UffRegProv, QString::number(c.BackupType), c.MUI,
                           c.MUIAccettazionePEC, c.RepertorioMeccanizzatoEnabled,
                           QString::number(c.RepertorioNumDigits), c.RepertorioYearRestart};
    };
    const QStringList saved = snapshot();
    c.ClearParams();
    ASSERT_TRUE(c.LoadParams());
    EXPECT_EQ(snapshot(), saved);
}

TEST_F(ConfTest, SaveCreatesRowsThatAreMissing)
{
    deleteKeys({"FAX", "BANCA_ID", "REPENB", "REPND", "REPRY"});
    EXPECT_FALSE(conf().LoadParams());
    conf().Fax = "06 123";
    conf().BancaID = 3;
    conf().RepertorioNumDigits = 5;
    ASSERT_TRUE(conf().SaveParams());

    Committed other(env);
    for (const char* k : {"FAX", "BANCA_ID", "REPENB", "REPND", "REPRY"})
        EXPECT_TRUE(other.hasKey(k)) << k;
    EXPECT_EQ(other.str("FAX").toString(), "06 123");
    EXPECT_EQ(other.num("BANCA_ID").toInt(), 3);
    EXPECT_EQ(other.str("REPENB").toString(), "N");
    EXPECT_EQ(other.num("REPND").toInt(), 5);
    EXPECT_EQ(other.str("REPRY").toString(), "S");
    EXPECT_TRUE(conf().LoadParams());
}

TEST_F(ConfTest, LockedPartyRowFailsTheSaveAndWritesNothing)
{
    fillAll();
    ASSERT_TRUE(conf().SaveParams());
    deleteKeys({"REPRY", "TEL"});

    // Another workstation holds the authority's party row.
    auto second = env.openSecond();
    db::Transaction holder(*second);
    db::Query::exec(*second, holder, "update SOGGETTI set RAG_SOC = RAG_SOC where TIPO_SOGGETTO = 'ENTE'");

    conf().Denominazione = "NUOVO NOME";
    conf().SegretarioID = 42;
    conf().Tel = "0699";
    EXPECT_FALSE(conf().SaveParams());
    holder.rollback();

    Committed other(env);
    EXPECT_EQ(other.str("DENOMINAZIONE").toString(), "COMUNE DI PROVA");
    EXPECT_EQ(other.num("SEGRETARIO_ID").toInt(), 41);
    EXPECT_FALSE(other.hasKey("TEL"));
    EXPECT_FALSE(other.hasKey("REPRY"));
    EXPECT_EQ(other.scalar("select RAG_SOC from SOGGETTI where TIPO_SOGGETTO = 'ENTE'").toString(),
              "COMUNE DI PROVA");
    // Nothing is left pending in the main transaction either.
    env.data->Transaction.commitRetaining();
    Committed after(env);
    EXPECT_EQ(after.str("DENOMINAZIONE").toString(), "COMUNE DI PROVA");
    EXPECT_FALSE(after.hasKey("TEL"));

    // Once the row is free the same save goes through.
    EXPECT_TRUE(conf().SaveParams());
    Committed last(env);
    EXPECT_EQ(last.str("DENOMINAZIONE").toString(), "NUOVO NOME");
    EXPECT_EQ(last.str("TEL").toString(), "0699");
}

TEST_F(ConfTest, TooLongValueFailsTheSaveWithoutPartialWrites)
{
    conf().Belfiore = "A001";
    conf().Denominazione = QString(300, QLatin1Char('X'));  // VAL_STR holds 256
    EXPECT_FALSE(conf().SaveParams());
    Committed other(env);
    EXPECT_TRUE(other.str("BELFIORE").isNull());
    EXPECT_EQ(other.scalar("select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE'").toInt(), 0);
}

TEST_F(ConfTest, AuthorityPartyIsCreatedOnceAndSaveRewritesTheFirst)
{
    const auto enteCount = [this] {
        return db::Query::scalar(env.data->Database, env.data->Transaction,
                                 "select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE'")
            .toInt();
    };
    conf().Denominazione = "COMUNE A";
    ASSERT_TRUE(conf().CheckEnteAsSoggetto());
    EXPECT_EQ(enteCount(), 1);
    EXPECT_EQ(db::Query::scalar(env.data->Database, env.data->Transaction,
                                "select TIPO_DOMICILIO from SOGGETTI where TIPO_SOGGETTO = 'ENTE'")
                  .toString(),
              "0");

    // With a row there, the check writes nothing.
    conf().Denominazione = "COMUNE B";
    ASSERT_TRUE(conf().CheckEnteAsSoggetto());
    EXPECT_EQ(enteCount(), 1);
    EXPECT_EQ(db::Query::scalar(env.data->Database, env.data->Transaction,
                                "select RAG_SOC from SOGGETTI where TIPO_SOGGETTO = 'ENTE'")
                  .toString(),
              "COMUNE A");

    // A later ENTE row is left alone: saving rewrites the first one.
    execCommitted("insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) "
                  "values (gen_id(GEN_SOGGETTI_ID, 1), 'ENTE', 'ALTRO ENTE')");
    ASSERT_TRUE(conf().SaveParams());
    Committed other(env);
    EXPECT_EQ(other.scalar("select RAG_SOC from SOGGETTI where TIPO_SOGGETTO = 'ENTE' order by SOGGETTO_ID "
                           "rows 1")
                  .toString(),
              "COMUNE B");
    EXPECT_EQ(other.scalar("select count(*) from SOGGETTI where RAG_SOC = 'ALTRO ENTE'").toInt(), 1);
}

// The party row made at login is committed at once: it is there for another
// workstation, and it stays when the session ends without any other commit.
TEST_F(ConfTest, AuthorityPartyMadeAtLoginIsCommitted)
{
    conf().Denominazione = "COMUNE C";
    ASSERT_TRUE(conf().CheckEnteAsSoggetto());
    {
        Committed other(env);
        EXPECT_EQ(other.scalar("select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE' and RAG_SOC = 'COMUNE C'")
                      .toInt(),
                  1);
    }
    env.data->CloseDatabase();  // the logout rolls back whatever is pending
    Committed after(env);
    EXPECT_EQ(after.scalar("select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE' and RAG_SOC = 'COMUNE C'")
                  .toInt(),
              1);
}

} // namespace

// Workstation A has the authority data open while workstation B saves: A's
// save writes only what A changed, never over what B saved meanwhile.
TEST_F(ConfTest, NoLostUpdateBetweenTwoWorkstations)
{
    fillAll();
    ASSERT_TRUE(conf().SaveParams());
    ASSERT_TRUE(conf().LoadParams());  // A opens the authority data

    // B saves other keys.
    auto b = env.openSecond();
    {
        db::Transaction t(*b);
        db::Query::exec(*b, t, "update CONF set VAL_STR = '0633333' where PARAM = 'TEL'");
        db::Query::exec(*b, t, "update CONF set VAL_INT = 55 where PARAM = 'SEGRETARIO_ID'");
        t.commit();
    }
    // A changes the name and saves: B's values stay, and A now shows them.
    conf().Denominazione = "COMUNE NUOVO";
    ASSERT_TRUE(conf().SaveParams());
    EXPECT_TRUE(conf().Conflicts().isEmpty());
    {
        Committed other(env);
        EXPECT_EQ(other.str("DENOMINAZIONE").toString(), "COMUNE NUOVO");
        EXPECT_EQ(other.str("TEL").toString(), "0633333");
        EXPECT_EQ(other.num("SEGRETARIO_ID").toInt(), 55);
        EXPECT_EQ(other.scalar("select RAG_SOC from SOGGETTI where TIPO_SOGGETTO = 'ENTE'").toString(), "COMUNE NUOVO");
    }
    EXPECT_EQ(conf().Tel, "0633333");
    EXPECT_EQ(conf().SegretarioID, 55);

    // Both change the same key: the second save is refused, names the key,
    // and writes nothing at all (not even its other changes).
    {
        db::Transaction t(*b);
        db::Query::exec(*b, t, "update CONF set VAL_STR = 'COMUNE DI B' where PARAM = 'DENOMINAZIONE'");
        t.commit();
    }
    env.ui.clear();
    conf().Denominazione = "COMUNE DI A";
    conf().Fax = "06999";
    EXPECT_FALSE(conf().SaveParams());
    EXPECT_EQ(conf().Conflicts(), QStringList{"DENOMINAZIONE"});
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_TRUE(env.ui.lastText().contains("DENOMINAZIONE"));
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");
    {
        Committed other(env);
        EXPECT_EQ(other.str("DENOMINAZIONE").toString(), "COMUNE DI B");
        EXPECT_EQ(other.str("FAX").toString(), "0611111");
        EXPECT_EQ(other.scalar("select RAG_SOC from SOGGETTI where TIPO_SOGGETTO = 'ENTE'").toString(), "COMUNE NUOVO");
    }

    // After reopening, A's change goes through.
    ASSERT_TRUE(conf().LoadParams());
    EXPECT_EQ(conf().Denominazione, "COMUNE DI B");
    conf().Denominazione = "COMUNE DI A";
    EXPECT_TRUE(conf().SaveParams());

    // The same change made on both sides is no conflict.
    {
        db::Transaction t(*b);
        db::Query::exec(*b, t, "update CONF set VAL_STR = '06000' where PARAM = 'FAX'");
        t.commit();
    }
    conf().Fax = "06000";
    EXPECT_TRUE(conf().SaveParams());
}

// B is saving (its transaction holds the row) while A saves the same key:
// A is refused at once and B's value survives.
TEST_F(ConfTest, SaveWhileAnotherWorkstationHoldsTheKeyFailsCleanly)
{
    ASSERT_TRUE(conf().LoadParams());
    auto b = env.openSecond();
    db::Transaction holder(*b);
    db::Query::exec(*b, holder, "update CONF set VAL_STR = 'B' where PARAM = 'DENOMINAZIONE'");
    conf().Denominazione = "A";
    EXPECT_FALSE(conf().SaveParams());
    holder.commit();
    Committed other(env);
    EXPECT_EQ(other.str("DENOMINAZIONE").toString(), "B");
}
