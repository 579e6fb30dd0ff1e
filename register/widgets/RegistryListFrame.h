#pragma once
// Base of the registries' list windows: the title band, a toolbar (new,
// "Modifica", "Elimina", "Aggiorna", "Stampa elenco", "Esporta XLS") and a
// grid over one data set of the data module. New rows and edits go through
// the window's dataset manager and data-entry dialog; a double click on a
// row is "Modifica". The window owns its manager and its dialog.

#include "core/db/DataSetModel.h"
#include "core/ui/ListFrame.h"
#include "register/widgets/BandedHeaderView.h"

#include <QString>
#include <QVector>
#include <functional>

class QAction;
class QTableView;
class QToolBar;

namespace qrv {

namespace db {
class DataSet;
}
class TIBDataSetManager;
class DataEntryDialog;

// The grid's model: the data set's rows, with an optional font and
// alignment per row and column.
class RegistryGridModel : public db::DataSetModel {
    Q_OBJECT
public:
    using db::DataSetModel::DataSetModel;
    std::function<bool(int row)> boldRow;                 // may be empty
    std::function<Qt::Alignment(int column)> alignment;   // may be empty
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

struct RegistryListSetup {
    QString newCaption;       // "Nuovo ufficio", "Nuova banca", ...
    QString bandTitle;        // "Uffici", ...
    QString printTitle;       // "Elenco Uffici", ...
    QString exportFile;       // "uffici.xls", ...
    QString keyField;         // "UFFICIO_ID", ...
    QVector<db::GridColumn> columns;
    QVector<HeaderBand> bands;
};

class RegistryListFrame : public ui::ListFrame {
    Q_OBJECT
public:
    RegistryListFrame(const QString& name, db::DataSet* dataSet, QWidget* parent = nullptr);
    ~RegistryListFrame() override;

    db::DataSet* dataSet() const { return ds_; }

    // The toolbar entries; each acts on the current row of the grid.
    // New row through the dialog: the key of the posted row, 0 or less when cancelled.
    int Nuovo();
    int Modifica();
    bool Elimina();
    // Reopens the data set, staying on the same row.
    void Aggiorna();
    void StampaElenco();
    void EsportaXLS();

    // Opens the data set when it is closed.
    void OpenData() override;

    TIBDataSetManager* dsm = nullptr;
    QToolBar* toolbar;
    QAction* actNuovo;
    QAction* actModifica;
    QAction* actElimina;
    QAction* actAggiorna;
    QAction* actStampa;
    QAction* actEsporta;
    QTableView* grid;
    RegistryGridModel* model;
    BandedHeaderView* header;

protected:
    // Called by the window's constructor once its dialog exists: makes the
    // dataset manager and sets the captions, columns and bands.
    void setup(DataEntryDialog* dialog, const RegistryListSetup& setup);
    // The guarded delete of the current row.
    std::function<bool()> deleteRoutine;

    // Columns as wide as their contents, bands as wide as their titles.
    void fitColumns();

private:
    db::DataSet* ds_;
    DataEntryDialog* dialog_ = nullptr;
    RegistryListSetup setup_;
};

} // namespace qrv
