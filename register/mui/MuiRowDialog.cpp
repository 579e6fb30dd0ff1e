#include "register/mui/MuiRowDialog.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"

#include <QDialog>
#include <QtDebug>

namespace qrv {

namespace {

// Savepoints nest (a deal's dialog inside a group's); each has its own name,
// made here from a counter, never from outside input.
int depth = 0;

} // namespace

TransactionSavepoint::TransactionSavepoint(db::Database& db, db::Transaction& tr) : db_(db), tr_(tr)
{
    name_ = QStringLiteral("QRV_MUI_SP%1").arg(depth + 1);
    run(QStringLiteral("SAVEPOINT ") + name_);
    ++depth;
    active_ = true;
}

TransactionSavepoint::~TransactionSavepoint()
{
    if (!active_)
        return;
    try {
        rollback();
    } catch (const std::exception& e) {
        qWarning("savepoint %s not rolled back: %s", qPrintable(name_), e.what());
    }
}

void TransactionSavepoint::run(const QString& sql)
{
    db::Query q(db_, tr_, sql);
    q.execute();
    q.close();
}

void TransactionSavepoint::release()
{
    if (!active_)
        return;
    active_ = false;
    --depth;
    run(QStringLiteral("RELEASE SAVEPOINT ") + name_);
}

void TransactionSavepoint::rollback()
{
    if (!active_)
        return;
    active_ = false;
    --depth;
    run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name_);
}

bool RunRowDialog(const RowDialogRun& r)
{
    db::DataSet& ds = *r.dataSet;
    if (ds.isEditing())
        ds.post();
    TransactionSavepoint savepoint(ds.database(), ds.transaction());
    bool posted = false;
    try {
        if (r.run == RowRun::Append)
            ds.append();
        else
            ds.edit();
        const bool ready = !r.prepare || r.prepare();
        if (ready && ui::runModal(*r.dialog) == QDialog::Accepted) {
            try {
                ds.post();
                posted = true;
            } catch (const std::exception& e) {
                ui::showWarning(QStringLiteral("Impossibile salvare le modifiche.\r") + PostErrorText(e));
            }
        }
    } catch (...) {
        if (ds.isEditing())
            ds.cancel();
        savepoint.rollback();
        throw;
    }
    if (posted) {
        savepoint.release();
        return true;
    }
    if (ds.isEditing())
        ds.cancel();
    savepoint.rollback();
    // Rows the dialog posted are gone from the database: show it so.
    if (r.run == RowRun::Edit)
        ds.refresh();
    for (db::DataSet* d : r.dependents)
        if (d && d->isActive())
            d->refresh();
    return false;
}

} // namespace qrv
