#pragma once
// Every amount field of the program reads typed amounts alike. The table of
// typed texts and what each must become, the typing into a window's field
// as a person does it (the field takes the focus, its text is replaced key
// by key, the focus moves on), and the check of what the window then shows,
// says and stores. Each field starts from kLoadedAmount, a value with a
// third decimal: left without typing it must come back whole.

#include "core/util/Amounts.h"
#include "support/Typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace qrv::test {

constexpr double kLoadedAmount = 7.125;

struct TypedAmount {
    const char* text;              // nullptr: the field is entered and left without typing
    std::optional<double> value;   // what the text reads as; nothing: no amount
    bool keepsValue() const { return !text || !*text; }
};

inline const std::vector<TypedAmount>& TypedAmounts()
{
    static const std::vector<TypedAmount> cases = {
        {nullptr, std::nullopt},  // left untouched: the loaded value, whole
        {"", std::nullopt},       // emptied: the value it had
        {"1234.56", 1234.56},     // a dot that is no thousands separator
        {"1.234,56", 1234.56},
        {"1.234", 1234.0},        // three digits after the dot: thousands
        {"1.234.567", 1234567.0},
        {"1,5", 1.5},
        {"12.5", 12.5},
        {"0.05", 0.05},
        {"  12.5 ", 12.5},        // blanks around
        {"-12.5", -12.5},
        {"1.23.4", std::nullopt},
        {"abc", std::nullopt},
        {"1,2,3", std::nullopt},
    };
    return cases;
}

// What a window did with one typed text.
struct AmountRun {
    QString shown;        // the field's text once left
    bool wentOn = false;  // the window saved, or moved on
    QString said;         // every text the window showed
    QVariant stored;      // the column's value afterwards
};

// One amount field of a window: what it takes and how a text is typed into
// it and the window asked to go on (opened on kLoadedAmount each time).
struct AmountField {
    const char* window;
    const char* caption;  // as the window names it when it refuses a text
    double minimum = -1e12;
    double maximum = 1e12;
    bool percent = false;
    // The window's own line for an amount not above zero, where it has one.
    const char* notAboveZero = nullptr;
    std::function<AmountRun(const TypedAmount&)> run;
};

// Types into the field and leaves it; the field's text once left.
inline QString enterAmount(QWidget* field, const TypedAmount& typed)
{
    QWidget* window = field->window();
    window->show();
    QApplication::setActiveWindow(window);
    auto* edit = qobject_cast<QLineEdit*>(field);
    if (!edit)
        edit = field->findChild<QLineEdit*>();
    if (!edit)
        return QStringLiteral("<no edit>");
    field->setFocus(Qt::TabFocusReason);
    if (typed.text) {
        edit->selectAll();
        if (*typed.text) {
            typeKeys(edit, QString::fromUtf8(typed.text));
        } else {
            QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(edit, &del);
        }
    }
    // The focus moves on to another control, as Tab or a click does.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w != field && !field->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
            w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    EXPECT_FALSE(edit->hasFocus()) << "the field was not left";
    return edit->text();
}

// Runs every typed text through the field and checks what the window did.
inline void checkAmountField(const AmountField& f)
{
    SCOPED_TRACE(f.window);
    const QString refusal = QStringLiteral("Campo %1: importo non valido").arg(QString::fromUtf8(f.caption));
    const auto shownAs = [&](double v) {
        return (formatAmountItalian(v) + (f.percent ? QStringLiteral("%") : QString())).toStdString();
    };
    for (const TypedAmount& t : TypedAmounts()) {
        SCOPED_TRACE(t.text ? "typed \"" + std::string(t.text) + "\"" : std::string("left without typing"));
        const AmountRun r = f.run(t);
        const std::string said = r.said.toStdString();
        const std::string shown = r.shown.toStdString();
        const bool taken = t.value && *t.value >= f.minimum && *t.value <= f.maximum;
        if (t.keepsValue()) {
            EXPECT_TRUE(r.wentOn) << said;
            EXPECT_EQ(shown, shownAs(kLoadedAmount));
            EXPECT_EQ(r.stored.toDouble(), kLoadedAmount) << "the loaded value changed";
        } else if (!taken) {
            // Refused, named, and kept as typed; nothing stored.
            EXPECT_FALSE(r.wentOn);
            EXPECT_TRUE(r.said.contains(refusal)) << said;
            EXPECT_EQ(shown, std::string(t.text));
            EXPECT_EQ(r.stored.toDouble(), kLoadedAmount);
        } else if (*t.value <= 0 && f.notAboveZero) {
            // Read, then refused by the window's own check.
            EXPECT_FALSE(r.wentOn);
            EXPECT_FALSE(r.said.contains(QStringLiteral("importo non valido"))) << said;
            EXPECT_TRUE(r.said.contains(QString::fromUtf8(f.notAboveZero))) << said;
            EXPECT_EQ(shown, shownAs(*t.value));
            EXPECT_EQ(r.stored.toDouble(), kLoadedAmount);
        } else {
            EXPECT_TRUE(r.wentOn) << said;
            EXPECT_FALSE(r.said.contains(QStringLiteral("importo non valido"))) << said;
            EXPECT_EQ(shown, shownAs(*t.value));
            EXPECT_EQ(r.stored.toDouble(), *t.value);
        }
    }
}

} // namespace qrv::test
