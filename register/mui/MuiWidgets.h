#pragma once
// Small pieces the deal dialogs and the contract editor share: amount and
// rate fields in the Italian form, the grids over the deal data sets (with
// the column formats of these windows), the look-up combos of the revenue
// agency's code tables and the "Salva"/"Annulla" row of their dialogs.

#include "core/db/DataSetModel.h"
#include "register/widgets/BandedHeaderView.h"

#include <QHash>
#include <QString>
#include <QVector>
#include <functional>

class QComboBox;
class QHBoxLayout;
class QPushButton;
class QTableView;
class QWidget;

namespace qrv {

class AmountEdit;

// An amount shown as ",0.00" (Italian grouping and decimals, whatever the
// process locale), negative ones too; with percent a rate from 0 to 100 in
// the form ",0.00%". How typed amounts are read: AmountEdit.
AmountEdit* MakeAmountEdit(QWidget* parent, bool percent = false);

// "N00000"-like group codes: "N" and the number with at least digits digits.
QString FormatCodiceGruppo(int codiceProgr, int digits);

// A grid model whose columns may have their own text.
class MuiGridModel : public db::DataSetModel {
    Q_OBJECT
public:
    using db::DataSetModel::DataSetModel;
    // Column index -> text of a value.
    QHash<int, std::function<QString(const QVariant&)>> formats;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// A read-only grid over a data set that keeps its current row with the data
// set's; bands (may be empty) go above the column titles.
QTableView* MakeMuiGrid(QWidget* parent, db::DataSet* ds, const QVector<db::GridColumn>& columns,
                        const QVector<HeaderBand>& bands = {}, MuiGridModel** model = nullptr);

// Fills a combo with the rows of a code table ordered by code: each item's
// data is the code, its text code and description (codeFirst) or
// description and code.
void FillCodeCombo(QComboBox* combo, const QString& table, bool codeFirst);

// The "Salva" and "Annulla" buttons at the right of a row under a dialog's
// fields, children of parent; the row is bar, or a new one when bar is null.
// Returns the row.
QHBoxLayout* SalvaAnnullaBar(QWidget* parent, QPushButton*& salva, QPushButton*& annulla,
                             QHBoxLayout* bar = nullptr);

} // namespace qrv
