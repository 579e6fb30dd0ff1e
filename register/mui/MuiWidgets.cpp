/*
 * Makes the controls that the deal windows have in common: amount fields, group codes, grids over
 * data sets, code combos and the button row. MakeMuiGrid ties a MuiGridModel and its view to one
 * data set, and the caller can then add text functions for single columns. Columns without such a
 * function are drawn by the base model.
 */
#include "register/mui/MuiWidgets.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/ui/ListGrid.h"
#include "register/widgets/AmountEdit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <stdexcept>

namespace qrv {

AmountEdit* MakeAmountEdit(QWidget* parent, bool percent)
{
    return percent ? new AmountEdit(0.0, 100.0, true, parent) : new AmountEdit(-1e12, 1e12, false, parent);
}

QString FormatCodiceGruppo(int codiceProgr, int digits)
{
    // The padding never cuts: with 5 digits, 12 gives N00012 and 123456 gives N123456.
    return QLatin1Char('N') + QString::number(codiceProgr).rightJustified(digits, QLatin1Char('0'));
}

QVariant MuiGridModel::data(const QModelIndex& index, int role) const
{
    // Only the displayed text is replaced; alignment and the other roles still come from the base
    // model.
    if (role == Qt::DisplayRole && index.isValid() && formats.contains(index.column())) {
        const db::DataSet* ds = dataSet();
        const int f = ds ? ds->fieldIndex(columns().at(index.column()).field) : -1;
        // Without a data set the function receives a null value, so each format must cope with
        // one.
        return formats.value(index.column())(ds ? ds->valueAt(index.row(), f) : QVariant());
    }
    return db::DataSetModel::data(index, role);
}

QTableView* MakeMuiGrid(QWidget* parent, db::DataSet* ds, const QVector<db::GridColumn>& columns,
                        const QVector<HeaderBand>& bands, MuiGridModel** modelOut)
{
    auto* grid = new QTableView(parent);
    // The grid is the model's parent, so the model is freed with it.
    auto* model = new MuiGridModel(ds, grid);
    model->setColumns(columns);
    if (!bands.isEmpty()) {
        auto* header = new BandedHeaderView(grid);
        grid->setHorizontalHeader(header);
        header->setBands(bands);
    }
    grid->setModel(model);
    ui::setupListGrid(grid);
    ui::fitColumnsToContents(grid);
    ui::followDataSet(grid, ds);
    if (modelOut)
        *modelOut = model;
    return grid;
}

void FillCodeCombo(QComboBox* combo, const QString& table, bool codeFirst)
{
    combo->clear();
    // The table is one of the program's code tables, never a user's text.
    static const QStringList tables = {QStringLiteral("TAB_CODICI_NEGOZIO"), QStringLiteral("TAB_MUI_TRIBUTI"),
                                       QStringLiteral("TAB_MUI_MODPAG")};
    // A table name cannot be a query parameter and goes into the text, so only the names listed
    // above get through; others throw, with the combo already emptied.
    if (!tables.contains(table))
        throw std::invalid_argument("not a code table");
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select CODICE, DESCRIZIONE from %1 order by CODICE").arg(table));
    q.execute();
    while (q.next()) {
        const QString code = q.value(0).toString();
        const QString descr = q.value(1).toString();
        // The code is stored as item data, so a selection can be found by code whichever way round
        // the text is.
        combo->addItem(codeFirst ? code + QStringLiteral(" - ") + descr : descr + QStringLiteral(" - ") + code, code);
    }
    q.close();
}

QHBoxLayout* SalvaAnnullaBar(QWidget* parent, QPushButton*& salva, QPushButton*& annulla, QHBoxLayout* bar)
{
    // A new row has no parent yet: the caller must put it into a layout, which then owns it.
    if (!bar)
        bar = new QHBoxLayout;
    bar->addStretch(1);
    salva = new QPushButton(QStringLiteral("Salva"), parent);
    annulla = new QPushButton(QStringLiteral("Annulla"), parent);
    bar->addWidget(salva);
    bar->addWidget(annulla);
    return bar;
}

} // namespace qrv
