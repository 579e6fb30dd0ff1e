// Register numbering (proposal and duplicate test) and the party and
// secretary look-ups, on a real database.
#include "contratti_fixture.h"
#include "core/settings/ConfManager.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "support/TdmEnv.h"

#include <gtest/gtest.h>
#include <deque>
#include <string>
#include <vector>

using namespace qrv;
using test::ContrattoRow;
using test::insertContratto;

namespace {

// One contract to store before a case runs. It holds plain pointers, so the texts behind them must
// outlive the row: literals do, and numbered() keeps its own texts alive.
struct Stored {
    const char* tipo;
    int anno;
    const char* numero;  // nullptr: no number
};

void store(const std::vector<Stored>& rows)
{
    for (const Stored& s : rows) {
        // Built anew for each contract, so no field set for one row carries over to the next.
        ContrattoRow r;
        r.tipo = QLatin1String(s.tipo);
        r.anno = s.anno;
        // A null pointer becomes a null QString, while "" becomes an empty one that is not null,
        // so both forms of a missing number can be put in a case.
        r.numero = s.numero ? QString::fromUtf8(s.numero) : QString();
        insertContratto(r);
    }
}

// Contracts "ARC" of 2024 numbered from..to, padded to digits.
std::vector<Stored> numbered(int from, int to, int digits)
{
    // Static, because the returned rows keep c_str() pointers after the function ends. A deque
    // leaves its elements in place on push_back; a vector could move the strings when it grows and
    // leave earlier rows pointing at dead text.
    static std::deque<std::string> texts;  // the rows point into it
    std::vector<Stored> rows;
    for (int n = from; n <= to; ++n) {
        std::string t = std::to_string(n);
        // With digits 0 no number is shorter than the mask, so nothing is padded. With 4, "9" gets
        // three zeros and becomes "0009"; a number longer than the mask is kept whole.
        if (static_cast<int>(t.size()) < digits)
            t.insert(0, static_cast<size_t>(digits) - t.size(), '0');
        texts.push_back(t);
    }
    // The deque still holds the texts of earlier calls, so just the last to - from + 1 entries
    // belong to this one. After numbered(1, 12, 0), the call numbered(1, 12, 4) finds 24 texts and
    // starts at index 12.
    for (size_t i = texts.size() - static_cast<size_t>(to - from + 1); i < texts.size(); ++i)
        rows.push_back({"ARC", 2024, texts[i].c_str()});
    return rows;
}

// Sets the three numbering settings directly on the live ConfManager, so it has to run after the
// test's TdmEnv is set up and before the call being tested.
void configure(const char* enabled, int digits, const char* restart)
{
    dm->ConfManager->RepertorioMeccanizzatoEnabled = QLatin1String(enabled);
    dm->ConfManager->RepertorioNumDigits = digits;
    dm->ConfManager->RepertorioYearRestart = QLatin1String(restart);
}

TEST(Numbering, GetNumRepertorioTable)
{
    // One row of the table: settings, stored contracts and year go in, the proposal and the number
    // reported as wrong come out. The text "untouched" in wrong has a second role, as the value
    // put into the argument before the call.
    struct Case {
        const char* name;
        const char* enabled;
        int digits;
        const char* restart;
        std::vector<Stored> rows;
        int year;
        const char* result;
        const char* wrong;
    };
    // The highest number counts by value, not as text: among "0012", "9" and "11" a text order
    // would pick "9" and propose 10, but 12 wins and gives 13. One unusable number stops the
    // proposal altogether: "12/A" beside a good "11" gives an empty result and comes back in
    // wrong, as does 99999999999, which is above the 32-bit limit of 2147483647.
    const std::vector<Case> cases = {
        {"nothing stored", "S", 0, "S", {}, 2024, "1", ""},
        {"nothing stored, 3 digits", "S", 3, "S", {}, 2024, "001", ""},
        {"9 and 10: the value decides", "S", 0, "S", {{"ARC", 2024, "9"}, {"ARC", 2024, "10"}}, 2024, "11", ""},
        {"1 to 12 unpadded", "S", 0, "S", numbered(1, 12, 0), 2024, "13", ""},
        {"0001 to 0012 padded", "S", 4, "S", numbered(1, 12, 4), 2024, "0013", ""},
        {"mixed padding", "S", 0, "S", {{"ARC", 2024, "0012"}, {"ARC", 2024, "9"}, {"ARC", 2024, "11"}}, 2024, "13", ""},
        {"padded 099", "S", 3, "S", {{"ARC", 2024, "098"}, {"ARC", 2024, "099"}}, 2024, "100", ""},
        {"999 grows past the mask", "S", 3, "S", {{"ARC", 2024, "999"}}, 2024, "1000", ""},
        {"leading zeros without mask", "S", 0, "S", {{"ARC", 2024, "0000041"}}, 2024, "42", ""},
        {"12/A is a wrong code", "S", 0, "S", {{"ARC", 2024, "11"}, {"ARC", 2024, "12/A"}}, 2024, "", "12/A"},
        {"too large for 32 bits", "S", 0, "S", {{"ARC", 2024, "99999999999"}}, 2024, "", "99999999999"},
        {"yearly restart", "S", 0, "S", {{"ARC", 2023, "50"}, {"ARC", 2024, "3"}}, 2024, "4", ""},
        {"yearly restart, new year", "S", 2, "S", {{"ARC", 2023, "50"}}, 2024, "01", ""},
        {"no restart spans the years", "S", 0, "N", {{"ARC", 2023, "50"}, {"ARC", 2024, "3"}}, 2024, "51", ""},
        {"other kinds do not count", "S", 0, "S", {{"SP", 2024, "99"}, {"ARC", 2024, "5"}}, 2024, "6", ""},
        {"contracts without a number do not count", "S", 0, "S",
         {{"ARC", 2024, nullptr}, {"ARC", 2024, ""}, {"ARC", 2024, "  "}}, 2024, "1", ""},
        {"numbering off", "N", 3, "S", {{"ARC", 2024, "5"}}, 2024, "", "untouched"},
        {"numbering off (any other value)", "s", 0, "S", {}, 2024, "", "untouched"},
    };
    for (const Case& c : cases) {
        // The expected numbers hold only if a case starts without the contracts of the one before,
        // hence an environment per case.
        test::TdmEnv env;
        env.loginAs("A");
        store(c.rows);
        configure(c.enabled, c.digits, c.restart);
        // With numbering off the call must not write to wrong at all. Presetting a marker shows
        // this, since an empty string could not be told from one that was cleared.
        QString wrong = QString::fromUtf8(c.wrong) == QLatin1String("untouched") ? QStringLiteral("untouched") : QString();
        const QString result = dm->GetNumRepertorio(c.year, wrong);
        EXPECT_EQ(result, QString::fromUtf8(c.result)) << c.name;
        EXPECT_EQ(wrong, QString::fromUtf8(c.wrong)) << c.name;
        // A wrong code is reported through the argument alone; showing a message is left to the
        // caller.
        EXPECT_TRUE(env.ui.shown.empty()) << c.name;
    }
}

TEST(Numbering, EsisteNumRepertorio)
{
    test::TdmEnv env;
    env.loginAs("A");
    ContrattoRow r;
    r.numero = "7";
    r.anno = 2024;
    // The id is kept so that a case can ask on behalf of this very contract, which must not clash
    // with itself.
    const int own = insertContratto(r);
    // The same row is reused with another kind and number; the year 2024 stays as set above.
    r.tipo = "SP";
    r.numero = "8";
    insertContratto(r);
    struct Case {
        const char* restart;
        int contratto;
        int anno;
        const char* numero;
        bool exists;
    } cases[] = {
        {"S", 0, 2024, "7", true},     // a new contract with a taken number
        {"S", own, 2024, "7", false},  // the contract itself
        {"S", 0, 2023, "7", false},    // another year, numbering restarts yearly
        {"N", 0, 2023, "7", true},     // no restart: any year
        {"S", 0, 2024, "8", false},    // "8" belongs to a private deed
        {"S", 0, 2024, "07", false},   // text comparison
    };
    for (const auto& c : cases) {
        // The test reads the restart setting even with the numbering off.
        configure("N", 0, c.restart);
        EXPECT_EQ(dm->EsisteNumRepertorio(c.contratto, c.anno, QLatin1String(c.numero)), c.exists)
            << c.restart << " " << c.contratto << " " << c.anno << " " << c.numero;
    }
}

TEST(Numbering, ReadErrorsGiveTheSafeAnswer)
{
    test::TdmEnv env;
    env.loginAs("A");
    // Numbering is switched on because, when off, an empty proposal is the normal answer and would
    // not show that the read failed.
    configure("S", 0, "S");
    // The open transaction is ended first, then the connection is closed, so the look-ups below
    // fail when they open their query.
    dm->Transaction.rollback();
    dm->Database.close();

    QString wrong;
    EXPECT_EQ(dm->GetNumRepertorio(2024, wrong), QString());
    // A failed read must not look like a wrong code found in the archive.
    EXPECT_TRUE(wrong.isEmpty());
    EXPECT_EQ(env.ui.lastText(), "Errore durante l'apertura di GetNumRepertorio.");
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");

    EXPECT_TRUE(dm->EsisteNumRepertorio(0, 2024, "1"));  // a number whose test fails counts as taken
    EXPECT_EQ(env.ui.lastText(), "Errore durante l'apertura di EsisteNumRepertorio.");

    // On failure the look-ups return a record with soggetto_id 0, the same answer as for an
    // unknown party; the message makes the difference.
    EXPECT_EQ(dm->GetSoggettoInfo(5).soggetto_id, 0);
    EXPECT_EQ(env.ui.lastText(), "Errore durante l'apertura di GetSoggettoInfo.");
    EXPECT_EQ(dm->GetSegreatarioInfo(5).soggetto_id, 0);
    EXPECT_EQ(env.ui.lastText(), "Errore durante l'apertura di GetSegreatarioInfo.");
}

TEST(Numbering, PartyAndSecretaryLookUps)
{
    test::TdmEnv env;
    env.loginAs("A");
    // PIVA is filled on purpose: the party look-up does not copy it, and the check for an empty
    // piva below would mean nothing if the column were empty.
    const QVariantMap fields{{"NOME", "MARIO"},          {"COD_FIS", "RSSMRA80A01H501U"},
                             {"PIVA", "01234567890"},    {"INDIRIZZO_RESID", "VIA ROMA"},
                             {"NUMERO_CIVICO_RESID", "3"}, {"CITTA_RESID", "ROMA"},
                             {"CAP_RESID", "00100"},     {"PROV_RESID", "RM"},
                             {"EMAIL", "m@x.it"},         {"EMAIL_PEC", "m@pec.it"},
                             {"RP_COGN", "BIANCHI"},      {"RP_NOME", "ANNA"},
                             {"RP_CODFIS", "BNCNNA70A41H501X"}, {"STATO_CIVILE", "C"},
                             {"TIPO_DOMICILIO", "R"}};
    const int id = test::insertSoggetto("SEGRET", "ROSSI", fields);

    const TSoggettoInfo p = dm->GetSoggettoInfo(id);
    EXPECT_EQ(p.soggetto_id, id);
    EXPECT_EQ(p.cognome, "ROSSI");
    EXPECT_EQ(p.nome, "MARIO");
    EXPECT_EQ(p.codfis, "RSSMRA80A01H501U");
    EXPECT_EQ(p.indirizzo_resid, "VIA ROMA");
    EXPECT_EQ(p.numero_civico_resid, "3");
    EXPECT_EQ(p.citta_resid, "ROMA");
    EXPECT_EQ(p.cap_resid, "00100");
    EXPECT_EQ(p.prov_resid, "RM");
    EXPECT_EQ(p.email, "m@x.it");
    EXPECT_EQ(p.email_pec, "m@pec.it");
    EXPECT_EQ(p.rp_cogn, "BIANCHI");
    EXPECT_EQ(p.rp_nome, "ANNA");
    EXPECT_EQ(p.rp_codfis, "BNCNNA70A41H501X");
    EXPECT_EQ(p.stato_civile, "C");
    EXPECT_EQ(p.tipo_domicilio, "R");
    // Left untouched by the look-up.
    EXPECT_TRUE(p.rag_soc.isEmpty());
    EXPECT_TRUE(p.piva.isEmpty());
    EXPECT_TRUE(p.tipo_soggetto.isEmpty());

    // The secretary look-up fills fewer fields. House number and representative are stored for
    // this party, yet they stay empty in the result.
    const TSoggettoInfo s = dm->GetSegreatarioInfo(id);
    EXPECT_EQ(s.soggetto_id, id);
    EXPECT_EQ(s.cognome, "ROSSI");
    EXPECT_EQ(s.email_pec, "m@pec.it");
    EXPECT_TRUE(s.numero_civico_resid.isEmpty());
    EXPECT_TRUE(s.rp_cogn.isEmpty());

    // Id 0 and an id that does not exist both give an empty record. Neither is an error, so no
    // message may appear, as the last check of the test confirms.
    EXPECT_EQ(dm->GetSoggettoInfo(0).soggetto_id, 0);
    EXPECT_EQ(dm->GetSoggettoInfo(id + 1000).soggetto_id, 0);
    EXPECT_TRUE(dm->GetSoggettoInfo(id + 1000).cognome.isEmpty());

    // The secretary of the body is found through the stored setting, and the id must also be seen
    // in ConfManager after the call.
    test::setConf("SEGRETARIO_ID", id);
    EXPECT_EQ(dm->GetSegreatarioEnte().soggetto_id, id);
    EXPECT_EQ(dm->ConfManager->SegretarioID, id);
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST(Numbering, SecretaryCopiedIntoTheContract)
{
    test::TdmEnv env;
    env.loginAs("A");
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    db::DataSet* ds = dm->ContrattiDataSet();
    // The acceptance flag is derived from the certified address: "S" when there is one, "N" when
    // it is empty.
    struct Case {
        const char* pec;
        const char* accettazione;
    } cases[] = {{"seg@pec.it", "S"}, {"", "N"}};
    for (const auto& c : cases) {
        TSoggettoInfo seg;
        seg.soggetto_id = 12;
        seg.indirizzo_resid = "PIAZZA GRANDE 1";
        seg.citta_resid = "LUCCA";
        seg.cap_resid = "55100";
        seg.prov_resid = "LU";
        seg.email = "seg@ente.it";
        seg.email_pec = QLatin1String(c.pec);
        // The copy writes into the current record of the open data set, so a new one has to be
        // started first.
        ds->append();
        dm->ContrattoSegretarioCopiaDati(seg);
        EXPECT_EQ(ds->asInt("SEGRETARIO_ID"), 12);
        EXPECT_EQ(ds->asString("SEGRETARIO_INDIRIZZO_RESID"), "PIAZZA GRANDE 1");
        EXPECT_EQ(ds->asString("SEGRETARIO_CITTA_RESID"), "LUCCA");
        EXPECT_EQ(ds->asString("SEGRETARIO_CAP_RESID"), "55100");
        EXPECT_EQ(ds->asString("SEGRETARIO_PROV_RESID"), "LU");
        EXPECT_EQ(ds->asString("SEGRETARIO_EMAIL"), "seg@ente.it");
        EXPECT_EQ(ds->asString("SEGRETARIO_EMAIL_PEC"), QLatin1String(c.pec));
        EXPECT_EQ(ds->asString("SEGRETARIO_ACCETTAZIONE_PEC"), QLatin1String(c.accettazione));
        // Drops the unsaved record, so the second case starts from an empty one and nothing is
        // stored.
        ds->cancel();
    }
}

} // namespace
