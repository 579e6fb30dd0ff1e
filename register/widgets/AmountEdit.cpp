#include "register/widgets/AmountEdit.h"
#include "core/db/FieldBinder.h"
#include "core/util/Amounts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>

namespace qrv {

namespace {
const QString kInvalidTip = QStringLiteral("Importo non valido");
} // namespace

AmountEdit::AmountEdit(double minimum, double maximum, bool percent, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), percent_(percent), value_(0.0), before_(0.0)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edAmount"));
    edit_->setAlignment(Qt::AlignRight);
    layout->addWidget(edit_);
    setFocusProxy(edit_);
    edit_->installEventFilter(this);
    // Only what the user types is read; the program's own texts are values.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { typed(text); });
    connect(edit_, &QLineEdit::editingFinished, this, [this] { settle(); });
    display(value_);
}

double AmountEdit::value() const { return value_.isNull() ? 0.0 : value_.toDouble(); }

void AmountEdit::setValue(double value) { setAmount(value); }

void AmountEdit::setAmount(const QVariant& value)
{
    value_ = value.isNull() || !value.isValid() ? QVariant() : QVariant(value.toDouble());
    before_ = value_;
    typing_ = false;
    display(value_);
}

std::optional<double> AmountEdit::read(const QString& text) const
{
    QString t = text.trimmed();
    if (percent_ && t.endsWith(QLatin1Char('%')))
        t.chop(1);
    const std::optional<double> v = parseAmount(t);
    if (!v || *v < minimum_ || *v > maximum_)
        return std::nullopt;
    return v;
}

bool AmountEdit::hasAcceptableInput() const
{
    const QString t = edit_->text().trimmed();
    return !typing_ || t.isEmpty() || read(t).has_value();
}

void AmountEdit::typed(const QString& text)
{
    typing_ = true;
    // An empty or unreadable text holds the value from before the typing.
    const std::optional<double> v = read(text);
    value_ = v ? QVariant(*v) : before_;
    updateLook();
}

void AmountEdit::settle()
{
    if (!typing_ || !hasAcceptableInput())
        return;  // an unreadable text stays as typed, to be told and corrected
    before_ = value_;
    typing_ = false;
    display(value_);
}

void AmountEdit::display(const QVariant& value)
{
    // No amount (a null column) shows as nothing.
    const QString text = value.isNull() ? QString() : formatAmountItalian(value.toDouble());
    edit_->setText(percent_ && !text.isEmpty() ? text + QLatin1Char('%') : text);
    updateLook();
}

void AmountEdit::updateLook()
{
    const bool ok = hasAcceptableInput();
    if (ok == edit_->toolTip().isEmpty())
        return;
    edit_->setStyleSheet(ok ? QString() : QStringLiteral("color: red;"));
    edit_->setToolTip(ok ? QString() : kInvalidTip);
}

bool AmountEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::FocusOut)
        settle();
    return QWidget::eventFilter(watched, event);
}

void AmountEdit::bindTo(db::FieldBinder& binder, const QString& field)
{
    binder.bindCustom(field, [this](const QVariant& v) { setAmount(v); }, [this] { return amount(); });
}

} // namespace qrv
