/*
 * Searches a list and lets the user choose one row of it. OpenDataset passes the search text to
 * prepareList, which the derived picker implements, then opens the data set that feeds the grid
 * through the model. The current row of the data set and that of the grid are kept in step both
 * ways, so after acceptance the caller reads the choice from list(). The constructor loads
 * nothing: the columns have to be set and OpenDataset called by the derived picker or the caller.
 */
#include "register/widgets/PickerDialog.h"
#include "core/ui/ListGrid.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace qrv {

PickerDialog::PickerDialog(QWidget* parent) : QDialog(parent)
{
    // The global dm must already exist, because the list works on its database and transaction.
    list_ = new db::DataSet(dm->Database, dm->Transaction, this);
    model_ = new db::DataSetModel(list_, this);

    main_ = new QVBoxLayout(this);
    searchRow_ = new QHBoxLayout;
    auto* lbl = new QLabel(QStringLiteral("Cerca:"), this);
    edSearch = new QLineEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    lbl->setBuddy(edSearch);
    searchRow_->addWidget(lbl);
    searchRow_->addWidget(edSearch, 1);
    main_->addLayout(searchRow_);

    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setModel(model_);
    ui::setupListGrid(grid);
    main_->addWidget(grid, 1);

    buttonRow_ = new QHBoxLayout;
    buttonRow_->addStretch(1);
    bSeleziona = new QPushButton(QStringLiteral("Seleziona"), this);
    bSeleziona->setObjectName(QStringLiteral("bSeleziona"));
    bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    buttonRow_->addWidget(bSeleziona);
    buttonRow_->addWidget(bAnnulla);
    main_->addLayout(buttonRow_);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of them instead of searching or choosing.
    for (QPushButton* b : {bSeleziona, bAnnulla}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    edSearch->installEventFilter(this);
    grid->installEventFilter(this);
    connect(bSeleziona, &QPushButton::clicked, this, [this] { ui::guarded([this] { Seleziona(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, [this] { reject(); });
    connect(grid, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { Seleziona(); }); });
    // A model reset clears the grid's selection, so the data set's current row is selected again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (list_->recNo() >= 0)
            grid->selectRow(list_->recNo());
    });
    // setModel creates the selection model, so this connection has to come after it, and giving
    // the grid another model would lose it.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The comparison with recNo() ends the round trip: SetCurrentRow(4) moves the list
                // to 4 first, then selects row 4, and this handler finds them equal and does
                // nothing.
                if (current.isValid() && list_->isActive() && current.row() != list_->recNo())
                    ui::moveToChosenRow(list_, current.row());
            });
    resize(720, 480);
}

PickerDialog::~PickerDialog() = default;

void PickerDialog::setColumns(const QVector<db::GridColumn>& columns)
{
    model_->setColumns(columns);
    // Hiding goes by position, so the index in columns must match the model's column, and the
    // model needs its columns before this loop.
    for (int i = 0; i < columns.size(); ++i)
        grid->setColumnHidden(i, !columns[i].visible);
    ui::fitColumnsToContents(grid);
}

bool PickerDialog::OpenDataset()
{
    ui::WaitCursorGuard wait;
    list_->close();
    try {
        // A search of " rossi " arrives as "ROSSI". prepareList is inside the try, so a failure
        // while building the select is reported like one while opening.
        prepareList(*list_, edSearch->text().trimmed().toUpper());
        list_->open();
        return true;
    } catch (const std::exception&) {
        // Closing again makes RowCount() answer 0 after a failure, so Seleziona() can't accept a
        // row.
        list_->close();
        dm->ShowWarning(openErrorText(), QStringLiteral("Attenzione"));
        return false;
    }
}

void PickerDialog::CloseDataset() { list_->close(); }

int PickerDialog::RowCount() const { return list_->isActive() ? list_->recordCount() : 0; }

void PickerDialog::SetCurrentRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    list_->moveTo(row);
    grid->selectRow(row);
}

void PickerDialog::Seleziona()
{
    // With no current row the call does nothing and the dialog stays open.
    if (RowCount() > 0 && list_->recNo() >= 0)
        accept();
}

void PickerDialog::searchAndFocusGrid()
{
    OpenDataset();
    grid->setFocus();
    // After a failed or empty search RowCount() is 0 and nothing is selected; otherwise the first
    // row is taken when the list has no current one.
    if (RowCount() > 0)
        grid->selectRow(list_->recNo() >= 0 ? list_->recNo() : 0);
}

bool PickerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == edSearch) {
                ui::guarded([this] { searchAndFocusGrid(); });
                // Consuming the key keeps Enter from travelling on to the dialog after the search.
                return true;
            }
            if (watched == grid) {
                ui::guarded([this] { Seleziona(); });
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qrv
