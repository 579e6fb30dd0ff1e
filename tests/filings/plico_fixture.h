/*
 * Builds linked test rows from the bottom up: each helper draws an id from a Firebird generator,
 * writes one row through insert, and most hand the id back so the next helper can store it as a
 * foreign key. standard() sets the configuration and chains the helpers from people to contracts
 * to deals to taxes, keeping in Fixture the ids tests refer to. plicoRow() then turns that Fixture
 * into an in-memory envelope, so it must come after standard(). Everything works on the shared dm,
 * whose Database and Transaction must be usable first; nothing here commits or rolls back.
 */
#pragma once
// An envelope fixture written straight into the test database: the
// authority's configuration, a secretary as public official, a bank, and
// contracts with persons, a company, a person born abroad, attachments,
// deal groups, deals and tax lines. Also used by the envelope benchmark.

#include "core/settings/ConfManager.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/Query.h"
#include "filings/mui/PlicoXML.h"

#include <QDate>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace qrv::test::plico {

// Turns empty text into an invalid QVariant, so that the column gets no value instead of an empty
// string; other text passes through unchanged.
inline QVariant nul(const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); }

// Generators work outside transaction control: a number drawn here is not given back on rollback.
// Ids therefore differ between runs, and tests should compare with the returned ids, not with
// literals.
inline int nextId(const char* gen)
{
    // RDB$DATABASE holds exactly one row, so gen_id advances once per call. The generator name is
    // spliced into the text because an SQL identifier cannot be a bound parameter.
    return db::Query::scalar(dm->Database, dm->Transaction,
                             QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(gen)))
        .toInt();
}

// Inserts a row; the values are bound, the column names come from the test.
inline void insert(const QString& table, const QVariantMap& values)
{
    // Both lists are filled in one pass over the map, so column and placeholder stay paired, and
    // each placeholder is named after its key so that values can be bound by name. Keys A and B
    // give "(A,B) values (:A,:B)". An empty map would give empty parentheses, which is not valid
    // SQL.
    QStringList cols, params;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        cols << it.key();
        params << QLatin1Char(':') + it.key();
    }
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into %1 (%2) values (%3)").arg(table, cols.join(QLatin1Char(',')),
                                                                           params.join(QLatin1Char(','))),
                    values);
}

// A fiscal code with a valid check character (the first fifteen characters given).
inline QString cf(const QString& first15)
{
    // Tries the 26 letters until the application's own validator accepts one, so the fixture
    // follows the same rule as the program.
    for (char c = 'A'; c <= 'Z'; ++c)
        if (IsValidCodiceFiscale(first15 + QLatin1Char(c)))
            return first15 + QLatin1Char(c);
    // Reached when no letter validates, for instance with a malformed prefix: the result then has
    // the right length but does not pass validation, and no error is raised.
    return first15 + QLatin1Char('X');
}
// A VAT number with a valid check digit (the first ten digits given).
inline QString piva(const QString& first10)
{
    // Same search over the ten digits. Under the standard check-digit rule "0123456789" becomes
    // "01234567897".
    for (char c = '0'; c <= '9'; ++c)
        if (IsValidPartitaIVA(first10 + QLatin1Char(c)))
            return first10 + QLatin1Char(c);
    return first10 + QLatin1Char('0');
}

inline int soggetto(const QVariantMap& v)
{
    const int id = nextId("GEN_SOGGETTI_ID");
    QVariantMap row = v;
    // Set after copying the caller's values, so the generated id replaces any SOGGETTO_ID passed
    // in and the returned id matches the row.
    row.insert(QStringLiteral("SOGGETTO_ID"), id);
    insert(QStringLiteral("SOGGETTI"), row);
    return id;
}

// Links a person or company to a contract and returns the id of the link, not of the person. Data
// that depends on the contract, such as STATO_CIVILE, goes in more; the three key columns are set
// last and cannot be overridden.
inline int contrattoSoggetto(int contratto, int soggetto, const QVariantMap& more = {})
{
    const int id = nextId("GEN_CONTRATTI_SOGGETTI_ID");
    QVariantMap row = more;
    row.insert(QStringLiteral("CONTRATTO_SOGGETTO_ID"), id);
    row.insert(QStringLiteral("CONTRATTO_ID"), contratto);
    row.insert(QStringLiteral("SOGGETTO_ID"), soggetto);
    insert(QStringLiteral("CONTRATTI_SOGGETTI"), row);
    return id;
}

// The deal group hangs on the contract, and deals refer to the group id returned here. An empty
// note is stored as no value, while other notes keep their spaces.
inline int gruppo(int contratto, int codice, const QString& note, double valore)
{
    const int id = nextId("GEN_MUI_GRUPPI_NEGOZI_ID");
    insert(QStringLiteral("MUI_GRUPPI_NEGOZI"), {{"MUI_GRUPPI_NEGOZI_ID", id},
                                                 {"CONTRATTO_ID", contratto},
                                                 {"CODICE_PROGR", codice},
                                                 {"ANNOTAZIONI", nul(note)},
                                                 {"VALORE_COMPLESSIVO", valore}});
    return id;
}

// The last three arguments fill ESENTE, SOGG_IVA and SOSPESO in that order. They share one type,
// so swapping them still compiles.
inline int negozio(int gruppoId, const QString& codice, double registro, double ipocat, const QString& esente = "N",
                   const QString& iva = "N", const QString& sospeso = "N")
{
    const int id = nextId("GEN_MUI_NEGOZI_ID");
    insert(QStringLiteral("MUI_NEGOZI"), {{"MUI_NEGOZIO_ID", id},
                                          {"MUI_GRUPPI_NEGOZI_ID", gruppoId},
                                          {"CODICE_NEGOZIO", codice},
                                          {"IMPONIBILE_REGISTRO", registro},
                                          {"IPONIBILE_IPOCATASTALE", ipocat},
                                          {"ESENTE", esente},
                                          {"SOGG_IVA", iva},
                                          {"SOSPESO", sospeso}});
    return id;
}

// Attaches a party to a deal. It expects an id from contrattoSoggetto, not from soggetto; both are
// plain ints, so the compiler will not catch a mix-up.
inline void da(int negozioId, const QString& tipo, int contrattoSoggettoId)
{
    insert(QStringLiteral("MUI_NEGOZI_DA"), {{"MUI_NEGOZI_DA_ID", nextId("GEN_MUI_NEGOZI_DA_ID")},
                                             {"MUI_NEGOZIO_ID", negozioId},
                                             {"TIPO_DA", tipo},
                                             {"CONTRATTO_SOGGETTO_ID", contrattoSoggettoId}});
}

// Rate and amount are stored as given, with no calculation or consistency check between them.
inline int tassa(int negozioId, const QString& codice, double aliquota, double imposta)
{
    const int id = nextId("GEN_MUI_NEGOZI_TASS_ID");
    insert(QStringLiteral("MUI_NEGOZI_TASS"), {{"MUI_NEGOZI_TASS_ID", id},
                                               {"MUI_NEGOZIO_ID", negozioId},
                                               {"CODICE_TRIBUTO", codice},
                                               {"ALIQUOTA", aliquota},
                                               {"IMPOSTA", imposta}});
    return id;
}

inline int tipAllegato(const QString& codiceMui, const QString& descr)
{
    const int id = nextId("GEN_TIP_ALLEGATI_ID");
    insert(QStringLiteral("TIP_ALLEGATI"),
           {{"TIP_ALLEGATO_ID", id}, {"CODICE_MUI", nul(codiceMui)}, {"DESCRIZIONE", descr}});
    return id;
}

// A type of 0 or less leaves TIP_ALLEGATO_ID without a value, giving an attachment with no type.
// The count is fixed at 1, so several attachments mean several calls.
inline void allegato(int contratto, int tipo, const QString& flagMui)
{
    insert(QStringLiteral("CONTRATTI_ALLEGATI"), {{"CONTRATTO_ALLEGATO_ID", nextId("GEN_CONTRATTI_ALLEGATI_ID")},
                                                  {"CONTRATTO_ID", contratto},
                                                  {"TIP_ALLEGATO_ID", tipo > 0 ? QVariant(tipo) : QVariant()},
                                                  {"FLAG_MUI", flagMui},
                                                  {"NUMERO_ALLEGATI", 1}});
}

// A telematic contract ready for the envelope; more overrides columns.
inline int contratto(const QString& numero, const QDate& data, int segretario, const QVariantMap& more = {})
{
    const int id = nextId("GEN_CONTRATTI_ID");
    // Both year columns and the creation time derive from data. Overriding DATA_CONTRATTO through
    // more does not move them, so pass the intended date as the argument.
    QVariantMap row{{"CONTRATTO_ID", id},
                    {"TIPO_CONTRATTO_COD", "ARC"},
                    {"ANNO", data.year()},
                    {"DBYEAR", data.year()},
                    {"STATO", "P"},
                    {"UTENTE_ID", 1},
                    {"UFFICIO_ID", 1},
                    {"NUMERO_CONTRATTO", numero},
                    {"DATA_CONTRATTO", data},
                    {"PRES_TELEMATICA", "S"},
                    {"SEGRETARIO_ID", segretario},
                    {"SEGRETARIO_INDIRIZZO_RESID", "PIAZZA DEL MUNICIPIO 1"},
                    {"SEGRETARIO_CITTA_RESID", "BOLOGNA"},
                    {"SEGRETARIO_CAP_RESID", "40100"},
                    {"SEGRETARIO_PROV_RESID", "BO"},
                    {"SEGRETARIO_EMAIL", "segreteria@comune.example.it"},
                    {"SEGRETARIO_EMAIL_PEC", "segreteria@pec.comune.example.it"},
                    {"SEGRETARIO_ACCETTAZIONE_PEC", "S"},
                    {"RICHIEDENTE_ENDIS", "N"},
                    {"MUI_ATTO_DESCR_C128T", "COMPRAVENDITA DI TERRENO"},
                    {"MUI_ELABORAZIONE", "1"},
                    {"MUI_TIPO_BOLLO", "2"},
                    {"MUI_PRESENT_TITOLO_ORIGINALE", "N"},
                    {"MUI_RESTITUZIONE_DUPLO_CARTACEO", "S"},
                    {"TESTO_ATTO", "REPUBBLICA ITALIANA. L'ANNO DUEMILAVENTIQUATTRO IL COMUNE VENDE IL TERRENO."},
                    {"DATA_CREAZIONE", QDateTime(data, QTime(9, 0))}};
    // Applied last, so a caller's value replaces the default under the same key: the first
    // contract turns RICHIEDENTE_ENDIS from "N" to "S" this way. CONTRATTO_ID must not be passed,
    // or the returned id would no longer match the row.
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        row.insert(it.key(), it.value());
    insert(QStringLiteral("CONTRATTI"), row);
    return id;
}

// The ids of the standard fixture.
struct Fixture {
    // Zero means not inserted yet. The cs ids identify a person within one contract, so Rossi has
    // one SOGGETTI id but a separate link id for each contract.
    int segretario = 0;       // the envelope's public official
    int altroSegretario = 0;  // the second contract's secretary
    int banca = 0;
    int c1 = 0, c2 = 0;
    int rossi = 0, bianchi = 0, ditta = 0, dupont = 0;   // SOGGETTI
    int cs1Rossi = 0, cs1Dupont = 0, cs1Ditta = 0, cs2Rossi = 0;  // CONTRATTI_SOGGETTI
    int negozio1 = 0;
};

// The authority's configuration the envelope reads.
inline void conf()
{
    // Overwrites the shared configuration and does not restore it, so later tests in the same
    // process see these values too.
    dm->ConfManager->UffRegCodice = QStringLiteral("TQB");
    dm->ConfManager->EmailUfficiale = QStringLiteral("protocollo@comune.example.it");
    dm->ConfManager->CodFis = QStringLiteral("00123450377");
}

// Each call adds a complete new set of rows under fresh ids; it does not look for or reuse an
// earlier set.
inline Fixture standard()
{
    conf();
    Fixture f;
    f.segretario = soggetto({{"TIPO_SOGGETTO", "SEGRET"},
                             {"RAG_SOC", "VERDI"},
                             {"NOME", "ANNA"},
                             {"COD_FIS", cf("VRDNNA70A41A944")},
                             {"INDIRIZZO_RESID", "PIAZZA MAGGIORE 6"},
                             {"CITTA_RESID", "BOLOGNA"},
                             {"CAP_RESID", "40124"},
                             {"PROV_RESID", "BO"},
                             {"EMAIL_PEC", "verdi@pec.example.it"}});
    // Unlike the first secretary, this one has no EMAIL_PEC.
    f.altroSegretario = soggetto({{"TIPO_SOGGETTO", "SEGRET"},
                                  {"RAG_SOC", "NERI"},
                                  {"NOME", "PAOLO"},
                                  {"COD_FIS", cf("NREPLA65B12F205")},
                                  {"INDIRIZZO_RESID", "VIA ROMA 2"},
                                  {"CITTA_RESID", "MILANO"},
                                  {"CAP_RESID", "20121"},
                                  {"PROV_RESID", "MI"}});
    f.banca = nextId("GEN_BANCHE_ID");
    // The bank codes agree with the IBAN: after IT60 come X, 05428, 11101 and 000000123456. Change
    // them together.
    insert(QStringLiteral("BANCHE"), {{"BANCA_ID", f.banca},
                                      {"DENOMINAZIONE", "BANCA DI PROVA"},
                                      {"IBAN", "IT60X0542811101000000123456"},
                                      {"CC", "000000123456"},
                                      {"ABI", "05428"},
                                      {"CAB", "11101"},
                                      {"CIN", "X"}});

    // Name in mixed case and fiscal code in lower case, to exercise case handling. toLower comes
    // after cf, so the check letter is worked out on the upper-case form.
    f.rossi = soggetto({{"TIPO_SOGGETTO", "PRIVATO"},
                        {"RAG_SOC", "Rossi"},
                        {"NOME", "Mario"},
                        {"COD_FIS", cf("RSSMRA80A01A944").toLower()},
                        {"DATA_NASCITA", QDate(1980, 1, 1)},
                        {"SESSO", "M"},
                        {"CITTA_NASCITA", "BOLOGNA"},
                        {"PROV_NASCITA", "BO"}});
    // The name carries an apostrophe. In the fiscal code a woman's day of birth is raised by 40,
    // so 5 March 1975 appears as 75C45 and must stay in step with DATA_NASCITA.
    f.bianchi = soggetto({{"TIPO_SOGGETTO", "PRIVATO"},
                          {"RAG_SOC", "D'ANGELO"},
                          {"NOME", "LUCIA"},
                          {"COD_FIS", cf("DNGLCU75C45H501")},
                          {"DATA_NASCITA", QDate(1975, 3, 5)},
                          {"SESSO", "F"},
                          {"CITTA_NASCITA", "ROMA"},
                          {"PROV_NASCITA", "RM"}});
    // Born abroad: the province is "EE", the country is filled in, and the fiscal code ends in
    // Z110, the code for France, instead of an Italian town's.
    f.dupont = soggetto({{"TIPO_SOGGETTO", "PRIVATO"},
                         {"RAG_SOC", "DUPONT"},
                         {"NOME", "JEAN"},
                         {"COD_FIS", cf("DPNJNE60D10Z110")},
                         {"DATA_NASCITA", QDate(1960, 4, 10)},
                         {"SESSO", "M"},
                         {"CITTA_NASCITA", "PARIGI"},
                         {"PROV_NASCITA", "EE"},
                         {"STATO_ESTERO_NASCITA", "FRANCIA"}});
    // A company has no first name or birth data, and its VAT number serves as fiscal code too. The
    // ampersand in its name needs escaping in XML.
    f.ditta = soggetto({{"TIPO_SOGGETTO", "AZIENDA"},
                        {"RAG_SOC", "EDILIZIA ROSSI & FIGLI S.R.L."},
                        {"COD_FIS", piva("0123456789")},
                        {"PIVA", piva("0123456789")}});

    // The text holds a CRLF, an ampersand and angle brackets, which XML output has to handle.
    // IMPONIBILE_CONTRATTO equals the first deal's taxable amount.
    f.c1 = contratto(QStringLiteral("1234"), QDate(2024, 3, 15), f.segretario,
                     {{"RICHIEDENTE_ENDIS", "S"},
                      {"RICHIEDENTE_ID", f.ditta},
                      {"RICHIEDENTE_INDIRIZZO", "VIA DELL'INDUSTRIA 12"},
                      {"RICHIEDENTE_EMAIL", "info@edilizia.example.it"},
                      {"RICHIEDENTE_EMAIL_PEC", "edilizia@pec.example.it"},
                      {"RICHIEDENTE_ACCETTAZIONE_PEC", "S"},
                      {"MUI_MODPAG", "E"},
                      {"IMPONIBILE_CONTRATTO", 150000.5},
                      {"TESTO_ATTO", "REPUBBLICA ITALIANA.\r\nIL COMUNE VENDE A ROSSI & FIGLI IL TERRENO <A>."}});
    f.cs1Rossi = contrattoSoggetto(f.c1, f.rossi, {{"STATO_CIVILE", "2"}});
    f.cs1Dupont = contrattoSoggetto(f.c1, f.dupont, {{"STATO_CIVILE", "1"}});
    f.cs1Ditta = contrattoSoggetto(f.c1, f.ditta, {{"TIPO_DOMICILIO", "S"},
                                                   {"CITTA_RESID", "SAN LAZZARO DI SAVENA"},
                                                   {"PROV_RESID", "BO"}});
    const int coded = tipAllegato(QStringLiteral("001"), QStringLiteral("PLANIMETRIA"));
    const int uncoded = tipAllegato(QString(), QStringLiteral("VISURA & ESTRATTO"));
    // Five attachments: the same coded type twice, an uncoded type flagged "S" and again "N", and
    // one with no type. Four are flagged "S", so a count tells whether the flag is honoured.
    allegato(f.c1, coded, QStringLiteral("S"));
    allegato(f.c1, coded, QStringLiteral("S"));
    allegato(f.c1, uncoded, QStringLiteral("S"));
    allegato(f.c1, uncoded, QStringLiteral("N"));
    allegato(f.c1, 0, QStringLiteral("S"));

    const int g1 = gruppo(f.c1, 1, QString(), 0);
    f.negozio1 = negozio(g1, QStringLiteral("1101"), 150000.5, 0, "N", "N", "N");
    // Dupont is attached before Rossi although his link was created later, so ordering by
    // deal-party id and by link id give different results.
    da(f.negozio1, QStringLiteral("D"), f.cs1Dupont);
    da(f.negozio1, QStringLiteral("D"), f.cs1Rossi);
    da(f.negozio1, QStringLiteral("A"), f.cs1Ditta);
    // 9 percent of 150000.5 is 13500.045, stored rounded as 13500.05. The next line has rate 0
    // with an amount of 50.
    tassa(f.negozio1, QStringLiteral("9814"), 9, 13500.05);
    tassa(f.negozio1, QStringLiteral("9802"), 0, 50);
    // The opposite case to the first deal: exempt and suspended, no registro amount, and only an
    // "A" party. Its tax of 19.99 is not 3 percent of 1000, so it cannot be recomputed from the
    // row.
    const int n2 = negozio(g1, QStringLiteral("1102"), 0, 1000, "S", "N", "S");
    da(n2, QStringLiteral("A"), f.cs1Rossi);
    tassa(n2, QStringLiteral("9815"), 3, 19.99);

    // Its secretary differs from the official plicoRow puts on the envelope, which shows whether
    // the two are kept apart.
    f.c2 = contratto(QStringLiteral("1235"), QDate(2024, 4, 2), f.altroSegretario,
                     {{"MUI_REPERTORIO_N2", "12"},
                      {"MUI_ATTO_DESCR_C128T", "LOCAZIONE IMMOBILE"},
                      {"MUI_PRESENT_TITOLO_ORIGINALE", "S"},
                      {"SEGRETARIO_ACCETTAZIONE_PEC", "N"}});
    f.cs2Rossi = contrattoSoggetto(f.c2, f.rossi, {{"STATO_CIVILE", "2"}});
    contrattoSoggetto(f.c2, f.bianchi, {{"STATO_CIVILE", "3"}});
    // The two-digit code contrasts with the first group's 1, and the note keeps its outer spaces
    // in the database, so any trimming has to happen on reading.
    const int g2 = gruppo(f.c2, 12, QStringLiteral("  LOCAZIONE AD USO ABITATIVO  "), 4800);
    const int n3 = negozio(g2, QStringLiteral("1201"), 4800, 0, "N", "S", "N");
    // Only Rossi is attached; Bianchi belongs to the contract but to none of its deals. The tax
    // below is 2 percent of 4800, that is 96.
    da(n3, QStringLiteral("D"), f.cs2Rossi);
    tassa(n3, QStringLiteral("1500"), 2, 96);
    return f;
}

// A registration envelope row (not in the database) of the fixture.
inline PlicoRow plicoRow(const Fixture& f, int progr)
{
    PlicoRow p;
    p.progr = progr;
    p.pubblicoUfficialeId = f.segretario;
    p.bancaId = f.banca;
    p.disabilitaPagamento = QStringLiteral("N");
    p.segretarioAccettazionePec = QStringLiteral("S");
    // Read back from the table, so the envelope carries exactly the code stored for the secretary,
    // check letter included.
    p.puCodFis = db::Query::scalar(dm->Database, dm->Transaction,
                                   QStringLiteral("select COD_FIS from SOGGETTI where SOGGETTO_ID = :I"),
                                   {{"I", f.segretario}})
                     .toString();
    p.flagImportiAgg = QStringLiteral("N");
    return p;
}

} // namespace qrv::test::plico
