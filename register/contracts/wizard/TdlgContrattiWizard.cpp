/*
 * Runs a four-step dialog that collects the data of a new contract and leaves it in a
 * ContrattiWizardTables object held by reference. LoadFromTables fills the controls from the
 * tables and StoreToTables writes them back; in between, the contract fields live in the controls,
 * while the party list is changed directly in the table and redrawn. Next and Back both go through
 * ShowWizardStep, which stores, checks and then changes page. ExecContrattiWizard fixes the order
 * of calls: build the dialog, reset the tables, load, show step 0, run. No database record is
 * written here.
 */
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TdlgSelectSoggetti.h"
#include "register/widgets/TypingLimit.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/ContrattiWidgets.h"
#include "register/contracts/editor/ContrattoFiles.h"
#include "register/contracts/editor/ContrattoValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrv {

namespace {

const QString kAvanti = QStringLiteral("Avanti  ->");
const QString kFine = QStringLiteral("Fine");

// Gives every amount of the wizard the same range, 0 to 999999999999.99, so a negative taxable
// value or tax is outside what the field accepts. The object name is set as for the other
// controls.
AmountEdit* amountEdit(QWidget* parent, const char* name)
{
    auto* e = new AmountEdit(0, 999999999999.99, false, parent);
    e->setObjectName(QLatin1String(name));
    e->setMinimumWidth(140);
    return e;
}

// code -> text items from a look-up data set; the first item is empty.
void fillLookup(QComboBox* combo, db::DataSet* ds, bool codeInText, bool textOnly = false)
{
    // Adding the first item to an empty combo moves its index from -1 to 0 and would emit
    // currentIndexChanged; the blocker keeps filling from reaching a connected slot.
    const QSignalBlocker block(combo);
    combo->clear();
    // The blank item stays at index 0 even when there is no data set. selectCode falls back to
    // that index and codeOf then yields an empty code, so "nothing chosen" survives a load and a
    // store.
    combo->addItem(QString(), QString());
    if (!ds)
        return;
    if (!ds->isActive())
        ds->open();
    const int code = ds->fieldIndex(QStringLiteral("CODICE"));
    const int desc = ds->fieldIndex(QStringLiteral("DESCRIZIONE"));
    for (int r = 0; r < ds->recordCount(); ++r) {
        const QString c = ds->valueAt(r, code).toString();
        const QString d = ds->valueAt(r, desc).toString();
        // Whatever the text shows, the item's data is the code. For code 9814, codeInText gives
        // "9814 - " plus the description, textOnly gives the description alone, and neither flag
        // gives "9814"; textOnly wins when both are set.
        combo->addItem(textOnly ? d : codeInText ? c + QStringLiteral(" - ") + d : c, c);
    }
}

// Selects by item data, not by text. An empty code that no item carries falls to index 0, which is
// the blank item only in combos that have one.
void selectCode(QComboBox* combo, const QString& code)
{
    int at = combo->findData(code);
    if (at < 0 && !code.isEmpty()) {
        // A code that the look-up does not hold is kept as it is.
        combo->addItem(code, code);
        at = combo->count() - 1;
    }
    combo->setCurrentIndex(at < 0 ? 0 : at);
}

// Returns the data of the current item, so a combo showing descriptions still stores its code;
// with no current item the result is an empty string.
QString codeOf(const QComboBox* combo) { return combo->currentIndex() >= 0 ? combo->currentData().toString() : QString(); }

QString yn(bool on) { return on ? QStringLiteral("S") : QStringLiteral("N"); }

} // namespace

// Builds the wizard as the list of its steps' pages (the deed, its
// registration and taxes, the parties, the deed's text) under a tab bar the
// user does not see, and its buttons; then the buttons' wiring and step 0.
// The look-ups of the pages are filled here; the tables are shown by
// LoadFromTables.
TdlgContrattiWizard::TdlgContrattiWizard(ContrattiWizardTables& tables, QWidget* parent)
    : QDialog(parent), t_(tables)
{
    setObjectName(QStringLiteral("dlgContrattiWizard"));
    setWindowTitle(QStringLiteral("Creazione guidata dell'adempimento"));
    // The party choice goes through this callable member rather than a direct call, so it can be
    // replaced without touching AddSoggettoWizard, which also tolerates an empty one.
    selectSoggetto = [this](TSoggettoInfo& info) { return SelectSoggetto(QString(), true, true, info, this); };

    tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    for (const char* name : {"Adempimento", "Registrazione e Liquidazione", "Soggetti", "Testo dell'Atto"})
        tabs->addTab(QString::fromUtf8(name));
    tabs->setVisible(false);  // the steps move only through the buttons
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    // The order of these pages is the step number: ShowWizardStep passes the step straight to
    // setCurrentIndex and checks the date only when page 0 is shown. Moving or inserting a page
    // means changing its switch, its upper bound of 3 and the last-step test in Avanti; the tab
    // captions above follow the same order.
    pages->addWidget(buildPaginaAdempimento());
    pages->addWidget(buildPaginaRegistrazione());
    pages->addWidget(buildPaginaSoggetti());
    pages->addWidget(buildPaginaTestoAtto());

    QHBoxLayout* buttons = buildBottoni();
    auto* main = new QVBoxLayout(this);
    main->addWidget(tabs);
    main->addWidget(pages);
    main->addLayout(buttons);
    resize(760, 520);

    // The wiring needs the pages and the bottom buttons already built, since it connects bNumRep,
    // bRimuovi, bTrasforma and others that the build methods create.
    connectBottoni();
    new EnterAsTab(this);

    // Step 0; the tables are shown by LoadFromTables.
    pages->setCurrentIndex(0);
    bIndietro->setEnabled(false);
}

// Step 0 "Adempimento".
QWidget* TdlgContrattiWizard::buildPaginaAdempimento()
{
    auto* p0 = new QWidget(pages);
    p0->setObjectName(QStringLiteral("tsAdempimento"));
    auto* f0 = new QGridLayout(p0);
    cbPresTelematica = new QCheckBox(QStringLiteral("Presentazione telematica M.U.I."), p0);
    cbPresTelematica->setObjectName(QStringLiteral("cbPresTelematica"));
    cbDescrAtto = NamedComboBox(p0, "cbDescrAtto");
    // The description is both text and data, so the table receives the description itself. No
    // blank item is added here, hence an empty value from the table selects the first description.
    for (const QString& d : MuiAttoDescrizioni())
        cbDescrAtto->addItem(d, d);
    eAnno = new QSpinBox(p0);
    eAnno->setObjectName(QStringLiteral("eAnno"));
    eAnno->setRange(0, 9999);
    eAnno->setButtonSymbols(QAbstractSpinBox::NoButtons);
    eDataContratto = new NullableDateEdit(p0);
    eDataContratto->setObjectName(QStringLiteral("eDataContratto"));
    eNumeroContratto = new QLineEdit(p0);
    eNumeroContratto->setObjectName(QStringLiteral("eNumeroContratto"));
    LimitTyping(eNumeroContratto, 7, true);
    bNumRep = new QPushButton(QStringLiteral("Imposta numero di repertorio"), p0);
    bNumRep->setObjectName(QStringLiteral("bNumRep"));
    // Hidden by default; ExecContrattiWizard shows it only when the contract belongs to a
    // repertorio.
    bNumRep->setVisible(false);
    eRepertorioN2 = new QLineEdit(p0);
    eRepertorioN2->setObjectName(QStringLiteral("eRepertorioN2"));
    LimitTyping(eRepertorioN2, 5, true);
    cbTipoBollo = NamedComboBox(p0, "cbTipoBollo");
    AddCodeItems(cbTipoBollo, QString(), MuiTipiBollo());
    cbElaborazione = NamedComboBox(p0, "cbElaborazione");
    AddCodeItems(cbElaborazione, QString(), MuiDestinazioni());
    cbModPag = NamedComboBox(p0, "cbModPag");
    // The combo shows only the description while its data keeps the code that goes to MUI_MODPAG.
    // Without a data module it holds just the blank item.
    fillLookup(cbModPag, dm ? dm->IBqrTabMuiModPag : nullptr, false, true);
    eImponibile = amountEdit(p0, "eImponibile");
    int row = 0;
    // Places label, field and optional side widget on the current grid row, then moves the shared
    // counter on, so the order of the calls below is the order on the page. The buddy ties the
    // label to its field for keyboard focus and accessibility.
    const auto add = [&](QGridLayout* g, const char* label, QWidget* w, QWidget* extra = nullptr) {
        auto* l = new QLabel(QString::fromUtf8(label), g->parentWidget());
        l->setBuddy(w);
        g->addWidget(l, row, 0);
        g->addWidget(w, row, 1);
        if (extra)
            g->addWidget(extra, row, 2);
        ++row;
    };
    f0->addWidget(cbPresTelematica, row++, 1, 1, 2);
    add(f0, "Descrizione atto:", cbDescrAtto);
    add(f0, "Anno gestione:", eAnno);
    add(f0, "Data stipula:", eDataContratto);
    add(f0, "Nr. Contr./Repertorio:", eNumeroContratto, bNumRep);
    add(f0, "Anno repertorio (2° numero):", eRepertorioN2);
    add(f0, "Tipo bollo:", cbTipoBollo);
    add(f0, "Destinazione:", cbElaborazione);
    add(f0, "Modalità pagamento:", cbModPag);
    add(f0, "Imponibile contratto:", eImponibile);
    // After the check box on row 0 and nine labelled rows, row is 10; giving that empty row the
    // stretch keeps the fields packed at the top.
    f0->setRowStretch(row, 1);
    f0->setColumnStretch(1, 1);
    return p0;
}

// Step 1 "Registrazione e Liquidazione".
QWidget* TdlgContrattiWizard::buildPaginaRegistrazione()
{
    auto* p1 = new QWidget(pages);
    p1->setObjectName(QStringLiteral("tsRegistrazione"));
    auto* v1 = new QVBoxLayout(p1);
    auto* neg = new QGroupBox(QStringLiteral("Negozio"), p1);
    auto* g1 = new QGridLayout(neg);
    cbCodiceNegozio = NamedComboBox(neg, "cbCodiceNegozio");
    cbDescrNegozio = NamedComboBox(neg, "cbDescrNegozio");
    // Both combos are filled from the same data set, so a given index means the same deal code in
    // each. The connections below pass bare indexes and depend on this: filtering or sorting only
    // one of them would pair a code with another deal's description.
    fillLookup(cbCodiceNegozio, dm ? dm->IBttCodiciNegozio : nullptr, false);
    fillLookup(cbDescrNegozio, dm ? dm->IBttCodiciNegozio : nullptr, false, true);
    cbDescrNegozio->setMinimumWidth(360);
    // The two look-ups show one deal code.
    connect(cbCodiceNegozio, &QComboBox::currentIndexChanged, cbDescrNegozio, &QComboBox::setCurrentIndex);
    // The two connections do not loop, because setting an index that is already current emits no
    // signal: a change in one combo moves the other, and the echo back changes nothing.
    connect(cbDescrNegozio, &QComboBox::currentIndexChanged, cbCodiceNegozio, &QComboBox::setCurrentIndex);
    eImponibileNegozio = amountEdit(neg, "eImponibileNegozio");
    cbSoggIva = new QCheckBox(QStringLiteral("Soggetto ad IVA"), neg);
    cbSoggIva->setObjectName(QStringLiteral("cbSoggIva"));
    int row = 0;
    g1->addWidget(new QLabel(QStringLiteral("Codice negozio:"), neg), row, 0);
    g1->addWidget(cbCodiceNegozio, row, 1);
    g1->addWidget(cbDescrNegozio, row++, 2);
    auto* lblImponibileNegozio = new QLabel(QStringLiteral("Imponibile negozio:"), neg);
    lblImponibileNegozio->setBuddy(eImponibileNegozio);
    g1->addWidget(lblImponibileNegozio, row, 0);
    g1->addWidget(eImponibileNegozio, row, 1);
    g1->addWidget(cbSoggIva, row++, 2);
    g1->setColumnStretch(2, 1);
    v1->addWidget(neg);
    // Builds one tax group and hands the new controls back through the pointer references, so both
    // taxes share layout and wiring while each keeps its own members. The references are used only
    // during the call; the connected lambda captures just the dialog.
    const auto taxBox = [&](const char* title, const char* boxName, QCheckBox*& box, QComboBox*& code,
                            const char* codeName, AmountEdit*& amount, const char* amountName) {
        auto* gb = new QGroupBox(p1);
        auto* g = new QGridLayout(gb);
        box = new QCheckBox(QString::fromUtf8(title), gb);
        box->setObjectName(QLatin1String(boxName));
        code = NamedComboBox(gb, codeName);
        fillLookup(code, dm ? dm->IBqrMuiCodiciTributiLookups : nullptr, true);
        code->setMinimumWidth(300);
        amount = amountEdit(gb, amountName);
        // "Importo" says whose amount only inside its box.
        amount->setAccessibleName(QStringLiteral("Importo ") + QString::fromUtf8(title).toLower());
        g->addWidget(box, 0, 0, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("Codice tributo"), gb), 1, 0);
        g->addWidget(code, 1, 1);
        g->addWidget(new QLabel(QStringLiteral("Importo"), gb), 2, 0);
        g->addWidget(amount, 2, 1, Qt::AlignLeft);
        g->setColumnStretch(1, 1);
        v1->addWidget(gb);
        connect(box, &QCheckBox::toggled, this, [this] { UpdateTributi(); });
    };
    taxBox("Imposta di registro", "cbRegistro", cbRegistro, cbRegistroTributo, "cbRegistroTributo", eRegistroImporto,
           "eRegistroImporto");
    taxBox("Imposta di bollo", "cbBollo", cbBollo, cbBolloTributo, "cbBolloTributo", eBolloImporto, "eBolloImporto");
    v1->addStretch();
    return p1;
}

// Step 2 "Soggetti".
QWidget* TdlgContrattiWizard::buildPaginaSoggetti()
{
    auto* p2 = new QWidget(pages);
    p2->setObjectName(QStringLiteral("tsSoggetti"));
    auto* v2 = new QVBoxLayout(p2);
    // The five columns are addressed by number in RefreshSoggetti: 0 to 2 are texts, 3 and 4 the
    // side marks. A change of order here has to be made there too.
    gridSoggetti = new QTableWidget(0, 5, p2);
    gridSoggetti->setObjectName(QStringLiteral("gridSoggetti"));
    gridSoggetti->setHorizontalHeaderLabels({QStringLiteral("Cognome o Denominazione o Ragione Sociale"),
                                             QStringLiteral("Nome"), QStringLiteral("Cod. Fiscale/P.IVA"),
                                             QStringLiteral("DANTI"), QStringLiteral("AVENTI")});
    // The grid is only a view of t_.soggetti. With in-place editing off, rows change through the
    // add and remove buttons, which alter the vector and redraw.
    gridSoggetti->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridSoggetti->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridSoggetti->setSelectionMode(QAbstractItemView::SingleSelection);
    gridSoggetti->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    gridSoggetti->verticalHeader()->setVisible(false);
    auto* b2 = new QHBoxLayout;
    bAddDanti = new QPushButton(QStringLiteral("Aggiungi soggetto DANTI causa"), p2);
    bAddDanti->setObjectName(QStringLiteral("bAddDanti"));
    bAddAventi = new QPushButton(QStringLiteral("Aggiungi soggetto AVENTI causa"), p2);
    bAddAventi->setObjectName(QStringLiteral("bAddAventi"));
    bRimuovi = new QPushButton(QStringLiteral("Rimuovi"), p2);
    bRimuovi->setObjectName(QStringLiteral("bRimuovi"));
    b2->addWidget(bAddDanti);
    b2->addWidget(bAddAventi);
    b2->addStretch();
    b2->addWidget(bRimuovi);
    v2->addWidget(gridSoggetti);
    v2->addLayout(b2);
    return p2;
}

// Step 3 "Testo dell'Atto".
QWidget* TdlgContrattiWizard::buildPaginaTestoAtto()
{
    auto* p3 = new QWidget(pages);
    p3->setObjectName(QStringLiteral("tsTestoAtto"));
    auto* v3 = new QVBoxLayout(p3);
    mTestoAtto = new QPlainTextEdit(p3);
    mTestoAtto->setObjectName(QStringLiteral("mTestoAtto"));
    auto* b3 = new QHBoxLayout;
    bTrasforma = new QPushButton(QStringLiteral("Trasforma"), p3);
    bTrasforma->setObjectName(QStringLiteral("bTrasforma"));
    bTrasforma->setToolTip(QStringLiteral("Sostituisci i caratteri non ammessi"));
    bVerifica = new QPushButton(QStringLiteral("Verifica"), p3);
    bVerifica->setObjectName(QStringLiteral("bVerifica"));
    bVerifica->setToolTip(QStringLiteral("Controllo validità del testo"));
    b3->addWidget(new QLabel(QStringLiteral("Il testo può essere incollato da qualsiasi formato con Ctrl+V."), p3));
    b3->addStretch();
    b3->addWidget(bTrasforma);
    b3->addWidget(bVerifica);
    v3->addWidget(mTestoAtto);
    v3->addLayout(b3);
    return p3;
}

QHBoxLayout* TdlgContrattiWizard::buildBottoni()
{
    bIndietro = new QPushButton(QStringLiteral("<-  Indietro"), this);
    bIndietro->setObjectName(QStringLiteral("bIndietro"));
    bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    bAvanti = new QPushButton(kAvanti, this);
    bAvanti->setObjectName(QStringLiteral("bAvanti"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bIndietro);
    buttons->addWidget(bAnnulla);
    buttons->addWidget(bAvanti);
    return buttons;
}

// Each handler with work to do runs inside ui::guarded; Cancel goes straight to reject. The
// generic lambda takes a pointer to a member without parameters, which is why the two add buttons,
// needing a side, are connected separately.
void TdlgContrattiWizard::connectBottoni()
{
    const auto wire = [this](QPushButton* b, auto fn) {
        connect(b, &QPushButton::clicked, this, [this, fn] { ui::guarded([this, fn] { (this->*fn)(); }); });
    };
    wire(bAvanti, &TdlgContrattiWizard::Avanti);
    wire(bIndietro, &TdlgContrattiWizard::Indietro);
    wire(bNumRep, &TdlgContrattiWizard::ImpostaNumero);
    wire(bRimuovi, &TdlgContrattiWizard::RimuoviSoggetto);
    wire(bTrasforma, &TdlgContrattiWizard::Trasforma);
    wire(bVerifica, &TdlgContrattiWizard::Verifica);
    connect(bAddDanti, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { AddSoggettoWizard(QStringLiteral("D")); }); });
    connect(bAddAventi, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { AddSoggettoWizard(QStringLiteral("A")); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

TdlgContrattiWizard::~TdlgContrattiWizard() = default;

// Brings the enabled state of the tax fields in line with their check boxes before the dialog
// appears, whichever way it was filled.
void TdlgContrattiWizard::showEvent(QShowEvent* event)
{
    UpdateTributi();
    QDialog::showEvent(event);
}

// A key missing from the map reads as an empty text, 0 or an invalid date, so an incomplete table
// still loads. Flags count as set only when they are exactly "S".
void TdlgContrattiWizard::LoadFromTables()
{
    const QVariantMap& c = t_.contratto;
    const auto s = [&](const char* f) { return c.value(QLatin1String(f)).toString(); };
    const auto d = [&](const char* f) { return c.value(QLatin1String(f)).toDouble(); };
    cbPresTelematica->setChecked(s("PRES_TELEMATICA") == QLatin1String("S"));
    selectCode(cbDescrAtto, s("MUI_ATTO_DESCR_C128T"));
    eAnno->setValue(c.value(QStringLiteral("ANNO")).toInt());
    eDataContratto->setDate(c.value(QStringLiteral("DATA_CONTRATTO")).toDate());
    eNumeroContratto->setText(s("NUMERO_CONTRATTO"));
    eRepertorioN2->setText(s("MUI_REPERTORIO_N2"));
    selectCode(cbTipoBollo, s("MUI_TIPO_BOLLO"));
    selectCode(cbElaborazione, s("MUI_ELABORAZIONE"));
    selectCode(cbModPag, s("MUI_MODPAG"));
    eImponibile->setValue(d("IMPONIBILE_CONTRATTO"));
    selectCode(cbCodiceNegozio, s("CODICE_NEGOZIO"));
    cbDescrNegozio->setCurrentIndex(cbCodiceNegozio->currentIndex());
    eImponibileNegozio->setValue(d("NEGOZIO_IMPONIBILE_REGISTRO"));
    cbSoggIva->setChecked(s("NEGOZIO_SOGG_IVA") == QLatin1String("S"));
    cbRegistro->setChecked(s("REGISTRO_FLAG") == QLatin1String("S"));
    selectCode(cbRegistroTributo, s("REGISTRO_CODICE_TRIBUTO"));
    eRegistroImporto->setValue(d("REGISTRO_IMPORTO"));
    cbBollo->setChecked(s("BOLLO_FLAG") == QLatin1String("S"));
    selectCode(cbBolloTributo, s("BOLLO_CODICE_TRIBUTO"));
    eBolloImporto->setValue(d("BOLLO_IMPORTO"));
    mTestoAtto->setPlainText(s("TESTO_ATTO"));
    // Needed besides the toggled signal: a box starts unchecked, so loading a flag of "N" changes
    // nothing, emits nothing, and would leave that tax's code and amount enabled.
    UpdateTributi();
    RefreshSoggetti();
}

// Writes every contract field from the controls, overwriting what the map held under those keys. A
// value set only in the map is therefore lost at the next call; code that changes a field must
// change its control as well. Parties are not touched, as they are kept in the table directly.
void TdlgContrattiWizard::StoreToTables()
{
    QVariantMap& c = t_.contratto;
    const auto put = [&](const char* f, const QVariant& v) { c[QLatin1String(f)] = v; };
    put("PRES_TELEMATICA", yn(cbPresTelematica->isChecked()));
    put("MUI_ATTO_DESCR_C128T", codeOf(cbDescrAtto));
    put("ANNO", eAnno->value());
    const QDate data = eDataContratto->date();
    // An empty or unreadable date is stored as a null variant rather than as an invalid QDate.
    put("DATA_CONTRATTO", data.isValid() ? QVariant(data) : QVariant());
    put("NUMERO_CONTRATTO", eNumeroContratto->text());
    put("MUI_REPERTORIO_N2", eRepertorioN2->text());
    put("MUI_TIPO_BOLLO", codeOf(cbTipoBollo));
    put("MUI_ELABORAZIONE", codeOf(cbElaborazione));
    put("MUI_MODPAG", codeOf(cbModPag));
    put("IMPONIBILE_CONTRATTO", eImponibile->value());
    put("CODICE_NEGOZIO", codeOf(cbCodiceNegozio));
    put("NEGOZIO_SOGG_IVA", yn(cbSoggIva->isChecked()));
    put("NEGOZIO_IMPONIBILE_REGISTRO", eImponibileNegozio->value());
    put("REGISTRO_FLAG", yn(cbRegistro->isChecked()));
    put("REGISTRO_CODICE_TRIBUTO", codeOf(cbRegistroTributo));
    put("REGISTRO_IMPORTO", eRegistroImporto->value());
    put("BOLLO_FLAG", yn(cbBollo->isChecked()));
    put("BOLLO_CODICE_TRIBUTO", codeOf(cbBolloTributo));
    put("BOLLO_IMPORTO", eBolloImporto->value());
    put("TESTO_ATTO", mTestoAtto->toPlainText());
}

// Moves to a step clamped to 0..3 and returns false when checks hold the wizard on its page.
// Storing comes first because CheckPrimaPagina and the proposal of step 1 read the table, not the
// controls. Only a forward move is checked, so the user can go back from a page with a wrong
// amount.
bool TdlgContrattiWizard::ShowWizardStep(int step)
{
    step = qBound(0, step, 3);
    StoreToTables();
    // Going on needs every amount typed to be an amount, and leaving the
    // first page its date and taxable value; the step counter stays with
    // the page shown.
    const int shown = pages->currentIndex();
    if (step > shown) {
        // A date or an amount typed that cannot be read is told as not
        // valid, not as missing.
        QStringList problems = InvalidAmountLines(this);
        if (shown == 0) {
            // Date problems are listed before amount problems. CheckPrimaPagina runs only when
            // everything typed is readable, since an unreadable date is stored as null and would
            // otherwise be reported as missing too.
            problems = InvalidDateLines(this) + problems;
            if (problems.isEmpty())
                problems = CheckPrimaPagina(t_.contratto);
        }
        if (!problems.isEmpty()) {
            ui::showWarning(FormatSegnalazioni(problems));
            // Avanti computes its target from this counter, so it must keep naming the page shown;
            // then the next press tries the same step again.
            FWizardAction = shown;
            return false;
        }
    }
    FWizardAction = step;
    // Both buttons start disabled and the label returns to its forward text, so each case only
    // enables what its step allows. Resetting the label matters when coming back from the last
    // step, which changed it.
    bIndietro->setEnabled(false);
    bAvanti->setEnabled(false);
    bAvanti->setText(kAvanti);
    switch (step) {
    case 0:
        bAvanti->setEnabled(true);
        break;
    case 1:
        // Proposes the contract's taxable value for the deal only while the deal has none. With
        // 1500 on the contract and 0 on the deal, the deal becomes 1500; a deal already at 1200
        // stays so, also when the contract's value is changed later. Map and control are both set,
        // because the next StoreToTables reads the control.
        if (!(t_.contratto.value(QStringLiteral("NEGOZIO_IMPONIBILE_REGISTRO")).toDouble() > 0)) {
            t_.contratto[QStringLiteral("NEGOZIO_IMPONIBILE_REGISTRO")] =
                t_.contratto.value(QStringLiteral("IMPONIBILE_CONTRATTO"));
            eImponibileNegozio->setValue(t_.contratto.value(QStringLiteral("IMPONIBILE_CONTRATTO")).toDouble());
        }
        bIndietro->setEnabled(true);
        bAvanti->setEnabled(true);
        break;
    case 2:
        bIndietro->setEnabled(true);
        bAvanti->setEnabled(true);
        break;
    default:
        // After the clamp only step 3 gets here.
        bAvanti->setText(kFine);
        bIndietro->setEnabled(true);
        bAvanti->setEnabled(true);
        break;
    }
    pages->setCurrentIndex(step);
    tabs->setCurrentIndex(step);
    return true;
}

// On the last step there is no further page, so ShowWizardStep is not called and the amounts are
// checked here instead. The dialog closes only when they are readable and CheckWizard agrees;
// otherwise it stays open with everything typed.
void TdlgContrattiWizard::Avanti()
{
    if (FWizardAction >= 3) {
        if (const QStringList invalid = InvalidAmountLines(this); !invalid.isEmpty())
            ui::showWarning(FormatSegnalazioni(invalid));
        else if (CheckWizard())
            accept();
        return;
    }
    ShowWizardStep(FWizardAction + 1);
}

void TdlgContrattiWizard::Indietro() { ShowWizardStep(FWizardAction - 1); }

// Stores first, so the final check sees the latest text and amounts. An empty list passes without
// a question; otherwise the findings do not block, and the user decides whether to create the
// contract anyway.
bool TdlgContrattiWizard::CheckWizard()
{
    StoreToTables();
    const QStringList lines = CheckWizardLines(t_);
    if (lines.isEmpty())
        return true;
    return ui::askYesNo(FormatSegnalazioni(lines) + QStringLiteral("\r\rCreare comunque l'adempimento?"));
}

void TdlgContrattiWizard::ImpostaNumero()
{
    const int anno = eAnno->value();
    if (anno <= 0) {
        ui::showWarning(QStringLiteral("Imposatre l'anno di gestione."));
        return;
    }
    const std::optional<QString> numero = NumeroRepertorioMeccanizzato(anno);
    // No number, or an empty one, leaves what the user typed in place.
    if (numero && !numero->isEmpty())
        eNumeroContratto->setText(*numero);
}

// side is "D" or "A" and goes into the new row. A cancelled choice or an id of 0 or less adds
// nothing. The name is the company name, or the surname when that is empty. Rows already present
// are not searched, so choosing the same party again adds a second row.
void TdlgContrattiWizard::AddSoggettoWizard(const QString& side)
{
    TSoggettoInfo info;
    if (!selectSoggetto || !selectSoggetto(info) || info.soggetto_id <= 0)
        return;
    t_.soggetti.push_back(WizardSoggettoRow(info.soggetto_id, info.rag_soc.isEmpty() ? info.cognome : info.rag_soc,
                                            info.tipo_soggetto, info.codfis, info.piva, side));
    RefreshSoggetti();
    // The new party was appended and the grid follows the vector's order, so it is the last row.
    gridSoggetti->selectRow(gridSoggetti->rowCount() - 1);
}

// The grid row serves directly as index into t_.soggetti. This holds because RefreshSoggetti draws
// the vector in order and the grid is not sorted; enabling sorting would remove the wrong party.
// With no current row the index is -1 and nothing happens.
void TdlgContrattiWizard::RimuoviSoggetto()
{
    const int row = gridSoggetti->currentRow();
    if (row < 0 || row >= static_cast<int>(t_.soggetti.size()))
        return;
    if (!ui::askYesNo(QStringLiteral("Rimuovere il soggetto selezionato?")))
        return;
    t_.soggetti.erase(t_.soggetti.begin() + row);
    RefreshSoggetti();
}

// Redraws the whole grid from t_.soggetti and must follow every change of the vector. setItem
// hands each item to the table, which deletes the one it replaces, so repeated calls do not pile
// up items.
void TdlgContrattiWizard::RefreshSoggetti()
{
    gridSoggetti->setRowCount(static_cast<int>(t_.soggetti.size()));
    int r = 0;
    for (const QVariantMap& s : t_.soggetti) {
        // Rows of kind "ENTE" are set apart in bold green on the button colour.
        const bool ente = s.value(QStringLiteral("TIPO")).toString() == QLatin1String("ENTE");
        const auto cell = [&](int col, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            if (ente) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                item->setForeground(QColor(0, 128, 0));
                item->setBackground(palette().color(QPalette::Button));
            }
            gridSoggetti->setItem(r, col, item);
            return item;
        };
        cell(0, s.value(QStringLiteral("DENOMINAZIONE")).toString());
        cell(1, s.value(QStringLiteral("NOME")).toString());
        cell(2, s.value(QStringLiteral("CODFIS")).toString());
        for (int col : {3, 4}) {
            QTableWidgetItem* item = cell(col, QString());
            const char* f = col == 3 ? "DANTI_CAUSA" : "AVENTI_CAUSA";
            // Leaving out ItemIsUserCheckable makes the marks display only: the side of a party is
            // fixed by the button that added it, and a click here cannot make grid and table
            // disagree.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState(s.value(QLatin1String(f)).toString() == QLatin1String("S") ? Qt::Checked
                                                                                           : Qt::Unchecked);
        }
        ++r;
    }
    gridSoggetti->resizeColumnsToContents();
}

// Unchecking a tax only disables its code and amount; their values stay, are still stored beside a
// flag of "N", and return when the box is checked again.
void TdlgContrattiWizard::UpdateTributi()
{
    cbRegistroTributo->setEnabled(cbRegistro->isChecked());
    eRegistroImporto->setEnabled(cbRegistro->isChecked());
    cbBolloTributo->setEnabled(cbBollo->isChecked());
    eBolloImporto->setEnabled(cbBollo->isChecked());
}

void TdlgContrattiWizard::Verifica()
{
    const VerificaTesto v = VerificaTestoAttoMessage(mTestoAtto->toPlainText());
    if (v.warning)
        ui::showWarning(v.text);
    else
        ui::showInfo(v.text);
}

// Replaces the text only when the hook reports at least one change, so an unchanged text keeps its
// cursor and undo history, which setPlainText would reset. Without a hook the count stays 0 and
// the message reports that.
void TdlgContrattiWizard::Trasforma()
{
    if (!ui::askYesNo(TrasformaTestoAttoQuestion()))
        return;
    // The same normalisation as the contract editor's.
    const auto& normalize = contrattiEditorHooks().normalizeTestoAtto;
    int changed = 0;
    if (normalize) {
        QString normalized;
        changed = normalize(mTestoAtto->toPlainText(), normalized);
        if (changed > 0)
            mTestoAtto->setPlainText(normalized);
    }
    StoreToTables();
    ui::showInfo(TrasformatiText(changed));
}

// Returns true when the wizard was confirmed, with the filled tables left in ContrattiWizard() for
// the caller. After a cancel both tables are empty, and ApplyContrattoWizard copies nothing from
// an empty contract table.
bool ExecContrattiWizard(const QString& tipoCod, const QString& tipoDescr, bool isRepertorio, const QString& numero,
                         int anno, QWidget* parent)
{
    ContrattiWizardTables& tables = ContrattiWizard();
    TdlgContrattiWizard dlg(tables, parent);
    dlg.FTipoContrattoCod = tipoCod;
    dlg.FTipoContrattoDescr = tipoDescr;
    dlg.FIsRepertorio = isRepertorio;
    dlg.bNumRep->setVisible(isRepertorio);
    // The order matters: the dialog holds only a reference, so tables reset after its construction
    // are still the ones it loads. ShowWizardStep stores the controls before anything else, so
    // calling it ahead of LoadFromTables would overwrite the fresh defaults with blank fields.
    InitWizard(tables, anno, numero);
    dlg.LoadFromTables();
    dlg.ShowWizardStep(0);
    const bool ok = ui::runModal(dlg) == QDialog::Accepted;
    if (ok)
        dlg.StoreToTables();
    else
        tables = {};  // nothing for the list to copy
    return ok;
}

} // namespace qrv
