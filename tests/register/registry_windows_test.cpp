// The registries' list windows and data-entry dialogs on a real database:
// a row typed into a dialog (in capitals), its checks, the place buttons and
// "Calcola Codice Fiscale", saved through the window's dataset manager; the
// soft stage of a company; the duplicate office; the bank's fiscal-code
// field; the predefined attachment types; delete, print and export.

#include "core/settings/ConfManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PickerDialog.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgBanche.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"
#include "register/registry/TdlgTipAllegati.h"
#include "register/registry/TdlgUffici.h"
#include "register/registry/TfrmAziende.h"
#include "register/registry/TfrmBanche.h"
#include "register/registry/TfrmPrivati.h"
#include "register/registry/TfrmSegretari.h"
#include "register/registry/TfrmTipAllegati.h"
#include "register/registry/TfrmUffici.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"
#include "support/Typing.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qrv;
using test::typeKeys;
using test::pressEnter;

namespace {

QLineEdit* ed(DataEntryDialog& d, const char* field) { return d.edit(QString::fromLatin1(field)); }

// Items are found by their stored code, not by the text shown. An unknown code gives -1 from
// findData, which leaves the combo with no selection.
void choose(QComboBox* combo, const char* code) { combo->setCurrentIndex(combo->findData(QString::fromLatin1(code))); }

// A picker script choosing the row whose column equals name.
std::function<int(QDialog&)> pickNamed(const QString& name, const char* column = "COMUNE")
{
    // Captured by value, because the script runs after this function has returned. The column name
    // is a bare pointer, so pass a string literal.
    return [=](QDialog& d) {
        auto& p = static_cast<PickerDialog&>(d);
        p.edSearch->setText(name);
        p.OpenDataset();
        db::DataSet& ds = p.list();
        const int f = ds.fieldIndex(QString::fromLatin1(column));
        // The search accepts any part of a name, so the list can hold longer names too, and this
        // loop looks for the exact one. Without an exact match the current row stays as it was,
        // and the click below would take that row.
        for (int r = 0; r < p.RowCount(); ++r)
            if (ds.valueAt(r, f).toString() == name)
                p.SetCurrentRow(r);
        p.bSeleziona->click();
        return d.result();
    };
}

QVariant scalar(const QString& sql, const QVariantMap& params = {})
{
    // Reads through the program's own transaction, which also sees its uncommitted changes. A test
    // that must prove a commit opens a second connection instead.
    return db::Query::scalar(dm->Database, dm->Transaction, sql, params);
}

class RegistryWindows : public ::testing::Test {
protected:
    // env is built before this body, so the login, with profile "A", is in place before a test
    // creates its window.
    RegistryWindows() { env.loginAs(QStringLiteral("A")); }
    test::TdmEnv env;
};

} // namespace

TEST_F(RegistryWindows, PrivatePersonTypedCheckedAndSaved)
{
    TfrmPrivati frm;
    frm.OpenData();
    EXPECT_EQ(frm.objectName(), "frmPrivati");
    EXPECT_EQ(frm.actNuovo->text(), "Nuovo soggetto");
    EXPECT_TRUE(frm.bandHtml().contains("Anagrafica soggetti privati"));

    QString afterFirstSave, cfWithoutDate, cfWithDate, provAfterState, cityCodeAfterState, stateAfterCity;
    // Place buttons clicked in this script open pickers while it is still running, and each picker
    // takes the next queued script. The order ROMA, CANADA, SAN GIULIANO TERME, GROSSETO must
    // therefore match the order of the clicks.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPrivati&>(d);
        dlg.show();  // loads the new row, as the modal run does
        EXPECT_EQ(dlg.windowTitle(), "Anagrafica soggetto privato");
        typeKeys(ed(dlg, "RAG_SOC"), "rossi");
        typeKeys(ed(dlg, "NOME"), "mario");
        choose(dlg.cbSesso, "M");
        dlg.bCittaNascita->click();  // ROMA
        dlg.bStatoEstero->click();   // CANADA: a birth abroad
        // Choosing a state replaces the province RM left by ROMA's pick with "EE" and empties the
        // municipality code. Both are read now because the next city pick overwrites them.
        provAfterState = ed(dlg, "PROV_NASCITA")->text();
        cityCodeAfterState = ed(dlg, "CITTA_NASCITA_COD")->text();
        // No birth date yet: no fiscal code, the field keeps what it has.
        typeKeys(ed(dlg, "COD_FIS"), "provvisorio");
        dlg.bCalcCF->click();
        cfWithoutDate = ed(dlg, "COD_FIS")->text();
        // The keys are day, month and year without separators: 10121985 is 10 December 1985.
        typeKeys(dlg.deDataNascita->lineEdit(), "10121985");
        dlg.bCalcCF->click();
        cfWithDate = ed(dlg, "COD_FIS")->text();
        // Back to a municipality (SAN GIULIANO TERME): the state goes.
        dlg.bCittaNascita->click();
        // The two texts are joined so that one check covers both: the result is empty only if the
        // state's name and its code have both gone.
        stateAfterCity = ed(dlg, "STATO_ESTERO_NASCITA")->text() + ed(dlg, "STATO_ESTERO_NASCITA_COD")->text();
        // The fiscal code holds the birthplace code, so it is calculated again after the change:
        // Z401 gives way to A562, as the saved row shows.
        dlg.bCalcCF->click();
        // The residence is missing: refused, the dialog stays open.
        dlg.bSalva->click();
        afterFirstSave = env.ui.lastText();
        // 0 is the result of a dialog that has not been closed yet, so the refused save left it
        // open.
        EXPECT_EQ(d.result(), 0);
        typeKeys(ed(dlg, "INDIRIZZO_RESID"), "via roma");
        typeKeys(ed(dlg, "NUMERO_CIVICO_RESID"), "12/b");
        // One pick fills city, postcode and province, which clears the last three complaints of
        // the refused save.
        dlg.bCittaResid->click();  // GROSSETO
        dlg.bSalva->click();
        return d.result();
    });
    env.ui.dialogScripts.push_back(pickNamed("ROMA"));
    env.ui.dialogScripts.push_back(pickNamed("CANADA"));
    env.ui.dialogScripts.push_back(pickNamed("SAN GIULIANO TERME"));
    env.ui.dialogScripts.push_back(pickNamed("GROSSETO"));

    const int id = frm.Nuovo();
    ASSERT_GT(id, 0);
    EXPECT_EQ(provAfterState, "EE");
    EXPECT_TRUE(cityCodeAfterState.isEmpty());
    EXPECT_EQ(cfWithoutDate, "PROVVISORIO");
    // The parts can be traced: RSS from ROSSI, MRA from MARIO, 85 for the year, T for December, 10
    // for the day, Z401 for Canada and C as the check letter.
    EXPECT_EQ(cfWithDate, "RSSMRA85T10Z401C");
    EXPECT_TRUE(stateAfterCity.isEmpty());
    // The complaints are separated by carriage returns and the whole text is compared, so their
    // order and wording count, and so does the absence of a complaint about a field already
    // filled.
    EXPECT_EQ(afterFirstSave, QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r"
                                             "\rCampo INDIRIZZO obbligatorio\rCampo NUMERO CIVICO obbligatorio"
                                             "\rCampo CITTA' RESIDENZA obbligatorio\rCampo CAP RESIDENZA obbligatorio"
                                             "\rCampo PROVINCIA RESIDENZA obbligatorio"));

    // Saved and committed, in capitals, as a private person.
    const QVariantMap p{{"ID", id}};
    EXPECT_EQ(scalar("select TIPO_SOGGETTO from SOGGETTI where SOGGETTO_ID = :ID", p).toString(), "PRIVATO");
    // In SQL, joining with a null gives null, so a single missing column would turn the whole
    // string empty and fail the comparison.
    EXPECT_EQ(scalar("select RAG_SOC || '|' || NOME || '|' || COD_FIS || '|' || CITTA_NASCITA || '|' || "
                     "PROV_NASCITA || '|' || CITTA_NASCITA_COD || '|' || INDIRIZZO_RESID || '|' || "
                     "NUMERO_CIVICO_RESID || '|' || CITTA_RESID || '|' || CAP_RESID || '|' || PROV_RESID "
                     "from SOGGETTI where SOGGETTO_ID = :ID",
                     p)
                  .toString(),
              "ROSSI|MARIO|RSSMRA85T10A562S|SAN GIULIANO TERME|PI|A562|VIA ROMA|12/B|GROSSETO|58100|GR");
    EXPECT_EQ(scalar("select DATA_NASCITA from SOGGETTI where SOGGETTO_ID = :ID", p).toDate(), QDate(1985, 12, 10));
    // The second connection has its own transaction and can see the new row only after a commit.
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr2, "select count(*) from SOGGETTI where SOGGETTO_ID = :ID", p).toInt(), 1)
        << "the new person is committed";
}

TEST_F(RegistryWindows, CompanySoftStageAndForeignRepresentative)
{
    TfrmAziende frm;
    frm.OpenData();
    EXPECT_EQ(frm.objectName(), "frmAziende");
    int questions = 0;
    QString question, provAfterState, cityCodeAfterState, rpCodFis;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAziende&>(d);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Anagrafica soggetti");
        typeKeys(ed(dlg, "RAG_SOC"), "acme s.r.l.");
        typeKeys(ed(dlg, "PIVA"), "01234567890");
        typeKeys(ed(dlg, "INDIRIZZO_RESID"), "via aurelia");
        typeKeys(ed(dlg, "NUMERO_CIVICO_RESID"), "3");
        dlg.bCittaResid->click();  // GROSSETO
        // Representative born in Rome, then given a foreign state: the code
        // must be the state's, never the municipality's.
        typeKeys(ed(dlg, "RP_COGN"), "rossi");
        typeKeys(ed(dlg, "RP_NOME"), "maria");
        choose(dlg.cbSesso, "F");
        // 05011990 is 5 January 1990.
        typeKeys(dlg.deDataNascita->lineEdit(), "05011990");
        dlg.bCittaNascita->click();  // ROMA
        dlg.bStatoEstero->click();   // CANADA
        provAfterState = ed(dlg, "PROV_NASCITA")->text();
        cityCodeAfterState = ed(dlg, "CITTA_NASCITA_COD")->text();
        dlg.bCalcCF->click();
        rpCodFis = ed(dlg, "RP_CODFIS")->text();
        // Without the representative's fiscal code: soft stage, No keeps the dialog open.
        ed(dlg, "RP_CODFIS")->clear();
        // The question is asked and answered inside click(), so the answer has to be ready before
        // it.
        env.ui.answers = {ui::Answer::No};
        dlg.bSalva->click();
        EXPECT_EQ(d.result(), 0);
        // Counted before the second save, which asks again; at this point the refused save must
        // have shown exactly one message.
        questions = static_cast<int>(env.ui.shown.size());
        question = env.ui.lastText();
        env.ui.answers = {ui::Answer::Yes};
        dlg.bSalva->click();
        return d.result();
    });
    // The company's own city is picked before the representative's birthplace, so GROSSETO comes
    // first in the queue.
    env.ui.dialogScripts.push_back(pickNamed("GROSSETO"));
    env.ui.dialogScripts.push_back(pickNamed("ROMA"));
    env.ui.dialogScripts.push_back(pickNamed("CANADA"));

    const int id = frm.Nuovo();
    ASSERT_GT(id, 0);
    EXPECT_EQ(provAfterState, "EE");
    EXPECT_TRUE(cityCodeAfterState.isEmpty());
    // For a woman 40 is added to the day: born on the 5th gives 45, after A for January. Z401 is
    // the state's code, although ROMA had been picked first.
    EXPECT_EQ(rpCodFis, "RSSMRA90A45Z401B");
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(question, QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r"
                                       "\rCampo CODICE FISCALE RAPPRESENTANTE LEGALE obbligatorio\r\rSalvare comunque?"));
    const QVariantMap p{{"ID", id}};
    EXPECT_EQ(scalar("select TIPO_SOGGETTO || '|' || RAG_SOC || '|' || PROV_NASCITA || '|' || STATO_ESTERO_NASCITA_COD "
                     "from SOGGETTI where SOGGETTO_ID = :ID",
                     p)
                  .toString(),
              "AZIENDA|ACME S.R.L.|EE|Z401");
    // The emptied field is stored as null, not as an empty string.
    EXPECT_TRUE(scalar("select RP_CODFIS from SOGGETTI where SOGGETTO_ID = :ID", p).isNull());

    // A company without VAT number is refused outright, with no question.
    env.ui.clear();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAziende&>(d);
        dlg.show();
        typeKeys(ed(dlg, "RAG_SOC"), "senza partita iva");
        dlg.bSalva->click();
        return d.result();
    });
    EXPECT_EQ(frm.Nuovo(), 0);
    ASSERT_EQ(env.ui.shown.size(), 1u);
    // An Ok-only message leaves nothing to answer: a missing VAT number cannot be overridden as
    // the missing fiscal code could.
    EXPECT_EQ(env.ui.shown[0].buttons, ui::Buttons::Ok);
    EXPECT_TRUE(env.ui.shown[0].text.contains("Campo PARTITA IVA obbligatorio"));
    EXPECT_EQ(scalar("select count(*) from SOGGETTI where RAG_SOC = 'SENZA PARTITA IVA'").toInt(), 0);
}

TEST_F(RegistryWindows, EnterMovesToTheNextFieldOrOpensThePicker)
{
    TfrmPrivati frm;
    frm.OpenData();
    bool pickerRan = false;
    QWidget* focusAfterEnter = nullptr;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPrivati&>(d);
        dlg.show();
        // QApplication::focusWidget() returns null unless a window of the application is active,
        // so the dialog is activated before focus is tested.
        QApplication::setActiveWindow(&dlg);
        ed(dlg, "RAG_SOC")->setFocus();
        pressEnter(ed(dlg, "RAG_SOC"));
        // Read straight after the key press, because the later steps may move the focus again.
        focusAfterEnter = QApplication::focusWidget();
        typeKeys(ed(dlg, "CITTA_NASCITA"), "roma");
        pressEnter(ed(dlg, "CITTA_NASCITA"));  // the picker, not the next field
        pressEnter(ed(dlg, "CITTA_NASCITA"));
        // Both pickers were cancelled: the field keeps what was typed.
        EXPECT_EQ(ed(dlg, "CITTA_NASCITA")->text(), "ROMA");
        EXPECT_TRUE(ed(dlg, "PROV_NASCITA")->text().isEmpty());
        return int(QDialog::Rejected);
    });
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        pickerRan = true;
        d.reject();
        return d.result();
    });
    EXPECT_EQ(frm.Nuovo(), 0);
    EXPECT_TRUE(pickerRan);
    ASSERT_NE(focusAfterEnter, nullptr);
    EXPECT_EQ(focusAfterEnter->objectName(), "edNOME");
    // The second Enter ran a second picker, which found no script: cancelled, nothing changed.
    EXPECT_EQ(env.ui.dialogsRun.size(), 3u);
    EXPECT_EQ(dm->IBttPrivati->recordCount(), 0) << "the cancelled new row is gone";
}

TEST_F(RegistryWindows, TabOrderOfThePrivatePersonSkipsTheFilledFields)
{
    dm->IBttPrivati->open();
    // The dialog is built directly on the dataset, without the list window, so the test itself
    // provides the new row it edits and cancels it at the end.
    dm->IBttPrivati->append();
    TdlgPrivati dlg(dm->IBttPrivati);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ed(dlg, "RAG_SOC")->setFocus();
    QStringList order;
    // The name is recorded before Tab is sent, so the list starts with the field focused above and
    // the 15 passes match the 15 names expected. Where the last Tab lands is not recorded.
    for (int i = 0; i < 15; ++i) {
        order << QApplication::focusWidget()->objectName();
        // sendEvent delivers the key at once, so the focus has moved by the time the next pass
        // reads it.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    // PROV_NASCITA and the two foreign-state fields are missing from the order because the place
    // buttons fill them, whereas the province and postcode of the residence remain Tab stops.
    EXPECT_EQ(order.join(' ').toStdString(),
              "edRAG_SOC edNOME edDate cbSESSO edCITTA_NASCITA edCOD_FIS edPIVA edINDIRIZZO_RESID "
              "edNUMERO_CIVICO_RESID edCITTA_RESID edPROV_RESID edCAP_RESID cbSTATO_CIVILE cbTIPO_DOMICILIO bSalva");
    dm->IBttPrivati->cancel();
}

TEST_F(RegistryWindows, OfficeNameMustBeUnique)
{
    // Keys typed in by hand are negative, so they cannot meet the positive ones that new rows
    // receive.
    db::Query::exec(dm->Database, dm->Transaction, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (-1, 'RAGIONERIA')");
    dm->Transaction.commitRetaining();
    TfrmUffici frm;
    frm.OpenData();
    EXPECT_EQ(frm.objectName(), "frmUffici");
    QStringList seen;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgUffici&>(d);
        dlg.show();
        dlg.bSalva->click();  // empty
        seen << env.ui.lastText();
        // Typed in lower case, the name becomes RAGIONERIA in the field and so equals the stored
        // row.
        typeKeys(dlg.edDenominazione, "ragioneria");  // already there
        dlg.bSalva->click();
        seen << env.ui.lastText();
        EXPECT_EQ(d.result(), 0);
        // typeKeys adds to what the field holds, so the refused name is removed first.
        dlg.edDenominazione->clear();
        typeKeys(dlg.edDenominazione, "segreteria");
        dlg.bSalva->click();
        return d.result();
    });
    const int id = frm.Nuovo();
    ASSERT_GT(id, 0);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\rCampo UFFICIO obbligatorio"),
                                 QStringLiteral("Impossibile salvare le modifiche.\rElemento già presente in archivio.")}));
    EXPECT_EQ(scalar("select DENOMINAZIONE from UFFICI where UFFICIO_ID = :ID", {{"ID", id}}).toString(), "SEGRETERIA");
    // The inserted office and SEGRETERIA make two: the refused saves left no row behind.
    EXPECT_EQ(scalar("select count(*) from UFFICI").toInt(), 2);
}

TEST_F(RegistryWindows, OfficeLookupFollowsTheProfile)
{
    for (const auto& [id, name] : {std::pair{-1, "CONTRATTI"}, {-2, "RAGIONERIA"}, {-3, "TRIBUTI"}})
        db::Query::exec(dm->Database, dm->Transaction, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :D)",
                        {{"I", id}, {"D", name}});
    // User 7 gets two of the three offices. The same value serves as the link's key and as the
    // office id, which works because each office is linked once.
    for (const int ufficio : {-3, -1})
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (:U, 7, :U)",
                        {{"U", ufficio}});
    // Opens the lookup for one user and profile and joins the names in the order of the list, so
    // each check compares both the content and the sorting.
    const auto listed = [](int user, const char* profile) {
        dm->OpenUfficiLookup(user, QString::fromLatin1(profile));
        QStringList names;
        for (int r = 0; r < dm->IBqrUfficiLookup->recordCount(); ++r)
            names << dm->IBqrUfficiLookup->valueAt(r, dm->IBqrUfficiLookup->fieldIndex("DENOMINAZIONE")).toString();
        return names.join(',').toStdString();
    };
    // Profiles A and S see all offices even for user 7, who is linked to two, and so does user 0
    // with profile O. For D and O the links decide, which leaves out RAGIONERIA.
    EXPECT_EQ(listed(7, "A"), "CONTRATTI,RAGIONERIA,TRIBUTI");
    EXPECT_EQ(listed(7, "S"), "CONTRATTI,RAGIONERIA,TRIBUTI");
    EXPECT_EQ(listed(0, "O"), "CONTRATTI,RAGIONERIA,TRIBUTI");
    EXPECT_EQ(listed(7, "D"), "CONTRATTI,TRIBUTI");
    EXPECT_EQ(listed(7, "O"), "CONTRATTI,TRIBUTI");
    EXPECT_EQ(listed(8, "O"), "") << "a user without offices sees none";
}

TEST_F(RegistryWindows, BankShowsTheAuthorityFiscalCodeOnceEdited)
{
    dm->ConfManager->CodFis = QStringLiteral("80000470530");
    TfrmBanche frm;
    frm.OpenData();
    // Collects one reading from each of the three dialog runs below, so its order is the order of
    // the runs: new, edit, new again.
    QStringList codFis;
    const auto fillBank = [&](QDialog& d) {
        auto& dlg = static_cast<TdlgBanche&>(d);
        dlg.show();
        codFis << dlg.edCodFisEnte->text();
        // The same script serves the new bank and the later edit. On the edit the name is already
        // filled, so nothing is typed and the row is saved as it is.
        if (ed(dlg, "DENOMINAZIONE")->text().isEmpty()) {
            typeKeys(ed(dlg, "DENOMINAZIONE"), "banca di prova");
            typeKeys(ed(dlg, "IBAN"), "it60x0542811101000000123456");
            typeKeys(ed(dlg, "ABI"), "05428");
            typeKeys(ed(dlg, "CAB"), "11101");
            typeKeys(ed(dlg, "CIN"), "x");
            typeKeys(ed(dlg, "CC"), "123456");
        }
        dlg.bSalva->click();
        return d.result();
    };
    env.ui.dialogScripts.push_back(fillBank);
    const int id = frm.Nuovo();
    ASSERT_GT(id, 0);
    env.ui.dialogScripts.push_back(fillBank);
    EXPECT_EQ(frm.Modifica(), id);
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        codFis << static_cast<TdlgBanche&>(d).edCodFisEnte->text();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(frm.Nuovo(), 0);
    // The first new bank shows an empty field, the edit shows the authority's code, and the next
    // new bank shows it as well.
    EXPECT_EQ(codFis, (QStringList{"", "80000470530", "80000470530"}));
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
    // The IBAN was typed in lower case and is stored in capitals.
    EXPECT_EQ(scalar("select IBAN from BANCHE where BANCA_ID = :ID", {{"ID", id}}).toString(),
              "IT60X0542811101000000123456");

    // "Elimina": asked, then deleted.
    env.ui.answers = {ui::Answer::Yes};
    EXPECT_TRUE(frm.Elimina());
    EXPECT_EQ(env.ui.shown.back().text, "Sei sicuro di voler eliminare la banca selezionata?");
    EXPECT_EQ(scalar("select count(*) from BANCHE").toInt(), 0);
}

TEST_F(RegistryWindows, AttachmentTypesPredefinedAreReadOnly)
{
    // This row has a CODICE_INTERNO and a CODICE_MUI and counts as predefined; the next one has
    // neither and counts as the users' own.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, CODICE_INTERNO, DESCRIZIONE, CODICE_MUI) "
                    "values (-1, 'PLANIM', 'PLANIMETRIA', '001')");
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE) values (-2, 'VERBALE')");
    dm->Transaction.commitRetaining();
    TfrmTipAllegati frm;
    frm.OpenData();
    EXPECT_EQ(frm.objectName(), "frmTipAllegati");
    ASSERT_EQ(frm.model->rowCount(), 2);
    // Ordered by description: PLANIMETRIA (predefined), VERBALE (the users').
    EXPECT_FALSE(frm.model->data(frm.model->index(0, 1), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(frm.model->data(frm.model->index(1, 1), Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(frm.model->headerData(0, Qt::Horizontal).toString(), "Cod. M.U.I.");

    // The predefined type opens read only, with "Chiudi".
    dm->IBttTipAllegati->first();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgTipAllegati&>(d);
        dlg.show();
        EXPECT_TRUE(dlg.edDescrizione->isReadOnly());
        // isVisible() tells something here because the dialog has been shown; before that it would
        // be false for any child.
        EXPECT_FALSE(dlg.bSalva->isVisible());
        EXPECT_EQ(dlg.bAnnulla->text(), "Chiudi");
        EXPECT_TRUE(dlg.edCodiceMui->isVisible());
        EXPECT_EQ(dlg.edCodiceMui->text(), "001");
        dlg.bAnnulla->click();
        return d.result();
    });
    EXPECT_EQ(frm.Modifica(), 0);

    // A new type, appended while the predefined row was current, is the users'.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgTipAllegati&>(d);
        dlg.show();
        EXPECT_FALSE(dlg.edDescrizione->isReadOnly());
        EXPECT_TRUE(dlg.bSalva->isVisible());
        EXPECT_EQ(dlg.bAnnulla->text(), "Annulla");
        EXPECT_FALSE(dlg.edCodiceMui->isVisible());
        EXPECT_FALSE(dlg.lblCodiceMui->isVisible());
        typeKeys(dlg.edDescrizione, "relazione tecnica");
        dlg.bSalva->click();
        return d.result();
    });
    const int id = frm.Nuovo();
    ASSERT_GT(id, 0);
    // coalesce turns a null into "-", so the two leading dashes mean that neither code was copied
    // from the predefined row. Without it a null would make the whole string null.
    EXPECT_EQ(scalar("select coalesce(CODICE_INTERNO, '-') || coalesce(CODICE_MUI, '-') || DESCRIZIONE "
                     "from TIP_ALLEGATI where TIP_ALLEGATO_ID = :ID",
                     {{"ID", id}})
                  .toString(),
              "--RELAZIONE TECNICA");

    // The predefined type cannot be deleted.
    dm->IBttTipAllegati->locateKey(-1);
    EXPECT_FALSE(frm.Elimina());
    EXPECT_EQ(scalar("select count(*) from TIP_ALLEGATI").toInt(), 3);
}

TEST_F(RegistryWindows, SecretaryWithoutHouseNumber)
{
    TfrmSegretari frm;
    frm.OpenData();
    EXPECT_EQ(frm.objectName(), "frmSegretari");
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSegretari&>(d);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Anagrafica");
        typeKeys(ed(dlg, "RAG_SOC"), "verdi");
        typeKeys(ed(dlg, "NOME"), "anna");
        choose(dlg.cbSesso, "F");
        // 01021970 is 1 February 1970.
        typeKeys(dlg.deDataNascita->lineEdit(), "01021970");
        dlg.bCittaNascita->click();  // GROSSETO
        dlg.bCalcCF->click();
        typeKeys(ed(dlg, "INDIRIZZO_RESID"), "piazza duomo 1");
        dlg.bCittaResid->click();  // GROSSETO
        typeKeys(ed(dlg, "EMAIL_PEC"), "segretario@pec.example");
        dlg.bSalva->click();
        return d.result();
    });
    // Birthplace and residence each open a picker, so the same script is queued twice.
    env.ui.dialogScripts.push_back(pickNamed("GROSSETO"));
    env.ui.dialogScripts.push_back(pickNamed("GROSSETO"));
    const int id = frm.Nuovo();
    ASSERT_GT(id, 0) << env.ui.lastText().toStdString();
    // The fiscal code reads VRD, NNA, 70, B for February, 41 for a woman born on the 1st (1 + 40),
    // E202 for GROSSETO and Y as the check letter.
    EXPECT_EQ(scalar("select TIPO_SOGGETTO || '|' || COD_FIS || '|' || EMAIL_PEC from SOGGETTI where SOGGETTO_ID = :ID",
                     {{"ID", id}})
                  .toString(),
              "SEGRET|VRDNNA70B41E202Y|SEGRETARIO@PEC.EXAMPLE");
}

TEST_F(RegistryWindows, PrintAndExportTheList)
{
    db::Query::exec(dm->Database, dm->Transaction, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (-1, 'TRIBUTI')");
    TfrmUffici frm;
    frm.OpenData();
    QString previewTitle;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        previewTitle = d.windowTitle();
        EXPECT_NE(qobject_cast<QPrintPreviewDialog*>(&d), nullptr);
        return int(QDialog::Rejected);
    });
    frm.actStampa->trigger();
    EXPECT_EQ(previewTitle, "Anteprima di stampa");

    const QString path = env.folder() + "/elenco_uffici.xlsx";
    // The export asks for a file name while trigger() runs, so the answer is prepared first.
    env.ui.fileAnswers = {path};
    frm.actEsporta->trigger();
    EXPECT_TRUE(QFileInfo::exists(path));
    // The exported file is also handed over for opening, once and under the chosen path.
    ASSERT_EQ(env.ui.openedFiles.size(), 1u);
    EXPECT_EQ(env.ui.openedFiles[0], path);
}

// The party list shows names whole: a first name is never cut to "MA...".
TEST_F(RegistryWindows, PartyListColumnsShowTheNames)
{
    const char* names[][2] = {{"ROSSI", "MASSIMILIANO"}, {"DELLA GHERARDESCA", "MARIA ANTONIETTA"}, {"BO", "AL"}};
    // The keys run from 101 to 103, because ++id raises the number before it is used.
    int id = 100;
    for (const auto& n : names)
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC, NOME, COD_FIS, CITTA_RESID, "
                        "PROV_RESID) values (:ID, 'PRIVATO', :R, :N, 'RSSMSS80A01H501X', 'SAN GIULIANO TERME', 'PI')",
                        {{"ID", ++id}, {"R", n[0]}, {"N", n[1]}});
    dm->Transaction.commitRetaining();
    TfrmPrivati frm;
    frm.resize(1000, 500);
    frm.show();
    frm.OpenData();
    // Pending layout work is completed before the widths are read.
    QApplication::processEvents();
    QAbstractItemModel* m = frm.grid->model();
    const QFontMetrics fm = frm.grid->fontMetrics();
    int checked = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString text = m->index(r, c).data().toString();
            // Hidden columns and empty cells have no text to fit, so they are skipped and not
            // counted.
            if (frm.grid->isColumnHidden(c) || text.isEmpty())
                continue;
            EXPECT_GE(frm.grid->columnWidth(c), fm.horizontalAdvance(text)) << text.toStdString();
            ++checked;
        }
    // Surname and first name of three people make at least six texts. Without this bound an empty
    // list would pass, since the loops would compare nothing.
    EXPECT_GE(checked, 6);
    test::saveScreenshot(&frm, "party-list");
}
