// The database's own guard against a register number stored twice in one
// numbering sequence, on the embedded engine: which writes it refuses, how
// it follows the yearly-restart setting, how an older database gets it, and
// what the refused saver is told.
#include "contratti_fixture.h"
#include "core/settings/ConfManager.h"
#include "core/dm/TdmRegister.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"
#include "support/TdmEnv.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <optional>

using namespace qrv;

namespace {

// Inserts one contract on a connection; the refusal, if any.
std::optional<db::FbError> insert(db::Database& d, db::Transaction& t, int id, const char* tipo, QVariant anno,
                                  QVariant numero)
{
    try {
        db::Query::exec(d, t,
                        "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, NUMERO_CONTRATTO) "
                        "values (:ID, :T, :A, :N)",
                        {{"ID", id}, {"T", QString::fromLatin1(tipo)}, {"A", anno}, {"N", numero}});
        return std::nullopt;
    } catch (const db::FbError& e) {
        return e;
    }
}

std::optional<db::FbError> exec(db::Database& d, db::Transaction& t, const QString& sql, const QVariantMap& p = {})
{
    try {
        db::Query::exec(d, t, sql, p);
        return std::nullopt;
    } catch (const db::FbError& e) {
        return e;
    }
}

bool refusedAsDuplicate(const std::optional<db::FbError>& e) { return e && IsNumRepertorioDuplicate(*e); }

void setRestart(db::Database& d, db::Transaction& t, const char* value)
{
    db::Query::exec(d, t, "update CONF set VAL_STR = :V where PARAM = 'REPRY'", {{"V", QString::fromLatin1(value)}});
}

int count(db::Database& d, db::Transaction& t, const QString& sql)
{
    return db::Query::scalar(d, t, sql).toInt();
}

TEST(NumRepGuard, WhichSecondNumbersAreRefused)
{
    struct Case {
        const char* name;
        const char* restart;  // REPRY; nullptr: the key is missing
        const char* tipo2;
        QVariant anno2;
        QVariant numero2;
        bool refused;
    };
    const QVariant null;
    const std::vector<Case> cases = {
        {"same number, same year", "S", "ARC", 2024, "7", true},
        {"blanks around the number", "S", "ARC", 2024, "  7 ", true},
        {"another year, yearly numbering", "S", "ARC", 2023, "7", false},
        {"another year, one sequence", "N", "ARC", 2023, "7", true},
        {"another year, REPRY empty: one sequence", "", "ARC", 2023, "7", true},
        {"another year, REPRY missing: yearly", nullptr, "ARC", 2023, "7", false},
        {"a private deed may repeat it", "S", "SP", 2024, "7", false},
        {"leading zero is another number", "S", "ARC", 2024, "07", false},
        {"another number", "S", "ARC", 2024, "8", false},
        {"blank number", "S", "ARC", 2024, "   ", false},
        {"no number", "S", "ARC", 2024, null, false},
    };
    for (const Case& c : cases) {
        test::TestDb t;
        if (c.restart)
            setRestart(t.db, *t.tr, c.restart);
        else
            db::Query::exec(t.db, *t.tr, "delete from CONF where PARAM = 'REPRY'");
        ASSERT_FALSE(insert(t.db, *t.tr, 1, "ARC", 2024, "7")) << c.name;
        const auto e = insert(t.db, *t.tr, 2, c.tipo2, c.anno2, c.numero2);
        EXPECT_EQ(refusedAsDuplicate(e), c.refused) << c.name << (e ? " " + e->message().toStdString() : "");
        if (!c.refused) {
            EXPECT_FALSE(e) << c.name;
        }
        // The refusal leaves the first contract's number where it was.
        EXPECT_EQ(count(t.db, *t.tr, "select count(*) from CONTRATTI"), c.refused ? 1 : 2) << c.name;
    }
}

TEST(NumRepGuard, BlankNumbersManyTimesAndUpdatesAndDeletesMoveTheClaim)
{
    test::TestDb t;
    for (int id = 1; id <= 3; ++id) {
        EXPECT_FALSE(insert(t.db, *t.tr, id, "ARC", 2024, QVariant()));
        EXPECT_FALSE(insert(t.db, *t.tr, 10 + id, "ARC", 2024, ""));
    }
    ASSERT_FALSE(insert(t.db, *t.tr, 20, "ARC", 2024, "1"));
    ASSERT_FALSE(insert(t.db, *t.tr, 21, "ARC", 2024, "2"));
    // A number changed onto a taken one is refused, and the row keeps its own.
    EXPECT_TRUE(refusedAsDuplicate(exec(t.db, *t.tr, "update CONTRATTI set NUMERO_CONTRATTO = '1' where CONTRATTO_ID = 21")));
    EXPECT_EQ(db::Query::scalar(t.db, *t.tr, "select NUMERO_CONTRATTO from CONTRATTI where CONTRATTO_ID = 21").toString(), "2");
    // A blank given to a numbered contract frees its number.
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set NUMERO_CONTRATTO = '' where CONTRATTO_ID = 21"));
    EXPECT_FALSE(insert(t.db, *t.tr, 22, "ARC", 2024, "2"));
    // A change of number frees the old one; the year moves the claim too.
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set NUMERO_CONTRATTO = '5' where CONTRATTO_ID = 20"));
    EXPECT_FALSE(insert(t.db, *t.tr, 23, "ARC", 2024, "1"));
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set ANNO = 2025 where CONTRATTO_ID = 20"));
    EXPECT_FALSE(insert(t.db, *t.tr, 24, "ARC", 2024, "5"));
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 25, "ARC", 2025, "5")));
    // A kind changed to "ARC" takes a claim like a new deed.
    ASSERT_FALSE(insert(t.db, *t.tr, 26, "SP", 2024, "1"));
    EXPECT_TRUE(refusedAsDuplicate(exec(t.db, *t.tr, "update CONTRATTI set TIPO_CONTRATTO_COD = 'ARC' where CONTRATTO_ID = 26")));
    // A deleted contract frees its number.
    EXPECT_FALSE(exec(t.db, *t.tr, "delete from CONTRATTI where CONTRATTO_ID = 24"));
    EXPECT_FALSE(insert(t.db, *t.tr, 27, "ARC", 2024, "5"));
    // Other changes of a numbered contract (state, the row-lock probe) pass.
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set STATO = 'P' where CONTRATTO_ID = 27"));
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set CONTRATTO_ID = CONTRATTO_ID where CONTRATTO_ID = 27"));
    EXPECT_EQ(count(t.db, *t.tr, "select count(*) from CONTRATTI_NUMREP"), 4);  // 1, 2, 5 (2024) and 5 (2025)
}

TEST(NumRepGuard, TheSettingChangesTheSequencesAndOldDuplicatesStayEditable)
{
    test::TestDb t;
    // Yearly numbering: "1" in two years is fine.
    ASSERT_FALSE(insert(t.db, *t.tr, 1, "ARC", 2023, "1"));
    ASSERT_FALSE(insert(t.db, *t.tr, 2, "ARC", 2024, "1"));
    ASSERT_FALSE(insert(t.db, *t.tr, 3, "ARC", 2024, "2"));
    t.tr->commit();
    // One sequence over all years from now on.
    setRestart(t.db, *t.tr, "N");
    t.tr->commit();
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 4, "ARC", 2025, "1")));
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 5, "ARC", 2025, "2")));
    EXPECT_FALSE(insert(t.db, *t.tr, 6, "ARC", 2025, "3"));
    // The contract that repeats "1" from before is still editable.
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set STATO = 'C' where CONTRATTO_ID = 2"));
    t.tr->commit();
    // Back to yearly numbering: "3" of 2025 may be used again in 2024.
    setRestart(t.db, *t.tr, "S");
    EXPECT_FALSE(insert(t.db, *t.tr, 7, "ARC", 2024, "3"));
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 8, "ARC", 2024, "2")));
}

TEST(NumRepGuard, AnUncommittedNumberOfAnotherWorkstationIsRefusedAtOnce)
{
    test::TestDb t;
    auto second = t.openSecond();
    db::Transaction other(*second);  // read committed, nowait, as every workstation
    ASSERT_FALSE(insert(t.db, *t.tr, 1, "ARC", 2024, "9"));  // not committed
    EXPECT_TRUE(refusedAsDuplicate(insert(*second, other, 2, "ARC", 2024, "9")));
    other.rollback();
    // The first saver gives up: the number is free again.
    t.tr->rollback();
    EXPECT_FALSE(insert(*second, other, 2, "ARC", 2024, "9"));
    other.commit();
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 3, "ARC", 2024, "9")));
}

TEST(NumRepGuard, AnOlderDatabaseGetsTheGuardOnceWithItsNumbersClaimed)
{
    test::TestDb t;
    // A database of an older release: no claims, and a number stored twice.
    for (const char* sql : {"drop trigger CONTRATTI_NUMREP_AIUD", "drop trigger CONF_NUMREP_AIUD",
                            "drop procedure CONTRATTI_NUMREP_RICOSTRUISCI", "drop procedure CONTRATTI_NUMREP_CLAIM",
                            "drop procedure CONTRATTI_NUMREP_SEQ", "drop table CONTRATTI_NUMREP",
                            "drop exception E_NUMERO_REPERTORIO_DUPLICATO"}) {
        db::Query::exec(t.db, *t.tr, sql);
        t.tr->commit();
    }
    ASSERT_FALSE(insert(t.db, *t.tr, 1, "ARC", 2024, "4"));
    ASSERT_FALSE(insert(t.db, *t.tr, 2, "ARC", 2024, "4"));
    ASSERT_FALSE(insert(t.db, *t.tr, 3, "ARC", 2024, "5"));
    t.tr->commit();

    QString error;
    ASSERT_TRUE(schema::applyRepairs(t.db, schema::numberingRepairs(), &error)) << error.toStdString();
    for (const schema::SchemaRepair& r : schema::numberingRepairs())
        EXPECT_FALSE(r.needed(t.db, *t.tr)) << r.label.toStdString();
    EXPECT_EQ(count(t.db, *t.tr, "select count(*) from CONTRATTI_NUMREP"), 2);
    EXPECT_EQ(count(t.db, *t.tr, "select CONTRATTO_ID from CONTRATTI_NUMREP where NUMERO = '4'"), 1);
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 4, "ARC", 2024, "4")));
    EXPECT_TRUE(refusedAsDuplicate(insert(t.db, *t.tr, 5, "ARC", 2024, "5")));
    EXPECT_FALSE(exec(t.db, *t.tr, "update CONTRATTI set STATO = 'P' where CONTRATTO_ID = 2"));
}

TEST(NumRepGuard, TheRefusedSaverIsToldAndGivenANewNumber)
{
    struct Case {
        const char* name;
        const char* enabled;
        int digits;
        const char* refused;
        const char* proposal;
    } cases[] = {
        {"the number another workstation is still saving", "S", 0, "6", "7"},
        {"the next free number", "S", 0, "5", "6"},
        {"a low number typed by hand", "S", 3, "2", "006"},
        {"numbering off: no proposal", "N", 0, "5", ""},
    };
    for (const Case& c : cases) {
        test::TdmEnv env;
        env.loginAs("A");
        test::ContrattoRow r;
        r.numero = "5";
        test::insertContratto(r);
        dm->ConfManager->RepertorioMeccanizzatoEnabled = QLatin1String(c.enabled);
        dm->ConfManager->RepertorioNumDigits = c.digits;
        dm->ConfManager->RepertorioYearRestart = QStringLiteral("S");
        EXPECT_EQ(dm->NumRepertorioRifiutato(2024, QLatin1String(c.refused)), QLatin1String(c.proposal)) << c.name;
        QString text = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r"
                                      "- NUMERO REPERTORIO già presente in archivio");
        if (*c.proposal)
            text += QStringLiteral("\r\rNuovo numero di repertorio proposto: %1").arg(QLatin1String(c.proposal));
        ASSERT_EQ(env.ui.shown.size(), 1u) << c.name;
        EXPECT_EQ(env.ui.shown[0].text, text) << c.name;
        EXPECT_EQ(env.ui.shown[0].title, "Attenzione") << c.name;
    }
}

TEST(NumRepGuard, TheDuplicateTestComparesTrimmedNumbersAndNeverTakesABlank)
{
    test::TdmEnv env;
    env.loginAs("A");
    test::ContrattoRow r;
    r.numero = "7";
    test::insertContratto(r);
    r.numero = " ";
    test::insertContratto(r);
    dm->ConfManager->RepertorioYearRestart = QStringLiteral("S");
    EXPECT_TRUE(dm->EsisteNumRepertorio(0, 2024, " 7  "));
    EXPECT_FALSE(dm->EsisteNumRepertorio(0, 2024, " "));
    EXPECT_FALSE(dm->EsisteNumRepertorio(0, 2024, "  "));
}

} // namespace
