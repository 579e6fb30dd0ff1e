// Pieces the contract editor, its wizard and the deal dialogs share: the
// fixed code lists in combos (the empty choice keeps what each caller reads
// as nothing chosen) and a row dialog run from a control, which is enabled
// again however the run ends.

#include "register/contracts/ContrattiWidgets.h"
#include "register/mui/MuiRowDialog.h"
#include "register/mui/MuiWidgets.h"
#include "core/db/DataSet.h"
#include "support/QtApp.h"
#include "support/TestDb.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qrv;

TEST(ContrattiWidgets, CodeItems)
{
    test::ensureApp();
    const QList<QPair<QString, QString>> items{{QStringLiteral("1"), QStringLiteral("Uno")},
                                               {QStringLiteral("2"), QStringLiteral("Due")}};
    QComboBox plain;
    AddCodeItems(&plain, items);
    ASSERT_EQ(plain.count(), 2);
    EXPECT_EQ(plain.itemText(1), "Due");
    EXPECT_EQ(plain.itemData(1).toString(), "2");

    // The empty first item carries what the caller reads as nothing chosen.
    QComboBox withNull;
    AddCodeItems(&withNull, QVariant(), items);
    ASSERT_EQ(withNull.count(), 3);
    EXPECT_TRUE(withNull.itemText(0).isEmpty());
    EXPECT_FALSE(withNull.itemData(0).isValid());
    EXPECT_EQ(withNull.itemData(2).toString(), "2");
    QComboBox withEmpty;
    AddCodeItems(&withEmpty, QString(), items);
    ASSERT_EQ(withEmpty.count(), 3);
    EXPECT_EQ(withEmpty.itemData(0).typeId(), QMetaType::QString);
    EXPECT_TRUE(withEmpty.itemData(0).toString().isEmpty());
}

TEST(ContrattiWidgets, RowDialogFromControl)
{
    test::ensureApp();
    test::TestDb t;
    db::DataSet ds(t.db, *t.tr);
    ds.setSelectSql(QStringLiteral("select * from UFFICI where UFFICIO_ID < 0"));
    ds.setTable(QStringLiteral("UFFICI"), QStringLiteral("UFFICIO_ID"));
    ds.open();
    QDialog dlg;
    QPushButton b;
    bool enabledWhileRunning = true;
    // A prepare step that gives up: nothing is shown, nothing stays.
    EXPECT_FALSE(RunRowDialogFrom(&b, {&ds, &dlg, RowRun::Append,
                                       [&] {
                                           enabledWhileRunning = b.isEnabled();
                                           return false;
                                       },
                                       {}}));
    EXPECT_FALSE(enabledWhileRunning);
    EXPECT_TRUE(b.isEnabled());
    EXPECT_TRUE(ds.isEmpty());
    // One that fails: the control is enabled again all the same.
    EXPECT_THROW(RunRowDialogFrom(&b, {&ds, &dlg, RowRun::Append,
                                       []() -> bool { throw std::runtime_error("prepare"); }, {}}),
                 std::runtime_error);
    EXPECT_TRUE(b.isEnabled());
    EXPECT_TRUE(ds.isEmpty());
}
