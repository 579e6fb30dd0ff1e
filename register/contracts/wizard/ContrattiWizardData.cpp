/*
 * Holds the contract wizard's answers in memory, checks them and copies them into the data sets of
 * a new contract. InitWizard resets the tables to defaults, the two check functions return the
 * missing items as lines of text, and ApplyContrattoWizard writes contract, deal, taxes and
 * parties in that order. The order matters because taxes need a deal row and the party links are
 * written only when there is one. A failed deal or tax step warns the user and does not stop the
 * steps after it.
 */
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "core/util/MuiText.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmMui.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/mui/MuiNegoziDataSets.h"

#include <QDate>
#include <QtDebug>

namespace qrv {

namespace {

// These readers take a missing key as an empty text, as 0 or as "not S", so the checks need no
// separate test for absent values.
QString str(const QVariantMap& m, const char* f) { return m.value(QLatin1String(f)).toString(); }
double num(const QVariantMap& m, const char* f) { return m.value(QLatin1String(f)).toDouble(); }
// An exact comparison: a lower-case "s" or a blank counts as no.
bool isS(const QVariantMap& m, const char* f) { return str(m, f) == QLatin1String("S"); }

void set(db::DataSet& ds, const char* f, const QVariant& v) { ds.setValue(QLatin1String(f), v); }

} // namespace

// One set of tables for the whole program, created at the first call. The answers stay in it until
// InitWizard or a caller changes them.
ContrattiWizardTables& ContrattiWizard()
{
    static ContrattiWizardTables tables;
    return tables;
}

// Builds one party row in the form the checks and the copy expect. Side "D" sets DANTI_CAUSA to S
// and AVENTI_CAUSA to N, "A" does the reverse, and any other text leaves both at N, so that the
// party counts for neither side.
QVariantMap WizardSoggettoRow(int soggettoId, const QString& denominazione, const QString& tipo,
                              const QString& codFis, const QString& piva, const QString& side)
{
    QVariantMap r;
    r[QStringLiteral("SOGGETTO_ID")] = soggettoId;
    r[QStringLiteral("TIPO")] = tipo;
    r[QStringLiteral("DANTI_CAUSA")] = side == QLatin1String("D") ? QStringLiteral("S") : QStringLiteral("N");
    r[QStringLiteral("AVENTI_CAUSA")] = side == QLatin1String("A") ? QStringLiteral("S") : QStringLiteral("N");
    r[QStringLiteral("DA")] = side;
    r[QStringLiteral("DENOMINAZIONE")] = denominazione;
    r[QStringLiteral("NOME")] = QString();
    // The VAT number wins when it is not blank; one made of spaces only falls back to the tax
    // code.
    r[QStringLiteral("CODFIS")] = piva.trimmed().isEmpty() ? codFis : piva;
    return r;
}

// Throws away earlier answers and fills in the defaults. Date, taxable amount and text are left
// unset or zero on purpose of the checks: CheckPrimaPagina reports the first two until the user
// enters them.
void InitWizard(ContrattiWizardTables& t, int anno, const QString& numero)
{
    using namespace wizard_defaults;
    const int year = QDate::currentDate().year();
    QVariantMap& c = t.contratto;
    c.clear();
    // A year below 1 means none was given, so 0 becomes the current year.
    c[QStringLiteral("ANNO")] = anno >= 1 ? anno : year;
    c[QStringLiteral("NUMERO_CONTRATTO")] = numero;
    c[QStringLiteral("DATA_CONTRATTO")] = QVariant();
    c[QStringLiteral("IMPONIBILE_CONTRATTO")] = 0.0;
    c[QStringLiteral("TESTO_ATTO")] = QString();
    c[QStringLiteral("PRES_TELEMATICA")] = QString::fromLatin1(kPresTelematica);
    c[QStringLiteral("MUI_ATTO_DESCR_C128T")] = QString::fromLatin1(kAttoDescr);
    c[QStringLiteral("MUI_TIPO_BOLLO")] = QString::fromLatin1(kTipoBollo);
    c[QStringLiteral("MUI_ELABORAZIONE")] = QString::fromLatin1(kElaborazione);
    c[QStringLiteral("MUI_MODPAG")] = QString::fromLatin1(kModPag);
    c[QStringLiteral("MUI_REPERTORIO_N2")] = QString::number(year);
    c[QStringLiteral("REGISTRO_FLAG")] = QStringLiteral("S");
    c[QStringLiteral("REGISTRO_CODICE_TRIBUTO")] = QString::fromLatin1(kRegistroTributo);
    c[QStringLiteral("REGISTRO_IMPORTO")] = kRegistroImporto;
    c[QStringLiteral("BOLLO_FLAG")] = QStringLiteral("S");
    c[QStringLiteral("BOLLO_CODICE_TRIBUTO")] = QString::fromLatin1(kBolloTributo);
    c[QStringLiteral("BOLLO_IMPORTO")] = kBolloImporto;
    c[QStringLiteral("CODICE_NEGOZIO")] = QString::fromLatin1(kCodiceNegozio);
    c[QStringLiteral("NEGOZIO_SOGG_IVA")] = QString::fromLatin1(kNegozioSoggIva);
    c[QStringLiteral("NEGOZIO_IMPONIBILE_REGISTRO")] = 0.0;

    t.soggetti.clear();
    // The body itself is proposed as first party, on side "D". If several are registered, the
    // lowest SOGGETTO_ID is taken; if there is none, the party list stays empty.
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select first 1 SOGGETTO_ID, RAG_SOC, COD_FIS from SOGGETTI "
                               "where TIPO_SOGGETTO = 'ENTE' order by SOGGETTO_ID"));
    q.execute();
    if (q.next()) {
        // The VAT number is passed empty, so CODFIS is filled from COD_FIS.
        QVariantMap ente = WizardSoggettoRow(q.value(0).toInt(), q.value(1).toString(), QStringLiteral("ENTE"),
                                             q.value(2).toString(), QString(), QStringLiteral("D"));
        t.soggetti.push_back(ente);
    }
}

// Checks only the date and the amount; an empty list means both are present.
QStringList CheckPrimaPagina(const QVariantMap& c)
{
    QStringList lines;
    if (!c.value(QStringLiteral("DATA_CONTRATTO")).toDate().isValid())
        lines << QStringLiteral("Data stipula non impostata;");
    // Zero, negative, missing and non-numeric amounts are all reported, since anything unreadable
    // is converted to 0.
    if (!(num(c, "IMPONIBILE_CONTRATTO") > 0))
        lines << QStringLiteral("Imponibile contratto non impostato;");
    return lines;
}

// Goes through all the answers and returns one line for each problem, without changing anything;
// an empty list means nothing was found.
QStringList CheckWizardLines(const ContrattiWizardTables& t)
{
    const QVariantMap& c = t.contratto;
    QStringList l;
    if (str(c, "MUI_ATTO_DESCR_C128T").isEmpty())
        l << QStringLiteral("DESCRIZIONE ATTO non impostato;");
    if (c.value(QStringLiteral("ANNO")).toInt() < 1)
        l << QStringLiteral("ANNO GESTIONE non impostato;");
    if (!c.value(QStringLiteral("DATA_CONTRATTO")).toDate().isValid())
        l << QStringLiteral("DATA STIPULA non impostata;");
    if (str(c, "NUMERO_CONTRATTO").isEmpty())
        l << QStringLiteral("NUMERO CONTR./REPERTORIO non impostato;");
    if (!(num(c, "IMPONIBILE_CONTRATTO") > 0))
        l << QStringLiteral("IMPONIBILE CONTRATTO non impostato;");
    if (str(c, "CODICE_NEGOZIO").isEmpty())
        l << QStringLiteral("CODICE NEGOZIO non impostato;");
    // The tax code and amount are required only when the tax is switched on; with the flag at N,
    // empty values pass.
    if (isS(c, "REGISTRO_FLAG")) {
        if (str(c, "REGISTRO_CODICE_TRIBUTO").isEmpty())
            l << QStringLiteral("CODICE TRIBUTO per imposta di registro non impostato;");
        if (!(num(c, "REGISTRO_IMPORTO") > 0))
            l << QStringLiteral("IMPORTO per imposta di registro non impostato;");
    }
    if (isS(c, "BOLLO_FLAG")) {
        if (str(c, "BOLLO_CODICE_TRIBUTO").isEmpty())
            l << QStringLiteral("CODICE TRIBUTO per imposta di bollo non impostato;");
        if (!(num(c, "BOLLO_IMPORTO") > 0))
            l << QStringLiteral("IMPORTO per imposta di bollo non impostato;");
    }
    // Counts the parties on each side, and a row flagged for both counts twice. Right after
    // InitWizard with a registered body there is one on side D and none on the other, so the
    // AVENTI CAUSA line is reported.
    int danti = 0;
    int aventi = 0;
    for (const QVariantMap& s : t.soggetti) {
        danti += isS(s, "DANTI_CAUSA") ? 1 : 0;
        aventi += isS(s, "AVENTI_CAUSA") ? 1 : 0;
    }
    if (danti == 0 && aventi == 0)
        l << QStringLiteral("SOGGETTI non impostati;");
    else if (danti == 0)
        l << QStringLiteral("SOGGETTO DANTI CAUSA non presente;");
    else if (aventi == 0)
        l << QStringLiteral("SOGGETTO AVENTI CAUSA non presente;");
    const QString testo = str(c, "TESTO_ATTO");
    int lower = 0;
    int accented = 0;
    int special = 0;
    // The length is taken without surrounding blanks, so a text of spaces counts as missing. The
    // characters are examined only when the text is long enough, which gives one line at most for
    // the text.
    if (testo.trimmed().size() <= kTestoAttoMinChars)
        l << QStringLiteral("TESTO DELL'ATTO non impostato;");
    else if (!CountTestoAttoChars(testo, lower, accented, special))
        l << QStringLiteral("TESTO DELL'ATTO: Testo dell'atto, caratteri non ammessi (%1 minuscoli, %2 Accentati e "
                            "%3 Speciali)")
                 .arg(lower)
                 .arg(accented)
                 .arg(special);
    return l;
}

// --- the copy into the new contract

void CopyWizardContratto(const QVariantMap& c, db::DataSet& ds)
{
    for (const char* f : {"PRES_TELEMATICA", "MUI_ATTO_DESCR_C128T", "ANNO", "DATA_CONTRATTO", "NUMERO_CONTRATTO",
                          "MUI_TIPO_BOLLO", "MUI_ELABORAZIONE", "MUI_MODPAG", "IMPONIBILE_CONTRATTO",
                          "MUI_REPERTORIO_N2", "TESTO_ATTO"})
        set(ds, f, c.value(QLatin1String(f)));
}

// Adds the deal, first creating a group if the contract has none; an existing group is reused and
// gets no new number. On an error the row being edited is cancelled, the user is warned and false
// is returned, while rows already posted stay.
bool WizardIniNegozio(const QVariantMap& c, const WizardTargets& t)
{
    try {
        if (t.gruppi->isEmpty()) {
            // The number is asked for by contract, so CONTRATTO_ID must already be set in the
            // contract row. A result of 0 or less is treated as failure, before any row is
            // appended.
            const int progr = dm->Contratti_MUIGruppi_Num(t.contratti->asInt(QStringLiteral("CONTRATTO_ID")));
            if (progr <= 0)
                throw std::runtime_error("deal group number not available");
            t.gruppi->append();
            set(*t.gruppi, "CODICE_PROGR", progr);
            // The group is posted before the deal is appended, so the deal never precedes its
            // group.
            t.gruppi->post();
        }
        t.negozi->append();
        set(*t.negozi, "CODICE_NEGOZIO", c.value(QStringLiteral("CODICE_NEGOZIO")));
        set(*t.negozi, "SOGG_IVA", c.value(QStringLiteral("NEGOZIO_SOGG_IVA")));
        set(*t.negozi, "IMPONIBILE_REGISTRO", c.value(QStringLiteral("NEGOZIO_IMPONIBILE_REGISTRO")));
        t.negozi->post();
        return true;
    } catch (const std::exception& e) {
        qWarning("WizardIniNegozio: %s", e.what());
        // Only a set still in edit is cancelled; which one that is depends on the step that
        // failed.
        for (db::DataSet* ds : {t.gruppi, t.negozi})
            if (ds->isEditing())
                ds->cancel();
        ui::showWarning(QStringLiteral("Errore durante la chiamata di WizardIniNegozio."));
        return false;
    }
}

// Adds a tax row for each tax whose flag is S, the register tax before the stamp duty. With both
// flags on there are two rows, with both off none, and that too is a success.
bool WizardInitTributi(const QVariantMap& c, const WizardTargets& t)
{
    try {
        // A tax row belongs to a deal, so without one the step fails before it appends anything.
        if (t.negozi->isEmpty())
            throw std::runtime_error("no deal");
        const auto line = [&](const char* flag, const char* codice, const char* importo) {
            if (!isS(c, flag))
                return;
            t.tributi->append();
            set(*t.tributi, "CODICE_TRIBUTO", c.value(QLatin1String(codice)));
            set(*t.tributi, "IMPOSTA", c.value(QLatin1String(importo)));
            t.tributi->post();
        };
        line("REGISTRO_FLAG", "REGISTRO_CODICE_TRIBUTO", "REGISTRO_IMPORTO");
        line("BOLLO_FLAG", "BOLLO_CODICE_TRIBUTO", "BOLLO_IMPORTO");
        return true;
    } catch (const std::exception& e) {
        qWarning("WizardInitTributi: %s", e.what());
        // Drops the unfinished row only; if the second tax fails, the first one, already posted,
        // remains.
        if (t.tributi->isEditing())
            t.tributi->cancel();
        ui::showWarning(QStringLiteral("Errore durante la chiamata di WizardInitTributi."));
        return false;
    }
}

// Appends a row for each party, completed from the party's record, and links it to the sides of
// the deal it stands on. Unlike the deal and tax steps it catches nothing, so an error here
// reaches the caller and ends the copy.
void CopyWizardSoggetti(const std::vector<QVariantMap>& soggetti, const WizardTargets& t)
{
    // Tested once before the loop, since the loop adds no deals.
    const bool haveDeal = !t.negozi->isEmpty();
    for (const QVariantMap& s : soggetti) {
        const int soggettoId = s.value(QStringLiteral("SOGGETTO_ID")).toInt();
        t.soggetti->append();
        set(*t.soggetti, "SOGGETTO_ID", soggettoId);
        const TSoggettoInfo info = dm->GetSoggettoInfo(soggettoId);
        // When no record is found the row keeps just its SOGGETTO_ID.
        if (info.soggetto_id > 0) {
            set(*t.soggetti, "SOGGETTO_PRINCIPALE", QStringLiteral("S"));
            set(*t.soggetti, "INDIRIZZO_RESID", info.indirizzo_resid);
            set(*t.soggetti, "NUMERO_CIVICO_RESID", info.numero_civico_resid);
            set(*t.soggetti, "CITTA_RESID", info.citta_resid);
            set(*t.soggetti, "CAP_RESID", info.cap_resid);
            set(*t.soggetti, "PROV_RESID", info.prov_resid);
            set(*t.soggetti, "RP_COGN", info.rp_cogn);
            set(*t.soggetti, "RP_NOME", info.rp_nome);
            set(*t.soggetti, "RP_CODFIS", info.rp_codfis);
            set(*t.soggetti, "STATO_CIVILE", info.stato_civile);
            set(*t.soggetti, "TIPO_DOMICILIO", info.tipo_domicilio);
        }
        // Done before the post and only where the set has the lookup field, so sets without it can
        // be used as targets too.
        if (t.soggetti->hasField(QStringLiteral("LK_SOGGETTO")))
            RefreshSoggettoLookups(*t.soggetti);
        t.soggetti->post();
        // The key is read after the post and serves as the link in the rows of both sides.
        const QVariant partyRow = t.soggetti->keyValue();
        // Without a deal (its step failed) the party is still kept.
        if (!haveDeal)
            continue;
        const auto da = [&](db::DataSet* ds, const char* tipo) {
            ds->append();
            set(*ds, "CONTRATTO_SOGGETTO_ID", partyRow);
            set(*ds, "TIPO_DA", QString::fromLatin1(tipo));
            ds->post();
        };
        // Two separate tests, not alternatives: a party flagged for both sides gets a row in each
        // set.
        if (isS(s, "DANTI_CAUSA"))
            da(t.danti, "D");
        if (isS(s, "AVENTI_CAUSA"))
            da(t.aventi, "A");
    }
}

// Does nothing when the wizard was never initialised. The results of the deal and tax steps are
// ignored, so the parties are kept even if both fail; a failure that leaves no deal brings a
// second warning from the tax step.
void ApplyContrattoWizard(const ContrattiWizardTables& t, const WizardTargets& targets)
{
    if (t.contratto.isEmpty())
        return;
    CopyWizardContratto(t.contratto, *targets.contratti);
    WizardIniNegozio(t.contratto, targets);
    WizardInitTributi(t.contratto, targets);
    CopyWizardSoggetti(t.soggetti, targets);
}

WizardTargets DmWizardTargets()
{
    // The sets the contract editor shows, so what is copied appears there.
    WizardTargets t;
    t.contratti = dm->ContrattiDataSet();
    t.soggetti = ContrattiSoggettiDataSet();
    t.gruppi = MuiGruppiNegoziDataSet();
    t.negozi = MuiNegoziDataSet();
    t.danti = MuiNegoziDaDataSet(QStringLiteral("D"));
    t.aventi = MuiNegoziDaDataSet(QStringLiteral("A"));
    t.tributi = MuiNegoziTassDataSet();
    // Sets already open are left as they are. The contract set is not in this list, so it must
    // have been opened by the caller.
    for (db::DataSet* ds : {t.soggetti, t.gruppi, t.negozi, t.danti, t.aventi, t.tributi})
        if (!ds->isActive())
            ds->open();
    return t;
}

} // namespace qrv
