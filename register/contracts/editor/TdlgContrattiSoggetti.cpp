/*
 * Edits one party of a contract in a modal dialog bound to a dataset row. A party picked from the
 * registry, or newly added to it, arrives as a TSoggettoInfo, is turned into a map of field
 * changes and goes through applyToRow, which writes the row, refreshes the look-ups and reloads
 * the widgets. The checks and the change maps are free functions without widgets, and the dialog
 * calls them. AppendContrattoSoggetto starts a new row, while RunContrattiSoggettiDialog shows the
 * dialog and ends by posting the row or cancelling it.
 */
#include "register/contracts/editor/TdlgContrattiSoggetti.h"
#include "core/ui/FieldView.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/PlaceFields.h"
#include "register/registry/TdlgSelectSoggetti.h"
#include "register/registry/TfrmAziende.h"
#include "register/registry/TfrmPrivati.h"
#include "register/contracts/editor/ContrattiDettaglio.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <memory>

namespace qrv {

namespace {

// Compared case-sensitively with LK_SOGGETTO_TIPO. It decides both whether the legal
// representative is checked and whether the marital status is shown.
const QString kAzienda = QStringLiteral("AZIENDA");

// Common base of both change maps. All five keys are present even when the party has no value for
// them, so the previous party's address cannot linger in the row.
QVariantMap residenceOf(const TSoggettoInfo& info)
{
    return {{QStringLiteral("INDIRIZZO_RESID"), info.indirizzo_resid},
            {QStringLiteral("NUMERO_CIVICO_RESID"), info.numero_civico_resid},
            {QStringLiteral("CITTA_RESID"), info.citta_resid},
            {QStringLiteral("CAP_RESID"), info.cap_resid},
            {QStringLiteral("PROV_RESID"), info.prov_resid}};
}

// Appends one party through a registry list window made for the purpose
// and never shown. The window's dataset manager leaves the transaction
// alone, so the new row is committed or rolled back with the contract.
// The new party, or an empty record when nothing was added.
template <class Frame>
TSoggettoInfo appendInCallersTransaction()
{
    // The window has no parent, so this pointer is its only owner and frees it on every return
    // path. The result is therefore handed back by value.
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    frame->OpenData();
    // Has to be set before Append, the call that adds the row.
    frame->dsm->UseTransaction = false;
    const int key = frame->dsm->Append();
    // The empty record is recognised by callers through their test for soggetto_id <= 0.
    if (key <= 0)
        return {};
    db::DataSet* ds = frame->dataSet();
    // The window's current row is used only if it really is the new one. If Append returned 57 but
    // the cursor stands on party 12, or on no row, the party is read by key 57 instead.
    if (ds->isActive() && ds->recNo() >= 0 && ds->asInt(QStringLiteral("SOGGETTO_ID")) == key)
        return SoggettoInfoFromRow(*ds);
    return dm->GetSoggettoInfo(key);
}

} // namespace

// Sorts the missing fields into hard ones, which refuse the row, and soft ones, which go to
// PassSoftChecks. The two lists are never filled together: a company lacking both CAP_RESID and
// RP_COGN reports only the first, and RP_COGN turns up once the hard list is empty.
ContrattiSoggettiChecks CheckContrattiSoggetti(const QVariantMap& row)
{
    ContrattiSoggettiChecks out;
    // toInt gives 0 for an absent key, a null and non-numeric text alike, so all of them count as
    // no party chosen.
    if (row.value(QStringLiteral("SOGGETTO_ID")).toInt() == 0)
        out.hard << QStringLiteral("SOGGETTO campo obligatorio");
    out.hard << MissingFields(row, {{"INDIRIZZO_RESID", "INDIRIZZO DI RESIDENZA campo obligatorio"},
                                    {"NUMERO_CIVICO_RESID", "NUMERO CIVICO DI RESIDENZA campo obligatorio"},
                                    {"CITTA_RESID", "CITTA DI RESIDENZA campo obligatorio"},
                                    {"CAP_RESID", "CAP DI RESIDENZA campo obligatorio"},
                                    {"PROV_RESID", "PROVINCIA DI RESIDENZA campo obligatorio"}});
    // A party that is not a company leaves here with an empty soft list, since only companies need
    // a legal representative.
    if (!out.hard.isEmpty() || FieldText(row, "LK_SOGGETTO_TIPO") != kAzienda)
        return out;
    out.soft = MissingFields(row, {{"RP_COGN", "COGNOME RAPPRESENTANTE LEGALE campo obligatorio"},
                                   {"RP_NOME", "NOME RAPPRESENTANTE LEGALE campo obligatorio"},
                                   {"RP_CODFIS", "CODICE FISCALE RAPPRESENTANTE LEGALE campo obligatorio"}});
    return out;
}

// Trimming lets a padded "AZIENDA  " still count as a company. An empty kind, as in a row with no
// party yet, gives true and keeps the field visible.
bool StatoCivileVisibleFor(const QString& tipoSoggetto) { return tipoSoggetto.trimmed() != kAzienda; }

// Writes the fields of both kinds whatever the party is, so replacing a company with a person also
// overwrites the old representative with what the person's record holds.
QVariantMap SoggettoChosenChanges(const TSoggettoInfo& info)
{
    QVariantMap c = residenceOf(info);
    c.insert(QStringLiteral("SOGGETTO_ID"), info.soggetto_id);
    c.insert(QStringLiteral("RP_COGN"), info.rp_cogn);
    c.insert(QStringLiteral("RP_NOME"), info.rp_nome);
    c.insert(QStringLiteral("RP_CODFIS"), info.rp_codfis);
    c.insert(QStringLiteral("STATO_CIVILE"), info.stato_civile);
    c.insert(QStringLiteral("TIPO_DOMICILIO"), info.tipo_domicilio);
    return c;
}

// Unlike the map for a chosen party, this one carries only the fields of the kind added. A key
// left out leaves the row's field as it was: adding a person does not touch RP_COGN or
// TIPO_DOMICILIO.
QVariantMap SoggettoAddedChanges(const TSoggettoInfo& info, bool azienda)
{
    QVariantMap c = residenceOf(info);
    c.insert(QStringLiteral("SOGGETTO_ID"), info.soggetto_id);
    if (azienda) {
        c.insert(QStringLiteral("RP_COGN"), info.rp_cogn);
        c.insert(QStringLiteral("RP_NOME"), info.rp_nome);
        c.insert(QStringLiteral("RP_CODFIS"), info.rp_codfis);
        c.insert(QStringLiteral("TIPO_DOMICILIO"), info.tipo_domicilio);
    } else {
        c.insert(QStringLiteral("STATO_CIVILE"), info.stato_civile);
    }
    return c;
}

// Carries the edits from buildCopiedFields to placeFields within the constructor. Nothing needs
// them afterwards by pointer, so they are not members of the dialog.
struct TdlgContrattiSoggetti::CopiedFields {
    QLineEdit* indirizzo;
    QLineEdit* civico;
    QLineEdit* citta;
    QLineEdit* prov;
    QLineEdit* cap;
    QLineEdit* rpCogn;
    QLineEdit* rpNome;
    QLineEdit* rpCodFis;
};

// Builds the dialog as the list of its parts: the party shown from the
// look-ups, the buttons that choose or add it, the copy of its residence
// and legal representative, the main-party flag and the two choices; then
// the grid that places them and the buttons' wiring. The row is shown when
// the dialog loads it.
TdlgContrattiSoggetti::TdlgContrattiSoggetti(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Dialog"), QStringLiteral("Soggetto privato o azienda"), parent)
{
    setObjectName(QStringLiteral("dlgContrattiSoggetti"));

    // The build steps must precede placeFields, which lays out the widgets they create. The wiring
    // needs the buttons, both menu actions and bCitta, which comes from buildCopiedFields.
    buildSoggetto();
    buildBottoniSoggetto();
    const CopiedFields copied = buildCopiedFields();
    buildScelte();
    placeFields(copied);
    finishLayout();
    resize(720, 420);

    connectBottoni();
}

void TdlgContrattiSoggetti::buildSoggetto()
{
    // The party: name (surname and first name of a person), kind and codes,
    // shown from the look-ups and never written.
    edSoggetto = new QLineEdit(page());
    edSoggetto->setObjectName(QStringLiteral("edLK_SOGGETTO"));
    edSoggetto->setReadOnly(true);
    ui::showTextFromStart(edSoggetto);
    // The shown text joins two fields: the bound value and the first name read from the dataset.
    // "ABC" with "DEF" shows "ABC DEF", while an empty name shows "ABC" with no trailing space.
    // Such a joined text is no value for either field, so the second function returns an empty
    // variant.
    binder_.bindCustom(
        QStringLiteral("LK_SOGGETTO"),
        [this](const QVariant& v) {
            const QString nome = this->dataSet()->asString(QStringLiteral("LK_SOGGETTO_NOME")).trimmed();
            edSoggetto->setText(nome.isEmpty() ? v.toString() : v.toString() + QLatin1Char(' ') + nome);
        },
        [] { return QVariant(); });
    binder_.setReadOnly(QStringLiteral("LK_SOGGETTO"));
    const auto readOnly = [this](const QString& field) {
        auto* e = new QLineEdit(page());
        e->setObjectName(QStringLiteral("ed") + field);
        e->setReadOnly(true);
        // Keeps the field out of the Tab order while its text can still be clicked, selected and
        // copied.
        e->setFocusPolicy(Qt::ClickFocus);
        binder_.bind(e, field);
        binder_.setReadOnly(field);
        return e;
    };
    edTipoSoggetto = readOnly(QStringLiteral("LK_SOGGETTO_TIPO"));
    edCodFis = readOnly(QStringLiteral("LK_SOGGETTO_CODFIS"));
    edPiva = readOnly(QStringLiteral("LK_SOGGETTO_PIVA"));
    // A fiscal code fits whole.
    edCodFis->setMinimumWidth(edCodFis->fontMetrics().horizontalAdvance(QStringLiteral("MMMMMM00M00M000M")) + 12);
}

void TdlgContrattiSoggetti::buildBottoniSoggetto()
{
    bSelezionaSoggetto = new QPushButton(QStringLiteral("Seleziona soggetto"), page());
    bSelezionaSoggetto->setObjectName(QStringLiteral("bSelezionaSoggetto"));
    // A push button in a dialog is auto-default unless told otherwise, and Enter could then open
    // the selection.
    bSelezionaSoggetto->setAutoDefault(false);
    bNuovoSoggetto = new QToolButton(page());
    bNuovoSoggetto->setObjectName(QStringLiteral("bNuovoSoggetto"));
    bNuovoSoggetto->setText(QStringLiteral("Nuovo soggetto non in anagrafica"));
    // Pressing the button opens the menu at once. It has no action of its own, so only the two
    // menu entries are connected.
    bNuovoSoggetto->setPopupMode(QToolButton::InstantPopup);
    bNuovoSoggetto->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // setMenu does not take ownership, so the button is made the menu's parent to have it freed.
    auto* menu = new QMenu(bNuovoSoggetto);
    actNuovoPrivato = menu->addAction(QStringLiteral("Nuovo soggetto privato"));
    actNuovaAzienda = menu->addAction(QStringLiteral("Nuova azienda"));
    bNuovoSoggetto->setMenu(menu);
}

// These fields belong to the contract's row: correcting an address here does not write it back to
// the registry.
TdlgContrattiSoggetti::CopiedFields TdlgContrattiSoggetti::buildCopiedFields()
{
    CopiedFields f;
    // The copy of the residence and of the legal representative.
    f.indirizzo = addText(QStringLiteral("INDIRIZZO_RESID"), 128);
    f.civico = addText(QStringLiteral("NUMERO_CIVICO_RESID"), 16);
    f.citta = addText(QStringLiteral("CITTA_RESID"), 64);
    f.prov = addText(QStringLiteral("PROV_RESID"), 2);
    f.cap = addText(QStringLiteral("CAP_RESID"), 8);
    bCitta = addPickerButton(f.citta, QStringLiteral("Seleziona città di residenza"));
    f.rpCogn = addText(QStringLiteral("RP_COGN"), 64);
    f.rpNome = addText(QStringLiteral("RP_NOME"), 64);
    f.rpCodFis = addText(QStringLiteral("RP_CODFIS"), 16);
    return f;
}

// The main-party flag, the kind of domicile and the marital status.
void TdlgContrattiSoggetti::buildScelte()
{
    chkPrincipale = new QCheckBox(QStringLiteral("Soggetto principale"), page());
    chkPrincipale->setObjectName(QStringLiteral("chkSOGGETTO_PRINCIPALE"));
    binder_.bind(chkPrincipale, QStringLiteral("SOGGETTO_PRINCIPALE"));
    // Each pair holds the text shown and then its code, which is text even for "0" and "1".
    cbTipoDomicilio = addChoice(QStringLiteral("TIPO_DOMICILIO"), {{QStringLiteral("Residenza"), QStringLiteral("0")},
                                                                  {QStringLiteral("Domicilio"), QStringLiteral("1")}});
    cbStatoCivile = addChoice(QStringLiteral("STATO_CIVILE"), {{QStringLiteral("Comunione"), QStringLiteral("C")},
                                                              {QStringLiteral("Separazione"), QStringLiteral("S")},
                                                              {QStringLiteral("Libero"), QStringLiteral("L")}});
}

// The second argument of place counts label and field pairs, not grid columns: pair 1 has its
// label in column 2 and its field in column 3. Three pairs make the six columns that the titles
// span, and the party buttons start in column 1 to line up with the fields.
void TdlgContrattiSoggetti::placeFields(const CopiedFields& f)
{
    int r = 0;
    auto* partyButtons = new QWidget(page());
    auto* pb = new QHBoxLayout(partyButtons);
    pb->setContentsMargins(0, 0, 0, 0);
    pb->addWidget(bSelezionaSoggetto);
    pb->addWidget(bNuovoSoggetto);
    pb->addStretch(1);
    place(r, 0, QStringLiteral("Soggetto:"), edSoggetto, 3);
    ++r;
    grid()->addWidget(partyButtons, r, 1, 1, 5);
    ++r;
    place(r, 0, QStringLiteral("Tipo soggetto"), edTipoSoggetto);
    place(r, 1, QStringLiteral("Cod. Fis."), edCodFis);
    place(r, 2, QStringLiteral("P.IVA"), edPiva);
    ++r;
    auto* resTitle = new QLabel(QStringLiteral("<b>Residenza / sede legale</b>"), page());
    grid()->addWidget(resTitle, r, 0, 1, 6);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), f.indirizzo, 2);
    place(r, 2, QStringLiteral("N. civico:"), f.civico);
    ++r;
    place(r, 0, QStringLiteral("Città:"), withButton(f.citta, bCitta));
    place(r, 1, QStringLiteral("Prov:"), f.prov);
    place(r, 2, QStringLiteral("Cap.:"), f.cap);
    ++r;
    auto* rpTitle = new QLabel(QStringLiteral("<b>Rappresentante legale</b>"), page());
    grid()->addWidget(rpTitle, r, 0, 1, 6);
    ++r;
    place(r, 0, QStringLiteral("Cognome:"), f.rpCogn);
    place(r, 1, QStringLiteral("Nome:"), f.rpNome, 2);
    ++r;
    place(r, 0, QStringLiteral("Codice fis.:"), f.rpCodFis);
    ++r;
    grid()->addWidget(chkPrincipale, r, 1);
    ++r;
    place(r, 0, QStringLiteral("Tipo domicilio:"), cbTipoDomicilio);
    place(r, 1, QStringLiteral("Stato civile:"), cbStatoCivile);
    // The label is fetched back from the grid because it must be hidden together with its combo
    // box. Column 2 belongs to pair 1 of this row; if the field moves, this position must follow,
    // or the pointer will be null or another label.
    lblStatoCivile = qobject_cast<QLabel*>(grid()->itemAtPosition(r, 2)->widget());
    lblStatoCivile->setObjectName(QStringLiteral("lblStatoCivile"));
}

void TdlgContrattiSoggetti::connectBottoni()
{
    connect(bSelezionaSoggetto, &QPushButton::clicked, this, [this] { ui::guarded([this] { SelezionaSoggetto(); }); });
    connect(actNuovoPrivato, &QAction::triggered, this, [this] { ui::guarded([this] { NuovoSoggettoPrivato(); }); });
    connect(actNuovaAzienda, &QAction::triggered, this, [this] { ui::guarded([this] { NuovaAzienda(); }); });
    connect(bCitta, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelezionaCitta(); }); });
}

// The visibility is refreshed from this hook, not by applyToRow itself, which relies on its
// closing LoadRecord.
void TdlgContrattiSoggetti::AfterLoad() { updateStatoCivile(); }

// Changes only what is shown; the row's STATO_CIVILE is not cleared here.
void TdlgContrattiSoggetti::updateStatoCivile()
{
    const bool visible = StatoCivileVisibleFor(dataSet()->asString(QStringLiteral("LK_SOGGETTO_TIPO")));
    lblStatoCivile->setVisible(visible);
    cbStatoCivile->setVisible(visible);
}

// The order matters. StoreRecord first moves what the user has typed into the row, or the final
// LoadRecord would replace it with old values; the changes then win over it.
void TdlgContrattiSoggetti::applyToRow(const QVariantMap& changes)
{
    db::DataSet* ds = dataSet();
    StoreRecord();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Only values of string type are turned into null, so a numeric 0 is stored as it is.
        const QString text = it.value().toString();
        // Empty texts are stored as null, as the fields store them.
        ds->setValue(it.key(), it.value().typeId() == QMetaType::QString && text.isEmpty() ? QVariant() : it.value());
    }
    // Runs after SOGGETTO_ID is set, so that the look-ups follow the new party, and before the
    // reload, which shows its name, kind and codes.
    RefreshSoggettoLookups(*ds);
    LoadRecord();
}

void TdlgContrattiSoggetti::SelezionaSoggetto()
{
    TSoggettoInfo info;
    // A closed selection and a party without a valid key both leave the row untouched.
    if (!SelectSoggetto(QString(), false, false, info, this) || info.soggetto_id <= 0)
        return;
    applyToRow(SoggettoChosenChanges(info));
}

// The registry party is added before the contract's row changes. Cancelling the dialog later
// cancels only the contract's row; the added party stays subject to the caller's transaction.
void TdlgContrattiSoggetti::nuovoSoggetto(bool azienda)
{
    const TSoggettoInfo info =
        azienda ? appendInCallersTransaction<TfrmAziende>() : appendInCallersTransaction<TfrmPrivati>();
    if (info.soggetto_id <= 0)
        return;
    applyToRow(SoggettoAddedChanges(info, azienda));
}

void TdlgContrattiSoggetti::NuovoSoggettoPrivato() { nuovoSoggetto(false); }

void TdlgContrattiSoggetti::NuovaAzienda() { nuovoSoggetto(true); }

void TdlgContrattiSoggetti::SelezionaCitta()
{
    TComuneInfo info;
    // The party stays the same, so the look-ups need no refresh and SetFields is enough instead of
    // applyToRow.
    if (SelectComune(false, info, this))
        SetFields(ResidenceChanges(info));
}

// Hard findings are shown together in one warning and refuse the row. Otherwise PassSoftChecks
// decides, also when the soft list is empty.
bool TdlgContrattiSoggetti::CheckRecord(const QVariantMap& row)
{
    const ContrattiSoggettiChecks checks = CheckContrattiSoggetti(row);
    if (!checks.hard.isEmpty()) {
        dm->ShowWarning(FormatSegnalazioni(checks.hard), QStringLiteral("Attenzione"));
        return false;
    }
    return PassSoftChecks(checks.soft);
}

// Leaves the row unposted, with the main-party flag preset to "S"; RunContrattiSoggettiDialog can
// then post or cancel it.
void AppendContrattoSoggetto(db::DataSet& ds)
{
    ds.append();
    ds.setValue(QStringLiteral("SOGGETTO_PRINCIPALE"), QStringLiteral("S"));
}

bool RunContrattiSoggettiDialog(db::DataSet& ds, QWidget* parent)
{
    TdlgContrattiSoggetti dlg(&ds, parent);
    const bool accepted = ui::runModal(dlg) == QDialog::Accepted;
    // The row is posted only after the dialog is accepted. A refused dialog and a failed post both
    // fall through to cancel, so true means the row was posted and false means its pending changes
    // were dropped.
    if (accepted && PostDataSet(&ds, true))
        return true;
    ds.cancel();
    return false;
}

} // namespace qrv
