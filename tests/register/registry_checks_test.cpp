// The checks of the registries' data-entry dialogs: which field states give
// which lines, and how the lines reach the user (one information box for
// hard problems, a Yes/No question for the soft ones).

#include "register/widgets/DialogConventions.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgBanche.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"
#include "register/registry/TdlgTipAllegati.h"
#include "register/registry/TdlgUffici.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// The row with the given fields changed (an invalid QVariant is a null).
QVariantMap with(QVariantMap row, const QVariantMap& changes)
{
    // The row is a copy, so the shared constants below stay as they are and each case can start
    // from them again.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        row[it.key()] = it.value();
    return row;
}

// Sets the fields to null but leaves their keys in the row. Keys that are absent altogether are
// covered by the cases that pass an empty QVariantMap.
QVariantMap without(const QVariantMap& row, std::initializer_list<const char*> fields)
{
    QVariantMap changes;
    for (const char* f : fields)
        changes[QString::fromLatin1(f)] = QVariant();
    return with(row, changes);
}

// The order of the texts counts: two QStringLists are equal only with the same lines in the same
// sequence.
QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// One row of a case table: what is tried, the whole row given to the check, and the lines it must
// return. An empty list means the row is accepted.
struct Case {
    const char* what;
    QVariantMap row;
    QStringList expected;
};

// A private person with nothing to object to. The VAT number is null because the fiscal code alone
// is enough. The cases below change a field or two of this row, so the lines they expect come from
// that change only.
const QVariantMap kPrivato = {
    {"RAG_SOC", "ROSSI"},           {"NOME", "MARIO"},           {"COD_FIS", "RSSMRA85T10A562S"},
    {"PIVA", QVariant()},           {"SESSO", "M"},              {"DATA_NASCITA", QDate(1985, 12, 10)},
    {"CITTA_NASCITA", "ARCIDOSSO"}, {"PROV_NASCITA", "GR"},      {"INDIRIZZO_RESID", "VIA ROMA"},
    {"NUMERO_CIVICO_RESID", "1"},   {"CITTA_RESID", "GROSSETO"}, {"CAP_RESID", "58100"},
    {"PROV_RESID", "GR"}};

// A complete company. The four fields of the legal representative (RP_COGN, RP_NOME, RP_CODFIS and
// SESSO) give soft lines when missing; the name, VAT number and registered office give hard ones.
const QVariantMap kAzienda = {
    {"RAG_SOC", "ACME SRL"},           {"PIVA", "01234567890"},     {"INDIRIZZO_RESID", "VIA ROMA"},
    {"NUMERO_CIVICO_RESID", "1"},      {"CITTA_RESID", "GROSSETO"}, {"CAP_RESID", "58100"},
    {"PROV_RESID", "GR"},              {"RP_COGN", "ROSSI"},        {"RP_NOME", "MARIO"},
    {"RP_CODFIS", "RSSMRA85T10A562S"}, {"SESSO", "M"}};

// A real Italian IBAN: CIN X, ABI 05428, CAB 11101, account 000000123456.
const QVariantMap kBanca = {{"DENOMINAZIONE", "BANCA DI PROVA"}, {"IBAN", "IT60X0542811101000000123456"},
                            {"CIN", "X"},
                            {"ABI", "05428"},
                            {"CAB", "11101"},
                            {"CC", "123456"}};

} // namespace

TEST(RegistryChecks, PrivateParty)
{
    // A surname counts only if it has a visible character. The NUL and zero-width cases matter
    // because such a string is not empty and QString::trimmed() would not shorten it. One letter
    // beside a zero-width character is enough. Fiscal code and VAT number share one line, which
    // appears only when both are missing. The empty row gives eleven lines, and none of them is
    // for the first name alone.
    const Case cases[] = {
        {"complete", kPrivato, {}},
        {"VAT number without fiscal code", with(kPrivato, {{"COD_FIS", QVariant()}, {"PIVA", "01234567890"}}), {}},
        {"neither fiscal code nor VAT number", without(kPrivato, {"COD_FIS", "PIVA"}),
         lines({"Campo CODICE FISCALE/P.IVA obbligatorio"})},
        {"blanks are no surname", with(kPrivato, {{"RAG_SOC", "   "}}), lines({"Campo COGNOME E NOME obbligatorio"})},
        {"NUL characters are no surname", with(kPrivato, {{"RAG_SOC", QString(3, QChar(0))}}),
         lines({"Campo COGNOME E NOME obbligatorio"})},
        {"control characters are no surname", with(kPrivato, {{"RAG_SOC", QStringLiteral("\x01\t\x1f\x7f")}}),
         lines({"Campo COGNOME E NOME obbligatorio"})},
        {"zero-width characters are no surname",
         with(kPrivato, {{"RAG_SOC", QString::fromUtf8("\u200b\u200c\u200d\ufeff\u00a0")}}),
         lines({"Campo COGNOME E NOME obbligatorio"})},
        {"a zero-width character beside a letter is a surname",
         with(kPrivato, {{"RAG_SOC", QString::fromUtf8("\u200bR")}}), {}},
        {"house number missing", without(kPrivato, {"NUMERO_CIVICO_RESID"}),
         lines({"Campo NUMERO CIVICO obbligatorio"})},
        {"empty row: every line, in order", QVariantMap(),
         lines({"Campo COGNOME E NOME obbligatorio", "Campo CODICE FISCALE/P.IVA obbligatorio",
                "Campo SESSO obbligatorio", "Campo DATA DI NASCITA obbligatorio",
                "Campo CITTA' DI NASCITA obbligatorio", "Campo PROVINCIA DI NASCITA obbligatorio",
                "Campo INDIRIZZO obbligatorio", "Campo NUMERO CIVICO obbligatorio",
                "Campo CITTA' RESIDENZA obbligatorio", "Campo CAP RESIDENZA obbligatorio",
                "Campo PROVINCIA RESIDENZA obbligatorio"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPrivati(c.row), c.expected) << c.what;
}

TEST(RegistryChecks, CompanyHardAndSoftStages)
{
    // Hard lines refuse the save, soft lines only ask about it. The soft list stays empty as soon
    // as there is a hard line: the empty row lacks the representative too, yet gives just its
    // seven hard lines.
    struct CompanyCase {
        const char* what;
        QVariantMap row;
        QStringList hard;
        QStringList soft;
    } cases[] = {
        {"complete", kAzienda, {}, {}},
        {"only the legal representative missing: soft lines only",
         without(kAzienda, {"RP_COGN", "RP_NOME", "RP_CODFIS", "SESSO"}), {},
         lines({"Campo COGNOME RAPPRESENTANTE LEGALE obbligatorio", "Campo NOME RAPPRESENTANTE LEGALE obbligatorio",
                "Campo CODICE FISCALE RAPPRESENTANTE LEGALE obbligatorio",
                "Campo SESSO FISCALE RAPPRESENTANTE LEGALE obbligatorio"})},
        {"no VAT number: refused, the soft stage is not looked at", without(kAzienda, {"PIVA", "RP_COGN"}),
         lines({"Campo PARTITA IVA obbligatorio"}), {}},
        {"empty row: every hard line, in order", QVariantMap(),
         lines({"Campo RAGIONE SOCIALE obbligatorio", "Campo PARTITA IVA obbligatorio",
                "Campo INDIRIZZO SEDE LEGALE obbligatorio", "Campo NUMERO CIVICO SEDE LEGALE obbligatorio",
                "Campo CITTA' SEDE LEGALE obbligatorio", "Campo CAP SEDE LEGALE obbligatorio",
                "Campo PROVINCIA SEDE LEGALE obbligatorio"}),
         {}},
    };
    for (const CompanyCase& c : cases) {
        // Both lists come from one call, so this checks how the two stages depend on each other
        // and not just each stage by itself.
        const AziendeChecks got = CheckAziende(c.row);
        EXPECT_EQ(got.hard, c.hard) << c.what;
        EXPECT_EQ(got.soft, c.soft) << c.what;
    }
}

TEST(RegistryChecks, SecretaryBankAttachmentTypeOffice)
{
    // A private person without a house number is refused above; the same gap is accepted for a
    // secretary.
    const QVariantMap segretario = without(kPrivato, {"NUMERO_CIVICO_RESID", "PIVA"});
    // Unlike a private person, a secretary has separate lines for surname and first name, and a
    // line for the fiscal code that does not mention the VAT number.
    const Case segretari[] = {
        {"no house number: accepted", segretario, {}},
        {"no fiscal code: refused", without(segretario, {"COD_FIS"}), lines({"Campo CODICE FISCALE obbligatorio"})},
        {"empty row: every line, in order", QVariantMap(),
         lines({"Campo COGNOME obbligatorio", "Campo NOME obbligatorio", "Campo CODICE FISCALE obbligatorio",
                "Campo SESSO obbligatorio", "Campo DATA DI NASCITA obbligatorio",
                "Campo CITTA' DI NASCITA obbligatorio", "Campo PROVINCIA DI NASCITA obbligatorio",
                "Campo INDIRIZZO obbligatorio", "Campo CITTA' RESIDENZA obbligatorio",
                "Campo CAP RESIDENZA obbligatorio", "Campo PROVINCIA RESIDENZA obbligatorio"})},
    };
    for (const Case& c : segretari)
        EXPECT_EQ(CheckSegretari(c.row), c.expected) << c.what;

    // An Italian IBAN holds, after IT and two check digits, one character of CIN, five digits of
    // ABI, five of CAB and twelve of account. The account 123456 agrees with 000000123456, so
    // leading zeros do not count. In the second row the IBAN itself is good and only 03069 against
    // 05428 is reported. An empty IBAN gives a single line although the four domestic codes are
    // filled in, so they are not compared with it.
    const Case banche[] = {
        {"complete", kBanca, {}},
        {"no name, IBAN with good check digits but another ABI",
         with(kBanca, {{"DENOMINAZIONE", QVariant()}, {"ABI", "03069"}}),
         lines({"Campo DENOMINAZIONE obbligatorio", "Codice ABI incongruente con il codice IBAN;"})},
        {"empty IBAN", without(kBanca, {"IBAN"}), lines({"Campo IBAN errato;"})},
        {"IBAN with wrong check digits", with(kBanca, {{"IBAN", "IT61X0542811101000000123456"}}),
         lines({"Campo IBAN errato;"})},
        {"every domestic code disagrees",
         with(kBanca, {{"CIN", "Y"}, {"ABI", "11111"}, {"CAB", "22222"}, {"CC", "999"}}),
         lines({"Codice CIN incongruente con il codice IBAN;", "Codice ABI incongruente con il codice IBAN;",
                "Codice CAB incongruente con il codice IBAN;", "C/C incongruente con il codice IBAN;"})},
    };
    for (const Case& c : banche)
        EXPECT_EQ(CheckBanche(c.row), c.expected) << c.what;

    // A blank is no description, just as blanks are no surname.
    EXPECT_EQ(CheckTipAllegati({{"DESCRIZIONE", " "}}), lines({"Campo DESCRIZIONE obbligatorio"}));
    EXPECT_TRUE(CheckTipAllegati({{"DESCRIZIONE", "PLANIMETRIA"}}).isEmpty());
    EXPECT_EQ(CheckUffici({{"DENOMINAZIONE", QVariant()}}), lines({"Campo UFFICIO obbligatorio"}));
    EXPECT_TRUE(CheckUffici({{"DENOMINAZIONE", "RAGIONERIA"}}).isEmpty());
}

TEST(RegistryChecks, AttachmentTypeLook)
{
    // A predefined type can only be looked at: its description is locked and there is no save
    // button, so the remaining button says "Chiudi" as there is nothing to cancel.
    const TipAllegatiLook predefined =
        TipAllegatiLookFor({{"CODICE_INTERNO", "PLANIM"}, {"CODICE_MUI", "001"}, {"DESCRIZIONE", "PLANIMETRIA"}});
    EXPECT_TRUE(predefined.codiceMuiVisible);
    EXPECT_FALSE(predefined.descrizioneEditable);
    EXPECT_FALSE(predefined.salvaVisible);
    EXPECT_EQ(predefined.otherButton, "Chiudi");

    // Here the internal code is null and there is no MUI code at all. The description can be
    // edited and saved, and the other button becomes "Annulla".
    const TipAllegatiLook user = TipAllegatiLookFor({{"CODICE_INTERNO", QVariant()}, {"DESCRIZIONE", "ALTRO"}});
    EXPECT_FALSE(user.codiceMuiVisible);
    EXPECT_TRUE(user.descrizioneEditable);
    EXPECT_TRUE(user.salvaVisible);
    EXPECT_EQ(user.otherButton, "Annulla");
}

TEST(RegistryChecks, HowTheLinesReachTheUser)
{
    // Must exist before the first check is passed on: it records the boxes in ui.shown and gives
    // the answers in place of a user. PassHardChecks and PassSoftChecks are not handed it as an
    // argument.
    test::TdmEnv env;
    const QStringList two = lines({"Campo SESSO obbligatorio", "Campo CAP RESIDENZA obbligatorio"});
    // Ends with one \r, and each line is put after another \r, so a blank line separates the
    // heading from the first problem.
    const QString heading = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r");

    // Nothing to say: nothing shown.
    EXPECT_TRUE(PassHardChecks({}));
    EXPECT_TRUE(PassSoftChecks({}));
    // Also shows that PassSoftChecks returned true without asking; no answer had been prepared for
    // it.
    EXPECT_TRUE(env.ui.shown.empty());

    // Hard: one information box, refused.
    EXPECT_FALSE(PassHardChecks(two));
    // ASSERT and not EXPECT, because the next lines read shown[0], which does not exist if no box
    // came up.
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, heading + "\rCampo SESSO obbligatorio\rCampo CAP RESIDENZA obbligatorio");
    EXPECT_EQ(env.ui.shown[0].title, "Informazioni");
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Information);
    // With OK alone the user has no way to save in spite of a hard problem.
    EXPECT_EQ(env.ui.shown[0].buttons, ui::Buttons::Ok);

    // Soft: Yes saves, No stays.
    const QString soft = heading + "\rCampo SESSO obbligatorio\rCampo CAP RESIDENZA obbligatorio\r\rSalvare comunque?";
    // Drops the box of the hard check, so that the count of two below is for the questions alone.
    env.ui.clear();
    // Used up in order, one for each question: the first call gets Yes and returns true, the
    // second gets No and returns false.
    env.ui.answers = {ui::Answer::Yes, ui::Answer::No};
    EXPECT_TRUE(PassSoftChecks(two));
    EXPECT_FALSE(PassSoftChecks(two));
    // Without this count the loop below would pass even if no question had been shown.
    ASSERT_EQ(env.ui.shown.size(), 2u);
    for (const auto& m : env.ui.shown) {
        EXPECT_EQ(m.text, soft);
        EXPECT_EQ(m.title, "Informazioni");
        EXPECT_EQ(m.buttons, ui::Buttons::YesNo);
    }
}
