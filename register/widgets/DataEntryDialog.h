#pragma once
// Base of the registries' data-entry dialogs: a dialog bound to the current
// row of a data set (put in insert or edit state by its dataset manager),
// with one page of fields, "Salva && Esci" and "Annulla". The row is loaded
// into the fields when the dialog is shown; "Salva && Esci" writes the
// fields into the row, runs the dialog's checks and closes with OK only when
// they pass.

#include "core/db/FieldBinder.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QFormLayout;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
}
class EnterAsTab;
class NullableDateEdit;

class DataEntryDialog : public QDialog {
    Q_OBJECT
public:
    DataEntryDialog(db::DataSet* dataSet, const QString& caption, const QString& pageTitle,
                    QWidget* parent = nullptr);
    ~DataEntryDialog() override;

    db::DataSet* dataSet() const { return ds_; }

    // Copies the current row into the fields.
    void LoadRecord();
    // Writes the fields into the current row (the pending edit).
    void StoreRecord();
    // The fields as they stand, as field name -> value (the row after
    // StoreRecord).
    QVariantMap Values();
    // "Salva && Esci": writes the fields, checks, closes with OK when passed.
    void SaveAndClose();

    // The text field bound to a column (nullptr when there is none).
    QLineEdit* edit(const QString& field) const { return edits_.value(field.toUpper()); }
    // Sets bound text fields from field name -> value.
    void SetFields(const QVariantMap& values);

    QTabWidget* pages;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

protected:
    // The dialog's checks on the written row; true when it may be saved.
    virtual bool CheckRecord(const QVariantMap& row) = 0;
    // Called after the row was loaded into the fields.
    virtual void AfterLoad() {}

    void showEvent(QShowEvent* event) override;

    // --- building the page
    QWidget* page() const { return page_; }
    QGridLayout* grid() const { return grid_; }
    // A text field bound to the column: upper case unless told otherwise.
    QLineEdit* addText(const QString& field, int maxLength, bool upperCase = true);
    // A choice bound to the column: an empty first item, then the items
    // (caption, stored code).
    QComboBox* addChoice(const QString& field, const QList<QPair<QString, QString>>& items);
    NullableDateEdit* addDate(const QString& field);
    // A small button beside a field; Enter in the field presses it.
    QToolButton* addPickerButton(QLineEdit* field, const QString& hint);
    // The field and its button side by side, for place().
    QWidget* withButton(QWidget* field, QToolButton* button);
    // Places a caption and a widget in the page grid.
    void place(int row, int column, const QString& caption, QWidget* widget, int span = 1);
    // Call when every field exists: installs Enter as Tab.
    void finishLayout();

    db::FieldBinder binder_;
    EnterAsTab* enterAsTab_ = nullptr;

private:
    db::DataSet* ds_;
    QWidget* page_;
    QGridLayout* grid_;
    QMap<QString, QLineEdit*> edits_;
    QList<QPair<QWidget*, QToolButton*>> pickers_;
};

} // namespace qrv
