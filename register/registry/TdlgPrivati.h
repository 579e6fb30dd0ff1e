#pragma once
// Data-entry dialog of a private person (SOGGETTI of kind "PRIVATO").

#include "register/widgets/PersonDialog.h"

#include <QStringList>

namespace qrv {

// The checks of a private person's row, in their order; empty when it may be saved.
QStringList CheckPrivati(const QVariantMap& row);

// The place code for the fiscal code: the foreign state's code when the
// person was born abroad (PROV_NASCITA "EE" with a state code and a
// surname), else the municipality's code.
QString PlaceCodePrivati(const QVariantMap& row);
// The fiscal code of the row's person; empty when the data do not allow one.
QString CalcCFPrivati(const QVariantMap& row);

class TdlgPrivati : public PersonDialog {
    Q_OBJECT
public:
    explicit TdlgPrivati(db::DataSet* dataSet, QWidget* parent = nullptr);

    QComboBox* cbStatoCivile;
    QComboBox* cbTipoDomicilio;

protected:
    bool CheckRecord(const QVariantMap& row) override;
};

} // namespace qrv
