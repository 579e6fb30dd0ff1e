/*
 * Holds the contract editor's decisions as functions of their arguments, without widgets or stored
 * state. A row arrives as a map of field names to values, and the answers that need more than the
 * row come from callbacks that are run only when the other conditions make them matter. The
 * remaining functions choose labels, sections, fixed lists and captions, and turn a close request
 * first into a decision and then, once the user has answered, into an outcome.
 */
#include "register/contracts/editor/ContrattoValidation.h"
#include "core/dm/TdmRegister.h"
#include "register/widgets/DialogConventions.h"

#include <QDate>
#include <QDateTime>

namespace qrv {

namespace {

// A field missing from the row reads as empty text here and as 0 in integer(), just like a null
// one, so a check on a required field catches both.
QString text(const QVariantMap& row, const char* field) { return row.value(QLatin1String(field)).toString(); }
int integer(const QVariantMap& row, const char* field) { return row.value(QLatin1String(field)).toInt(); }

bool hasDate(const QVariant& v)
{
    // The value may hold a date with a time or a plain date. A null or unreadable value gives an
    // invalid QDate and so counts as no date.
    const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
    return d.isValid();
}

} // namespace

QStringList ValidateContrattoLines(const QVariantMap& row, const std::function<bool()>& numeroEsiste,
                                   const std::function<bool()>& hasSoggetti)
{
    // Problems are gathered rather than stopping at the first, so the user sees them together. An
    // empty list means that the row passed.
    QStringList lines;
    const int anno = integer(row, "ANNO");
    const QString numero = text(row, "NUMERO_CONTRATTO");
    if (anno < 1)
        lines << QStringLiteral("- ANNO CONTRATTO campo obligatorio");
    if (!hasDate(row.value(QStringLiteral("DATA_CONTRATTO"))))
        lines << QStringLiteral("- DATA CONTRATTO campo obligatorio");
    if (numero.isEmpty())
        lines << QStringLiteral("- NUMERO CONTRATTO campo obligatorio");
    // The order of the tests matters: numeroEsiste() comes last and is skipped for other kinds, or
    // while the year or number is missing. Year 2024 with an empty number reports the missing
    // number and asks nothing.
    if (text(row, "TIPO_CONTRATTO_COD") == QLatin1String(kTipoContrattoRepertorio) && anno > 0 && !numero.isEmpty() &&
        numeroEsiste())
        lines << QStringLiteral("- NUMERO REPERTORIO già presente in archivio");
    if (integer(row, "UTENTE_ID") < 1)
        lines << QStringLiteral("UTENTE campo obligatorio");
    if (integer(row, "UFFICIO_ID") < 1)
        lines << QStringLiteral("- Dati generali del contratto->Utente e Ufficio: UFFICIO campo obligatorio");
    // Any state other than the draft one gets these checks, including an empty or missing state.
    if (text(row, "STATO") != QLatin1String(kStatoBozza)) {
        if (integer(row, "SEGRETARIO_ID") == 0)
            lines << QStringLiteral("- SEGRETARIO campo obligatorio;");
        if (text(row, "SEGRETARIO_INDIRIZZO_RESID").isEmpty())
            lines << QStringLiteral("- INDIRIZZO SEGRETARIO campo obligatorio;");
        if (text(row, "SEGRETARIO_CITTA_RESID").isEmpty())
            lines << QStringLiteral("- CITTA' SEGRETARIO campo obligatorio;");
        if (text(row, "SEGRETARIO_CAP_RESID").isEmpty())
            lines << QStringLiteral("- C.A.P. SEGRETARIO campo obligatorio;");
        if (text(row, "SEGRETARIO_PROV_RESID").isEmpty())
            lines << QStringLiteral("- PROVINCIA SEGRETARIO campo obligatorio;");
        if (!hasSoggetti())
            lines << QStringLiteral("- SOGGETTI Privati/Aziende dati obbligatori;");
        if (integer(row, "FILE_ORIGINALE_CONTRATTO_ID") == 0)
            lines << QStringLiteral("- Dati del contratto->File del contratto originale: file non allegato;");
    }
    return lines;
}

bool SameNumbering(const QVariantMap& a, const QVariantMap& b)
{
    // With no row to compare, the numbering counts as different, even when both rows are empty.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // A null year and a stored 0 both read as 0 through integer(), so the null flags are compared
    // too; without them the two would pass as the same year.
    return text(a, "TIPO_CONTRATTO_COD") == text(b, "TIPO_CONTRATTO_COD") && integer(a, "ANNO") == integer(b, "ANNO") &&
           a.value(QStringLiteral("ANNO")).isNull() == b.value(QStringLiteral("ANNO")).isNull() &&
           text(a, "NUMERO_CONTRATTO").trimmed() == text(b, "NUMERO_CONTRATTO").trimmed();
}

QString ValidateContrattoMessage(const QStringList& lines) { return FormatSegnalazioni(lines); }

bool NeedsMUICheckDati(const QVariantMap& row)
{
    // Both conditions must hold: a telematic contract still in draft does not need the envelope's
    // check, nor does a finished one that is not telematic.
    const QString stato = text(row, "STATO");
    return text(row, "PRES_TELEMATICA") == QLatin1String("S") &&
           (stato == QLatin1String(kStatoPronto) || stato == QLatin1String(kStatoCompletato));
}

KindLayout KindLayoutOf(const QString& tipo)
{
    // The values follow the order of KindLayout's fields: date label, number label, whether the
    // CIG is visible, whether there is a number button.
    if (tipo == QLatin1String(kTipoContrattoRepertorio))
        return {QStringLiteral("Data stipula:"), QStringLiteral("Numero repertorio:"), true, true};
    if (tipo == QLatin1String(kTipoContrattoAccordo))
        return {QStringLiteral("Data della convenzione:"), QStringLiteral("Numero della convenzione:"), false, false};
    // Also reached by an empty or unknown kind, so a header always has labels.
    return {QStringLiteral("Data scrittura privata:"), QStringLiteral("Numero progressivo:"), true, false};
}

QList<SectionNode> AllSections()
{
    // SectionTree() filters this list and keeps its order, so moving an entry here moves both the
    // page and its node.
    return {
        {Section::DatiGenerali, QStringLiteral("Dati generali del titolo"), QStringLiteral("Dati generali")},
        {Section::SoggettiPrivatoAzienda, QStringLiteral("Soggetti Privato/Azienda"),
         QStringLiteral("Soggetti privato o azienda")},
        {Section::DatiSegretario, QStringLiteral("Dati Segretario"), QStringLiteral("Dati segretario")},
        {Section::DatiContratto, QStringLiteral("Dati del Contratto"), QStringLiteral("Dati del contratto")},
        {Section::TestoAtto, QStringLiteral("Testo dell'atto"), QStringLiteral("Testo dell'atto")},
        {Section::RegLiq, QStringLiteral("Registrazione e Liquidazione"), QStringLiteral("Registrazione e Liquidazione")},
        {Section::AllegatiVari, QStringLiteral("Allegati vari"), QStringLiteral("Allegati vari")},
        {Section::Modello69, QStringLiteral("Compilazione Mod. 69"), QStringLiteral("Mod. 69")},
        {Section::Trascrizione, QStringLiteral("Trascrizione"), QStringLiteral("Trascrizione")},
        {Section::ModF23, QStringLiteral("Compilazione Mod. F23"), QStringLiteral("Mod. F23")},
    };
}

QList<SectionNode> SectionTree(bool telematic)
{
    QList<SectionNode> out;
    // Of the ten sections a telematic contract keeps nine, losing only Modello69; any other
    // contract keeps eight, losing TestoAtto and RegLiq.
    for (const SectionNode& n : AllSections()) {
        if ((n.section == Section::TestoAtto || n.section == Section::RegLiq) && !telematic)
            continue;
        if (n.section == Section::Modello69 && telematic)
            continue;
        out << n;
    }
    return out;
}

QStringList MuiAttoDescrizioni()
{
    // The text itself is what gets stored, so a changed wording would no longer match the rows
    // saved with the old one.
    return {QString(),
            QStringLiteral("ATTO NOTARILE PUBBLICO"),
            QStringLiteral("SCRITTURA PRIVATA CON SOTTOSCRIZIONE AUTENTICATA"),
            QStringLiteral("ATTO AMMINISTRATIVO"),
            QStringLiteral("ATTO ESTERO DEPOSITATO"),
            QStringLiteral("ATTO GIUDIZIARIO"),
            QStringLiteral("ATTO PUBBLICO AMMINISTRATIVO"),
            QStringLiteral("DOMANDA GIUDIZIALE"),
            QStringLiteral("RICHIESTA ESATTORIALE"),
            QStringLiteral("SCRITTURA PRIVATA CON SOTTOSCRIZIONE ACCERTATA GIUDIZIALE"),
            QStringLiteral("SCRITTURA PRIVATA REGISTRATA")};
}

QList<QPair<QString, QString>> MuiDestinazioni()
{
    // Codes start at "1" and positions at 0: the entry at index 3 has code "4". Look an entry up
    // by its code, not by its position.
    return {{QStringLiteral("1"), QStringLiteral("Solo Ufficio delle Entrate  (ex E)")},
            {QStringLiteral("2"), QStringLiteral("Solo Uffici del Territorio  (ex T)")},
            {QStringLiteral("3"), QStringLiteral("Uffici delle Entrate e del Territorio  (ex C)")},
            {QStringLiteral("4"), QStringLiteral("Solo uffici del Libro Fondiario")},
            {QStringLiteral("5"), QStringLiteral("Uffici dell'Entrate e del Libro Fondiario ")},
            {QStringLiteral("6"), QStringLiteral("Uffici del Territorio  e del Libro Fondiario ")},
            {QStringLiteral("7"), QStringLiteral("Uffici delle Entrate, del Territorio e del Libro Fondiario")}};
}

QList<QPair<QString, QString>> MuiTipiBollo()
{
    return {{QStringLiteral("0"), QStringLiteral("Atto non esente da imposta di bollo")},
            {QStringLiteral("1"), QStringLiteral("Atto esente da imposta di bollo")}};
}

QList<QPair<QString, QString>> StatiContratto()
{
    return {{QStringLiteral("B"), QStringLiteral("Bozza")},
            {QStringLiteral("P"), QStringLiteral("Pronto")},
            {QStringLiteral("C"), QStringLiteral("Completato")}};
}

QString ContrattoCaption(const QString& attoDescr, const QString& numero)
{
    const QString t = attoDescr.isEmpty() ? QStringLiteral("Contratto") : attoDescr;
    // Both values are put in by a single arg() call, so a "%2" inside the act description stays as
    // text instead of being replaced by the number. "Contratto" with number 15 gives "Contratto n°
    // 15".
    return numero.isEmpty() ? t : QStringLiteral("%1 n° %2").arg(t, numero);
}

QString SalvareModificheText(const QString& numero, const QString& oggetto)
{
    // The contract is named by its number or, failing that, by the first line of its subject in
    // quotes. With neither, the question names no contract.
    QString what = numero.trimmed();
    if (what.isEmpty()) {
        const QString first = oggetto.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        // A line of 60 characters is shown whole; one of 61 becomes its first 57 and three dots,
        // again 60 in all.
        if (!first.isEmpty())
            what = QLatin1Char('"') + (first.size() > 60 ? first.left(57) + QStringLiteral("...") : first) +
                   QLatin1Char('"');
    }
    return what.isEmpty() ? QStringLiteral("Salvare le modifiche del contratto?")
                          : QStringLiteral("Salvare le modifiche del contratto %1?").arg(what);
}

CloseDecision DecideClose(bool quitWithoutConfirm, bool resultOk)
{
    // Tested first, so closing without confirmation wins even when the result is already OK.
    if (quitWithoutConfirm)
        return CloseDecision::CancelNoQuestion;
    if (resultOk)
        return CloseDecision::CloseNoQuestion;
    return CloseDecision::Ask;
}

CloseOutcome CloseOutcomeOf(ui::Answer answer, const std::function<bool()>& checksPass)
{
    switch (answer) {
    case ui::Answer::Yes:
        // The checks run only for this answer. When they fail the window stays open, so the user
        // can correct the data without losing it.
        return checksPass() ? CloseOutcome::Save : CloseOutcome::Stay;
    case ui::Answer::No:
        return CloseOutcome::Discard;
    // Every answer other than Yes and No keeps the window and its changes.
    default:
        return CloseOutcome::Stay;
    }
}

} // namespace qrv
