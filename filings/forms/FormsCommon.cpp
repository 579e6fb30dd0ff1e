/*
 * Provides the dialogs, checks and widget builders that the form editors are assembled from.
 * RunBoundRow hands a dialog to RunRowDialog together with a step that prepares the row and loads
 * it into the fields. On saving, FormRowDialog stores the fields, collects problem lines and
 * closes only when there are none, while ModelloDialog leaves storing and checking to its Check.
 * Both get their save and cancel buttons from FormSaveCancelRow. Database access goes through the
 * global dm, which must exist by then.
 */
#include "filings/forms/FormsCommon.h"
#include "core/ui/FieldView.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/TypingLimit.h"
#include "register/registry/TdlgComuniStatiEsteri.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "register/contracts/ContrattiWidgets.h"
#include "register/mui/MuiWidgets.h"

#include "core/db/FieldBinder.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace qrv {

bool HasCurrentRow(const db::DataSet* ds) { return ds && ds->isActive() && !ds->isEmpty() && ds->recNo() >= 0; }

std::optional<int> NextNumOrd(const QString& table, const QString& parentKey, int parentId)
{
    static const QStringList tables = {QStringLiteral("MOD69_QB"), QStringLiteral("MOD69_QC"),
                                       QStringLiteral("MOD69_QD"), QStringLiteral("MODRR_ITEMS")};
    static const QStringList keys = {QStringLiteral("MOD69_ID"), QStringLiteral("MODRR_ID")};
    // Table and column names cannot be bound as parameters and go into the SQL text, so only
    // listed ones pass; any other gives an empty answer without a message.
    if (!tables.contains(table) || !keys.contains(parentKey))
        return std::nullopt;
    try {
        const QVariant v = db::Query::scalar(
            dm->Database, dm->Transaction,
            QStringLiteral("select MAX(NORD) as max_num_ord from %1 where %2 = :ID").arg(table, parentKey),
            {{QStringLiteral("ID"), parentId}});
        // MAX over no rows is null and gives 1; a highest NORD of 7 gives 8. The number is not
        // reserved: asking twice before the row is stored gives the same one.
        return v.isNull() ? 1 : v.toInt() + 1;
    } catch (const std::exception& e) {
        ui::showWarning(QStringLiteral("Impossibile determinare il numero d'ordine.\r") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool CodeTableEmpty(const QString& table)
{
    static const QStringList tables = {QStringLiteral("TAB_F23_CODTRIB"), QStringLiteral("TAB_F23_REGIONI"),
                                       QStringLiteral("UFF_REG")};
    // A name outside the list answers false, the same as a table with rows. Query errors are not
    // caught here, unlike in NextNumOrd, and reach the caller.
    if (!tables.contains(table))
        return false;
    const QVariant v = db::Query::scalar(dm->Database, dm->Transaction,
                                         QStringLiteral("select count(*) from %1").arg(table));
    return v.toInt() == 0;
}

QString UffRegEmptyText()
{
    return QStringLiteral("L'archivio degli uffici del registro è vuoto: non ci sono uffici da selezionare.\r"
                          "Indicare i dati dell'ufficio direttamente nei campi.");
}

bool PickUfficioRegistro(TUffRegInfo& info, QWidget* parent)
{
    // Cleared before the table check, so the caller's earlier values are gone even when no picker
    // opens.
    info = {};
    if (CodeTableEmpty(QStringLiteral("UFF_REG"))) {
        ui::showInfo(UffRegEmptyText());
        return false;
    }
    return SelectUfficioRegistro(info, parent) && !info.codice_ufficio.isEmpty();
}

bool PickComune(QLineEdit* citta, QLineEdit* prov, QLineEdit* cap, QWidget* parent)
{
    TComuneInfo info;
    if (!SelectComune(false, info, parent) || info.codice.isEmpty())
        return false;
    citta->setText(info.denominazione);
    prov->setText(info.prov);
    cap->setText(info.cap);
    return true;
}

void OnClick(QAbstractButton* button, QObject* context, const std::function<void()>& action)
{
    // The action is copied into the connection, so what it captures by reference must live as long
    // as the connection, which ends when the button or the context is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, context, [action] { ui::guarded(action); });
}

void OnDoubleClick(QAbstractItemView* view, QObject* context, const std::function<void()>& action)
{
    QObject::connect(view, &QAbstractItemView::doubleClicked, context, [action] { ui::guarded(action); });
}

QString SalvareModelloText(const QString& modello)
{
    return QStringLiteral("Salvare le modifiche del modello %1?").arg(modello);
}

// The data set is borrowed and must outlive the dialog; it is dereferenced here, so it cannot be
// null. The binder is owned.
BoundDialog::BoundDialog(db::DataSet* ds, QWidget* parent)
    : QDialog(parent), ds_(ds), binder_(new db::FieldBinder(*ds))
{
}

BoundDialog::~BoundDialog() { delete binder_; }

void BoundDialog::LoadRecord() { binder_->load(); }

void BoundDialog::StoreRecord()
{
    if (ds_->isEditing())
        binder_->store();
}

bool RunBoundRow(BoundDialog& dlg, RowRun mode, const std::function<void()>& prepare)
{
    RowDialogRun run{dlg.dataSet(), &dlg, mode,
                     [&] {
                         // Runs first so that the values it sets show up in the fields. LoadRecord
                         // is virtual, so a FormRowDialog also runs its AfterLoad.
                         if (prepare)
                             prepare();
                         dlg.LoadRecord();
                         return true;
                     },
                     {}};
    return RunRowDialog(run);
}

ModelloDialog::ModelloDialog(const QString& modello, db::DataSet* ds, QWidget* parent)
    : BoundDialog(ds, parent), modello_(modello)
{
}

void ModelloDialog::addButtons(QBoxLayout* main, const std::function<void()>& print)
{
    QHBoxLayout* buttons = FormSaveCancelRow(this, bSalva, bAnnulla, [this] { Salva(); });
    QPushButton* bStampa = FormButton(this, QStringLiteral("Stampa"), "bStampa");
    buttons->addWidget(bStampa);
    main->addLayout(buttons);
    connect(bStampa, &QPushButton::clicked, this, [this, print] {
        ui::guarded([this, &print] {
            if (Check())
                print();
        });
    });
}

bool ModelloDialog::Salva()
{
    if (!Check())
        return false;
    QDialog::accept();
    return true;
}

// Only No reaches QDialog::reject. Yes ends in accept when Check() passes; a failed check, Cancel
// or an exception leaves done false and the dialog open. The flag lets the discarding close happen
// outside the guarded block.
void ModelloDialog::reject()
{
    bool done = false;
    ui::guarded([&] {
        switch (ui::messenger().ask(SalvareModelloText(modello_), modello_, ui::Icon::Information,
                                    ui::Buttons::YesNoCancel)) {
        case ui::Answer::Yes:
            if (Check()) {
                QDialog::accept();
            }
            break;
        case ui::Answer::No:
            done = true;
            break;
        default:
            break;
        }
    });
    if (done)
        QDialog::reject();
}

FormRowDialog::FormRowDialog(db::DataSet* ds, const QString& caption, const QString& pageTitle, QWidget* parent)
    : BoundDialog(ds, parent)
{
    setWindowTitle(caption);
    auto* main = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    page_ = new QWidget(pages);
    auto* pv = new QVBoxLayout(page_);
    grid_ = new QGridLayout;
    pv->addLayout(grid_);
    pv->addStretch(1);
    pages->addTab(page_, pageTitle);
    main->addWidget(pages, 1);
    main->addLayout(FormSaveCancelRow(this, bSalva, bAnnulla, [this] { CheckAndClose(); }));
}

void FormRowDialog::LoadRecord()
{
    BoundDialog::LoadRecord();
    AfterLoad();
}

// A row in edit receives the fields before the checks, so it holds the typed values even when they
// fail and the dialog stays open. Date problems are listed first and do not stop CheckLines(); an
// unreadable amount does. With a bad date and a bad amount, both are reported and CheckLines() is
// not called. BeforeAccept() runs only when no line was found.
bool FormRowDialog::CheckAndClose()
{
    StoreRecord();
    // A date typed that does not exist is told as not valid, not as empty;
    // an amount typed that cannot be read likewise, and the row's own checks
    // wait until it can.
    QStringList lines = InvalidAmountLines(this);
    if (lines.isEmpty())
        lines = CheckLines();
    if (!ShowCheckLines(InvalidDateLines(this) + lines) || !BeforeAccept())
        return false;
    accept();
    return true;
}

// A caption and its widget take neighbouring columns; with an empty caption its column is still
// skipped, so the fields line up. place(0, 2, caption, w, 3) puts the label in column 2 and the
// widget in columns 3 to 5.
void FormRowDialog::place(int row, int column, const QString& caption, QWidget* widget, int span)
{
    if (!caption.isEmpty()) {
        auto* label = new QLabel(caption, page_);
        label->setBuddy(widget);
        grid_->addWidget(label, row, column);
    }
    grid_->addWidget(widget, row, column + 1, 1, span);
}

bool ShowCheckLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return true;
    ui::showWarning(FormatSegnalazioni(lines));
    return false;
}

bool RemoveCurrentRow(db::DataSet* ds, const QString& question)
{
    if (!HasCurrentRow(ds))
        return false;
    if (!ui::askYesNo(question))
        return false;
    ds->remove();
    return true;
}

void ShowContrattoRef(QLineEdit* numero, QLineEdit* data)
{
    db::DataSet* c = dm->ContrattiDataSet();
    numero->setText(c->asString(QStringLiteral("NUMERO_CONTRATTO")));
    const QDate d = c->asDate(QStringLiteral("DATA_CONTRATTO"));
    data->setText(d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : QString());
}

QLineEdit* FormEdit(QWidget* parent, int maxLength, const char* name, bool upper)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // A maxLength of 0 sets no limit, as FormReadOnlyEdit relies on.
    if (maxLength > 0)
        LimitTyping(e, maxLength);
    if (upper)
        MakeUpperCase(e);
    return e;
}

QToolButton* FormTool(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QPushButton* FormButton(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default otherwise, and Enter in a field would press one of
    // them.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* FormReadOnlyEdit(QWidget* parent, const char* name, bool upper)
{
    QLineEdit* e = FormEdit(parent, 0, name, upper);
    e->setReadOnly(true);
    ui::showTextFromStart(e);
    return e;
}

QHBoxLayout* FormSaveCancelRow(QDialog* dialog, QPushButton*& salva, QPushButton*& annulla,
                               const std::function<void()>& save)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    salva = FormButton(dialog, QStringLiteral("Salva"), "bSalva");
    annulla = FormButton(dialog, QStringLiteral("Annulla"), "bAnnulla");
    row->addWidget(salva);
    row->addWidget(annulla);
    QObject::connect(salva, &QPushButton::clicked, dialog, [save] { ui::guarded(save); });
    // A pointer to the virtual reject() still dispatches to an override, so in a ModelloDialog
    // this asks about saving, while a dialog without an override just closes.
    QObject::connect(annulla, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

QComboBox* FormChoiceCombo(QWidget* parent, const QList<QPair<QString, QString>>& codes)
{
    auto* c = new QComboBox(parent);
    AddCodeItems(c, QString(), codes);
    return c;
}

QComboBox* FormSessoCombo(QWidget* parent)
{
    return FormChoiceCombo(parent, {{QStringLiteral("M"), QStringLiteral("Maschile")},
                                    {QStringLiteral("F"), QStringLiteral("Femminile")}});
}

QWidget* FormInlineRow(QWidget* parent, const QList<std::pair<QWidget*, int>>& widgets, bool trailingStretch)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    for (const auto& [w, stretch] : widgets)
        h->addWidget(w, stretch);
    if (trailingStretch)
        h->addStretch(1);
    return row;
}

void LinkCodeCombo(QComboBox* combo, QLineEdit* edit)
{
    // activated comes only from the user's pick, not from setCurrentIndex() below. With
    // currentIndexChanged, typing an unknown code would select item 0 and write its empty code
    // over the typed text.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, edit](int i) { edit->setText(combo->itemData(i).toString()); });
    QObject::connect(edit, &QLineEdit::textChanged, combo, [combo](const QString& t) {
        // Trimmed for the search only: "M " finds M and the field keeps its space. A code not
        // found gives -1, which becomes the first item.
        const int i = combo->findData(t.trimmed());
        combo->setCurrentIndex(i >= 0 ? i : 0);
    });
}

void AddToolRow(QBoxLayout* box, const QList<QToolButton*>& tools)
{
    auto* row = new QHBoxLayout;
    for (QToolButton* t : tools)
        row->addWidget(t);
    row->addStretch(1);
    box->addLayout(row);
}

QTableView* FormGrid(QWidget* parent, db::DataSet* ds, const QVector<db::GridColumn>& columns, const char* name)
{
    QTableView* g = MakeMuiGrid(parent, ds, columns);
    g->setObjectName(QString::fromLatin1(name));
    // No cell editor opens, so a double click stays free for OnDoubleClick.
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return g;
}

} // namespace qrv
