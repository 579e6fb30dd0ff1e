/*
 * Manages the rows behind the Mod. 69 dialog. The detail data sets are created once by name in dm,
 * found there afterwards, and reopened on the id of the current Mod. 69 row. EditMod69 drives the
 * flow: it fills a new form or opens the shown frame, hands over to RunRowDialog, then closes the
 * details. Deals of frame C point at frame B rows through MOD69_QC_DA_CAUSA, so the import looks
 * there before it deletes. Direct queries go past the data sets, which have to be reopened to show
 * what those queries changed.
 */
#include "filings/forms/Mod69.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "filings/forms/FormsCommon.h"
#include "filings/forms/TdlgMod69.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/mui/MuiRowDialog.h"

#include <QHash>
#include <initializer_list>

namespace qrv {

namespace {

const QString kMod69Id = QStringLiteral("MOD69_ID");

// The name is the key: a later call returns the data set dm already holds, so callers share one
// cursor. Table and order are put into the SQL as text and must stay constants, while the form id
// is a parameter.
db::DataSet* frameDataSet(const QString& name, const QString& table, const QString& key, const QString& order)
{
    if (db::DataSet* ds = dm->dataSet(name))
        return ds;
    return dm->addDataSet(name,
                          QStringLiteral("select * from %1 where MOD69_ID = :MOD69_ID order by %2").arg(table, order),
                          table, key, Mod69DataSet());
}

// Reopens a detail data set on the parent's key, also for a parent row that
// is still being appended.
void reopenOn(db::DataSet* ds, const QString& param, const QVariant& value)
{
    // The key of the current row is taken before close() and looked up after open(), so a refresh
    // keeps the user's place. A closed or empty data set leaves the key invalid and the search is
    // skipped.
    const QVariant key = ds->isActive() && !ds->isEmpty() ? ds->keyValue() : QVariant();
    ds->close();
    ds->setParam(param, value.isNull() ? QVariant(0) : value);
    ds->open();
    if (key.isValid())
        ds->locateKey(key);
}

int currentMod69Id()
{
    db::DataSet* m = Mod69DataSet();
    return m->isActive() ? m->value(kMod69Id).toInt() : 0;
}

void fill(db::DataSet& qb, const QString& field, const QVariant& value, int maxLength)
{
    // Empty text is stored as null and longer text is cut: with a length of 2, "ROMA" is written
    // as "RO".
    const QString text = value.toString();
    qb.setValue(field, text.isEmpty() ? QVariant() : QVariant(text.left(maxLength)));
}

} // namespace

db::DataSet* Mod69QBDataSet()
{
    return frameDataSet(QStringLiteral("IBttMod69_QB"), QStringLiteral("MOD69_QB"), QStringLiteral("MOD69_QB_ID"),
                        QStringLiteral("NORD, MOD69_QB_ID"));
}

db::DataSet* Mod69QCDataSet()
{
    return frameDataSet(QStringLiteral("IBttMod69_QC"), QStringLiteral("MOD69_QC"), QStringLiteral("MOD69_QC_ID"),
                        QStringLiteral("NORD, MOD69_QC_ID"));
}

db::DataSet* Mod69QDDataSet()
{
    return frameDataSet(QStringLiteral("IBttMod69_QD"), QStringLiteral("MOD69_QD"), QStringLiteral("MOD69_QD_ID"),
                        QStringLiteral("NORD, MOD69_QD_ID"));
}

db::DataSet* Mod69DelegantiDataSet()
{
    return frameDataSet(QStringLiteral("IBttMod69_Deleganti"), QStringLiteral("MOD69_DELEGANTI"),
                        QStringLiteral("MOD69_DELEGANTE_ID"), QStringLiteral("COGNOME, NOME"));
}

db::DataSet* Mod69QCCausaDataSet(bool danti)
{
    // Both lists read the same table, split by TIPO_DA in the where clause, and need separate
    // names because dm finds a data set by name. The outer join keeps a party whose frame-B row is
    // not found, with empty LK_ columns.
    const QString name = danti ? QStringLiteral("IBttMod69_QC_D_Causa") : QStringLiteral("IBttMod69_QC_A_Causa");
    if (db::DataSet* ds = dm->dataSet(name))
        return ds;
    db::DataSet* ds = dm->addDataSet(
        name,
        QStringLiteral("select DC.*, QB.NORD as LK_NORD, QB.DENOM_COGN as LK_DENOMINAZIONE, QB.NOME as LK_NOME, "
                       "QB.COD_FIS as LK_CODFIS from MOD69_QC_DA_CAUSA DC "
                       "left outer join MOD69_QB QB on QB.MOD69_QB_ID = DC.MOD69_QB_ID "
                       "where DC.MOD69_QC_ID = :MOD69_QC_ID and DC.TIPO_DA = '%1' "
                       "order by DC.MOD69_QC_DA_CAUSA_ID")
            .arg(danti ? QLatin1Char('D') : QLatin1Char('A')),
        QStringLiteral("MOD69_QC_DA_CAUSA"), QStringLiteral("MOD69_QC_DA_CAUSA_ID"), Mod69QCDataSet());
    // Gives a new row the TIPO_DA its own query filters on; with the other value it would drop out
    // of this list at the next reopen.
    ds->onNewRecord = [danti](db::DataSet& d) {
        d.setValue(QStringLiteral("TIPO_DA"), danti ? QStringLiteral("D") : QStringLiteral("A"));
    };
    return ds;
}

std::optional<int> Mod69_Get_Num_Ord(const QString& table, int mod69Id)
{
    return NextNumOrd(table, kMod69Id, mod69Id);
}

void Mod69_QC_Open() { reopenOn(Mod69QCDataSet(), kMod69Id, currentMod69Id()); }

void Mod69_QC_Causa_Open()
{
    db::DataSet* qc = Mod69QCDataSet();
    // A deal still being edited supplies its id even when HasCurrentRow() does not accept it;
    // without a deal both lists are opened on 0.
    const QVariant id = HasCurrentRow(qc) || qc->isEditing() ? qc->value(QStringLiteral("MOD69_QC_ID")) : QVariant(0);
    reopenOn(Mod69QCCausaDataSet(true), QStringLiteral("MOD69_QC_ID"), id);
    reopenOn(Mod69QCCausaDataSet(false), QStringLiteral("MOD69_QC_ID"), id);
}

void Mod69_OpenDetail(db::DataSet* ds)
{
    const int id = currentMod69Id();
    // A detail already open on this form is left alone, which spares a query and keeps its
    // position. The parameter is compared and not the rows, so after direct SQL use
    // Mod69_RefreshDetails() instead.
    if (!ds->isActive() || ds->param(kMod69Id).toInt() != id)
        reopenOn(ds, kMod69Id, id);
}

void Mod69_RefreshDetails()
{
    const int id = currentMod69Id();
    reopenOn(Mod69QBDataSet(), kMod69Id, id);
    reopenOn(Mod69QCDataSet(), kMod69Id, id);
    reopenOn(Mod69QDDataSet(), kMod69Id, id);
    reopenOn(Mod69DelegantiDataSet(), kMod69Id, id);
}

bool Mod69QBUsedInQC(int mod69QbId)
{
    // There is no filter on TIPO_DA, so danti and aventi causa count alike. The table is asked
    // because the open lists hold the parties of one deal.
    return db::Query::scalar(dm->Database, dm->Transaction,
                             QStringLiteral("select count(*) as cnt from MOD69_QC_DA_CAUSA where MOD69_QB_ID = :ID"),
                             {{QStringLiteral("ID"), mod69QbId}})
               .toInt() > 0;
}

QString Mod69QBUsedText()
{
    return QStringLiteral("Il soggetto selezionato è utilizzato nel Quadro C - Dati Atto pertanto non può essere "
                          "eliminato.");
}

QString AttualizzaQuestion()
{
    return QStringLiteral("Saranno inseriti automaticamente i soggetti del contratto. Eventuali soggetti inseriti "
                          "manualmente saranno conservati. Sei sicuro di voler attualizzari i soggetti con quelli "
                          "del contratto?");
}

int Mod69_Import_QB(int mod69Id)
{
    db::DataSet* mod69 = Mod69DataSet();
    // A form being appended can leave the data set empty until it is posted, so isEditing() lets
    // it through. With neither a row nor an edit there is no contract to read.
    if (!mod69->isActive() || (mod69->isEmpty() && !mod69->isEditing()))
        return 0;
    const int formId = mod69->value(kMod69Id).toInt();
    const QVariant contrattoId = mod69->value(QStringLiteral("CONTRATTO_ID"));
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;

    // Imported rows a deal still names: contract party -> frame-B row.
    QHash<int, int> kept;
    // CONTRATTO_SOGGETTO_ID > 0 marks an imported row, so rows typed by hand are untouched. The
    // same exists clause picks the rows to keep and, negated, the rows to delete, so the two sets
    // cannot overlap. A kept row whose party has left the contract stays as it was, since the loop
    // below runs over the contract's present parties.
    if (mod69Id > 0) {
        const QString used = QStringLiteral(
            "exists (select 1 from MOD69_QC_DA_CAUSA DC where DC.MOD69_QB_ID = QB.MOD69_QB_ID)");
        db::Query q(d, t,
                    QStringLiteral("select QB.MOD69_QB_ID, QB.CONTRATTO_SOGGETTO_ID from MOD69_QB QB "
                                   "where QB.MOD69_ID = :ID and QB.CONTRATTO_SOGGETTO_ID > 0 and ") + used);
        q.bind(QStringLiteral("ID"), mod69Id).execute();
        while (q.next())
            kept.insert(q.value(1).toInt(), q.value(0).toInt());
        q.close();
        db::Query::exec(d, t,
                        QStringLiteral("delete from MOD69_QB QB where QB.MOD69_ID = :ID and "
                                       "QB.CONTRATTO_SOGGETTO_ID > 0 and not ") + used,
                        {{QStringLiteral("ID"), mod69Id}});
    }

    db::DataSet* qb = Mod69QBDataSet();
    reopenOn(qb, kMod69Id, formId);
    // New rows are numbered after the highest NORD left. If rows 2 (imported, kept) and 5 (typed
    // by hand) remain and the contract has three parties, one of them the kept one, the other two
    // get 6 and 7 and the kept row stays 2.
    int nord = 0;
    for (int r = 0; r < qb->recordCount(); ++r)
        nord = std::max(nord, qb->valueAt(r, qb->fieldIndex(QStringLiteral("NORD"))).toInt());

    db::Query q(d, t,
                QStringLiteral("select CS.CONTRATTO_SOGGETTO_ID, S.* from CONTRATTI_SOGGETTI CS "
                               "join SOGGETTI S on S.SOGGETTO_ID = CS.SOGGETTO_ID "
                               "where CS.CONTRATTO_ID = :C order by CS.CONTRATTO_SOGGETTO_ID"));
    q.bind(QStringLiteral("C"), contrattoId).execute();
    const std::vector<db::Row> parties = q.fetchAll();
    // Column positions are looked up while the query is still open; it is closed before the data
    // set starts writing.
    const auto col = [&q](const char* name) { return q.columnIndex(QString::fromLatin1(name)); };
    const int iCs = 0;
    const int iTipo = col("TIPO_SOGGETTO"), iRag = col("RAG_SOC"), iNome = col("NOME"), iCf = col("COD_FIS"),
              iPiva = col("PIVA"), iNascita = col("DATA_NASCITA"), iSesso = col("SESSO"),
              iCitta = col("CITTA_NASCITA"), iProv = col("PROV_NASCITA"), iEstero = col("STATO_ESTERO_NASCITA"),
              iInd = col("INDIRIZZO_RESID"), iCiv = col("NUMERO_CIVICO_RESID"), iProvR = col("PROV_RESID"),
              iCap = col("CAP_RESID"), iCittaR = col("CITTA_RESID");
    q.close();
    int written = 0;
    for (const db::Row& p : parties) {
        const int cs = p[iCs].toInt();
        // A kept row is edited in place, so its MOD69_QB_ID and NORD hold and the deals naming it
        // stay valid. If it cannot be found, the party is appended as new.
        if (kept.contains(cs) && qb->locateKey(kept.value(cs))) {
            qb->edit();
        } else {
            qb->append();
            qb->setValue(QStringLiteral("NORD"), ++nord);
            qb->setValue(QStringLiteral("CONTRATTO_SOGGETTO_ID"), cs);
        }
        if (p[iTipo].toString() == QStringLiteral("AZIENDA")) {
            fill(*qb, QStringLiteral("DENOM_COGN"), p[iRag], 64);
            qb->setValue(QStringLiteral("NOME"), QString());
            fill(*qb, QStringLiteral("COD_FIS"), p[iPiva], 16);
            // An edited row may still hold personal data from an earlier import, so a company
            // clears it.
            for (const char* f : {"DATA_NASCITA", "COMUNE_SE_NASCITA", "PROV_NASCITA", "SESSO"})
                qb->clearValue(QString::fromLatin1(f));
        } else {
            fill(*qb, QStringLiteral("DENOM_COGN"), p[iRag], 64);
            fill(*qb, QStringLiteral("NOME"), p[iNome], 64);
            fill(*qb, QStringLiteral("COD_FIS"), p[iCf], 16);
            qb->setValue(QStringLiteral("DATA_NASCITA"), p[iNascita]);
            // Without a birth city, blanks included, the place of birth is the foreign state and
            // the province becomes EE.
            if (!p[iCitta].toString().trimmed().isEmpty()) {
                fill(*qb, QStringLiteral("COMUNE_SE_NASCITA"), p[iCitta], 64);
                fill(*qb, QStringLiteral("PROV_NASCITA"), p[iProv], 2);
            } else {
                fill(*qb, QStringLiteral("COMUNE_SE_NASCITA"), p[iEstero], 64);
                qb->setValue(QStringLiteral("PROV_NASCITA"), QStringLiteral("EE"));
            }
            fill(*qb, QStringLiteral("SESSO"), p[iSesso], 1);
        }
        fill(*qb, QStringLiteral("INDIRIZZO_RESID"), p[iInd], 128);
        fill(*qb, QStringLiteral("NCIVICO_RESID"), p[iCiv], 16);
        fill(*qb, QStringLiteral("PROV_RESID"), p[iProvR], 2);
        fill(*qb, QStringLiteral("CAP_RESID"), p[iCap], 8);
        fill(*qb, QStringLiteral("CITTA_RESID"), p[iCittaR], 64);
        qb->post();
        ++written;
    }
    reopenOn(qb, kMod69Id, formId);
    return written;
}

// Works on the list as it stands open, so Mod69_QC_Causa_Open() must have run for the current
// deal. With party 4 already listed, choosing 4 and 9 adds 9 and returns 1.
int Mod69AddCausa(bool danti, const QList<int>& mod69QbIds)
{
    db::DataSet* ds = Mod69QCCausaDataSet(danti);
    int added = 0;
    for (int id : mod69QbIds) {
        if (ds->locate(QStringLiteral("MOD69_QB_ID"), id))
            continue;
        ds->append();
        ds->setValue(QStringLiteral("TIPO_DA"), danti ? QStringLiteral("D") : QStringLiteral("A"));
        ds->setValue(QStringLiteral("MOD69_QB_ID"), id);
        ds->post();
        ++added;
    }
    // The LK_ columns come from the join, so the appended rows get their number and names when the
    // list is read again on the same deal.
    if (added)
        reopenOn(ds, QStringLiteral("MOD69_QC_ID"), ds->param(QStringLiteral("MOD69_QC_ID")));
    return added;
}

void Mod69RemoveQC()
{
    db::DataSet* qc = Mod69QCDataSet();
    if (!HasCurrentRow(qc))
        return;
    // The party rows go first, while the deal's id can still be read from the current row;
    // remove() then takes the deal itself.
    for (const char* tipo : {"D", "A"})
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("delete from MOD69_QC_DA_CAUSA where MOD69_QC_ID = :ID and TIPO_DA = '%1'")
                            .arg(QLatin1String(tipo)),
                        {{QStringLiteral("ID"), qc->value(QStringLiteral("MOD69_QC_ID"))}});
    qc->remove();
}

namespace {

// A field the row must fill, with the name its message gives it.
struct Required {
    const char* field;
    const char* label;
};

// "<label> campo obligatorio" for each required field left blank, in order.
QStringList requiredLines(const QVariantMap& row, std::initializer_list<Required> fields)
{
    // A field missing from the map reads as empty text and counts as blank, as do spaces, so the
    // names listed by the checks must match the column names exactly.
    QStringList l;
    for (const Required& r : fields)
        if (row.value(QString::fromLatin1(r.field)).toString().trimmed().isEmpty())
            l << QString::fromLatin1(r.label) + QStringLiteral(" campo obligatorio");
    return l;
}

} // namespace

QStringList CheckMod69Lines(const QVariantMap& row)
{
    return requiredLines(row, {{"UFF_REG_DENOM", "UFFICIO DEL REGISTRO"}});
}

QStringList CheckMod69QBLines(const QVariantMap& row)
{
    return requiredLines(row, {{"DENOM_COGN", "COGNOME o DENOMINAZIONE o RAGIONE SOCIALE"}});
}

QStringList CheckMod69QCLines(const QVariantMap& row)
{
    return requiredLines(row, {{"CODICE_NEGOZIO", "CODICE NEGOZIO"}});
}

QStringList CheckMod69QDLines(const QVariantMap& row)
{
    return requiredLines(row,
                         {{"CODICE_COMUNE", "CODICE COMUNE"}, {"TU", "TERRENI/URBANI"}, {"IP", "INTERO/PORZIONE"}});
}

QStringList CheckMod69DelegantiLines(const QVariantMap& row)
{
    return requiredLines(row, {{"COGNOME", "COGNOME"}, {"NOME", "NOME"}, {"COD_FIS", "CODICE FISCALE"}});
}

bool EditMod69(bool nuovo, QWidget* parent)
{
    db::DataSet* mod69 = Mod69DataSet();
    if (!mod69->isActive())
        mod69->open();
    if (!nuovo && !HasCurrentRow(mod69))
        return false;
    TdlgMod69 dlg(mod69, parent);
    RowDialogRun run;
    run.dataSet = mod69;
    run.dialog = &dlg;
    run.run = nuovo ? RowRun::Append : RowRun::Edit;
    run.prepare = [mod69, nuovo, &dlg] {
        if (nuovo) {
            // The defaults go in first because the import reads MOD69_ID and CONTRATTO_ID from
            // this row. The 0 makes it skip the replacing of earlier imports.
            SetMod69Defaults(*mod69);
            Mod69_RefreshDetails();
            Mod69_Import_QB(0);
        } else {
            // The frame on the page shown, read when it is not open on the
            // form yet; the others when their page is first shown.
            dlg.OpenShownFrame();
        }
        dlg.LoadRecord();
        return true;
    };
    const bool posted = RunRowDialog(run);
    // The frames were shown by the form only: closed with it, they are read
    // afresh when a form opens again (and a print opens its own).
    dm->CloseFollowers(mod69);
    return posted;
}

} // namespace qrv
