// The M.U.I. routines of the data module on a real database: group
// numbering, the counts of deals and of danti/aventi causa over a whole
// contract (rows not yet committed included), which details a contract has
// as a save's checks ask it in one statement, the envelope check's lines
// and message, and the widening of the contract columns that copy registry
// values in a database made by an older release.
#include "core/util/MuiText.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/schema/Repairs.h"
#include "support/TdmEnv.h"
#include "support/TestDb.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Steps the generator by one and returns the new value, since RDB$DATABASE holds exactly one row.
// The name is pasted into the SQL because an identifier cannot be a bound parameter. Generators
// stand outside transactions, so a rollback gives no id back.
int nextId(const char* gen)
{
    return db::Query::scalar(dm->Database, dm->Transaction,
                             QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(gen)))
        .toInt();
}

// Runs in the data module's own transaction without committing, which lets the counts see these
// rows while a second attachment does not.
void exec(const QString& sql, const QVariantMap& p = {}) { db::Query::exec(dm->Database, dm->Transaction, sql, p); }

// The caller chooses the progressive number, so a test can leave gaps; what comes back is the
// row's key, not that number.
int addGruppo(int contratto, int progr)
{
    const int id = nextId("GEN_MUI_GRUPPI_NEGOZI_ID");
    exec("insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR) values (:I, :C, :P)",
         {{"I", id}, {"C", contratto}, {"P", progr}});
    return id;
}

int addNegozio(int gruppo)
{
    const int id = nextId("GEN_MUI_NEGOZI_ID");
    exec("insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID, CODICE_NEGOZIO) values (:I, :G, '7003')",
         {{"I", id}, {"G", gruppo}});
    return id;
}

// CONTRATTO_SOGGETTO_ID is a fixed 1, so these rows create no party: the parties flag depends on
// rows put in CONTRATTI_SOGGETTI separately.
void addDA(int negozio, const char* tipo)
{
    exec("insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, TIPO_DA, MUI_NEGOZIO_ID, CONTRATTO_SOGGETTO_ID) values "
         "(gen_id(GEN_MUI_NEGOZI_DA_ID, 1), :T, :N, 1)",
         {{"T", tipo}, {"N", negozio}});
}

// A telematic contract row that passes every envelope check.
QVariantMap goodRow()
{
    // Neither MUI_ALLEGA_TITOLO_FIRMATO nor RICHIEDENTE_ENDIS is set, so the checks that depend on
    // them stay silent. The text has 65 letters because 64 are still reported as a missing text; a
    // shorter one would break the tests that start from this row.
    return {{"NUMERO_CONTRATTO", "12"},
            {"MUI_REPERTORIO_N2", "2024"},
            {"DATA_CONTRATTO", QDate(2024, 3, 1)},
            {"MUI_ATTO_DESCR_C128T", "ATTO PUBBLICO AMMINISTRATIVO"},
            {"MUI_TIPO_BOLLO", "0"},
            {"MUI_ELABORAZIONE", "1"},
            {"SEGRETARIO_ID", 5},
            {"TESTO_ATTO", QString(65, QLatin1Char('A'))}};
}

} // namespace

TEST(TdmMui, GroupNumbersCountOnTheContractAndAFreedTopNumberIsGivenAgain)
{
    test::TdmEnv env;
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(10), 1);
    const int g1 = addGruppo(10, 1);
    addGruppo(10, 2);
    const int g3 = addGruppo(10, 3);
    addGruppo(11, 7);  // another contract's numbering is its own
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(10), 4);
    // Contract 11 holds the single number 7, so 8 follows: the unused 1 to 6 are not filled.
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(11), 8);
    exec("delete from MUI_GRUPPI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :I", {{"I", g3}});
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(10), 3);
    exec("delete from MUI_GRUPPI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :I", {{"I", g1}});
    // Only number 2 is left here, and the next is the highest plus one. Counting rows would give 2
    // and filling the first gap would give 1.
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(10), 3);
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST(TdmMui, CountsSpanEveryGroupAndSeeRowsOfTheOpenTransaction)
{
    test::TdmEnv env;
    // Contract 20 gets three deals over two groups, with one "D" and two "A" rows. Contract 21
    // gets two deals and a "D" of its own: counts that lost their contract filter would give five
    // deals and two "D".
    const int g1 = addGruppo(20, 1), g2 = addGruppo(20, 2), other = addGruppo(21, 1);
    const int n1 = addNegozio(g1), n2 = addNegozio(g2), n3 = addNegozio(g2);
    addNegozio(other);
    addDA(n1, "D");
    addDA(n2, "A");
    addDA(n3, "A");
    addDA(addNegozio(other), "D");
    // Nothing is committed: the counts read the data module's transaction.
    EXPECT_EQ(dm->MUIGetCountNegozi(20), 3);
    EXPECT_EQ(dm->MUIGetCountSoggettiDA("D", 20), 1);
    EXPECT_EQ(dm->MUIGetCountSoggettiDA("A", 20), 2);
    EXPECT_EQ(dm->MUIGetCountNegozi(22), 0);
    {
        // A second attachment with its own transaction finds no deal, which proves the rows above
        // were still uncommitted when they were counted.
        auto second = env.openSecond();
        db::Transaction tr(*second);
        EXPECT_EQ(TdmMui::CountNegozi(*second, tr, 20), 0);
    }
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST(TdmMui, DetailsPresentAsTheCountsWouldTellThem)
{
    // Each kind of detail on its own, added step by step to contract 30,
    // with every kind on contract 31 (never counted for 30); nothing
    // committed: the open transaction's rows count.
    test::TdmEnv env;
    // Flattens the four flags in the order parties, deals, danti, aventi, so each step below
    // compares a whole state and a flag that changes by mistake is caught too.
    const auto present = [](int contratto) {
        const ContractDetailsPresent p = TdmMui::DetailsPresent(dm->Database, dm->Transaction, contratto);
        return std::vector<bool>{p.parties, p.deals, p.danti, p.aventi};
    };
    const int otherDeal = addNegozio(addGruppo(31, 1));
    addDA(otherDeal, "D");
    addDA(otherDeal, "A");
    exec("insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID) values (gen_id(GEN_CONTRATTI_SOGGETTI_ID, "
         "1), 31)");
    EXPECT_EQ(present(30), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(present(31), (std::vector<bool>{true, true, true, true}));
    // A group without deals is no deal; the deal is in the second group.
    addGruppo(30, 1);
    EXPECT_EQ(present(30), (std::vector<bool>{false, false, false, false}));
    const int deal = addNegozio(addGruppo(30, 2));
    EXPECT_EQ(present(30), (std::vector<bool>{false, true, false, false}));
    // The "A" row goes in before the "D" one, so danti stays false while aventi turns true:
    // neither flag may be derived from the other or from the deal alone.
    addDA(deal, "A");
    EXPECT_EQ(present(30), (std::vector<bool>{false, true, false, true}));
    addDA(deal, "D");
    EXPECT_EQ(present(30), (std::vector<bool>{false, true, true, true}));
    exec("insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID) values (gen_id(GEN_CONTRATTI_SOGGETTI_ID, "
         "1), 30)");
    EXPECT_EQ(present(30), (std::vector<bool>{true, true, true, true}));
    {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        const ContractDetailsPresent p = TdmMui::DetailsPresent(*second, tr, 30);
        EXPECT_FALSE(p.parties || p.deals || p.danti || p.aventi);
    }
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST(TdmMui, CheckLinesInOrderWithTheirExactTexts)
{
    // The counters are captured by reference, so values set between calls reach the lambdas; asked
    // records which counts the check requested and in what order.
    int negozi = 0, danti = 0, aventi = 0;
    QStringList asked;
    const auto countNegozi = [&] {
        asked << "N";
        return negozi;
    };
    const auto countDA = [&](const QString& t) {
        asked << t;
        return t == "D" ? danti : aventi;
    };

    QVariantMap row = goodRow();
    negozi = 1, danti = 1, aventi = 1;
    EXPECT_TRUE(MUICheckDatiLines(row, countNegozi, countDA).isEmpty());

    // Everything missing: blanks count as missing (trimmed), the party
    // counts are not asked without a deal.
    asked.clear();
    negozi = 0;
    // 30 December 1899 is a valid QDate and yet must count as a missing date. The signed file
    // fails on the .doc inside the .p7m, and RICHIEDENTE_ENDIS "S" makes the applicant mandatory.
    // The text is 67 characters long but 64 once trimmed, one short of enough.
    const QVariantMap empty{{"NUMERO_CONTRATTO", "  "},
                            {"MUI_REPERTORIO_N2", ""},
                            {"DATA_CONTRATTO", QDate(1899, 12, 30)},
                            {"MUI_ALLEGA_TITOLO_FIRMATO", "S"},
                            {"FILE_FIRMATO_CONTRATTO_NOME", "atto.doc.p7m"},
                            {"RICHIEDENTE_ENDIS", "S"},
                            {"TESTO_ATTO", " " + QString(64, QLatin1Char('A')) + "\r\n"}};
    // The semicolon is part of each text and no separator: the last line here has none, while the
    // aventi causa line standing alone further down keeps its own.
    EXPECT_EQ(MUICheckDatiLines(empty, countNegozi, countDA),
              QStringList({"DATI IDENTIFICATIVI: Numero repertorio/contratto campo obbligatorio;",
                           "DATI IDENTIFICATIVI: Secondo numero repertorio campo obbligatorio (indicare l'anno a cui "
                           "si riferisce il contratto);",
                           "DATI IDENTIFICATIVI: Data dell'atto;",
                           "DATI GENERALI: Descrizione Atto campo obbligatorio;",
                           "DATI GENERALI: Tipo Bollo;",
                           "DATI GENERALI: Destinazione campo obbligatorio;",
                           "DATI DEL CONTRATTO: il Titolo firmato deve essere del formato PDF oppure TIFF;",
                           "DATI SEGRETARIO: Segretario campo obbligatorio;",
                           "DATI SEGRETARIO:  Richiedente campo obbligatorio;",
                           "REGISTRAZIONE E LIQUIDAZIONE: Codice negozio campo obbligatorio;",
                           "TESTO DELL'ATTO: Testo dell'atto campo obbligatorio"}));
    EXPECT_EQ(asked, QStringList({"N"}));

    // Deals with parties on one side only; the format test looks inside the
    // signed envelope; refused characters are counted.
    negozi = 2, danti = 0, aventi = 3;
    row.insert("MUI_ALLEGA_TITOLO_FIRMATO", "S");
    row.insert("FILE_FIRMATO_CONTRATTO_NOME", "atto.pdf.p7m");
    // Of the four characters after the 65 capitals, a and b count as lower case, è only as
    // accented and the bar as special, which gives the 2, 1 and 1 of the message.
    row.insert("TESTO_ATTO", QString(65, QLatin1Char('A')) + QStringLiteral("abè|"));
    EXPECT_EQ(MUICheckDatiLines(row, countNegozi, countDA),
              QStringList({"REGISTRAZIONE E LIQUIDAZIONE: Nessun soggetto danti causa;",
                           "TESTO DELL'ATTO: Testo dell'atto, caratteri non ammessi (2 minuscoli, 1 Accentati e 1 "
                           "Speciali)"}));
    danti = 1, aventi = 0;
    row.insert("TESTO_ATTO", QString(65, QLatin1Char('A')));
    EXPECT_EQ(MUICheckDatiLines(row, countNegozi, countDA),
              QStringList({"REGISTRAZIONE E LIQUIDAZIONE: Nessun soggetto aventi causa;"}));

    // Lines are joined by a bare carriage return, with two after the heading and no line feed.
    EXPECT_EQ(MUICheckDatiMessage("12", {"A;", "B"}),
              "Contratto nr. 12, sono state rilevate le seguenti segnalazioni:\r\rA;\rB");
}

TEST(TdmMui, CheckDatiOnTheContractRowShowsOneWarning)
{
    test::TdmEnv env;
    env.loginAs("A");
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    db::DataSet* ds = dm->ContrattiDataSet();
    ds->append();
    const QVariantMap good = goodRow();
    for (auto it = good.cbegin(); it != good.cend(); ++it)
        ds->setValue(it.key(), it.value());
    // The key is read before the row is posted, because the group inserted below must carry it.
    const int id = ds->asInt("CONTRATTO_ID");
    // The contract is still being inserted; its group, deal and parties are
    // posted in the same transaction.
    const int n = addNegozio(addGruppo(id, 1));
    addDA(n, "D");
    addDA(n, "A");
    EXPECT_TRUE(dm->MUICheckDati(ds));
    EXPECT_TRUE(env.ui.shown.empty());

    // Two blanks on each side make 68 characters, but the 64 left after trimming are too few. The
    // new contract number adds no line of its own and shows up in the heading.
    ds->setValue("TESTO_ATTO", QStringLiteral("  ") + QString(64, QLatin1Char('B')) + QStringLiteral("  "));
    ds->setValue("NUMERO_CONTRATTO", "12/A");
    EXPECT_FALSE(dm->MUICheckDati(ds));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].title, "Attenzione");
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(env.ui.shown[0].text, "Contratto nr. 12/A, sono state rilevate le seguenti segnalazioni:\r\r"
                                    "TESTO DELL'ATTO: Testo dell'atto campo obbligatorio");
    ds->cancel();
}

TEST(TdmMui, OlderDatabasesGetTheWiderCopyColumnsOnce)
{
    // The folder is declared before the database, so it is destroyed after it and the file is no
    // longer in use.
    test::TempDir dir;
    db::Database d;
    d.create(test::localParams(dir.file("old.fdb")));
    {
        db::Transaction t(d);
        // The address columns start at 64 characters and the province at 2, each below the width
        // expected after the repairs.
        db::Query::exec(d, t,
                        "create table CONTRATTI (CONTRATTO_ID integer not null primary key, "
                        "SEGRETARIO_INDIRIZZO_RESID varchar(64), RICHIEDENTE_INDIRIZZO varchar(64), "
                        "UFF_REG_PROV varchar(2))");
        db::Query::exec(d, t,
                        "create table CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID integer not null primary key, "
                        "INDIRIZZO_RESID varchar(64))");
        t.commit();
    }
    const auto repairs = schema::contractWidthRepairs();
    ASSERT_EQ(repairs.size(), 4u);
    {
        db::Transaction t(d);
        // Each repair must see the old width first; otherwise one that reports nothing to do would
        // also pass the final check that none is needed.
        for (const auto& r : repairs)
            EXPECT_TRUE(r.needed(d, t)) << r.label.toStdString();
        // This row lets the end of the test show that widening keeps stored values. It is
        // committed first, so that no open transaction holds the table during the repairs.
        db::Query::exec(d, t, "insert into CONTRATTI values (1, 'VIA ROMA', 'VIA VERDI, 3', 'GR')");
        t.commit();
    }
    QString error;
    ASSERT_TRUE(schema::applyRepairs(d, repairs, &error)) << error.toStdString();
    db::Transaction t(d);
    EXPECT_EQ(schema::columnCharLength(d, t, "CONTRATTI", "SEGRETARIO_INDIRIZZO_RESID"), 128);
    EXPECT_EQ(schema::columnCharLength(d, t, "CONTRATTI", "RICHIEDENTE_INDIRIZZO"), 146);
    EXPECT_EQ(schema::columnCharLength(d, t, "CONTRATTI", "UFF_REG_PROV"), 8);
    EXPECT_EQ(schema::columnCharLength(d, t, "CONTRATTI_SOGGETTI", "INDIRIZZO_RESID"), 128);
    for (const auto& r : repairs)
        EXPECT_FALSE(r.needed(d, t)) << r.label.toStdString();
    EXPECT_EQ(db::Query::scalar(d, t, "select SEGRETARIO_INDIRIZZO_RESID from CONTRATTI").toString(), "VIA ROMA");
    // The widths equal those of a database created today.
    test::TestDb fresh;
    db::Transaction ft(fresh.db);
    // Compares the two databases with each other and not with fixed numbers: a width changed for
    // new databases but not in the repair fails here.
    for (const char* c : {"SEGRETARIO_INDIRIZZO_RESID", "RICHIEDENTE_INDIRIZZO", "UFF_REG_PROV"})
        EXPECT_EQ(schema::columnCharLength(fresh.db, ft, "CONTRATTI", c), schema::columnCharLength(d, t, "CONTRATTI", c))
            << c;
    EXPECT_EQ(schema::columnCharLength(fresh.db, ft, "CONTRATTI_SOGGETTI", "INDIRIZZO_RESID"),
              schema::columnCharLength(d, t, "CONTRATTI_SOGGETTI", "INDIRIZZO_RESID"));
}
