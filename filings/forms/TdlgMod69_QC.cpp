/*
 * Edits one deal row together with two lists of parties, each shown on its own tab from its own
 * data set. The constructor builds the deal's fields and both tabs, AfterLoad opens the lists, and
 * the destructor closes them. Adding a party goes through a selection dialog whose chosen ids are
 * passed to Mod69AddCausa; removing one asks for confirmation first. The deal's own fields are
 * bound to the row, and the code can be typed or picked from a list.
 */
#include "filings/forms/TdlgMod69_QC.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/TdlgSelectSoggMod69QC.h"
#include "register/widgets/DialogConventions.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/mui/MuiWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

using F = db::GridColumn::Format;

TdlgMod69_QC::TdlgMod69_QC(db::DataSet* qc, QWidget* parent)
    : FormRowDialog(qc, QStringLiteral("Quadro C - DATI DESCRITTIVI DELL'ATTO"), QStringLiteral("Negozio"), parent)
{
    setObjectName(QStringLiteral("dlgMod69_QC"));
    QWidget* p = page();
    eCodiceNegozio = FormEdit(p, 4, "eCodiceNegozio");
    eCodiceNegozio->setMaximumWidth(70);
    cbCodiceNegozio = new QComboBox(p);
    cbCodiceNegozio->setObjectName(QStringLiteral("cbCodiceNegozio"));
    // The blank entry goes in at index 0 after the codes are loaded, so it comes first and stands
    // for no code. If the loading throws, the insertion is skipped too.
    ui::guarded([this] {
        FillCodeCombo(cbCodiceNegozio, QStringLiteral("TAB_CODICI_NEGOZIO"), false);
        cbCodiceNegozio->insertItem(0, QString(), QString());
    });
    eImponibile = MakeAmountEdit(p);
    eImponibile->setObjectName(QStringLiteral("eImponibile"));
    chkCol1 = new QCheckBox(QStringLiteral("Negozio soggetto ad IVA"), p);
    chkCol2 = new QCheckBox(QStringLiteral("Agevolazioni richieste in sede di registrazione"), p);
    chkCol3 = new QCheckBox(QStringLiteral("Effetti sospesi o non definitivi"), p);
    QWidget* neg = FormInlineRow(p, {{eCodiceNegozio, 0}, {cbCodiceNegozio, 1}});
    place(0, 0, QStringLiteral("Codice negozio:"), neg, 3);
    place(1, 0, QStringLiteral("Valore:"), eImponibile);
    place(2, 0, QString(), chkCol1, 3);
    place(3, 0, QString(), chkCol2, 3);
    place(4, 0, QString(), chkCol3, 3);
    grid()->setColumnStretch(1, 1);

    pgCausa = new QTabWidget(p);
    // One builder serves both tabs: danti selects the data set, the object names and the title,
    // and the pointers are taken by reference so that the calls below set the members themselves.
    const auto causaPage = [this](bool danti, QTableView*& grid, QToolButton*& add, QToolButton*& rem) {
        auto* w = new QWidget(pgCausa);
        auto* v = new QVBoxLayout(w);
        rem = FormTool(w, QStringLiteral("Rimuovi"), danti ? "bRimuoviDanti" : "bRimuoviAventi");
        add = FormTool(w, danti ? QStringLiteral("Aggiungi soggetto") : QStringLiteral("Aggiundi soggetto"),
                       danti ? "bAggiungiDanti" : "bAggiungiAventi");
        AddToolRow(v, {rem, add});
        grid = FormGrid(w, Mod69QCCausaDataSet(danti),
                        {{QStringLiteral("LK_NORD"), QStringLiteral("RIF. QB|N.ORD."), F::Text},
                         {QStringLiteral("LK_DENOMINAZIONE"), QStringLiteral("Denominazione"), F::Text},
                         {QStringLiteral("LK_NOME"), QStringLiteral("Nome"), F::Text},
                         {QStringLiteral("LK_CODFIS"), QStringLiteral("Codice fiscale"), F::Text}},
                        danti ? "dgDanti" : "dgAventi");
        v->addWidget(grid, 1);
        pgCausa->addTab(w, danti ? QStringLiteral("DANTI CAUSA") : QStringLiteral("AVENTI CAUSA"));
        OnClick(add, this, [this, danti] { AggiungiCausa(danti); });
        OnClick(rem, this, [this, danti] { RimuoviCausa(danti); });
    };
    causaPage(true, dgDanti, bAggiungiDanti, bRimuoviDanti);
    causaPage(false, dgAventi, bAggiungiAventi, bRimuoviAventi);
    // Index 1 puts the tabs after the first item of the page's layout, and the stretch gives them
    // the spare height. The page must have a QVBoxLayout, as the cast gives null for another kind.
    qobject_cast<QVBoxLayout*>(p->layout())->insertWidget(1, pgCausa, 1);
    resize(760, 560);

    db::FieldBinder& b = binder();
    b.bind(eCodiceNegozio, QStringLiteral("CODICE_NEGOZIO"));
    eImponibile->bindTo(b, QStringLiteral("IMPONIBILE"));
    b.bind(chkCol1, QStringLiteral("COL1"));
    b.bind(chkCol2, QStringLiteral("COL2"));
    b.bind(chkCol3, QStringLiteral("COL3"));
    // The combo itself is not bound to a column; the code field is, and the link ties the two
    // together.
    LinkCodeCombo(cbCodiceNegozio, eCodiceNegozio);
}

TdlgMod69_QC::~TdlgMod69_QC()
{
    // The two data sets are not members, so destroying the dialog would not close them by itself.
    // This runs however the dialog was left.
    Mod69QCCausaDataSet(true)->close();
    Mod69QCCausaDataSet(false)->close();
}

// The constructor only attaches the grids to the lists; opening them waits until here.
void TdlgMod69_QC::AfterLoad() { Mod69_QC_Causa_Open(); }

QStringList TdlgMod69_QC::CheckLines() { return CheckMod69QCLines(CurrentRow(*dataSet())); }

bool TdlgMod69_QC::AggiungiCausa(bool danti)
{
    // The deal's typed values go into its row before the selection dialog opens and lines are
    // added under it.
    StoreRecord();
    QList<int> chosen;
    const int mod69Id = Mod69DataSet()->value(QStringLiteral("MOD69_ID")).toInt();
    if (!SelectSoggettiMod69QC(danti, mod69Id, chosen, this))
        return false;
    // A confirmed selection that adds no row still returns false, the same as a cancelled one.
    return Mod69AddCausa(danti, chosen) > 0;
}

bool TdlgMod69_QC::RimuoviCausa(bool danti)
{
    return RemoveCurrentRow(Mod69QCCausaDataSet(danti), QStringLiteral("Rimuovere il soggetto selezionato?"));
}

} // namespace qrv
