#include "register/mui/MuiRowDialog.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Savepoint.h"
#include "core/dm/Tdm.h"
#include "core/ui/UiSeams.h"

#include <QDialog>
#include <QtDebug>

namespace qrv {

namespace {

// Notes whether rows of the detail data sets were written or deleted while
// it lives (a set put in edit or insert, a row removed).
class DetailWrites {
public:
    explicit DetailWrites(const std::vector<db::DataSet*>& sets)
    {
        for (db::DataSet* d : sets) {
            if (!d)
                continue;
            connections_.push_back(QObject::connect(d, &db::DataSet::stateChanged, [this](db::DsState s) {
                if (s == db::DsState::Edit || s == db::DsState::Insert)
                    touched_ = true;
            }));
            connections_.push_back(QObject::connect(d, &db::DataSet::rowRemoved, [this](int) { touched_ = true; }));
        }
    }
    ~DetailWrites()
    {
        for (const QMetaObject::Connection& c : connections_)
            QObject::disconnect(c);
    }
    bool touched() const { return touched_; }

private:
    std::vector<QMetaObject::Connection> connections_;
    bool touched_ = false;
};

} // namespace

bool RunRowDialog(const RowDialogRun& r)
{
    db::DataSet& ds = *r.dataSet;
    if (ds.isEditing())
        ds.post();
    db::Savepoint savepoint(ds.database(), ds.transaction());
    // What the dialog writes besides its own row: the rows of the sets that
    // follow it and of its dependents.
    std::vector<db::DataSet*> details = dm ? dm->Followers(&ds) : std::vector<db::DataSet*>{};
    details.insert(details.end(), r.dependents.begin(), r.dependents.end());
    const DetailWrites writes(details);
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
    // Rows the dialog posted are gone from the database: show it so. A
    // dialog that wrote nothing left every set as the database has it.
    if (!writes.touched() && !posted)
        return false;
    if (r.run == RowRun::Edit)
        ds.refresh();
    for (db::DataSet* d : r.dependents)
        if (d && d->isActive())
            d->refresh();
    return false;
}

} // namespace qrv
