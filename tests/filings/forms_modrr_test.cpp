// The Mod. RR requests on a real database: the list query with its filters
// and the profile restriction, the renumbering of the acts against the
// unique order number, the act and request checks, and a request made from
// the docked list with acts picked from two contracts, renumbered after a
// removal; pictures of the list, the editor and the act dialog.
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TdlgModRR.h"
#include "filings/forms/TdlgModRRItems.h"
#include "filings/forms/TfrmModRR.h"
#include "filings/mui/TdlgSelectContratti.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contratti_fixture.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"
#include "shell/WorkspaceRegistry.h"

#include <memory>

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <gtest/gtest.h>

using namespace qrv;
using ui::Answer;

namespace {

// Each test puts requests and acts straight into the tables, runs the request functions or the
// real windows on them, and reads the outcome back with SQL. The helpers all work in
// dm->Transaction, so a row one of them inserts is visible to the next without a commit between.
// Where a dialog would wait for a user, a function queued in env.ui.dialogScripts receives it,
// works on its widgets and returns its result code, while env.ui.answers supplies the replies to
// questions.
QVariant scalar(const QString& sql, const QVariantMap& p = {})
{
    return db::Query::scalar(dm->Database, dm->Transaction, sql, p);
}

// The events are processed between show and the picture so that the pending layout and paint work
// is done when the widget is captured.
void shot(QWidget& w, const QString& name)
{
    w.show();
    QCoreApplication::processEvents();
    test::saveScreenshot(&w, name);
}

// The key is drawn from the generator before the insert because the caller needs it back. Only the
// state, date, user and office are filled; the applicant and address columns stay null, so such a
// row would not pass the request check.
int insertRR(int utente, int ufficio)
{
    const int id = scalar("select gen_id(GEN_MODRR_ID, 1) from RDB$DATABASE").toInt();
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MODRR (MODRR_ID, STATO, DATA_COMPILAZIONE, UTENTE_ID, UFFICIO_ID) "
                    "values (:I, 'B', current_date, :U, :F)",
                    {{"I", id}, {"U", utente}, {"F", ufficio}});
    return id;
}

// No CONTRATTO_ID is written, so the act counts as typed by hand and not as taken from a contract.
// The order number goes in as given, 0 and gaps included, which is what the renumbering tests
// need.
void insertAct(int rr, QVariant nord, const QString& num, double importo)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD, DATA, NUMERO_CONTRATTO, IMPORTO_REGISTRO) "
                    "values (gen_id(GEN_MODRR_ITEMS_ID, 1), :R, :N, date '2024-01-02', :C, :A)",
                    {{"R", rr}, {"N", nord}, {"C", num}, {"A", importo}});
}

// Pairs each order number with its contract number, so one comparison shows both the numbering and
// which act holds which number. An act with an empty contract number appears as "2:".
QStringList numbersInOrder(int rr)
{
    db::Query q(dm->Database, dm->Transaction,
                "select NORD, NUMERO_CONTRATTO from MODRR_ITEMS where MODRR_ID = :R order by NORD");
    q.bind("R", rr).execute();
    QStringList out;
    while (q.next())
        out << QString::number(q.value(0).toInt()) + ":" + q.value(1).toString();
    return out;
}

// Needs no fixture, because only the SQL text and its parameters are examined and nothing is
// executed.
TEST(ModRRQuery, FiltersAndProfiles)
{
    struct {
        const char* stato;
        int utente, ufficio;
        const char* profile;
        // Each condition listed here binds one parameter of its own, so the length of the list is
        // also the expected number of parameters.
        QStringList conditions;
    } cases[] = {
        {"", 0, 0, "A", {}},
        {"B", 3, 4, "S", {"RR.STATO = :STATO", "RR.UTENTE_ID = :UTENTE", "RR.UFFICIO_ID = :UFFICIO"}},
        {"", 3, 0, "O", {"RR.UTENTE_ID = :UTENTE", "RR.UTENTE_ID = :LOGGED"}},
        {"C", 0, 0, "D", {"RR.STATO = :STATO", "UU.UTENTE_ID = :LOGGED"}},
    };
    for (const auto& c : cases) {
        // The logged user is 9 and the user filter is 3, so a mix-up of :UTENTE and :LOGGED would
        // show in the value checked below.
        const ModRRQuery q = BuildModRRQuery(c.stato, c.utente, c.ufficio, 9, c.profile);
        EXPECT_TRUE(q.sql.startsWith("select RR.*")) << q.sql.toStdString();
        // The key after the date gives requests compiled on the same day a fixed order, the latest
        // key first.
        EXPECT_TRUE(q.sql.endsWith("order by RR.DATA_COMPILAZIONE desc, RR.MODRR_ID desc"));
        for (const QString& cond : c.conditions)
            EXPECT_TRUE(q.sql.contains(cond)) << c.profile << " " << cond.toStdString();
        // The count catches what the text search cannot: a condition that should be absent. With
        // no state, user 0, office 0 and profile "A" it must be 0, so a zero filter binds nothing.
        EXPECT_EQ(q.params.size(), c.conditions.size()) << c.profile;
        if (QLatin1String(c.profile) == "O" || QLatin1String(c.profile) == "D") {
            EXPECT_EQ(q.params.value("LOGGED").toInt(), 9);
        }
    }
}

class ModRRTest : public ::testing::Test {
protected:
    // The order matters: the setting is stored before LoadParams reads the parameters, and the
    // offices are committed before the tables are opened.
    void SetUp() override
    {
        test::ensureApp();
        env.loginAs(QStringLiteral("A"), 1);
        test::insertUfficio(1, QStringLiteral("UFFICIO CONTRATTI"));
        test::insertUfficio(2, QStringLiteral("UFFICIO TECNICO"));
        test::setConf(QStringLiteral("UFF_REG_DENOM"), QStringLiteral("UFFICIO DI SIENA"));
        dm->Transaction.commitRetaining();
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        // The filters are globals and outlive a test, so they are cleared here to keep one test's
        // choice out of the next one's list.
        FilterUtenteID = 0;
        FilterModRRUfficioID = 0;
    }
    test::TdmEnv env;
};

// Request "mine" belongs to user 1 in office 1 and "other" to user 2 in office 2. Asking for user
// 2 while logged in as operator 1 demands both users of the same row, so no row is left.
TEST_F(ModRRTest, OperatorAndManagerSeeOnlyTheirRequests)
{
    const int mine = insertRR(1, 1), other = insertRR(2, 2);
    test::linkUtenteUfficio(3, 2);
    env.loginAs("O", 1, "OPE");
    ASSERT_TRUE(ModRROpen("", 2, 0));  // the user filter cannot widen it
    EXPECT_EQ(ModRRDataSet()->recordCount(), 0);
    ASSERT_TRUE(ModRROpen("", 0, 0));
    ASSERT_EQ(ModRRDataSet()->recordCount(), 1);
    EXPECT_EQ(ModRRDataSet()->asInt("MODRR_ID"), mine);
    // User 3 compiled neither request. The one row comes from the link to office 2 made above,
    // which shows that a manager's view follows the office and not the author.
    env.loginAs("D", 3, "DIR");
    ASSERT_TRUE(ModRROpen("", 0, 0));
    ASSERT_EQ(ModRRDataSet()->recordCount(), 1);
    EXPECT_EQ(ModRRDataSet()->asInt("MODRR_ID"), other);
    EXPECT_EQ(ModRRDataSet()->asString("LK_UFFICIO"), "UFFICIO TECNICO");
}

// The numbers 0, 1, 3, 7 become 1, 2, 3, 4. Since the order number is unique within a request,
// writing 1 to "A" while "B" still holds 1 would fail, so the updates must avoid such a meeting on
// the way.
TEST_F(ModRRTest, RenumberingNeverCollidesAndKeepsTheOrder)
{
    const int rr = insertRR(1, 1);
    insertAct(rr, 0, "A", 1);  // a number that could not be read once
    insertAct(rr, 1, "B", 1);
    insertAct(rr, 3, "C", 1);
    insertAct(rr, 7, "D", 1);
    // The result is the number of acts changed: 0 to 1, 1 to 2 and 7 to 4.
    EXPECT_EQ(ModRRRenumber(rr), 3);  // "C" keeps 3
    EXPECT_EQ(numbersInOrder(rr), (QStringList{"1:A", "2:B", "3:C", "4:D"}));
    // A second run finds the numbers already consecutive and changes nothing.
    EXPECT_EQ(ModRRRenumber(rr), 0);
    // With acts 1 to 4 the next free number is 5; a request without acts starts at 1.
    EXPECT_EQ(*ModRR_Get_Num_Ord(rr), 5);
    EXPECT_EQ(*ModRR_Get_Num_Ord(rr + 1000), 1);
}

TEST_F(ModRRTest, ChecksOfTheActAndOfTheRequest)
{
    // An empty map stands for an act with nothing entered, and the complaints come in this fixed
    // order.
    EXPECT_EQ(CheckModRRItemLines({}), (QStringList{"NUMERO ORDINE non valido;", "DATA campo obligatorio;",
                                                    "NUMERO REPERTORIO campo obligatorio;",
                                                    "IMPORTO REGISTRO campo obligatorio;"}));
    const int rr = insertRR(1, 1);
    // The heading is complete, so the complaints that follow can only concern the acts. The acts
    // themselves are not in the map: the check finds them by MODRR_ID.
    QVariantMap row{{"MODRR_ID", rr}, {"UTENTE_ID", 1}, {"UFFICIO_ID", 1}, {"UFFICIO", "SIENA"},
                    {"RICHIEDENTE", "ROSSI MARIO"}, {"CITTA", "SIENA"}, {"PROV", "SI"}, {"CAP", "53100"},
                    {"INDIRIZZO", "PIAZZA"}, {"CODFIS", "RSSMRA"}};
    EXPECT_EQ(CheckModRR(row), "Sono state rilevate le seguenti segnalazioni:\r\r"
                               "Almeno un atto deve essere inserito nella richiesta;");
    insertAct(rr, 1, "10", 5);
    // An empty number and an amount of 0 both count as missing. This act is stored as 3 but
    // reported as "Num ord. 2", because the acts are renumbered before the messages are made.
    insertAct(rr, 3, "", 0);
    insertAct(rr, 7, "12", 6);
    const QString text = CheckModRR(row);
    EXPECT_EQ(text, "Sono state rilevate le seguenti segnalazioni:\r\r"
                    "\rNum ord. 2: NUM. REPERTORIO/CONTROPARTE campo obbligatorio;"
                    "\rNum ord. 2: IMPORTO REGISTRO campo obbligatorio;\r" + QString(58, '-'));
    // The renumbering stays although the check failed.
    EXPECT_EQ(numbersInOrder(rr), (QStringList{"1:10", "2:", "3:12"}));
}

// The outer script is queued before Nuovo opens the editor and runs inside that call. Scripts for
// dialogs opened from the editor go to the front of the queue, so the next dialog takes them.
TEST_F(ModRRTest, RequestFromTheListWithActsOfTwoContractsRenumberedAfterRemoval)
{
    test::ContrattoRow c;
    c.anno = GestYear;
    c.numero = "501";
    c.data = QDate(GestYear, 2, 3);
    c.stato = "C";
    const int c1 = test::insertContratto(c);
    c.numero = "502";
    c.data = QDate(GestYear, 2, 4);
    const int c2 = test::insertContratto(c);
    dm->Transaction.commitRetaining();

    TfrmModRR frm;
    frm.resize(1000, 500);
    frm.OpenData();
    env.ui.dialogScripts.push_back([&](QDialog& dd) {
        // A cast to a reference throws when another dialog has opened, so a script cannot go on
        // with the wrong window.
        auto& d = dynamic_cast<TdlgModRR&>(dd);
        db::DataSet* rr = ModRRDataSet();
        // The defaults of a new request: state "B", today, the logged user, and the office name
        // from the UFF_REG_DENOM setting.
        EXPECT_EQ(rr->asString("STATO"), "B");
        EXPECT_EQ(rr->asDate("DATA_COMPILAZIONE"), QDate::currentDate());
        EXPECT_EQ(rr->asInt("UTENTE_ID"), 1);
        EXPECT_EQ(d.eUfficio->text(), "UFFICIO DI SIENA");
        // Two contracts from the register.
        env.ui.dialogScripts.push_front([&](QDialog& pd) {
            auto& p = dynamic_cast<TdlgSelectContratti&>(pd);
            db::DataSet* list = p.list();
            // The rows are found by key, so the test does not depend on how the list is sorted.
            // Select adds to the selection; a clearing flag would leave just the last match.
            for (int r = 0; r < list->recordCount(); ++r) {
                const int id = list->valueAt(r, list->fieldIndex("CONTRATTO_ID")).toInt();
                if (id == c1 || id == c2)
                    p.grid->selectionModel()->select(p.grid->model()->index(r, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            return int(QDialog::Accepted);
        });
        EXPECT_TRUE(d.SelezionaAtti());
        db::DataSet* items = ModRRItemsDataSet();
        EXPECT_EQ(items->recordCount(), 2);
        // A typed act: 3.
        env.ui.dialogScripts.push_front([&](QDialog& ad) {
            auto& a = dynamic_cast<TdlgModRRItems&>(ad);
            // Two acts are present, so the dialog proposes 3.
            EXPECT_EQ(a.eNord->value(), 3);
            EXPECT_EQ(a.lblImportato->text(), "Record non importato");
            a.eData->setDate(QDate(2024, 5, 6));
            a.eNumero->setText("CONTROPARTE X");
            a.eImporto->setValue(200);
            a.CheckAndClose();
            // Returning the dialog's own result, and not a fixed Accepted, makes a refused check
            // show up as a failed AggiungiAtto.
            return a.result();
        });
        EXPECT_TRUE(d.AggiungiAtto());
        EXPECT_EQ(items->recordCount(), 3);
        // An imported act: date and number locked; its amount entered; a
        // number another act has is refused.
        items->first();
        env.ui.dialogScripts.push_front([&](QDialog& ad) {
            auto& a = dynamic_cast<TdlgModRRItems&>(ad);
            EXPECT_EQ(a.lblImportato->text(), "Record importato");
            EXPECT_FALSE(a.eNumero->isEnabled());
            a.eImporto->setValue(168);
            // Number 2 belongs to the other picked contract. The refusal leaves the dialog open,
            // so the script can put 1 back and close it normally.
            a.eNord->setValue(2);
            EXPECT_FALSE(a.CheckAndClose());
            EXPECT_EQ(env.ui.lastText(), "NUMERO ORDINE già presente.");
            a.eNord->setValue(1);
            shot(a, "modrr_item");
            a.CheckAndClose();
            return a.result();
        });
        EXPECT_TRUE(d.ModificaAtto());
        // The second imported act has no amount: the save fails and says which.
        d.eRichiedente->setText("ROSSI MARIO");
        d.eCitta->setText("SIENA");
        d.eProv->setText("SI");
        d.eCap->setText("53100");
        d.eIndirizzo->setText("PIAZZA DEL CAMPO");
        d.eCodFis->setText("RSSMRA70A01I726X");
        // The entry is looked up by the office key held as item data, not by its position or name.
        d.cbUfficio->setCurrentIndex(d.cbUfficio->findData(1));
        // The acts now have amounts 168, none and 200, so act 2 alone is reported.
        EXPECT_FALSE(d.Salva());
        EXPECT_TRUE(env.ui.lastText().contains("Num ord. 2: IMPORTO REGISTRO campo obbligatorio;"));
        // Remove it: the acts become 1, 2.
        items->locate("NORD", 2);
        env.ui.answers = {Answer::Yes};
        EXPECT_TRUE(d.RimuoviAtto());
        shot(d, "modrr_editor");
        EXPECT_TRUE(d.Salva());
        return d.result();
    });
    const int key = frm.Nuovo();
    ASSERT_GT(key, 0);
    // Contract 502 is gone and the typed act has moved from 3 to 2.
    EXPECT_EQ(numbersInOrder(key), (QStringList{"1:501", "2:CONTROPARTE X"}));
    // A picked act keeps the key of its contract, not just a copy of its number.
    EXPECT_EQ(scalar("select count(*) from MODRR_ITEMS where MODRR_ID = :R and CONTRATTO_ID = :C", {{"R", key}, {"C", c1}})
                  .toInt(),
              1);
    EXPECT_EQ(scalar("select RICHIEDENTE from MODRR where MODRR_ID = :R", {{"R", key}}).toString(), "ROSSI MARIO");
    shot(frm, "modrr_list");

    // A new request cancelled with "Annulla" and No leaves nothing behind.
    const int acts = scalar("select count(*) from MODRR_ITEMS").toInt();
    env.ui.dialogScripts.push_back([&](QDialog& dd) {
        auto& d = dynamic_cast<TdlgModRR&>(dd);
        env.ui.dialogScripts.push_front([&](QDialog& ad) {
            auto& a = dynamic_cast<TdlgModRRItems&>(ad);
            a.eData->setDate(QDate(2024, 5, 6));
            a.eNumero->setText("Y");
            a.eImporto->setValue(1);
            a.CheckAndClose();
            return a.result();
        });
        EXPECT_TRUE(d.AggiungiAtto());
        // The act was already accepted in its own dialog, so answering No has to discard that row
        // along with the request's heading.
        env.ui.answers = {Answer::No};
        d.reject();
        EXPECT_EQ(env.ui.shown.back().text, "Salvare le modifiche del modello RR?");
        return d.result();
    });
    // A cancelled request gives key 0, and the act and request counts are those from before.
    EXPECT_EQ(frm.Nuovo(), 0);
    EXPECT_EQ(scalar("select count(*) from MODRR_ITEMS").toInt(), acts);
    EXPECT_EQ(scalar("select count(*) from MODRR").toInt(), 1);
}

// Both requests have the same user and differ only in office. The list is created by name through
// the registry, as the shell would, and the cast proves that the name leads to this frame.
TEST_F(ModRRTest, TheRequestNodesDockTheRequestListFilteredByOffice)
{
    insertRR(1, 1);
    const int tecnico = insertRR(1, 2);
    std::unique_ptr<ui::ListFrame> frame(WorkspaceRegistry::instance().create(QStringLiteral("frmModRR"), nullptr));
    auto* list = dynamic_cast<TfrmModRR*>(frame.get());
    ASSERT_NE(list, nullptr);
    FilterModRRUfficioID = 2;  // what the office node of the tree sets
    // The filter takes effect when the list is opened, so each change of the global needs another
    // OpenData. Filter 0 shows the requests of both offices.
    list->OpenData();
    ASSERT_EQ(ModRRDataSet()->recordCount(), 1);
    EXPECT_EQ(ModRRDataSet()->asInt("MODRR_ID"), tecnico);
    FilterModRRUfficioID = 0;
    list->OpenData();
    EXPECT_EQ(ModRRDataSet()->recordCount(), 2);
}

} // namespace
