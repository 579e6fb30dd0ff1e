#pragma once
// Running the dialog of one deal-structure row (a group, a deal, a tax
// line) on a data set of the contract's main transaction. The dialog may
// post detail rows while it is open (a deal's parties and tax lines, a
// group's deals); a savepoint taken before the row is appended or edited
// makes "Annulla" take them back with the row, so nothing the user
// abandoned is committed later with the contract.

#include <QString>
#include <functional>
#include <initializer_list>
#include <vector>

class QDialog;

namespace qrv {

namespace db {
class DataSet;
class Database;
class Transaction;
}

enum class RowRun { Append, Edit };

struct RowDialogRun {
    db::DataSet* dataSet = nullptr;
    QDialog* dialog = nullptr;
    RowRun run = RowRun::Append;
    // After the row was appended or put in edit, before the dialog shows
    // (defaults of a new row, data sets to reopen).
    std::function<bool()> prepare;
    // Data sets whose rows may have been taken back by a cancel: reopened.
    std::vector<db::DataSet*> dependents;
};

// Takes a savepoint, appends or edits the row, runs the dialog modally; OK
// posts the row and keeps what the dialog posted, anything else (or a post
// that fails, which is reported) cancels the row and rolls back to the
// savepoint. True when the row was posted. A prepare step answering false
// cancels as well, without showing the dialog.
bool RunRowDialog(const RowDialogRun& run);

// The same with the control that starts it (a button, an action) disabled
// while the dialog runs, enabled again however it ends.
template <class Control>
bool RunRowDialogFrom(Control* control, const RowDialogRun& run)
{
    control->setEnabled(false);
    bool posted = false;
    try {
        posted = RunRowDialog(run);
    } catch (...) {
        control->setEnabled(true);
        throw;
    }
    control->setEnabled(true);
    return posted;
}

} // namespace qrv
