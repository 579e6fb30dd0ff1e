/*
 * Edits one deal through four data sets shared with the rest of the program: the deal itself, its
 * parties of type D, its parties of type A and its tax lines. A binder copies the deal's row into
 * the fields when the dialog is shown and back again on "Salva", so the opener must first place
 * the deal's data set on the right row and in an editing state. Parties come from a picker and tax
 * lines from a dialog of their own, and both change their data sets while this dialog is still
 * open. The final check reads the data sets, not the widgets, which is why storing comes before
 * checking.
 */
#include "register/mui/TdlgMUINegozi.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/util/Amounts.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/MuiRowDialog.h"
#include "register/mui/MuiWidgets.h"
#include "register/mui/TdlgMUINegoziTass.h"
#include "register/mui/TdlgSelectSoggNegoziMUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace qrv {

// An empty result means the deal passes. One party on either side is enough: with a code, 0 danti
// and 1 aventi nothing is reported, while an empty code with 0 and 0 gives both lines, the code
// first.
QStringList CheckNegozioLines(const QString& codiceNegozio, int danti, int aventi)
{
    QStringList lines;
    if (codiceNegozio.isEmpty())
        lines << QStringLiteral("CODICE NEGOZIO campo obligatorio");
    if (danti <= 0 && aventi <= 0)
        lines << QStringLiteral("Inserire almeno un soggetto DANTI/AVENTI causa");
    return lines;
}

// The side is scanned again for each id, rows posted earlier in this call included, so an id
// repeated in the list is added once. With 7 already present and the ids 4, 7, 4, the first 4 is
// posted, 7 and the second 4 are skipped, and the result is 1.
int AddSoggettiNegozio(db::DataSet& side, const QString& tipoDa, const QList<int>& ids)
{
    int added = 0;
    for (int id : ids) {
        bool present = false;
        for (int r = 0; r < side.recordCount() && !present; ++r)
            present = side.valueAt(r, side.fieldIndex(QStringLiteral("CONTRATTO_SOGGETTO_ID"))).toInt() == id;
        if (present)
            continue;
        // Only the side and the party are set here; the deal's key is not, so the data set has to
        // be the one that belongs to the current deal. tipoDa must match the side passed in, as
        // nothing here compares the two.
        side.append();
        side.setValue(QStringLiteral("TIPO_DA"), tipoDa);
        side.setValue(QStringLiteral("CONTRATTO_SOGGETTO_ID"), id);
        side.post();
        ++added;
    }
    // The look-ups of the new rows are read with the deal's key.
    if (added > 0)
        side.refresh();
    return added;
}

namespace {

// The buttons and the grid are created with the dialog as parent and move under the page once its
// layouts take them in. Without an edit button the bar simply holds the other two. The stretch
// keeps the buttons at the left, and the grid takes the remaining height.
QWidget* sidePage(QWidget* parent, QTableView* grid, QPushButton* add, QPushButton* remove,
                  QPushButton* edit = nullptr)
{
    auto* page = new QWidget(parent);
    auto* v = new QVBoxLayout(page);
    auto* bar = new QHBoxLayout;
    bar->addWidget(add);
    if (edit)
        bar->addWidget(edit);
    bar->addWidget(remove);
    bar->addStretch(1);
    v->addLayout(bar);
    v->addWidget(grid, 1);
    return page;
}

// A null amount becomes empty text, so a value not entered stays distinct from a zero.
QString amountText(const QVariant& v) { return v.isNull() ? QString() : formatAmountItalian(v.toDouble()); }

} // namespace

// The data sets are borrowed; the binder is the one object created here that has no Qt parent. It
// is built from *negozi_, which works because negozi_ is declared, and so initialised, before it.
// The order in the body matters too: bindFields and connectActions use widgets that the two build
// methods and SalvaAnnullaBar create, so they have to come last.
TdlgMUINegozi::TdlgMUINegozi(QWidget* parent)
    : QDialog(parent), negozi_(MuiNegoziDataSet()), danti_(MuiNegoziDaDataSet(QStringLiteral("D"))),
      aventi_(MuiNegoziDaDataSet(QStringLiteral("A"))), tass_(MuiNegoziTassDataSet()),
      binder_(new db::FieldBinder(*negozi_))
{
    setObjectName(QStringLiteral("dlgMUINegozi"));
    setWindowTitle(QStringLiteral("Gestione negozio"));
    auto* main = new QVBoxLayout(this);
    main->addLayout(buildDatiNegozio());
    main->addWidget(buildPagine(), 1);
    main->addLayout(SalvaAnnullaBar(this, bSalva, bAnnulla));
    resize(760, 560);
    bindFields();
    connectActions();
}

// The deal's code (by description and by code), its taxable amounts and
// its flags.
QGridLayout* TdlgMUINegozi::buildDatiNegozio()
{
    auto* grid = new QGridLayout;
    cbNegozioDescr = new QComboBox(this);
    cbNegozioDescr->setObjectName(QStringLiteral("cbNegozioDescr"));
    cbNegozioCod = new QComboBox(this);
    cbNegozioCod->setObjectName(QStringLiteral("cbNegozioCod"));
    ui::guarded([this] {
        // Both lists come from the same code table and differ in the last argument. Their items
        // must carry the same codes as data, because the link between the lists searches by data
        // and not by position.
        FillCodeCombo(cbNegozioDescr, QStringLiteral("TAB_CODICI_NEGOZIO"), false);
        FillCodeCombo(cbNegozioCod, QStringLiteral("TAB_CODICI_NEGOZIO"), true);
    });
    // Linked after filling, so that the index changes made while the lists fill do not reach the
    // handlers.
    linkNegozioCombos();
    eImponibileRegistro = MakeAmountEdit(this);
    eImponibileIpocatastale = MakeAmountEdit(this);
    cbEsente = new QCheckBox(QStringLiteral("Esente"), this);
    cbSoggIva = new QCheckBox(QStringLiteral("Soggetto ad IVA"), this);
    cbSospeso = new QCheckBox(QStringLiteral("Sospeso"), this);
    grid->addWidget(new QLabel(QStringLiteral("Codice negozio:"), this), 0, 0);
    grid->addWidget(cbNegozioDescr, 0, 1, 1, 3);
    grid->addWidget(cbNegozioCod, 1, 1, 1, 3);
    auto* lblImponibileRegistro = new QLabel(QStringLiteral("Imponibile registro:"), this);
    lblImponibileRegistro->setBuddy(eImponibileRegistro);
    grid->addWidget(lblImponibileRegistro, 2, 0);
    grid->addWidget(eImponibileRegistro, 2, 1);
    auto* lblImponibileIpocatastale = new QLabel(QStringLiteral("Imponibile Ipocatastale:"), this);
    lblImponibileIpocatastale->setBuddy(eImponibileIpocatastale);
    grid->addWidget(lblImponibileIpocatastale, 3, 0);
    grid->addWidget(eImponibileIpocatastale, 3, 1);
    auto* flags = new QHBoxLayout;
    flags->addWidget(cbEsente);
    flags->addWidget(cbSoggIva);
    flags->addWidget(cbSospeso);
    flags->addStretch(1);
    grid->addLayout(flags, 4, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    return grid;
}

// Each list looks up the other's code and moves to it. The comparison of indexes ends the echo: if
// the user picks row 3 by description and that code is at row 5 of the other list, the second list
// moves to 5, its own handler finds row 3 already current, and nothing more happens. A code absent
// from the other list gives -1, which clears the selection there.
void TdlgMUINegozi::linkNegozioCombos()
{
    connect(cbNegozioDescr, &QComboBox::currentIndexChanged, this, [this](int) {
        const int i = cbNegozioCod->findData(cbNegozioDescr->currentData());
        if (i != cbNegozioCod->currentIndex())
            cbNegozioCod->setCurrentIndex(i);
    });
    connect(cbNegozioCod, &QComboBox::currentIndexChanged, this, [this](int) {
        const int i = cbNegozioDescr->findData(cbNegozioCod->currentData());
        if (i != cbNegozioDescr->currentIndex())
            cbNegozioDescr->setCurrentIndex(i);
    });
}

// The pages of the danti causa, the aventi causa and the tax lines, each a
// list under its buttons.
QTabWidget* TdlgMUINegozi::buildPagine()
{
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    using F = db::GridColumn::Format;
    dgDanti = MakeMuiGrid(this, danti_,
                          {{QStringLiteral("LK_SOGGETTO"), QStringLiteral("Cognome o Denominazione o Ragione Sociale"), F::Text},
                           {QStringLiteral("LK_SOGGETTO_NOME"), QStringLiteral("Nome"), F::Text}},
                          {{0, 2, QStringLiteral("Soggetto danti causa")}});
    dgAventi = MakeMuiGrid(this, aventi_,
                           {{QStringLiteral("LK_SOGGETTO"), QStringLiteral("Cognome o Denominazione o Ragione Sociale"), F::Text},
                            {QStringLiteral("LK_SOGGETTO_NOME"), QStringLiteral("Nome"), F::Text}},
                           {{0, 2, QStringLiteral("Soggetto aventi causa")}});
    // MakeMuiGrid hands the grid's model back through this pointer, which is needed below to add a
    // column format.
    MuiGridModel* tassModel = nullptr;
    dgTributi = MakeMuiGrid(this, tass_,
                            {{QStringLiteral("CODICE_TRIBUTO"), QStringLiteral("Cod. tributo"), F::Text},
                             {QStringLiteral("LK_TRIBUTO_DESCR"), QStringLiteral("Descrizione"), F::Text},
                             {QStringLiteral("ALIQUOTA"), QStringLiteral("Aliq."), F::Amount},
                             {QStringLiteral("IMPOSTA"), QStringLiteral("Imposta"), F::Amount}},
                            {}, &tassModel);
    // Column 2 is ALIQUOTA, counted from 0 in the list above; moving the columns means changing
    // this number. The null test keeps a line without a rate from showing a lone percent sign.
    tassModel->formats.insert(2, [](const QVariant& v) { return v.isNull() ? QString() : amountText(v) + QLatin1Char('%'); });
    bAggiungiDanti = new QPushButton(QStringLiteral("Aggiungi soggetto"), this);
    bRimuoviDanti = new QPushButton(QStringLiteral("Rimuovi"), this);
    bAggiungiAventi = new QPushButton(QStringLiteral("Aggiundi soggetto"), this);
    bRimuoviAventi = new QPushButton(QStringLiteral("Rimuovi"), this);
    bAggiungiTributo = new QPushButton(QStringLiteral("Aggiundi imposta"), this);
    bModificaTributo = new QPushButton(QStringLiteral("Modifica"), this);
    bRimuoviTributo = new QPushButton(QStringLiteral("Rimuovi"), this);
    pages->addTab(sidePage(pages, dgDanti, bAggiungiDanti, bRimuoviDanti), QStringLiteral("DANTI CAUSA"));
    pages->addTab(sidePage(pages, dgAventi, bAggiungiAventi, bRimuoviAventi), QStringLiteral("AVENTI CAUSA"));
    pages->addTab(sidePage(pages, dgTributi, bAggiungiTributo, bRimuoviTributo, bModificaTributo),
                  QStringLiteral("TASSAZIONE ENTRATE"));
    pages->setCurrentIndex(0);
    return pages;
}

// Of the two code lists only cbNegozioCod is bound. The description list follows it through
// linkNegozioCombos when the row is loaded, and a choice made by description reaches the field by
// the same link in the other direction.
void TdlgMUINegozi::bindFields()
{
    binder_->bind(cbNegozioCod, QStringLiteral("CODICE_NEGOZIO"));
    eImponibileRegistro->bindTo(*binder_, QStringLiteral("IMPONIBILE_REGISTRO"));
    eImponibileIpocatastale->bindTo(*binder_, QStringLiteral("IPONIBILE_IPOCATASTALE"));
    binder_->bind(cbEsente, QStringLiteral("ESENTE"));
    binder_->bind(cbSoggIva, QStringLiteral("SOGG_IVA"));
    binder_->bind(cbSospeso, QStringLiteral("SOSPESO"));
}

// The buttons of the two sides share their methods and differ in the letter passed, which selects
// the data set. A double click on a tax line does the same as "Modifica".
void TdlgMUINegozi::connectActions()
{
    connect(bAggiungiDanti, &QPushButton::clicked, this, [this] { ui::guarded([this] { AggiungiSoggetto("D"); }); });
    connect(bAggiungiAventi, &QPushButton::clicked, this, [this] { ui::guarded([this] { AggiungiSoggetto("A"); }); });
    connect(bRimuoviDanti, &QPushButton::clicked, this, [this] { ui::guarded([this] { RimuoviSoggetto("D"); }); });
    connect(bRimuoviAventi, &QPushButton::clicked, this, [this] { ui::guarded([this] { RimuoviSoggetto("A"); }); });
    connect(bAggiungiTributo, &QPushButton::clicked, this, [this] { ui::guarded([this] { AggiungiTributo(); }); });
    connect(bModificaTributo, &QPushButton::clicked, this, [this] { ui::guarded([this] { ModificaTributo(); }); });
    connect(dgTributi, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { ModificaTributo(); }); });
    connect(bRimuoviTributo, &QPushButton::clicked, this, [this] { ui::guarded([this] { RimuoviTributo(); }); });
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { CheckNegozio(); }); });
    // Leaves without StoreRecord, so text typed in the deal's fields does not reach the row.
    // Parties and tax lines changed meanwhile are not undone here; that is left to whoever opened
    // the dialog.
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

// This body runs before QWidget destroys the child widgets, so the binder goes while the fields
// bound to it still exist. The data sets are not owned and stay.
TdlgMUINegozi::~TdlgMUINegozi() { delete binder_; }

// Loading before the base call means the fields already hold the current row when the dialog
// appears.
void TdlgMUINegozi::showEvent(QShowEvent* event)
{
    LoadRecord();
    QDialog::showEvent(event);
}

void TdlgMUINegozi::LoadRecord() { binder_->load(); }

// Outside an editing state nothing is written, and a check that follows then judges the values the
// row already had.
void TdlgMUINegozi::StoreRecord()
{
    if (negozi_->isEditing())
        binder_->store();
}

// Any letter other than "D" selects the aventi side, yet tipoDa itself is what gets written to the
// rows, so pass just "D" or "A". Cancelling the picker changes nothing, and confirming it with no
// tick adds nothing and skips the refresh.
void TdlgMUINegozi::AggiungiSoggetto(const QString& tipoDa)
{
    const bool danti = tipoDa == QLatin1String("D");
    QList<int> chosen;
    if (!SelectSoggettoNegozioMUI(danti ? QStringLiteral("Seleziona soggetto DANTI CAUSA")
                                        : QStringLiteral("Seleziona soggetto AVENTI CAUSA"),
                                  dm->ContrattiDataSet()->asInt(QStringLiteral("CONTRATTO_ID")),
                                  negozi_->asInt(QStringLiteral("MUI_NEGOZIO_ID")), chosen, this))
        return;
    AddSoggettiNegozio(danti ? *danti_ : *aventi_, tipoDa, chosen);
}

void TdlgMUINegozi::RimuoviSoggetto(const QString& tipoDa)
{
    db::DataSet* side = tipoDa == QLatin1String("D") ? danti_ : aventi_;
    // A closed or empty side has no current row to delete, so the question is not even asked.
    if (!side->isActive() || side->isEmpty())
        return;
    if (dm->ShowMessageYesNo(QStringLiteral("Rimuovere il soggetto selezionato?")))
        side->remove();
}

// The tax dialog works on the same tass_ that the grid shows. It stores and checks but does not
// post, so appending or editing the row and completing it is the job of RunRowDialogFrom, steered
// by the mode given here.
bool TdlgMUINegozi::runTributo(bool append)
{
    TdlgMUINegoziTass dlg(tass_, this);
    return RunRowDialogFrom(bAggiungiTributo, {tass_, &dlg, append ? RowRun::Append : RowRun::Edit, {}, {}});
}

bool TdlgMUINegozi::AggiungiTributo() { return runTributo(true); }

// The guard matters for the button, which can be clicked while the list is empty; an edit needs an
// existing row.
bool TdlgMUINegozi::ModificaTributo()
{
    if (!tass_->isActive() || tass_->isEmpty())
        return false;
    return runTributo(false);
}

void TdlgMUINegozi::RimuoviTributo()
{
    if (!tass_->isActive() || tass_->isEmpty())
        return;
    if (dm->ShowMessageYesNo(QStringLiteral("Rimuovere il tributo selezionato?")))
        tass_->remove();
}

// Storing comes first because the code is read back from the row. A side whose data set is closed
// counts as 0 parties. On failure the dialog stays open with the values already written to the
// row, still unposted; on success accept only reports the outcome, and the opener does the
// posting.
bool TdlgMUINegozi::CheckNegozio()
{
    StoreRecord();
    // An amount typed that cannot be read is told first, and alone.
    QStringList lines = InvalidAmountLines(this);
    if (lines.isEmpty())
        lines = CheckNegozioLines(negozi_->asString(QStringLiteral("CODICE_NEGOZIO")),
                                  danti_->isActive() ? danti_->recordCount() : 0,
                                  aventi_->isActive() ? aventi_->recordCount() : 0);
    if (!PassHardChecks(lines))
        return false;
    accept();
    return true;
}

} // namespace qrv
