#pragma once
// Data-entry dialog of an office of the authority (UFFICI): one name, unique.
// The row is posted by the dialog itself, so a duplicate name keeps it open.

#include "register/widgets/DataEntryDialog.h"

#include <QStringList>

namespace qrv {

QStringList CheckUffici(const QVariantMap& row);

class TdlgUffici : public DataEntryDialog {
    Q_OBJECT
public:
    explicit TdlgUffici(db::DataSet* dataSet, QWidget* parent = nullptr);

    QLineEdit* edDenominazione;

protected:
    bool CheckRecord(const QVariantMap& row) override;
};

} // namespace qrv
