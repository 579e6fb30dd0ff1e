/*
 * Joins a masked line edit and a calendar button into a date field whose value lives only in the
 * edit's text. Typing, setDate() and the calendar all end in the edit's textChanged, which
 * refreshes the colour and then emits dateChanged. A bound column is read and written through
 * date() and setDate(), so a wrong date reads as null just like an empty field. Only
 * hasAcceptableInput() tells the two apart, so it has to be asked before saving.
 */
#include "register/widgets/NullableDateEdit.h"
#include "core/db/FieldBinder.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

namespace qrv {

namespace {
// A "0" in the mask allows a digit without requiring it, so the field can stay partly or wholly
// empty. text() leaves out the blanks, and an empty field therefore reads "//".
const QString kMask = QStringLiteral("00/00/0000;_");
const QString kFormat = QStringLiteral("dd/MM/yyyy");

QString digitsOf(const QString& text)
{
    QString d;
    for (QChar c : text)
        if (c.isDigit())
            d += c;
    return d;
}
} // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edDate"));
    edit_->setInputMask(kMask);
    // Room for a whole date, however narrow the column the field sits in.
    edit_->setFixedWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("00/00/00000")) + 16);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("bCalendar"));
    button_->setText(QStringLiteral("..."));
    button_->setToolTip(QStringLiteral("Calendario"));
    // Without focus of its own the button is skipped by Tab, and clicking it doesn't take the
    // focus from the edit.
    button_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(edit_);
    layout->addWidget(button_);
    layout->addStretch(1);
    setFocusProxy(edit_);
    edit_->installEventFilter(this);
    connect(button_, &QToolButton::clicked, this, [this] { showCalendar(); });
    // This runs at each change of the text, so while a date is being typed listeners receive
    // invalid dates until the eighth digit completes a real one.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        updateLook();
        emit dateChanged(date());
    });
}

QDate NullableDateEdit::date() const
{
    // "31/12/2024" becomes "31122024" and parses; "31/02/2025" has eight digits too but fromString
    // refuses it; "1/2/2025" gives only six and stops at the size test.
    const QString d = digitsOf(edit_->text());
    if (d.size() != 8)
        return {};
    return QDate::fromString(d, QStringLiteral("ddMMyyyy"));
}

void NullableDateEdit::setDate(const QDate& date)
{
    if (date.isValid()) {
        edit_->setText(date.toString(kFormat));
    } else {
        edit_->setText(QString());
        // Typing into an empty field starts from the day.
        edit_->setCursorPosition(0);
    }
}

bool NullableDateEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && isEmpty() &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonRelease)) {
        // However the empty field is entered, the first digit is the day's.
        QTimer::singleShot(0, edit_, [e = edit_] {
            if (e->text().count(QLatin1Char('/')) == e->text().size())
                e->setCursorPosition(0);
        });
    }
    return QWidget::eventFilter(watched, event);
}

bool NullableDateEdit::isEmpty() const { return digitsOf(edit_->text()).isEmpty(); }

bool NullableDateEdit::hasAcceptableInput() const { return isEmpty() || date().isValid(); }

QString NullableDateEdit::shortText() const
{
    const QDate d = date();
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yy")) : QString();
}

void NullableDateEdit::bindTo(db::FieldBinder& binder, const QString& field)
{
    binder.bindCustom(
        field,
        [this](const QVariant& v) {
            const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
            setDate(v.isNull() ? QDate() : d);
        },
        [this]() -> QVariant {
            const QDate d = date();
            // Empty and unreal dates both become a null variant, so no partial date reaches the
            // column.
            return d.isValid() ? QVariant(d) : QVariant();
        });
}

void NullableDateEdit::updateLook()
{
    // A typed text that is no date is shown in red; it is stored as empty.
    const bool ok = hasAcceptableInput();
    edit_->setStyleSheet(ok ? QString() : QStringLiteral("color: red;"));
    edit_->setToolTip(ok ? QString() : QStringLiteral("Data non valida"));
}

void NullableDateEdit::showCalendar()
{
    auto* cal = new QCalendarWidget(this);
    cal->setWindowFlags(Qt::Popup);
    // Closing deletes the popup, also when a click outside dismisses it, so each press of the
    // button builds a new calendar. The deletion is deferred, which lets the handlers below close
    // it from within its own signal.
    cal->setAttribute(Qt::WA_DeleteOnClose);
    cal->setGridVisible(true);
    cal->setSelectedDate(date().isValid() ? date() : QDate::currentDate());
    connect(cal, &QCalendarWidget::activated, this, [this, cal](const QDate& d) {
        setDate(d);
        cal->close();
        edit_->setFocus();
    });
    // A mouse click on a day arrives here, while Enter on the selected day arrives through
    // activated; both need the same handling.
    connect(cal, &QCalendarWidget::clicked, this, [this, cal](const QDate& d) {
        setDate(d);
        cal->close();
        edit_->setFocus();
    });
    cal->move(mapToGlobal(QPoint(0, height())));
    cal->show();
}

} // namespace qrv
