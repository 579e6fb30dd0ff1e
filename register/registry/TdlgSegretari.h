#pragma once
// Data-entry dialog of a secretary (SOGGETTI of kind "SEGRET").

#include "register/widgets/PersonDialog.h"

#include <QStringList>

namespace qrv {

// The checks of a secretary's row, in their order; empty when it may be saved.
QStringList CheckSegretari(const QVariantMap& row);
// The place code for the fiscal code: the municipality's code, or the
// foreign state's when that is empty.
QString PlaceCodeSegretari(const QVariantMap& row);
QString CalcCFSegretari(const QVariantMap& row);

class TdlgSegretari : public PersonDialog {
    Q_OBJECT
public:
    explicit TdlgSegretari(db::DataSet* dataSet, QWidget* parent = nullptr);

protected:
    bool CheckRecord(const QVariantMap& row) override;
};

} // namespace qrv
