/*
 * Checks that a contract row and its deals hold what the registration envelope needs, and reads
 * the counts and the next group number. MUICheckDati copies the data set's row into a map and
 * hands it, with two counting callbacks, to MUICheckDatiLines, which touches neither database nor
 * windows and returns one line per problem; MUICheckDatiMessage joins them into the text shown.
 * One DetailsPresent query serves both callbacks: its answer is kept from the first call that
 * succeeds. The static routines let a failed query throw, while those working on dm's own
 * transaction turn it into a warning and 0.
 */
#include "core/dm/TdmMui.h"
#include "core/util/MuiText.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"

#include <QDate>
#include <QDateTime>
#include <optional>

namespace qrv {

namespace {

// Blanks and control characters off both ends.
QString trimmed(const QString& text)
{
    // The two scans stop where they meet, so a text of blanks alone ends with first equal to last
    // and gives an empty string. Codes up to 32 count as blank, tabs and line ends included; a
    // no-break space (160) stays, where QString::trimmed would take it off.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

// A missing field and a null one both come out as an empty string, so the checks treat them alike
// as not filled in.
QString text(const QVariantMap& row, const char* field) { return row.value(QLatin1String(field)).toString(); }

// A date after day 0 (30/12/1899).
bool hasDate(const QVariant& v)
{
    // A date-time is cut to its date before the comparison, so 30/12/1899 at any hour still counts
    // as no date. Null or unreadable values give an invalid QDate and fail the first test.
    const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
    return d.isValid() && d > QDate(1899, 12, 30);
}

// Turns a failed count into a warning naming the routine, with 0 as the answer. The caller cannot
// tell that 0 from a true one, so in the check a failure also adds the line for the missing
// detail.
int countOrWarn(const char* routine, const std::function<int()>& count)
{
    try {
        return count();
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("Errore durante la chiamata %1.").arg(QLatin1String(routine)));
        return 0;
    }
}

} // namespace

// Each broken rule adds its line and the check goes on, so the user gets the whole list at once.
// An empty list means the row passes.
QStringList MUICheckDatiLines(const QVariantMap& row, const std::function<int()>& countNegozi,
                              const std::function<int(const QString& tipo)>& countDA)
{
    QStringList lines;
    if (trimmed(text(row, "NUMERO_CONTRATTO")).isEmpty())
        lines << QStringLiteral("DATI IDENTIFICATIVI: Numero repertorio/contratto campo obbligatorio;");
    if (trimmed(text(row, "MUI_REPERTORIO_N2")).isEmpty())
        lines << QStringLiteral("DATI IDENTIFICATIVI: Secondo numero repertorio campo obbligatorio (indicare "
                                "l'anno a cui si riferisce il contratto);");
    if (!hasDate(row.value(QStringLiteral("DATA_CONTRATTO"))))
        lines << QStringLiteral("DATI IDENTIFICATIVI: Data dell'atto;");
    if (trimmed(text(row, "MUI_ATTO_DESCR_C128T")).isEmpty())
        lines << QStringLiteral("DATI GENERALI: Descrizione Atto campo obbligatorio;");
    if (trimmed(text(row, "MUI_TIPO_BOLLO")).isEmpty())
        lines << QStringLiteral("DATI GENERALI: Tipo Bollo;");
    if (trimmed(text(row, "MUI_ELABORAZIONE")).isEmpty())
        lines << QStringLiteral("DATI GENERALI: Destinazione campo obbligatorio;");
    if (text(row, "MUI_ALLEGA_TITOLO_FIRMATO") == QLatin1String("S")) {
        // The literals are compared exactly, so the extension has to come back from
        // GetDocumentFileExt in upper case and with its dot to pass.
        const QString ext = GetDocumentFileExt(text(row, "FILE_FIRMATO_CONTRATTO_NOME"));
        if (ext != QLatin1String(".PDF") && ext != QLatin1String(".TIFF"))
            lines << QStringLiteral("DATI DEL CONTRATTO: il Titolo firmato deve essere del formato PDF oppure TIFF;");
    }
    // toInt gives 0 for a null or missing field, so both fall under the same test as an id that
    // names nobody.
    if (row.value(QStringLiteral("SEGRETARIO_ID")).toInt() <= 0)
        lines << QStringLiteral("DATI SEGRETARIO: Segretario campo obbligatorio;");
    if (text(row, "RICHIEDENTE_ENDIS") == QLatin1String("S") && row.value(QStringLiteral("RICHIEDENTE_ID")).toInt() <= 0)
        lines << QStringLiteral("DATI SEGRETARIO:  Richiedente campo obbligatorio;");
    // Without deals there are no parties to look for: only the missing deal code is told and
    // countDA is not called. With deals both sides are asked, and each can add its own line.
    if (countNegozi() > 0) {
        if (countDA(QStringLiteral("D")) <= 0)
            lines << QStringLiteral("REGISTRAZIONE E LIQUIDAZIONE: Nessun soggetto danti causa;");
        if (countDA(QStringLiteral("A")) <= 0)
            lines << QStringLiteral("REGISTRAZIONE E LIQUIDAZIONE: Nessun soggetto aventi causa;");
    } else {
        lines << QStringLiteral("REGISTRAZIONE E LIQUIDAZIONE: Codice negozio campo obbligatorio;");
    }
    const QString testo = text(row, "TESTO_ATTO");
    // The limit itself is still too short: 64 characters after trimming give the line, 65 pass.
    // Blanks inside the text count.
    if (trimmed(testo).size() <= kTestoAttoMinChars) {
        lines << QStringLiteral("TESTO DELL'ATTO: Testo dell'atto campo obbligatorio");
    } else {
        // Reached only by a text that is long enough, so at most one of the two deed lines
        // appears. The characters are counted on the untrimmed text.
        int lower = 0, accented = 0, special = 0;
        if (!CountTestoAttoChars(testo, lower, accented, special))
            lines << QStringLiteral("TESTO DELL'ATTO: Testo dell'atto, caratteri non ammessi (%1 minuscoli, %2 "
                                    "Accentati e %3 Speciali)")
                         .arg(lower)
                         .arg(accented)
                         .arg(special);
    }
    return lines;
}

QString MUICheckDatiMessage(const QString& numeroContratto, const QStringList& lines)
{
    QString body;
    for (const QString& l : lines)
        body += QLatin1Char('\r') + l;
    // The number goes into the heading before the body is joined on, so a percent sign with digits
    // in a problem line is not taken for a placeholder.
    return QStringLiteral("Contratto nr. %1, sono state rilevate le seguenti segnalazioni:").arg(numeroContratto) +
           QLatin1Char('\r') + body;
}

// Deals are tied to the contract through their groups, hence the join; a contract whose groups are
// all empty counts 0.
int TdmMui::CountNegozi(db::Database& db, db::Transaction& tr, int contrattoId)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from MUI_NEGOZI N "
                                            "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                                            "where G.CONTRATTO_ID = :C"),
                             {{QStringLiteral("C"), contrattoId}})
        .toInt();
}

// Counts rows of MUI_NEGOZI_DA, not distinct subjects: one entered on two deals of the contract
// counts twice.
int TdmMui::CountSoggettiDA(db::Database& db, db::Transaction& tr, const QString& tipo, int contrattoId)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from MUI_NEGOZI_DA DA "
                                            "join MUI_NEGOZI N on N.MUI_NEGOZIO_ID = DA.MUI_NEGOZIO_ID "
                                            "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                                            "where G.CONTRATTO_ID = :C and DA.TIPO_DA = :T"),
                             {{QStringLiteral("C"), contrattoId}, {QStringLiteral("T"), tipo}})
        .toInt();
}

int TdmMui::Contratti_MUIGruppi_Num(int AContrattoID)
{
    try {
        // MAX is null for a contract without groups, which gives 0 + 1 = 1; with groups 1, 2 and 5
        // the answer is 6, as gaps are not filled. The number is read, not reserved: until a group
        // is posted with it, a second call can give the same one.
        const QVariant v = db::Query::scalar(
            dm->Database, dm->Transaction,
            QStringLiteral("select MAX(CODICE_PROGR) as new_prog from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :C"),
            {{QStringLiteral("C"), AContrattoID}});
        return (v.isNull() ? 0 : v.toInt()) + 1;
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("Errore durante la chiamata Contratti_MUIGruppi_Num."));
        return 0;
    }
}

int TdmMui::MUIGetCountNegozi(int AContrattoID)
{
    return countOrWarn("MUIGetCountNegozi",
                       [&] { return CountNegozi(dm->Database, dm->Transaction, AContrattoID); });
}

int TdmMui::MUIGetCountSoggettiDA(const QString& ATipo, int AContrattoID)
{
    return countOrWarn("MUIGetCountSoggettiDA",
                       [&] { return CountSoggettiDA(dm->Database, dm->Transaction, ATipo, AContrattoID); });
}

ContractDetailsPresent TdmMui::DetailsPresent(db::Database& db, db::Transaction& tr, int contrattoId)
{
    // One integer, a bit for each kind of detail that exists.
    static const QString deals = QStringLiteral(
        "from MUI_NEGOZI N join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
        "where G.CONTRATTO_ID = :C");
    // Ends at the equals sign so that the quoted letter can follow directly: %2'D' and %2'A' below
    // share this text.
    static const QString parties = QStringLiteral(
        "from MUI_NEGOZI_DA DA join MUI_NEGOZI N on N.MUI_NEGOZIO_ID = DA.MUI_NEGOZIO_ID "
        "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
        "where G.CONTRATTO_ID = :C and DA.TIPO_DA = ");
    // Each exists adds its own power of two, so the sum can be taken apart again: parties, deals
    // and danti without aventi give 1 + 2 + 4 = 7. RDB$DATABASE is Firebird's one-row system
    // table, so the select yields a single row.
    static const QString sql =
        QStringLiteral("select iif(exists(select 1 from CONTRATTI_SOGGETTI where CONTRATTO_ID = :C), 1, 0) "
                       "+ iif(exists(select 1 %1), 2, 0) + iif(exists(select 1 %2'D'), 4, 0) "
                       "+ iif(exists(select 1 %2'A'), 8, 0) from RDB$DATABASE")
            .arg(deals, parties);
    const int bits =
        db::Query::singleInteger(db, tr, sql, {{QStringLiteral("C"), contrattoId}}).value_or(QVariant(0)).toInt();
    // The values follow the order of the struct's members; moving a member there without changing
    // this line would mix up the answers without a compile error.
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

bool TdmMui::MUICheckDati(db::DataSet* ADataSet)
{
    // Tested here as well as in the overload, because the reference below is taken before that
    // call.
    if (!ADataSet || !ADataSet->isActive())
        return false;
    db::DataSet& ds = *ADataSet;
    // The contract's id is read when the callback runs. Capturing the local reference is sound
    // because the overload uses the callback only before it returns.
    return MUICheckDati(ADataSet, [&ds] {
        return DetailsPresent(ds.database(), ds.transaction(), ds.asInt(QStringLiteral("CONTRATTO_ID")));
    });
}

bool TdmMui::MUICheckDati(db::DataSet* ADataSet, const std::function<ContractDetailsPresent()>& details)
{
    // A closed set, or one on no record and not being edited, answers false without a message.
    // isEditing lets through a row that has no record number yet.
    if (!ADataSet || !ADataSet->isActive() || (ADataSet->recNo() < 0 && !ADataSet->isEditing()))
        return false;
    db::DataSet& ds = *ADataSet;
    QVariantMap row;
    for (const QString& f : ds.fieldNames())
        row.insert(f, ds.value(f));
    // Asked once, when the check first needs it; a failure is told as the
    // deals' count's was, and counts as no deal (the parties are then not
    // asked).
    std::optional<ContractDetailsPresent> present;
    const QStringList lines = MUICheckDatiLines(
        row,
        [&] {
            return countOrWarn("MUIGetCountNegozi", [&] {
                // Assigned only once details() has returned, so a failure leaves present empty.
                // The 1 or 0 stands in for the count, as the check only asks whether it is above
                // 0.
                present = details();
                return present->deals ? 1 : 0;
            });
        },
        [&](const QString& tipo) {
            return countOrWarn("MUIGetCountSoggettiDA", [&] {
                // MUICheckDatiLines asks for the deals first, so present is normally filled by
                // now; the test keeps the callback right if the parties were asked first.
                if (!present)
                    present = details();
                return (tipo == QLatin1String("D") ? present->danti : present->aventi) ? 1 : 0;
            });
        });
    if (lines.isEmpty())
        return true;
    ui::showWarning(MUICheckDatiMessage(ds.asString(QStringLiteral("NUMERO_CONTRATTO")), lines));
    return false;
}

} // namespace qrv
