/*
 * Entry form for a company and its legal representative. The constructor creates the inputs keyed
 * by field name, lays them out row by row and wires the buttons. The place pickers write their
 * result back through SetFields, while the fiscal code button reads Values() and fills RP_CODFIS.
 * The checks and the code calculation are free functions over a plain field map, so they need no
 * open dialog. Field names are the only link between inputs, checks and calculation, so a renamed
 * field has to change in each of them.
 */
#include "register/TdlgAziende.h"
#include "register/DialogConventions.h"
#include "register/NullableDateEdit.h"
#include "register/PlaceFields.h"
#include "core/ui/UiSeams.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace qrv {

// Gathers one message per blank field, in table order. The soft list is filled only when the hard
// one is empty: a row without PIVA and RP_NOME yields just the PIVA line, and RP_NOME is reported
// by a later check, once PIVA is filled.
AziendeChecks CheckAziende(const QVariantMap& row)
{
    // COD_FIS has an input in the dialog but no entry here, so a company without it gets no
    // message.
    static const std::pair<const char*, const char*> hard[] = {
        {"RAG_SOC", "Campo RAGIONE SOCIALE obbligatorio"},
        {"PIVA", "Campo PARTITA IVA obbligatorio"},
        {"INDIRIZZO_RESID", "Campo INDIRIZZO SEDE LEGALE obbligatorio"},
        {"NUMERO_CIVICO_RESID", "Campo NUMERO CIVICO SEDE LEGALE obbligatorio"},
        {"CITTA_RESID", "Campo CITTA' SEDE LEGALE obbligatorio"},
        {"CAP_RESID", "Campo CAP SEDE LEGALE obbligatorio"},
        {"PROV_RESID", "Campo PROVINCIA SEDE LEGALE obbligatorio"},
    };
    // The birth fields are not listed, so leaving them blank raises no message either.
    static const std::pair<const char*, const char*> soft[] = {
        {"RP_COGN", "Campo COGNOME RAPPRESENTANTE LEGALE obbligatorio"},
        {"RP_NOME", "Campo NOME RAPPRESENTANTE LEGALE obbligatorio"},
        {"RP_CODFIS", "Campo CODICE FISCALE RAPPRESENTANTE LEGALE obbligatorio"},
        {"SESSO", "Campo SESSO FISCALE RAPPRESENTANTE LEGALE obbligatorio"},
    };
    AziendeChecks out;
    for (const auto& [field, line] : hard)
        if (FieldText(row, field).isEmpty())
            out.hard << QString::fromUtf8(line);
    // Because of this return, at most one of the two lists holds messages.
    if (!out.hard.isEmpty())
        return out;
    for (const auto& [field, line] : soft)
        if (FieldText(row, field).isEmpty())
            out.soft << QString::fromUtf8(line);
    return out;
}

// The city code wins and the foreign state code is the fallback: with H501 and Z110 both present
// the result is H501. With neither, an empty string goes on to FiscalCodeOf.
QString PlaceCodeAziende(const QVariantMap& row)
{
    const QString city = row.value(QStringLiteral("CITTA_NASCITA_COD")).toString();
    return city.isEmpty() ? row.value(QStringLiteral("STATO_ESTERO_NASCITA_COD")).toString() : city;
}

// Works on the representative's surname and name, since RAG_SOC holds the company name in this
// form.
QString CalcCFAziende(const QVariantMap& row)
{
    return FiscalCodeOf(row, "RP_COGN", "RP_NOME", PlaceCodeAziende(row));
}

TdlgAziende::TdlgAziende(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Anagrafica soggetti"), QStringLiteral("Azienda"), parent)
{
    setObjectName(QStringLiteral("dlgAziende"));
    QLineEdit* ragSoc = addText(QStringLiteral("RAG_SOC"), 128);
    QLineEdit* piva = addText(QStringLiteral("PIVA"), 16);
    QLineEdit* codFis = addText(QStringLiteral("COD_FIS"), 16);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    QLineEdit* civico = addText(QStringLiteral("NUMERO_CIVICO_RESID"), 16);
    QLineEdit* cittaResid = addText(QStringLiteral("CITTA_RESID"), 64);
    QLineEdit* provResid = addText(QStringLiteral("PROV_RESID"), 2);
    QLineEdit* capResid = addText(QStringLiteral("CAP_RESID"), 8);
    QLineEdit* rpCogn = addText(QStringLiteral("RP_COGN"), 64);
    QLineEdit* rpNome = addText(QStringLiteral("RP_NOME"), 64);
    QLineEdit* rpCodFis = addText(QStringLiteral("RP_CODFIS"), 16);
    deDataNascita = addDate(QStringLiteral("DATA_NASCITA"));
    // The row stores the code, M or F, and not the label.
    cbSesso = addChoice(QStringLiteral("SESSO"),
                        {{QStringLiteral("Maschile"), QStringLiteral("M")},
                         {QStringLiteral("Femminile"), QStringLiteral("F")}});
    QLineEdit* cittaNascita = addText(QStringLiteral("CITTA_NASCITA"), 64);
    QLineEdit* provNascita = addText(QStringLiteral("PROV_NASCITA"), 2);
    QLineEdit* codIstat = addText(QStringLiteral("CITTA_NASCITA_COD"), 4);
    QLineEdit* statoEstero = addText(QStringLiteral("STATO_ESTERO_NASCITA"), 64);
    QLineEdit* codSE = addText(QStringLiteral("STATO_ESTERO_NASCITA_COD"), 4);
    cbTipoDomicilio = addChoice(QStringLiteral("TIPO_DOMICILIO"),
                                {{QStringLiteral("Residenza"), QStringLiteral("0")},
                                 {QStringLiteral("Domicilio"), QStringLiteral("1")}});

    bCittaResid = addPickerButton(cittaResid, QStringLiteral("Seleziona città della sede legale"));
    bCittaNascita = addPickerButton(cittaNascita, QStringLiteral("Seleziona città di nascita"));
    bStatoEstero = addPickerButton(statoEstero, QStringLiteral("Seleziona stato estero di nascita"));
    bCalcCF = new QToolButton(page());
    bCalcCF->setObjectName(QStringLiteral("bCalcCF"));
    bCalcCF->setText(QStringLiteral("C.F."));
    bCalcCF->setToolTip(QStringLiteral("Calcola Codice Fiscale"));
    // NoFocus keeps the button out of the Tab chain, and a click on it leaves the focus where it
    // was.
    bCalcCF->setFocusPolicy(Qt::NoFocus);

    // The row counter is advanced by hand, so a missing step would put two rows on top of each
    // other. Slots run from 0 to 2 and the last argument widens an input: the address takes slots
    // 0 and 1, which leaves slot 2 for the street number.
    int r = 0;
    place(r, 0, QStringLiteral("Denominazione:"), ragSoc, 3);
    ++r;
    place(r, 0, QStringLiteral("P. IVA:"), piva);
    place(r, 1, QStringLiteral("Codice fiscale:"), codFis, 2);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo sede legale:"), indirizzo, 2);
    place(r, 2, QStringLiteral("N. civico:"), civico);
    ++r;
    place(r, 0, QStringLiteral("Città:"), withButton(cittaResid, bCittaResid));
    place(r, 1, QStringLiteral("Prov:"), provResid);
    place(r, 2, QStringLiteral("Cap.:"), capResid);
    ++r;
    auto* rpTitle = new QLabel(QStringLiteral("<b>Rappresentante legale</b>"), page());
    // The title has no input beside it, so it goes straight into the grid, across six columns for
    // three pairs of label and input.
    grid()->addWidget(rpTitle, r, 0, 1, 6);
    ++r;
    place(r, 0, QStringLiteral("Cognome:"), rpCogn);
    place(r, 1, QStringLiteral("Nome:"), rpNome, 2);
    ++r;
    place(r, 0, QStringLiteral("Codice fiscale:"), withButton(rpCodFis, bCalcCF));
    place(r, 1, QStringLiteral("Data di nascita:"), deDataNascita);
    place(r, 2, QStringLiteral("Sesso:"), cbSesso);
    ++r;
    place(r, 0, QStringLiteral("Città di nascita:"), withButton(cittaNascita, bCittaNascita));
    place(r, 1, QStringLiteral("Prov:"), provNascita);
    place(r, 2, QStringLiteral("Cod. ISTAT:"), codIstat);
    ++r;
    place(r, 0, QStringLiteral("Stato Est. di nascita:"), withButton(statoEstero, bStatoEstero));
    place(r, 2, QStringLiteral("Cod. S.E.:"), codSE);
    ++r;
    place(r, 0, QStringLiteral("Domicilio:"), cbTipoDomicilio);
    finishLayout();
    resize(760, 420);

    // Passing this as context makes Qt drop the connection when the dialog is destroyed, so the
    // lambda cannot run on a dead object.
    connect(bCittaNascita, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaNascita(); }); });
    connect(bStatoEstero, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectStatoEsteroNascita(); }); });
    connect(bCittaResid, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaSede(); }); });
    connect(bCalcCF, &QToolButton::clicked, this, [this] { ui::guarded([this] { CalcolaCodiceFiscale(); }); });
}

// SelectComune fills info, and only a true result is written back. Otherwise the birth fields keep
// what they had.
void TdlgAziende::SelectCittaNascita()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(BirthComuneChanges(info, false));
}

// The true argument switches the same picker to foreign states.
void TdlgAziende::SelectStatoEsteroNascita()
{
    TComuneInfo info;
    if (SelectComune(true, info, this))
        SetFields(BirthStatoEsteroChanges(info));
}

void TdlgAziende::SelectCittaSede()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(ResidenceChanges(info));
}

// Writes to RP_CODFIS, not to COD_FIS, which is the company's own code. An empty result keeps the
// code already typed.
void TdlgAziende::CalcolaCodiceFiscale()
{
    const QString cf = CalcCFAziende(Values());
    if (!cf.isEmpty())
        edit(QStringLiteral("RP_CODFIS"))->setText(cf);
}

// The order matters: the soft messages are put forward only after the hard check has passed.
bool TdlgAziende::CheckRecord(const QVariantMap& row)
{
    const AziendeChecks checks = CheckAziende(row);
    return PassHardChecks(checks.hard) && PassSoftChecks(checks.soft);
}

} // namespace qrv
