/*
 * Entry form for a private person, with birth data, residence, marital status and tax codes. The
 * constructor builds the inputs by field name and connects the buttons; the pickers fill groups of
 * place fields through SetFields, and the fiscal code button computes COD_FIS from Values(). The
 * surname is kept in RAG_SOC, which the checks and the calculation both read under that name.
 * Checks yield a single list of messages, and CheckRecord lets that list alone decide.
 */
#include "register/TdlgPrivati.h"
#include "register/DialogConventions.h"
#include "register/NullableDateEdit.h"
#include "register/PlaceFields.h"
#include "core/ui/UiSeams.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

namespace qrv {

// Collects all the messages in one pass instead of stopping at the first. The name comes first,
// then the tax code, then the table in its order; a row with all these fields blank gives 11
// lines, two from the separate tests and nine from the table.
QStringList CheckPrivati(const QVariantMap& row)
{
    // These fields are needed for people born abroad too, since the foreign state does not stand
    // in for the city or province of birth. STATO_CIVILE and TIPO_DOMICILIO are left out, so they
    // may stay blank.
    static const std::pair<const char*, const char*> required[] = {
        {"SESSO", "Campo SESSO obbligatorio"},
        {"DATA_NASCITA", "Campo DATA DI NASCITA obbligatorio"},
        {"CITTA_NASCITA", "Campo CITTA' DI NASCITA obbligatorio"},
        {"PROV_NASCITA", "Campo PROVINCIA DI NASCITA obbligatorio"},
        {"INDIRIZZO_RESID", "Campo INDIRIZZO obbligatorio"},
        {"NUMERO_CIVICO_RESID", "Campo NUMERO CIVICO obbligatorio"},
        {"CITTA_RESID", "Campo CITTA' RESIDENZA obbligatorio"},
        {"CAP_RESID", "Campo CAP RESIDENZA obbligatorio"},
        {"PROV_RESID", "Campo PROVINCIA RESIDENZA obbligatorio"},
    };
    QStringList lines;
    if (FieldText(row, "RAG_SOC").isEmpty())
        lines << QStringLiteral("Campo COGNOME E NOME obbligatorio");
    // Either code is enough: a row with only PIVA passes, and the message appears only when both
    // are blank.
    if (FieldText(row, "COD_FIS").isEmpty() && FieldText(row, "PIVA").isEmpty())
        lines << QStringLiteral("Campo CODICE FISCALE/P.IVA obbligatorio");
    for (const auto& [field, line] : required)
        if (FieldText(row, field).isEmpty())
            lines << QString::fromUtf8(line);
    return lines;
}

// Unlike the company and secretary forms, the province decides here. The foreign code is used only
// with province EE, in either case, a filled RAG_SOC and a foreign code present. With province ee
// and code Z110 the result is Z110; with province RM and city code H501 it is H501, even if Z110
// is still in the row.
QString PlaceCodePrivati(const QVariantMap& row)
{
    const QString foreign = FieldText(row, "STATO_ESTERO_NASCITA_COD");
    if (!FieldText(row, "RAG_SOC").isEmpty() && !foreign.isEmpty() &&
        FieldText(row, "PROV_NASCITA").toUpper() == QLatin1String("EE"))
        return foreign;
    // Also reached with province EE when the foreign code is blank, so the result may be an empty
    // string.
    return row.value(QStringLiteral("CITTA_NASCITA_COD")).toString();
}

// RAG_SOC is passed as the surname and NOME as the given name.
QString CalcCFPrivati(const QVariantMap& row)
{
    return FiscalCodeOf(row, "RAG_SOC", "NOME", PlaceCodePrivati(row));
}

TdlgPrivati::TdlgPrivati(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Anagrafica soggetto privato"), QStringLiteral("Privato"), parent)
{
    setObjectName(QStringLiteral("dlgPrivati"));
    QLineEdit* cognome = addText(QStringLiteral("RAG_SOC"), 128);
    QLineEdit* nome = addText(QStringLiteral("NOME"), 64);
    deDataNascita = addDate(QStringLiteral("DATA_NASCITA"));
    cbSesso = addChoice(QStringLiteral("SESSO"),
                        {{QStringLiteral("Maschile"), QStringLiteral("M")},
                         {QStringLiteral("Femminile"), QStringLiteral("F")}});
    QLineEdit* cittaNascita = addText(QStringLiteral("CITTA_NASCITA"), 64);
    QLineEdit* provNascita = addText(QStringLiteral("PROV_NASCITA"), 2);
    QLineEdit* codIstat = addText(QStringLiteral("CITTA_NASCITA_COD"), 4);
    QLineEdit* statoEstero = addText(QStringLiteral("STATO_ESTERO_NASCITA"), 64);
    QLineEdit* codSE = addText(QStringLiteral("STATO_ESTERO_NASCITA_COD"), 4);
    QLineEdit* codFis = addText(QStringLiteral("COD_FIS"), 16);
    QLineEdit* piva = addText(QStringLiteral("PIVA"), 16);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    QLineEdit* civico = addText(QStringLiteral("NUMERO_CIVICO_RESID"), 16);
    QLineEdit* cittaResid = addText(QStringLiteral("CITTA_RESID"), 64);
    QLineEdit* provResid = addText(QStringLiteral("PROV_RESID"), 2);
    QLineEdit* capResid = addText(QStringLiteral("CAP_RESID"), 8);
    // The row keeps the one-letter code, so a new entry needs a letter of its own.
    cbStatoCivile = addChoice(QStringLiteral("STATO_CIVILE"),
                              {{QStringLiteral("Comunione"), QStringLiteral("C")},
                               {QStringLiteral("Separazione"), QStringLiteral("S")},
                               {QStringLiteral("Libero"), QStringLiteral("L")}});
    cbTipoDomicilio = addChoice(QStringLiteral("TIPO_DOMICILIO"),
                                {{QStringLiteral("Residenza"), QStringLiteral("0")},
                                 {QStringLiteral("Domicilio"), QStringLiteral("1")}});

    bCittaNascita = addPickerButton(cittaNascita, QStringLiteral("Seleziona città di nascita"));
    bStatoEstero = addPickerButton(statoEstero, QStringLiteral("Seleziona stato estero di nascita"));
    bCittaResid = addPickerButton(cittaResid, QStringLiteral("Seleziona città di residenza"));
    // This button is made by hand because it computes a value and opens no picker. It sits beside
    // COD_FIS in the layout below.
    bCalcCF = new QToolButton(page());
    bCalcCF->setObjectName(QStringLiteral("bCalcCF"));
    bCalcCF->setText(QStringLiteral("C.F."));
    bCalcCF->setToolTip(QStringLiteral("Calcola Codice Fiscale"));
    bCalcCF->setFocusPolicy(Qt::NoFocus);

    // The province of birth, the foreign state and both codes are filled by
    // the pickers: Tab passes them by.
    for (QLineEdit* e : {provNascita, codIstat, statoEstero, codSE})
        e->setFocusPolicy(Qt::ClickFocus);

    // Each ++r opens a new row, with slots 0 to 2 across it. Surname and name span all three; P.
    // IVA starts at slot 1 and spans two, filling the row beside the fiscal code.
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
    place(r, 1, QStringLiteral("P. IVA:"), piva, 2);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), indirizzo, 2);
    place(r, 2, QStringLiteral("N. civico:"), civico);
    ++r;
    place(r, 0, QStringLiteral("Città:"), withButton(cittaResid, bCittaResid));
    place(r, 1, QStringLiteral("Prov:"), provResid);
    place(r, 2, QStringLiteral("Cap.:"), capResid);
    ++r;
    place(r, 0, QStringLiteral("Stato civile:"), cbStatoCivile);
    place(r, 1, QStringLiteral("Domicilio:"), cbTipoDomicilio, 2);
    finishLayout();
    resize(720, 360);

    // The handlers run inside ui::guarded, and the connection ends with the dialog because this is
    // its context object.
    connect(bCittaNascita, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaNascita(); }); });
    connect(bStatoEstero, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectStatoEsteroNascita(); }); });
    connect(bCittaResid, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaResidenza(); }); });
    connect(bCalcCF, &QToolButton::clicked, this, [this] { ui::guarded([this] { CalcolaCodiceFiscale(); }); });
}

// Passes true as the second argument of BirthComuneChanges, where the company and secretary forms
// pass false, so the three handlers cannot be merged without keeping that difference.
void TdlgPrivati::SelectCittaNascita()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(BirthComuneChanges(info, true));
}

// Writes the birth fields only when a state was picked. The code it brings counts in
// PlaceCodePrivati only while the province reads EE.
void TdlgPrivati::SelectStatoEsteroNascita()
{
    TComuneInfo info;
    if (SelectComune(true, info, this))
        SetFields(BirthStatoEsteroChanges(info));
}

// Touches the residence fields alone, so the birth data and the fiscal code stay as they are.
void TdlgPrivati::SelectCittaResidenza()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(ResidenceChanges(info));
}

// Works from the values now in the form, so it can run before the row is saved. When no code comes
// out, COD_FIS is left alone and a code typed by hand survives.
void TdlgPrivati::CalcolaCodiceFiscale()
{
    const QString cf = CalcCFPrivati(Values());
    if (!cf.isEmpty())
        edit(QStringLiteral("COD_FIS"))->setText(cf);
}

// There is no soft list in this form, so each message from CheckPrivati counts as a hard one.
bool TdlgPrivati::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckPrivati(row)); }

} // namespace qrv
