/*
 * Turns problem lines into message boxes, collects such lines from rows and windows, and makes
 * Enter act as Tab in a dialog. The lines built by MissingFields, InvalidDateLines and
 * InvalidAmountLines have the form that PassHardChecks and PassSoftChecks take, and an empty list
 * passes both without a box. The collectors change neither the row nor the window, so they can run
 * in any order before a save. EnterAsTab is an event filter parented to its dialog, and it sees
 * only the fields it has been told to watch.
 */
#include "register/widgets/DialogConventions.h"
#include "register/widgets/AmountEdit.h"
#include "register/widgets/NullableDateEdit.h"
#include "core/util/Utils.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QLineEdit>
#include <QRadioButton>
#include <QValidator>

namespace qrv {

QString FormatSegnalazioni(const QStringList& lines)
{
    // The heading already ends in "\r" and each line brings its own in front, so a blank line
    // parts the heading from the first line, and the text ends without a break.
    QString msg = QString::fromUtf8(kSegnalazioniHeading);
    for (const QString& line : lines)
        msg += QLatin1Char('\r') + line;
    return msg;
}

QString FormatSegnalazioniSoft(const QStringList& lines)
{
    return FormatSegnalazioni(lines) + QStringLiteral("\r\rSalvare comunque?");
}

bool PassHardChecks(const QStringList& lines)
{
    if (lines.isEmpty())
        return true;
    dm->ShowInfo(FormatSegnalazioni(lines), QStringLiteral("Informazioni"));
    return false;
}

bool PassSoftChecks(const QStringList& lines)
{
    if (lines.isEmpty())
        return true;
    return dm->ShowMessageYesNo(FormatSegnalazioniSoft(lines), QStringLiteral("Informazioni"));
}

bool IsBlank(const QVariant& value)
{
    return !value.isValid() || value.isNull() || IsBlankText(value.toString());
}

QString FieldText(const QVariantMap& row, const char* field)
{
    // A name absent from the row yields an invalid QVariant, which counts as blank. IsBlank comes
    // before trimmed() because trimming removes white space only, so a text of zero-width
    // characters would otherwise pass as filled in.
    const QVariant v = row.value(QString::fromLatin1(field));
    return IsBlank(v) ? QString() : v.toString().trimmed();
}

QStringList MissingFields(const QVariantMap& row, std::initializer_list<RequiredField> required)
{
    QStringList lines;
    for (const RequiredField& r : required)
        if (FieldText(row, r.field).isEmpty())
            lines << QString::fromUtf8(r.line);
    return lines;
}

namespace {

// Hidden on purpose: the field, or a box around it, hidden by the window;
// not a page of a stack or of tabs that is only not the current one.
bool HiddenOnPurpose(const QWidget* w, const QWidget* window)
{
    // The walk stops below the window, so the window's own hidden state doesn't count. QTabWidget
    // keeps its pages in a QStackedWidget too, so the parent test covers tabs as well as stacks.
    for (; w && w != window; w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return true;
    return false;
}

// A field's name as the window shows it, in capitals and without its
// colon: its accessible name when it has one (a field whose label says only
// part of its name, "dal" under "Data stipula", carries its whole name),
// else that of the label linked to it (its buddy); fallback when neither.
QString FieldCaption(const QWidget* field, const QList<QLabel*>& labels, const QString& fallback)
{
    // The isEmpty() test in the loop lets an accessible name win over any label, and the first
    // matching label win over later ones. The buddy may be the field, a part inside it or a box
    // around it. A label "&Data stipula:" comes out as "DATA STIPULA".
    QString caption = field->accessibleName();
    for (const QLabel* l : labels)
        if (caption.isEmpty() && l->buddy() &&
            (l->buddy() == field || l->buddy()->isAncestorOf(field) || field->isAncestorOf(l->buddy())))
            caption = l->text();
    caption.remove(QLatin1Char('&'));
    caption = caption.trimmed();
    if (caption.endsWith(QLatin1Char(':')))
        caption.chop(1);
    if (caption.isEmpty())
        caption = fallback;
    return caption.trimmed().toUpper();
}

} // namespace

QStringList InvalidDateLines(const QWidget* window)
{
    QStringList lines;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (const NullableDateEdit* d : window->findChildren<NullableDateEdit*>()) {
        // An empty date field is acceptable and gives no line; a required date has to be caught by
        // MissingFields instead.
        if (d->hasAcceptableInput() || HiddenOnPurpose(d, window))
            continue;
        lines << QStringLiteral("Campo %1: data non valida").arg(FieldCaption(d, labels, QStringLiteral("DATA")));
    }
    return lines;
}

QStringList InvalidAmountLines(const QWidget* window)
{
    QStringList lines;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (const AmountEdit* a : window->findChildren<AmountEdit*>()) {
        if (a->hasAcceptableInput() || HiddenOnPurpose(a, window))
            continue;
        lines << QStringLiteral("Campo %1: importo non valido").arg(FieldCaption(a, labels, QStringLiteral("IMPORTO")));
    }
    return lines;
}

QVariantMap CurrentRow(const db::DataSet& ds)
{
    // The map sorts by field name, so the column order of the data set is lost here.
    QVariantMap row;
    for (const QString& f : ds.fieldNames())
        row.insert(f, ds.value(f));
    return row;
}

namespace {

class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // QLineEdit takes back the text that a validator changes, which is how typed letters become
    // capitals. The answer is always Acceptable, so no input is refused.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

bool isEnter(const QKeyEvent* e)
{
    // The keypad modifier is left out of the mask on purpose, because the keypad's Enter arrives
    // with it set.
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
           !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier));
}

bool isField(QWidget* w)
{
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
           qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
}

} // namespace

void MakeUpperCase(QLineEdit* edit)
{
    // setValidator doesn't take ownership, so the edit is made the parent and deletes the
    // validator with itself. A validator set earlier on the edit is replaced.
    edit->setValidator(new UpperCaseValidator(edit));
}

EnterAsTab::EnterAsTab(QDialog* dialog) : QObject(dialog), dialog_(dialog)
{
    // findChildren goes down through all levels, so edits nested inside composite fields are
    // watched too.
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (isField(w))
            watch(w);
}

void EnterAsTab::watch(QWidget* field)
{
    field->removeEventFilter(this);
    field->installEventFilter(this);
}

void EnterAsTab::setPicker(QWidget* field, QAbstractButton* button)
{
    watch(field);
    // A second call for the same field replaces its button. The QPointer turns null if the button
    // is deleted, and Enter then acts as Tab again.
    pickers_.insert(field, button);
}

bool EnterAsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isEnter(key))
        return QObject::eventFilter(watched, event);
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    // An open combo list takes Enter as its choice.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->view() && combo->view()->isVisible())
        return false;
    const auto picker = pickers_.value(watched);
    // With a disabled picker, Enter is still consumed: nothing is pressed and the focus stays
    // where it is.
    if (picker) {
        if (picker->isEnabled())
            picker->click();
        return true;
    }
    // The Tab passes through this same filter, but isEnter() refuses it, so there is no recursion.
    // Answering true afterwards keeps the original Enter from the dialog, which would press its
    // default button.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &tab);
    return true;
}

} // namespace qrv
