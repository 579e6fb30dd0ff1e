/*
 * Builds the company form and checks its row before a save. The constructor first creates the
 * fields and buttons, then places them on the grid from top to bottom: company, registered office,
 * legal representative. The fiscal code calculation goes to the base class as a function working
 * on the representative's fields. CheckRecord passes the lists from CheckAziende to the base
 * class's hard and soft checks.
 */
#include "register/registry/TdlgAziende.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PlaceFields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace qrv {

AziendeChecks CheckAziende(const QVariantMap& row)
{
    AziendeChecks out;
    // Without these the record is refused. The company's own COD_FIS is not among them, although
    // the form has a field for it.
    out.hard = MissingFields(row, {{"RAG_SOC", "Campo RAGIONE SOCIALE obbligatorio"},
                                   {"PIVA", "Campo PARTITA IVA obbligatorio"},
                                   {"INDIRIZZO_RESID", "Campo INDIRIZZO SEDE LEGALE obbligatorio"},
                                   {"NUMERO_CIVICO_RESID", "Campo NUMERO CIVICO SEDE LEGALE obbligatorio"},
                                   {"CITTA_RESID", "Campo CITTA' SEDE LEGALE obbligatorio"},
                                   {"CAP_RESID", "Campo CAP SEDE LEGALE obbligatorio"},
                                   {"PROV_RESID", "Campo PROVINCIA SEDE LEGALE obbligatorio"}});
    // Leaves soft empty while something mandatory is missing. A row lacking both PIVA and RP_COGN
    // reports only PIVA; the surname comes up once PIVA is filled in.
    if (!out.hard.isEmpty())
        return out;
    out.soft = MissingFields(row, {{"RP_COGN", "Campo COGNOME RAPPRESENTANTE LEGALE obbligatorio"},
                                   {"RP_NOME", "Campo NOME RAPPRESENTANTE LEGALE obbligatorio"},
                                   {"RP_CODFIS", "Campo CODICE FISCALE RAPPRESENTANTE LEGALE obbligatorio"},
                                   {"SESSO", "Campo SESSO FISCALE RAPPRESENTANTE LEGALE obbligatorio"}});
    return out;
}

QString PlaceCodeAziende(const QVariantMap& row) { return BirthPlaceCode(row); }

QString CalcCFAziende(const QVariantMap& row)
{
    // Takes surname and name from the RP_ fields, because the code belongs to the representative
    // and not to the company.
    return FiscalCodeOf(row, "RP_COGN", "RP_NOME", PlaceCodeAziende(row));
}

// The base class receives RP_CODFIS together with CalcCFAziende, so that the calculated code goes
// with the representative's field and not with COD_FIS.
TdlgAziende::TdlgAziende(db::DataSet* dataSet, QWidget* parent)
    : PersonDialog(dataSet, QStringLiteral("Anagrafica soggetti"), QStringLiteral("Azienda"),
                   {false, QStringLiteral("RP_CODFIS"), CalcCFAziende}, parent)
{
    setObjectName(QStringLiteral("dlgAziende"));
    QLineEdit* ragSoc = addText(QStringLiteral("RAG_SOC"), 128);
    QLineEdit* piva = addText(QStringLiteral("PIVA"), 16);
    QLineEdit* codFis = addText(QStringLiteral("COD_FIS"), 16);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    QLineEdit* civico = addText(QStringLiteral("NUMERO_CIVICO_RESID"), 16);
    const ResidenceFields sede = addResidenceFields();
    QLineEdit* rpCogn = addText(QStringLiteral("RP_COGN"), 64);
    QLineEdit* rpNome = addText(QStringLiteral("RP_NOME"), 64);
    QLineEdit* rpCodFis = addText(QStringLiteral("RP_CODFIS"), 16);
    const BirthFields birth = addBirthFields();
    cbTipoDomicilio = addTipoDomicilio();

    // The buttons are added before the layout starts, because the rows below need bCalcCF to set
    // it beside the representative's fiscal code.
    addResidenceButton(sede, QStringLiteral("Seleziona città della sede legale"));
    addBirthPlaceButtons(birth);
    addCalcCFButton();

    // r is the current grid row and is advanced by hand after each line of fields. A new line of
    // fields needs its own ++r, or it would land on the cells of the one before.
    int r = 0;
    place(r, 0, QStringLiteral("Denominazione:"), ragSoc, 3);
    ++r;
    place(r, 0, QStringLiteral("P. IVA:"), piva);
    place(r, 1, QStringLiteral("Codice fiscale:"), codFis, 2);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo sede legale:"), indirizzo, 2);
    place(r, 2, QStringLiteral("N. civico:"), civico);
    ++r;
    placeResidence(r, sede);
    ++r;
    auto* rpTitle = new QLabel(QStringLiteral("<b>Rappresentante legale</b>"), page());
    // The heading takes a whole row, spanning six grid columns from the first.
    grid()->addWidget(rpTitle, r, 0, 1, 6);
    ++r;
    place(r, 0, QStringLiteral("Cognome:"), rpCogn);
    place(r, 1, QStringLiteral("Nome:"), rpNome, 2);
    ++r;
    place(r, 0, QStringLiteral("Codice fiscale:"), withButton(rpCodFis, bCalcCF));
    place(r, 1, QStringLiteral("Data di nascita:"), deDataNascita);
    place(r, 2, QStringLiteral("Sesso:"), cbSesso);
    ++r;
    // The birthplace block returns the row at which to go on, so no ++r follows before the
    // domicile.
    r = placeBirthPlace(r, birth);
    place(r, 0, QStringLiteral("Domicilio:"), cbTipoDomicilio);
    finishLayout();
    resize(760, 420);
    connectButtons();
}

bool TdlgAziende::CheckRecord(const QVariantMap& row)
{
    const AziendeChecks checks = CheckAziende(row);
    // The order matters: && stops at a failed hard check, so the user is not asked to confirm
    // missing representative data for a record that cannot be saved anyway.
    return PassHardChecks(checks.hard) && PassSoftChecks(checks.soft);
}

} // namespace qrv
