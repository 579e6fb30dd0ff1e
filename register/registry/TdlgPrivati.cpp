/*
 * Checks a private person's row, works out the fiscal code and builds the entry form. The
 * constructor creates the fields first, then the picker and calculation buttons that use them,
 * then the layout, and connects the buttons last. PersonDialog receives CalcCFPrivati as a
 * callback, which chooses the place code from the row and passes it on to FiscalCodeOf.
 */
#include "register/registry/TdlgPrivati.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PlaceFields.h"

#include <QComboBox>
#include <QLineEdit>

namespace qrv {

// Gathers the messages of all failed checks instead of stopping at the first, so one attempt to
// save can report several missing fields.
QStringList CheckPrivati(const QVariantMap& row)
{
    QStringList lines;
    if (FieldText(row, "RAG_SOC").isEmpty())
        lines << QStringLiteral("Campo COGNOME E NOME obbligatorio");
    // One of the two codes is enough: a row with only PIVA passes, and the message appears only
    // when both are empty.
    if (FieldText(row, "COD_FIS").isEmpty() && FieldText(row, "PIVA").isEmpty())
        lines << QStringLiteral("Campo CODICE FISCALE/P.IVA obbligatorio");
    // NOME is not in this list, so a row without it passes; the RAG_SOC message above asks for
    // surname and name together.
    lines << MissingFields(row, {{"SESSO", "Campo SESSO obbligatorio"},
                                 {"DATA_NASCITA", "Campo DATA DI NASCITA obbligatorio"},
                                 {"CITTA_NASCITA", "Campo CITTA' DI NASCITA obbligatorio"},
                                 {"PROV_NASCITA", "Campo PROVINCIA DI NASCITA obbligatorio"},
                                 {"INDIRIZZO_RESID", "Campo INDIRIZZO obbligatorio"},
                                 {"NUMERO_CIVICO_RESID", "Campo NUMERO CIVICO obbligatorio"},
                                 {"CITTA_RESID", "Campo CITTA' RESIDENZA obbligatorio"},
                                 {"CAP_RESID", "Campo CAP RESIDENZA obbligatorio"},
                                 {"PROV_RESID", "Campo PROVINCIA RESIDENZA obbligatorio"}});
    return lines;
}

QString PlaceCodePrivati(const QVariantMap& row)
{
    const QString foreign = FieldText(row, "STATO_ESTERO_NASCITA_COD");
    // The state code counts only together with province "EE", in either case. With PROV_NASCITA
    // "ee" and state code "Z100" the result is "Z100"; with PROV_NASCITA "RM" the same state code
    // is ignored and CITTA_NASCITA_COD is returned, even if that is empty.
    if (!FieldText(row, "RAG_SOC").isEmpty() && !foreign.isEmpty() &&
        FieldText(row, "PROV_NASCITA").toUpper() == QLatin1String("EE"))
        return foreign;
    return row.value(QStringLiteral("CITTA_NASCITA_COD")).toString();
}

QString CalcCFPrivati(const QVariantMap& row)
{
    return FiscalCodeOf(row, "RAG_SOC", "NOME", PlaceCodePrivati(row));
}

TdlgPrivati::TdlgPrivati(db::DataSet* dataSet, QWidget* parent)
    : PersonDialog(dataSet, QStringLiteral("Anagrafica soggetto privato"), QStringLiteral("Privato"),
                   {true, QStringLiteral("COD_FIS"), CalcCFPrivati}, parent)
{
    setObjectName(QStringLiteral("dlgPrivati"));
    const PersonFields person = addPersonFields();
    QLineEdit* piva = addText(QStringLiteral("PIVA"), 16);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    QLineEdit* civico = addText(QStringLiteral("NUMERO_CIVICO_RESID"), 16);
    const ResidenceFields residence = addResidenceFields();
    cbStatoCivile = addChoice(QStringLiteral("STATO_CIVILE"),
                              {{QStringLiteral("Comunione"), QStringLiteral("C")},
                               {QStringLiteral("Separazione"), QStringLiteral("S")},
                               {QStringLiteral("Libero"), QStringLiteral("L")}});
    cbTipoDomicilio = addTipoDomicilio();

    addBirthPlaceButtons(person.birth);
    addResidenceButton(residence, QStringLiteral("Seleziona città di residenza"));
    addCalcCFButton();

    // The province of birth, the foreign state and both codes are filled by
    // the pickers: Tab passes them by.
    const BirthFields& birth = person.birth;
    // ClickFocus rather than NoFocus, so the fields can still be entered with the mouse.
    for (QLineEdit* e : {birth.prov, birth.codIstat, birth.statoEstero, birth.codSE})
        e->setFocusPolicy(Qt::ClickFocus);

    int r = placePerson(0, person);
    // P. IVA shares the row that placePerson returns, starting at column 1; r moves on only
    // afterwards.
    place(r, 1, QStringLiteral("P. IVA:"), piva, 2);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), indirizzo, 2);
    place(r, 2, QStringLiteral("N. civico:"), civico);
    ++r;
    placeResidence(r, residence);
    ++r;
    place(r, 0, QStringLiteral("Stato civile:"), cbStatoCivile);
    place(r, 1, QStringLiteral("Domicilio:"), cbTipoDomicilio, 2);
    finishLayout();
    resize(720, 360);
    connectButtons();
}

bool TdlgPrivati::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckPrivati(row)); }

} // namespace qrv
