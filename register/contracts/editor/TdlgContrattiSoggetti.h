#pragma once
// Data-entry dialog of one party of a contract (a row of CONTRATTI_SOGGETTI):
// the party chosen from the registry or added to it on the spot, and the
// copy of its residence, legal representative, marital regime and kind of
// domicile that the deed states for this contract alone.

#include "register/widgets/DataEntryDialog.h"
#include "register/registry/TSoggettoInfo.h"

#include <QStringList>

class QAction;
class QCheckBox;
class QLabel;

namespace qrv {

// The checks of a party row: the hard ones refuse the save; the soft ones
// (a company's legal representative) are looked at only when there is no
// hard one, and are saved after a Yes.
struct ContrattiSoggettiChecks {
    QStringList hard;
    QStringList soft;
};
ContrattiSoggettiChecks CheckContrattiSoggetti(const QVariantMap& row);

// Whether "Stato civile:" is shown for a party of this kind (not for a company).
bool StatoCivileVisibleFor(const QString& tipoSoggetto);

// What choosing a party from the registry writes into the row.
QVariantMap SoggettoChosenChanges(const TSoggettoInfo& info);

// What a party just added to the registry writes into the row: the
// residence, then for a company the legal representative and the kind of
// domicile, for a person the marital regime.
QVariantMap SoggettoAddedChanges(const TSoggettoInfo& info, bool azienda);

class TdlgContrattiSoggetti : public DataEntryDialog {
    Q_OBJECT
public:
    explicit TdlgContrattiSoggetti(db::DataSet* dataSet, QWidget* parent = nullptr);

    // "Seleziona soggetto": the party picker (every kind, no new-party
    // buttons); a cancelled picker changes nothing.
    void SelezionaSoggetto();
    // "Nuovo soggetto privato" / "Nuova azienda": appends through a hidden
    // registry window whose row stays in the caller's transaction.
    void NuovoSoggettoPrivato();
    void NuovaAzienda();
    // The town of the residence through the place picker.
    void SelezionaCitta();

    QLineEdit* edSoggetto;
    QLineEdit* edTipoSoggetto;
    QLineEdit* edCodFis;
    QLineEdit* edPiva;
    QPushButton* bSelezionaSoggetto;
    QToolButton* bNuovoSoggetto;
    QAction* actNuovoPrivato;
    QAction* actNuovaAzienda;
    QToolButton* bCitta;
    QCheckBox* chkPrincipale;
    QComboBox* cbTipoDomicilio;
    QComboBox* cbStatoCivile;
    QLabel* lblStatoCivile;

protected:
    bool CheckRecord(const QVariantMap& row) override;
    void AfterLoad() override;

private:
    // The edits of the residence and of the legal representative.
    struct CopiedFields;
    // The party's name, kind and codes, read-only.
    void buildSoggetto();
    // "Seleziona soggetto" and "Nuovo soggetto non in anagrafica".
    void buildBottoniSoggetto();
    CopiedFields buildCopiedFields();
    void buildScelte();
    // The grid of the party, its residence, its representative and choices.
    void placeFields(const CopiedFields& f);
    void connectBottoni();
    // Writes the pending edit into the row, applies the changes and the
    // party's look-ups, and shows the row again.
    void applyToRow(const QVariantMap& changes);
    void updateStatoCivile();
    void nuovoSoggetto(bool azienda);
};

// Appends a party row to the open contract, as the contract editor does:
// a main party ("S") until the user says otherwise.
void AppendContrattoSoggetto(db::DataSet& ds);

// Shows the dialog on the current row of the contract's parties (in insert
// or edit state); posts the row on OK, cancels it otherwise. True when the
// row was posted.
bool RunContrattiSoggettiDialog(db::DataSet& ds, QWidget* parent = nullptr);

} // namespace qrv
