#include "core/storage/TIBDataSetManager.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/ui/UiSeams.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLocale>
#include <QtDebug>
#include <optional>

namespace qrv {

namespace {

const QString kDuplicateText = QStringLiteral("Impossibile salvare le modifiche.\rElemento già presente in archivio.");

void processPendingMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Engine codes are shown with the grouping of the user's (Italian) locale,
// independent of the process locale.
QString grouped(qlonglong n) { return QLocale(QLocale::Italian, QLocale::Italy).toString(n); }

QString errorText(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const db::FbError*>(&e))
        return fb->message();
    return QString::fromUtf8(e.what());
}

// Runs a step of the failure paths, where nothing may escape: a problem
// there is written to the log and the path goes on.
template <class F>
void absorb(const char* what, F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        qWarning("dataset manager: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("dataset manager: %s failed", what);
    }
}

} // namespace

TIBDataSetManager::TIBDataSetManager(QObject* owner) : QObject(owner) {}

TIBDataSetManager::~TIBDataSetManager() = default;

void TIBDataSetManager::fire(const TDataSetManagerNotify& event)
{
    if (event)
        event(*this, IBDataSet);
}

void TIBDataSetManager::fireAbort(const TDataSetManagerNotifyAbort& event, bool& forceRefresh)
{
    if (event)
        event(*this, IBDataSet, forceRefresh);
}

int TIBDataSetManager::Append() { return run(true); }

int TIBDataSetManager::Edit() { return run(false); }

int TIBDataSetManager::run(bool append)
{
    std::optional<ui::WaitCursorGuard> wait(std::in_place);
    fire(OnCreateDialog);
    processPendingMessages();
    int result = 0;
    try {
        result = dialogRun(append, wait);
    } catch (...) {
        wait.reset();
        fire(OnFreeDialog);
        throw;
    }
    wait.reset();
    fire(OnFreeDialog);
    return result;
}

int TIBDataSetManager::dialogRun(bool append, std::optional<ui::WaitCursorGuard>& wait)
{
    if (!IBDataSet)
        throw DataSetManagerError("DataSet non definito.");
    if (!FormData)
        throw DataSetManagerError("FormData non definito.");
    db::DataSet& ds = *IBDataSet;
    db::Transaction& tr = ds.transaction();
    bool forceRefresh = true;
    int result = 0;
    // Drops the pending row and whatever the transaction did for it.
    const auto discard = [&] {
        absorb("cancel", [&] {
            if (ds.isEditing())
                ds.cancel();
            if (UseTransaction)
                tr.rollbackRetaining();
        });
    };

    if (UseTransaction)
        tr.commitRetaining();
    try {
        if (append) {
            fire(OnBeforeAppend);
            ds.append();
            fire(OnAfterAppend);
        } else {
            if (ds.isEmpty() || IsRecordLocked())
                return 0;
            fire(OnBeforeEdit);
            ds.edit();
            fire(OnAfterEdit);
        }
    } catch (...) {
        // The row must not stay half-open when its preparation failed.
        discard();
        throw;
    }

    processPendingMessages();
    wait.reset();  // the normal cursor while the dialog is open
    int modalResult;
    try {
        modalResult = ui::runModal(*FormData);
    } catch (...) {
        discard();
        throw;
    }

    if (modalResult == QDialog::Accepted) {
        bool committed = false;
        try {
            if (ds.isEditing())
                ds.post();
            if (UseTransaction)
                tr.commitRetaining();
            committed = true;
            if (!KeyFieldName.isEmpty())
                result = ds.value(KeyFieldName).toInt();
            fire(OnAfterPost);
        } catch (const std::exception& e) {
            result = 0;
            if (UseTransaction && !committed)
                absorb("rollback", [&] { tr.rollbackRetaining(); });
            // The user's input is not thrown away without a word: say why.
            const QString text = committed ? errorText(e) : SaveRefusedText(e);
            absorb("message", [&] { ui::showWarning(text); });
            absorb("OnPostError", [&] { fireAbort(OnPostError, forceRefresh); });
            absorb("cancel", [&] {
                if (ds.isEditing())
                    ds.cancel();
            });
            if (append && forceRefresh)
                absorb("reopen", [&] { RefreshDataSet(false); });
        }
    } else {
        discard();
        absorb("OnCancel", [&] { fireAbort(OnCancel, forceRefresh); });
        if (append && forceRefresh)
            absorb("reopen", [&] { RefreshDataSet(false); });
    }
    return result;
}

bool TIBDataSetManager::IsRecordLocked()
{
    if (!UseRecordLock || !IBDataSet)
        return false;
    return ProbeRowLock(*IBDataSet) != TRowLockProbe::Free;
}

void TIBDataSetManager::RefreshDataSet(bool useBookmark)
{
    if (!IBDataSet)
        throw DataSetManagerError("DataSet non definito.");
    ui::WaitCursorGuard wait;
    db::DataSet& ds = *IBDataSet;
    QVariant bookmark;
    if (useBookmark && ds.isActive() && ds.recNo() >= 0 && !ds.keyField().isEmpty())
        bookmark = ds.value(ds.keyField());
    ds.close();
    ds.open();
    if (bookmark.isValid() && !bookmark.isNull())
        ds.locateKey(bookmark);
}

TRowLockProbe ProbeRowLock(db::DataSet& ds)
{
    if (!ds.isActive() || ds.recNo() < 0 || ds.tableName().isEmpty() || ds.keyField().isEmpty())
        return TRowLockProbe::Free;
    try {
        const QVariant key = ds.value(ds.keyField());
        ds.refreshRecord();
        // The row written back unchanged on the nowait transaction: fails at
        // once when another transaction holds it, and holds it from now on.
        // Table and key come from the data set's definition, never from the user.
        const quint64 rows = db::Query::exec(
            ds.database(), ds.transaction(),
            QStringLiteral("update %1 set %2 = %2 where %2 = :K").arg(ds.tableName(), ds.keyField()),
            {{QStringLiteral("K"), key}});
        if (rows == 0) {
            ui::showWarning(QStringLiteral("Il record selezionato non è più presente in archivio: "
                                           "è stato eliminato da un altro utente."));
            absorb("refresh", [&] { ds.refresh(); });
            return TRowLockProbe::Failed;
        }
        return TRowLockProbe::Free;
    } catch (const db::FbError& e) {
        // A lost connection is the caller's to tell, as every action tells
        // it (once, in Italian), not in the engine's words.
        if (e.isConnectionLost())
            throw;
        if (e.isLockConflict()) {
            ui::showWarning(QStringLiteral("Il record selezionato è utilizzato da un altro utente!"),
                            QStringLiteral("Record bloccato"));
            return TRowLockProbe::Locked;
        }
        ui::showWarning(QStringLiteral("Impossibile verificare se il record selezionato è utilizzato da un altro "
                                       "utente.\r") + e.message());
        return TRowLockProbe::Failed;
    } catch (const std::exception& e) {
        if (db::IsConnectionLost(e))
            throw;
        ui::showWarning(QStringLiteral("Impossibile verificare se il record selezionato è utilizzato da un altro "
                                       "utente.\r") + QString::fromUtf8(e.what()));
        return TRowLockProbe::Failed;
    }
}

bool IsDataSetLocked(db::DataSet* dataSet)
{
    return dataSet && ProbeRowLock(*dataSet) != TRowLockProbe::Free;
}

QString SaveRefusedText(const std::exception& error)
{
    // A lost connection is said in Italian with the way back, not in the
    // engine's English.
    if (db::IsConnectionLost(error)) {
        db::TellConnectionLost();
        return QStringLiteral("Impossibile salvare le modifiche.\r") + db::ConnectionLostHint();
    }
    const auto* fb = dynamic_cast<const db::FbError*>(&error);
    return fb && fb->isDuplicateKey() ? kDuplicateText
                                      : QStringLiteral("Impossibile salvare le modifiche.\r") + errorText(error);
}

QString PostErrorText(const std::exception& error)
{
    if (const auto* fb = dynamic_cast<const db::FbError*>(&error)) {
        if (fb->hasCode(db::gds::no_dup) || fb->hasCode(db::gds::unique_key_violation))
            return kDuplicateText;
        return QStringLiteral("EIBInterBaseError") + grouped(fb->gdsCode()) + QLatin1Char(' ') +
               grouped(fb->sqlCode());
    }
    return QString::fromUtf8(error.what());
}

bool PostDataSet(db::DataSet* dataSet, bool showErrors)
{
    if (!dataSet || !dataSet->isEditing())
        return true;
    try {
        dataSet->post();
        return true;
    } catch (const std::exception& e) {
        // A lost connection is said with the way back (not as the engine's
        // codes), as a refused save.
        if (showErrors && db::IsConnectionLost(e))
            ui::showWarning(SaveRefusedText(e));
        else if (showErrors)
            ui::showInfo(PostErrorText(e));
        return false;
    }
}

} // namespace qrv
