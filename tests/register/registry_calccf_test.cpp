// The fiscal code of a person, and how the party dialogs feed it: which
// place code they pass, what choosing a place writes, and an empty birth date.

#include "core/dm/TdmRegistry.h"
#include "core/util/Utils.h"
#include "register/widgets/PlaceFields.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// One row of a case table. The rows are filled by position and all the fields are plain strings,
// so two values swapped by mistake still compile and only show up as a wrong code.
struct CfCase {
    const char* what;
    const char* surname;
    const char* name;
    const char* sex;
    // Day, month and two-digit year as text, e.g. "10/12/85"; a year of four digits is refused.
    const char* date;
    const char* place;
    const char* expected;  // empty: no code can be made
};

// Makes a new TdmRegistry for each call, so no case can leave state in the object for the next.
// The texts are decoded as UTF-8 because some names carry accented letters; read as Latin-1,
// "NICOLÒ" would arrive as other characters.
QString calc(const CfCase& c)
{
    return TdmRegistry().CalcCF(QString::fromUtf8(c.surname), QString::fromUtf8(c.name), QString::fromUtf8(c.sex),
                                QString::fromUtf8(c.date), QString::fromUtf8(c.place));
}

} // namespace

TEST(RegistryCalcCF, CodesFromPersonalData)
{
    // Consonants come first, then vowels, then X as filler: IDA gives D, I, A and DÈ gives D, E,
    // X. A first name with four or more consonants skips the second: GIANFRANCO has G N F R N C
    // and gives GFR. A woman's day is raised by 40, so the 31st becomes 71. In the row with the
    // long surname BRT lies past the cut, so the result starts with AAA and not with BRT.
    const CfCase cases[] = {
        {"reference person", "ROSSI", "MARIO", "M", "10/12/85", "A562", "RSSMRA85T10A562S"},
        {"woman born on the 5th: day 45", "ROSSI", "MARIA", "F", "05/01/90", "H501", "RSSMRA90A45H501N"},
        {"man born on the 5th: day 05", "ROSSI", "MARIO", "M", "05/01/90", "H501", "RSSMRA90A05H501J"},
        {"two-letter surname FO", "FO", "LUCA", "M", "01/02/70", "F205", "FOXLCU70B01F205Y"},
        {"two-letter surname OF, consonant first", "OF", "LUCA", "M", "01/02/70", "F205", "FOXLCU70B01F205Y"},
        {"first name with four consonants: 1st, 3rd, 4th", "BIANCHI", "GIANFRANCO", "M", "31/07/62", "L219",
         "BNCGFR62L31L219M"},
        {"born abroad: state code", "SMITH", "JOHN", "M", "15/03/80", "Z404", "SMTJHN80C15Z404C"},
        {"apostrophe does not count, an accented letter is its plain letter", "D'AMICO", "NICOLÒ", "M", "20/11/99", "F839",
         "DMCNCL99S20F839Q"},
        {"accented surname: DÈ gives DEX", "DÈ", "PIETRO", "M", "01/01/50", "H501", "DEXPTR50A01H501M"},
        {"accented vowels in surname and name", "PERÙ", "ÉLODIE", "F", "12/06/75", "F205", "PRELDE75H52F205T"},
        {"only the first 31 characters are looked at", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA BRT", "ANNA", "F",
         "29/02/00", "D612", "AAANNA00B69D612J"},
        {"blank inside the surname, December, woman on the 31st", "DE LUCA", "IDA", "F", "31/12/01", "C351",
         "DLCDIA01T71C351E"},
    };
    for (const CfCase& c : cases) {
        const QString cf = calc(c);
        EXPECT_EQ(cf.toStdString(), c.expected) << c.what;
        // The table and CalcCF could agree on a wrong last letter; the shared check gives a second
        // opinion on it.
        EXPECT_TRUE(IsValidCodiceFiscale(cf)) << c.what << ": the check character disagrees with the shared check";
    }
}

TEST(RegistryCalcCF, EmptyWhenTheDataDoNotAllowOne)
{
    // Each row is the reference person with a single field spoiled, so a code that still comes out
    // points to the rule that was lost. A surname of two letters is padded with X, as above, but
    // one of a single letter is refused. The place code must have exactly four characters, with
    // its letter in capitals.
    const CfCase cases[] = {
        {"one-character surname", "R", "MARIO", "M", "10/12/85", "A562", ""},
        {"one-character first name", "ROSSI", "M", "M", "10/12/85", "A562", ""},
        {"empty sex", "ROSSI", "MARIO", "", "10/12/85", "A562", ""},
        {"empty date", "ROSSI", "MARIO", "M", "", "A562", ""},
        {"zero date", "ROSSI", "MARIO", "M", "00/00/00", "A562", ""},
        {"empty place", "ROSSI", "MARIO", "M", "10/12/85", "", ""},
        {"month 13", "ROSSI", "MARIO", "M", "10/13/85", "A562", ""},
        {"day 00", "ROSSI", "MARIO", "M", "00/12/85", "A562", ""},
        {"four-digit year", "ROSSI", "MARIO", "M", "10/12/1985", "A562", ""},
        {"place code of three characters", "ROSSI", "MARIO", "M", "10/12/85", "A56", ""},
        {"place code of five characters", "ROSSI", "MARIO", "M", "10/12/85", "A5621", ""},
        {"place code in lower case", "ROSSI", "MARIO", "M", "10/12/85", "a562", ""},
    };
    for (const CfCase& c : cases)
        EXPECT_TRUE(calc(c).isEmpty()) << c.what << " gave " << calc(c).toStdString();
}

namespace {

// A row that all three dialogs can read: the same name stands under RAG_SOC and NOME and under
// RP_COGN and RP_NOME. It is in small letters on purpose, so that the expected codes also show the
// change to capitals.
QVariantMap person(const QString& prov, const QString& cityCode, const QString& stateCode)
{
    return {{"RAG_SOC", "rossi"},   {"NOME", "mario"},
            {"SESSO", "M"},         {"DATA_NASCITA", QDate(1985, 12, 10)},
            {"PROV_NASCITA", prov}, {"CITTA_NASCITA_COD", cityCode},
            {"STATO_ESTERO_NASCITA_COD", stateCode},
            {"RP_COGN", "rossi"},   {"RP_NOME", "mario"}};
}

// Applies what choosing a place writes to a row.
void apply(QVariantMap& row, const QVariantMap& changes)
{
    // Fields the changes do not name keep their value, so an old value goes away only if the
    // changes list that field as empty. An iterator is used because a range-for over a QMap gives
    // the values without their keys.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        row[it.key()] = it.value();
}

// Also used for a foreign state, which has a code and a name but an empty province and postcode.
TComuneInfo place(const char* code, const char* name, const char* prov, const char* cap = "")
{
    TComuneInfo i;
    i.codice = QString::fromLatin1(code);
    i.denominazione = QString::fromLatin1(name);
    i.prov = QString::fromLatin1(prov);
    i.cap = QString::fromLatin1(cap);
    return i;
}

} // namespace

TEST(RegistryCalcCF, PlaceCodeEachDialogPasses)
{
    // Person: the state code only for a birth abroad ("EE", in any case, with a surname).
    EXPECT_EQ(PlaceCodePrivati(person("EE", "A562", "Z404")), "Z404");
    // Blanks around the province are ignored as well as its case.
    EXPECT_EQ(PlaceCodePrivati(person(" ee ", "A562", "Z404")), "Z404");
    EXPECT_EQ(PlaceCodePrivati(person("RM", "A562", "Z404")), "A562");
    // With "EE" but no state code, the municipality's code is the fallback.
    EXPECT_EQ(PlaceCodePrivati(person("EE", "A562", "")), "A562");
    // This row would give Z404 as it stands; taking away the surname alone turns the answer to the
    // municipality's code.
    QVariantMap noSurname = person("EE", "A562", "Z404");
    noSurname["RAG_SOC"] = QVariant();
    EXPECT_EQ(PlaceCodePrivati(noSurname), "A562");
    // Company and secretary: the municipality's code, else the state's.
    EXPECT_EQ(PlaceCodeAziende(person("RM", "A562", "Z404")), "A562");
    EXPECT_EQ(PlaceCodeAziende(person("EE", "", "Z404")), "Z404");
    EXPECT_EQ(PlaceCodeSegretari(person("RM", "A562", "Z404")), "A562");
    EXPECT_EQ(PlaceCodeSegretari(person("EE", "", "Z404")), "Z404");

    // Names go in capitals.
    EXPECT_EQ(CalcCFPrivati(person("RM", "A562", "")), "RSSMRA85T10A562S");
    // The same code as the reference person's above, here from a QDate: 10 December 1985 has to
    // reach the calculation as 10/12/85.
    EXPECT_EQ(CalcCFAziende(person("RM", "A562", "")), "RSSMRA85T10A562S");
    EXPECT_EQ(CalcCFSegretari(person("RM", "A562", "")), "RSSMRA85T10A562S");
}

TEST(RegistryCalcCF, EmptyBirthDateGivesNoCode)
{
    // A missing date must not be turned into a date (a zero date would give
    // a code for 30/12/1899).
    for (const QVariant& missing : {QVariant(), QVariant(QDate())}) {
        QVariantMap row = person("RM", "A562", "");
        // The two kinds of missing date differ: the first QVariant is invalid, while the second is
        // a valid QVariant that holds an invalid QDate. A test of QVariant::isValid() alone would
        // let the second through.
        row["DATA_NASCITA"] = missing;
        EXPECT_TRUE(CalcCFPrivati(row).isEmpty());
        EXPECT_TRUE(CalcCFAziende(row).isEmpty());
        EXPECT_TRUE(CalcCFSegretari(row).isEmpty());
    }
    // Day, month and year all differ, so swapped parts would be noticed; the leading zeros belong
    // to the form CalcCF expects.
    EXPECT_EQ(ShortBirthDate(QDate(2001, 2, 3)), "03/02/01");
    // Empty text is what CalcCF answers with an empty code, as in the "empty date" case above.
    EXPECT_TRUE(ShortBirthDate(QVariant()).isEmpty());
}

TEST(RegistryCalcCF, ForeignStateChosenAfterAMunicipalityIsUsedByEveryDialog)
{
    const TComuneInfo roma = place("H501", "ROMA", "RM", "00100");
    const TComuneInfo usa = place("Z404", "STATI UNITI D'AMERICA", "");

    // A company's legal representative first given a municipality, then a
    // foreign state: the code is the state's, not the stale municipality's.
    QVariantMap company = person("", "", "");
    // The flag is false for companies and secretaries and true for private persons. It decides
    // whether choosing a municipality also clears the foreign state, which is checked further
    // down.
    apply(company, BirthComuneChanges(roma, false));
    EXPECT_EQ(CalcCFAziende(company), "RSSMRA85T10H501O");
    apply(company, BirthStatoEsteroChanges(usa));
    // The chosen state has no province of its own, so "EE" is written by BirthStatoEsteroChanges.
    // PlaceCodePrivati depends on it to pick the state's code.
    EXPECT_EQ(company["PROV_NASCITA"].toString(), "EE");
    // Companies and secretaries take the municipality's code first, so a leftover H501 would hide
    // Z404.
    EXPECT_TRUE(company["CITTA_NASCITA_COD"].toString().isEmpty());
    EXPECT_EQ(company["STATO_ESTERO_NASCITA"].toString(), "STATI UNITI D'AMERICA");
    // The last letter changes from O to L along with the place, since it is computed from the
    // fifteen characters before it.
    EXPECT_EQ(CalcCFAziende(company), "RSKRDJ02L53F837Y");

    // The same for a secretary and a private person.
    QVariantMap secretary = person("", "", "");
    apply(secretary, BirthComuneChanges(roma, false));
    apply(secretary, BirthStatoEsteroChanges(usa));
    EXPECT_EQ(CalcCFSegretari(secretary), "RSKRDJ02L53F837Y");
    QVariantMap privato = person("", "", "");
    apply(privato, BirthComuneChanges(roma, true));
    apply(privato, BirthStatoEsteroChanges(usa));
    EXPECT_EQ(CalcCFPrivati(privato), "RSKRDJ02L53F837Y");

    // A municipality chosen after a state: a private person loses the state,
    // a company keeps it (and its code is then the municipality's).
    apply(privato, BirthComuneChanges(roma, true));
    // Name and code of the state must go together, or the row would show one birthplace and hold
    // the code of another.
    EXPECT_TRUE(privato["STATO_ESTERO_NASCITA"].toString().isEmpty());
    EXPECT_TRUE(privato["STATO_ESTERO_NASCITA_COD"].toString().isEmpty());
    EXPECT_EQ(privato["PROV_NASCITA"].toString(), "RM");
    EXPECT_EQ(CalcCFPrivati(privato), "RSSMRA85T10H501O");
    apply(company, BirthComuneChanges(roma, false));
    // Keeping Z404 does no harm to the code, because PlaceCodeAziende looks at the municipality
    // first and that is filled again.
    EXPECT_EQ(company["STATO_ESTERO_NASCITA_COD"].toString(), "Z404");
    EXPECT_EQ(CalcCFAziende(company), "RSSMRA85T10H501O");

    // Residence and bank branch take name, province and postcode.
    const QVariantMap resid = ResidenceChanges(roma);
    // A field missing from the map would read as an empty string here, so these lines also check
    // that the field names are the right ones.
    EXPECT_EQ(resid.value("CITTA_RESID").toString(), "ROMA");
    EXPECT_EQ(resid.value("PROV_RESID").toString(), "RM");
    EXPECT_EQ(resid.value("CAP_RESID").toString(), "00100");
    const QVariantMap bank = BancaCittaChanges(roma);
    EXPECT_EQ(bank.value("CITTA").toString(), "ROMA");
    EXPECT_EQ(bank.value("PROV").toString(), "RM");
    EXPECT_EQ(bank.value("CAP").toString(), "00100");
}
