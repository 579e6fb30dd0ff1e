// The amount fields of the filings read what users type alike: the Mod. 69
// frame C row and registration receipt, the F23 tax line, the Mod. RR act
// and the M.U.I. envelope's debt integration. A dot that cannot separate
// thousands is the decimal comma ("1234.56" is 1234.56, never 123.456,00),
// a text that is no amount is refused with "Campo <caption>: importo non
// valido" and the window does not go on, and a value loaded and left
// without typing is stored back whole. Each text is typed through the
// window's own field, on a real database.

#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/FileStorageManager.h"
#include "filings/forms/FormsHooks.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TdlgMod69.h"
#include "filings/forms/TdlgMod69Reg.h"
#include "filings/forms/TdlgMod69_QC.h"
#include "filings/forms/TdlgModF23.h"
#include "filings/forms/TdlgModF23Tributi.h"
#include "filings/forms/TdlgModRR.h"
#include "filings/forms/TdlgModRRItems.h"
#include "filings/forms/TfrmModRR.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/TdlgPlichiMUI_XML.h"
#include "filings/mui/TfrmPlichiMUI_XML.h"
#include "filings/plico_fixture.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contratti_editor_fixture.h"
#include "support/AmountFields.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

using namespace qrv;
using test::AmountField;
using test::AmountRun;
using test::kLoadedAmount;
using test::TypedAmount;
using ui::Answer;

namespace {

// One year for the connected file storage and for the contract's year and date.
constexpr int kYear = 2024;

// RDB$DATABASE has exactly one row, so the select advances the generator once and returns the new
// value. The generator name is pasted into the text because an identifier cannot be a bound
// parameter.
int nextId(const char* generator)
{
    return test::scalar(QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(generator))).toInt();
}

// Runs in the data module's own transaction and does not commit. The fixtures call commitRetaining
// themselves where the rows have to be committed.
void exec(const QString& sql, const QVariantMap& p) { db::Query::exec(dm->Database, dm->Transaction, sql, p); }

QVariant column(const char* table, const char* column, const char* key, int id)
{
    // Table and column names are pasted in, only the id is bound. The value comes from the
    // database and not from a window, so it shows what was really stored.
    return test::scalar(QStringLiteral("select %1 from %2 where %3 = :I")
                            .arg(QLatin1String(column), QLatin1String(table), QLatin1String(key)),
                        {{"I", id}});
}

// The column set back to the loaded amount, for the next text.
void reload(const char* table, const char* column, const char* key, int id)
{
    // The placeholders are numbered for the same argument order as in column(), which is why %2
    // comes first in the text. For MOD69_QC and IMPONIBILE it reads "update MOD69_QC set
    // IMPONIBILE = :V where MOD69_QC_ID = :I".
    exec(QStringLiteral("update %2 set %1 = :V where %3 = :I")
             .arg(QLatin1String(column), QLatin1String(table), QLatin1String(key)),
         {{"V", kLoadedAmount}, {"I", id}});
}

template <class D>
void script(test::TdmEnv& env, std::function<int(D&)> f)
{
    // Queues f for a dialog that is still to be opened, so it must be called before the action
    // that opens it. The cast to a reference throws std::bad_cast if a dialog of another class
    // turns up instead of D.
    env.ui.dialogScripts.push_back([f](QDialog& d) { return f(dynamic_cast<D&>(d)); });
}

// A contract in the contract editor with a Mod. 69 (a frame C row and its
// receipt) and an F23 (a tax line), every amount loaded.
class FormAmountFields : public test::EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        InstallFormsHooks();
        // If one of these assertions fails, GoogleTest skips the test body but still runs
        // TearDown, which for that reason checks whether a storage transaction is open.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
        // Temporary files go to a QTemporaryDir owned by the fixture, which removes the folder
        // when it is destroyed.
        LocalSettings.Directory.FileTempDir = tmp.path();
        test::ContrattoRow r;
        r.anno = kYear;
        r.numero = QStringLiteral("123");
        r.data = QDate(kYear, 3, 4);
        r.ufficio = 1;
        contratto = test::insertContratto(r);
        mod69 = nextId("GEN_MOD69_ID");
        // The receipt total starts at kLoadedAmount, like the frame C and F23 amounts below.
        // reload puts the same value back after each text.
        exec("insert into MOD69 (MOD69_ID, CONTRATTO_ID, UFF_REG_DENOM, DATA_CREAZIONE, UFF_REG_DATA_RICEVUTA, "
             "UFF_REG_NUM_RICEVUTA, UFF_REG_IMPORTO_TOTALE, UFF_REG_FILE_RICEVUTA_NFD_ID, UFF_REG_FILE_RICEVUTA_FD_ID) "
             "values (:I, :C, 'UFFICIO DI SIENA', '2024-03-05', '2024-03-06', 'R-1', :V, 1, 2)",
             {{"I", mod69}, {"C", contratto}, {"V", kLoadedAmount}});
        qc = nextId("GEN_MOD69_QC_ID");
        exec("insert into MOD69_QC (MOD69_QC_ID, MOD69_ID, NORD, CODICE_NEGOZIO, IMPONIBILE) "
             "values (:I, :M, 1, '1101', :V)",
             {{"I", qc}, {"M", mod69}, {"V", kLoadedAmount}});
        f23 = nextId("GEN_MODF23_ID");
        exec("insert into MODF23 (MODF23_ID, CONTRATTO_ID, DATA_CREAZIONE, CAUSALE, CONCESSIONARIO, DENOM4) "
             "values (:I, :C, '2024-03-05', 'RP', 'BANCA DI SIENA', 'COMUNE DI SIENA')",
             {{"I", f23}, {"C", contratto}});
        tributo = nextId("GEN_MODF23_TRIBUTI_ID");
        exec("insert into MODF23_TRIBUTI (MODF23_TRIBUTI_ID, MODF23_ID, CODICE, IMPORTO) values (:I, :F, '109T', :V)",
             {{"I", tributo}, {"F", f23}, {"V", kLoadedAmount}});
        // The rows are committed before the contract and the form datasets are opened on them. The
        // retaining commit keeps the transaction context, so work goes on in it.
        dm->Transaction.commitRetaining();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
        ds().edit();
        show();
        openForms();
    }
    void TearDown() override
    {
        // Done before the base class takes its environment down, and only if SetUp got as far as
        // opening the storage transaction.
        if (dm->FileStorage->FSInTrans > 0)
            dm->FileStorage->RollbackTrans();
        EditorTest::TearDown();
    }
    // reload writes by plain SQL behind the datasets' back. Closing and opening them makes them
    // fetch the rows again, so the next window starts from the loaded amount and not from the last
    // one typed.
    static void openForms()
    {
        for (db::DataSet* d : {Mod69DataSet(), ModF23DataSet()}) {
            d->close();
            d->open();
        }
    }
    QString said() const { return env.ui.texts().join(QLatin1Char('\n')); }
    // The name is the button's objectName, which is what findChild compares.
    void click(const char* button) { editor->findChild<QPushButton*>(QLatin1String(button))->click(); }

    // The form's editor opened on its row; inside runs what the test gives,
    // then the form is closed without saving.
    template <class Form>
    void inForm(const char* button, const std::function<void(Form&)>& inside)
    {
        // button and inside are captured by copy. The answer is assigned only after inside has
        // run, right before reject, so it is there for the question that closing the form asks.
        script<Form>(env, [=, this](Form& d) {
            d.show();
            inside(d);
            env.ui.answers = {Answer::No};  // "Salvare le modifiche ...?"
            d.reject();
            return d.result();
        });
        // The click comes after the script is queued, since it is the click that opens the form.
        click(button);
    }

    AmountField frameC()
    {
        // Captures nothing but this, so the returned AmountField can be run after frameC has
        // returned, as long as the fixture is alive.
        const auto run = [this](const TypedAmount& t) {
            AmountRun r;
            // Cleared before any script is queued, so that said holds the messages of this text
            // alone.
            env.ui.clear();
            inForm<TdlgMod69>("bModificaMod69", [&](TdlgMod69& d) {
                // The row's window opens from within the Mod. 69 form, so its script is queued
                // while the form's script is running, just before ModificaQC opens it.
                script<TdlgMod69_QC>(env, [&](TdlgMod69_QC& c) {
                    c.show();
                    r.shown = test::enterAmount(c.eImponibile, t);
                    r.wentOn = c.CheckAndClose();
                    // A refused amount leaves the window open; it has to be rejected here or it
                    // would not close.
                    if (!r.wentOn)
                        c.reject();
                    return c.result();
                });
                d.ModificaQC();
                // Read while the Mod. 69 form is still open, because inForm closes it without
                // saving as soon as this function returns.
                r.stored = column("MOD69_QC", "IMPONIBILE", "MOD69_QC_ID", qc);
            });
            r.said = said();
            // The column first, then the datasets: opened the other way round they would still
            // hold the typed amount.
            reload("MOD69_QC", "IMPONIBILE", "MOD69_QC_ID", qc);
            openForms();
            return r;
        };
        return {"TdlgMod69_QC", "VALORE", -1e12, 1e12, false, nullptr, run};
    }

    AmountField receipt()
    {
        // Simpler than frameC: the receipt window opens straight from the editor's button and
        // saves by itself through Salva. The column can therefore be read after the click has
        // returned.
        const auto run = [this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            script<TdlgMod69Reg>(env, [&](TdlgMod69Reg& d) {
                d.show();
                r.shown = test::enterAmount(d.eImporto, t);
                r.wentOn = d.Salva();
                return d.result();
            });
            click("bRegistrazioneMod69");
            r.said = said();
            r.stored = column("MOD69", "UFF_REG_IMPORTO_TOTALE", "MOD69_ID", mod69);
            reload("MOD69", "UFF_REG_IMPORTO_TOTALE", "MOD69_ID", mod69);
            openForms();
            return r;
        };
        return {"TdlgMod69Reg", "IMPORTO TOTALE PAGATO", -1e12, 1e12, false, nullptr, run};
    }

    AmountField f23Line()
    {
        // Same nesting as frameC, with the tax line's window inside the F23 form. CheckTributo
        // decides whether the window goes on, and the column is read before the form is closed
        // without saving.
        const auto run = [this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            inForm<TdlgModF23>("bModificaModF23", [&](TdlgModF23& d) {
                script<TdlgModF23Tributi>(env, [&](TdlgModF23Tributi& l) {
                    l.show();
                    r.shown = test::enterAmount(l.eImporto, t);
                    r.wentOn = l.CheckTributo();
                    if (!r.wentOn)
                        l.reject();
                    return l.result();
                });
                d.ModificaTributo();
                r.stored = column("MODF23_TRIBUTI", "IMPORTO", "MODF23_TRIBUTI_ID", tributo);
            });
            r.said = said();
            reload("MODF23_TRIBUTI", "IMPORTO", "MODF23_TRIBUTI_ID", tributo);
            openForms();
            return r;
        };
        // Unlike the two fields above, which pass nullptr here, this one has a message of its own
        // for a mandatory field.
        return {"TdlgModF23Tributi", "IMPORTO", -1e12, 1e12, false, "IMPORTO campo obligatorio", run};
    }

    QTemporaryDir tmp;
    int contratto = 0, mod69 = 0, qc = 0, f23 = 0, tributo = 0;
};

// A Mod. RR request with one act, every amount loaded.
class ModRRAmountFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        // The request below is entered for user 1 and office 1.
        env.loginAs(QStringLiteral("A"), 1);
        test::insertUfficio(1, QStringLiteral("UFFICIO CONTRATTI"));
        test::setConf(QStringLiteral("UFF_REG_DENOM"), QStringLiteral("UFFICIO DI SIENA"));
        rr = nextId("GEN_MODRR_ID");
        exec("insert into MODRR (MODRR_ID, STATO, DATA_COMPILAZIONE, UTENTE_ID, UFFICIO_ID) "
             "values (:I, 'B', current_date, 1, 1)",
             {{"I", rr}});
        act = nextId("GEN_MODRR_ITEMS_ID");
        exec("insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD, DATA, NUMERO_CONTRATTO, IMPORTO_REGISTRO) "
             "values (:I, :R, 1, '2024-01-02', '501', :V)",
             {{"I", act}, {"R", rr}, {"V", kLoadedAmount}});
        dm->Transaction.commitRetaining();
        dm->OpenTables();
        // Comes after setConf has written UFF_REG_DENOM and the commit, so that the parameters
        // loaded include it.
        dm->ConfManager->LoadParams();
        // These filters are globals and outlive a test, so each fixture that uses them sets them
        // itself instead of relying on what an earlier test left.
        FilterUtenteID = 0;
        FilterModRRUfficioID = 0;
    }

    AmountField actAmount()
    {
        const auto run = [this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            // A new form for each text, opened after the previous run has put the column back, so
            // the act is shown with the loaded amount again.
            TfrmModRR frm;
            frm.OpenData();
            // Modifica is called without an id, so the dataset must already stand on the request.
            // EXPECT is used because this lambda returns a value, which the ASSERT macros do not
            // allow.
            EXPECT_TRUE(ModRRDataSet()->locate("MODRR_ID", rr));
            script<TdlgModRR>(env, [&](TdlgModRR& d) {
                script<TdlgModRRItems>(env, [&](TdlgModRRItems& a) {
                    a.show();
                    r.shown = test::enterAmount(a.eImporto, t);
                    r.wentOn = a.CheckAndClose();
                    if (!r.wentOn)
                        a.reject();
                    return a.result();
                });
                d.ModificaAtto();
                // Read before the request's window is rejected with the answer No, as in the Mod.
                // 69 and F23 runs.
                r.stored = column("MODRR_ITEMS", "IMPORTO_REGISTRO", "MODRR_ITEMS_ID", act);
                env.ui.answers = {Answer::No};
                d.reject();
                return d.result();
            });
            frm.Modifica();
            r.said = env.ui.texts().join(QLatin1Char('\n'));
            reload("MODRR_ITEMS", "IMPORTO_REGISTRO", "MODRR_ITEMS_ID", act);
            // The restored amount is committed at once, before the next run opens a new form on
            // it.
            dm->Transaction.commitRetaining();
            return r;
        };
        return {"TdlgModRRItems", "IMPORTO REGISTRO", -1e12, 1e12, false, "IMPORTO REGISTRO campo obligatorio", run};
    }

    test::TdmEnv env;
    int rr = 0, act = 0;
};

// A debt-integration envelope with its additional amounts enabled, every
// amount loaded.
class EnvelopeAmountFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs(QStringLiteral("A"));
        LocalSettings.Directory.FilePlichiMUI_XMLDir = env.folder() + QStringLiteral("/plichi");
        QDir().mkpath(LocalSettings.Directory.FilePlichiMUI_XMLDir);
        // The current year, where the form fixture uses kYear; the envelope's own dates do not
        // follow it.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(QDate::currentDate().year()));
        // Has to come before the envelope is inserted, which takes its bank and public official
        // from the ids returned here.
        const test::plico::Fixture f = test::plico::standard();
        test::plico::insert(QStringLiteral("UFFICI"), {{"UFFICIO_ID", 1}, {"DENOMINAZIONE", "SEGRETERIA GENERALE"}});
        plico = nextId("GEN_PLICHI_MUI_ID");
        test::plico::insert(QStringLiteral("PLICHI_MUI"),
                            {{"PLICHI_MUI_ID", plico},
                             {"PROGR", 70},
                             {"UTENTE_ID", 1},
                             {"UFFICIO_ID", 1},
                             {"STATO", "B"},
                             {"PLICO_TIPO", "I"},
                             {"DATATIME_CREAZIONE", QDateTime(QDate(2024, 6, 1), QTime(10, 0))},
                             {"DISABILITA_PAGAMENTO_TELEMATICO", "N"},
                             {"BANCA_ID", f.banca},
                             {"PUBBLICO_UFFICIALE_ID", f.segretario},
                             {"I_CODICE_ATTO_RICHIESTA", "AB1"},
                             {"I_FLAG_IMPORTI_AGG", "S"},
                             {"I_IMPORTO_DEBITO", kLoadedAmount},
                             {"I_IMPORTO_NOTIFICA", kLoadedAmount},
                             {"I_IMPORTO_SANZIONI", kLoadedAmount},
                             {"I_IMPORTO_INTERESSI", kLoadedAmount}});
        dm->Transaction.commitRetaining();
        PlicoXMLFirmaDigitale = false;
        // Matches the UFFICIO_ID of the envelope inserted above.
        FilterPlichiUfficioID = 1;
        FilterUtenteID = 0;
    }
    // The envelope dataset is reached through a global function and not owned by the fixture, so
    // it is closed here and does not stay open for the next test.
    void TearDown() override { PlicoMUIDataSet()->close(); }

    // One run for all four amounts: the pointer to member says which edit to type into, and Field
    // is deduced from it, so the edits need not be named by type here.
    template <class Field>
    AmountField amount(const char* caption, Field* TdlgPlichiMUI_XML::*field, const char* col)
    {
        // field and col are parameters of amount and are gone when it returns, so they are copied
        // into the lambda.
        const auto run = [=, this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            TfrmPlichiMUI_XML frame;
            frame.OpenData();
            EXPECT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plico));
            script<TdlgPlichiMUI_XML>(env, [&](TdlgPlichiMUI_XML& d) {
                d.show();
                r.shown = test::enterAmount(d.*field, t);
                d.bSalvaClick();
                // bSalvaClick is not asked for a verdict, so the dialog's result tells whether it
                // went on. It is Accepted only if the window closed by saving; otherwise it is
                // closed through its cancel handler.
                r.wentOn = d.result() == QDialog::Accepted;
                if (!r.wentOn)
                    d.bAnnullaClick();
                return d.result();
            });
            frame.beditClick();
            r.said = env.ui.texts().join(QLatin1Char('\n'));
            // Read after beditClick has returned: here the window that holds the amount is the
            // envelope's own, with no outer form left to discard the change.
            r.stored = column("PLICHI_MUI", col, "PLICHI_MUI_ID", plico);
            reload("PLICHI_MUI", col, "PLICHI_MUI_ID", plico);
            dm->Transaction.commitRetaining();
            return r;
        };
        return {"TdlgPlichiMUI_XML", caption, 0, 9999999999.99, false, nullptr, run};
    }

    test::TdmEnv env;
    int plico = 0;
};

} // namespace

TEST_F(FormAmountFields, Mod69FrameCReceiptAndF23Line)
{
    // The three fields share one contract and one SetUp. This works because each run puts its
    // column back and reopens the datasets before the next one starts.
    const AmountField fields[] = {frameC(), receipt(), f23Line()};
    for (const AmountField& f : fields)
        test::checkAmountField(f);
}

TEST_F(ModRRAmountFields, ActOfTheRequest) { test::checkAmountField(actAmount()); }

TEST_F(EnvelopeAmountFields, DebtIntegration)
{
    // Each entry pairs a caption with its edit and its column. The three must belong together, or
    // a text would be typed into one amount and read back from another.
    const AmountField fields[] = {
        amount("IMPORTO DEBITO", &TdlgPlichiMUI_XML::edImportoDebito, "I_IMPORTO_DEBITO"),
        amount("IMPORTO NOTIFICA", &TdlgPlichiMUI_XML::edImportoNotifica, "I_IMPORTO_NOTIFICA"),
        amount("IMPORTO SANZIONI", &TdlgPlichiMUI_XML::edImportoSanzioni, "I_IMPORTO_SANZIONI"),
        amount("IMPORTO INTERESSI", &TdlgPlichiMUI_XML::edImportoInteressi, "I_IMPORTO_INTERESSI"),
    };
    for (const AmountField& f : fields)
        test::checkAmountField(f);
}
