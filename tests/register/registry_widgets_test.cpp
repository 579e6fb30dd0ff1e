// The shared field widgets of the data-entry dialogs: the date that can be
// empty, and text fields that turn input into capitals.

#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "support/QtApp.h"
#include "support/Typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace qrv;
using test::typeKeys;

TEST(RegistryWidgets, NullableDate)
{
    test::ensureApp();
    NullableDateEdit d;
    EXPECT_TRUE(d.isEmpty());
    EXPECT_FALSE(d.date().isValid());
    EXPECT_TRUE(d.hasAcceptableInput());
    EXPECT_TRUE(d.shortText().isEmpty());

    // A date shown, then emptied: typing starts again from the day.
    d.setDate(QDate(2000, 1, 2));
    EXPECT_EQ(d.lineEdit()->text(), "02/01/2000");
    d.clear();
    EXPECT_TRUE(d.isEmpty());
    typeKeys(d.lineEdit(), "10121985");
    EXPECT_EQ(d.date(), QDate(1985, 12, 10));
    EXPECT_EQ(d.shortText(), "10/12/85");

    // Incomplete or impossible dates are no date, and are flagged.
    struct Case {
        const char* typed;
        bool acceptable;
    } cases[] = {{"1012", false}, {"31022020", false}, {"29022020", true}, {"", true}};
    for (const Case& c : cases) {
        d.clear();
        typeKeys(d.lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(d.hasAcceptableInput(), c.acceptable) << c.typed;
        EXPECT_EQ(d.date().isValid(), c.acceptable && *c.typed) << c.typed;
    }
}

TEST(RegistryWidgets, UpperCaseField)
{
    test::ensureApp();
    QLineEdit e;
    MakeUpperCase(&e);
    typeKeys(&e, "via dell'àrco 3/b");
    EXPECT_EQ(e.text(), "VIA DELL'ÀRCO 3/B");
}
