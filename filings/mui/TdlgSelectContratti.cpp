/*
 * Offers contracts in a filtered, multi-selection list and hands the chosen ones to one of two
 * callers, which append a row per contract to their own data set. A new filter choice or a search
 * goes through reopen to OpenDataset, which reads the controls into a filter, turns it into one
 * statement and reloads the list. Seleziona accepts the dialog, and the callers then walk the
 * selected rows while the dialog object still lives. The check and the copying share the list's
 * current record, so both move it before reading.
 */
#include "filings/mui/TdlgSelectContratti.h"

#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/Query.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/StatoIcons.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace qrv {

namespace {

// Outer joins keep a contract in the list even when its office, user or kind has no matching row.
// No where or order clause belongs here, since BuildSelectContrattiQuery appends them to this
// text.
const QString kSelect = QStringLiteral(
    "select C.*, F.DENOMINAZIONE as LK_UFFICIO, U.USERNAME as LK_UTENTE, T.DESCRIZIONE as LK_TIP_CONTRATTO "
    "from CONTRATTI C left outer join UFFICI F on F.UFFICIO_ID = C.UFFICIO_ID "
    "left outer join UTENTI U on U.UTENTE_ID = C.UTENTE_ID "
    "left outer join TIP_CONTRATTI T on T.TIP_CONTRATTO_COD = C.TIPO_CONTRATTO_COD");

const QString kNoSelection = QStringLiteral("Selezionare almeno un contratto.");

// The list: the state as its image.
class SelectModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.isValid() && columns().at(index.column()).field == QLatin1String("STATO")) {
            const QString stato = dataSet()->valueAt(index.row(), dataSet()->fieldIndex(QStringLiteral("STATO"))).toString();
            if (role == Qt::DecorationRole)
                return StatoIcon(stato);
            if (role == Qt::ToolTipRole)
                return StatoText(stato);
            if (role == Qt::DisplayRole)
                return QString();
        }
        return db::DataSetModel::data(index, role);
    }
};

} // namespace

// Conditions are joined with "and", and params holds entries just for the placeholders that made
// it into the text. With anno 2024, plicoMUI set, plicoId 7, profile "O" and user 3, the where
// clause gets the year, the PRES_TELEMATICA test, the "not exists" on envelope 7 and the owner
// test, with ANNO = 2024, PLICO = 7 and LOGGED = 3 bound.
SelectContrattiQuery BuildSelectContrattiQuery(const SelectContrattiFilter& f, int loggedUserId, const QString& profile)
{
    QStringList where;
    SelectContrattiQuery q;
    auto add = [&](const QString& cond, const char* name, const QVariant& value) {
        where << cond;
        q.params.insert(QString::fromLatin1(name), value);
    };
    if (!f.stato.isEmpty())
        add(QStringLiteral("C.STATO = :STATO"), "STATO", f.stato);
    if (f.anno > 0)
        add(QStringLiteral("C.ANNO = :ANNO"), "ANNO", f.anno);
    if (!f.tipo.isEmpty())
        add(QStringLiteral("C.TIPO_CONTRATTO_COD = :TIPO"), "TIPO", f.tipo);
    if (f.ufficioId > 0)
        add(QStringLiteral("C.UFFICIO_ID = :UFFICIO"), "UFFICIO", f.ufficioId);
    if (f.utenteId > 0)
        add(QStringLiteral("C.UTENTE_ID = :UTENTE"), "UTENTE", f.utenteId);
    // A part of the number is enough: "12" is bound as "%12%" and also finds "0125".
    if (!f.numero.isEmpty())
        add(QStringLiteral("C.NUMERO_CONTRATTO like :NUMERO"), "NUMERO", QStringLiteral("%") + f.numero + QStringLiteral("%"));
    if (f.plicoMUI)
        where << QStringLiteral("C.PRES_TELEMATICA = 'S'");
    if (f.plicoId > 0)
        add(QStringLiteral("not exists (select 1 from PLICHI_MUI_CONTRATTI PC where PC.PLICHI_MUI_ID = :PLICO "
                           "and PC.CONTRATTO_ID = C.CONTRATTO_ID)"),
            "PLICO", f.plicoId);
    // The profile limit has its own placeholder and comes on top of the user filter: under "O",
    // picking a different user gives an empty list instead of widening it. Profiles other than "O"
    // and "D" add no limit.
    if (profile == QLatin1String("O"))
        add(QStringLiteral("C.UTENTE_ID = :LOGGED"), "LOGGED", loggedUserId);
    else if (profile == QLatin1String("D"))
        add(QStringLiteral("C.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU where UU.UTENTE_ID = :LOGGED)"),
            "LOGGED", loggedUserId);
    q.sql = kSelect;
    if (!where.isEmpty())
        q.sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    // The id breaks ties between contracts of the same date, so the order is fixed; the callers
    // number the chosen contracts in that order.
    q.sql += QStringLiteral(" order by C.DATA_CONTRATTO, C.CONTRATTO_ID");
    return q;
}

// Handed out by reference, so assigning to it replaces the check for dialogs created afterwards; a
// dialog already built keeps the copy it took in muiCheck.
MuiCheckFn& SelectContrattiMuiCheck()
{
    static MuiCheckFn check = [](db::DataSet* contratto) { return dm->MUICheckDati(contratto); };
    return check;
}

// Builds the controls and an unopened list; rows appear only after OpenDataset. The filters are
// filled before their signals are connected, since otherwise filling a combo would reopen the list
// halfway through construction.
TdlgSelectContratti::TdlgSelectContratti(bool plicoMUI, QWidget* parent) : QDialog(parent), FPlicoMUI(plicoMUI)
{
    setObjectName(QStringLiteral("dlgSelectContratti"));
    setWindowTitle(QStringLiteral("Seleziona..."));
    resize(980, 600);
    muiCheck = SelectContrattiMuiCheck();
    auto* layout = new QVBoxLayout(this);

    auto* opzioni = new QGroupBox(QStringLiteral("Opzioni di ricerca"), this);
    auto* ol = new QHBoxLayout(opzioni);
    cbStati = new QComboBox(opzioni);
    cbUtenti = new QComboBox(opzioni);
    cbUffici = new QComboBox(opzioni);
    cbTipologia = new QComboBox(opzioni);
    for (QComboBox* c : {cbStati, cbUtenti, cbUffici, cbTipologia}) {
        c->setMinimumWidth(150);
        ol->addWidget(c);
    }
    ol->addStretch();
    layout->addWidget(opzioni);

    auto* elenco = new QGroupBox(QStringLiteral("Elenco atti disponibile per la registrazione"), this);
    auto* el = new QVBoxLayout(elenco);
    auto* top = new QHBoxLayout;
    tabAnni = new QTabBar(elenco);
    tabAnni->setExpanding(false);
    top->addWidget(tabAnni, 1);
    top->addWidget(new QLabel(QStringLiteral("Numero"), elenco));
    edNumero = new QLineEdit(elenco);
    edNumero->setMaximumWidth(140);
    top->addWidget(edNumero);
    bCerca = new QToolButton(elenco);
    bCerca->setText(QStringLiteral("Cerca"));
    top->addWidget(bCerca);
    el->addLayout(top);
    grid = new QTableView(elenco);
    ui::setupListGrid(grid);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->verticalHeader()->setVisible(true);
    el->addWidget(grid, 1);
    layout->addWidget(elenco, 1);

    auto* buttons = new QDialogButtonBox(this);
    bSeleziona = buttons->addButton(QStringLiteral("Seleziona"), QDialogButtonBox::AcceptRole);
    bAnnulla = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    list_ = std::make_unique<db::DataSet>(dm->Database, dm->Transaction);
    list_->setSelectSql(kSelect);
    list_->setTable(QStringLiteral("CONTRATTI"), QStringLiteral("CONTRATTO_ID"));
    model_ = new SelectModel(list_.get(), this);
    model_->setColumns({{QStringLiteral("STATO"), QStringLiteral("St.")},
                        {QStringLiteral("LK_UTENTE"), QStringLiteral("Utente")},
                        {QStringLiteral("LK_UFFICIO"), QStringLiteral("Ufficio")},
                        {QStringLiteral("ANNO"), QStringLiteral("Anno")},
                        {QStringLiteral("NUMERO_CONTRATTO"), QStringLiteral("Numero")},
                        {QStringLiteral("DATA_CONTRATTO"), QStringLiteral("Data"), db::GridColumn::Format::Date},
                        {QStringLiteral("LK_TIP_CONTRATTO"), QStringLiteral("Tipologia atto")},
                        {QStringLiteral("MUI_ATTO_DESCR_C128T"), QStringLiteral("Descrizione")},
                        {QStringLiteral("NUMERO_CIG"), QStringLiteral("CIG")}});
    grid->setModel(model_);
    ui::fitColumnsToContents(grid);

    FillComboStati(cbStati);
    SetStatoComboIcons(cbStati, {QStringLiteral("B"), QStringLiteral("P"), QStringLiteral("C")});
    FillComboUtenti(cbUtenti);
    FillComboUffici(cbUffici, QStringLiteral("<Filtro Ufficio>"));
    FillComboTipologia(cbTipologia);
    BuildYears();

    for (QComboBox* c : {cbStati, cbUtenti, cbUffici, cbTipologia})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { reopen(); });
    // Until a tab is chosen the list covers every year.
    connect(tabAnni, &QTabBar::tabBarClicked, this, [this] {
        // The first tab is already current when years are loaded, so clicking it raises no
        // currentChanged; this handler makes that year count. Once a year is chosen,
        // currentChanged alone does the reopening.
        if (!yearChosen_) {
            yearChosen_ = true;
            reopen();
        }
    });
    connect(tabAnni, &QTabBar::currentChanged, this, [this] {
        yearChosen_ = true;
        reopen();
    });
    auto search = [this] {
        reopen();
        grid->setFocus();
    };
    connect(edNumero, &QLineEdit::returnPressed, this, search);
    connect(bCerca, &QToolButton::clicked, this, search);
    connect(grid, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { Seleziona(); }); });
    connect(bSeleziona, &QPushButton::clicked, this, [this] { ui::guarded([this] { Seleziona(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    // Enter in the number box searches; Enter in the grid accepts.
    bSeleziona->setAutoDefault(false);
    bAnnulla->setAutoDefault(false);
}

// Enter never reaches QDialog, which could press a default button: in the grid it accepts the
// selection, elsewhere it is swallowed, the number box having its own returnPressed. Other keys,
// Esc among them, keep the usual handling.
void TdlgSelectContratti::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && grid->hasFocus()) {
        Seleziona();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        return;
    QDialog::keyPressEvent(event);
}

TdlgSelectContratti::~TdlgSelectContratti()
{
    for (QComboBox* c : {cbStati, cbUtenti, cbUffici, cbTipologia})
        ClearComboObjects(c);
    if (list_)
        list_->close();
}

// A failed query is treated like an empty table: the current year becomes the only tab and counts
// as chosen. Otherwise, with years 2024 and 2022, both tabs appear but GetYear gives -1 until one
// is clicked.
void TdlgSelectContratti::BuildYears()
{
    // Adding the first tab makes it current and would raise currentChanged, which marks a year as
    // chosen and reopens the list.
    const QSignalBlocker block(tabAnni);
    while (tabAnni->count() > 0)
        tabAnni->removeTab(0);
    QList<int> years;
    try {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select distinct ANNO from CONTRATTI where ANNO > 0 order by ANNO desc"));
        for (const auto& r : q.fetchAll())
            years << r.value(0).toInt();
    } catch (const std::exception&) {
        years.clear();
    }
    if (years.isEmpty()) {
        tabAnni->addTab(QString::number(QDate::currentDate().year()));
        tabAnni->setCurrentIndex(0);
        yearChosen_ = true;
        return;
    }
    for (int y : years)
        tabAnni->addTab(QString::number(y));
    yearChosen_ = false;
}

// QTabBar keeps a tab current from the moment it has one, so yearChosen_ tells a choice from that
// default. The -1 fails the query's "above 0" test and so drops the year condition.
int TdlgSelectContratti::GetYear() const
{
    const int i = tabAnni->currentIndex();
    if (i < 0 || !yearChosen_)
        return -1;
    bool ok = false;
    const int y = tabAnni->tabText(i).toInt(&ok);
    return ok ? y : -1;
}

SelectContrattiFilter TdlgSelectContratti::currentFilter() const
{
    SelectContrattiFilter f;
    f.stato = GetSelectedStato(cbStati);
    f.anno = GetYear();
    f.tipo = GetSelectedTipologia(cbTipologia);
    f.ufficioId = GetSelectedUfficioID(cbUffici);
    f.utenteId = GetSelectedUtenteID(cbUtenti);
    f.numero = edNumero->text().trimmed();
    f.plicoMUI = FPlicoMUI;
    f.plicoId = FPlicoID;
    return f;
}

void TdlgSelectContratti::OpenDataset(int APlicoID)
{
    ui::WaitCursorGuard wait;
    // Kept for reopen, so that later filter changes still leave out the contracts of this
    // envelope.
    FPlicoID = APlicoID;
    try {
        const SelectContrattiQuery q =
            BuildSelectContrattiQuery(currentFilter(), UserLogged.user_id, UserLogged.profilo);
        // The set of placeholders changes with the filters, so the statement is replaced while the
        // list is closed and its parameters are bound before it opens.
        list_->close();
        list_->setSelectSql(q.sql);
        for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
            list_->setParam(it.key(), it.value());
        list_->open();
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("Errore durante la chiamata OpenDataset."));
    }
}

void TdlgSelectContratti::reopen() { OpenDataset(FPlicoID); }

// Returns positions in the list, for moveTo, and not contract ids. Qt does not promise the
// selected rows in list order, hence the sort: 5, 2, 9 becomes 2, 5, 9. An inactive list gives an
// empty result.
std::vector<int> TdlgSelectContratti::selectedRows() const
{
    std::vector<int> rows;
    if (!grid->selectionModel() || !list_->isActive())
        return rows;
    for (const QModelIndex& i : grid->selectionModel()->selectedRows())
        if (i.row() < list_->fetchedCount())
            rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// For an envelope, every chosen contract must pass before the dialog is accepted, and the first
// failure stops the loop: with rows 2, 5 and 9, a refusal at 5 leaves 9 unchecked and the window
// open. An empty muiCheck also refuses.
bool TdlgSelectContratti::Seleziona()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        ui::showWarning(kNoSelection);
        return false;
    }
    if (FPlicoMUI) {
        for (int r : rows) {
            list_->moveTo(r);
            if (!muiCheck || !muiCheck(list_.get()))
                return false;
        }
    }
    accept();
    return true;
}

// Built without the envelope option and with envelope 0, so a contract already in the request can
// be offered again. A null items still shows the picker but stores nothing.
void SelectContrattiModRR(db::DataSet* items, int modrrId, QWidget* parent)
{
    TdlgSelectContratti dlg(false, parent);
    dlg.OpenDataset(0);
    if (ui::runModal(dlg) != QDialog::Accepted || !items)
        return;
    db::DataSet* list = dlg.list();
    for (int r : dlg.selectedRows()) {
        list->moveTo(r);
        // Asked again for each contract, so it relies on the previous item being posted: with a
        // highest NORD of 4, two contracts get 5 and 6, and an empty request starts at 1.
        const int nord = db::Query::scalar(dm->Database, dm->Transaction,
                                           QStringLiteral("select coalesce(max(NORD), 0) + 1 from MODRR_ITEMS "
                                                          "where MODRR_ID = :ID"),
                                           {{QStringLiteral("ID"), modrrId}})
                             .toInt();
        items->append();
        items->setValue(QStringLiteral("MODRR_ID"), modrrId);
        items->setValue(QStringLiteral("NORD"), nord);
        items->setValue(QStringLiteral("CONTRATTO_ID"), list->value(QStringLiteral("CONTRATTO_ID")));
        items->setValue(QStringLiteral("NUMERO_CONTRATTO"), list->value(QStringLiteral("NUMERO_CONTRATTO")));
        items->setValue(QStringLiteral("DATA"), list->value(QStringLiteral("DATA_CONTRATTO")));
        items->post();
    }
}

int SelectContrattiPlicoMUI(int plicoId, QWidget* parent)
{
    TdlgSelectContratti dlg(true, parent);
    dlg.OpenDataset(plicoId);
    if (ui::runModal(dlg) != QDialog::Accepted)
        return 0;
    db::DataSet* righe = PlicoMUIContrattiDataSet();
    db::DataSet* list = dlg.list();
    int added = 0;
    for (int r : dlg.selectedRows()) {
        list->moveTo(r);
        // The number is taken anew for each row. A result of 0 or less ends the loop, but
        // contracts already posted stay and are counted.
        const int nord = PlichiMUI_Num_Ord(plicoId);
        if (nord <= 0)
            break;
        righe->append();
        righe->setValue(QStringLiteral("PLICHI_MUI_ID"), plicoId);
        righe->setValue(QStringLiteral("NORD"), nord);
        righe->setValue(QStringLiteral("CONTRATTO_ID"), list->value(QStringLiteral("CONTRATTO_ID")));
        righe->post();
        ++added;
    }
    if (added > 0)
        righe->refresh();
    return added;
}

} // namespace qrv
