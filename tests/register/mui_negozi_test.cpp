// The deal groups and deals of a telematic contract in the contract editor,
// on a real database: the first group made when the registration page is
// shown, a deal with its danti and aventi causa and a tax line, the checks
// of the three dialogs, cancelled dialogs leaving no rows behind, group
// numbering after a delete, and the choice between the single-group and
// the multi-group view. Screenshots of the editor and of each dialog go to
// $QRV_SHOTS when it is set.
#include "contratti_editor_fixture.h"
#include "register/mui/MuiGruppiNegoziPage.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"
#include "register/mui/TdlgMUINegozi.h"
#include "register/mui/TdlgMUINegoziTass.h"
#include "register/mui/TdlgSelectSoggNegoziMUI.h"
#include "support/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace qrv;

namespace {

const QString kHeading = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r");

int count(const QString& sql, const QVariantMap& p = {}) { return test::scalar(sql, p).toInt(); }

class MuiNegozi : public test::EditorTest {
protected:
    void SetUp() override
    {
        test::EditorTest::SetUp();
        const int ente = test::insertSoggetto("ENTE", "COMUNE DI SIENA", {{"COD_FIS", "00050800523"}});
        const int ditta = test::insertSoggetto("AZIENDA", "EDILNORD SRL", {{"COD_FIS", "01234567890"}});
        contratto = editContratto(test::readyRow(), test::secretaryOf(segretario));
        for (int s : {ente, ditta})
            test::linkContrattoSoggetto(contratto, s);
        ds().setValue("MUI_ATTO_DESCR_C128T", "ATTO PUBBLICO AMMINISTRATIVO");
    }
    TdlgContratti& showRegistration()
    {
        TdlgContratti& e = show();
        e.resize(1180, 820);
        e.SelectSection(Section::RegLiq);
        return e;
    }
    // Picker scripts: tick these rows and save.
    static std::function<int(QDialog&)> pick(QList<int> rows, const QString& shot = {})
    {
        return [=](QDialog& d) {
            auto& p = static_cast<TdlgSelectSoggNegoziMUI&>(d);
            for (int r : rows)
                p.SetSelected(r, true);
            if (!shot.isEmpty()) {
                p.show();
                test::saveScreenshot(&p, shot);
            }
            return int(QDialog::Accepted);
        };
    }
    // A deal with code 7003, a dante and an avente causa, saved.
    std::function<int(QDialog&)> simpleDeal()
    {
        return [this](QDialog& d) {
            auto& n = static_cast<TdlgMUINegozi&>(d);
            n.show();
            n.cbNegozioCod->setCurrentIndex(n.cbNegozioCod->findData("7003"));
            env.ui.dialogScripts.push_back(pick({0}));
            n.AggiungiSoggetto("D");
            env.ui.dialogScripts.push_back(pick({1}));
            n.AggiungiSoggetto("A");
            n.CheckNegozio();
            return n.result();
        };
    }
    int groups() { return count("select count(*) from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :C", {{"C", contratto}}); }
    int deals()
    {
        return count("select count(*) from MUI_NEGOZI N join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = "
                     "N.MUI_GRUPPI_NEGOZI_ID where G.CONTRATTO_ID = :C",
                     {{"C", contratto}});
    }
    int contratto = 0;
};

} // namespace

TEST_F(MuiNegozi, FirstGroupAndADealWithItsPartiesAndTaxLine)
{
    TdlgContratti& e = showRegistration();
    EXPECT_EQ(e.CurrentPageTitle(), "Registrazione e Liquidazione");
    ASSERT_EQ(groups(), 1);
    EXPECT_EQ(count("select CODICE_PROGR from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :C", {{"C", contratto}}), 1);
    EXPECT_FALSE(e.pgRegLiq->MultiGroupView());
    ASSERT_TRUE(e.pgRegLiq->Embedded());
    TdlgMUIGruppiNegozi* group = e.pgRegLiq->Embedded();
    EXPECT_FALSE(group->pnlHeader->isVisible());
    EXPECT_FALSE(group->pnlButtons->isVisible());
    // Showing the page again makes no second group.
    e.SelectSection(Section::DatiGenerali);
    e.SelectSection(Section::RegLiq);
    EXPECT_EQ(groups(), 1);

    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& n = static_cast<TdlgMUINegozi&>(d);
        n.show();
        // A code and no party is refused.
        n.cbNegozioCod->setCurrentIndex(n.cbNegozioCod->findData("7003"));
        EXPECT_EQ(n.cbNegozioDescr->currentData().toString(), "7003");
        EXPECT_FALSE(n.CheckNegozio());
        EXPECT_EQ(env.ui.lastText(), kHeading + "\rInserire almeno un soggetto DANTI/AVENTI causa");
        EXPECT_EQ(env.ui.shown.back().title, "Informazioni");
        // The same party twice as dante causa is added once, and once more
        // as avente causa.
        env.ui.dialogScripts.push_back(pick({0}, "mui_select_soggetti"));
        n.AggiungiSoggetto("D");
        env.ui.dialogScripts.push_back(pick({0, 1}));
        n.AggiungiSoggetto("D");
        env.ui.dialogScripts.push_back(pick({0}));
        n.AggiungiSoggetto("A");
        EXPECT_EQ(MuiNegoziDaDataSet("D")->recordCount(), 2);
        EXPECT_EQ(MuiNegoziDaDataSet("A")->recordCount(), 1);
        MuiNegoziDaDataSet("D")->first();
        EXPECT_EQ(MuiNegoziDaDataSet("D")->asString("LK_SOGGETTO"), "COMUNE DI SIENA");
        // A tax line of 0 is refused; the rate may stay empty.
        env.ui.dialogScripts.push_back([&](QDialog& td) {
            auto& t = static_cast<TdlgMUINegoziTass&>(td);
            t.show();
            EXPECT_FALSE(t.CheckTributo());
            EXPECT_EQ(env.ui.lastText(), kHeading + "\rCODICE TRIBUTO campo obligatorio\rIMPORTO campo obligatorio");
            t.cbCodiceTributo->setCurrentIndex(t.cbCodiceTributo->findData("9814"));
            t.eImposta->setValue(200);
            test::saveScreenshot(&t, "mui_negozio_tass");
            EXPECT_TRUE(t.CheckTributo());
            return t.result();
        });
        EXPECT_TRUE(n.AggiungiTributo());
        test::saveScreenshot(&n, "mui_negozio");
        EXPECT_TRUE(n.CheckNegozio());
        return n.result();
    });
    ASSERT_TRUE(group->AggiungiNegozio());
    EXPECT_EQ(deals(), 1);
    const int n = MuiNegoziDataSet()->asInt("MUI_NEGOZIO_ID");
    EXPECT_EQ(count("select count(*) from MUI_NEGOZI_DA where MUI_NEGOZIO_ID = :N and TIPO_DA = 'D'", {{"N", n}}), 2);
    EXPECT_EQ(count("select count(*) from MUI_NEGOZI_DA where MUI_NEGOZIO_ID = :N and TIPO_DA = 'A'", {{"N", n}}), 1);
    EXPECT_EQ(test::scalar("select IMPOSTA from MUI_NEGOZI_TASS where MUI_NEGOZIO_ID = :N", {{"N", n}}).toDouble(), 200.0);
    EXPECT_EQ(dm->MUIGetCountSoggettiDA("D", contratto), 2);
    test::saveScreenshot(&e, "contratto_arc_registrazione");
    e.SelectSection(Section::DatiGenerali);
    test::saveScreenshot(&e, "contratto_arc_dati_generali");

    // One avente causa alone passes the deal's check.
    EXPECT_TRUE(CheckNegozioLines("7003", 0, 1).isEmpty());
    EXPECT_EQ(CheckTributoLines("9802", 0.01), QStringList());
}

TEST_F(MuiNegozi, CancelledDialogsLeaveNoRows)
{
    TdlgContratti& e = showRegistration();
    TdlgMUIGruppiNegozi* group = e.pgRegLiq->Embedded();
    ASSERT_TRUE(group);
    const auto rowsOfDeals = [&] {
        return count("select count(*) from MUI_NEGOZI_DA") + count("select count(*) from MUI_NEGOZI_TASS") +
               count("select count(*) from MUI_NEGOZI");
    };
    // A new deal whose parties and tax line were posted, then "Annulla".
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& n = static_cast<TdlgMUINegozi&>(d);
        n.show();
        n.cbNegozioCod->setCurrentIndex(0);
        env.ui.dialogScripts.push_back(pick({0, 1}));
        n.AggiungiSoggetto("D");
        env.ui.dialogScripts.push_back([](QDialog& td) {
            auto& t = static_cast<TdlgMUINegoziTass&>(td);
            t.show();
            t.cbCodiceTributo->setCurrentIndex(0);
            t.eImposta->setValue(45);
            t.CheckTributo();
            return t.result();
        });
        n.AggiungiTributo();
        EXPECT_EQ(count("select count(*) from MUI_NEGOZI_DA"), 2);
        n.bAnnulla->click();
        return n.result();
    });
    EXPECT_FALSE(group->AggiungiNegozio());
    EXPECT_EQ(rowsOfDeals(), 0);
    EXPECT_EQ(MuiNegoziDataSet()->recordCount(), 0);

    // An existing deal edited and cancelled keeps its earlier parties only.
    env.ui.dialogScripts.push_back(simpleDeal());
    ASSERT_TRUE(group->AggiungiNegozio());
    const int before = rowsOfDeals();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& n = static_cast<TdlgMUINegozi&>(d);
        n.show();
        env.ui.dialogScripts.push_back(pick({1}));
        n.AggiungiSoggetto("D");
        n.reject();
        return n.result();
    });
    EXPECT_FALSE(group->ModificaNegozio());
    EXPECT_EQ(rowsOfDeals(), before);
    EXPECT_EQ(MuiNegoziDaDataSet("D")->recordCount(), 1);

    // A cancelled tax line inside a saved deal: nothing of it stays.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& n = static_cast<TdlgMUINegozi&>(d);
        n.show();
        env.ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
        EXPECT_FALSE(n.AggiungiTributo());
        n.CheckNegozio();
        return n.result();
    });
    EXPECT_TRUE(group->ModificaNegozio());
    EXPECT_EQ(rowsOfDeals(), before);
}

TEST_F(MuiNegozi, GroupsNumberingAndViews)
{
    TdlgContratti& e = showRegistration();
    MuiGruppiNegoziPage* page = e.pgRegLiq;
    ASSERT_EQ(groups(), 1);
    page->cbFlagGruppi->click();
    EXPECT_TRUE(page->MultiGroupView());
    EXPECT_FALSE(page->Embedded());
    EXPECT_EQ(ds().asString("FLAG_MUI_GRUPPI_NEGOZI"), "S");

    // A group without deals is refused; with one it is saved as number 2.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& g = static_cast<TdlgMUIGruppiNegozi&>(d);
        g.show();
        EXPECT_EQ(g.eGruppoId->text(), "N000002");
        EXPECT_TRUE(g.pnlHeader->isVisible());
        EXPECT_FALSE(g.CheckGruppo());
        EXPECT_EQ(env.ui.lastText(), kHeading + "\rInserire almeno un negozio nel gruppo selezionato;");
        env.ui.dialogScripts.push_back(simpleDeal());
        EXPECT_TRUE(g.AggiungiNegozio());
        g.eValore->setValue(1500);
        test::saveScreenshot(&g, "mui_gruppo_negozi");
        EXPECT_TRUE(g.CheckGruppo());
        return g.result();
    });
    ASSERT_TRUE(page->AggiungiGruppo());
    // A third group, then one cancelled with a deal inside: nothing of it stays.
    for (bool keep : {true, false}) {
        env.ui.dialogScripts.push_back([&, keep](QDialog& d) {
            auto& g = static_cast<TdlgMUIGruppiNegozi&>(d);
            g.show();
            env.ui.dialogScripts.push_back(simpleDeal());
            g.AggiungiNegozio();
            if (keep)
                g.CheckGruppo();
            else
                g.bAnnulla->click();
            return g.result();
        });
        EXPECT_EQ(page->AggiungiGruppo(), keep);
    }
    EXPECT_EQ(groups(), 3);
    EXPECT_EQ(deals(), 2);
    EXPECT_EQ(count("select count(*) from MUI_NEGOZI_DA"), 4);
    test::saveScreenshot(&e, "contratto_arc_gruppi");

    // Deleting group 2 of 3 removes it and its deals; the next is number 4.
    db::DataSet* gruppi = MuiGruppiNegoziDataSet();
    ASSERT_TRUE(gruppi->locate("CODICE_PROGR", 2));
    env.ui.answers = {ui::Answer::Yes};
    page->RimuoviGruppo();
    EXPECT_EQ(env.ui.lastText(), "Eliminare il reggruppamento di negozi selezionato?");
    EXPECT_EQ(groups(), 2);
    EXPECT_EQ(deals(), 1);
    EXPECT_EQ(dm->Contratti_MUIGruppi_Num(contratto), 4);

    // Clearing the flag with two groups keeps the list.
    page->cbFlagGruppi->click();
    EXPECT_EQ(ds().asString("FLAG_MUI_GRUPPI_NEGOZI"), "N");
    EXPECT_TRUE(page->MultiGroupView());
    EXPECT_TRUE(IsMultiGroupView(false, 2));
    EXPECT_FALSE(IsMultiGroupView(false, 1));
}
