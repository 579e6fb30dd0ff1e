// The contract query: every filter bound as a value, the word search, the
// profile limits, and what the query finds in a real database.
#include "contratti_fixture.h"
#include "core/Globals.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "support/TdmEnv.h"

#include <QSet>
#include <gtest/gtest.h>
#include <functional>

using namespace qrv;
using test::ContrattoRow;
using test::insertContratto;

namespace {

// A text that would break the statement if it reached the SQL text.
const QString kHostile = QStringLiteral("Zq'x\" OR 1=1 --");

// Each case sets one filter on an otherwise empty ContrattiFilter and checks three things: a
// fragment of the condition is in the statement, the value sits under the expected parameter name,
// and no piece of kHostile shows up in the SQL text. A new filter of the query belongs in this
// table, with its parameter name and its bound value.
TEST(ContrattiQuery, EveryFilterIsBoundAndUserTextNeverReachesTheSql)
{
    struct Case {
        const char* name;
        std::function<void(ContrattiFilter&)> set;
        const char* param;
        QVariant expected;
        const char* fragment;  // part of the condition that must appear
    };
    // Turns a change of the panel options into a change of the whole filter, so panel cases fit
    // the same table as grid cases. The inner function is captured by value because the returned
    // lambda runs later, in the loop. Cases that don't go through here leave searchOptions
    // unassigned.
    const auto withPanel = [](std::function<void(TSearchPanelOptions&)> f) {
        return [f](ContrattiFilter& flt) {
            TSearchPanelOptions o;
            f(o);
            flt.searchOptions = o;
        };
    };
    // Number, CIG, subject, act text and party are compared in upper case, so their bound value is
    // the upper-cased text. State, kind and act description are compared with the bare column and
    // must be bound exactly as typed. kHostile has no %, _ or backslash, so escaping for "like"
    // leaves the pattern at "%" + up + "%".
    const QString up = kHostile.toUpper();
    const Case cases[] = {
        {"appalti", [](ContrattiFilter& f) { f.flagAppalti = true; }, "FLAG_APPALTO", "S", "C.FLAG_APPALTO ="},
        {"avcp", [](ContrattiFilter& f) { f.avcp = true; }, "AVCP_L1902012", "S", "C.AVCP_L1902012 ="},
        {"grid number", [&](ContrattiFilter& f) { f.searchFields.numero = kHostile; }, "NUMERO_CONTRATTO",
         "%" + up + "%", "upper(C.NUMERO_CONTRATTO) like"},
        {"grid cig", [&](ContrattiFilter& f) { f.searchFields.cig = kHostile; }, "NUMERO_CIG", "%" + up + "%",
         "upper(C.NUMERO_CIG) like"},
        {"state", [&](ContrattiFilter& f) { f.stato = kHostile; }, "STATO", kHostile, "C.STATO ="},
        {"year", [](ContrattiFilter& f) { f.anno = 2023; }, "ANNO", 2023, "C.ANNO ="},
        {"kind", [&](ContrattiFilter& f) { f.tipContratto = kHostile; }, "TIPO_CONTRATTO_COD", kHostile,
         "C.TIPO_CONTRATTO_COD ="},
        {"office", [](ContrattiFilter& f) { f.ufficioId = 7; }, "UFFICIO_ID", 7, "C.UFFICIO_ID ="},
        {"user", [](ContrattiFilter& f) { f.utenteId = 5; }, "UTENTE_ID", 5, "C.UTENTE_ID ="},
        {"panel number exact", withPanel([&](TSearchPanelOptions& o) {
             o.numero = kHostile;
             // Option "E" asks for equality: the value is bound without the surrounding %, and the
             // condition uses "=". With the option left empty, as in the next case, the same text
             // becomes a "contained" search under the same parameter name.
             o.numero_option = "E";
         }),
         "PANEL_NUMERO", up, "upper(C.NUMERO_CONTRATTO) = :PANEL_NUMERO"},
        {"panel number contained", withPanel([&](TSearchPanelOptions& o) { o.numero = kHostile; }), "PANEL_NUMERO",
         "%" + up + "%", "upper(C.NUMERO_CONTRATTO) like :PANEL_NUMERO"},
        {"panel cig exact", withPanel([&](TSearchPanelOptions& o) {
             o.cig = kHostile;
             o.cig_option = "E";
         }),
         "PANEL_CIG", up, "upper(C.NUMERO_CIG) = :PANEL_CIG"},
        {"panel cig contained", withPanel([&](TSearchPanelOptions& o) { o.cig = kHostile; }), "PANEL_CIG",
         "%" + up + "%", "upper(C.NUMERO_CIG) like :PANEL_CIG"},
        {"panel subject", withPanel([&](TSearchPanelOptions& o) {
             o.oggetto = kHostile;
             // Option "F" keeps the text together as one phrase, so a single value OGGETTO_1 is
             // bound although the text contains blanks. A word mode would split it and bind
             // several values, which the size check in the loop would reject.
             o.oggetto_option = "F";
         }),
         "OGGETTO_1", QString(up).simplified(), "C.OGGETTO_CONTRATTO"},
        {"panel act text", withPanel([&](TSearchPanelOptions& o) {
             o.testo_atto = kHostile;
             o.testo_atto_option = "F";
         }),
         "TESTO_ATTO_1", QString(up).simplified(), "C.TESTO_ATTO"},
        {"panel party", withPanel([&](TSearchPanelOptions& o) { o.soggetto = kHostile; }), "SOGGETTO",
         "%" + up + "%", "CONTRATTI_SOGGETTI"},
        {"panel description", withPanel([&](TSearchPanelOptions& o) { o.descrizione_atto = kHostile; }),
         "DESCRIZIONE_ATTO", kHostile, "C.MUI_ATTO_DESCR_C128T ="},
        {"panel from", withPanel([](TSearchPanelOptions& o) { o.inizio = QDate(2024, 3, 1); }), "DATA_INIZIO",
         QDate(2024, 3, 1), "C.DATA_CONTRATTO >= :DATA_INIZIO"},
        {"panel to", withPanel([](TSearchPanelOptions& o) { o.fine = QDate(2024, 3, 31); }), "DATA_FINE",
         QDate(2024, 3, 31), "C.DATA_CONTRATTO <= :DATA_FINE"},
    };
    for (const Case& c : cases) {
        ContrattiFilter f;
        c.set(f);
        // Profile "A" adds no limit of its own, so the one parameter counted below can only come
        // from the filter under test.
        const SqlCondition q = BuildContrattiQuery(f, 1, QStringLiteral("A"));
        // The comparison ignores case because several filters upper-case the text first: a leaked
        // "ZQ" has to be noticed as well as a leaked "Zq".
        EXPECT_FALSE(q.text.contains(QStringLiteral("Zq"), Qt::CaseInsensitive)) << c.name << ": " << q.text.toStdString();
        // The query's own neutral condition is written "1 = 1" with blanks, so searching for "1=1"
        // without them matches only text that came from kHostile.
        EXPECT_FALSE(q.text.contains(QStringLiteral("1=1"))) << c.name;
        EXPECT_TRUE(q.text.contains(QLatin1String(c.fragment))) << c.name << ": " << q.text.toStdString();
        // A missing name has to stop the test here: value() would return an invalid QVariant for
        // it, and the comparison that follows would then report a wrong value instead of a missing
        // parameter.
        ASSERT_TRUE(q.params.contains(QLatin1String(c.param))) << c.name;
        EXPECT_EQ(q.params.value(QLatin1String(c.param)), c.expected) << c.name;
        // One filter, one value (the description of the party search binds one pattern).
        EXPECT_EQ(q.params.size(), 1) << c.name;
        // The conditions must be added before the ordering. Anything appended after "order by"
        // would no longer be part of the where clause.
        EXPECT_TRUE(q.text.endsWith(QLatin1String("order by C.DATA_CREAZIONE desc"))) << c.name;
    }
}

// The filter asks for user 9 while the logged-in user is 42. The two ids are bound under different
// names, UTENTE_ID and PROFILO_UTENTE_ID, so the requested user can't overwrite the limit of the
// profile; both conditions stand in the statement and both must hold.
TEST(ContrattiQuery, ProfileLimitsHoldWhateverTheFiltersAsk)
{
    ContrattiFilter f;
    f.utenteId = 9;
    TSearchPanelOptions o;
    o.numero = "1";
    f.searchOptions = o;
    struct Case {
        const char* profile;
        // A null fragment marks a profile that must get no limit at all; the loop then checks that
        // PROFILO_UTENTE_ID isn't bound.
        const char* fragment;
    } cases[] = {{"O", "C.UTENTE_ID = :PROFILO_UTENTE_ID"},
                 {"D", "C.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU where UU.UTENTE_ID = "
                       ":PROFILO_UTENTE_ID)"},
                 {"A", nullptr},
                 {"S", nullptr}};
    for (const auto& c : cases) {
        const SqlCondition q = BuildContrattiQuery(f, 42, QLatin1String(c.profile));
        if (c.fragment) {
            EXPECT_TRUE(q.text.contains(QLatin1String(c.fragment))) << c.profile;
            EXPECT_EQ(q.params.value("PROFILO_UTENTE_ID"), 42) << c.profile;
        } else {
            EXPECT_FALSE(q.params.contains("PROFILO_UTENTE_ID")) << c.profile;
        }
        // The requested user stays in the query for every profile listed here: the limit is added
        // to the filter and doesn't replace it.
        EXPECT_EQ(q.params.value("UTENTE_ID"), 9) << c.profile;
    }
}

// The whole statement for combinations of filters: the conditions in their
// fixed order (grid filters, panel, profile) and the values they bind.
TEST(ContrattiQuery, CombinedFiltersMakeTheWholeStatement)
{
    struct Case {
        const char* name;
        std::function<void(ContrattiFilter&)> set;
        const char* profile;
        // Begins with a blank, because it is glued directly between ContrattiSelectHead() and "
        // order by". The constant "1 = 1" lets each condition be added with a leading " and ",
        // whether or not another one came before it.
        QString where;  // the text between the select's head and its order
        // A QVariantMap is sorted by key, so the order in which a case lists its values doesn't
        // matter. The order of the conditions in the where text does.
        QVariantMap params;
    };
    const auto panel = [](std::function<void(TSearchPanelOptions&)> f) {
        return [f](ContrattiFilter& flt) {
            TSearchPanelOptions o;
            f(o);
            flt.searchOptions = o;
        };
    };
    // The part repeated for each search word; the cases add only the numbered placeholder. The
    // subject and the act text have their own column and their own parameter prefix, so both
    // searches can stand in one statement without sharing a name.
    const QString oggetto = QStringLiteral("upper(substring(C.OGGETTO_CONTRATTO from 1 for 32000)) containing ");
    const QString testo = QStringLiteral("upper(substring(C.TESTO_ATTO from 1 for 32000)) containing ");
    const Case cases[] = {
        {"nothing asked", [](ContrattiFilter&) {}, "A", " where 1 = 1", {}},
        {"every grid filter, operator",
         [](ContrattiFilter& f) {
             f.flagAppalti = true;
             f.avcp = true;
             // Typed in lower case on purpose: "12/a" must be bound as "%12/A%", since the column
             // side of the condition is wrapped in upper().
             f.searchFields.numero = "12/a";
             f.searchFields.cig = "z9";
             f.stato = "B";
             f.anno = 2024;
             f.tipContratto = "AP";
             f.ufficioId = 3;
             // Under profile "O" with user 42 this gives two conditions on the same column,
             // UTENTE_ID = 4 and UTENTE_ID = 42. No contract can meet both, but here only the text
             // and the values are compared.
             f.utenteId = 4;
         },
         "O",
         " where 1 = 1 and C.FLAG_APPALTO = :FLAG_APPALTO and C.AVCP_L1902012 = :AVCP_L1902012"
         " and upper(C.NUMERO_CONTRATTO) like :NUMERO_CONTRATTO escape '\\'"
         " and upper(C.NUMERO_CIG) like :NUMERO_CIG escape '\\' and C.STATO = :STATO and C.ANNO = :ANNO"
         " and C.TIPO_CONTRATTO_COD = :TIPO_CONTRATTO_COD and C.UFFICIO_ID = :UFFICIO_ID"
         " and C.UTENTE_ID = :UTENTE_ID and C.UTENTE_ID = :PROFILO_UTENTE_ID",
         {{"FLAG_APPALTO", "S"},
          {"AVCP_L1902012", "S"},
          {"NUMERO_CONTRATTO", "%12/A%"},
          {"NUMERO_CIG", "%Z9%"},
          {"STATO", "B"},
          {"ANNO", 2024},
          {"TIPO_CONTRATTO_COD", "AP"},
          {"UFFICIO_ID", 3},
          {"UTENTE_ID", 4},
          {"PROFILO_UTENTE_ID", 42}}},
        {"every panel search, manager", panel([](TSearchPanelOptions& o) {
             o.numero = "7b";
             // The number is searched exactly and bound as "7B", while the CIG has no option and
             // becomes "%X1%". Having both in one case shows that each option acts on its own
             // field only.
             o.numero_option = "E";
             o.cig = "x1";
             o.oggetto = "alfa beta";
             // "A" joins the words with OR and, for the act text below, "T" joins them with AND.
             // The joined words are put in parentheses; without them the OR would weaken the
             // conditions before and after it.
             o.oggetto_option = "A";
             o.testo_atto = "gamma delta";
             o.testo_atto_option = "T";
             o.soggetto = "rossi";
             o.descrizione_atto = "Atto";
             o.inizio = QDate(2024, 1, 1);
             o.fine = QDate(2024, 12, 31);
         }),
         "D",
         QStringLiteral(" where 1 = 1 and upper(C.NUMERO_CONTRATTO) = :PANEL_NUMERO"
                        " and upper(C.NUMERO_CIG) like :PANEL_CIG escape '\\' and (")
             + oggetto + ":OGGETTO_1 OR " + oggetto + ":OGGETTO_2) and (" + testo + ":TESTO_ATTO_1 AND " + testo
             + ":TESTO_ATTO_2) and exists (select 1 from CONTRATTI_SOGGETTI CS join SOGGETTI S on S.SOGGETTO_ID = "
               "CS.SOGGETTO_ID where CS.CONTRATTO_ID = C.CONTRATTO_ID and upper(S.RAG_SOC) like :SOGGETTO escape "
               "'\\') and C.MUI_ATTO_DESCR_C128T = :DESCRIZIONE_ATTO and C.DATA_CONTRATTO >= :DATA_INIZIO"
               " and C.DATA_CONTRATTO <= :DATA_FINE and C.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI"
               " UU where UU.UTENTE_ID = :PROFILO_UTENTE_ID)",
         {{"PANEL_NUMERO", "7B"},
          {"PANEL_CIG", "%X1%"},
          {"OGGETTO_1", "ALFA"},
          {"OGGETTO_2", "BETA"},
          {"TESTO_ATTO_1", "GAMMA"},
          {"TESTO_ATTO_2", "DELTA"},
          {"SOGGETTO", "%ROSSI%"},
          {"DESCRIZIONE_ATTO", "Atto"},
          {"DATA_INIZIO", QDate(2024, 1, 1)},
          {"DATA_FINE", QDate(2024, 12, 31)},
          {"PROFILO_UTENTE_ID", 42}}},
        {"grid and panel together, phrase, no limit",
         [&](ContrattiFilter& f) {
             // The same number is asked for in the grid and in the panel. Both conditions must
             // remain, under NUMERO_CONTRATTO and PANEL_NUMERO; with one shared name the second
             // value would replace the first.
             f.searchFields.numero = "5";
             f.anno = 2023;
             panel([](TSearchPanelOptions& o) {
                 o.numero = "5";
                 // With no option set the words form one phrase, and the double blank shrinks to
                 // one: "LAVORI STRADALI". The act text below holds only blanks, which must
                 // produce neither a condition nor a parameter.
                 o.oggetto = "lavori  stradali";
                 o.testo_atto = "   ";
             })(f);
         },
         "S",
         QStringLiteral(" where 1 = 1 and upper(C.NUMERO_CONTRATTO) like :NUMERO_CONTRATTO escape '\\'"
                        " and C.ANNO = :ANNO and upper(C.NUMERO_CONTRATTO) like :PANEL_NUMERO escape '\\' and ")
             + oggetto + ":OGGETTO_1",
         {{"NUMERO_CONTRATTO", "%5%"}, {"ANNO", 2023}, {"PANEL_NUMERO", "%5%"}, {"OGGETTO_1", "LAVORI STRADALI"}}},
    };
    for (const Case& c : cases) {
        ContrattiFilter f;
        c.set(f);
        const SqlCondition q = BuildContrattiQuery(f, 42, QLatin1String(c.profile));
        // Compares the complete statement, so an additional blank, a changed order or a missing
        // parenthesis fails here even though the database might accept it.
        EXPECT_EQ(q.text, ContrattiSelectHead() + c.where + " order by C.DATA_CREAZIONE desc") << c.name;
        EXPECT_EQ(q.params, c.params) << c.name;
    }
}

// Blanks, tabs, line breaks, commas, semicolons and colons separate words. A quote opens a phrase
// only at the start of a word, which is why "dell'acqua" stays whole. Inside a phrase separators
// are kept and runs of blanks shrink to one. A quote that is never closed stays as an ordinary
// character, so the text after it is split normally. An empty phrase yields no word.
TEST(ContrattiQuery, SplitSearchWordsKeepsQuotedPhrasesWithoutTheirQuotes)
{
    struct Case {
        const char* text;
        QStringList words;
    } cases[] = {
        {"ponte, strada", {"ponte", "strada"}},
        {"  ponte ;;: strada  ", {"ponte", "strada"}},
        {"ponte\tstrada\nvia", {"ponte", "strada", "via"}},
        {"\"ponte vecchio\" strada", {"ponte vecchio", "strada"}},
        {"'via  roma',piazza", {"via roma", "piazza"}},
        {"strada \"ponte, vecchio\"", {"strada", "ponte, vecchio"}},
        {"dell'acqua fonte", {"dell'acqua", "fonte"}},
        {"l'atto 'unico'", {"l'atto", "unico"}},
        {"\"non chiusa frase", {"\"non", "chiusa", "frase"}},
        {"\"\" ,, ;", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitSearchWords(QString::fromUtf8(c.text)), c.words) << c.text;
}

// "A" gives OR, "T" gives AND, and "F" or an empty mode gives one phrase. The phrase is rebuilt
// from the split words with single blanks: "ponte;  strada" becomes "PONTE STRADA", and quotes
// around a phrase vanish too.
TEST(ContrattiQuery, SearchConditionModes)
{
    const QString col = QStringLiteral("upper(substring(C.OGGETTO_CONTRATTO from 1 for 32000)) containing ");
    struct Case {
        const char* text;
        const char* mode;
        QString sql;
        QVariantMap params;
    } cases[] = {
        {"ponte, strada", "A", "(" + col + ":OGG_1 OR " + col + ":OGG_2)", {{"OGG_1", "PONTE"}, {"OGG_2", "STRADA"}}},
        {"ponte, strada", "T", "(" + col + ":OGG_1 AND " + col + ":OGG_2)", {{"OGG_1", "PONTE"}, {"OGG_2", "STRADA"}}},
        {"ponte, strada", "F", col + ":OGG_1", {{"OGG_1", "PONTE STRADA"}}},
        {"ponte;  strada", "", col + ":OGG_1", {{"OGG_1", "PONTE STRADA"}}},
        {"\"ponte vecchio\" strada", "A", "(" + col + ":OGG_1 OR " + col + ":OGG_2)",
         {{"OGG_1", "PONTE VECCHIO"}, {"OGG_2", "STRADA"}}},
        {"\"ponte vecchio\"", "F", col + ":OGG_1", {{"OGG_1", "PONTE VECCHIO"}}},
        {" ,; ", "A", QString(), {}},
    };
    for (const auto& c : cases) {
        // The last argument is the prefix of the parameter names, numbered from 1: OGG_1, OGG_2.
        // Text without any word gives an empty condition and an empty map, so a caller has to
        // check for that before adding " and ".
        const SqlCondition s = SearchCondition("C.OGGETTO_CONTRATTO", QString::fromUtf8(c.text), c.mode, "OGG");
        EXPECT_EQ(s.text, c.sql) << c.text << " " << c.mode;
        EXPECT_EQ(s.params, c.params) << c.text << " " << c.mode;
    }
}

// --- on a real database

class ContrattiOpenDb : public ::testing::Test {
protected:
    // Starts each test as an administrator, whose profile sets no limit. A test about limits logs
    // in again; ContrattiOpen isn't given the profile by its caller.
    void SetUp() override { env.loginAs("A", 1); }
    // The numbers of the rows the contracts data set holds, in order.
    QStringList numbers()
    {
        // Walks the data set itself, so afterwards its cursor stands past the last row. A test
        // that wants to read single fields must open the query again first.
        QStringList out;
        db::DataSet* ds = dm->ContrattiDataSet();
        for (ds->first(); !ds->eof(); ds->next())
            out << ds->asString("NUMERO_CONTRATTO");
        return out;
    }
    QSet<QString> numberSet()
    {
        // The list needs a name: begin() and end() must come from the same object, and two calls
        // of numbers() would return two separate lists. The set drops the order and would also
        // hide a row returned twice.
        const QStringList l = numbers();
        return QSet<QString>(l.begin(), l.end());
    }
    QSet<QString> search(const TSearchPanelOptions& o)
    {
        ContrattiFilter f;
        f.searchOptions = o;
        dm->ContrattiOpen(f);
        return numberSet();
    }
    test::TdmEnv env;
};

TEST_F(ContrattiOpenDb, GridFiltersStateYearKindOfficeAndOrder)
{
    test::insertUfficio(1, "RAGIONERIA");
    const QDateTime t0(QDate(2024, 1, 1), QTime(8, 0));
    ContrattoRow r;
    // The row object is reused, so whatever isn't assigned again carries over to the next
    // contract. Creation times lie one day apart to make the expected order unambiguous.
    r.numero = "1"; r.cig = "XABCY"; r.anno = 2023; r.stato = "P"; r.ufficio = 1; r.creazione = t0;
    insertContratto(r);
    r.numero = "2"; r.cig = "ABC"; r.anno = 2024; r.stato = "B"; r.ufficio = 0; r.tipo = "SP"; r.creazione = t0.addDays(1);
    insertContratto(r);
    r.numero = "1_2"; r.cig = "ZZZ"; r.anno = 2024; r.stato = "C"; r.tipo = "ARC"; r.flagAppalto = "S";
    r.creazione = t0.addDays(2);
    insertContratto(r);
    // "102" is here to match "1_2" if the underscore were taken as a wildcard. It keeps year 2024
    // from the previous row, hence its place in the result for that year, while the tender flag is
    // cleared so that only "1_2" has it.
    r.numero = "102"; r.cig = ""; r.stato = "P"; r.avcp = "S"; r.flagAppalto = ""; r.creazione = t0.addDays(3);
    insertContratto(r);

    const TSearchFieldsContr none;
    // The arguments are tender flag, AVCP flag, grid search fields, state, user, year, kind,
    // office and panel options. False, 0, an empty text and a null pointer each mean that the
    // filter isn't asked for.
    dm->ContrattiOpen(false, false, none, {}, 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numbers(), (QStringList{"102", "1_2", "2", "1"}));  // newest first
    dm->ContrattiOpen(false, false, {{}, "abc"}, {}, 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"1", "2"}));
    dm->ContrattiOpen(false, false, {"1_2", {}}, {}, 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"1_2"}));  // "_" is no wildcard
    dm->ContrattiOpen(false, false, none, "C", 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"1_2"}));
    dm->ContrattiOpen(false, false, none, {}, 0, 2024, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"2", "1_2", "102"}));
    dm->ContrattiOpen(false, false, none, {}, 0, 0, "SP", 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"2"}));
    dm->ContrattiOpen(false, false, none, {}, 0, 0, {}, 1, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"1"}));
    dm->ContrattiOpen(true, false, none, {}, 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"1_2"}));
    dm->ContrattiOpen(false, true, none, {}, 0, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"102"}));

    // The look-ups come with the rows.
    dm->ContrattiOpen(false, false, none, {}, 0, 0, {}, 1, nullptr);
    // Office 1 leaves only contract "1", and the query has just been opened, so the fields can be
    // read without moving the cursor.
    EXPECT_EQ(dm->ContrattiDataSet()->asString("LK_UFFICIO"), "RAGIONERIA");
    EXPECT_EQ(dm->ContrattiDataSet()->asString("LK_UTENTE"), "ADMIN");
    EXPECT_FALSE(dm->ContrattiDataSet()->asString("LK_TIP_CONTRATTO").isEmpty());
}

TEST_F(ContrattiOpenDb, PanelSearches)
{
    ContrattoRow r;
    r.numero = "12/A"; r.cig = "Z1"; r.oggetto = "Manutenzione del ponte sulla strada provinciale";
    r.data = QDate(2024, 3, 10); r.descrizione = "ATTO AMMINISTRATIVO";
    const int c1 = insertContratto(r);
    r.numero = "112/A"; r.cig = "Z12"; r.oggetto = "Rifacimento della strada comunale"; r.data = QDate(2024, 4, 20);
    r.descrizione = "";
    insertContratto(r);
    r.numero = "7"; r.cig = "Q9"; r.oggetto = "Restauro del PONTE VECCHIO"; r.testo = "testo con CLAUSOLA speciale";
    r.data = QDate(2024, 5, 5);
    insertContratto(r);
    // This contract has no date, so neither of the date searches at the end may return it. Its
    // subject has the words of "ponte vecchio" in reverse order, which tells the phrase search
    // from the word searches.
    r.numero = "8"; r.oggetto = "Vecchio ponte: pulizia"; r.testo = ""; r.data = QDate();
    insertContratto(r);
    const int rossi = test::insertSoggetto("PRIVATO", "ROSSI MARIO");
    test::linkContrattoSoggetto(c1, rossi);

    TSearchPanelOptions o;
    // "12/A" is also part of "112/A". The exact search must find the first alone, and the
    // contained search both; the CIG pair Z1 and Z12 repeats this below.
    o.numero = "12/a";
    o.numero_option = "E";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A"}));
    o.numero_option.clear();
    EXPECT_EQ(search(o), (QSet<QString>{"12/A", "112/A"}));

    o = {};
    o.cig = "z1";
    o.cig_option = "E";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A"}));
    o.cig_option.clear();
    EXPECT_EQ(search(o), (QSet<QString>{"12/A", "112/A"}));

    o = {};
    // Only "12/A" mentions both a bridge and a road, so "T" finds it alone. With "A" one of the
    // words is enough, and every contract qualifies.
    o.oggetto = "ponte,strada";
    o.oggetto_option = "T";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A"}));
    o.oggetto_option = "A";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A", "112/A", "7", "8"}));
    o.oggetto = "ponte vecchio";
    o.oggetto_option = "F";
    EXPECT_EQ(search(o), (QSet<QString>{"7"}));
    // Mixes a phrase and a word: "7" is found through "PONTE VECCHIO" and "8" through "pulizia".
    o.oggetto = "\"ponte vecchio\" pulizia";
    o.oggetto_option = "A";
    EXPECT_EQ(search(o), (QSet<QString>{"7", "8"}));

    o = {};
    o.testo_atto = "clausola";
    o.testo_atto_option = "A";
    EXPECT_EQ(search(o), (QSet<QString>{"7"}));

    o = {};
    o.soggetto = "rossi";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A"}));

    o = {};
    o.descrizione_atto = "ATTO AMMINISTRATIVO";
    EXPECT_EQ(search(o), (QSet<QString>{"12/A"}));

    o = {};
    o.inizio = QDate(2024, 4, 1);
    EXPECT_EQ(search(o), (QSet<QString>{"112/A", "7"}));
    // The start date is still set, so this narrows the previous search to April: 20 April stays, 5
    // May drops out.
    o.fine = QDate(2024, 4, 30);
    EXPECT_EQ(search(o), (QSet<QString>{"112/A"}));
}

TEST_F(ContrattiOpenDb, OperatorAndManagerSeeOnlyTheirContracts)
{
    test::insertUfficio(1, "UFFICIO A");
    test::insertUfficio(2, "UFFICIO B");
    test::insertUfficio(3, "UFFICIO C");
    // User 20 belongs to offices 1 and 2 but not to 3. The contracts are named after their user
    // and office, so OP20-U3 is his own contract in an office that isn't his.
    test::linkUtenteUfficio(20, 1);
    test::linkUtenteUfficio(20, 2);
    struct Row {
        const char* numero;
        int utente, ufficio;
    } rows[] = {{"OP20-U1", 20, 1}, {"OP21-U1", 21, 1}, {"OP20-U3", 20, 3}, {"OP22-U2", 22, 2}, {"OP23-U3", 23, 3}};
    for (const auto& row : rows) {
        ContrattoRow r;
        r.numero = row.numero;
        r.utente = row.utente;
        r.ufficio = row.ufficio;
        insertContratto(r);
    }
    TSearchPanelOptions everything;
    // Every number contains "OP", so this panel search excludes nothing and the differences
    // between the results come from the profiles alone.
    everything.numero = "OP";

    env.loginAs("O", 20, "OPER");
    dm->ContrattiOpen(false, false, {}, {}, 21, 0, {}, 0, &everything);  // asks for another user
    EXPECT_TRUE(numberSet().isEmpty());
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, &everything);
    // The limit of an operator looks at the user only, so his contract in office 3 is included.
    EXPECT_EQ(numberSet(), (QSet<QString>{"OP20-U1", "OP20-U3"}));

    env.loginAs("D", 20, "DIRIG");
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, &everything);
    // The limit of a manager looks at the offices only: contracts of users 21 and 22 appear, while
    // his own in office 3 does not.
    EXPECT_EQ(numberSet(), (QSet<QString>{"OP20-U1", "OP21-U1", "OP22-U2"}));
    // The user filter of a manager is his own id: only his own, in his offices.
    dm->ContrattiOpen(false, false, {}, {}, 20, 0, {}, 0, nullptr);
    EXPECT_EQ(numberSet(), (QSet<QString>{"OP20-U1"}));

    env.loginAs("A", 1);
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, &everything);
    EXPECT_EQ(numberSet().size(), 5);
}

TEST_F(ContrattiOpenDb, OpenByIdFindsExactlyOneContract)
{
    ContrattoRow r;
    r.numero = "1";
    const int a = insertContratto(r);
    r.numero = "2";
    insertContratto(r);
    EXPECT_TRUE(dm->ContrattiOpenByID(a));
    EXPECT_EQ(numbers(), QStringList{"1"});
    // A failed search must also empty the data set. Otherwise contract "1" from the previous call
    // would still be there and could be taken for the result.
    EXPECT_FALSE(dm->ContrattiOpenByID(a + 100));
    EXPECT_EQ(dm->ContrattiDataSet()->recordCount(), 0);
    // No id names no contract, even with a single contract stored.
    db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI where NUMERO_CONTRATTO = '2'");
    EXPECT_FALSE(dm->ContrattiOpenByID(0));
    EXPECT_EQ(dm->ContrattiDataSet()->recordCount(), 0);
}

} // namespace
