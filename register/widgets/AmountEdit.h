#pragma once
// An amount field: shown in the Italian form ("1.234,56", a rate as
// "4,00%") whatever the process locale, typed as users type amounts.
//
// What is typed is read by parseAmount (core/util/Amounts.h): the comma is
// the decimal separator, a dot separates thousands when exactly three digits
// follow it and is otherwise the decimal separator, so "1234.56" is 1234.56
// and "1.234" is 1234. The value follows the typing; leaving the field (Tab,
// Enter, a click elsewhere) shows the value read in the Italian form, so the
// user sees how the text was taken.
//
// A text that cannot be read as an amount of the field (see parseAmount, or
// outside the field's range) is never turned into a value: it stays as
// typed, in red, the field keeps the value it had before the typing, and
// hasAcceptableInput() is false; the window names the field with
// InvalidAmountLines (register/widgets/DialogConventions.h) and does not
// go on. An emptied field holds the value it had before the typing and
// shows it again when left.
//
// A value loaded or set by the program is kept exactly as it is (a column
// holding 1234.567, a null, a value outside the range) until the user
// types: the field shows it rounded to the cent (a null as an empty field),
// and a load and a store that nobody typed between give back what was
// loaded.

#include <QVariant>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace qrv {

namespace db {
class FieldBinder;
}

class AmountEdit : public QWidget {
    Q_OBJECT
public:
    // An amount from minimum to maximum; with percent a rate, shown with
    // "%" after it (which may be typed or left out).
    AmountEdit(double minimum, double maximum, bool percent = false, QWidget* parent = nullptr);

    // The value held (0 for none).
    double value() const;
    // The value held as a column value: null when the field holds none (a
    // null loaded and not typed over).
    QVariant amount() const { return value_; }
    void setValue(double value);
    // A number or null.
    void setAmount(const QVariant& value);

    // True unless the text typed since the last value set cannot be read as
    // an amount of the field.
    bool hasAcceptableInput() const;
    // What the text typed reads as; nothing when it is empty or cannot be
    // read (or falls outside the range).
    std::optional<double> read(const QString& text) const;

    // Binds the field to a DOUBLE PRECISION column: null <-> no value.
    void bindTo(db::FieldBinder& binder, const QString& field);

    QLineEdit* lineEdit() const { return edit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void typed(const QString& text);
    void settle();
    void display(const QVariant& value);
    void updateLook();

    QLineEdit* edit_;
    double minimum_;
    double maximum_;
    bool percent_;
    QVariant value_;      // what the field holds: a double or null
    QVariant before_;     // what it held before the current typing
    bool typing_ = false; // the text is the user's, not the value shown
};

} // namespace qrv
