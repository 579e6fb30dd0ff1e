/*
 * Deletes the current row of a data set together with the rows and stored documents that depend on
 * it, in three ways. Simple deletes pass a chain of guards, ask the user and commit on their own.
 * Deletes with documents commit the main database and the file storage as one. The Mod. 69 and MUI
 * deletes only run their steps and answer false on failure, leaving commit or rollback to the
 * caller. Helpers signal failure by throwing, and the outer functions turn that into false;
 * details go before the row they hang on, because their ids are read from it.
 */
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/ui/UiSeams.h"

#include <QtDebug>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qrv {

namespace {

const QString kInfo = QStringLiteral("Informazioni");
const QString kDeleteFailed = QStringLiteral("Errore durante l'eliminazione. Operazione annullata.");

// A step of a cascade that answered "failed" rather than throwing.
struct StepFailed : std::runtime_error {
    // Being a std::runtime_error, it is also caught by handlers of std::exception: documentDelete
    // relies on that, while cascade catches it first and returns without a log line.
    StepFailed() : std::runtime_error("delete step failed") {}
};

// Gives null when there is no data module; hasCurrentRow accepts that, so callers need only the
// one test.
db::DataSet* named(const char* name) { return dm ? dm->dataSet(QString::fromLatin1(name)) : nullptr; }

bool hasCurrentRow(const db::DataSet* ds) { return ds && ds->isActive() && !ds->isEmpty() && ds->recNo() >= 0; }

// Runs a statement on the main connection; values always bound.
void exec(const QString& sql, const QVariantMap& params)
{
    // Nothing is committed here: the statement stays pending in the main transaction until the
    // outer function or its caller ends it.
    db::Query::exec(dm->Database, dm->Transaction, sql, params);
}

// The integer first column of every row of a select.
std::vector<int> ids(const QString& sql, const QVariantMap& params)
{
    db::Query q(dm->Database, dm->Transaction, sql);
    for (auto it = params.begin(); it != params.end(); ++it)
        q.bind(it.key(), it.value());
    std::vector<int> out;
    // All rows are fetched before the list is returned, so callers can delete from the same table
    // while they walk through it.
    for (const auto& row : q.fetchAll())
        out.push_back(row.value(0).toInt());
    return out;
}

// A parameter map with a single entry, for the many statements that bind one id.
QVariantMap id(const QString& name, const QVariant& value) { return {{name, value}}; }

// Removes one stored document of the record's year. An id of 0 or one that
// is not in the year's database is no failure; a failed delete is.
using DocumentDeleter = std::function<void(int fileId)>;

DocumentDeleter storageDeleter(bool storageReady)
{
    // The flag is captured by value because the function outlives this call, while dm and its
    // storage are looked up at each use.
    return [storageReady](int fileId) {
        // A column without a document reads as 0 and passes here, even when the storage is not
        // ready.
        if (fileId <= 0)
            return;
        // Only a negative answer from DeleteBlobFile is a failure. A real document with no storage
        // ready also fails, which stops the cascade before its row is lost.
        if (!storageReady || !dm->FileStorage || dm->FileStorage->DeleteBlobFile(fileId) < 0)
            throw StepFailed();
    };
}

// --- cascades (throw on the first failure)

void deleteNegozioRows(int negozioId)
{
    // One statement run twice, for TIPO_DA D and A. The row in MUI_NEGOZI itself is left to the
    // caller, which deletes it by SQL or through its data set.
    const QString da = QStringLiteral("delete from MUI_NEGOZI_DA where MUI_NEGOZIO_ID = :ID and TIPO_DA = :T");
    exec(da, {{QStringLiteral("ID"), negozioId}, {QStringLiteral("T"), QStringLiteral("D")}});
    exec(da, {{QStringLiteral("ID"), negozioId}, {QStringLiteral("T"), QStringLiteral("A")}});
    exec(QStringLiteral("delete from MUI_NEGOZI_TASS where MUI_NEGOZIO_ID = :ID"), id("ID", negozioId));
}

void deleteGruppoDeals(int gruppoId)
{
    for (int negozio : ids(QStringLiteral("select MUI_NEGOZIO_ID from MUI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :ID "
                                          "order by MUI_NEGOZIO_ID"),
                           id("ID", gruppoId))) {
        // Detail rows first, then the row whose id they carry. The group's own row is left to the
        // caller.
        deleteNegozioRows(negozio);
        exec(QStringLiteral("delete from MUI_NEGOZI where MUI_NEGOZIO_ID = :ID"), id("ID", negozio));
    }
}

void deleteGruppiNegozi(int contrattoId)
{
    for (int gruppo : ids(QStringLiteral("select MUI_GRUPPI_NEGOZI_ID from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :ID "
                                         "order by MUI_GRUPPI_NEGOZI_ID"),
                          id("ID", contrattoId))) {
        // The same pattern one level up: each group is emptied down to its lowest details before
        // its own row goes.
        deleteGruppoDeals(gruppo);
        exec(QStringLiteral("delete from MUI_GRUPPI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :ID"), id("ID", gruppo));
    }
}

// One Mod. 69 form without its own row: delegators, frames B, C (with the
// danti and aventi causa) and D, then its two receipts.
void deleteMod69Parts(int mod69Id, int receiptFd, int receiptNfd, const DocumentDeleter& deleteDocument)
{
    exec(QStringLiteral("delete from MOD69_DELEGANTI where MOD69_ID = :ID"), id("ID", mod69Id));
    exec(QStringLiteral("delete from MOD69_QB where MOD69_ID = :ID"), id("ID", mod69Id));
    const QString causa = QStringLiteral("delete from MOD69_QC_DA_CAUSA where MOD69_QC_ID = :ID and TIPO_DA = :T");
    // Each frame C has rows of its own, linked by MOD69_QC_ID, so the frames are taken one by one
    // instead of with a single delete by form.
    for (int qc : ids(QStringLiteral("select MOD69_QC_ID from MOD69_QC where MOD69_ID = :ID order by MOD69_QC_ID"),
                      id("ID", mod69Id))) {
        exec(causa, {{QStringLiteral("ID"), qc}, {QStringLiteral("T"), QStringLiteral("D")}});
        exec(causa, {{QStringLiteral("ID"), qc}, {QStringLiteral("T"), QStringLiteral("A")}});
        exec(QStringLiteral("delete from MOD69_QC where MOD69_QC_ID = :ID"), id("ID", qc));
    }
    exec(QStringLiteral("delete from MOD69_QD where MOD69_ID = :ID"), id("ID", mod69Id));
    // The receipts' ids come in as arguments, since this function does not read the form's row. An
    // id of 0 means no receipt and is passed over.
    deleteDocument(receiptFd);
    deleteDocument(receiptNfd);
}

void deleteMod69Forms(int contrattoId, const DocumentDeleter& deleteDocument)
{
    // Reads both receipt ids along with the form's id, because they are gone once the row is
    // deleted.
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select MOD69_ID, UFF_REG_FILE_RICEVUTA_FD_ID, UFF_REG_FILE_RICEVUTA_NFD_ID "
                               "from MOD69 where CONTRATTO_ID = :ID order by MOD69_ID"));
    q.bind(QStringLiteral("ID"), contrattoId);
    for (const auto& form : q.fetchAll()) {
        const int mod69 = form.value(0).toInt();
        deleteMod69Parts(mod69, form.value(1).toInt(), form.value(2).toInt(), deleteDocument);
        // Only after its parts, which are found by this MOD69_ID.
        exec(QStringLiteral("delete from MOD69 where MOD69_ID = :ID"), id("ID", mod69));
    }
}

// Every detail and document of a contract, in this order: attachments with
// their documents, parties, Mod. 69 forms, deal groups, F23 forms, the
// contract's own four documents. The contract row itself is left.
void deleteContrattoDetails(const db::DataSet& contratti, const DocumentDeleter& deleteDocument)
{
    const int contrattoId = contratti.asInt(QStringLiteral("CONTRATTO_ID"));
    {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select CONTRATTO_ALLEGATO_ID, FILE_ID from CONTRATTI_ALLEGATI "
                                   "where CONTRATTO_ID = :ID order by CONTRATTO_ALLEGATO_ID"));
        q.bind(QStringLiteral("ID"), contrattoId);
        // FILE_ID was fetched with the row, so the document can go first; if that fails the
        // exception leaves the attachment's row undeleted.
        for (const auto& att : q.fetchAll()) {
            deleteDocument(att.value(1).toInt());
            exec(QStringLiteral("delete from CONTRATTI_ALLEGATI where CONTRATTO_ALLEGATO_ID = :ID"),
                 id("ID", att.value(0)));
        }
    }
    exec(QStringLiteral("delete from CONTRATTI_SOGGETTI where CONTRATTO_ID = :ID"), id("ID", contrattoId));
    deleteMod69Forms(contrattoId, deleteDocument);
    deleteGruppiNegozi(contrattoId);
    // The F23 forms hold no documents here, so only their MODF23_TRIBUTI rows are removed before
    // each form.
    for (int f23 : ids(QStringLiteral("select MODF23_ID from MODF23 where CONTRATTO_ID = :ID order by MODF23_ID"),
                       id("ID", contrattoId))) {
        exec(QStringLiteral("delete from MODF23_TRIBUTI where MODF23_ID = :ID"), id("ID", f23));
        exec(QStringLiteral("delete from MODF23 where MODF23_ID = :ID"), id("ID", f23));
    }
    // These ids are read from the data set's current row, so this must run before the contract's
    // row is removed.
    for (const char* slot : {"FILE_FIRMATO_CONTRATTO_ID", "FILE_ORIGINALE_CONTRATTO_ID", "TRASCR_RICEVUTA_FILE_FD_ID",
                             "TRASCR_RICEVUTA_FILE_NFD_ID"})
        deleteDocument(contratti.asInt(QString::fromLatin1(slot)));
}

// Runs a cascade for a caller that owns the transactions: false at the first failure.
bool cascade(const char* what, const std::function<void()>& steps)
{
    // Nothing is rolled back here. Steps that ran before the failure stay pending in the
    // transaction, so a caller that gets false has to roll back.
    try {
        steps();
        return true;
    } catch (const StepFailed&) {
        return false;
    } catch (const std::exception& e) {
        qWarning("%s: %s", what, e.what());
        return false;
    }
}

template <class F>
void absorb(const char* what, F&& step)
{
    // For clean-up after a failed delete: an error is logged and swallowed, so that the remaining
    // clean-up steps and the warning to the user still come.
    try {
        step();
    } catch (const std::exception& e) {
        qWarning("delete: %s failed: %s", what, e.what());
    }
}


// --- the simple guarded delete

struct SimpleDelete {
    // The Delete functions fill this structure by position, so fields must keep their order and a
    // new one belongs at the end with a default.
    db::DataSet* dataSet;
    const char* inUseTable;    // nullptr: no in-use test
    const char* inUseColumn;
    // Shown only when the in-use test finds a reference; it stays empty where inUseTable is null.
    QString refusal;
    QString confirmation;
    QString lockText;
    QString builtInRefusal;    // not empty: refuse rows with a CODICE_INTERNO
    const char* itemsTable = nullptr;   // detail rows removed first (table, link column)
    const char* itemsColumn = nullptr;
    // Not null: refuse the row the authority's configuration names under
    // this CONF key (its VAL_INT), with confRefusal.
    const char* confParam = nullptr;
    QString confRefusal = {};
};

// Whether the CONF key names the row; empty, after a warning, when it
// cannot be read (the delete is then refused).
std::optional<bool> NamedByConf(const char* param, int id)
{
    try {
        // A key that is missing from CONF, or names another row, counts 0 and gives false.
        const QVariant cnt = db::Query::scalar(
            dm->Database, dm->Transaction,
            QStringLiteral("select Count(*) from CONF where PARAM = :P and VAL_INT = :ID"),
            {{QStringLiteral("P"), QString::fromLatin1(param)}, {QStringLiteral("ID"), id}});
        return cnt.toLongLong() > 0;
    } catch (const std::exception& e) {
        qWarning("NamedByConf: %s", e.what());
        ui::showWarning(QStringLiteral("Errore durante la lettura dei dati dell'Ente."));
        return std::nullopt;
    }
}

// The guards run from configuration to references to built-in rows, and the first that refuses
// ends the delete. The user is asked only once none of them objects.
bool simpleDelete(const SimpleDelete& s)
{
    db::DataSet* ds = s.dataSet;
    if (!hasCurrentRow(ds))
        return false;
    // Taken now because it is needed after the row has left the data set, to find it again
    // following a rollback.
    const QVariant key = ds->value(ds->keyField());
    if (s.confParam) {
        const std::optional<bool> named = NamedByConf(s.confParam, key.toInt());
        if (!named)
            return false;
        if (*named) {
            ui::showInfo(s.confRefusal, kInfo);
            return false;
        }
    }
    if (s.inUseTable) {
        const std::optional<bool> inUse = CheckIfInUse(QString::fromLatin1(s.inUseTable),
                                                       QString::fromLatin1(s.inUseColumn), key.toInt());
        if (!inUse)
            return false;  // could not tell: the row may be in use
        if (*inUse) {
            ui::showInfo(s.refusal, kInfo);
            return false;
        }
    }
    // CODICE_INTERNO is read only when a refusal text is set, so data sets of other tables need no
    // such column.
    if (!s.builtInRefusal.isEmpty() && !ds->asString(QStringLiteral("CODICE_INTERNO")).trimmed().isEmpty()) {
        ui::showInfo(s.builtInRefusal, kInfo);
        return false;
    }
    if (!ui::askYesNo(s.confirmation, kInfo))
        return false;
    // Probed after the question, which may stay open for a long time while another user takes the
    // row. A failed probe ends the delete without a message from here.
    switch (ProbeRowLock(*ds)) {
    case TRowLockProbe::Free: break;
    case TRowLockProbe::Locked: ui::showInfo(s.lockText, kInfo); return false;
    case TRowLockProbe::Failed: return false;
    }
    db::Transaction& tr = ds->transaction();
    try {
        // Commits what was pending before, so that a later rollback undoes this delete alone. The
        // retaining form keeps the transaction and its open data sets alive.
        tr.commitRetaining();
        if (s.itemsTable)
            db::Query::exec(ds->database(), tr,
                            QStringLiteral("delete from %1 where %2 = :ID")
                                .arg(QString::fromLatin1(s.itemsTable), QString::fromLatin1(s.itemsColumn)),
                            id("ID", key));
        // In the same transaction as the detail rows above, so both disappear or both stay.
        ds->remove();
        tr.commitRetaining();
        return true;
    } catch (const std::exception& e) {
        qWarning("delete from %s: %s", qPrintable(ds->tableName()), e.what());
        // The rollback comes before the data set is put back, since the row has to exist in the
        // database again to be found.
        absorb("rollback", [&] { tr.rollbackRetaining(); });
        RestoreDeletedRow(*ds, key);
        ui::showWarning(kDeleteFailed);
        return false;
    }
}

// --- deletes that also remove stored documents

struct DocumentDelete {
    // Filled by position, like SimpleDelete.
    db::DataSet* dataSet;
    QString lockText;
    QString errorText;
    // Runs while the row is still current, so it can read ids from it. It reports failure by
    // throwing; returning normally lets the delete go on.
    std::function<void(db::DataSet&, const DocumentDeleter&)> details;
};

// The caller must have checked that there is a current row and have asked the user, as neither is
// done here.
bool documentDelete(const DocumentDelete& d)
{
    db::DataSet* ds = d.dataSet;
    switch (ProbeRowLock(*ds)) {
    case TRowLockProbe::Free: break;
    case TRowLockProbe::Locked: ui::showInfo(d.lockText, kInfo); return false;
    case TRowLockProbe::Failed: return false;
    }
    // Held in an optional so that the wait cursor can be ended early, before the warning window
    // opens in the failure branch.
    std::optional<ui::WaitCursorGuard> wait(std::in_place);
    const QVariant key = ds->value(ds->keyField());
    // An empty DBYEAR reads as 0, which counts as no year.
    const int year = ds->asInt(QStringLiteral("DBYEAR"));
    db::Transaction& tr = ds->transaction();
    TFileStorageManager* fs = dm->FileStorage.get();
    try {
        // Earlier pending work is committed first, so that a failure further down takes back only
        // this delete.
        tr.commitRetaining();
        // Documents live in the database of the record's year; a record
        // without a year can only be deleted when it has no documents.
        bool storageReady = false;
        // With year 0 the storage stays unready: a record whose document ids are all 0 goes
        // through, while one with document 12 throws in the deleter and everything is rolled back.
        if (year > 0 && fs) {
            // The year's database is selected before the transaction begins, and none is begun
            // when the selection fails.
            if (!fs->SelectDB(year) || !fs->BeginTrans())
                throw StepFailed();
            storageReady = true;
        }
        d.details(*ds, storageDeleter(storageReady));
        ds->remove();
        // The row and its documents go as one: both databases commit
        // together (two-phase) or neither does.
        if (fs) {
            // A refused commit is turned into an exception and so takes the same way back as a
            // failed statement. Its text goes to the log; the user sees errorText.
            if (!fs->CommitTransWith(tr))
                throw std::runtime_error(fs->LastCommitError.toStdString());
        } else {
            tr.commitRetaining();
        }
        return true;
    } catch (const std::exception& e) {
        qWarning("delete from %s: %s", qPrintable(ds->tableName()), e.what());
        // Each step is absorbed on its own, so a storage that fails to roll back does not keep the
        // main transaction from doing so.
        if (fs)
            absorb("file storage rollback", [&] { fs->RollbackTrans(); });
        absorb("rollback", [&] { tr.rollbackRetaining(); });
        RestoreDeletedRow(*ds, key);
        wait.reset();
        ui::showWarning(d.errorText);
        return false;
    }
}

} // namespace

// Puts the data set back on the row after a rollback. Errors are only logged, since the callers
// are already handling a failure and still have a warning to show.
void RestoreDeletedRow(db::DataSet& ds, const QVariant& key)
{
    absorb("reopen", [&] {
        if (!ds.isActive())
            return;
        // The data set may have dropped the row from its loaded rows, so it is read again when the
        // first search misses. A closed data set stays closed.
        if (!ds.locateKey(key)) {
            ds.refresh();
            ds.locateKey(key);
        }
    });
}

std::optional<bool> CheckIfInUse(const QString& table, const QString& column, int id)
{
    // The only tables and columns that ever reach the statement's text.
    static const std::array<std::pair<const char*, const char*>, 5> allowed = {{
        {"CONTRATTI_SOGGETTI", "SOGGETTO_ID"},
        {"CONTRATTI", "UTENTE_ID"},
        {"CONTRATTI", "UFFICIO_ID"},
        {"CONTRATTI", "SEGRETARIO_ID"},
        {"CONTRATTI_ALLEGATI", "TIP_ALLEGATO_ID"},
    }};
    try {
        // Table and column names cannot be bound as parameters, so they must match a listed pair
        // exactly, case included. The pair counts as a whole: CONTRATTI with SOGGETTO_ID is
        // refused although both names are listed.
        bool known = false;
        for (const auto& [t, c] : allowed)
            known = known || (table == QLatin1String(t) && column == QLatin1String(c));
        // Thrown to reach the handler below, so that a name not listed gives the same empty answer
        // and warning as a failed query. Callers must take the empty answer as possibly in use.
        if (!known || !dm)
            throw std::invalid_argument("table or column not allowed");
        const QVariant cnt =
            db::Query::scalar(dm->Database, dm->Transaction,
                              QStringLiteral("select Count(*) as cnt from %1 where %2 = :ID").arg(table, column),
                              {{QStringLiteral("ID"), id}});
        return cnt.toLongLong() > 0;
    } catch (const std::exception& e) {
        qWarning("CheckIfInUse: %s", e.what());
        ui::showWarning(QStringLiteral("Errore durante la chiamata CheckIfInUse."));
        return std::nullopt;
    }
}

bool DeleteAzienda()
{
    // The last empty text switches the built-in test off. The fields left out take their defaults:
    // no detail rows and no CONF test.
    return simpleDelete(
        {dm->IBttAziende, "CONTRATTI_SOGGETTI", "SOGGETTO_ID",
         QStringLiteral("L'azienda selezionata è utilizzata nell'archivio dei contratti pertanto non può essere eliminata."),
         QStringLiteral("Sei sicuro di voler eliminare l'azienda selezionata?"),
         QStringLiteral("L'azienda selezionata è utilizzato da un altro utente."), {}});
}

// Looks for references in the same column as DeleteAzienda, CONTRATTI_SOGGETTI.SOGGETTO_ID, but
// deletes from another data set.
bool DeleteSoggetto()
{
    return simpleDelete(
        {dm->IBttPrivati, "CONTRATTI_SOGGETTI", "SOGGETTO_ID",
         QStringLiteral("Il soggetto selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."),
         QStringLiteral("Sei sicuro di voler eliminare il soggetto selezionato?"),
         QStringLiteral("Il soggetto selezionato è utilizzato da un altro utente."), {}});
}

bool DeleteUtente()
{
    return simpleDelete(
        {dm->IBttUtenti, "CONTRATTI", "UTENTE_ID",
         QStringLiteral("L'utente selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."),
         QStringLiteral("Sei sicuro di voler eliminare l'utente selezionato?"),
         QStringLiteral("L'utente selezionato è utilizzato da un altro utente."), {}});
}

bool DeleteUfficio()
{
    return simpleDelete(
        {dm->IBttUffici, "CONTRATTI", "UFFICIO_ID",
         QStringLiteral("L'ufficio selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."),
         QStringLiteral("Sei sicuro di voler eliminare l'ufficio selezionato?"),
         QStringLiteral("L'ufficio selezionato è utilizzato da un altro utente."), {}});
}

// Has two guards: the CONF entry SEGRETARIO_ID is tested first, then the contracts. The two null
// pointers only fill the places of the detail table and its column.
bool DeleteSegretario()
{
    return simpleDelete(
        {dm->IBttSegretari, "CONTRATTI", "SEGRETARIO_ID",
         QStringLiteral("Il segretario selezionato è utilizzato nell'archivio dei contratti pertanto non può essere eliminato."),
         QStringLiteral("Sei sicuro di voler eliminare il segreatario selezionato?"),
         QStringLiteral("Il segretario selezionato è utilizzato da un altro utente."), {}, nullptr, nullptr,
         "SEGRETARIO_ID",
         QStringLiteral("Il segretario selezionato è il segretario dell'Ente nei dati dell'Ente pertanto non può "
                        "essere eliminato.")});
}

// The CONF entry BANCA_ID is the one guard against deleting a bank in use; no other table is
// searched, so the refusal text stays empty.
bool DeleteBanca()
{
    return simpleDelete({dm->IBttBanche, nullptr, nullptr, {},
                         QStringLiteral("Sei sicuro di voler eliminare la banca selezionata?"),
                         QStringLiteral("La banca selezionata è utilizzata da un altro utente."), {}, nullptr, nullptr,
                         "BANCA_ID",
                         QStringLiteral("La banca selezionata è la banca convenzionata dei dati dell'Ente pertanto "
                                        "non può essere eliminata.")});
}

// A type that no attachment uses is still refused when its CODICE_INTERNO is not blank.
bool DeleteTipAllegato()
{
    return simpleDelete(
        {dm->IBttTipAllegati, "CONTRATTI_ALLEGATI", "TIP_ALLEGATO_ID",
         QStringLiteral("La tipologia di allegato selezionata è utilizzata nell'archivio degli allegati pertanto non "
                        "può essere eliminata."),
         QStringLiteral("Sei sicuro di voler eliminare la tipologia di allegato?"),
         QStringLiteral("La tipologia di allegato è utilizzata da un altro utente."),
         QStringLiteral("La tipologia di allegato selezionata è di tipo predefinita pertanto non può essere eliminata.")});
}

bool DeleteModRR()
{
    // No in-use test: the MODRR_ITEMS rows with the same MODRR_ID belong to the form and are
    // removed with it in one transaction.
    return simpleDelete({named("IBttModRR"), nullptr, nullptr, {},
                         QStringLiteral("Sei sicuro di voler eliminare il MOD. RR selezionato?"),
                         QStringLiteral("Il modello selezionato è utilizzato da un altro utente."), {}, "MODRR_ITEMS",
                         "MODRR_ID"});
}

bool DeleteContratto()
{
    // No question is put to the user on this path, so the caller has to ask before calling.
    db::DataSet* ds = named("IBttContratti");
    if (!hasCurrentRow(ds))
        return false;
    return documentDelete({ds, QStringLiteral("Il contratto selezionato è utilizzato da un altro utente."),
                           QStringLiteral("Errore durante l'eliminazione del contratto."),
                           [](db::DataSet& contratti, const DocumentDeleter& deleteDocument) {
                               deleteContrattoDetails(contratti, deleteDocument);
                           }});
}

bool DeletePlicoMUI()
{
    db::DataSet* ds = named("IBttPlicoMUI");
    if (!hasCurrentRow(ds))
        return false;
    // Asked here because documentDelete does not ask; the lock is probed after the answer.
    if (!ui::askYesNo(QStringLiteral("Sei sicuro di voler eliminare il Plico selezionato?"), kInfo))
        return false;
    return documentDelete({ds, QStringLiteral("Il plico selezionato è utilizzato da un altro utente."), kDeleteFailed,
                           [](db::DataSet& plichi, const DocumentDeleter& deleteDocument) {
                               // Removes the plico's rows in PLICHI_MUI_CONTRATTI and nothing from
                               // CONTRATTI.
                               exec(QStringLiteral("delete from PLICHI_MUI_CONTRATTI where PLICHI_MUI_ID = :ID"),
                                    id("ID", plichi.value(QStringLiteral("PLICHI_MUI_ID"))));
                               deleteDocument(plichi.asInt(QStringLiteral("FILE_RICEVUTA_ID")));
                           }});
}

bool DeleteMod69Details()
{
    db::DataSet* contratti = named("IBttContratti");
    if (!hasCurrentRow(contratti))
        return false;
    // Passing true states that the caller has already selected the year's storage database and
    // begun its transaction; nothing here checks it. The contract's row is left in place.
    return cascade("DeleteMod69Details", [&] {
        deleteMod69Forms(contratti->asInt(QStringLiteral("CONTRATTO_ID")), storageDeleter(true));
    });
}

bool DeleteMod69()
{
    db::DataSet* mod69 = named("IBttMod69");
    if (!hasCurrentRow(mod69))
        return false;
    return cascade("DeleteMod69", [&] {
        // The ids are read from the current row before it is removed. As in DeleteMod69Details,
        // the storage must already be prepared by the caller.
        deleteMod69Parts(mod69->asInt(QStringLiteral("MOD69_ID")),
                         mod69->asInt(QStringLiteral("UFF_REG_FILE_RICEVUTA_FD_ID")),
                         mod69->asInt(QStringLiteral("UFF_REG_FILE_RICEVUTA_NFD_ID")), storageDeleter(true));
        // Removed through the data set instead of by SQL, so that the data set itself no longer
        // shows the row.
        mod69->remove();
    });
}

bool DeleteMuiNegozio()
{
    db::DataSet* negozi = named("IBttContrattiMuiNegozi");
    if (!hasCurrentRow(negozi))
        return false;
    return cascade("DeleteMuiNegozio", [&] {
        // Clears the rows that carry this MUI_NEGOZIO_ID before the data set gives up the row; the
        // caller commits or rolls back.
        deleteNegozioRows(negozi->asInt(QStringLiteral("MUI_NEGOZIO_ID")));
        negozi->remove();
    });
}

bool DeleteMuiGruppoNegozi()
{
    db::DataSet* gruppi = named("IBttContrattiMuiGruppiNegozi");
    if (!hasCurrentRow(gruppi))
        return false;
    return cascade("DeleteMuiGruppoNegozi", [&] {
        // Empties the group with the helper that the contract cascade also uses, so a new detail
        // table of a deal needs adding in only one place.
        deleteGruppoDeals(gruppi->asInt(QStringLiteral("MUI_GRUPPI_NEGOZI_ID")));
        gruppi->remove();
    });
}

} // namespace qrv
