/*
 * Entry form for a secretary: personal and birth data, residence and two e-mail addresses. It
 * follows the same path as a private person's form, with inputs keyed by field name, pickers that
 * write through SetFields and a button that computes COD_FIS from Values(). Its rules differ in
 * that the fiscal code itself is required, with no VAT number as an alternative, and that the city
 * code of birth takes precedence over the foreign one. CheckRecord passes the messages of
 * CheckSegretari on as hard checks.
 */
#include "register/TdlgSegretari.h"
#include "register/DialogConventions.h"
#include "register/NullableDateEdit.h"
#include "register/PlaceFields.h"
#include "core/ui/UiSeams.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

namespace qrv {

// Tests each field on its own, so the messages follow the table order and a row with all of them
// blank gives 11 lines. To require another field, add a pair to the table; the loop needs no
// change.
QStringList CheckSegretari(const QVariantMap& row)
{
    // The address has no separate street number in this form, so none is asked for. The two e-mail
    // fields are not listed and may stay blank.
    static const std::pair<const char*, const char*> required[] = {
        {"RAG_SOC", "Campo COGNOME obbligatorio"},
        {"NOME", "Campo NOME obbligatorio"},
        {"COD_FIS", "Campo CODICE FISCALE obbligatorio"},
        {"SESSO", "Campo SESSO obbligatorio"},
        {"DATA_NASCITA", "Campo DATA DI NASCITA obbligatorio"},
        {"CITTA_NASCITA", "Campo CITTA' DI NASCITA obbligatorio"},
        {"PROV_NASCITA", "Campo PROVINCIA DI NASCITA obbligatorio"},
        {"INDIRIZZO_RESID", "Campo INDIRIZZO obbligatorio"},
        {"CITTA_RESID", "Campo CITTA' RESIDENZA obbligatorio"},
        {"CAP_RESID", "Campo CAP RESIDENZA obbligatorio"},
        {"PROV_RESID", "Campo PROVINCIA RESIDENZA obbligatorio"},
    };
    QStringList lines;
    for (const auto& [field, line] : required)
        if (FieldText(row, field).isEmpty())
            lines << QString::fromUtf8(line);
    return lines;
}

// The province plays no part here: any city code wins, and the foreign state code is read only
// when the city code is empty. A row with H501 and Z110 gives H501, so for a birth abroad the city
// code has to be empty.
QString PlaceCodeSegretari(const QVariantMap& row)
{
    const QString city = row.value(QStringLiteral("CITTA_NASCITA_COD")).toString();
    return city.isEmpty() ? row.value(QStringLiteral("STATO_ESTERO_NASCITA_COD")).toString() : city;
}

// The surname comes from RAG_SOC, as in the private person's form, but the place code follows this
// form's own rule.
QString CalcCFSegretari(const QVariantMap& row)
{
    return FiscalCodeOf(row, "RAG_SOC", "NOME", PlaceCodeSegretari(row));
}

TdlgSegretari::TdlgSegretari(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Anagrafica"), QStringLiteral("Segretario"), parent)
{
    setObjectName(QStringLiteral("dlgSegretari"));
    QLineEdit* cognome = addText(QStringLiteral("RAG_SOC"), 128);
    QLineEdit* nome = addText(QStringLiteral("NOME"), 64);
    deDataNascita = addDate(QStringLiteral("DATA_NASCITA"));
    // The codes M and F are what the row holds; the Italian labels are only for display.
    cbSesso = addChoice(QStringLiteral("SESSO"),
                        {{QStringLiteral("Maschile"), QStringLiteral("M")},
                         {QStringLiteral("Femminile"), QStringLiteral("F")}});
    QLineEdit* cittaNascita = addText(QStringLiteral("CITTA_NASCITA"), 64);
    QLineEdit* provNascita = addText(QStringLiteral("PROV_NASCITA"), 2);
    QLineEdit* codIstat = addText(QStringLiteral("CITTA_NASCITA_COD"), 4);
    QLineEdit* statoEstero = addText(QStringLiteral("STATO_ESTERO_NASCITA"), 64);
    QLineEdit* codSE = addText(QStringLiteral("STATO_ESTERO_NASCITA_COD"), 4);
    QLineEdit* codFis = addText(QStringLiteral("COD_FIS"), 16);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    QLineEdit* cittaResid = addText(QStringLiteral("CITTA_RESID"), 64);
    QLineEdit* provResid = addText(QStringLiteral("PROV_RESID"), 2);
    QLineEdit* capResid = addText(QStringLiteral("CAP_RESID"), 8);
    QLineEdit* email = addText(QStringLiteral("EMAIL"), 256);
    QLineEdit* pec = addText(QStringLiteral("EMAIL_PEC"), 256);

    // Each picker button is tied to the input it stands beside, and the same pair is handed to
    // withButton in the layout.
    bCittaNascita = addPickerButton(cittaNascita, QStringLiteral("Seleziona città di nascita"));
    bStatoEstero = addPickerButton(statoEstero, QStringLiteral("Seleziona stato estero di nascita"));
    bCittaResid = addPickerButton(cittaResid, QStringLiteral("Seleziona città di residenza"));
    bCalcCF = new QToolButton(page());
    bCalcCF->setObjectName(QStringLiteral("bCalcCF"));
    bCalcCF->setText(QStringLiteral("C.F."));
    bCalcCF->setToolTip(QStringLiteral("Calcola Codice Fiscale"));
    // Without focus the button is skipped by Tab and does not pull the focus away from an input
    // when clicked.
    bCalcCF->setFocusPolicy(Qt::NoFocus);

    // Rows are numbered by hand through r. Long inputs such as the address and both e-mails take
    // all three slots, so nothing else may be placed on their rows.
    int r = 0;
    place(r, 0, QStringLiteral("Cognome:"), cognome, 3);
    ++r;
    place(r, 0, QStringLiteral("Nome:"), nome, 3);
    ++r;
    place(r, 0, QStringLiteral("Data di nascita:"), deDataNascita);
    place(r, 1, QStringLiteral("Sesso:"), cbSesso);
    ++r;
    place(r, 0, QStringLiteral("Città di nascita:"), withButton(cittaNascita, bCittaNascita));
    place(r, 1, QStringLiteral("Prov:"), provNascita);
    place(r, 2, QStringLiteral("Cod. ISTAT:"), codIstat);
    ++r;
    place(r, 0, QStringLiteral("Stato Est. di nascita:"), withButton(statoEstero, bStatoEstero));
    place(r, 2, QStringLiteral("Cod. S.E.:"), codSE);
    ++r;
    place(r, 0, QStringLiteral("Codice fiscale:"), withButton(codFis, bCalcCF));
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), indirizzo, 3);
    ++r;
    place(r, 0, QStringLiteral("Città:"), withButton(cittaResid, bCittaResid));
    place(r, 1, QStringLiteral("Prov:"), provResid);
    place(r, 2, QStringLiteral("Cap.:"), capResid);
    ++r;
    place(r, 0, QStringLiteral("E-mail:"), email, 3);
    ++r;
    place(r, 0, QStringLiteral("E-mail P.E.C.:"), pec, 3);
    finishLayout();
    resize(720, 420);

    // Using this as context ties the lambda to the dialog's lifetime.
    connect(bCittaNascita, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaNascita(); }); });
    connect(bStatoEstero, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectStatoEsteroNascita(); }); });
    connect(bCittaResid, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaResidenza(); }); });
    connect(bCalcCF, &QToolButton::clicked, this, [this] { ui::guarded([this] { CalcolaCodiceFiscale(); }); });
}

// A false result from the picker leaves the birth fields untouched. The false passed to
// BirthComuneChanges matches the company form, not the private person's.
void TdlgSegretari::SelectCittaNascita()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(BirthComuneChanges(info, false));
}

// Here true asks the picker for foreign states, and the result goes through its own mapping,
// separate from the one for a comune.
void TdlgSegretari::SelectStatoEsteroNascita()
{
    TComuneInfo info;
    if (SelectComune(true, info, this))
        SetFields(BirthStatoEsteroChanges(info));
}

// Uses the residence mapping, so a choice made here cannot alter the place of birth that the
// fiscal code depends on.
void TdlgSegretari::SelectCittaResidenza()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(ResidenceChanges(info));
}

// Replaces whatever COD_FIS holds, but only when a code could be computed; an empty result would
// otherwise wipe a required field.
void TdlgSegretari::CalcolaCodiceFiscale()
{
    const QString cf = CalcCFSegretari(Values());
    if (!cf.isEmpty())
        edit(QStringLiteral("COD_FIS"))->setText(cf);
}

// The verdict is that of PassHardChecks alone, as no soft checks exist for secretaries.
bool TdlgSegretari::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckSegretari(row)); }

} // namespace qrv
