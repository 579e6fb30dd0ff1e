#pragma once
// Data-entry dialog of a company (SOGGETTI of kind "AZIENDA") with its
// registered office and legal representative.

#include "register/widgets/PersonDialog.h"

#include <QStringList>

namespace qrv {

// The checks of a company's row: hard problems refuse the save; soft ones
// (the legal representative) are looked at only when there is no hard one,
// and are saved after a Yes.
struct AziendeChecks {
    QStringList hard;
    QStringList soft;
};
AziendeChecks CheckAziende(const QVariantMap& row);

// The place code for the representative's fiscal code: the municipality's
// code, or the foreign state's when that is empty.
QString PlaceCodeAziende(const QVariantMap& row);
// The legal representative's fiscal code; empty when the data do not allow one.
QString CalcCFAziende(const QVariantMap& row);

// The birth fields and "Calcola Codice Fiscale" serve the legal
// representative (RP_CODFIS); the town picker chooses the registered office's.
class TdlgAziende : public PersonDialog {
    Q_OBJECT
public:
    explicit TdlgAziende(db::DataSet* dataSet, QWidget* parent = nullptr);

    QComboBox* cbTipoDomicilio;

protected:
    bool CheckRecord(const QVariantMap& row) override;
};

} // namespace qrv
