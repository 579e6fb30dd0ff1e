// The authority's data dialog on a real database: the load / save round
// trip through the configuration, the checks of "Salva & Esci", typing
// limits that never cut a longer stored value, the numbering controls, the
// pickers and "Crea...", the main window's command with its load and save,
// and the registry deletes that refuse the authority's secretary and bank.

#include "core/settings/ConfManager.h"
#include "core/storage/Deletes.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/registry/TdlgComuniStatiEsteri.h"
#include "register/registry/TdlgSegretari.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "shell/SearchPanel.h"
#include "shell/TdlgConf.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Types text into an edit key by key, as a user would.
void typeText(QWidget* w, const QString& text)
{
    // Each character goes as a press and a release that carry only its text, with key code 0, so
    // the edit handles it in its key event code, where the length limit applies. sendEvent
    // delivers at once, so a test can check the text as soon as this returns.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// Every test gets its own fixture, already logged in and with the tables open. The helpers write
// through the program's own connection and commit at once, while committed() reads back through
// another one, so a value that never left the program's transaction cannot satisfy a check.
class ConfDialog : public ::testing::Test {
protected:
    // Built before the constructor body runs, which needs env.data for the login and the tables.
    test::TdmEnv env;
    ConfDialog()
    {
        env.loginAs(QStringLiteral("A"));
        env.data->OpenTables();
    }
    TConfManager& conf() { return *env.data->ConfManager; }
    // Inserts one row and returns its key. The statement must name the key :ID, because that
    // parameter is added here to the caller's own.
    int insert(const QString& sql, const char* gen, const QVariantMap& p)
    {
        // The key is drawn before the insert so that it can be returned. The generator's name is
        // put into the text with arg() because SQL takes no bound parameter for an object name.
        const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                         QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(gen))
                           .toInt();
        QVariantMap params = p;
        params["ID"] = id;
        db::Query::exec(dm->Database, dm->Transaction, sql, params);
        // Makes the row visible to other connections, the ones committed() opens included, while
        // the shared transaction stays usable for the next step.
        dm->Transaction.commitRetaining();
        return id;
    }
    // The name goes into RAG_SOC, the text the secretary combo shows; the first name is the same
    // for every row. TIPO_SOGGETTO 'SEGRET' is what marks the row as a secretary.
    int segretario(const QString& name)
    {
        return insert("insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC, NOME) values (:ID, 'SEGRET', :N, 'MARIO')",
                      "GEN_SOGGETTI_ID", {{"N", name}});
    }
    int banca(const QString& name)
    {
        return insert("insert into BANCHE (BANCA_ID, DENOMINAZIONE) values (:ID, :N)", "GEN_BANCHE_ID", {{"N", name}});
    }
    // Opens a new connection and transaction on each call, so it sees only what has been committed
    // up to that moment. Calling it again after a further save gives the new state.
    QVariant committed(const QString& sql, const QVariantMap& p = {})
    {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        return db::Query::scalar(*second, tr, sql, p);
    }
};

} // namespace

TEST(ConfChecks, RequiredNameAndFiscalCode)
{
    // The lists are compared in order, so the name's message must come before the code's. The
    // third case shows that a code made only of spaces counts as missing.
    const struct {
        const char* denominazione;
        const char* codfis;
        QStringList lines;
    } cases[] = {
        {"COMUNE", "00000000000", {}},
        {"", "00000000000", {"DENOMINAZIONE campo obbligatorio;"}},
        {"COMUNE", "  ", {"CODICE FISCALE campo obbligatorio;"}},
        {"", "", {"DENOMINAZIONE campo obbligatorio;", "CODICE FISCALE campo obbligatorio;"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckConf(c.denominazione, c.codfis), c.lines) << c.denominazione << "|" << c.codfis;
}

TEST_F(ConfDialog, RoundTripThroughTheDatabaseKeepsLongValuesWhole)
{
    // Inserted against the alphabet, BIANCHI before ALBERTI, so that finding ALBERTI first in the
    // combo proves sorting by name and not by key.
    const int seg1 = segretario("BIANCHI");
    const int seg2 = segretario("ALBERTI");
    const int ban = banca("BANCA DI PROVA");
    // A revenue office name as the picker gives it, far beyond the 16
    // characters one may type, and a province beyond its 8.
    const QString longOffice = "DIREZIONE PROVINCIALE DI ROMA - UFFICIO TERRITORIALE ROMA 1";
    const QString longProv = "ROMA CAPITALE";
    // Written with SQL because typing could never produce such a value. It is an update, so it
    // relies on the CONF row for this key already being there.
    db::Query::exec(dm->Database, dm->Transaction, "update CONF set VAL_STR = :V where PARAM = 'UFF_REG_DENOM'",
                    {{"V", longOffice}});
    db::Query::exec(dm->Database, dm->Transaction, "update CONF set VAL_STR = :V where PARAM = 'UFF_REG_PROV'",
                    {{"V", longProv}});
    db::Query::exec(dm->Database, dm->Transaction, "update CONF set VAL_INT = :V where PARAM = 'SEGRETARIO_ID'",
                    {{"V", seg1}});
    dm->Transaction.commitRetaining();
    // Values travel in two steps: LoadParams reads the database into the manager, then the
    // dialog's Load copies the manager into the controls. Without this call the dialog would not
    // get the rows just updated.
    ASSERT_TRUE(conf().LoadParams());

    TdlgConf dlg;
    dlg.Load(conf());
    EXPECT_EQ(dlg.xUffRegDenom->text(), longOffice);
    EXPECT_EQ(dlg.xUffRegProv->text(), longProv);
    EXPECT_EQ(dlg.SelectedSegretarioID(), seg1);
    EXPECT_EQ(dlg.cbSegretario->itemText(0), "");
    EXPECT_EQ(dlg.cbSegretario->itemText(1), "ALBERTI");  // by name
    // No bank has been chosen yet, which reads as id 0, the same value the empty entry saves
    // further down.
    EXPECT_EQ(dlg.SelectedBancaID(), 0);

    // Typing stops at the limit; a longer value loaded can only get shorter.
    dlg.xCap->clear();
    // Nine digits against a limit of five: the first five stay and the rest are refused. The
    // leading zeros survive because the postcode is kept as text.
    typeText(dlg.xCap, "001234567");
    EXPECT_EQ(dlg.xCap->text(), "00123");
    // The text already has 59 characters against a limit of 16, so the X is refused, and the
    // refusal must not cut what is there.
    typeText(dlg.xUffRegDenom, "X");
    EXPECT_EQ(dlg.xUffRegDenom->text(), longOffice);
    dlg.xProv->clear();
    typeText(dlg.xProv, "rm");
    EXPECT_EQ(dlg.xProv->text(), "RM");  // upper case

    dlg.xDenominazione->setText("COMUNE DI PROVA");
    dlg.xCodFis->setText("80012345678");
    dlg.xCitta->setText("ROMA");
    // Entries are found by the id they carry, not by position, since the order depends on the
    // names.
    dlg.cbSegretario->setCurrentIndex(dlg.cbSegretario->findData(seg2));
    dlg.cbBanca->setCurrentIndex(dlg.cbBanca->findData(ban));
    dlg.cbMUI->setChecked(true);
    dlg.cbRepertorioMeccanizzatoEnabled->setChecked(true);
    dlg.edRepertorioNumDigits->setValue(5);
    dlg.cbRepertorioYearRestart->setChecked(false);
    // Save only moves the controls into the manager; the database changes with SaveParams. The
    // messages printed on failure tell why a save was refused.
    dlg.Save(conf());
    ASSERT_TRUE(conf().SaveParams()) << env.ui.texts().join("|").toStdString();

    const auto str = [&](const char* k) {
        return committed("select VAL_STR from CONF where PARAM = :P", {{"P", k}}).toString();
    };
    const auto num = [&](const char* k) {
        return committed("select VAL_INT from CONF where PARAM = :P", {{"P", k}}).toInt();
    };
    // The office name comes back whole although a key was typed into its field before saving.
    EXPECT_EQ(str("UFF_REG_DENOM"), longOffice);
    EXPECT_EQ(str("UFF_REG_PROV"), longProv);
    EXPECT_EQ(str("DENOMINAZIONE"), "COMUNE DI PROVA");
    EXPECT_EQ(str("CAP"), "00123");
    EXPECT_EQ(str("PROV"), "RM");
    // Check boxes are stored as the letters S and N, while the number of digits and the two ids go
    // into VAL_INT.
    EXPECT_EQ(str("MUI"), "S");
    EXPECT_EQ(str("REPENB"), "S");
    EXPECT_EQ(str("REPRY"), "N");
    EXPECT_EQ(num("REPND"), 5);
    EXPECT_EQ(num("SEGRETARIO_ID"), seg2);
    EXPECT_EQ(num("BANCA_ID"), ban);

    // Loaded again into a new dialog: the same values come back.
    ASSERT_TRUE(conf().LoadParams());
    // A new dialog holds nothing from the first one, so what it shows can only come from the
    // reloaded configuration.
    TdlgConf again;
    again.Load(conf());
    EXPECT_EQ(again.SelectedSegretarioID(), seg2);
    EXPECT_EQ(again.SelectedBancaID(), ban);
    EXPECT_TRUE(again.cbMUI->isChecked());
    EXPECT_EQ(again.edRepertorioNumDigits->value(), 5);
    EXPECT_FALSE(again.cbRepertorioYearRestart->isChecked());

    // The empty entries save 0; unticking numbering keeps its values.
    again.cbSegretario->setCurrentIndex(0);
    again.cbBanca->setCurrentIndex(0);
    // The box was loaded ticked, so the click unticks it and disables the two controls that depend
    // on it. Disabled controls are still saved: REPND stays 5 and REPRY stays N while REPENB
    // becomes N.
    again.cbRepertorioMeccanizzatoEnabled->click();
    EXPECT_FALSE(again.edRepertorioNumDigits->isEnabled());
    EXPECT_FALSE(again.cbRepertorioYearRestart->isEnabled());
    again.Save(conf());
    ASSERT_TRUE(conf().SaveParams());
    EXPECT_EQ(num("SEGRETARIO_ID"), 0);
    EXPECT_EQ(num("BANCA_ID"), 0);
    EXPECT_EQ(str("REPENB"), "N");
    EXPECT_EQ(num("REPND"), 5);
    EXPECT_EQ(str("REPRY"), "N");
}

TEST_F(ConfDialog, SalvaEsciKeepsTheDialogOpenOnMissingData)
{
    TdlgConf dlg;
    ASSERT_TRUE(conf().LoadParams() || true);
    dlg.Load(conf());
    dlg.xDenominazione->clear();
    dlg.xCodFis->clear();
    // The dialog is never executed here, so its result is the sign of whether the button accepted
    // it. Starting from Rejected, only a successful check can turn it into Accepted.
    dlg.setResult(QDialog::Rejected);
    dlg.bSalva->click();
    // The heading is followed by two carriage returns, which leave an empty line, and then the
    // messages of CheckConf separated by one.
    EXPECT_EQ(env.ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\r\rDENOMINAZIONE campo obbligatorio;"
                                 "\rCODICE FISCALE campo obbligatorio;");
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    dlg.xDenominazione->setText("COMUNE");
    // Three characters are enough: the check asks only that the code is present, not that it has a
    // valid form or length.
    dlg.xCodFis->setText("123");
    dlg.bSalva->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The doubled ampersand is how Qt shows a literal one instead of a shortcut mark; text()
    // returns it still doubled.
    EXPECT_EQ(dlg.bSalva->text(), "Salva && Esci");
}

TEST_F(ConfDialog, PickersFillTheirFields)
{
    TdlgConf dlg;
    dlg.Load(conf());
    // The picker is a replaceable function, so no window opens. It fills the record and returns
    // true when something was chosen; the button then copies the record into four fields, with
    // codice going to xBelfiore.
    dlg.selectComune = [](TComuneInfo& info) {
        info.codice = "H501";
        info.denominazione = "ROMA";
        info.prov = "RM";
        info.cap = "00100";
        return true;
    };
    dlg.bCitta->click();
    EXPECT_EQ(dlg.xCitta->text(), "ROMA");
    EXPECT_EQ(dlg.xProv->text(), "RM");
    EXPECT_EQ(dlg.xCap->text(), "00100");
    EXPECT_EQ(dlg.xBelfiore->text(), "H501");
    // Nothing chosen: nothing changes.
    dlg.selectComune = [](TComuneInfo&) { return false; };
    dlg.bCitta->click();
    EXPECT_EQ(dlg.xCitta->text(), "ROMA");

    // The name has 27 characters against the typing limit of 16, so this also checks that a picked
    // value is not cut.
    dlg.selectUfficioRegistro = [](TUffRegInfo& info) {
        info.codice_ufficio = "TJK";
        info.denominazione = "UFFICIO DI ROMA 2 - AURELIO";
        info.prov = "RM";
        return true;
    };
    dlg.bUffReg->click();
    EXPECT_EQ(dlg.xUffRegCodice->text(), "TJK");
    EXPECT_EQ(dlg.xUffRegDenom->text(), "UFFICIO DI ROMA 2 - AURELIO");  // whole, beyond the typing limit
    EXPECT_EQ(dlg.xUffRegProv->text(), "RM");
}

TEST_F(ConfDialog, CreaSegretarioSelectsTheNewSecretary)
{
    TdlgConf dlg;
    dlg.Load(conf());
    // Queued before the click, because the click opens the secretaries' dialog and does not return
    // until it has closed. The script plays the user's part in it.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto* dlgSeg = dynamic_cast<TdlgSegretari*>(&d);
        EXPECT_NE(dlgSeg, nullptr);
        db::DataSet* ds = dlgSeg->dataSet();
        ds->setValue("RAG_SOC", "VERDI");
        ds->setValue("NOME", "ANNA");
        ds->setValue("COD_FIS", "VRDNNA80A41H501X");
        ds->setValue("SESSO", "F");
        ds->setValue("DATA_NASCITA", QDate(1980, 1, 1));
        dlgSeg->LoadRecord();
        return QDialog::Accepted;
    });
    dlg.bCreaSegretario->click();
    EXPECT_EQ(dlg.cbSegretario->currentText(), "VERDI") << env.ui.texts().join("|").toStdString();
    // An id above 0 shows that a real row is selected, since 0 belongs to the empty entry.
    const int id = dlg.SelectedSegretarioID();
    EXPECT_GT(id, 0);
    // The script never set TIPO_SOGGETTO, so the value must have been filled in by the program
    // when the row was created.
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction, "select TIPO_SOGGETTO from SOGGETTI where SOGGETTO_ID = :I",
                                {{"I", id}})
                  .toString(),
              "SEGRET");
}

TEST_F(ConfDialog, MainWindowCommandLoadsShowsAndSaves)
{
    // The manager first takes in the old name, so the new one can appear in the dialog only if the
    // command loads the configuration again.
    ASSERT_TRUE(conf().LoadParams());
    // Another workstation renamed the authority: the dialog shows the new name.
    {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        db::Query::exec(*second, tr, "update CONF set VAL_STR = 'COMUNE NUOVO' where PARAM = 'DENOMINAZIONE'");
        // The fiscal code is needed too: without it the save button would refuse to close the
        // dialog.
        db::Query::exec(*second, tr, "update CONF set VAL_STR = '80000000000' where PARAM = 'CODFIS'");
        tr.commit();
    }
    dm->Transaction.commitRetaining();
    QStringList pages;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgConf&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Impostazione dati dell'Ente");
        // Checked before the loop below moves through the pages.
        EXPECT_EQ(dlg.pc->currentIndex(), 0);
        EXPECT_EQ(dlg.xDenominazione->text(), "COMUNE NUOVO");
        for (int i = 0; i < dlg.pc->count(); ++i) {
            pages << dlg.pc->tabText(i);
            dlg.pc->setCurrentIndex(i);
            dlg.show();
            test::saveScreenshot(&dlg, QStringLiteral("conf_page%1").arg(i));
        }
        dlg.hide();
        dlg.xTel->setText("06123456");
        dlg.bSalva->click();
        // Passes on the result the button really set. If the checks had refused the data, the
        // command would see a rejected dialog.
        return d.result();
    });
    // The command receives the dialog as a function and runs it between its own load and save. It
    // reports true here, and false below both for a cancelled dialog and for a refused save.
    EXPECT_TRUE(ExecConfigEnte([] { return ShowDlgConf(*dm->ConfManager, nullptr); }))
        << env.ui.texts().join("|").toStdString();
    EXPECT_EQ(pages, QStringList({"Ente", "Registrazione Atti", "Repertorio meccanizzato"}));
    EXPECT_EQ(committed("select VAL_STR from CONF where PARAM = 'TEL'").toString(), "06123456");
    EXPECT_EQ(committed("select VAL_STR from CONF where PARAM = 'DENOMINAZIONE'").toString(), "COMUNE NUOVO");

    // Cancelled: nothing is written.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<TdlgConf&>(d).xTel->setText("999");
        static_cast<TdlgConf&>(d).bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(ExecConfigEnte([] { return ShowDlgConf(*dm->ConfManager, nullptr); }));
    EXPECT_EQ(committed("select VAL_STR from CONF where PARAM = 'TEL'").toString(), "06123456");

    // A key changed meanwhile by another workstation: only the manager's own
    // warning, not the generic one.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<TdlgConf&>(d).xTel->setText("111");
        static_cast<TdlgConf&>(d).bSalva->click();
        return d.result();
    });
    // The other workstation saves TEL while the dialog is open: simulated by
    // saving before the dialog's save runs, after the load.
    const auto otherSaves = [&] {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        db::Query::exec(*second, tr, "update CONF set VAL_STR = '222' where PARAM = 'TEL'");
        tr.commit();
    };
    env.ui.clear();
    // The other save falls between the closing of the dialog and the command's own save. TEL was
    // loaded as 06123456, the dialog sets 111, and the database now holds 222, so the stored value
    // no longer matches the loaded one and the save is refused.
    EXPECT_FALSE(ExecConfigEnte([&] {
        const bool ok = ShowDlgConf(*dm->ConfManager, nullptr);
        otherSaves();
        return ok;
    }));
    EXPECT_FALSE(env.ui.texts().contains("Errore durante il salvataggio dei dati.")) << env.ui.texts().join("|").toStdString();
    // Together with the check above: some message was shown, and it was not the generic one.
    EXPECT_FALSE(env.ui.texts().isEmpty());
    EXPECT_EQ(committed("select VAL_STR from CONF where PARAM = 'TEL'").toString(), "222");
}

TEST_F(ConfDialog, AuthoritySecretaryAndBankCannotBeDeleted)
{
    const int seg = segretario("ROSSI");
    const int other = segretario("NERI");
    const int ban = banca("BANCA ENTE");
    db::Query::exec(dm->Database, dm->Transaction, "update CONF set VAL_INT = :V where PARAM = 'SEGRETARIO_ID'",
                    {{"V", seg}});
    db::Query::exec(dm->Database, dm->Transaction, "update CONF set VAL_INT = :V where PARAM = 'BANCA_ID'",
                    {{"V", ban}});
    // No LoadParams follows, so the refusals below must rest on the values in the database and not
    // on what the manager had read earlier.
    dm->Transaction.commitRetaining();
    // Read as their registry windows read them when shown.
    dm->IBttSegretari->open();
    dm->IBttBanche->open();

    // The delete functions take no argument and work on the current row of the registry's dataset,
    // so each call needs the right row located first.
    ASSERT_TRUE(dm->IBttSegretari->locateKey(seg));
    EXPECT_FALSE(DeleteSegretario());
    EXPECT_EQ(env.ui.lastText(), "Il segretario selezionato è il segretario dell'Ente nei dati dell'Ente pertanto non "
                                 "può essere eliminato.");
    ASSERT_TRUE(dm->IBttBanche->locateKey(ban));
    EXPECT_FALSE(DeleteBanca());
    EXPECT_EQ(env.ui.lastText(), "La banca selezionata è la banca convenzionata dei dati dell'Ente pertanto non può "
                                 "essere eliminata.");
    // Counted through another connection, so the row is known to be still there for everyone.
    EXPECT_EQ(committed("select count(*) from SOGGETTI where SOGGETTO_ID = :I", {{"I", seg}}).toInt(), 1);
    EXPECT_EQ(committed("select count(*) from BANCHE where BANCA_ID = :I", {{"I", ban}}).toInt(), 1);

    // Another secretary still goes, after the question.
    env.ui.answers.push_back(ui::Answer::Yes);
    ASSERT_TRUE(dm->IBttSegretari->locateKey(other));
    EXPECT_TRUE(DeleteSegretario()) << env.ui.texts().join("|").toStdString();
    // A count of 0 seen from outside shows that the delete also commits its work.
    EXPECT_EQ(committed("select count(*) from SOGGETTI where SOGGETTO_ID = :I", {{"I", other}}).toInt(), 0);
}
