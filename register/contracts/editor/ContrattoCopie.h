#pragma once
// Values copied into a contract from the registries and the authority's
// configuration (the secretary, the revenue office) must never make the
// contract's post fail: each copy is cut to the width its column has in
// the database the contract is written to.

#include <QStringList>

namespace qrv {

namespace db {
class DataSet;
}

// The contract columns that take such copies.
QStringList ContrattoCopiedFields();

// Cuts each named text field of the current row (in edit or insert state)
// to its column's declared width; true when something had to be cut.
bool FitToColumnWidths(db::DataSet& ds, const QStringList& fields);

} // namespace qrv
