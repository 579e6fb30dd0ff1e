#pragma once
// Base of the modal pickers: a search box over a grid, "Seleziona" and
// "Annulla". Enter in the search box reopens the list and moves to the grid;
// Enter or a double click in the grid, or "Seleziona", closes with OK only
// when the list holds a row; "Annulla" and Esc close with Cancel.

#include <QDialog>
#include <QString>
#include <QVector>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
struct GridColumn;
}

class PickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit PickerDialog(QWidget* parent = nullptr);
    ~PickerDialog() override;

    // Reopens the list with the search text (wait cursor). On failure shows
    // the warning of the picker, leaves the list empty and answers false.
    bool OpenDataset();
    void CloseDataset();
    // Closes with OK when the list holds a row.
    void Seleziona();
    int RowCount() const;
    void SetCurrentRow(int row);
    // The list (its current row is the grid's current row).
    db::DataSet& list() const { return *list_; }

    QLineEdit* edSearch;
    QTableView* grid;
    QPushButton* bSeleziona;
    QPushButton* bAnnulla;

protected:
    // Sets the select and its parameters of the list for the search text
    // given in capitals (empty when the box is empty).
    virtual void prepareList(db::DataSet& list, const QString& search) = 0;
    virtual QString openErrorText() const { return QStringLiteral("Errore durante l'apertura di GetDataset."); }
    void setColumns(const QVector<db::GridColumn>& columns);
    // Row of the search box (search box first) and of the buttons.
    QHBoxLayout* searchRow() const { return searchRow_; }
    QHBoxLayout* buttonRow() const { return buttonRow_; }
    QVBoxLayout* mainLayout() const { return main_; }
    void searchAndFocusGrid();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    db::DataSet* list_;
    db::DataSetModel* model_;
    QVBoxLayout* main_;
    QHBoxLayout* searchRow_;
    QHBoxLayout* buttonRow_;
};

} // namespace qrv
