#pragma once
// What the dialogs of the paper forms (Mod. 69, F23, Mod. RR) share: the
// dialog bound to a row, the editor dialog that asks before it closes
// without saving, the dialog of one row of a form, the next order number of
// a form's rows, the agency's code tables that may still be empty, the
// pickers, and small widget builders.

#include <QDialog>
#include <functional>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <utility>

#include "core/db/DataSetModel.h"
#include "register/mui/MuiRowDialog.h"

class QAbstractButton;
class QAbstractItemView;
class QBoxLayout;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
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
// Opens the picker of the Italian towns; the chosen town's name, province
// and postcode go into the three fields.
bool PickComune(QLineEdit* citta, QLineEdit* prov, QLineEdit* cap, QWidget* parent);

// Every click of the button (double click of the grid) runs action; what it
// throws is reported.
void OnClick(QAbstractButton* button, QObject* context, const std::function<void()>& action);
void OnDoubleClick(QAbstractItemView* view, QObject* context, const std::function<void()>& action);

// "Salvare le modifiche del modello %s?" for the form's name.
QString SalvareModelloText(const QString& modello);

// A dialog whose fields are bound to the current row of a data set.
class BoundDialog : public QDialog {
    Q_OBJECT
public:
    BoundDialog(db::DataSet* ds, QWidget* parent);
    ~BoundDialog() override;

    db::DataSet* dataSet() const { return ds_; }
    // Shows the row in the fields.
    virtual void LoadRecord();
    // Writes the fields into the row while it is being edited.
    void StoreRecord();

protected:
    db::FieldBinder& binder() { return *binder_; }

private:
    db::DataSet* ds_;
    db::FieldBinder* binder_;
};

// Runs a row dialog on its data set's row, appended or put in edit;
// prepare (when given) runs on the row before the dialog loads it.
bool RunBoundRow(BoundDialog& dlg, RowRun mode, const std::function<void()>& prepare = {});

// An editor of a form: "Salva" closes with OK only through Check(); any
// other close (Annulla, Esc, the close box) asks whether to save, Yes
// checking and saving, No discarding, Cancel staying.
class ModelloDialog : public BoundDialog {
    Q_OBJECT
public:
    ModelloDialog(const QString& modello, db::DataSet* ds, QWidget* parent);
    // Copies the fields into the row and runs the checks, showing what fails.
    virtual bool Check() = 0;
    // "Salva".
    bool Salva();
    void reject() override;

    QPushButton* bSalva = nullptr;
    QPushButton* bAnnulla = nullptr;

protected:
    // "Salva", "Annulla" and "Stampa" at the bottom of main; "Stampa" runs
    // print when the checks pass (the values being edited are printed, the
    // row is not posted first).
    void addButtons(QBoxLayout* main, const std::function<void()>& print);

private:
    QString modello_;
};

// A dialog of one row of a form (a frame row, a delegator, a tax line, an
// act): one page of fields bound to the current row of a data set, "Salva"
// and "Annulla". "Salva" writes the fields into the row and closes with OK
// only when CheckLines() finds nothing.
class FormRowDialog : public BoundDialog {
    Q_OBJECT
public:
    FormRowDialog(db::DataSet* ds, const QString& caption, const QString& pageTitle, QWidget* parent);

    void LoadRecord() override;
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

private:
    QWidget* page_;
    QGridLayout* grid_;
};

// Shows the collected problems (warning "Sono state rilevate ..."); true when none.
bool ShowCheckLines(const QStringList& lines);

// Removes the current row of the data set when the user says Yes to
// question; false when there is no row or the answer is No.
bool RemoveCurrentRow(db::DataSet* ds, const QString& question);

// The current contract's repertory number and date (dd/MM/yyyy) in two
// read-only fields.
void ShowContrattoRef(QLineEdit* numero, QLineEdit* data);

// Widgets of the forms' pages.
QLineEdit* FormEdit(QWidget* parent, int maxLength, const char* name, bool upper = true);
QToolButton* FormTool(QWidget* parent, const QString& text, const char* name);
QPushButton* FormButton(QWidget* parent, const QString& text, const char* name);
// A field that shows a value and takes no input.
QLineEdit* FormReadOnlyEdit(QWidget* parent, const char* name, bool upper = true);
// "Salva" and "Annulla" at the right of a new row of the dialog's buttons:
// "Salva" runs save (errors reported), "Annulla" rejects the dialog.
QHBoxLayout* FormSaveCancelRow(QDialog* dialog, QPushButton*& salva, QPushButton*& annulla,
                               const std::function<void()>& save);
// A blank choice (an empty code), then the given {code, text} pairs.
QComboBox* FormChoiceCombo(QWidget* parent, const QList<QPair<QString, QString>>& codes);
// "Maschile" (M) and "Femminile" (F) after a blank choice.
QComboBox* FormSessoCombo(QWidget* parent);
// Widgets side by side with no margins, for one cell of a page grid: each
// with its stretch factor, then a stretch when trailingStretch.
QWidget* FormInlineRow(QWidget* parent, const QList<std::pair<QWidget*, int>>& widgets, bool trailingStretch = false);
// A typed code and a list of the codes (item data) show the same code:
// picking an item writes its code, typing selects the code's item (the
// first, blank one for an unknown code).
void LinkCodeCombo(QComboBox* combo, QLineEdit* edit);
// The tool buttons side by side at the left of a new row of box (over a
// page's grid).
void AddToolRow(QBoxLayout* box, const QList<QToolButton*>& tools);
// A read-only grid over a data set.
QTableView* FormGrid(QWidget* parent, db::DataSet* ds, const QVector<db::GridColumn>& columns, const char* name);

} // namespace qrv
