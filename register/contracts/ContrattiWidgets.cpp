/*
 * Builds Qt widgets that carry their object name from the start, and fills combos with pairs of
 * shown text and stored code. A caller makes a combo first and then passes it to one of the two
 * fill functions; the one with a blank entry puts that in and hands the rest to the other.
 */
#include "register/contracts/ContrattiWidgets.h"
#include "core/ui/FieldView.h"
#include "register/widgets/TypingLimit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace qrv {

QPushButton* NamedPushButton(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QToolButton* NamedToolButton(QWidget* parent, const QString& text, const QString& hint, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(hint);
    return b;
}

QComboBox* NamedComboBox(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QLineEdit* NamedLineEdit(QWidget* parent, int maxLength, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    // QLineEdit's own setMaxLength would also cut text set by the program, so a longer stored
    // value would be lost on loading.
    LimitTyping(e, maxLength);
    return e;
}

QLineEdit* NamedReadOnlyEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    ui::showTextFromStart(e);
    return e;
}

void AddCodeItems(QComboBox* combo, const QList<QPair<QString, QString>>& items)
{
    // The code goes in as the item's user data, so it is read back with currentData() and looked
    // up with findData().
    for (const auto& [code, text] : items)
        combo->addItem(text, code);
}

void AddCodeItems(QComboBox* combo, const QVariant& blank, const QList<QPair<QString, QString>>& items)
{
    // Added before the codes so that in a combo still empty it sits at index 0 and becomes the
    // current item.
    combo->addItem(QString(), blank);
    AddCodeItems(combo, items);
}

} // namespace qrv
