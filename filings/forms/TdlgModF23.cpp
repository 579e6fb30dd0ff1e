/*
 * Edits one F23 row and the tax lines under it, which live in a separate data set shared with the
 * grid, the footer and the total in words. The page builders create the widgets, then binding and
 * wiring follow; loading the record also refreshes the footer. Each action on the tax lines runs
 * through a row dialog or a confirmed removal and then updates the footer. Typed values reach the
 * F23 row through StoreRecord, which is called before the row is checked and before a tax line is
 * added or edited.
 */
#include "filings/forms/TdlgModF23.h"
#include "filings/forms/print/PDFReports.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/TdlgModF23Tributi.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "register/mui/MuiRowDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

using F = db::GridColumn::Format;

// The F23 editor: three pages (general data, the two parties, the payment
// with its tax lines), the buttons, then the fields bound to the row and
// the buttons wired to their actions. The parties' fields are bound as
// their page is built, before the others.
TdlgModF23::TdlgModF23(db::DataSet* f23, QWidget* parent)
    : ModelloDialog(QStringLiteral("F23"), f23, parent)
{
    setObjectName(QStringLiteral("dlgModF23"));
    setWindowTitle(QStringLiteral("Compilazione MODELLO F23"));
    auto* main = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    main->addWidget(pages, 1);
    pages->addTab(buildPaginaDatiGenerali(), QStringLiteral("Dati Generali MF23"));
    pages->addTab(buildPaginaAnagrafici(), QStringLiteral("Dati anagrafici"));
    pages->addTab(buildPaginaVersamento(), QStringLiteral("Dati del versamento"));
    // The template path is worked out when the print action runs, not when the dialog is built.
    addButtons(main, [] { PrintModF23(FormTemplatePath(QStringLiteral("MODF23.pdf"))); });
    pages->setCurrentIndex(0);
    resize(760, 560);
    // Both calls use the widget pointers set by the page builders above, so they cannot move
    // before them: the pointers would still be uninitialised.
    bindFields();
    connectActions();
}

// "Dati Generali MF23": the collector, the delegation, the date and the notes.
QWidget* TdlgModF23::buildPaginaDatiGenerali()
{
    auto* page = new QWidget(pages);
    auto* v = new QVBoxLayout(page);
    auto* box = new QGroupBox(QStringLiteral("MODELLO F23"), page);
    auto* g = new QGridLayout(box);
    eConcessionario = FormEdit(box, 64, "eConcessionario");
    eDelega = FormEdit(box, 64, "eDelega");
    eDataCreazione = new NullableDateEdit(box);
    eDataCreazione->setObjectName(QStringLiteral("eDataCreazione"));
    eDescrizione = FormEdit(box, 128, "eDescrizione", false);
    g->addWidget(new QLabel(QStringLiteral("Versamento diretto al concessionario di:"), box), 0, 0);
    g->addWidget(eConcessionario, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Delega irrevocabile a:"), box), 1, 0);
    g->addWidget(eDelega, 1, 1);
    auto* lblDataCreazione = new QLabel(QStringLiteral("Data creazione:"), box);
    // The buddy ties the label to the date field for keyboard focus and assistive tools.
    lblDataCreazione->setBuddy(eDataCreazione);
    g->addWidget(lblDataCreazione, 2, 0);
    // The left alignment keeps the date field at its natural width; without it the field would
    // fill the whole cell.
    g->addWidget(eDataCreazione, 2, 1, Qt::AlignLeft);
    g->addWidget(new QLabel(QStringLiteral("Annotazioni:"), box), 3, 0);
    g->addWidget(eDescrizione, 3, 1);
    v->addWidget(box);
    v->addStretch(1);
    return page;
}

// "Dati anagrafici": the two parties (4 and 5), one under the other.
QWidget* TdlgModF23::buildPaginaAnagrafici()
{
    auto* page = new QWidget(pages);
    auto* v = new QVBoxLayout(page);
    auto* box = new QGroupBox(QStringLiteral("DATI ANAGRAFICI"), page);
    auto* g = new QGridLayout(box);
    for (int p = 0; p < 2; ++p)
        buildSoggetto(box, g, p);
    v->addWidget(box);
    v->addStretch(1);
    return page;
}

// Party p (0 for 4, 1 for 5) on five rows of the grid, its fields bound.
void TdlgModF23::buildSoggetto(QGroupBox* box, QGridLayout* g, int p)
{
    // Each party takes five grid rows, so party 0 uses rows 0 to 4 and party 1 rows 5 to 9.
    const int r = p * 5;
    // The form's own number for the party, 4 or 5, serves both as the visible title and as the
    // suffix of the column names.
    const QString n = QString::number(p + 4);
    eDenom[p] = FormEdit(box, 64, p ? "eDenom5" : "eDenom4");
    eNome[p] = FormEdit(box, 32, p ? "eNome5" : "eNome4");
    eDataNascita[p] = new NullableDateEdit(box);
    cbSesso[p] = FormSessoCombo(box);
    eComune[p] = FormEdit(box, 64, p ? "eComune5" : "eComune4");
    eProv[p] = FormEdit(box, 2, p ? "eProv5" : "eProv4");
    eProv[p]->setMaximumWidth(50);
    eCodFis[p] = FormEdit(box, 16, p ? "eCodFis5" : "eCodFis4");
    auto* title = new QLabel(QStringLiteral("<b>%1.</b>").arg(n), box);
    g->addWidget(title, r, 0);
    g->addWidget(new QLabel(QStringLiteral("Cognome, Denominazione o Ragione sociale"), box), r, 1);
    // Spans columns 2 to 4, so that it lines up with the rows below that hold a second label and
    // field in columns 3 and 4.
    g->addWidget(eDenom[p], r, 2, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Nome"), box), r + 1, 1);
    g->addWidget(eNome[p], r + 1, 2, 1, 3);
    auto* lblDataNascita = new QLabel(QStringLiteral("Data di nascita"), box);
    lblDataNascita->setBuddy(eDataNascita[p]);
    g->addWidget(lblDataNascita, r + 2, 1);
    g->addWidget(eDataNascita[p], r + 2, 2);
    g->addWidget(new QLabel(QStringLiteral("Sesso:"), box), r + 2, 3);
    g->addWidget(cbSesso[p], r + 2, 4);
    g->addWidget(new QLabel(QStringLiteral("Comune (o stato estero) di nascita/Sede Sociale:"), box), r + 3, 1);
    g->addWidget(eComune[p], r + 3, 2);
    g->addWidget(new QLabel(QStringLiteral("Prov.:"), box), r + 3, 3);
    g->addWidget(eProv[p], r + 3, 4);
    g->addWidget(new QLabel(QStringLiteral("Codice Fiscale:"), box), r + 4, 1);
    g->addWidget(eCodFis[p], r + 4, 2);
    // The column name is completed with the party's number: for p = 1 the field is bound to
    // DENOM5, and so on down to COD_FIS5. Both sets of columns must therefore keep the same base
    // names.
    binder().bind(eDenom[p], QStringLiteral("DENOM") + n);
    binder().bind(eNome[p], QStringLiteral("NOME") + n);
    eDataNascita[p]->bindTo(binder(), QStringLiteral("DATA_NASCITA") + n);
    binder().bind(cbSesso[p], QStringLiteral("SESSO") + n);
    binder().bind(eComune[p], QStringLiteral("COMUNE_SE_NASCITA") + n);
    binder().bind(eProv[p], QStringLiteral("PROV") + n);
    binder().bind(eCodFis[p], QStringLiteral("COD_FIS") + n);
}

// "Dati del versamento": the payment's data, then the tax lines.
QWidget* TdlgModF23::buildPaginaVersamento()
{
    auto* page = new QWidget(pages);
    auto* v = new QVBoxLayout(page);
    v->addWidget(buildVersamento(page));
    // The stretch gives the spare height to the tax lines, while the payment box above keeps its
    // own.
    v->addWidget(buildTributi(page), 1);
    return page;
}

// "DATI DEL VERSAMENTO": office or body, reason, and the deed's year and number.
QGroupBox* TdlgModF23::buildVersamento(QWidget* page)
{
    auto* box = new QGroupBox(QStringLiteral("DATI DEL VERSAMENTO"), page);
    auto* g = new QGridLayout(box);
    eUfficioEnte = FormEdit(box, 3, "eUfficioEnte");
    eUfficioEnte->setMaximumWidth(60);
    bUfficioEnte = FormTool(box, QStringLiteral("..."), "bUfficioEnte");
    eCausale = FormEdit(box, 2, "eCausale");
    eCausale->setMaximumWidth(40);
    cbCausale = new QComboBox(box);
    cbCausale->setObjectName(QStringLiteral("cbCausale"));
    // The combo must exist by now, and its list is filled before connectActions links it to the
    // code field.
    fillCausali();
    eAnno = FormEdit(box, 4, "eAnno");
    eAnno->setMaximumWidth(60);
    eNumero = FormEdit(box, 15, "eNumero");
    auto* uff = new QHBoxLayout;
    uff->addWidget(eUfficioEnte);
    uff->addWidget(bUfficioEnte);
    // The trailing stretch takes up the free width and keeps the short field and its button
    // together at the left.
    uff->addStretch(1);
    g->addWidget(new QLabel(QStringLiteral("Ufficio o Ente:"), box), 0, 0);
    g->addLayout(uff, 0, 1);
    auto* caus = new QHBoxLayout;
    caus->addWidget(eCausale);
    caus->addWidget(cbCausale, 1);
    g->addWidget(new QLabel(QStringLiteral("Causale:"), box), 1, 0);
    g->addLayout(caus, 1, 1);
    auto* estremi = new QHBoxLayout;
    estremi->addWidget(new QLabel(QStringLiteral("anno"), box));
    estremi->addWidget(eAnno);
    estremi->addWidget(new QLabel(QStringLiteral("numero"), box));
    estremi->addWidget(eNumero);
    estremi->addStretch(1);
    g->addWidget(new QLabel(QStringLiteral("Estremi dell'atto:"), box), 2, 0);
    g->addLayout(estremi, 2, 1);
    return box;
}

// The reasons' list, from TAB_F23_CAUSALI, after an empty one.
void TdlgModF23::fillCausali()
{
    ui::guarded([this] {
        // Added before the query runs, so a blank choice is there even if reading the table fails.
        cbCausale->addItem(QString(), QString());
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select CODICE, DESCRIZIONE from TAB_F23_CAUSALI order by CODICE"));
        q.execute();
        // The description is the text shown and the code is the item's data, hence the swapped
        // column indexes: 1 is DESCRIZIONE and 0 is CODICE.
        while (q.next())
            cbCausale->addItem(q.value(1).toString(), q.value(0).toString());
        q.close();
    });
}

// "TRIBUTI": the list's buttons, the tax lines, the footer and the total in words.
QGroupBox* TdlgModF23::buildTributi(QWidget* page)
{
    auto* trib = new QGroupBox(QStringLiteral("TRIBUTI"), page);
    auto* tv = new QVBoxLayout(trib);
    bRimuovi = FormTool(trib, QStringLiteral("Rimuovi"), "bRimuovi");
    bAggiungi = FormTool(trib, QStringLiteral("Aggiungi"), "bAggiungi");
    bModifica = FormTool(trib, QStringLiteral("Modifica"), "bModifica");
    AddToolRow(tv, {bRimuovi, bAggiungi, bModifica});
    // The grid reads the tax lines straight from their data set, the same one the footer and the
    // total in words add up.
    dgTributi = FormGrid(trib, ModF23TributiDataSet(),
                         {{QStringLiteral("CODICE"), QStringLiteral("Codice tributo"), F::Text},
                          {QStringLiteral("LK_CODICE_TRIBUTO"), QStringLiteral("Descrizione"), F::Text},
                          {QStringLiteral("IMPORTO"), QStringLiteral("Importo"), F::Amount},
                          {QStringLiteral("CODICE_DEST"), QStringLiteral("Cod. destinatario"), F::Text}},
                         "dgTributi");
    tv->addWidget(dgTributi, 1);
    // Left empty here; UpdateFooter writes the text once the record is loaded.
    lblFooter = new QLabel(trib);
    lblFooter->setObjectName(QStringLiteral("lblFooter"));
    tv->addWidget(lblFooter);
    auto* lett = new QHBoxLayout;
    eLettere = FormEdit(trib, 128, "eLettere", false);
    bLettere = FormTool(trib, QStringLiteral("..."), "bLettere");
    bLettere->setToolTip(QStringLiteral("Calcola l'importo in lettere"));
    lett->addWidget(new QLabel(QStringLiteral("EURO (lettere):"), trib));
    lett->addWidget(eLettere, 1);
    lett->addWidget(bLettere);
    tv->addLayout(lett);
    return trib;
}

void TdlgModF23::bindFields()
{
    // The parties' fields are missing here because buildSoggetto has already bound them. The
    // reasons' combo is not bound either: its code field carries the value.
    binder().bind(eConcessionario, QStringLiteral("CONCESSIONARIO"));
    binder().bind(eDelega, QStringLiteral("DELEGA_IRREVOCABILE"));
    eDataCreazione->bindTo(binder(), QStringLiteral("DATA_CREAZIONE"));
    binder().bind(eDescrizione, QStringLiteral("DESCRIZIONE"));
    binder().bind(eUfficioEnte, QStringLiteral("UFFICIO_ENTE_COD"));
    binder().bind(eCausale, QStringLiteral("CAUSALE"));
    binder().bind(eAnno, QStringLiteral("ESTREMI_ATTO_ANNO"));
    binder().bind(eNumero, QStringLiteral("ESTREMI_ATTO_NUM"));
    binder().bind(eLettere, QStringLiteral("IMPORTO_TOTALE_LETTERE"));
}

void TdlgModF23::connectActions()
{
    // Ties the list of reasons to the bound code field.
    LinkCodeCombo(cbCausale, eCausale);
    OnClick(bUfficioEnte, this, [this] {
        TUffRegInfo info;
        // The office code is cut to the three characters the field is made for. If the picker
        // returns false, the field keeps its content.
        if (PickUfficioRegistro(info, this))
            eUfficioEnte->setText(info.codice_ufficio.left(3));
    });
    OnClick(bAggiungi, this, [this] { AggiungiTributo(); });
    OnClick(bModifica, this, [this] { ModificaTributo(); });
    // A double click on a tax line does the same as the Modifica button.
    OnDoubleClick(dgTributi, this, [this] { ModificaTributo(); });
    OnClick(bRimuovi, this, [this] { RimuoviTributo(); });
    OnClick(bLettere, this, [this] { CalcolaLettere(); });
}

void TdlgModF23::LoadRecord()
{
    // The base class loads the record first, then the footer is computed from the tax lines.
    BoundDialog::LoadRecord();
    UpdateFooter();
}

bool TdlgModF23::Check()
{
    // CheckModF23Lines reads the data set's current row, so the fields are stored first; otherwise
    // it would judge the old values.
    StoreRecord();
    // The date check is given the dialog and the other one the row; their messages are joined, so
    // the user gets them in one go.
    return ShowCheckLines(InvalidDateLines(this) + CheckModF23Lines(CurrentRow(*dataSet())));
}

void TdlgModF23::UpdateFooter()
{
    db::DataSet* t = ModF23TributiDataSet();
    std::vector<double> importi;
    // With the tax lines closed the list stays empty, and the footer shows a count of zero instead
    // of reading rows.
    if (t->isActive())
        for (int r = 0; r < t->recordCount(); ++r)
            importi.push_back(t->valueAt(r, t->fieldIndex(QStringLiteral("IMPORTO"))).toDouble());
    // The total is kept in whole cents and divided by 100 only for display: 3075 cents is shown
    // from 30.75. The count includes lines whose amount is zero.
    lblFooter->setText(QStringLiteral("Tributi: %1    Totale: %2")
                           .arg(importi.size())
                           .arg(formatAmountItalian(static_cast<double>(ModF23TotaleCents(importi)) / 100.0)));
}

bool TdlgModF23::AggiungiTributo()
{
    // The F23 fields are stored before the tax line's own dialog opens on top of this one.
    StoreRecord();
    TdlgModF23Tributi dlg(ModF23TributiDataSet(), this);
    const bool ok = RunBoundRow(dlg, RowRun::Append);
    // Refreshed whatever the outcome, so the footer also matches the data set after a cancelled
    // append.
    UpdateFooter();
    return ok;
}

bool TdlgModF23::ModificaTributo()
{
    db::DataSet* t = ModF23TributiDataSet();
    // With no line selected nothing is stored and no dialog opens.
    if (!HasCurrentRow(t))
        return false;
    StoreRecord();
    TdlgModF23Tributi dlg(t, this);
    const bool ok = RunBoundRow(dlg, RowRun::Edit);
    UpdateFooter();
    return ok;
}

bool TdlgModF23::RimuoviTributo()
{
    // A refused confirmation leaves the lines as they were, so the footer needs no refresh.
    if (!RemoveCurrentRow(ModF23TributiDataSet(), QStringLiteral("Eliminare il tributo selezionato?")))
        return false;
    UpdateFooter();
    return true;
}

bool TdlgModF23::CalcolaLettere()
{
    // Adds up the same column as the footer and through the same function, so the words and the
    // figure come from one total. It runs on request, not when a tax line changes.
    db::DataSet* t = ModF23TributiDataSet();
    std::vector<double> importi;
    const int idx = t->fieldIndex(QStringLiteral("IMPORTO"));
    for (int r = 0; r < t->recordCount(); ++r)
        importi.push_back(t->valueAt(r, idx).toDouble());
    const ModF23Lettere l = ModF23LettereOf(ModF23TotaleCents(importi));
    // A total too large to be written out is reported to the user, and the words already in the
    // field stay.
    if (l.tooLarge) {
        ui::showInfo(ModF23TooLargeText());
        return false;
    }
    // No words for this total: the field is left alone and no message is shown.
    if (l.words.isEmpty())
        return false;
    eLettere->setText(l.words);
    // Stores the words in the row at once, without waiting for the dialog to be saved.
    StoreRecord();
    return true;
}

} // namespace qrv
