#pragma once
// A date field that can be empty (a birth date that is not known yet):
// typed as "dd/mm/yyyy" or chosen from a calendar; cleared by emptying the
// text. date() is invalid when the field is empty or holds no real date.

#include <QDate>
#include <QWidget>

class QLineEdit;
class QToolButton;
class QCalendarWidget;

namespace qrv {

namespace db {
class FieldBinder;
}

class NullableDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    // The date typed or chosen; invalid when empty or incomplete.
    QDate date() const;
    // An invalid date empties the field.
    void setDate(const QDate& date);
    void clear() { setDate(QDate()); }
    // True when nothing is typed.
    bool isEmpty() const;
    // True when the text is empty or a complete real date.
    bool hasAcceptableInput() const;
    // The date as "dd/mm/yy" (the fiscal-code form); empty when there is none.
    QString shortText() const;

    // Binds the field to a DATE column: null <-> empty.
    void bindTo(db::FieldBinder& binder, const QString& field);

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* calendarButton() const { return button_; }

signals:
    void dateChanged(const QDate& date);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showCalendar();
    void updateLook();
    QLineEdit* edit_;
    QToolButton* button_;
};

} // namespace qrv
