#include "register/mui/MuiRowDialog.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Savepoint.h"
#include "core/ui/UiSeams.h"

#include <QDialog>
#include <QtDebug>

namespace qrv {

bool RunRowDialog(const RowDialogRun& r)
{
    db::DataSet& ds = *r.dataSet;
    if (ds.isEditing())
        ds.post();
    db::Savepoint savepoint(ds.database(), ds.transaction());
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
