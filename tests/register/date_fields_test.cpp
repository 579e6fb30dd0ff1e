// A date typed that does not exist (31/02/2025) is told as a date that is
// not valid, not as a date left empty nor as no date at all, in every
// window that takes a date: the registries' data-entry dialogs, the
// register's print options and the new-contract wizard. The field keeps what
// was typed and the window stays where it was.

#include "core/db/DataSet.h"
#include "core/dm/Tdm.h"
#include "core/settings/ConfManager.h"
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "register/print/TdlgRegOptions.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "support/TdmEnv.h"
#include "support/Typing.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qrv;

namespace {

// A window opened on a date field: the action that checks the field,
// whether the window went on past the check (saved, printed, next step),
// and what closes it.
struct Screen {
    std::shared_ptr<QWidget> window;
    NullableDateEdit* date = nullptr;
    std::function<void()> submit;
    std::function<bool()> wentOn;
    std::function<void()> close;
};

struct Case {
    const char* window;
    const char* line;     // what the impossible date gives
    const char* missing;  // what an empty date gives, when it gives anything
    std::function<Screen()> open;
};

template <typename Dialog>
Screen personDialog(db::DataSet* ds)
{
    if (!ds->isActive())
        ds->open();
    ds->append();
    auto dlg = std::make_shared<Dialog>(ds);
    Dialog* d = dlg.get();
    return {dlg, d->deDataNascita, [d] { d->bSalva->click(); }, [d] { return d->result() != 0; },
            [ds] { ds->cancel(); }};
}

Screen printOptions(NullableDateEdit* TdlgRegOptions::*field)
{
    auto dlg = std::make_shared<TdlgRegOptions>();
    TdlgRegOptions* d = dlg.get();
    d->edStipulaInizio->setDate(QDate(2025, 1, 1));
    d->edStipulaFine->setDate(QDate(2025, 12, 31));
    return {dlg, d->*field, [d] { d->bStampa->click(); },
            [d] { return d->result() == QDialog::Accepted || !d->isVisible(); }, {}};
}

Screen wizard()
{
    InitWizard(ContrattiWizard(), 2025, QStringLiteral("12"));
    auto dlg = std::make_shared<TdlgContrattiWizard>(ContrattiWizard());
    TdlgContrattiWizard* d = dlg.get();
    d->LoadFromTables();
    d->ShowWizardStep(0);
    d->eImponibile->setValue(15000.5);
    return {dlg, d->eDataContratto, [d] { d->bAvanti->click(); }, [d] { return d->pages->currentIndex() != 0; },
            [] { ContrattiWizard() = {}; }};
}

// Types the impossible date, asks the window to go on, then an empty date
// and a real one.
void check(test::TdmEnv& env, const Case& c, const Screen& s)
{
    s.window->show();
    s.date->clear();
    test::typeKeys(s.date->lineEdit(), QStringLiteral("31022025"));
    env.ui.clear();
    s.submit();
    EXPECT_FALSE(s.wentOn()) << "the window stays where it was";
    EXPECT_TRUE(s.window->isVisible());
    ASSERT_EQ(env.ui.shown.size(), 1u);
    const QString text = env.ui.shown[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Sono state rilevate le seguenti segnalazioni:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r") + QString::fromUtf8(c.line))) << text.toStdString();
    if (c.missing) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.missing))) << text.toStdString();
    }
    EXPECT_EQ(s.date->lineEdit()->text(), QStringLiteral("31/02/2025"));
    EXPECT_FALSE(s.date->lineEdit()->toolTip().isEmpty());

    // An empty date is told as missing where one is needed; a real
    // date passes this check.
    s.date->clear();
    if (c.missing) {
        env.ui.clear();
        s.submit();
        ASSERT_FALSE(env.ui.shown.empty());
        EXPECT_TRUE(env.ui.shown[0].text.contains(QString::fromUtf8(c.missing))) << env.ui.shown[0].text.toStdString();
    }
    EXPECT_TRUE(InvalidDateLines(s.window.get()).isEmpty());
    test::typeKeys(s.date->lineEdit(), QStringLiteral("28022025"));
    EXPECT_TRUE(InvalidDateLines(s.window.get()).isEmpty());
}

} // namespace

TEST(DateFields, AnImpossibleDateIsToldAsNotValidAndKept)
{
    test::TdmEnv env;
    env.loginAs(QStringLiteral("A"), 1);
    dm->OpenTables();
    dm->ConfManager->LoadParams();
    const Case cases[] = {
        {"TdlgPrivati", "Campo DATA DI NASCITA: data non valida", "Campo DATA DI NASCITA obbligatorio",
         [] { return personDialog<TdlgPrivati>(dm->IBttPrivati); }},
        {"TdlgSegretari", "Campo DATA DI NASCITA: data non valida", "Campo DATA DI NASCITA obbligatorio",
         [] { return personDialog<TdlgSegretari>(dm->IBttSegretari); }},
        // An empty "dal" or "al" is a period open on that side.
        {"TdlgRegOptions dal", "Campo DATA STIPULA DAL: data non valida", nullptr,
         [] { return printOptions(&TdlgRegOptions::edStipulaInizio); }},
        {"TdlgRegOptions al", "Campo DATA STIPULA AL: data non valida", nullptr,
         [] { return printOptions(&TdlgRegOptions::edStipulaFine); }},
        {"TdlgContrattiWizard", "Campo DATA STIPULA: data non valida", "Data stipula non impostata;", wizard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const Screen s = c.open();
        check(env, c, s);  // a case that fails stops itself, not the others
        s.window->hide();
        if (s.close)
            s.close();
    }
}
