/*
 * Checks a secretary's row, works out the fiscal code and builds the entry form. The field
 * pointers created at the start of the constructor feed the buttons and then the layout.
 * CalcCFSegretari goes to PersonDialog as a callback, while CheckRecord hands the messages of
 * CheckSegretari to PassHardChecks.
 */
#include "register/registry/TdlgSegretari.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PlaceFields.h"

#include <QComboBox>
#include <QLineEdit>

namespace qrv {

// Stricter than CheckPrivati on identity: NOME and COD_FIS are both required, and no PIVA can
// stand in for the latter. The house number is not checked, and the form has no separate field for
// it.
QStringList CheckSegretari(const QVariantMap& row)
{
    return MissingFields(row, {{"RAG_SOC", "Campo COGNOME obbligatorio"},
                               {"NOME", "Campo NOME obbligatorio"},
                               {"COD_FIS", "Campo CODICE FISCALE obbligatorio"},
                               {"SESSO", "Campo SESSO obbligatorio"},
                               {"DATA_NASCITA", "Campo DATA DI NASCITA obbligatorio"},
                               {"CITTA_NASCITA", "Campo CITTA' DI NASCITA obbligatorio"},
                               {"PROV_NASCITA", "Campo PROVINCIA DI NASCITA obbligatorio"},
                               {"INDIRIZZO_RESID", "Campo INDIRIZZO obbligatorio"},
                               {"CITTA_RESID", "Campo CITTA' RESIDENZA obbligatorio"},
                               {"CAP_RESID", "Campo CAP RESIDENZA obbligatorio"},
                               {"PROV_RESID", "Campo PROVINCIA RESIDENZA obbligatorio"}});
}

QString PlaceCodeSegretari(const QVariantMap& row) { return BirthPlaceCode(row); }

// Depends only on the row it is given, so it can serve as a callback without access to the dialog.
QString CalcCFSegretari(const QVariantMap& row)
{
    return FiscalCodeOf(row, "RAG_SOC", "NOME", PlaceCodeSegretari(row));
}

TdlgSegretari::TdlgSegretari(db::DataSet* dataSet, QWidget* parent)
    : PersonDialog(dataSet, QStringLiteral("Anagrafica"), QStringLiteral("Segretario"),
                   {false, QStringLiteral("COD_FIS"), CalcCFSegretari}, parent)
{
    setObjectName(QStringLiteral("dlgSegretari"));
    const PersonFields person = addPersonFields();
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    const ResidenceFields residence = addResidenceFields();
    QLineEdit* email = addText(QStringLiteral("EMAIL"), 256);
    QLineEdit* pec = addText(QStringLiteral("EMAIL_PEC"), 256);

    addBirthPlaceButtons(person.birth);
    addResidenceButton(residence, QStringLiteral("Seleziona città di residenza"));
    addCalcCFButton();

    int r = placePerson(0, person);
    // TdlgPrivati puts P. IVA on the row returned by placePerson; here nothing is added to it, so
    // r steps on before the address is placed.
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), indirizzo, 3);
    ++r;
    placeResidence(r, residence);
    ++r;
    place(r, 0, QStringLiteral("E-mail:"), email, 3);
    ++r;
    place(r, 0, QStringLiteral("E-mail P.E.C.:"), pec, 3);
    finishLayout();
    resize(720, 420);
    connectButtons();
}

bool TdlgSegretari::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckSegretari(row)); }

} // namespace qrv
