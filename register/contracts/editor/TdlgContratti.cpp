/*
 * Edits one contract row in a reusable window: the constructor builds the pages and binds their
 * widgets to the row's columns once, and each showing loads the current row into them. Showing
 * goes through load, tree, form and baseline in that order, while loadFailed_ and EvtEnable keep
 * half-filled widgets from being stored or from reacting. StoreRecord copies the widgets into the
 * row ahead of the checks and comparisons. Saving checks, posts the row, asks CommitSave for the
 * outcome and closes accordingly. Closing compares the row, the stored documents and the
 * transaction's write count with the baseline before it asks anything.
 */
#include "register/contracts/editor/TdlgContratti.h"
#include "core/dm/TdmRegister.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScreenFit.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TfrmUffici.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/ContrattiWidgets.h"
#include "register/mui/MuiGruppiNegoziPage.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/MuiWidgets.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFont>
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
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

namespace qrv {

namespace {

// Stands for "no value" in eDataOraProto, since a QDateTimeEdit cannot be empty. It is also that
// editor's minimum, so a null column is set to 01/01/1900 00:00, shows as blank and is stored as
// null again.
const QDateTime kNoDateTime(QDate(1900, 1, 1), QTime(0, 0));

// The size is taken from the label's own font, so titles follow the application's font: 10 points
// become 12.
QLabel* pageTitle(const QString& title, QWidget* parent)
{
    auto* l = new QLabel(title, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    l->setFont(f);
    return l;
}

// A slot's row: its caption, the read-only name box and its buttons.
QGroupBox* slotBox(QWidget* parent, const QString& caption, QLineEdit*& name, const char* nameObject,
                   const QList<QWidget*>& buttons)
{
    auto* box = new QGroupBox(caption, parent);
    auto* v = new QVBoxLayout(box);
    // name refers to the caller's member, so the box created here becomes, for instance,
    // eFileOriginale. The member must not be used before its slotBox call has run.
    name = NamedReadOnlyEdit(box, nameObject);
    v->addWidget(name);
    auto* h = new QHBoxLayout;
    for (QWidget* b : buttons) {
        // The row's layout is not yet attached to the box, so the button gets its parent
        // explicitly. From here on the box owns it and deletes it with itself.
        b->setParent(box);
        h->addWidget(b);
    }
    h->addStretch(1);
    v->addLayout(h);
    return box;
}

// A slot's buttons have no parent until slotBox lays them out.
QPushButton* slotButton(const QString& text, const char* name) { return NamedPushButton(nullptr, text, name); }

// Parentless like the result of slotButton: it has to be handed to slotBox, which gives it an
// owner.
QToolButton* dropBoxButton(const char* name)
{
    return NamedToolButton(nullptr, QStringLiteral("DropBox"), QStringLiteral("Invia a DropBox"), name);
}

} // namespace

QLineEdit* TdlgContratti::upperEdit(QWidget* parent, int maxLength, const char* name)
{
    QLineEdit* e = NamedLineEdit(parent, maxLength, name);
    MakeUpperCase(e);
    return e;
}

// Makes a page body and hands its layout back through v. The page is parented to the pager just
// for the moment, because titledPage moves it into its titled wrapper. The margins are zero as the
// wrapper's layout already brings its own.
QWidget* TdlgContratti::newPage(QVBoxLayout*& v)
{
    auto* page = new QWidget(pager);
    v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    return page;
}

// Builds the editor as the list of its parts: the toolbar, the caption of
// the contract's kind, the header of its numbers, the sections' tree beside
// the pager with every page, the bindings of the row's columns and the
// wiring of the actions, buttons and pages; then what the user's profile
// allows and the size. The fields show the row only when it is loaded
// (LoadRecord).
TdlgContratti::TdlgContratti(QWidget* parent)
    : QDialog(parent), ds_(dm->ContrattiDataSet()), binder_(new db::FieldBinder(*ds_))
{
    setObjectName(QStringLiteral("dlgContratti"));
    setWindowTitle(QStringLiteral("Contratto"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    EnsureMuiNegoziDataSets();

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(4, 4, 4, 4);
    main->addWidget(buildToolbar());
    main->addWidget(buildCaption());
    auto* header = new QGroupBox(this);
    buildHeader(header);
    main->addWidget(header);
    main->addWidget(buildSectionsAndPager(), 1);
    // Needs the pager, which buildSectionsAndPager has just created: it is the parent of the pages
    // and the stack they are added to.
    buildPages();

    // Has to follow buildPages, because the bindings and the connections below dereference
    // pgRegLiq and the edits that the page builders create.
    bindFields();
    connectActions();
    connectFileSlots();
    connectPages();

    SetProfile();
    fitToScreen();
}

// The body runs before the base class deletes the child widgets, so the page and the bound fields
// still exist while they are released here. A window destroyed without passing through finish
// still gives up the attachment types that showEvent asked to keep.
TdlgContratti::~TdlgContratti()
{
    KeepTipiAllegato(false);
    if (pgRegLiq)
        pgRegLiq->EmbedGruppiNegozi(false);
    // The binder is a plain allocation of the constructor, with no parent to delete it.
    delete binder_;
}

// ---------------------------------------------------------------------------
// Building

QToolBar* TdlgContratti::buildToolbar()
{
    tbEditor = new QToolBar(this);
    tbEditor->setObjectName(QStringLiteral("tbEditor"));
    tbEditor->setToolButtonStyle(Qt::ToolButtonTextOnly);
    aSalva = tbEditor->addAction(QStringLiteral("Salva && Esci"));
    aAnnulla = tbEditor->addAction(QStringLiteral("Annulla"));
    // The separator is kept as a member because SetupForm hides it together with the envelope
    // action; otherwise a stray line would remain at the end of the toolbar.
    sepPlico = tbEditor->addSeparator();
    aCreaPlico = tbEditor->addAction(QStringLiteral("Crea plico XML"));
    return tbEditor;
}

// The label renders rich text, which is why showEvent escapes the kind's name before it puts it
// between bold tags. Any other text set here needs the same escaping.
QLabel* TdlgContratti::buildCaption()
{
    lblTipo = new QLabel(this);
    lblTipo->setObjectName(QStringLiteral("lblTipo"));
    lblTipo->setTextFormat(Qt::RichText);
    lblTipo->setFrameShape(QFrame::StyledPanel);
    lblTipo->setContentsMargins(6, 3, 6, 3);
    return lblTipo;
}

// The sections' tree on the left, the pager on the right.
QSplitter* TdlgContratti::buildSectionsAndPager()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lblSezioni = new QLabel(QStringLiteral("Sezioni del contratto"), left);
    lblSezioni->setObjectName(QStringLiteral("lblSezioni"));
    lblSezioni->setFrameShape(QFrame::StyledPanel);
    lblSezioni->setContentsMargins(6, 3, 6, 3);
    tvSezioni = new QTreeWidget(left);
    tvSezioni->setObjectName(QStringLiteral("tvSezioni"));
    tvSezioni->setHeaderHidden(true);
    lv->addWidget(lblSezioni);
    lv->addWidget(tvSezioni, 1);
    left->setFixedWidth(250);
    pager = new QStackedWidget(split);
    pager->setObjectName(QStringLiteral("pager"));
    split->addWidget(left);
    split->addWidget(pager);
    // Index 1 is the pager. The left side is fixed at 250 pixels, so the pager takes the width
    // gained when the window grows.
    split->setStretchFactor(1, 1);
    return split;
}

// Walks AllSections and not the tree of one kind of registration, so that the pages exist once for
// the window's whole life. Switching the telematic box rebuilds the tree alone and the pages keep
// their contents.
void TdlgContratti::buildPages()
{
    // Every page the tree can name; the pages whose bodies are built
    // elsewhere start with their title.
    for (const SectionNode& n : AllSections()) {
        QWidget* body = nullptr;
        switch (n.section) {
        case Section::DatiGenerali: body = buildGeneralPage(); break;
        case Section::SoggettiPrivatoAzienda: body = buildSoggettiPage(); break;
        case Section::DatiSegretario: body = buildSegretarioPage(); break;
        case Section::DatiContratto: body = buildContractDataPage(); break;
        case Section::TestoAtto: body = buildTestoAttoPage(); break;
        case Section::AllegatiVari: body = buildAllegatiPage(); break;
        case Section::Modello69: body = buildMod69Page(); break;
        case Section::ModF23: body = buildModF23Page(); break;
        case Section::RegLiq:
            // Kept in a member besides the page map, since the flag's binding,
            // SetupMUIGruppiNegozi and SelectNode talk to this page directly.
            pgRegLiq = new MuiGruppiNegoziPage(pager);
            body = pgRegLiq;
            break;
        case Section::Trascrizione: body = buildTranscriptionPage(); break;
        }
        // A section without a case above arrives here with a null body and still gets a page, made
        // of its title alone.
        QWidget* page = titledPage(n.page, body);
        // The object name carries the numeric value of the enum: a section whose value is 3 gives
        // "ts3". Reordering the enum therefore renames the pages for whoever looks them up by
        // name.
        page->setObjectName(QStringLiteral("ts%1").arg(static_cast<int>(n.section)));
        pages_.insert(n.section, page);
        pager->addWidget(page);
    }
    pager->setCurrentIndex(0);
}

// Ties each widget to its column, for loading and for binder_->store() in StoreRecord alike. A
// field added to a page without a line here is not written to the row by that store. Date and
// amount edits bind themselves through bindTo, the plain Qt widgets through bind.
void TdlgContratti::bindFields()
{
    // Bindings of the row (MUI_ALLEGA_TITOLO_FIRMATO is left as it is found).
    binder_->bind(cbStato, QStringLiteral("STATO"));
    binder_->bind(eAnno, QStringLiteral("ANNO"));
    eDataContratto->bindTo(*binder_, QStringLiteral("DATA_CONTRATTO"));
    binder_->bind(eNumero, QStringLiteral("NUMERO_CONTRATTO"));
    binder_->bind(eRep2, QStringLiteral("MUI_REPERTORIO_N2"));
    binder_->bind(eCig, QStringLiteral("NUMERO_CIG"));
    binder_->bind(cbTelematico, QStringLiteral("PRES_TELEMATICA"));
    eDataInizio->bindTo(*binder_, QStringLiteral("DATA_INIZIO_CONTRATTO"));
    eDataFine->bindTo(*binder_, QStringLiteral("DATA_FINE_CONTRATTO"));
    eImponibile->bindTo(*binder_, QStringLiteral("IMPONIBILE_CONTRATTO"));
    binder_->bind(mOggetto, QStringLiteral("OGGETTO_CONTRATTO"));
    binder_->bind(cbUtente, QStringLiteral("UTENTE_ID"));
    binder_->bind(cbUfficio, QStringLiteral("UFFICIO_ID"));
    binder_->bind(cbAvcp, QStringLiteral("AVCP_L1902012"));
    binder_->bind(cbAppalto, QStringLiteral("FLAG_APPALTO"));
    binder_->bind(cbDescrAtto, QStringLiteral("MUI_ATTO_DESCR_C128T"));
    binder_->bind(cbDestinazione, QStringLiteral("MUI_ELABORAZIONE"));
    binder_->bind(cbTipoBollo, QStringLiteral("MUI_TIPO_BOLLO"));
    binder_->bind(cbModPag, QStringLiteral("MUI_MODPAG"));
    binder_->bind(cbPresentTitolo, QStringLiteral("MUI_PRESENT_TITOLO_ORIGINALE"));
    binder_->bind(cbRestituzioneDuplo, QStringLiteral("MUI_RESTITUZIONE_DUPLO_CARTACEO"));
    binder_->bind(eEnteProto, QStringLiteral("ENTE_PROTO"));
    binder_->bindCustom(
        QStringLiteral("DATAORA_PROTO"),
        [this](const QVariant& v) {
            // The column may arrive as a date without time; it is then shown at the start of that
            // day, so 15/03/2024 becomes 15/03/2024 00:00.
            const QDateTime d = v.typeId() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
            eDataOraProto->setDateTime(d.isValid() ? d : kNoDateTime);
        },
        [this]() -> QVariant {
            const QDateTime d = eDataOraProto->dateTime();
            // The counterpart of the setter above: the editor's minimum goes back as null, while
            // one minute later, 01/01/1900 00:01, would already be stored as a real value.
            return d <= kNoDateTime ? QVariant() : QVariant(d);
        });
    binder_->bind(eNumeroProto, QStringLiteral("NUMERO_PROTO"));
    binder_->bind(eMarcaBolloIdent, QStringLiteral("MARCABOLLO_IDENT"));
    eMarcaBolloData->bindTo(*binder_, QStringLiteral("MARCABOLLO_DATA"));
    binder_->bind(pgRegLiq->cbFlagGruppi, QStringLiteral("FLAG_MUI_GRUPPI_NEGOZI"));
    binder_->bind(eTrascrUfficio, QStringLiteral("TRASCR_UFFICIO_DENOMINAZIONE"));
    binder_->bind(eTrascrProv, QStringLiteral("TRASCR_UFFICIO_PROV"));
    binder_->bind(eTrascrCap, QStringLiteral("TRASCR_UFFICIO_CAP"));
    binder_->bind(eRegGenerale, QStringLiteral("TRASCR_REG_GENERALE_NUM"));
    binder_->bind(eRegParticolare, QStringLiteral("TRASCR_REG_PARTICOLARE_NUM"));
    binder_->bind(ePresentazioneNum, QStringLiteral("TRASCR_PRESENTAZIONE_NUM"));
    ePresentazioneData->bindTo(*binder_, QStringLiteral("TRASCR_PRESENTAZIONE_DATA"));
    binder_->bind(eSegretarioEmail, QStringLiteral("SEGRETARIO_EMAIL"));
    binder_->bind(eSegretarioPec, QStringLiteral("SEGRETARIO_EMAIL_PEC"));
    binder_->bind(cbSegretarioAccPec, QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC"));
    binder_->bind(eSegretarioIndirizzo, QStringLiteral("SEGRETARIO_INDIRIZZO_RESID"));
    binder_->bind(eSegretarioCitta, QStringLiteral("SEGRETARIO_CITTA_RESID"));
    binder_->bind(eSegretarioProv, QStringLiteral("SEGRETARIO_PROV_RESID"));
    binder_->bind(eSegretarioCap, QStringLiteral("SEGRETARIO_CAP_RESID"));
    binder_->bind(cbRichiedente, QStringLiteral("RICHIEDENTE_ENDIS"));
    binder_->bind(eRichiedenteIndirizzo, QStringLiteral("RICHIEDENTE_INDIRIZZO"));
    binder_->bind(eRichiedenteCitta, QStringLiteral("RICHIEDENTE_CITTA"));
    binder_->bind(eRichiedenteCap, QStringLiteral("RICHIEDENTE_CAP"));
    binder_->bind(eRichiedenteProv, QStringLiteral("RICHIEDENTE_PROV"));
    binder_->bind(eRichiedenteEmail, QStringLiteral("RICHIEDENTE_EMAIL"));
    binder_->bind(eRichiedentePec, QStringLiteral("RICHIEDENTE_EMAIL_PEC"));
    binder_->bind(cbRichiedenteAccPec, QStringLiteral("RICHIEDENTE_ACCETTAZIONE_PEC"));
    binder_->bind(mTestoAtto, QStringLiteral("TESTO_ATTO"));
}

// The slots run their work inside ui::guarded where it touches the database or the row, so that an
// exception does not travel out through Qt's signal delivery. A new action that can throw needs
// the same wrapping.
void TdlgContratti::connectActions()
{
    connect(aSalva, &QAction::triggered, this, [this] { ui::guarded([this] { Salva(); }); });
    connect(aAnnulla, &QAction::triggered, this, [this] { reject(); });
    connect(aCreaPlico, &QAction::triggered, this, [this] { ui::guarded([this] { CreaPlicoXML(); }); });
    connect(bNumRep, &QToolButton::clicked, this, [this] { ui::guarded([this] { AggiornaNumRepertorio(); }); });
    connect(bNuovoUfficio, &QToolButton::clicked, this, [this] { ui::guarded([this] { NuovoUfficio(); }); });
    connect(cbTelematico, &QCheckBox::toggled, this, [this](bool on) {
        // While a record is being loaded the box changes without a click, and the form must not be
        // rebuilt around half-loaded fields.
        if (!EvtEnable)
            return;
        ui::guarded([&] {
            // SetupForm comes first because it stores the row, the new state of this box included.
            // SetupTree then replaces the nodes, which loses the selection, so the general section
            // is selected again at the end; the page shown before may have no node in the new
            // tree.
            SetupForm(on);
            SetupTree(on);
            SelectSection(Section::DatiGenerali);
        });
    });
    // Qt passes a null item when the tree is left without a current one, hence the test.
    connect(tvSezioni, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            ui::guarded([&] { SelectNode(item); });
    });
    connect(cbDescrAtto, &QComboBox::currentIndexChanged, this, [this] { SetupCaption(); });
    // editingFinished comes from the user's typing and not from setText, so code that sets the
    // number itself has to call SetupCaption, as AggiornaNumRepertorio and postContratto do.
    connect(eNumero, &QLineEdit::editingFinished, this, [this] { SetupCaption(); });
    // The flag passed by the page is not needed: its check box is bound in bindFields, so storing
    // the record takes the new state along with the other fields.
    pgRegLiq->onFlagClicked = [this](bool) { StoreRecord(); };
}

void TdlgContratti::fitToScreen()
{
    // The editor opens maximised; this is where it goes when the user
    // restores it, or where nothing maximises it: within the screen's room
    // for windows together with its title bar.
    ui::FitRestored(*this, QSize(1180, 820));
    // The maximised flag is added to the present state instead of replacing it, and after the
    // restored size has been set.
    setWindowState(windowState() | Qt::WindowMaximized);
}

// The host must remain the direct parent of eNumero, because enableEditing reaches the whole
// header as that edit's parent widget. Putting the number into a nested container would leave the
// rest of the header enabled after a failed load.
void TdlgContratti::buildHeader(QWidget* host)
{
    auto* g = new QGridLayout(host);
    g->setContentsMargins(6, 6, 6, 6);
    cbStato = NamedComboBox(host, "cbStato");
    AddCodeItems(cbStato, StatiContratto());
    eAnno = new QSpinBox(host);
    eAnno->setObjectName(QStringLiteral("eAnno"));
    // Zero is allowed and means that no year has been entered: AggiornaNumRepertorio refuses to
    // look for a number until it is above 0.
    eAnno->setRange(0, 9999);
    eAnno->setButtonSymbols(QAbstractSpinBox::NoButtons);
    lblDataContratto = new QLabel(QStringLiteral("Data stipula:"), host);
    eDataContratto = new NullableDateEdit(host);
    eDataContratto->setObjectName(QStringLiteral("eDataContratto"));
    lblDataContratto->setBuddy(eDataContratto);
    lblNumero = new QLabel(QStringLiteral("Numero repertorio:"), host);
    // The envelope's number field takes seven characters, its second
    // number five: the editor lets no longer number be typed.
    eNumero = upperEdit(host, 7, "eNumero");
    bNumRep = NamedToolButton(host, QStringLiteral("#"), QStringLiteral("Aggiorna numero repertorio"), "bNumRep");
    lblRep2 = new QLabel(QStringLiteral("2° N. Rep."), host);
    eRep2 = upperEdit(host, 5, "eRep2");
    // Wide enough for a second number as long as its column.
    eRep2->setMinimumWidth(eRep2->fontMetrics().horizontalAdvance(QString(16, QLatin1Char('N'))) + 12);
    lblCig = new QLabel(QStringLiteral("Numero CIG:"), host);
    eCig = upperEdit(host, 32, "eCig");
    cbTelematico = new QCheckBox(QStringLiteral("Registrazione con procedura telematica (M.U.I.)"), host);
    cbTelematico->setObjectName(QStringLiteral("cbTelematico"));

    auto* numero = new QHBoxLayout;
    numero->setSpacing(2);
    numero->addWidget(eNumero);
    numero->addWidget(bNumRep);
    g->addWidget(new QLabel(QStringLiteral("Stato"), host), 0, 0);
    g->addWidget(cbStato, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Anno"), host), 0, 2);
    g->addWidget(eAnno, 0, 3);
    g->addWidget(lblDataContratto, 0, 4);
    g->addWidget(eDataContratto, 0, 5);
    g->addWidget(lblNumero, 0, 6);
    g->addLayout(numero, 0, 7);
    g->addWidget(lblRep2, 0, 8);
    g->addWidget(eRep2, 0, 9);
    g->addWidget(lblCig, 1, 0);
    g->addWidget(eCig, 1, 1, 1, 3);
    g->addWidget(cbTelematico, 1, 4, 1, 6);
    g->setColumnStretch(7, 1);
}

// Wraps a page body under its title and takes the body over from the pager. With a body, that body
// gets the remaining height; without one, a stretch keeps the title at the top.
QWidget* TdlgContratti::titledPage(const QString& title, QWidget* body)
{
    auto* page = new QWidget(pager);
    auto* v = new QVBoxLayout(page);
    v->addWidget(pageTitle(title, page));
    if (body) {
        body->setParent(page);
        v->addWidget(body, 1);
    } else {
        v->addStretch(1);
    }
    return page;
}

// Builds the fields common to the contracts and, below them, the M.U.I. group, which SetupForm
// shows for telematic registrations alone. The combos for user, office and payment mode stay empty
// here, since their lists come from data sets and are filled at each load.
QWidget* TdlgContratti::buildGeneralPage()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    auto* g = new QGridLayout;
    eDataInizio = new NullableDateEdit(page);
    eDataFine = new NullableDateEdit(page);
    eImponibile = MakeAmountEdit(page);
    eImponibile->setObjectName(QStringLiteral("eImponibile"));
    mOggetto = new QPlainTextEdit(page);
    mOggetto->setObjectName(QStringLiteral("mOggetto"));
    mOggetto->setMaximumHeight(90);
    cbUtente = NamedComboBox(page, "cbUtente");
    cbUfficio = NamedComboBox(page, "cbUfficio");
    bNuovoUfficio = NamedToolButton(page, QStringLiteral("+"), QStringLiteral("Crea un ufficio"), "bNuovoUfficio");
    cbAvcp = new QCheckBox(QStringLiteral("Pubblicazione AVCP (L. 190/2012)"), page);
    cbAppalto = new QCheckBox(QStringLiteral("Appalto"), page);
    auto* ufficio = new QHBoxLayout;
    ufficio->setSpacing(2);
    ufficio->addWidget(cbUfficio, 1);
    ufficio->addWidget(bNuovoUfficio);
    auto* lblDataInizio = new QLabel(QStringLiteral("Data inizio:"), page);
    lblDataInizio->setBuddy(eDataInizio);
    g->addWidget(lblDataInizio, 0, 0);
    g->addWidget(eDataInizio, 0, 1);
    auto* lblDataFine = new QLabel(QStringLiteral("Data fine:"), page);
    lblDataFine->setBuddy(eDataFine);
    g->addWidget(lblDataFine, 0, 2);
    g->addWidget(eDataFine, 0, 3);
    auto* lblImponibile = new QLabel(QStringLiteral("Imponibile:"), page);
    lblImponibile->setBuddy(eImponibile);
    g->addWidget(lblImponibile, 0, 4);
    g->addWidget(eImponibile, 0, 5);
    g->addWidget(new QLabel(QStringLiteral("Oggetto:"), page), 1, 0, Qt::AlignTop);
    g->addWidget(mOggetto, 1, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Utente:"), page), 2, 0);
    g->addWidget(cbUtente, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("Ufficio:"), page), 2, 2);
    g->addLayout(ufficio, 2, 3, 1, 3);
    g->addWidget(cbAvcp, 3, 1, 1, 2);
    g->addWidget(cbAppalto, 3, 3);
    g->setColumnStretch(5, 1);
    v->addLayout(g);

    pnlMUI = new QGroupBox(QStringLiteral("Registrazione telematica (M.U.I.)"), page);
    pnlMUI->setObjectName(QStringLiteral("pnlMUI"));
    auto* f = new QFormLayout(pnlMUI);
    cbDescrAtto = NamedComboBox(pnlMUI, "cbDescrAtto");
    // The blank description carries a null as its data and the others their own text, which keeps
    // "nothing chosen" apart from an empty string.
    for (const QString& d : MuiAttoDescrizioni())
        cbDescrAtto->addItem(d, d.isEmpty() ? QVariant() : QVariant(d));
    cbDestinazione = NamedComboBox(pnlMUI, "cbDestinazione");
    AddCodeItems(cbDestinazione, QVariant(), MuiDestinazioni());
    cbTipoBollo = NamedComboBox(pnlMUI, "cbTipoBollo");
    AddCodeItems(cbTipoBollo, QVariant(), MuiTipiBollo());
    cbModPag = NamedComboBox(pnlMUI, "cbModPag");
    cbPresentTitolo = new QCheckBox(QStringLiteral("Presentazione titolo originale (indica che il PU presenta "
                                                   "l'unica copia originale presso la Conservatoria)"),
                                    pnlMUI);
    cbRestituzioneDuplo = new QCheckBox(QStringLiteral("Resituzione Duplo cartaceo"), pnlMUI);
    cbAllegaTitolo = new QCheckBox(QStringLiteral("Allega titolo firmato"), pnlMUI);
    cbAllegaTitolo->setVisible(false);
    f->addRow(QStringLiteral("Descrizione atto:"), cbDescrAtto);
    f->addRow(QStringLiteral("Destinazione:"), cbDestinazione);
    f->addRow(QStringLiteral("Tipo bollo:"), cbTipoBollo);
    f->addRow(QStringLiteral("Modalità pagamento:"), cbModPag);
    f->addRow(cbPresentTitolo);
    f->addRow(cbRestituzioneDuplo);
    v->addWidget(pnlMUI);
    v->addStretch(1);
    return page;
}

QWidget* TdlgContratti::buildContractDataPage()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    auto* proto = new QGroupBox(QStringLiteral("Protocollo"), page);
    auto* pf = new QFormLayout(proto);
    eEnteProto = upperEdit(proto, 64, "eEnteProto");
    eDataOraProto = new QDateTimeEdit(proto);
    eDataOraProto->setObjectName(QStringLiteral("eDataOraProto"));
    eDataOraProto->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    eDataOraProto->setMinimumDateTime(kNoDateTime);
    // Shown instead of the date when the editor stands at its minimum. It is a space because Qt
    // takes an empty text as "no special text" and would show 01/01/1900.
    eDataOraProto->setSpecialValueText(QStringLiteral(" "));
    eDataOraProto->setCalendarPopup(true);
    eNumeroProto = upperEdit(proto, 32, "eNumeroProto");
    pf->addRow(QStringLiteral("Denominazione:"), eEnteProto);
    pf->addRow(QStringLiteral("Date e ora protocollo:"), eDataOraProto);
    pf->addRow(QStringLiteral("Numero protocollo:"), eNumeroProto);
    v->addWidget(proto);
    auto* bollo = new QGroupBox(QStringLiteral("Marca da bollo"), page);
    auto* bf = new QFormLayout(bollo);
    eMarcaBolloIdent = upperEdit(bollo, 16, "eMarcaBolloIdent");
    eMarcaBolloData = new NullableDateEdit(bollo);
    eMarcaBolloData->setAccessibleName(QStringLiteral("Data marca da bollo"));
    bf->addRow(QStringLiteral("Identificativo:"), eMarcaBolloIdent);
    bf->addRow(QStringLiteral("Data:"), eMarcaBolloData);
    v->addWidget(bollo);
    // The buttons are created before the slotBox call that lays them out, and the order in its
    // list is their order on screen. Whether they are usable is refreshed by AggiornaPulsantiFile
    // at each load and when this page is selected.
    bAllegaOriginale = slotButton(QStringLiteral("Allega da cartella"), "bAllegaOriginale");
    bScannerOriginale = slotButton(QStringLiteral("Allega da scanner"), "bScannerOriginale");
    bVisualizzaOriginale = slotButton(QStringLiteral("Visaulizza"), "bVisualizzaOriginale");
    bRimuoviOriginale = slotButton(QStringLiteral("Rimuovi"), "bRimuoviOriginale");
    bDropBoxOriginale = dropBoxButton("bDropBoxOriginale");
    v->addWidget(slotBox(page, QStringLiteral("Allegare file originale del contratto"), eFileOriginale,
                         "eFileOriginale",
                         {bAllegaOriginale, bScannerOriginale, bVisualizzaOriginale, bRimuoviOriginale,
                          bDropBoxOriginale}));
    bAllegaFirmato = slotButton(QStringLiteral("Allega da cartella"), "bAllegaFirmato");
    bScannerFirmato = slotButton(QStringLiteral("Allega da scanner"), "bScannerFirmato");
    bScaricaFirmato = slotButton(QStringLiteral("Scarica"), "bScaricaFirmato");
    bRimuoviFirmato = slotButton(QStringLiteral("Rimuovi"), "bRimuoviFirmato");
    bDropBoxFirmato = dropBoxButton("bDropBoxFirmato");
    v->addWidget(slotBox(page, QStringLiteral("Allegare file firmato digitalemnte e/o marcati temporalmente"),
                         eFileFirmato, "eFileFirmato",
                         {bAllegaFirmato, bScannerFirmato, bScaricaFirmato, bRimuoviFirmato, bDropBoxFirmato}));
    v->addStretch(1);
    return page;
}

QWidget* TdlgContratti::buildTranscriptionPage()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    auto* box = new QGroupBox(page);
    auto* g = new QGridLayout(box);
    eTrascrUfficio = upperEdit(box, 64, "eTrascrUfficio");
    eTrascrProv = upperEdit(box, 2, "eTrascrProv");
    eTrascrCap = upperEdit(box, 8, "eTrascrCap");
    eRegGenerale = upperEdit(box, 16, "eRegGenerale");
    eRegParticolare = upperEdit(box, 16, "eRegParticolare");
    ePresentazioneNum = upperEdit(box, 16, "ePresentazioneNum");
    ePresentazioneData = new NullableDateEdit(box);
    // The visible label is just "del", which says little on its own to a screen reader.
    ePresentazioneData->setAccessibleName(QStringLiteral("Data presentazione"));
    g->addWidget(new QLabel(QStringLiteral("Ufficio provinciale di:"), box), 0, 0);
    g->addWidget(eTrascrUfficio, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Prov.:"), box), 0, 2);
    g->addWidget(eTrascrProv, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("C.A.P.:"), box), 0, 4);
    g->addWidget(eTrascrCap, 0, 5);
    g->addWidget(new QLabel(QStringLiteral("Registro generale n.:"), box), 1, 0);
    g->addWidget(eRegGenerale, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Registro particolare n.:"), box), 2, 0);
    g->addWidget(eRegParticolare, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("Presentazione n.:"), box), 3, 0);
    g->addWidget(ePresentazioneNum, 3, 1);
    auto* lblPresentazioneData = new QLabel(QStringLiteral("del"), box);
    lblPresentazioneData->setBuddy(ePresentazioneData);
    g->addWidget(lblPresentazioneData, 3, 2);
    g->addWidget(ePresentazioneData, 3, 3, 1, 3);
    g->setColumnStretch(1, 1);
    v->addWidget(box);
    bAllegaRicevutaNFD = slotButton(QStringLiteral("Allega da cartella"), "bAllegaRicevutaNFD");
    bScannerRicevutaNFD = slotButton(QStringLiteral("Allega da scanner"), "bScannerRicevutaNFD");
    bVisualizzaRicevutaNFD = slotButton(QStringLiteral("Visaulizza"), "bVisualizzaRicevutaNFD");
    bRimuoviRicevutaNFD = slotButton(QStringLiteral("Rimuovi"), "bRimuoviRicevutaNFD");
    v->addWidget(slotBox(page, QStringLiteral("Allegare file di ricevuta per stampe:"), eRicevutaNFD, "eRicevutaNFD",
                         {bAllegaRicevutaNFD, bScannerRicevutaNFD, bVisualizzaRicevutaNFD, bRimuoviRicevutaNFD}));
    bAllegaRicevutaFD = slotButton(QStringLiteral("Allega file firmato da cartella"), "bAllegaRicevutaFD");
    bVisualizzaRicevutaFD = slotButton(QStringLiteral("Visaulizza file"), "bVisualizzaRicevutaFD");
    bRimuoviRicevutaFD = slotButton(QStringLiteral("Rimuovi file"), "bRimuoviRicevutaFD");
    v->addWidget(slotBox(page, QStringLiteral("Allegare file di ricevuta firmato digitalmente:"), eRicevutaFD,
                         "eRicevutaFD", {bAllegaRicevutaFD, bVisualizzaRicevutaFD, bRimuoviRicevutaFD}));
    v->addStretch(1);
    return page;
}

// ---------------------------------------------------------------------------
// Loading and storing

void TdlgContratti::fillLookupCombos()
{
    // Clearing a combo drops its selection, and a store at that point would see the blank choice.
    // Callers therefore load the fields again after this, and NuovoUfficio also stores the row
    // beforehand. The first entry of each list carries a null, for a contract without user or
    // office.
    cbUtente->clear();
    cbUtente->addItem(QString(), QVariant());
    // A lookup that is missing or closed leaves the blank entry alone in the list instead of
    // failing the load.
    if (db::DataSet* u = dm->IBttUtenti; u && u->isActive()) {
        const int id = u->fieldIndex(QStringLiteral("UTENTE_ID"));
        const int name = u->fieldIndex(QStringLiteral("USERNAME"));
        for (int r = 0; r < u->recordCount(); ++r)
            cbUtente->addItem(u->valueAt(r, name).toString(), u->valueAt(r, id).toInt());
    }
    cbUfficio->clear();
    cbUfficio->addItem(QString(), QVariant());
    if (db::DataSet* uf = dm->IBqrUfficiLookup; uf && uf->isActive()) {
        const int id = uf->fieldIndex(QStringLiteral("UFFICIO_ID"));
        const int name = uf->fieldIndex(QStringLiteral("DENOMINAZIONE"));
        for (int r = 0; r < uf->recordCount(); ++r)
            cbUfficio->addItem(uf->valueAt(r, name).toString(), uf->valueAt(r, id).toInt());
    }
    // Goes by the row's column and not by the check box, which at this point of a load still shows
    // the previous contract.
    fillModPag(IsTelematico());
}

void TdlgContratti::fillModPag(bool shown)
{
    // Payment modes, chosen by description: the code table the data module
    // keeps open, read when a telematic registration first shows them. Until
    // then a stored mode stays as it is (the binder keeps a value the list
    // does not hold).
    cbModPag->clear();
    cbModPag->addItem(QString(), QVariant());
    db::DataSet* modPag = dm->IBqrTabMuiModPag;
    // Remembers whether the list is complete, for SetupForm to test. An ordinary contract with the
    // table still closed gets the blank entry and false here; ticking the telematic box later
    // makes SetupForm call this with true, which opens the table. If the table is already open,
    // the list is filled at once for either kind.
    modPagListed_ = shown || modPag->isActive();
    if (!modPagListed_)
        return;
    if (!modPag->isActive())
        modPag->open();
    const int code = modPag->fieldIndex(QStringLiteral("CODICE"));
    const int descr = modPag->fieldIndex(QStringLiteral("DESCRIZIONE"));
    for (int r = 0; r < modPag->recordCount(); ++r)
        cbModPag->addItem(modPag->valueAt(r, descr).toString(), modPag->valueAt(r, code).toString());
}

void TdlgContratti::fillTipoLookup()
{
    // A contract just appended has not been read back: its kind's name is
    // looked up here.
    if (!ds_->isEditing() || !ds_->asString(QStringLiteral("LK_TIP_CONTRATTO")).isEmpty())
        return;
    // Runs in the data set's own transaction, so a kind that is visible to the row being edited is
    // visible to the lookup too.
    const QVariant d = db::Query::scalar(
        ds_->database(), ds_->transaction(),
        QStringLiteral("select DESCRIZIONE from TIP_CONTRATTI where TIP_CONTRATTO_COD = :T"),
        {{QStringLiteral("T"), ds_->value(QStringLiteral("TIPO_CONTRATTO_COD"))}});
    // Done during the load, ahead of takeBaseline, so that filling in the name does not count as
    // an edit by the user.
    ds_->setValue(QStringLiteral("LK_TIP_CONTRATTO"), d);
}

void TdlgContratti::LoadRecord()
{
    // The lists come before loadFields, which shows the row's values by choosing among their
    // items.
    fillLookupCombos();
    fillTipoLookup();
    // The parties and the attachments of this contract (a new one has its
    // key only now).
    for (db::DataSet* d : {ContrattiSoggettiDataSet(), ContrattiAllegatiDataSet()})
        ReopenDataSet(d);
    // The deal groups, the Mod. 69 and the F23 are read when their page
    // first shows, or an action of it first needs them (ReadPageList):
    // until then they hold nothing, of this contract or of another.
    for (db::DataSet* d : {MuiNegoziDataSet(), MuiGruppiNegoziDataSet(), Mod69DataSet(), ModF23DataSet()})
        d->close();
    // Exceptions up to here and beyond are left to showEvent, which empties the window and keeps
    // it locked.
    loadFields();  // loading the telematic box is not a click
    // An edit whose row was read as it began, and not changed since.
    showPersonLookups(RowReadForEdit && ds_->state() == db::DsState::Edit && !ds_->modified());
    // The mark holds for one load only; left standing, it would vouch for the row of the next
    // contract as well.
    RowReadForEdit = false;
    pnlRichiedente->setVisible(cbRichiedente->isChecked());
    AggiornaPulsantiFile();
}

// Copies the bound widgets into the row, and does nothing when the row is neither being inserted
// nor edited, so callers need not ask first. Since showEvent raises loadFailed_ before loading, a
// store set off in the middle of a load is ignored too. Code that reads ds_ for something the user
// may just have typed has to call this first.
void TdlgContratti::StoreRecord()
{
    // Fields left empty by a failed load never reach the row.
    if (ds_->isEditing() && !loadFailed_)
        binder_->store();
}

void TdlgContratti::clearAfterFailedLoad()
{
    // The window is reused: what it showed belongs to the previous contract.
    const bool evt = EvtEnable;
    // Clearing the telematic box would otherwise run its handler and rebuild the tree for a
    // contract that is not there.
    EvtEnable = false;
    // Guarded on its own, as are the data sets below, so that one failing step does not stop the
    // others from being emptied.
    ui::guarded([this] { binder_->clear(); });
    // The line edits inside spin boxes, date editors and combos are skipped: they belong to those
    // widgets, which manage their text themselves.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget()) && !qobject_cast<QComboBox*>(e->parentWidget()))
            e->clear();
    for (QPlainTextEdit* e : findChildren<QPlainTextEdit*>())
        e->clear();
    for (db::DataSet* d : {ContrattiSoggettiDataSet(), ContrattiAllegatiDataSet(), Mod69DataSet(), ModF23DataSet(),
                           MuiGruppiNegoziDataSet(), MuiNegoziDataSet()})
        ui::guarded([d] {
            // A data set still in insert or edit state is left open, as closing it would take its
            // pending row away.
            if (d && d->isActive() && !d->isEditing())
                d->close();
        });
    EvtEnable = evt;
    enableEditing(false);
}

// Switches the whole editor between usable and locked. The cancel action is deliberately absent
// from the list: after a failed load it has to remain available, as the message of refuseUnloaded
// tells the user to close the window.
void TdlgContratti::enableEditing(bool on)
{
    eNumero->parentWidget()->setEnabled(on);
    tvSezioni->setEnabled(on);
    pager->setEnabled(on);
    aSalva->setEnabled(on);
    aCreaPlico->setEnabled(on);
}

// True means that the caller must stop: the contract was not loaded and the user has been told.
// Both ways of saving from the toolbar ask this before they touch the row.
bool TdlgContratti::refuseUnloaded()
{
    if (!loadFailed_)
        return false;
    ui::showWarning(QStringLiteral("Il contratto non è stato caricato: non è possibile salvarlo.\r"
                                   "Chiudere la finestra e riaprire il contratto."));
    return true;
}

QPair<qint64, qint64> TdlgContratti::transactionWrites()
{
    // The data layer counts the statements that may write in the editor's
    // transaction, and the ends of that transaction: no question to the
    // server is needed to tell whether anything was written since a look.
    const db::Transaction& t = ds_->transaction();
    // Two counts can be compared only within one generation. From (4, 10) to (4, 12) there were
    // two writes; (5, 0) belongs to a later transaction and says nothing about the earlier ten.
    return {static_cast<qint64>(t.generation()), static_cast<qint64>(t.writes())};
}

void TdlgContratti::takeBaseline()
{
    // The row passes through the widgets before it is copied, just as HasChanges does before
    // comparing. A value that a widget hands back in a slightly different form is thus the same on
    // both sides and not taken for an edit.
    StoreRecord();
    baselineRow_ = CurrentRow(*ds_);
    baselineDocuments_ = dm->FileStorage ? dm->FileStorage->FSInTrans : 0;
    // Stays negative when the count cannot be read, which HasChanges takes as "changed".
    baselineWrites_ = {-1, -1};
    ui::guarded([this] { baselineWrites_ = transactionWrites(); });
}

// Tells whether closing would lose anything, in three steps: the row's own values, the documents
// stored in the file storage's transaction, and other writes in the editor's transaction, such as
// those for detail rows. An unloaded contract has nothing to lose, and its baseline would be that
// of an earlier one.
bool TdlgContratti::HasChanges()
{
    if (loadFailed_)
        return false;
    StoreRecord();
    if (CurrentRow(*ds_) != baselineRow_)
        return true;
    if ((dm->FileStorage ? dm->FileStorage->FSInTrans : 0) != baselineDocuments_)
        return true;
    // A count that cannot be read, or a transaction that changed, counts as
    // a change: the question is asked rather than an edit lost.
    QPair<qint64, qint64> now{-2, -2};
    // The starting value differs from the -1 used by takeBaseline, so a failed read here cannot
    // match the baseline. With a baseline of (4, 10), a failure leaves (-2, -2) and the answer is
    // "changed".
    ui::guarded([&] { now = transactionWrites(); });
    return baselineWrites_.first < 0 || now != baselineWrites_;
}

// Unlike the free function CurrentRow, which reads the row as it stands, this one stores the
// widgets first and so includes what was just typed.
QVariantMap TdlgContratti::currentRow()
{
    StoreRecord();
    return CurrentRow(*ds_);
}

// Reads the row, which lags behind the check box until the next StoreRecord; the box's handler
// therefore passes its own new state on instead of asking here. Null, or anything other than "S",
// counts as not telematic.
bool TdlgContratti::IsTelematico() const
{
    return ds_->isActive() && ds_->asString(QStringLiteral("PRES_TELEMATICA")) == QLatin1String("S");
}

// ---------------------------------------------------------------------------
// Showing

void TdlgContratti::showEvent(QShowEvent* event)
{
    // The window is reused, and reject may close with result(), so the outcome of the previous use
    // must not linger.
    setResult(0);
    ui::guarded([this] {
        // Assumed failed until the load has finished. While it is set, StoreRecord, saving and
        // HasChanges treat the window as holding no contract.
        loadFailed_ = true;
        // The attachment types are read once for this contract, when first needed.
        KeepTipiAllegato(true);
        try {
            LoadRecord();
        } catch (...) {
            // The window is emptied first and the exception passed on to ui::guarded. The rest of
            // this block is skipped, so loadFailed_ stays true and no baseline is taken.
            clearAfterFailedLoad();
            throw;
        }
        loadFailed_ = false;
        enableEditing(true);
        // finish lowers EvtEnable, so a contract opened after a closing starts with a new tree on
        // its general section. A window merely hidden and shown again keeps its tree and page. The
        // tree has to be built before a section can be selected in it.
        if (!EvtEnable) {
            pager->setCurrentIndex(0);
            SetupTree(IsTelematico());
            SelectSection(Section::DatiGenerali);
            SetupForm(IsTelematico());
        }
        // Requests left over from the previous contract must not be carried out for this one.
        PendingUploadNFD = false;
        PendingUploadFD = false;
        PendingPlicoContrattoID = 0;
        // Automatic upload needs both the running cloud thread and the user's setting. Both are
        // read at each showing, so a change made while the window is open counts from the next
        // one.
        FAutoUploadNFDEnabled = CloudThreadRunning && LocalSettings.Cloud.AutoUploadNFD;
        FAutoUploadFDEnabled = CloudThreadRunning && LocalSettings.Cloud.AutoUploadFD;
        AggiornaPulsantiFile();
        lblTipo->setText(QStringLiteral("<B>") + ds_->asString(QStringLiteral("LK_TIP_CONTRATTO")).toHtmlEscaped() +
                         QStringLiteral("</B>"));
        EvtEnable = true;
        SetupCaption();
        // Comes last, so that whatever the load and the form filled in by themselves belongs to
        // the starting point and closing an untouched contract asks nothing.
        takeBaseline();
    });
    QDialog::showEvent(event);
}

// Applied once, from the constructor: a change of user needs a new window. The user combo is
// disabled and not hidden, so the contract's user can still be read.
void TdlgContratti::SetProfile()
{
    const bool limited = dm->IsOpe() || dm->IsDirig();
    cbUtente->setEnabled(!limited);
    bNuovoUfficio->setVisible(!limited);
}

// Adapts labels and visible fields to the contract's kind and to the registration mode. It is
// called after the load and whenever the telematic box changes, so it has to give the same result
// when repeated.
void TdlgContratti::SetupForm(bool AMUI)
{
    StoreRecord();
    // The registration has become telematic: its payment modes are listed,
    // the stored one shown among them.
    if (AMUI && !modPagListed_) {
        // Filling the list clears the combo, so the fields are loaded again from the row. The
        // StoreRecord above makes that harmless for unsaved typing, which would otherwise be
        // overwritten with the older values.
        fillModPag(true);
        loadFields();
    }
    const KindLayout k = KindLayoutOf(ds_->asString(QStringLiteral("TIPO_CONTRATTO_COD")));
    bNumRep->setVisible(false);
    lblDataContratto->setText(k.dateLabel);
    lblNumero->setText(k.numberLabel);
    lblCig->setVisible(k.cigVisible);
    eCig->setVisible(k.cigVisible);
    bNumRep->setVisible(k.numberButton);
    const QString kind = ds_->asString(QStringLiteral("LK_TIP_CONTRATTO"));
    lblSezioni->setText(kind.isEmpty() ? QStringLiteral("Sezioni del contratto") : kind);
    // The registration page's view, once its groups are read (its first
    // showing reads them).
    if (AMUI && MuiGruppiNegoziDataSet()->isActive())
        SetupMUIGruppiNegozi(ds_->asString(QStringLiteral("FLAG_MUI_GRUPPI_NEGOZI")) == QLatin1String("S"));
    pnlMUI->setVisible(AMUI);
    eRep2->setVisible(AMUI);
    lblRep2->setVisible(AMUI);
    // In PlicoXMLMode the envelope action is withheld even from telematic contracts.
    const bool plico = AMUI && !PlicoXMLMode;
    aCreaPlico->setVisible(plico);
    sepPlico->setVisible(plico);
    cbAllegaTitolo->setVisible(false);
    SetupAttachPopup();
}

void TdlgContratti::SetupMUIGruppiNegozi(bool AFlagMuiGruppiNegozi)
{
    // Not read yet: the registration page shows for the first time.
    if (db::DataSet* gruppi = MuiGruppiNegoziDataSet(); !gruppi->isActive()) {
        // Opening the groups also marks them as read: SetupForm and SelectNode test this same
        // state to tell whether the registration page has been shown for this contract. LoadRecord
        // closes them again.
        gruppi->open();
        ReopenDataSet(MuiNegoziDataSet());
    }
    pgRegLiq->SetupMUIGruppiNegozi(AFlagMuiGruppiNegozi);
}

// Opens the list on the first visit after a load and leaves it alone afterwards, so going back to
// a page neither reads it again nor disturbs its current row.
void TdlgContratti::ReadPageList(db::DataSet* ds)
{
    if (!ds->isActive())
        ds->open();
}

void TdlgContratti::SetupTree(bool telematic)
{
    // Emptying and refilling the tree changes its current item; without the blocker SelectNode
    // would run in the middle of the rebuild and switch pages.
    const QSignalBlocker block(tvSezioni);
    tvSezioni->clear();
    nodeSection_.clear();
    // Clearing the tree has deleted the items, so these pointers and the keys of nodeSection_
    // would dangle. Sections absent from the new tree keep a null pointer, and users of these
    // members must expect it.
    cRoot = ndDatiGenerali = ndDatiPrivatiAzienda = ndDatiSegretario = ndDatiContratto = ndTestoAtto = ndRegLiq =
        ndAllegatiVari = ndModello69 = ndTrascrizione = ndModF23 = ndGesFis = nullptr;
    cRoot = new QTreeWidgetItem(tvSezioni, {QStringLiteral("Contratto")});
    // The root has no page of its own and opens the general one, so two nodes map to that section;
    // SelectSection allows for it.
    nodeSection_.insert(cRoot, Section::DatiGenerali);
    for (const SectionNode& n : SectionTree(telematic)) {
        auto* item = new QTreeWidgetItem(cRoot, {n.node});
        nodeSection_.insert(item, n.section);
        switch (n.section) {
        case Section::DatiGenerali: ndDatiGenerali = item; break;
        case Section::SoggettiPrivatoAzienda: ndDatiPrivatiAzienda = item; break;
        case Section::DatiSegretario: ndDatiSegretario = item; break;
        case Section::DatiContratto: ndDatiContratto = item; break;
        case Section::TestoAtto: ndTestoAtto = item; break;
        case Section::RegLiq: ndRegLiq = item; break;
        case Section::AllegatiVari: ndAllegatiVari = item; break;
        case Section::Modello69: ndModello69 = item; break;
        case Section::Trascrizione: ndTrascrizione = item; break;
        case Section::ModF23: ndModF23 = item; break;
        }
    }
    cRoot->setExpanded(true);
}

QStringList TdlgContratti::TreeNodes() const
{
    QStringList out;
    if (!cRoot)
        return out;
    for (int i = 0; i < cRoot->childCount(); ++i)
        out << cRoot->child(i)->text(0);
    return out;
}

// Brings up the page of a node, whether the user clicked it or the code selected it. Data the page
// needs is opened first, then the page is shown, then its state is refreshed. Nodes that are not
// in nodeSection_ are ignored.
void TdlgContratti::SelectNode(QTreeWidgetItem* node)
{
    if (!node || !nodeSection_.contains(node))
        return;
    if (tvSezioni->currentItem() != node) {
        // Without the blocker, setting the current item would call this method a second time
        // through currentItemChanged.
        const QSignalBlocker block(tvSezioni);
        tvSezioni->setCurrentItem(node);
    }
    const Section s = nodeSection_.value(node);
    // The lists a page reads when it first shows are read before it shows:
    // a grid its view hides (the groups' in the single-group view) is not
    // read for.
    if (s == Section::Modello69)
        ReadPageList(Mod69DataSet());
    if (s == Section::ModF23)
        ReadPageList(ModF23DataSet());
    if (s == Section::RegLiq && !MuiGruppiNegoziDataSet()->isActive())
        SetupMUIGruppiNegozi(ds_->asString(QStringLiteral("FLAG_MUI_GRUPPI_NEGOZI")) == QLatin1String("S"));
    pager->setCurrentWidget(pages_.value(s));
    if (s == Section::DatiSegretario)
        pnlRichiedente->setVisible(cbRichiedente->isChecked());
    if (s == Section::AllegatiVari)
        SetupAllegatiMUI(IsTelematico());
    if (s == Section::DatiContratto || s == Section::Trascrizione)
        AggiornaPulsantiFile();
    if (s == Section::RegLiq) {
        if (!pgRegLiq->MultiGroupView())
            pgRegLiq->EmbedGruppiNegozi(true);
        // The first group a visit creates is the page's own start, not an
        // edit of the user's: it does not count as a change.
        // The writes are counted only when a group may be created: a
        // contract that has its groups creates none.
        QPair<qint64, qint64> before{-1, -1};
        // The data set is tested by its own state because the count is worth taking only if
        // InitGruppoNegozi may write. When it is not taken, before stays at -1 and the correction
        // below is skipped.
        const db::DataSet* gruppi = MuiGruppiNegoziDataSet();
        if (baselineWrites_.first >= 0 && (!gruppi->isActive() || gruppi->isEmpty()))
            ui::guarded([&] { before = transactionWrites(); });
        const bool created = pgRegLiq->InitGruppoNegozi();
        // Moves the baseline by just the writes of the new group. With a baseline of (7, 20) and
        // three writes by the user, before is (7, 23); if the group takes two, after is (7, 25)
        // and the baseline becomes (7, 22). The user's three writes still show as a difference,
        // and with none of them both sides would agree. Counts of another generation are not
        // comparable and leave the baseline alone.
        if (created && before.first >= 0 && before.first == baselineWrites_.first)
            ui::guarded([&] {
                const QPair<qint64, qint64> after = transactionWrites();
                if (after.first == before.first)
                    baselineWrites_.second += after.second - before.second;
            });
    }
}

// Selects the first node below the root that stands for the section. The root is passed over
// because it maps to the general section too and would be highlighted in its place. A section
// missing from the present tree changes nothing.
void TdlgContratti::SelectSection(Section section)
{
    for (auto it = nodeSection_.cbegin(); it != nodeSection_.cend(); ++it)
        if (it.value() == section && it.key() != cRoot) {
            SelectNode(it.key());
            return;
        }
}

// Goes back from the visible widget to its section and from there to the title; the result is
// empty when the current widget is not one of the mapped pages.
QString TdlgContratti::CurrentPageTitle() const
{
    for (auto it = pages_.cbegin(); it != pages_.cend(); ++it)
        if (it.value() == pager->currentWidget())
            for (const SectionNode& n : AllSections())
                if (n.section == it.key())
                    return n.page;
    return {};
}

void TdlgContratti::SetupCaption()
{
    // Reads the widgets and not the row, so the title follows what is on screen even before it is
    // stored.
    setWindowTitle(ContrattoCaption(cbDescrAtto->currentText(), eNumero->text()));
}

// ---------------------------------------------------------------------------
// Actions

bool TdlgContratti::ValidateContratto()
{
    // The check on its own, without the envelope's: the details are asked for directly, as there
    // is no second check to share them with.
    return validate([this] { return detailsPresent(); });
}

ContractDetailsPresent TdlgContratti::detailsPresent() const
{
    // Parties, deals and their parties added in this edit count: the
    // editor's own transaction, at the moment of the check.
    return TdmMui::DetailsPresent(ds_->database(), ds_->transaction(), ds_->asInt(QStringLiteral("CONTRATTO_ID")));
}

// Collects every objection into one message instead of stopping at the first, and returns true
// only when there is none. The lookups are passed as functions, so that ValidateContrattoLines
// decides whether the database is asked at all.
bool TdlgContratti::validate(const std::function<ContractDetailsPresent()>& details)
{
    // Also stores the widgets, and checksPass relies on that when it reads the row after this
    // method.
    const QVariantMap row = currentRow();
    const int id = row.value(QStringLiteral("CONTRATTO_ID")).toInt();
    // A date typed that does not exist, or an amount that cannot be read, is
    // told as not valid, not as empty, in a line of the list like the others.
    QStringList lines;
    for (const QString& invalid : InvalidDateLines(this) + InvalidAmountLines(this))
        lines << QStringLiteral("- ") + invalid;
    lines += ValidateContrattoLines(
        row,
        [&] {
            // The number the contract had when it was opened (kind, year and
            // number as they were) is its own: the database keeps its claim
            // as it is, so there is nothing to look up.
            if (ds_->state() == db::DsState::Edit && SameNumbering(row, baselineRow_))
                return false;
            return dm->EsisteNumRepertorio(id, row.value(QStringLiteral("ANNO")).toInt(),
                                           row.value(QStringLiteral("NUMERO_CONTRATTO")).toString());
        },
        [&] { return details().parties; });
    if (lines.isEmpty())
        return true;
    ui::showWarning(ValidateContrattoMessage(lines));
    return false;
}

bool TdlgContratti::checksPass(bool envelope)
{
    // The contract's details are asked once for both checks, when the
    // first of them needs them: one round trip, in the editor's
    // transaction at the moment of the save.
    std::optional<ContractDetailsPresent> present;
    const auto details = [&] {
        if (!present)
            present = detailsPresent();
        return *present;
    };
    // Goes first for two reasons: it leaves the row up to date for the test below, and a contract
    // already refused here is not checked a second time for the envelope.
    if (!validate(details))
        return false;
    // A telematic contract marked ready or completed must hold what the
    // envelope needs, however it is saved; an envelope, always.
    if ((envelope || NeedsMUICheckDati(CurrentRow(*ds_))) && !dm->MUICheckDati(ds_, details))
        return false;
    return true;
}

// The checks of an ordinary save, shared by Salva and by the "yes" given when closing, so that
// both ways of saving accept the same contracts.
bool TdlgContratti::saveChecksPass() { return checksPass(false); }

// Runs checks that query the database and turns a lost connection into a plain refusal. Other
// exceptions are passed on, as is a connection error for which RefuseSaveWhileDisconnected answers
// false.
bool TdlgContratti::checksPassConnected(const std::function<bool()>& checks)
{
    try {
        return checks();
    } catch (const std::exception& e) {
        if (db::IsConnectionLost(e) && dm->RefuseSaveWhileDisconnected())
            return false;
        throw;
    }
}

// Returns true only when the contract was saved and the window closed; on false it is usually
// still open for corrections. The cheap refusals come before the checks that need the server.
bool TdlgContratti::Salva()
{
    // An earlier attempt to make an envelope may have left its contract here, and an ordinary save
    // must not hand it on.
    PendingPlicoContrattoID = 0;
    if (refuseUnloaded() || dm->RefuseSaveWhileDisconnected())
        return false;
    if (!checksPassConnected([this] { return saveChecksPass(); }))
        return false;
    return saveAndClose();
}

bool TdlgContratti::saveAndClose(bool forPlico)
{
    if (!postContratto())
        return false;
    // Taken before the commit and the closing, while the data set still stands on this contract.
    // The two outcomes that do not commit take it back.
    if (forPlico)
        PendingPlicoContrattoID = ds_->asInt(QStringLiteral("CONTRATTO_ID"));
    // Without a CommitSave callback the posted row counts as done and the window closes as
    // accepted, leaving the commit to its caller.
    switch (CommitSave ? CommitSave() : SaveCommit::Committed) {
    case SaveCommit::Committed:
        finish(QDialog::Accepted);
        return true;
    case SaveCommit::Kept:
        // Everything is still pending in the transactions: the row goes back
        // to editing, so that the user can save again or give it up.
        PendingPlicoContrattoID = 0;
        // Posting has ended the editing state, in which StoreRecord would ignore the widgets;
        // without this a second save would miss later corrections.
        ds_->edit();
        return false;
    case SaveCommit::Lost:
        // Nothing is left to save again, so the window closes as rejected and the contract is not
        // passed on for an envelope.
        PendingPlicoContrattoID = 0;
        finish(QDialog::Rejected);
        return false;
    }
    return false;
}

bool TdlgContratti::postContratto()
{
    // The row is posted here, while the window is still open, so that a
    // register number the database refuses (another workstation holds it,
    // even with its save not yet committed) can be corrected on the spot.
    // The caller commits as usual; nothing is committed here.
    if (!ds_->isEditing())
        return true;
    try {
        ds_->post();
        return true;
    } catch (const std::exception& e) {
        // Only a number already taken can be put right by proposing another; other errors are
        // shown as they are and the window stays open.
        if (!IsNumRepertorioDuplicate(e)) {
            ui::showWarning(dm->WithConnectionLostHint(QStringLiteral("Impossibile salvare le modifiche."),
                                                       QString::fromUtf8(e.what())));
            return false;
        }
        const QString proposta = dm->NumRepertorioRifiutato(ds_->asInt(QStringLiteral("ANNO")),
                                                            ds_->asString(QStringLiteral("NUMERO_CONTRATTO")));
        if (!proposta.isEmpty()) {
            // Row and box are both set: if only the row were, the next StoreRecord would write the
            // refused number back from the box. The method still returns false, so the user sees
            // the new number and saves again. An empty proposal leaves the old number in place.
            ds_->setValue(QStringLiteral("NUMERO_CONTRATTO"), proposta);
            eNumero->setText(proposta);
            SetupCaption();
        }
        return false;
    }
}

// Saves like Salva but with stricter terms: no drafts, a confirmation, and the envelope's checks
// whatever the state of the contract. The envelope itself is not written here; saveAndClose leaves
// the contract's id in PendingPlicoContrattoID.
bool TdlgContratti::CreaPlicoXML()
{
    if (refuseUnloaded() || dm->RefuseSaveWhileDisconnected())
        return false;
    // Makes the draft test below see the state chosen on screen and not the one last stored.
    StoreRecord();
    if (ds_->asString(QStringLiteral("STATO")) == QLatin1String(kStatoBozza)) {
        ui::showWarning(QStringLiteral("Per inserire il contratto in un plico di trasmissione è necessario che lo "
                                       "stato del contratto sia diverso dallo stato di bozza."));
        return false;
    }
    if (!dm->ShowMessageYesNo(
            QStringLiteral("Verrà predisposto un plico per l'invio dell'adempimento selezionato. Continuare?")))
        return false;
    if (!checksPassConnected([this] { return checksPass(true); }))
        return false;
    // Only a contract that passed both checks, and was stored, is handed to
    // the envelope list.
    return saveAndClose(true);
}

// Replaces the number with one found for the year, for the one kind of contract that uses it.
// Confirmation is asked only when a number would be overwritten. No number found, or an empty one,
// leaves the contract as it was.
void TdlgContratti::AggiornaNumRepertorio()
{
    StoreRecord();
    if (ds_->asString(QStringLiteral("TIPO_CONTRATTO_COD")) != QLatin1String(kTipoContrattoRepertorio))
        return;
    const int anno = ds_->asInt(QStringLiteral("ANNO"));
    if (anno <= 0) {
        ui::showWarning(QStringLiteral("Imposatre l'anno di gestione."));
        return;
    }
    if (!ds_->asString(QStringLiteral("NUMERO_CONTRATTO")).isEmpty() &&
        !dm->ShowMessageYesNo(QStringLiteral("Attenzione il numero repertorio sarà aggiornato all'ultimo "
                                             "disponibile.\rContinuare comunque?")))
        return;
    const std::optional<QString> numero = NumeroRepertorioMeccanizzato(anno);
    if (!numero || numero->isEmpty())
        return;
    // As in postContratto, row and box change together, so that the next store does not bring the
    // old number back.
    ds_->setValue(QStringLiteral("NUMERO_CONTRATTO"), *numero);
    eNumero->setText(*numero);
    SetupCaption();
}

void TdlgContratti::NuovoUfficio()
{
    // The fields are loaded again at the end of this method, so anything typed has to be in the
    // row by then.
    StoreRecord();
    const int id = NuovoInContratto<TfrmUffici>();
    if (id <= 0)
        return;
    // The order matters: the lookup is read again so that it holds the new office, the row takes
    // its id, the combos are refilled from the lookup, and only then can loadFields select it.
    dm->OpenUfficiLookup(UserLogged.user_id, UserLogged.profilo, true);
    ds_->setValue(QStringLiteral("UFFICIO_ID"), id);
    fillLookupCombos();
    loadFields();
}

// ---------------------------------------------------------------------------
// Closing

void TdlgContratti::finish(int result)
{
    // Lets the next showing start afresh, with a new tree and the general section, and keeps the
    // telematic box quiet in the meantime.
    EvtEnable = false;
    KeepTipiAllegato(false);
    // The base class's method is called because reject is overridden here and would ask its
    // question again.
    QDialog::done(result);
    // The contract's detail rows were shown by this window only: closed, they
    // no longer follow the list's current row (the next load opens them).
    ui::guarded([] { dm->CloseFollowers(dm->ContrattiDataSet()); });
}

// Qt also sends Escape and the window's close button here, so those ways of leaving get the same
// question as the cancel action. Saving does not pass through it and goes straight to finish.
void TdlgContratti::reject()
{
    switch (DecideClose(QuitWithoutConfirm, false)) {
    case CloseDecision::CancelNoQuestion:
        finish(QDialog::Rejected);
        return;
    case CloseDecision::CloseNoQuestion:
        finish(result());
        return;
    case CloseDecision::Ask:
        break;
    }
    // Nothing to save: a contract only looked at, or one that could not be
    // loaded, closes without the question.
    bool changed = true;
    // changed starts as true, so if the comparison itself fails the user is asked and no edit is
    // dropped in silence.
    ui::guarded([&] { changed = HasChanges(); });
    if (!changed) {
        finish(QDialog::Rejected);
        return;
    }
    const ui::Answer answer = ui::messenger().ask(
        SalvareModificheText(ds_->asString(QStringLiteral("NUMERO_CONTRATTO")),
                             ds_->asString(QStringLiteral("OGGETTO_CONTRATTO"))),
        QString(), ui::Icon::Information, ui::Buttons::YesNoCancel);
    // Remains false if the guarded run fails, so an error during the checks counts as checks not
    // passed.
    bool checks = false;
    const CloseOutcome outcome = CloseOutcomeOf(answer, [&] {
        ui::guarded([&] {
            checks = !dm->RefuseSaveWhileDisconnected() && checksPassConnected([this] { return saveChecksPass(); });
        });
        return checks;
    });
    // The same steps as Salva, whose checks have already run above. An outcome that is neither
    // Save nor Discard leaves the window open with everything as it was.
    if (outcome == CloseOutcome::Save) {
        PendingPlicoContrattoID = 0;
        ui::guarded([&] { saveAndClose(); });
    } else if (outcome == CloseOutcome::Discard) {
        finish(QDialog::Rejected);
    }
}

} // namespace qrv
