/*
 * Edits the authority's data held in a TConfManager through a three-page dialog. ShowDlgConf is
 * the way in: it copies the configuration into the controls with Load, runs the dialog, and copies
 * them back with Save only after OK. Save changes the object in memory alone; storing it is left
 * to the caller. The pickers and the "Crea..." button change controls, not the configuration,
 * though "Crea..." can add a secretary that remains after "Annulla".
 */
#include "shell/TdlgConf.h"
#include "core/settings/ConfManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/registry/TdlgComuniStatiEsteri.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "register/registry/TfrmSegretari.h"
#include "register/widgets/TypingLimit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

namespace {

// The object name matches the member's name, and maxChars goes to LimitTyping as the field's
// typing limit.
QLineEdit* upperEdit(QWidget* parent, const char* name, int maxChars)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    LimitTyping(e, maxChars, true);
    return e;
}

QToolButton* pickerButton(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(QStringLiteral("..."));
    // Without focus the button is skipped by Tab; from the keyboard it is reached through Enter in
    // its edit, as set up in the constructor.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Refills a combo with one row per record, the text shown and the id kept as item data. Row 0 is
// blank with id 0 and means "none chosen"; it is there even when ds is null.
void fillIdCombo(QComboBox* combo, db::DataSet* ds, const QString& idField, const QString& textField, int selectId)
{
    // Clearing and adding items moves the current index; blocking keeps the refill from emitting
    // change signals.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QString(), 0);
    if (ds) {
        // Rows added meanwhile (another workstation, "Crea...") are listed too.
        if (ds->isActive())
            ds->refresh();
        else
            ds->open();
        // The field positions are looked up once, after the data set is open, and then used for
        // every row.
        const int id = ds->fieldIndex(idField);
        const int text = ds->fieldIndex(textField);
        for (int r = 0; r < ds->recordCount(); ++r)
            combo->addItem(ds->valueAt(r, text).toString(), ds->valueAt(r, id).toInt());
    }
    // With ids 0, 7 and 12 in the list, selectId 12 gives index 2. An id not in the list, say 99,
    // makes findData return -1, and the blank row is selected instead.
    const int at = selectId > 0 ? combo->findData(selectId) : 0;
    combo->setCurrentIndex(at >= 0 ? at : 0);
}

int selectedId(const QComboBox* combo)
{
    // A combo that was never filled has index -1 and counts as 0, the same as the blank row.
    return combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

} // namespace

// Returns one line per missing field, so the user sees both problems at once; an empty list means
// the data can be accepted. A text of spaces only counts as missing. The form of the tax code is
// not examined.
QStringList CheckConf(const QString& denominazione, const QString& codFis)
{
    QStringList lines;
    if (denominazione.trimmed().isEmpty())
        lines << QStringLiteral("DENOMINAZIONE campo obbligatorio;");
    if (codFis.trimmed().isEmpty())
        lines << QStringLiteral("CODICE FISCALE campo obbligatorio;");
    return lines;
}

// The dialog as its pages ("Ente", "Registrazione Atti", "Repertorio
// meccanizzato") and its buttons; Enter moves on as Tab, and opens the
// pickers from their edits. Nothing is read here: Load fills the controls.
TdlgConf::TdlgConf(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgConf"));
    setWindowTitle(QStringLiteral("Impostazione dati dell'Ente"));
    // The two pickers are held as replaceable functions. These defaults open the selection dialogs
    // with this window as parent and return true when a choice was made.
    selectComune = [this](TComuneInfo& info) { return SelectComune(false, info, this); };
    selectUfficioRegistro = [this](TUffRegInfo& info) { return SelectUfficioRegistro(info, this); };

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    // The order of the page builders is the order of the tabs. connectBottoni comes last because
    // it connects widgets that the earlier steps create, including bCitta, bUffReg and
    // bCreaSegretario from the pages.
    buildPaginaEnte();
    buildPaginaRegistrazione();
    buildPaginaRepertorio();
    buildBottoni();
    connectBottoni();

    // Needs the edits and picker buttons to exist already, so it follows the page builders.
    auto* enter = new EnterAsTab(this);
    enter->setPicker(xCitta, bCitta);
    enter->setPicker(xUffRegDenom, bUffReg);
    pc->setCurrentIndex(0);
}

// The page "Ente": the authority's name, tax code, address and contacts.
void TdlgConf::buildPaginaEnte()
{
    auto* ente = new QWidget(pc);
    ente->setObjectName(QStringLiteral("tsEnte"));
    auto* g = new QGridLayout(ente);
    xDenominazione = upperEdit(ente, "xDenominazione", 128);
    xCodFis = upperEdit(ente, "xCodFis", 16);
    xCitta = upperEdit(ente, "xCitta", 64);
    bCitta = pickerButton(ente, "bCitta");
    xIndirizzo = upperEdit(ente, "xIndirizzo", 128);
    xCivico = upperEdit(ente, "xCivico", 8);
    xProv = upperEdit(ente, "xProv", 2);
    xCap = upperEdit(ente, "xCap", 5);
    xEmailUfficiale = upperEdit(ente, "xEmailUfficiale", 256);
    xTel = upperEdit(ente, "xTel", 16);
    xFax = upperEdit(ente, "xFax", 16);
    xBelfiore = upperEdit(ente, "xBelfiore", 5);
    xEmailPEC = upperEdit(ente, "xEmailPEC", 256);
    xProv->setMaximumWidth(60);
    xCap->setMaximumWidth(80);
    xCivico->setMaximumWidth(80);
    // The texts go through fromUtf8 because some, such as "Città:", hold accented letters.
    const auto label = [ente](const char* text) { return new QLabel(QString::fromUtf8(text), ente); };
    g->addWidget(label("Denominazione:"), 0, 0);
    g->addWidget(xDenominazione, 0, 1, 1, 5);
    g->addWidget(label("Codice fiscale:"), 1, 0);
    g->addWidget(xCodFis, 1, 1, 1, 2);
    auto* citta = new QHBoxLayout;
    citta->setSpacing(2);
    citta->addWidget(xCitta);
    citta->addWidget(bCitta);
    g->addWidget(label("Città:"), 2, 0);
    g->addLayout(citta, 2, 1, 1, 2);
    g->addWidget(label("Prov.:"), 2, 3);
    g->addWidget(xProv, 2, 4);
    g->addWidget(label("Indirizzo:"), 3, 0);
    g->addWidget(xIndirizzo, 3, 1, 1, 2);
    g->addWidget(label("n.:"), 3, 3);
    g->addWidget(xCivico, 3, 4);
    g->addWidget(label("Cap.:"), 4, 3);
    g->addWidget(xCap, 4, 4);
    g->addWidget(label("Cod. ISTAT:"), 4, 0);
    g->addWidget(xBelfiore, 4, 1);
    g->addWidget(label("Tel.:"), 5, 0);
    g->addWidget(xTel, 5, 1);
    g->addWidget(label("Fax:"), 5, 2);
    g->addWidget(xFax, 5, 3, 1, 2);
    g->addWidget(label("Email ufficiale:"), 6, 0);
    g->addWidget(xEmailUfficiale, 6, 1, 1, 5);
    g->addWidget(label("Email P.E.C.:"), 7, 0);
    g->addWidget(xEmailPEC, 7, 1, 1, 5);
    // The empty row 8 takes the spare height and keeps the fields together at the top; columns 1
    // and 2 share the spare width.
    g->setRowStretch(8, 1);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
    pc->addTab(ente, QStringLiteral("Ente"));
}

// The page "Registrazione Atti": secretary, registry office, M.U.I., bank.
void TdlgConf::buildPaginaRegistrazione()
{
    auto* reg = new QWidget(pc);
    reg->setObjectName(QStringLiteral("tsRegistrazione"));
    auto* r = new QGridLayout(reg);
    cbSegretario = new QComboBox(reg);
    cbSegretario->setObjectName(QStringLiteral("cbSegretario"));
    cbSegretario->setMinimumWidth(280);
    bCreaSegretario = new QPushButton(QStringLiteral("Crea..."), reg);
    bCreaSegretario->setObjectName(QStringLiteral("bCreaSegretario"));
    // These three registry office fields can be typed by hand or filled together by
    // SelezionaUffReg.
    xUffRegDenom = upperEdit(reg, "xUffRegDenom", 16);
    bUffReg = pickerButton(reg, "bUffReg");
    xUffRegCodice = upperEdit(reg, "xUffRegCodice", 8);
    xUffRegProv = upperEdit(reg, "xUffRegProv", 8);
    cbMUI = new QCheckBox(QStringLiteral("Presentazione telematica M.U.I."), reg);
    cbMUI->setObjectName(QStringLiteral("cbMUI"));
    cbBanca = new QComboBox(reg);
    cbBanca->setObjectName(QStringLiteral("cbBanca"));
    r->addWidget(new QLabel(QStringLiteral("Segreatrio/P.U.:"), reg), 0, 0);
    r->addWidget(cbSegretario, 0, 1, 1, 3);
    r->addWidget(bCreaSegretario, 0, 4);
    auto* uff = new QHBoxLayout;
    uff->setSpacing(2);
    uff->addWidget(xUffRegDenom);
    uff->addWidget(bUffReg);
    r->addWidget(new QLabel(QStringLiteral("Ufficio registro:"), reg), 1, 0);
    r->addLayout(uff, 1, 1, 1, 3);
    r->addWidget(new QLabel(QStringLiteral("Codice:"), reg), 2, 0);
    r->addWidget(xUffRegCodice, 2, 1);
    r->addWidget(new QLabel(QStringLiteral("Prov.:"), reg), 2, 2);
    r->addWidget(xUffRegProv, 2, 3);
    r->addWidget(cbMUI, 3, 1, 1, 3);
    r->addWidget(new QLabel(QStringLiteral("Banca convenz.:"), reg), 4, 0);
    r->addWidget(cbBanca, 4, 1, 1, 3);
    r->setRowStretch(5, 1);
    r->setColumnStretch(1, 1);
    pc->addTab(reg, QStringLiteral("Registrazione Atti"));
}

// The page "Repertorio meccanizzato": the numbering of the deeds.
void TdlgConf::buildPaginaRepertorio()
{
    auto* rep = new QWidget(pc);
    rep->setObjectName(QStringLiteral("tsRepertorio"));
    auto* v = new QVBoxLayout(rep);
    cbRepertorioMeccanizzatoEnabled =
        new QCheckBox(QStringLiteral("Abilita meccanizzazione del numero di repertorio"), rep);
    cbRepertorioMeccanizzatoEnabled->setObjectName(QStringLiteral("cbRepertorioMeccanizzatoEnabled"));
    edRepertorioNumDigits = new QSpinBox(rep);
    edRepertorioNumDigits->setObjectName(QStringLiteral("edRepertorioNumDigits"));
    // The same limits, 0 and 7, are applied in Load to the stored value; change both together.
    edRepertorioNumDigits->setRange(0, 7);
    // An emptied field goes back to the number it held.
    edRepertorioNumDigits->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    cbRepertorioYearRestart = new QCheckBox(QStringLiteral("Progressivo annuale"), rep);
    cbRepertorioYearRestart->setObjectName(QStringLiteral("cbRepertorioYearRestart"));
    auto* digits = new QHBoxLayout;
    digits->addWidget(new QLabel(QStringLiteral("Lunghezza fissa pari a:"), rep));
    digits->addWidget(edRepertorioNumDigits);
    digits->addStretch();
    const auto note = [rep](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), rep);
        l->setWordWrap(true);
        return l;
    };
    v->addWidget(cbRepertorioMeccanizzatoEnabled);
    v->addLayout(digits);
    v->addWidget(note("(es.: il numero 34 sarà formattato come 0034 se il valore della lunghezza fissa è pari a 4. "
                      "Inserire il valore 0 se si vuole una progressione naturale, es. 34, 35, 36...)"));
    v->addWidget(cbRepertorioYearRestart);
    v->addWidget(note("(se selezionato, allora ad ogni nuovo anno in numero di repertorio riparte da 1)"));
    v->addStretch();
    pc->addTab(rep, QStringLiteral("Repertorio meccanizzato"));
}

// The buttons under the pages, and the dialog's layout.
void TdlgConf::buildBottoni()
{
    // The doubled ampersand shows as a single "&"; one alone would mark a keyboard shortcut.
    bSalva = new QPushButton(QStringLiteral("Salva && Esci"), this);
    bSalva->setObjectName(QStringLiteral("bSalva"));
    bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bSalva);
    buttons->addWidget(bAnnulla);
    auto* main = new QVBoxLayout(this);
    main->addWidget(pc);
    main->addLayout(buttons);
    resize(620, 400);
}

// The buttons' work, each caught at its edge.
void TdlgConf::connectBottoni()
{
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { SalvaEsci(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    connect(bCitta, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelezionaCitta(); }); });
    connect(bUffReg, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelezionaUffReg(); }); });
    connect(bCreaSegretario, &QPushButton::clicked, this, [this] { ui::guarded([this] { CreaSegretario(); }); });
    // clicked is emitted for user actions but not for setChecked, which is why Load has to call
    // UpdateRepertorioControls itself.
    connect(cbRepertorioMeccanizzatoEnabled, &QCheckBox::clicked, this, [this] { UpdateRepertorioControls(); });
}

TdlgConf::~TdlgConf() = default;

void TdlgConf::showEvent(QShowEvent* event)
{
    // Repeated at each showing, so the controls match the check box even if code changed it after
    // Load.
    UpdateRepertorioControls();
    QDialog::showEvent(event);
}

// Disabling the two controls keeps their values, and Save still writes them when the numbering is
// switched off.
void TdlgConf::UpdateRepertorioControls()
{
    const bool on = cbRepertorioMeccanizzatoEnabled->isChecked();
    edRepertorioNumDigits->setEnabled(on);
    cbRepertorioYearRestart->setEnabled(on);
}

void TdlgConf::FillSegretari(int selectId)
{
    // Without a data module the list holds just the blank row, so the dialog can still be built
    // and loaded.
    fillIdCombo(cbSegretario, dm ? dm->IBttSegretari : nullptr, QStringLiteral("SOGGETTO_ID"),
                QStringLiteral("RAG_SOC"), selectId);
}

void TdlgConf::FillBanche(int selectId)
{
    fillIdCombo(cbBanca, dm ? dm->IBttBanche : nullptr, QStringLiteral("BANCA_ID"), QStringLiteral("DENOMINAZIONE"),
                selectId);
}

int TdlgConf::SelectedSegretarioID() const { return selectedId(cbSegretario); }

int TdlgConf::SelectedBancaID() const { return selectedId(cbBanca); }

// Overwrites every control from the configuration, so nothing from an earlier showing remains. The
// two combos are refilled from their data sets at the same time, which means Load reads the
// database as well as c.
void TdlgConf::Load(const TConfManager& c)
{
    xDenominazione->setText(c.Denominazione);
    xCodFis->setText(c.CodFis);
    xCitta->setText(c.Citta);
    xIndirizzo->setText(c.Indirizzo);
    xCivico->setText(c.Civico);
    xProv->setText(c.Prov);
    xCap->setText(c.Cap);
    xEmailUfficiale->setText(c.EmailUfficiale);
    xTel->setText(c.Tel);
    xFax->setText(c.Fax);
    xBelfiore->setText(c.Belfiore);
    xEmailPEC->setText(c.EmailPEC);
    FillSegretari(c.SegretarioID);
    xUffRegCodice->setText(c.UffRegCodice);
    xUffRegDenom->setText(c.UffRegDenominazione);
    xUffRegProv->setText(c.UffRegProv);
    // Only "S" ticks the box; "N", an empty text or any other value leaves it clear. The two check
    // boxes of the numbering page follow the same rule.
    cbMUI->setChecked(c.MUI == QLatin1String("S"));
    FillBanche(c.BancaID);
    cbRepertorioMeccanizzatoEnabled->setChecked(c.RepertorioMeccanizzatoEnabled == QLatin1String("S"));
    // A stored value outside the range is brought to the nearest limit: 9 becomes 7 and -2 becomes
    // 0.
    edRepertorioNumDigits->setValue(qBound(0, c.RepertorioNumDigits, 7));
    cbRepertorioYearRestart->setChecked(c.RepertorioYearRestart == QLatin1String("S"));
    UpdateRepertorioControls();
    pc->setCurrentIndex(0);
}

// Mirror of Load: a field added to one must be added to the other, or its edits are lost. Texts
// are copied as typed, without trimming.
void TdlgConf::Save(TConfManager& c) const
{
    c.Denominazione = xDenominazione->text();
    c.CodFis = xCodFis->text();
    c.Citta = xCitta->text();
    c.Indirizzo = xIndirizzo->text();
    c.Civico = xCivico->text();
    c.Prov = xProv->text();
    c.Cap = xCap->text();
    c.EmailUfficiale = xEmailUfficiale->text();
    c.Tel = xTel->text();
    c.Fax = xFax->text();
    c.Belfiore = xBelfiore->text();
    c.EmailPEC = xEmailPEC->text();
    // The blank row yields 0, the value that stands for no secretary; the bank below works alike.
    c.SegretarioID = SelectedSegretarioID();
    c.UffRegCodice = xUffRegCodice->text();
    c.UffRegDenominazione = xUffRegDenom->text();
    c.UffRegProv = xUffRegProv->text();
    c.BancaID = SelectedBancaID();
    // Turns a check box into the "S" or "N" text that Load compares against.
    const auto sn = [](bool on) { return on ? QStringLiteral("S") : QStringLiteral("N"); };
    c.MUI = sn(cbMUI->isChecked());
    c.RepertorioMeccanizzatoEnabled = sn(cbRepertorioMeccanizzatoEnabled->isChecked());
    c.RepertorioYearRestart = sn(cbRepertorioYearRestart->isChecked());
    c.RepertorioNumDigits = edRepertorioNumDigits->value();
}

// Copies nothing itself: it only closes with OK, and ShowDlgConf then calls Save. When a required
// field is missing, the warning lists the lines and the dialog stays open with its contents.
void TdlgConf::SalvaEsci()
{
    const QStringList lines = CheckConf(xDenominazione->text(), xCodFis->text());
    if (!lines.isEmpty()) {
        ui::showWarning(FormatSegnalazioni(lines));
        return;
    }
    accept();
}

void TdlgConf::SelezionaCitta()
{
    TComuneInfo info;
    // Nothing is changed when no picker is set, when the user cancels, or when the choice comes
    // back without a code. Otherwise the four fields below are replaced as a set, so that town,
    // province, postcode and code belong together.
    if (!selectComune || !selectComune(info) || info.codice.isEmpty())
        return;
    xCitta->setText(info.denominazione);
    xProv->setText(info.prov);
    xCap->setText(info.cap);
    xBelfiore->setText(info.codice);
}

void TdlgConf::SelezionaUffReg()
{
    TUffRegInfo info;
    // Same rule as for the town: without an office code the three fields keep what they held.
    if (!selectUfficioRegistro || !selectUfficioRegistro(info) || info.codice_ufficio.isEmpty())
        return;
    xUffRegCodice->setText(info.codice_ufficio);
    xUffRegDenom->setText(info.denominazione);
    xUffRegProv->setText(info.prov);
}

void TdlgConf::CreaSegretario()
{
    // The list window is only the way to its dataset manager and dialog.
    std::unique_ptr<TfrmSegretari> frm = std::make_unique<TfrmSegretari>(nullptr);
    // The data is opened before Append, which works on the window's dataset manager. The window
    // has no parent, so the unique_ptr alone owns it.
    frm->OpenData();
    frm->dsm->UseTransaction = false;
    const int key = frm->dsm->Append();
    // The helper window is destroyed before the combo is refilled; only the key is needed from
    // here on.
    frm.reset();
    // A positive key is the new secretary: the list is read again and that row selected. With any
    // other result the present selection stays as it was.
    if (key > 0)
        FillSegretari(key);
}

bool ShowDlgConf(TConfManager& conf, QWidget* parent)
{
    // One dialog is kept and reused between calls, so a later parent argument has no effect while
    // it exists. If its parent is destroyed the dialog goes with it, QPointer turns null, and the
    // next call builds another.
    static QPointer<TdlgConf> dialog;
    if (!dialog)
        dialog = new TdlgConf(parent);
    dialog->Load(conf);
    // On "Annulla" conf is left untouched, and the false result tells the caller that there is
    // nothing to store.
    if (ui::runModal(*dialog) != QDialog::Accepted)
        return false;
    dialog->Save(conf);
    return true;
}

} // namespace qrv
