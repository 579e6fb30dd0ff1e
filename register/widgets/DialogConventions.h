#pragma once
// What every data-entry dialog of the registries shares: the text of the
// collected checks and the way they are shown, upper-case text fields, Enter
// moving to the next field (or opening the picker of a field that has one),
// and reading the current row of a data set into plain field values.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <initializer_list>

class QAbstractButton;
class QDialog;
class QLineEdit;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
}

// The heading of every collected check.
inline constexpr const char* kSegnalazioniHeading = "Sono state rilevate le seguenti segnalazioni:\r";

// The heading followed, for each line, by "\r" and the line.
QString FormatSegnalazioni(const QStringList& lines);
// The same, then two "\r" and "Salvare comunque?".
QString FormatSegnalazioniSoft(const QStringList& lines);

// Hard problems: shows them in one information box and answers false;
// true when there are none.
bool PassHardChecks(const QStringList& lines);
// Soft problems: asks whether to save all the same; true when there are
// none or the answer is Yes.
bool PassSoftChecks(const QStringList& lines);

// True for a null value or a text that shows nothing (blanks, control or
// zero-width characters only).
bool IsBlank(const QVariant& value);
// The trimmed text of a field of a plain row (empty when absent or null).
QString FieldText(const QVariantMap& row, const char* field);

// A field a dialog requires and the line its check writes when it is blank.
struct RequiredField {
    const char* field;
    const char* line;  // UTF-8
};
// One line for each required field that is blank in the row, in the given
// order.
QStringList MissingFields(const QVariantMap& row, std::initializer_list<RequiredField> required);

// One line "Campo <CAPTION>: data non valida" for each shown date field of
// the window whose text is no real date (31/02/2025); the caption is the
// field's accessible name when it has one, else that of the label linked to
// it (its buddy), in capitals and without its colon. The field keeps what
// was typed.
QStringList InvalidDateLines(const QWidget* window);

// One line "Campo <CAPTION>: importo non valido" for each shown amount
// field (AmountEdit) of the window whose typed text cannot be read as an
// amount; the caption is found as for the dates. The field keeps what was
// typed.
QStringList InvalidAmountLines(const QWidget* window);

// The current row of a data set as field name -> value.
QVariantMap CurrentRow(const db::DataSet& ds);

// A line edit whose input turns into capitals.
void MakeUpperCase(QLineEdit* edit);

// Enter as Tab: Enter in an edit, combo or date field moves the focus to
// the next field; Enter in a field that has a picker button presses the
// button instead. Buttons and grids keep their own Enter.
class EnterAsTab : public QObject {
    Q_OBJECT
public:
    // Watches every field of the dialog that exists now.
    explicit EnterAsTab(QDialog* dialog);
    // Enter in the field presses the button.
    void setPicker(QWidget* field, QAbstractButton* button);
    // Watches one more field (added after construction).
    void watch(QWidget* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog* dialog_;
    QHash<QObject*, QPointer<QAbstractButton>> pickers_;
};

} // namespace qrv
