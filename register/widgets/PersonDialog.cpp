/*
 * Builds the person part of a data-entry page and runs its four buttons. The add methods create
 * fields and buttons, leaving some in members and handing others back in structs; the place
 * methods lay them out row by row; connectButtons ties the buttons to their routines. They have to
 * be called in that order, because each step uses pointers set by the one before. At run time a
 * place button passes the chosen place through a function that turns it into field changes for
 * SetFields, and the fiscal-code button computes from Values(). What varies between dialogs is
 * read from rules_.
 */
#include "register/widgets/PersonDialog.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PlaceFields.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include <utility>

namespace qrv {

// Only stores the rules; the derived dialog has to call the add, place and connect methods itself.
PersonDialog::PersonDialog(db::DataSet* dataSet, const QString& caption, const QString& pageTitle, Rules rules,
                           QWidget* parent)
    : DataEntryDialog(dataSet, caption, pageTitle, parent), rules_(std::move(rules))
{
}

// The date and sex fields go into members, which placePerson reads later, while the birth-place
// fields are only in the returned struct, so the caller must keep it for the buttons and the
// layout.
PersonDialog::BirthFields PersonDialog::addBirthFields()
{
    deDataNascita = addDate(QStringLiteral("DATA_NASCITA"));
    cbSesso = addChoice(QStringLiteral("SESSO"),
                        {{QStringLiteral("Maschile"), QStringLiteral("M")},
                         {QStringLiteral("Femminile"), QStringLiteral("F")}});
    BirthFields birth;
    birth.citta = addText(QStringLiteral("CITTA_NASCITA"), 64);
    birth.prov = addText(QStringLiteral("PROV_NASCITA"), 2);
    birth.codIstat = addText(QStringLiteral("CITTA_NASCITA_COD"), 4);
    birth.statoEstero = addText(QStringLiteral("STATO_ESTERO_NASCITA"), 64);
    birth.codSE = addText(QStringLiteral("STATO_ESTERO_NASCITA_COD"), 4);
    return birth;
}

// The surname is stored in RAG_SOC. The birth fields are made here as well, so a dialog that calls
// this must not call addBirthFields too: it would make them twice and overwrite deDataNascita and
// cbSesso.
PersonDialog::PersonFields PersonDialog::addPersonFields()
{
    PersonFields person;
    person.cognome = addText(QStringLiteral("RAG_SOC"), 128);
    person.nome = addText(QStringLiteral("NOME"), 64);
    person.birth = addBirthFields();
    person.codFis = addText(QStringLiteral("COD_FIS"), 16);
    return person;
}

PersonDialog::ResidenceFields PersonDialog::addResidenceFields()
{
    ResidenceFields residence;
    residence.citta = addText(QStringLiteral("CITTA_RESID"), 64);
    residence.prov = addText(QStringLiteral("PROV_RESID"), 2);
    residence.cap = addText(QStringLiteral("CAP_RESID"), 8);
    return residence;
}

QComboBox* PersonDialog::addTipoDomicilio()
{
    return addChoice(QStringLiteral("TIPO_DOMICILIO"), {{QStringLiteral("Residenza"), QStringLiteral("0")},
                                                        {QStringLiteral("Domicilio"), QStringLiteral("1")}});
}

// Must run before placeBirthPlace and connectButtons, since both members are null until then.
void PersonDialog::addBirthPlaceButtons(const BirthFields& birth)
{
    bCittaNascita = addPickerButton(birth.citta, QStringLiteral("Seleziona città di nascita"));
    bStatoEstero = addPickerButton(birth.statoEstero, QStringLiteral("Seleziona stato estero di nascita"));
}

// The hint comes from the caller because the same button serves a person's residence and a
// company's registered office.
void PersonDialog::addResidenceButton(const ResidenceFields& residence, const QString& hint)
{
    bCittaResid = addPickerButton(residence.citta, hint);
}

// The button isn't tied to a field here. placePerson sets it beside COD_FIS; a dialog with a
// layout of its own has to place it, and the field it fills is named by rules_.fiscalCodeField.
void PersonDialog::addCalcCFButton()
{
    bCalcCF = new QToolButton(page());
    bCalcCF->setObjectName(QStringLiteral("bCalcCF"));
    bCalcCF->setText(QStringLiteral("C.F."));
    bCalcCF->setToolTip(QStringLiteral("Calcola Codice Fiscale"));
    bCalcCF->setFocusPolicy(Qt::NoFocus);
}

// Takes two rows and answers the next free one: from row 3, the municipality is on 3, the foreign
// state on 4, and the result is 5.
int PersonDialog::placeBirthPlace(int row, const BirthFields& birth)
{
    place(row, 0, QStringLiteral("Città di nascita:"), withButton(birth.citta, bCittaNascita));
    place(row, 1, QStringLiteral("Prov:"), birth.prov);
    place(row, 2, QStringLiteral("Cod. ISTAT:"), birth.codIstat);
    ++row;
    place(row, 0, QStringLiteral("Stato Est. di nascita:"), withButton(birth.statoEstero, bStatoEstero));
    place(row, 2, QStringLiteral("Cod. S.E.:"), birth.codSE);
    return row + 1;
}

// From row 0, the surname is on 0, the name on 1, date and sex on 2, the birth place on 3 and 4,
// and the fiscal code on 5. The answer is 5, the row just used, so the caller adds one before
// placing more below.
int PersonDialog::placePerson(int row, const PersonFields& person)
{
    place(row, 0, QStringLiteral("Cognome:"), person.cognome, 3);
    ++row;
    place(row, 0, QStringLiteral("Nome:"), person.nome, 3);
    ++row;
    place(row, 0, QStringLiteral("Data di nascita:"), deDataNascita);
    place(row, 1, QStringLiteral("Sesso:"), cbSesso);
    ++row;
    row = placeBirthPlace(row, person.birth);
    place(row, 0, QStringLiteral("Codice fiscale:"), withButton(person.codFis, bCalcCF));
    return row;
}

void PersonDialog::placeResidence(int row, const ResidenceFields& residence)
{
    place(row, 0, QStringLiteral("Città:"), withButton(residence.citta, bCittaResid));
    place(row, 1, QStringLiteral("Prov:"), residence.prov);
    place(row, 2, QStringLiteral("Cap.:"), residence.cap);
}

// All four buttons must exist by now. Given a null sender, Qt only logs a warning and the button
// would do nothing.
void PersonDialog::connectButtons()
{
    connect(bCittaNascita, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaNascita(); }); });
    connect(bStatoEstero, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectStatoEsteroNascita(); }); });
    connect(bCittaResid, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCittaResidenza(); }); });
    connect(bCalcCF, &QToolButton::clicked, this, [this] { ui::guarded([this] { CalcolaCodiceFiscale(); }); });
}

void PersonDialog::SelectCittaNascita()
{
    TComuneInfo info;
    // The false asks for a municipality, where the foreign-state routine passes true. When
    // SelectComune answers false, info is ignored and no field changes.
    if (SelectComune(false, info, this))
        SetFields(BirthComuneChanges(info, rules_.birthComuneClearsForeign));
}

void PersonDialog::SelectStatoEsteroNascita()
{
    TComuneInfo info;
    if (SelectComune(true, info, this))
        SetFields(BirthStatoEsteroChanges(info));
}

void PersonDialog::SelectCittaResidenza()
{
    TComuneInfo info;
    if (SelectComune(false, info, this))
        SetFields(ResidenceChanges(info));
}

void PersonDialog::CalcolaCodiceFiscale()
{
    // The rules must supply the function, as the pointer is null by default, and a fiscalCodeField
    // that has an edit on the page. An empty result leaves the code already in the field
    // untouched.
    const QString cf = rules_.fiscalCode(Values());
    if (!cf.isEmpty())
        edit(rules_.fiscalCodeField)->setText(cf);
}

} // namespace qrv
