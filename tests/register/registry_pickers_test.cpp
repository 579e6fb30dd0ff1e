// The place and revenue-office pickers against a real database: what each
// lists, the search (a quote character included), the tabs, cancelling,
// Enter in the search box and in the grid, and a list that cannot open.

#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/widgets/DataEntryDialog.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgComuniStatiEsteri.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSelectSoggetti.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"
#include "support/Typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QComboBox>
#include <QHeaderView>
#include <QToolButton>
#include <QTableView>
#include <gtest/gtest.h>

using namespace qrv;
using test::pressEnter;

namespace {

// Every value of a column in the picker's list.
QStringList column(PickerDialog& dlg, const char* field)
{
    // An empty list gives an empty result, because RowCount() is then 0 and the loop does not
    // start. Rows are read by index through valueAt, without a call to SetCurrentRow, so a script
    // can read the list first and choose its row afterwards.
    QStringList out;
    db::DataSet& ds = dlg.list();
    const int f = ds.fieldIndex(QString::fromLatin1(field));
    for (int r = 0; r < dlg.RowCount(); ++r)
        out << ds.valueAt(r, f).toString();
    return out;
}

// Types a search, presses Enter in the search box, and picks the first row
// with Enter in the grid; records what the list held.
std::function<int(QDialog&)> searchAndPick(const QString& text, QStringList* names, const char* nameField)
{
    // The script runs later, inside the Select... call, so the text is captured by value. The two
    // pointers are copied as well, and what they point at must still be alive then: a local of the
    // test and a string literal are.
    return [=](QDialog& d) {
        // The cast is unchecked, so queue this script just for calls that run a PickerDialog.
        auto& dlg = static_cast<PickerDialog&>(d);
        dlg.edSearch->setText(text);
        pressEnter(dlg.edSearch);
        // The list is read before Enter in the grid, while the dialog is still open. On an empty
        // list that Enter picks nothing and result() stays 0 (Rejected), which is how a search
        // without matches makes the Select... call return false.
        if (names)
            *names = column(dlg, nameField);
        pressEnter(dlg.grid);
        return d.result();
    };
}

// The caller supplies the key, so ids must differ within a test. tipo decides which tab lists the
// office; region, territorial code and start date are the same for each row. No commit is made
// here: a test that wants one calls commitRetaining itself.
void insertUffReg(int id, int tipo, const char* denom, const char* registro, const char* entrate, const char* prov)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into UFF_REG (UFF_REG_ID, DENOMINAZIONE, PROV, REGIONE, TIPO_UFF, CODICE_REGISTRO, "
                    "CODICE_ENTRATE, CODICE_TERRITORIALE, DATA_DAL) values (:ID, :D, :P, 'TOSCANA', :T, :R, :E, "
                    "'T1', '2001-01-01')",
                    {{"ID", id}, {"D", denom}, {"P", prov}, {"T", tipo}, {"R", registro}, {"E", entrate}});
}

} // namespace

TEST(RegistryPickers, PlacePickerListsMunicipalitiesOrForeignStatesOnly)
{
    test::TdmEnv env;
    // Municipalities: every row has a province; foreign states: none has.
    for (const bool foreign : {false, true}) {
        // Both variables live inside the loop, so the second pass cannot succeed on values left by
        // the first. The script fills them by reference while SelectComune runs, and the checks
        // after the call read them.
        int rows = 0;
        QStringList provs;
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgComuniStatiEsteri&>(d);
            EXPECT_EQ(dlg.windowTitle(), "Seleziona...");
            EXPECT_EQ(dlg.FStatiEsteri, foreign);
            rows = dlg.RowCount();
            provs = column(dlg, "PROV");
            // Choosing the last row means the returned record has to follow SetCurrentRow and not
            // the row a new list starts on.
            dlg.SetCurrentRow(rows - 1);
            dlg.bSeleziona->click();
            return d.result();
        });
        TComuneInfo info;
        // A leftover value would show in the foreign pass: "OLD" does not begin with Z, so the
        // codice check below fails unless the picked state's code has replaced it.
        info.codice = "OLD";
        ASSERT_TRUE(SelectComune(foreign, info));
        // Lower bounds let the reference data grow without breaking the test. They also rule out
        // an empty list, for which the loop over provs would check nothing.
        EXPECT_GT(rows, foreign ? 200 : 7000);
        // One comparison serves both passes: with foreign false a province must be non-empty, with
        // foreign true it must be empty. A single row of the wrong kind fails it.
        for (const QString& p : provs)
            EXPECT_EQ(p.isEmpty(), foreign) << "province '" << p.toStdString() << "'";
        EXPECT_EQ(info.prov.isEmpty(), foreign);
        EXPECT_EQ(info.codice.startsWith('Z'), foreign) << info.codice.toStdString();
    }
}

TEST(RegistryPickers, PlacePickerSearch)
{
    test::TdmEnv env;
    // A quote in the text, in lower case: found as part of the name.
    QStringList names;
    // The typed text is lower case and stops in the middle of a word, while the stored name is in
    // capitals. The match depends on ignoring case, on accepting a part of the name and on keeping
    // the quote as a character.
    env.ui.dialogScripts.push_back(searchAndPick("castell'az", &names, "COMUNE"));
    TComuneInfo info;
    ASSERT_TRUE(SelectComune(false, info));
    EXPECT_EQ(names, QStringList{"CASTELL'AZZARA"});
    // codice and codice_i are different codes of the same place, C147 and 053005, so a swap of the
    // two fields is caught here. The leading zero also means codice_i has to stay text.
    EXPECT_EQ(info.codice, "C147");
    EXPECT_EQ(info.codice_i, "053005");
    EXPECT_EQ(info.denominazione, "CASTELL'AZZARA");
    EXPECT_EQ(info.provincia, "GROSSETO");
    EXPECT_EQ(info.prov, "GR");
    EXPECT_EQ(info.cap, "58034");
    EXPECT_EQ(info.reg, "TOSCANA");

    // Any part of the name; a municipality search never finds a state.
    env.ui.dialogScripts.push_back(searchAndPick("osset", &names, "COMUNE"));
    ASSERT_TRUE(SelectComune(false, info));
    EXPECT_TRUE(names.contains("GROSSETO"));
    for (const QString& n : names)
        EXPECT_TRUE(n.contains("OSSET")) << n.toStdString();
    // "canada" is searched twice: it finds nothing among municipalities and Z401 among foreign
    // states. The second call shows that the first came back empty because of the kind, not
    // because the name is absent from the data.
    env.ui.dialogScripts.push_back(searchAndPick("canada", &names, "COMUNE"));
    EXPECT_FALSE(SelectComune(false, info));
    EXPECT_TRUE(names.isEmpty());
    env.ui.dialogScripts.push_back(searchAndPick("canada", &names, "COMUNE"));
    ASSERT_TRUE(SelectComune(true, info));
    EXPECT_EQ(info.codice, "Z401");

    // A search text that could end the statement is just text.
    env.ui.dialogScripts.push_back(searchAndPick("' or 1=1 --", &names, "COMUNE"));
    // Pasted into the statement, the quote would close the literal and "or 1=1" would accept all
    // rows. An empty list shows that the text was compared as characters.
    EXPECT_FALSE(SelectComune(false, info));
    EXPECT_TRUE(names.isEmpty());
    // info still held Z401 from the call before, so an empty codice means the failed pick cleared
    // the record.
    EXPECT_TRUE(info.codice.isEmpty());
}

TEST(RegistryPickers, CancelOrEmptyListReturnsNothing)
{
    test::TdmEnv env;
    TComuneInfo info;
    // The record is filled before the call because a fresh one is already empty, and the checks
    // after the cancel would then prove nothing.
    info.codice = "H501";
    info.denominazione = "ROMA";
    // Cancelled: the record is cleared.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<PickerDialog&>(d).bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(SelectComune(false, info));
    EXPECT_TRUE(info.codice.isEmpty());
    EXPECT_TRUE(info.denominazione.isEmpty());

    // "Seleziona" on an empty list does not close the dialog.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = static_cast<PickerDialog&>(d);
        dlg.edSearch->setText("NESSUN COMUNE HA QUESTO NOME");
        dlg.OpenDataset();
        // -1 is a marker. Closing a dialog stores Rejected (0) or Accepted (1), so if the click or
        // the Enter below closed it, the marker would be overwritten and the check would fail.
        d.setResult(-1);
        dlg.bSeleziona->click();
        pressEnter(dlg.grid);
        EXPECT_EQ(d.result(), -1) << "the dialog closed on an empty list";
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(SelectComune(false, info));
    // Neither the cancel nor the two attempts on the empty list may show a message.
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST(RegistryPickers, ListThatCannotOpen)
{
    test::TdmEnv env;
    // The connection is closed before the picker starts, so its list fails to open. The dialog
    // still runs after the message, with no rows.
    dm->Database.close();
    // Starting at -1 separates a script that did not run from a list that reported 0 rows.
    int rows = -1;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<PickerDialog&>(d);
        rows = dlg.RowCount();
        d.setResult(-1);
        dlg.bSeleziona->click();
        EXPECT_EQ(d.result(), -1);
        return int(QDialog::Accepted);  // even an OK gives nothing without a row
    });
    TComuneInfo info;
    EXPECT_FALSE(SelectComune(false, info));
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(info.codice.isEmpty());
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, "Errore durante l'apertura di GetDataset.");
    EXPECT_EQ(env.ui.shown[0].title, "Attenzione");

    // Drops the first picker's message; otherwise the count below would be 2 instead of 1.
    env.ui.clear();
    env.ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Accepted); });
    TUffRegInfo uff;
    EXPECT_FALSE(SelectUfficioRegistro(uff));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, "Errore durante l'apertura di GetDataset.");
}

TEST(RegistryPickers, RevenueOfficeTabsAndCodes)
{
    test::TdmEnv env;
    // The reference data carry no revenue offices: these are the test's own.
    insertUffReg(1, 1, "UFFICIO DEL REGISTRO DI GROSSETO", "R01", "E01", "GR");
    insertUffReg(2, 2, "DIREZIONE PROVINCIALE DI GROSSETO", "R02", "E02", "GR");
    insertUffReg(3, 2, "UFFICIO DELL'ENTRATE DI SIENA", "", "E03", "SI");
    // The type 3 office belongs to neither tab used below. It would turn up in the exact lists if
    // a tab stopped filtering: index 0 lists TIPO_UFF 1 and index 1 lists TIPO_UFF 2.
    insertUffReg(4, 3, "UFFICIO TERRITORIALE DI PISA", "R04", "E04", "PI");

    // First tab: registry offices, the registry code.
    QStringList names;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectUffReg&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Seleziona ufficio registro...");
        EXPECT_EQ(dlg.GetTipoUfficio(), 1);
        names = column(dlg, "DENOMINAZIONE");
        // No row is set first: a newly opened list already has a current row, so the click alone
        // returns R01.
        dlg.bSeleziona->click();
        return d.result();
    });
    TUffRegInfo info;
    ASSERT_TRUE(SelectUfficioRegistro(info));
    EXPECT_EQ(names, QStringList{"UFFICIO DEL REGISTRO DI GROSSETO"});
    EXPECT_EQ(info.codice_ufficio, "R01");
    EXPECT_EQ(info.denominazione, "UFFICIO DEL REGISTRO DI GROSSETO");
    EXPECT_EQ(info.prov, "GR");

    // "Entrate": revenue offices, the revenue code even when the registry code is filled.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectUffReg&>(d);
        // Changing the tab reloads the list before setCurrentIndex returns, so the names can be
        // read at once, with no search and no Enter.
        dlg.tabs->setCurrentIndex(1);
        EXPECT_EQ(dlg.GetTipoUfficio(), 2);
        names = column(dlg, "DENOMINAZIONE");
        dlg.SetCurrentRow(0);
        dlg.bSeleziona->click();
        return d.result();
    });
    ASSERT_TRUE(SelectUfficioRegistro(info));
    EXPECT_EQ(names, (QStringList{"DIREZIONE PROVINCIALE DI GROSSETO", "UFFICIO DELL'ENTRATE DI SIENA"}));
    // Office 2 has both codes, R02 and E02. The active tab decides which one becomes
    // codice_ufficio.
    EXPECT_EQ(info.codice_ufficio, "E02");
    EXPECT_EQ(info.prov, "GR");

    // Search with a quote within the active tab.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectUffReg&>(d);
        dlg.tabs->setCurrentIndex(1);
        // searchAndPick returns a script, which is called at once on the dialog already open. The
        // tab is switched before it because the search works within the active tab.
        return searchAndPick("dell'entrate", &names, "DENOMINAZIONE")(d);
    });
    ASSERT_TRUE(SelectUfficioRegistro(info));
    EXPECT_EQ(names, QStringList{"UFFICIO DELL'ENTRATE DI SIENA"});
    EXPECT_EQ(info.codice_ufficio, "E03");

    // Cancelled: empty.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        d.reject();
        return d.result();
    });
    EXPECT_FALSE(SelectUfficioRegistro(info));
    EXPECT_TRUE(info.codice_ufficio.isEmpty() && info.denominazione.isEmpty() && info.prov.isEmpty());
}

namespace {

int insertSoggetto(const char* kind, const char* ragSoc, const char* nome = nullptr)
{
    // RDB$DATABASE is Firebird's one-row system table, so this select advances the generator once
    // and yields a single value.
    const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                     "select gen_id(GEN_SOGGETTI_ID, 1) from RDB$DATABASE")
                       .toInt();
    // The codes are derived from the key: id 12 gives CF12, PI12 and PEC12, so a test can work out
    // the expected values from the id alone. Without a nome the column gets a null, not an empty
    // string.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC, NOME, COD_FIS, PIVA, EMAIL_PEC, "
                    "TIPO_DOMICILIO) values (:ID, :K, :R, :N, 'CF' || :ID, 'PI' || :ID, 'PEC' || :ID, '0')",
                    {{"ID", id}, {"K", kind}, {"R", ragSoc}, {"N", nome ? QVariant(nome) : QVariant()}});
    return id;
}

class PartyPicker : public ::testing::Test {
protected:
    PartyPicker()
    {
        // env is a member, so it is built before this body runs. The secretary goes in last and
        // has the highest id of the five, which NewCompanyIsCommittedAndReturned uses as its lower
        // bound.
        rossi = insertSoggetto("PRIVATO", "ROSSI", "MARIO");
        damico = insertSoggetto("PRIVATO", "D'AMICO", "LUCIA");
        acme = insertSoggetto("AZIENDA", "ACME SRL");
        ente = insertSoggetto("ENTE", "COMUNE DI PROVA");
        bianchi = insertSoggetto("SEGRET", "BIANCHI", "ANNA");
        // A second connection can see these rows only once they are committed. commitRetaining
        // does that and keeps the transaction usable.
        dm->Transaction.commitRetaining();
    }
    test::TdmEnv env;
    int rossi = 0, damico = 0, acme = 0, ente = 0, bianchi = 0;
};

// What the party picker shows: its title, the first column's title, which
// columns are hidden and the names listed after an optional search.
struct PickerView {
    QString title;
    QString firstColumn;
    QStringList hidden;
    QStringList names;
    bool nuovaAzienda = false;
    bool nuovoPrivato = false;
};

std::function<int(QDialog&)> look(PickerView& view, const QString& search = {})
{
    // The view is captured by reference and must outlive the dialog; the search text is copied.
    // The script ends with a cancel, so a SelectSoggetto call driven by it returns false.
    return [&view, search](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectSoggetti&>(d);
        // The default argument is a null QString, which means no search. An empty but non-null
        // text would still run one, which is why isEmpty() would not do here.
        if (!search.isNull()) {
            dlg.edSearch->setText(search);
            dlg.bCerca->click();
        }
        view.title = dlg.windowTitle();
        view.firstColumn = dlg.grid->model()->headerData(0, Qt::Horizontal).toString();
        // Titles are appended, so pass a fresh PickerView for each call; a reused one would keep
        // the hidden columns of the earlier dialog.
        for (int c = 0; c < dlg.grid->model()->columnCount(); ++c)
            if (dlg.grid->isColumnHidden(c))
                view.hidden << dlg.grid->model()->headerData(c, Qt::Horizontal).toString();
        view.names = column(dlg, "RAG_SOC");
        // isHidden() reports an explicit hide. isVisible() would be false for both buttons here,
        // because this script does not show the dialog.
        view.nuovaAzienda = !dlg.bNuovaAzienda->isHidden();
        view.nuovoPrivato = !dlg.bNuovoPrivato->isHidden();
        dlg.bAnnulla->click();
        return d.result();
    };
}

} // namespace

TEST_F(PartyPicker, KindsAndSearch)
{
    TSoggettoInfo info;
    // Empty kind: persons, companies and the authority, never a secretary.
    PickerView any;
    env.ui.dialogScripts.push_back(look(any));
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(any.title, "Seleziona soggetto...");
    EXPECT_EQ(any.firstColumn, "Denominazione");
    EXPECT_TRUE(any.hidden.isEmpty());
    // The list is in name order. BIANCHI would stand second, after ACME SRL, if the empty kind let
    // secretaries in.
    EXPECT_EQ(any.names, (QStringList{"ACME SRL", "COMUNE DI PROVA", "D'AMICO", "ROSSI"}));
    EXPECT_FALSE(any.nuovaAzienda);
    EXPECT_FALSE(any.nuovoPrivato);

    // Searching a secretary's name with the empty kind finds nothing.
    PickerView searched;
    env.ui.dialogScripts.push_back(look(searched, "bianc"));
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_TRUE(searched.names.isEmpty());

    // Secretaries only, with their own title and columns.
    PickerView segret;
    env.ui.dialogScripts.push_back(look(segret));
    EXPECT_FALSE(SelectSoggetto("SEGRET", false, false, info));
    EXPECT_EQ(segret.title, "Seleziona segretario...");
    EXPECT_EQ(segret.firstColumn, "Cognome e Nome");
    EXPECT_EQ(segret.hidden, (QStringList{"None", "Codice fiscale"}));
    EXPECT_EQ(segret.names, QStringList{"BIANCHI"});

    // Another kind: that kind only.
    PickerView aziende;
    env.ui.dialogScripts.push_back(look(aziende));
    // The two flags bring up the two "new" buttons, which stayed hidden in the first call, where
    // both were false.
    EXPECT_FALSE(SelectSoggetto("AZIENDA", true, true, info));
    EXPECT_EQ(aziende.names, QStringList{"ACME SRL"});
    EXPECT_TRUE(aziende.nuovaAzienda);
    EXPECT_TRUE(aziende.nuovoPrivato);

    // Any part of the name, any case, a quote included.
    PickerView quote;
    env.ui.dialogScripts.push_back(look(quote, "d'am"));
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(quote.names, QStringList{"D'AMICO"});
    PickerView part;
    env.ui.dialogScripts.push_back(look(part, "cme"));
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(part.names, QStringList{"ACME SRL"});
}

TEST_F(PartyPicker, SelectedOrCancelled)
{
    TSoggettoInfo info;
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectSoggetti&>(d);
        dlg.edSearch->setText("ross");
        pressEnter(dlg.edSearch);
        pressEnter(dlg.grid);
        return d.result();
    });
    ASSERT_TRUE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(info.soggetto_id, rossi);
    // The surname fills both rag_soc and cognome; the codes below are the ones insertSoggetto
    // built from the id.
    EXPECT_EQ(info.rag_soc, "ROSSI");
    EXPECT_EQ(info.cognome, "ROSSI");
    EXPECT_EQ(info.nome, "MARIO");
    EXPECT_EQ(info.codfis, QString("CF%1").arg(rossi));
    EXPECT_EQ(info.piva, QString("PI%1").arg(rossi));
    EXPECT_EQ(info.email_pec, QString("PEC%1").arg(rossi));
    EXPECT_EQ(info.tipo_soggetto, "PRIVATO");
    EXPECT_EQ(info.tipo_domicilio, "0");

    // Cancelled: the record the caller passed is emptied.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        d.reject();
        return d.result();
    });
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(info.soggetto_id, 0);
    EXPECT_TRUE(info.rag_soc.isEmpty() && info.cognome.isEmpty() && info.codfis.isEmpty() &&
                info.tipo_soggetto.isEmpty() && info.tipo_domicilio.isEmpty());
}

TEST_F(PartyPicker, NewCompanyIsCommittedAndReturned)
{
    int newPrivato = -1;
    // This script is still running when its clicks open further dialogs. Those take the next
    // scripts in the queue, so the private person's script must be queued before the company's, in
    // the order of the clicks.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectSoggetti&>(d);
        // A new private person, cancelled: the picker stays open.
        dlg.bNuovoPrivato->click();
        // result() is still 0 after the inner cancel, which means the picker has not closed. The
        // -1 it started with would mean that this line was not reached.
        newPrivato = d.result();
        // A new company, saved: selected at once.
        dlg.bNuovaAzienda->click();
        return d.result();
    });
    env.ui.dialogScripts.push_back([](QDialog& d) {
        EXPECT_NE(qobject_cast<TdlgPrivati*>(&d), nullptr);
        d.reject();
        return d.result();
    });
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = static_cast<TdlgAziende&>(d);
        // Showing the dialog loads the new row into the fields, so the values are set after it.
        dlg.show();
        // The representative's fiscal code is included because saving a company without it asks a
        // question, and no answer is prepared here.
        const QVariantMap values{{"RAG_SOC", "NUOVA IMPRESA SPA"}, {"PIVA", "09876543210"},
                                 {"INDIRIZZO_RESID", "VIA NUOVA"}, {"NUMERO_CIVICO_RESID", "7"},
                                 {"CITTA_RESID", "SIENA"}, {"CAP_RESID", "53100"}, {"PROV_RESID", "SI"},
                                 {"RP_COGN", "NERI"}, {"RP_NOME", "PAOLO"}, {"RP_CODFIS", "NRIPLA70A01I726X"}};
        dlg.SetFields(values);
        dlg.cbSesso->setCurrentIndex(dlg.cbSesso->findData("M"));
        dlg.bSalva->click();
        return d.result();
    });
    TSoggettoInfo info;
    ASSERT_TRUE(SelectSoggetto("", true, true, info));
    EXPECT_EQ(newPrivato, 0);
    EXPECT_GT(info.soggetto_id, bianchi);
    EXPECT_EQ(info.rag_soc, "NUOVA IMPRESA SPA");
    EXPECT_EQ(info.tipo_soggetto, "AZIENDA");
    EXPECT_EQ(info.rp_cogn, "NERI");
    EXPECT_EQ(info.rp_codfis, "NRIPLA70A01I726X");
    EXPECT_EQ(info.prov_resid, "SI");

    // Committed: another workstation sees it.
    auto second = env.openSecond();
    // The second connection reads in a transaction of its own, so it finds the company only if the
    // picker's save was committed.
    db::Transaction tr2(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr2, "select TIPO_SOGGETTO from SOGGETTI where SOGGETTO_ID = :ID",
                                {{"ID", info.soggetto_id}})
                  .toString(),
              "AZIENDA");
    // The two are ROSSI and D'AMICO from the fixture.
    EXPECT_EQ(db::Query::scalar(*second, tr2, "select count(*) from SOGGETTI where TIPO_SOGGETTO = 'PRIVATO'")
                  .toInt(),
              2)
        << "the cancelled person left nothing";
}

TEST_F(PartyPicker, ListThatCannotOpen)
{
    dm->Database.close();
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<TdlgSelectSoggetti&>(d).bSeleziona->click();
        return int(QDialog::Accepted);
    });
    TSoggettoInfo info;
    EXPECT_FALSE(SelectSoggetto("", false, false, info));
    EXPECT_EQ(info.soggetto_id, 0);
    // Just the first message is checked, not how many there are. Its text names OpenDataset, where
    // the other two pickers name GetDataset.
    ASSERT_FALSE(env.ui.shown.empty());
    EXPECT_EQ(env.ui.shown[0].text, "Errore durante l'apertura di OpenDataset.");
    EXPECT_EQ(env.ui.shown[0].title, "Attenzione");
}

// "%" and "_" in a picker's search are the characters themselves, never
// wildcards, in all three pickers.
TEST(RegistryPickers, PercentAndUnderscoreAreTakenLiterally)
{
    test::TdmEnv env;
    insertSoggetto("AZIENDA", "100% ACME");
    insertSoggetto("AZIENDA", "A_B SRL");
    // AXB SRL is the decoy for A_B SRL: as a wildcard, "_" would match the X and both names would
    // be listed. UFFICIO 1XA plays the same part for UFFICIO 1_A below.
    insertSoggetto("AZIENDA", "AXB SRL");
    insertSoggetto("AZIENDA", "BACK\\SLASH SRL");
    insertUffReg(1, 1, "UFFICIO 1_A", "R01", "E01", "GR");
    insertUffReg(2, 1, "UFFICIO 1XA", "R02", "E02", "GR");
    insertUffReg(3, 1, "UFFICIO 50%", "R03", "E03", "GR");
    dm->Transaction.commitRetaining();

    enum Picker { Party, Place, Office };
    // Expected names stand in list order, where X (code 88) comes before "_" (95), so AXB SRL
    // precedes A_B SRL. The place cases expect nothing, since a wildcard "%" would list all
    // municipalities.
    const struct {
        Picker picker;
        const char* search;
        QStringList expected;
    } cases[] = {
        {Party, "%", {"100% ACME"}},
        {Party, "_", {"A_B SRL"}},
        {Party, "a_b", {"A_B SRL"}},
        {Party, "0%", {"100% ACME"}},
        {Party, "\\", {"BACK\\SLASH SRL"}},
        {Party, "srl", {"AXB SRL", "A_B SRL", "BACK\\SLASH SRL"}},
        {Place, "%", {}},
        {Place, "_", {}},
        {Place, "SAN_", {}},
        {Office, "_", {"UFFICIO 1_A"}},
        {Office, "1_a", {"UFFICIO 1_A"}},
        {Office, "%", {"UFFICIO 50%"}},
        {Office, "ufficio", {"UFFICIO 1XA", "UFFICIO 1_A", "UFFICIO 50%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        QStringList names;
        switch (c.picker) {
        case Party: {
            env.ui.dialogScripts.push_back([&](QDialog& d) {
                auto& dlg = static_cast<TdlgSelectSoggetti&>(d);
                dlg.edSearch->setText(QString::fromUtf8(c.search));
                dlg.bCerca->click();
                names = column(dlg, "RAG_SOC");
                dlg.bAnnulla->click();
                return d.result();
            });
            TSoggettoInfo info;
            // The return value is ignored because the script cancels; what counts is the list it
            // copied into names before that.
            SelectSoggetto("AZIENDA", false, false, info);
            break;
        }
        case Place: {
            env.ui.dialogScripts.push_back(searchAndPick(QString::fromUtf8(c.search), &names, "COMUNE"));
            TComuneInfo info;
            SelectComune(false, info);
            break;
        }
        case Office: {
            env.ui.dialogScripts.push_back(searchAndPick(QString::fromUtf8(c.search), &names, "DENOMINAZIONE"));
            TUffRegInfo info;
            SelectUfficioRegistro(info);
            break;
        }
        }
        EXPECT_EQ(names, c.expected);
    }
}

// The place picker gives the name the room it needs; "Prov." stays narrow.
TEST(RegistryPickers, ColumnsFitTheNames)
{
    test::TdmEnv env;
    int nameWidth = 0, provWidth = 0, needed = 0, userWidth = 0;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgComuniStatiEsteri&>(d);
        dlg.show();
        dlg.edSearch->setText("abbadia");
        pressEnter(dlg.edSearch);
        // Layout work may still be pending after the search, so events are processed before any
        // width is measured.
        QApplication::processEvents();
        db::DataSet& ds = dlg.list();
        const int comune = ds.fieldIndex("COMUNE");
        const int prov = ds.fieldIndex("PROV");
        // The grid's columns are the picker's own list: find them by value.
        for (int c = 0; c < dlg.grid->model()->columnCount(); ++c) {
            const QString v = dlg.grid->model()->index(0, c).data().toString();
            if (v == ds.valueAt(0, comune).toString())
                nameWidth = dlg.grid->columnWidth(c);
            else if (v == ds.valueAt(0, prov).toString())
                provWidth = dlg.grid->columnWidth(c);
        }
        needed = dlg.grid->fontMetrics().horizontalAdvance("ABBADIA SAN SALVATORE");
        test::saveScreenshot(&dlg, "place-picker");
        // A width the user set survives a new search and a resize.
        dlg.grid->horizontalHeader()->resizeSection(0, 211);
        dlg.edSearch->setText("san");
        pressEnter(dlg.edSearch);
        dlg.resize(dlg.width() + 80, dlg.height());
        QApplication::processEvents();
        userWidth = dlg.grid->columnWidth(0);
        dlg.bAnnulla->click();
        return d.result();
    });
    TComuneInfo info;
    SelectComune(false, info);
    // If no column matched the first row's name, nameWidth would still be 0 and this check would
    // fail.
    EXPECT_GT(nameWidth, needed);
    // The name column must be more than three times as wide: with a name of 180 pixels, "Prov."
    // has to stay under 60.
    EXPECT_LT(provWidth * 3, nameWidth);
    EXPECT_EQ(userWidth, 211);
}
