// A date typed that does not exist (31/02/2025) is told as a date that is
// not valid, not as a date left empty, in every data-entry dialog with a
// date field; the field keeps what was typed and the dialog stays open.

#include "core/db/DataSet.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "support/TdmEnv.h"
#include "support/Typing.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qrv;

namespace {

struct Case {
    const char* window;
    std::function<db::DataSet*()> dataSet;
    std::function<std::unique_ptr<PersonDialog>(db::DataSet*)> make;
};

} // namespace

TEST(DateFields, AnImpossibleDateIsToldAsNotValidAndKept)
{
    test::TdmEnv env;
    env.loginAs(QStringLiteral("A"));
    const Case cases[] = {
        {"TdlgPrivati", [] { return dm->IBttPrivati; },
         [](db::DataSet* ds) -> std::unique_ptr<PersonDialog> { return std::make_unique<TdlgPrivati>(ds); }},
        {"TdlgSegretari", [] { return dm->IBttSegretari; },
         [](db::DataSet* ds) -> std::unique_ptr<PersonDialog> { return std::make_unique<TdlgSegretari>(ds); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        db::DataSet* ds = c.dataSet();
        if (!ds->isActive())
            ds->open();
        ds->append();
        std::unique_ptr<PersonDialog> dlg = c.make(ds);
        dlg->show();
        test::typeKeys(dlg->deDataNascita->lineEdit(), QStringLiteral("31022025"));
        env.ui.clear();
        dlg->bSalva->click();
        EXPECT_EQ(dlg->result(), 0) << "the dialog stays open";
        ASSERT_EQ(env.ui.shown.size(), 1u);
        const QString text = env.ui.shown[0].text;
        EXPECT_TRUE(text.contains(QStringLiteral("\rCampo DATA DI NASCITA: data non valida"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Campo DATA DI NASCITA obbligatorio"))) << text.toStdString();
        EXPECT_EQ(dlg->deDataNascita->lineEdit()->text(), QStringLiteral("31/02/2025"));
        EXPECT_FALSE(dlg->deDataNascita->lineEdit()->toolTip().isEmpty());

        // A real date passes this check; an empty one is told as missing.
        dlg->deDataNascita->clear();
        env.ui.clear();
        dlg->bSalva->click();
        ASSERT_FALSE(env.ui.shown.empty());
        EXPECT_TRUE(env.ui.shown[0].text.contains(QStringLiteral("Campo DATA DI NASCITA obbligatorio")));
        EXPECT_TRUE(InvalidDateLines(dlg.get()).isEmpty());
        test::typeKeys(dlg->deDataNascita->lineEdit(), QStringLiteral("28022025"));
        EXPECT_TRUE(InvalidDateLines(dlg.get()).isEmpty());
        dlg->hide();
        ds->cancel();
    }
}
