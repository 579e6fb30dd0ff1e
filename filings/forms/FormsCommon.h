#pragma once
// What the dialogs of the paper forms (Mod. 69, F23, Mod. RR) share: the
// editor dialog that asks before it closes without saving, the next order
// number of a form's rows, the agency's code tables that may still be
// empty, and small widget builders.

#include <QDialog>
#include <functional>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "core/db/DataSetModel.h"

class QGridLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}
struct TUffRegInfo;

// A data set with a current row.
bool HasCurrentRow(const db::DataSet* ds);

// The next order number of a table's rows under a parent: MAX(NORD) + 1, 1
// without rows; empty (and reported) when the query fails. table and
// parentKey come from fixed lists of the callers, never from input.
std::optional<int> NextNumOrd(const QString& table, const QString& parentKey, int parentId);

// True when the code table holds no row ("TAB_F23_CODTRIB",
// "TAB_F23_REGIONI", "UFF_REG" only).
bool CodeTableEmpty(const QString& table);
// The notice shown where the registry offices are needed and none exists.
QString UffRegEmptyText();
// Opens the revenue-office picker; when the office table is empty it says so
// and answers false.
bool PickUfficioRegistro(TUffRegInfo& info, QWidget* parent);

// "Salvare le modifiche del modello %s?" for the form's name.
QString SalvareModelloText(const QString& modello);

// An editor of a form: "Salva" closes with OK only through Check(); any
// other close (Annulla, Esc, the close box) asks whether to save, Yes
// checking and saving, No discarding, Cancel staying.
class ModelloDialog : public QDialog {
    Q_OBJECT
public:
    ModelloDialog(const QString& modello, QWidget* parent);
    // Copies the fields into the row and runs the checks, showing what fails.
    virtual bool Check() = 0;
    // "Salva".
    bool Salva();
    void reject() override;

private:
    QString modello_;
};

// A dialog of one row of a form (a frame row, a delegator, a tax line, an
// act): one page of fields bound to the current row of a data set, "Salva"
// and "Annulla". "Salva" writes the fields into the row and closes with OK
// only when CheckLines() finds nothing.
class FormRowDialog : public QDialog {
    Q_OBJECT
public:
    FormRowDialog(db::DataSet* ds, const QString& caption, const QString& pageTitle, QWidget* parent);
    ~FormRowDialog() override;

    db::DataSet* dataSet() const { return ds_; }
    void LoadRecord();
    void StoreRecord();
    bool CheckAndClose();

    QTabWidget* pages;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

protected:
    virtual QStringList CheckLines() = 0;
    // After the checks passed, before the dialog closes with OK; false keeps
    // it open.
    virtual bool BeforeAccept() { return true; }
    // Called after the row was loaded into the fields.
    virtual void AfterLoad() {}
    // Places a caption and a widget on the page grid.
    void place(int row, int column, const QString& caption, QWidget* widget, int span = 1);
    QGridLayout* grid() const { return grid_; }
    QWidget* page() const { return page_; }
    db::FieldBinder& binder() { return *binder_; }

private:
    db::DataSet* ds_;
    db::FieldBinder* binder_;
    QWidget* page_;
    QGridLayout* grid_;
};

// Shows the collected problems (warning "Sono state rilevate ..."); true when none.
bool ShowCheckLines(const QStringList& lines);

// Widgets of the forms' pages.
QLineEdit* FormEdit(QWidget* parent, int maxLength, const char* name, bool upper = true);
QToolButton* FormTool(QWidget* parent, const QString& text, const char* name);
QPushButton* FormButton(QWidget* parent, const QString& text, const char* name);
// A read-only grid over a data set; double click calls onDoubleClick.
QTableView* FormGrid(QWidget* parent, db::DataSet* ds, const QVector<db::GridColumn>& columns, const char* name);

} // namespace qrv
