#include "core/db/FieldBinder.h"
#include "core/db/DataSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace qrv::db {

namespace {
QVariant textOrNull(const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); }
} // namespace

namespace {
// Marks an edit with the column it shows, so that a window's bound edits
// can be found by walking its widgets.
void markBound(QWidget* w, const DataSet& ds, const QString& field)
{
    w->setProperty(kBoundFieldProperty, field.toUpper());
    w->setProperty(kBoundTableProperty, ds.tableName().toUpper());
}
// The role of an item a combo holds only to show a stored value its list
// lacks.
constexpr int kKeptValueRole = Qt::UserRole + 0x51;
} // namespace

void FieldBinder::bind(QLineEdit* edit, const QString& field)
{
    markBound(edit, ds_, field);
    bindCustom(field,
               [edit](const QVariant& v) {
                   edit->setText(v.toString());
                   // A value longer than the field shows its beginning.
                   edit->setCursorPosition(0);
               },
               [edit] { return textOrNull(edit->text()); });
}

void FieldBinder::bind(QPlainTextEdit* edit, const QString& field)
{
    markBound(edit, ds_, field);
    bindCustom(field, [edit](const QVariant& v) { edit->setPlainText(v.toString()); },
               [edit] { return textOrNull(edit->toPlainText()); });
}

void FieldBinder::bind(QCheckBox* box, const QString& field, const QString& on, const QString& off)
{
    bindCustom(field, [box, on](const QVariant& v) { box->setChecked(v.toString() == on); },
               [box, on, off] { return QVariant(box->isChecked() ? on : off); });
}

void FieldBinder::bind(QComboBox* combo, const QString& field)
{
    bindCustom(
        field,
        [combo](const QVariant& v) {
            // The item kept for the previous row's value goes first.
            for (int k = combo->count() - 1; k >= 0; --k)
                if (combo->itemData(k, kKeptValueRole).toBool())
                    combo->removeItem(k);
            int i = v.isNull() ? -1 : combo->findData(v);
            if (i < 0 && !v.isNull())
                i = combo->findText(v.toString());
            if (i < 0 && !v.isNull() && !v.toString().isEmpty()) {
                // A stored value the list does not hold stays as it is
                // until the user picks another: it is shown as an item of
                // its own, which is stored back untouched.
                combo->addItem(v.toString(), v);
                i = combo->count() - 1;
                combo->setItemData(i, true, kKeptValueRole);
            }
            combo->setCurrentIndex(i);
        },
        [combo]() -> QVariant {
            if (combo->currentIndex() < 0)
                return {};
            const QVariant d = combo->currentData();
            return d.isValid() ? d : textOrNull(combo->currentText());
        });
}

void FieldBinder::bind(QSpinBox* spin, const QString& field)
{
    bindCustom(field, [spin](const QVariant& v) { spin->setValue(v.toInt()); },
               [spin] { return QVariant(spin->value()); });
}

void FieldBinder::bind(QDateEdit* edit, const QString& field)
{
    bindCustom(
        field,
        [edit](const QVariant& v) {
            const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
            edit->setDate(d.isValid() ? d : edit->minimumDate());
        },
        [edit]() -> QVariant {
            const QDate d = edit->date();
            return d == edit->minimumDate() ? QVariant() : QVariant(d);
        });
}

void FieldBinder::bindCustom(const QString& field, std::function<void(const QVariant&)> load,
                             std::function<QVariant()> store)
{
    bindings_.push_back({field.toUpper(), std::move(load), std::move(store), false});
}

void FieldBinder::setReadOnly(const QString& field)
{
    for (auto& b : bindings_)
        if (b.field == field.toUpper())
            b.readOnly = true;
}

void FieldBinder::load()
{
    for (const auto& b : bindings_)
        b.load(ds_.value(b.field));
}

void FieldBinder::clear()
{
    for (const auto& b : bindings_)
        b.load(QVariant());
}

void FieldBinder::store()
{
    for (const auto& b : bindings_)
        if (!b.readOnly && !ds_.isLookupField(b.field))
            ds_.setValue(b.field, b.store());
}

} // namespace qrv::db
