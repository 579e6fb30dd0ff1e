/*
 * Registers the party and attachment data sets with the data module on first use, both driven by
 * the contract data set, and keeps their joined LK_ columns in step when a row's key changes. The
 * joins fill those columns on reading; the refresh functions fill them again for a row being
 * edited. Attachment types come from a list held in two file-level variables, which the editor
 * switches on and off and which both the type list and the attachment refresh use.
 */
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"

#include <optional>

namespace qrv {

namespace {

// Each name serves both to find a data set and to register it, so a second call returns the same
// object instead of adding another.
const QString kSoggettiName = QStringLiteral("IBttContrattiSoggetti");
const QString kAllegatiName = QStringLiteral("IBttContrattiAllegati");

// Reads one row of a look-up table by key on the data set's transaction and
// writes the named columns into the look-up fields of the current row; an
// empty key, or a key that finds nothing, empties them.
void fillLookups(db::DataSet& ds, const QString& keyField, const QString& sql,
                 const QList<QPair<QString, QString>>& columnToField)
{
    // A null key and a key of 0 both mean that nothing is chosen: the query is skipped and found
    // stays empty.
    const QVariant key = ds.value(keyField);
    QVariantMap found;
    if (!key.isNull() && key.toInt() != 0) {
        db::Query q(ds.database(), ds.transaction(), sql);
        q.bind(QStringLiteral("K"), key);
        q.execute();
        if (q.next())
            for (const auto& pair : columnToField)
                found.insert(pair.first, q.value(pair.first));
        q.close();
    }
    // Every listed field is written, found or not. A column missing from the map yields an invalid
    // QVariant, which clears what the previous key had left there.
    for (const auto& [column, field] : columnToField)
        ds.setValue(field, found.value(column));
}

} // namespace

db::DataSet* ContrattiSoggettiDataSet()
{
    if (db::DataSet* ds = dm->dataSet(kSoggettiName))
        return ds;
    // The outer join keeps a party row in the list even when its SOGGETTO_ID matches no SOGGETTI
    // row; its LK_ columns are then null. An alias changed here must change in
    // RefreshSoggettoLookups too.
    return dm->addDataSet(
        kSoggettiName,
        QStringLiteral("select CS.*, S.RAG_SOC as LK_SOGGETTO, S.NOME as LK_SOGGETTO_NOME, "
                       "S.TIPO_SOGGETTO as LK_SOGGETTO_TIPO, S.COD_FIS as LK_SOGGETTO_CODFIS, "
                       "S.PIVA as LK_SOGGETTO_PIVA from CONTRATTI_SOGGETTI CS "
                       "left outer join SOGGETTI S on S.SOGGETTO_ID = CS.SOGGETTO_ID "
                       "where CS.CONTRATTO_ID = :CONTRATTO_ID order by CS.CONTRATTO_SOGGETTO_ID"),
        QStringLiteral("CONTRATTI_SOGGETTI"), QStringLiteral("CONTRATTO_SOGGETTO_ID"), dm->ContrattiDataSet());
}

db::DataSet* ContrattiAllegatiDataSet()
{
    if (db::DataSet* ds = dm->dataSet(kAllegatiName))
        return ds;
    return dm->addDataSet(
        kAllegatiName,
        QStringLiteral("select CA.*, TA.DESCRIZIONE as LK_TIP_ALLEGATO, TA.CODICE_MUI as LK_MUI_COD "
                       "from CONTRATTI_ALLEGATI CA "
                       "left outer join TIP_ALLEGATI TA on TA.TIP_ALLEGATO_ID = CA.TIP_ALLEGATO_ID "
                       "where CA.CONTRATTO_ID = :CONTRATTO_ID order by CA.CONTRATTO_ALLEGATO_ID"),
        QStringLiteral("CONTRATTI_ALLEGATI"), QStringLiteral("CONTRATTO_ALLEGATO_ID"), dm->ContrattiDataSet());
}

void RefreshSoggettoLookups(db::DataSet& ds)
{
    fillLookups(ds, QStringLiteral("SOGGETTO_ID"),
                QStringLiteral("select RAG_SOC, NOME, TIPO_SOGGETTO, COD_FIS, PIVA from SOGGETTI "
                               "where SOGGETTO_ID = :K"),
                {{QStringLiteral("RAG_SOC"), QStringLiteral("LK_SOGGETTO")},
                 {QStringLiteral("NOME"), QStringLiteral("LK_SOGGETTO_NOME")},
                 {QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("LK_SOGGETTO_TIPO")},
                 {QStringLiteral("COD_FIS"), QStringLiteral("LK_SOGGETTO_CODFIS")},
                 {QStringLiteral("PIVA"), QStringLiteral("LK_SOGGETTO_PIVA")}});
}

namespace {

bool keepTipi = false;
// No value means not read yet, whereas an empty list is a completed read that found no types and
// is not repeated.
std::optional<QList<TipoAllegato>> keptTipi;

} // namespace

QList<TipoAllegato> TipiAllegato()
{
    if (keepTipi && keptTipi)
        return *keptTipi;
    QList<TipoAllegato> out;
    // The loop below reads by position, so the column order here must stay id, description, code.
    // The code remains a QVariant, which lets a null one stay null.
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI from TIP_ALLEGATI "
                               "order by DESCRIZIONE"));
    q.execute();
    while (q.next())
        out.append({q.value(0).toInt(), q.value(1).toString(), q.value(2)});
    q.close();
    if (keepTipi)
        keptTipi = out;
    return out;
}

void KeepTipiAllegato(bool on)
{
    // The reset applies in both directions, so an editor being opened starts with a fresh read and
    // not with a list from an earlier one.
    keepTipi = on;
    keptTipi.reset();
}

void ForgetTipiAllegato() { keptTipi.reset(); }

void RefreshTipAllegatoLookups(db::DataSet& ds)
{
    // While an editor is open the types it keeps hold the look-ups (the
    // attachment dialog lists them all the same): one read serves both.
    if (keepTipi) {
        // A null id becomes 0, which the test in the loop refuses, so an empty choice goes on to
        // fillLookups and has its look-ups cleared there.
        const int id = ds.value(QStringLiteral("TIP_ALLEGATO_ID")).toInt();
        for (const TipoAllegato& t : TipiAllegato()) {
            if (id != 0 && t.id == id) {
                ds.setValue(QStringLiteral("LK_TIP_ALLEGATO"), t.descrizione);
                ds.setValue(QStringLiteral("LK_MUI_COD"), t.codiceMui);
                return;
            }
        }
    }
    // Reached when no list is kept, when the row has no type, or when the kept list lacks its id.
    // With id 7 chosen and only 3 and 5 kept, for example, the table itself is asked before the
    // fields are emptied.
    fillLookups(ds, QStringLiteral("TIP_ALLEGATO_ID"),
                QStringLiteral("select DESCRIZIONE, CODICE_MUI from TIP_ALLEGATI where TIP_ALLEGATO_ID = :K"),
                {{QStringLiteral("DESCRIZIONE"), QStringLiteral("LK_TIP_ALLEGATO")},
                 {QStringLiteral("CODICE_MUI"), QStringLiteral("LK_MUI_COD")}});
}

} // namespace qrv
