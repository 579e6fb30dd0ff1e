// The Mod. 69 (frames B, C, D, delegators, "Attualizza", the receipt) and
// the F23 (tax lines, total and words) on a real database, driven through
// their dialogs inside the contract editor's transaction: what is saved,
// edited and deleted, what a cancel takes back, and a picture of each dialog.
#include "core/db/Database.h"
#include "core/db/Transaction.h"
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/util/Amounts.h"
#include "filings/forms/FormsHooks.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/TdlgMod69.h"
#include "filings/forms/TdlgMod69Reg.h"
#include "filings/forms/TdlgMod69_Deleganti.h"
#include "filings/forms/TdlgMod69_QB.h"
#include "filings/forms/TdlgMod69_QC.h"
#include "filings/forms/TdlgMod69_QD.h"
#include "filings/forms/TdlgModF23.h"
#include "filings/forms/TdlgModF23Tributi.h"
#include "filings/forms/TdlgSelectSoggMod69QC.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contratti_editor_fixture.h"
#include "support/Screenshot.h"
#include "support/Typing.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <clocale>

using namespace qrv;
using ui::Answer;

namespace {

// The contract date, the storage year connected in SetUp and the receipt dates are built from this
// value, but the date test's queries spell the contract date out as '2024-03-04'. Changing the
// year here means changing those queries as well.
constexpr int kYear = 2024;

// A NULL result reads as 0, so max(NORD) over a form without frame-B rows gives 0 just as count(*)
// would.
int count(const QString& sql, const QVariantMap& p = {}) { return test::scalar(sql, p).toInt(); }

// The widget is shown and the pending events are run before the picture is taken, so that layout
// and painting are finished by then. It stays shown afterwards, and the script goes on driving it.
void shot(QWidget& w, const QString& name)
{
    w.show();
    QCoreApplication::processEvents();
    test::saveScreenshot(&w, name);
}

// Fixture for the dialog tests. A test queues scripts that act as the user, then calls the editor
// method or clicks the button that opens the dialog. The checks inside a script run while the
// dialog is open, and those after the call look at what reached the database.
class Forms : public test::EditorTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the lines below already use the data module it
        // provides. The file storage is then connected to the contract's year before its
        // transaction begins, since the receipt tests store and remove files in it.
        EditorTest::SetUp();
        InstallFormsHooks();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
        // Temporary files go below the test's own QTemporaryDir, which deletes its content when
        // the fixture is destroyed.
        LocalSettings.Directory.FileTempDir = tmp.filePath(QStringLiteral("temp"));
        QDir().mkpath(LocalSettings.Directory.FileTempDir);
        // The office name is written before LoadParams reads the parameters. A new Mod. 69 takes
        // it as its office, which is the one field CheckMod69Lines reports for an empty form, so
        // the tests can save a form without typing anything.
        test::setConf(QStringLiteral("UFF_REG_DENOM"), QStringLiteral("UFFICIO DI SIENA"));
        dm->ConfManager->LoadParams();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when a fatal assertion stopped SetUp, so a storage
        // transaction may not have been started. An open one is rolled back before the base
        // fixture is torn down.
        if (dm->FileStorage->FSInTrans > 0)
            dm->FileStorage->RollbackTrans();
        EditorTest::TearDown();
    }

    // A contract with two persons (one born abroad) and a company.
    int contrattoConSoggetti()
    {
        test::ContrattoRow r;
        r.anno = kYear;
        r.numero = QStringLiteral("123");
        r.data = QDate(kYear, 3, 4);
        const int id = test::insertContratto(r);
        // A full private person with birth and residence data. Linked first, she becomes row 1 of
        // frame B, the row the deal tests refer to.
        p1 = test::insertSoggetto(QStringLiteral("PRIVATO"), QStringLiteral("BIANCHI"),
                                  {{"NOME", "ANNA"}, {"COD_FIS", "BNCNNA80A41I726X"}, {"DATA_NASCITA", QDate(1980, 1, 1)},
                                   {"SESSO", "F"}, {"CITTA_NASCITA", "SIENA"}, {"PROV_NASCITA", "SI"},
                                   {"INDIRIZZO_RESID", "VIA ROMA"}, {"NUMERO_CIVICO_RESID", "3"},
                                   {"CITTA_RESID", "SIENA"}, {"CAP_RESID", "53100"}, {"PROV_RESID", "SI"}});
        // Born abroad: a country is given instead of a town and province. The import into frame B
        // is expected to put GERMANIA in the town field and EE in the province.
        p2 = test::insertSoggetto(QStringLiteral("PRIVATO"), QStringLiteral("MULLER"),
                                  {{"NOME", "HANS"}, {"COD_FIS", "MLLHNS70A01Z112X"}, {"SESSO", "M"},
                                   {"STATO_ESTERO_NASCITA", "GERMANIA"}});
        // A company has neither first name nor birth date, so its frame-B row must leave NOME
        // empty and DATA_NASCITA null instead of carrying over the values of the person before it.
        az = test::insertSoggetto(QStringLiteral("AZIENDA"), QStringLiteral("EDILIZIA SRL"),
                                  {{"PIVA", "01234567890"}, {"COD_FIS", "01234567890"}});
        // The order of linking matters: the frame-B checks expect the parties numbered 1, 2, 3 in
        // this sequence.
        for (int s : {p1, p2, az})
            test::linkContrattoSoggetto(id, s);
        // The contract and its parties are committed before the editor opens them, so a later
        // rollback of a form cannot take them away. The retaining commit keeps the transaction in
        // use for what follows.
        dm->Transaction.commitRetaining();
        EXPECT_TRUE(dm->ContrattiOpenByID(id));
        // The contract is put into edit state because the forms are opened from within an editing
        // session. Both form data sets are then closed and reopened so that they are read for the
        // contract just opened.
        dm->ContrattiDataSet()->edit();
        Mod69DataSet()->close();
        Mod69DataSet()->open();
        ModF23DataSet()->close();
        ModF23DataSet()->open();
        return id;
    }

    // Queues a function to run when a dialog opens; the number it returns counts as the dialog's
    // result. The cast is to a reference, so a dialog of another class throws std::bad_cast
    // instead of being driven wrongly. A script that opens a further dialog queues that dialog's
    // script first. Locals captured by reference must outlive the call that opens the dialog.
    template <class D>
    void script(std::function<int(D&)> f)
    {
        env.ui.dialogScripts.push_back([f](QDialog& d) { return f(dynamic_cast<D&>(d)); });
    }

    // A contract with parties in the editor and a Mod. 69 saved under it;
    // its key (0 when it was not saved).
    int newMod69()
    {
        contrattoConSoggetti();
        show();
        // Nothing is typed: the office comes from the configuration set in SetUp and the parties
        // from the contract, which is enough for Salva to accept the form.
        script<TdlgMod69>([](TdlgMod69& d) {
            d.Salva();
            return d.result();
        });
        return editor->NuovoMod69() ? Mod69DataSet()->asInt("MOD69_ID") : 0;
    }

    QTemporaryDir tmp;
    // Keys of the two persons and the company, filled by contrattoConSoggetti and 0 until then.
    int p1 = 0, p2 = 0, az = 0;
};

// --- F23

TEST(ModF23Amounts, TotalOnCentsAndWordsUnderEveryLocale)
{
    // Italian uses a decimal comma, which C library number formatting follows, so the words and
    // the cents after the slash are checked under a locale where a careless conversion would show.
    std::setlocale(LC_ALL, "it_IT.UTF-8");
    // Each amount rounded to the cent before the sum: 0.005 counts 1 cent.
    EXPECT_EQ(ModF23TotaleCents({100.10, 200.20, 0.07}), 30037);
    // In binary, 0.1 + 0.2 is not exactly 0.3. Taken as whole cents it is 10 + 20 = 30 with
    // nothing left over.
    EXPECT_EQ(ModF23TotaleCents({0.1, 0.2}), 30);
    // Rounding each amount first gives 1 + 1 = 2 cents; adding first would give 0.01, a single
    // cent.
    EXPECT_EQ(ModF23TotaleCents({0.005, 0.005}), 2);
    // The words cover whole euros of up to three digits, followed by two digits of cents. 30037
    // splits into 300 and 37, and 7 into 0 and 07 with the leading zero kept. 99999 is the last
    // value that fits; 100000 sets tooLarge and leaves the words empty.
    struct {
        int64_t cents;
        bool tooLarge;
        const char* words;
    } cases[] = {{30037, false, "trecento/37"}, {99999, false, "novecentonovantanove/99"},
                 {100000, true, ""}, {7, false, "zero/07"}};
    for (const auto& c : cases) {
        const ModF23Lettere l = ModF23LettereOf(c.cents);
        EXPECT_EQ(l.tooLarge, c.tooLarge) << c.cents;
        EXPECT_EQ(l.words, QString::fromLatin1(c.words)) << c.cents;
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");
}

TEST(ModF23Checks, FormAndLine)
{
    // The check functions return one line for each missing field, in a fixed order, and an empty
    // list when the form may be saved. They take plain values, so no dialog or database is needed
    // here.
    EXPECT_EQ(CheckModF23Lines({}), (QStringList{QStringLiteral("CONCESSIONARIO campo obligatorio"),
                                                 QStringLiteral("4. COGNOME, DENOMINZIONE O RAG. SOC. campo obligatorio")}));
    EXPECT_TRUE(CheckModF23Lines({{"CONCESSIONARIO", "X"}, {"DENOM4", "Y"}}).isEmpty());
    // After the code come two flags, whether the table lists it and whether the table is empty,
    // and then the amount. An unlisted code passes only while the table is empty, but a blank code
    // is refused even then.
    const QString cod = QStringLiteral("CODICE TRIBUTO campo obligatorio");
    const QString imp = QStringLiteral("IMPORTO campo obligatorio");
    EXPECT_EQ(CheckModF23TributoLines("9ZZ", false, false, 10), QStringList{cod});  // not in the table
    EXPECT_TRUE(CheckModF23TributoLines("9ZZ", false, true, 10).isEmpty());         // empty table: taken
    EXPECT_EQ(CheckModF23TributoLines("", false, true, 10), QStringList{cod});
    EXPECT_EQ(CheckModF23TributoLines("109T", true, false, 0), QStringList{imp});
    // An amount above zero that rounds to 0 cents counts as missing: 0.004 is treated like 0.
    EXPECT_EQ(CheckModF23TributoLines("109T", true, false, 0.004), QStringList{imp});
}

TEST_F(Forms, F23WithThreeLinesTotalAndWordsThenEditCancelTakesBackLines)
{
    contrattoConSoggetti();
    show();
    const double importi[] = {100.10, 200.20, 0.07};
    // The outer script runs inside NuovoModF23 further down. For each amount it queues the script
    // of the line dialog and then calls AggiungiTributo, which opens that dialog, so each line is
    // complete before the next one starts.
    script<TdlgModF23>([&](TdlgModF23& d) {
        EXPECT_EQ(d.eDataCreazione->date(), QDate::currentDate());
        EXPECT_EQ(d.eCausale->text(), "RP");
        for (double v : importi) {
            script<TdlgModF23Tributi>([v](TdlgModF23Tributi& t) {
                // The tax-code table is empty: the dialog says so and takes the typed code.
                EXPECT_TRUE(t.lblNotice->text().contains("vuota"));
                t.eCodice->setText(QStringLiteral("109T"));
                t.eCodiceDest->setText(QStringLiteral("R1"));
                t.eImporto->setValue(v);
                shot(t, "f23_tributo");
                t.CheckTributo();
                return t.result();
            });
            EXPECT_TRUE(d.AggiungiTributo());
        }
        // 10010 + 20020 + 7 cents make 30037, hence "trecento/37".
        EXPECT_TRUE(d.CalcolaLettere());
        EXPECT_EQ(d.eLettere->text(), "trecento/37");
        d.eConcessionario->setText("BANCA DI SIENA");
        // A refused Salva leaves the dialog open, so the same script can fill the missing name and
        // save again. The first eDenom field is the one the message numbers as 4.
        EXPECT_FALSE(d.Salva());  // DENOM4 missing
        EXPECT_TRUE(env.ui.lastText().contains("4. COGNOME"));
        d.eDenom[0]->setText("COMUNE DI SIENA");
        d.pages->setCurrentIndex(2);
        shot(d, "f23_editor");
        EXPECT_TRUE(d.lblFooter->text().contains("300,37"));
        d.Salva();
        return d.result();
    });
    ASSERT_TRUE(editor->NuovoModF23());
    const int f23 = ModF23DataSet()->asInt("MODF23_ID");
    EXPECT_EQ(test::scalar("select IMPORTO_TOTALE_LETTERE from MODF23 where MODF23_ID = :I", {{"I", f23}}).toString(),
              "trecento/37");
    EXPECT_EQ(test::scalar("select CAUSALE from MODF23 where MODF23_ID = :I", {{"I", f23}}).toString(), "RP");
    EXPECT_EQ(count("select count(*) from MODF23_TRIBUTI where MODF23_ID = :I", {{"I", f23}}), 3);
    // The sum comes back as a floating-point number and is turned into whole cents, so that the
    // comparison is exact.
    EXPECT_EQ(toCents(test::scalar("select sum(IMPORTO) from MODF23_TRIBUTI where MODF23_ID = :I", {{"I", f23}})
                          .toDouble()),
              30037);

    // Edit: a fourth line, a removed line, then "Annulla" and No: all taken back.
    script<TdlgModF23>([&](TdlgModF23& d) {
        script<TdlgModF23Tributi>([](TdlgModF23Tributi& t) {
            t.eCodice->setText("109T");
            t.eImporto->setValue(5);
            t.CheckTributo();
            return t.result();
        });
        EXPECT_TRUE(d.AggiungiTributo());
        // The Yes confirms the removal of the line. The No set next answers the question that
        // reject() asks about saving the changes.
        env.ui.answers = {Answer::Yes};
        EXPECT_TRUE(d.RimuoviTributo());
        env.ui.answers = {Answer::No};
        d.reject();
        return d.result();
    });
    env.ui.clear();
    // The button is found by its object name and clicked as a user would. The click runs the whole
    // dialog before it returns, so the database can be checked straight after it.
    editor->findChild<QPushButton*>("bModificaModF23")->click();
    EXPECT_TRUE(env.ui.dialogScripts.empty());
    // One line added and one removed leave 3 in either case, so the count alone cannot show that
    // the edit was taken back. The sum in cents is compared too.
    EXPECT_EQ(count("select count(*) from MODF23_TRIBUTI where MODF23_ID = :I", {{"I", f23}}), 3);
    EXPECT_EQ(toCents(test::scalar("select sum(IMPORTO) from MODF23_TRIBUTI where MODF23_ID = :I", {{"I", f23}})
                          .toDouble()),
              30037);
}

// --- Mod. 69

TEST(Mod69Checks, EveryDialog)
{
    EXPECT_EQ(CheckMod69Lines({}), QStringList{"UFFICIO DEL REGISTRO campo obligatorio"});
    EXPECT_EQ(CheckMod69QBLines({}), QStringList{"COGNOME o DENOMINAZIONE o RAGIONE SOCIALE campo obligatorio"});
    EXPECT_EQ(CheckMod69QCLines({}), QStringList{"CODICE NEGOZIO campo obligatorio"});
    EXPECT_EQ(CheckMod69QDLines({}), (QStringList{"CODICE COMUNE campo obligatorio", "TERRENI/URBANI campo obligatorio",
                                                  "INTERO/PORZIONE campo obligatorio"}));
    EXPECT_EQ(CheckMod69QDLines({{"CODICE_COMUNE", "I726"}, {"TU", "U"}, {"IP", "I"}}), QStringList{});
    // With only the surname given, the two other required fields are reported, first name before
    // tax code.
    EXPECT_EQ(CheckMod69DelegantiLines({{"COGNOME", "X"}}),
              (QStringList{"NOME campo obligatorio", "CODICE FISCALE campo obligatorio"}));
}

TEST_F(Forms, Mod69WithFramesSavedEditedAttualizzaAndDeleted)
{
    contrattoConSoggetti();
    show();
    // Set inside the nested deal script and used after all dialogs are closed, to find the deal's
    // rows by key.
    int qcId = 0;
    script<TdlgMod69>([&](TdlgMod69& d) {
        // The contract's parties imported into frame B as 1, 2, 3.
        db::DataSet* qb = Mod69QBDataSet();
        EXPECT_EQ(qb->recordCount(), 3);
        EXPECT_EQ(d.eUffRegDenom->text(), "UFFICIO DI SIENA");
        EXPECT_EQ(d.eNumRepertorio->text(), "123");
        qb->first();
        EXPECT_EQ(qb->asInt("NORD"), 1);
        EXPECT_EQ(qb->asString("DENOM_COGN"), "BIANCHI");
        EXPECT_EQ(qb->asDate("DATA_NASCITA"), QDate(1980, 1, 1));
        qb->next();
        EXPECT_EQ(qb->asString("COMUNE_SE_NASCITA"), "GERMANIA");
        EXPECT_EQ(qb->asString("PROV_NASCITA"), "EE");
        qb->next();
        EXPECT_EQ(qb->asInt("NORD"), 3);
        EXPECT_EQ(qb->asString("COD_FIS"), "01234567890");
        EXPECT_TRUE(qb->asString("NOME").isEmpty());
        EXPECT_TRUE(qb->isNull("DATA_NASCITA"));
        // The key of BIANCHI, read by row index because the cursor now stands on the third row.
        // The scripts below use it to tick her in the selection dialog.
        const int qb1 = qb->valueAt(0, qb->fieldIndex("MOD69_QB_ID")).toInt();

        // A hand-entered party: 4.
        script<TdlgMod69_QB>([](TdlgMod69_QB& b) {
            // The empty dialog is refused for want of a surname or company name and stays open, so
            // the script can go on to fill it in.
            EXPECT_FALSE(b.CheckAndClose());
            b.eDenomCogn->setText("VERDI");
            b.eNome->setText("LUCA");
            shot(b, "mod69_qb");
            b.CheckAndClose();
            return b.result();
        });
        EXPECT_TRUE(d.AggiungiQB());
        EXPECT_EQ(qb->recordCount(), 4);
        EXPECT_EQ(count("select max(NORD) from MOD69_QB where MOD69_ID = :I", {{"I", Mod69DataSet()->asInt("MOD69_ID")}}),
                  4);

        // A deal: party 1 twice among the danti (stored once) and once among the aventi.
        script<TdlgMod69_QC>([&](TdlgMod69_QC& c) {
            // Two selection scripts are queued in advance, one for each of the two
            // AggiungiCausa(true) calls that follow. Here true means the danti causa and false the
            // aventi.
            for (int i = 0; i < 2; ++i)
                script<TdlgSelectSoggMod69QC>([&, i](TdlgSelectSoggMod69QC& s) {
                    EXPECT_EQ(s.windowTitle(), "Seleziona soggetto DANTI CAUSA");
                    // The list offers the whole of frame B: the three imported parties and the one
                    // entered by hand.
                    EXPECT_EQ(s.Rows().size(), 4);
                    s.SetSel(qb1, true);
                    if (i == 0)
                        shot(s, "mod69_select_sogg");
                    return int(QDialog::Accepted);
                });
            EXPECT_TRUE(c.AggiungiCausa(true));
            // The dialog is accepted again with the same party, but the party is already among the
            // danti, so nothing is added and the call returns false.
            EXPECT_FALSE(c.AggiungiCausa(true));
            script<TdlgSelectSoggMod69QC>([&](TdlgSelectSoggMod69QC& s) {
                s.SetSel(qb1, true);
                return int(QDialog::Accepted);
            });
            EXPECT_TRUE(c.AggiungiCausa(false));
            EXPECT_EQ(Mod69QCCausaDataSet(true)->recordCount(), 1);
            EXPECT_EQ(Mod69QCCausaDataSet(false)->recordCount(), 1);
            EXPECT_EQ(Mod69QCCausaDataSet(true)->asString("LK_DENOMINAZIONE"), "BIANCHI");
            c.eCodiceNegozio->setText("1101");
            c.eImponibile->setValue(15000.5);
            shot(c, "mod69_qc");
            c.CheckAndClose();
            qcId = Mod69QCDataSet()->asInt("MOD69_QC_ID");
            return c.result();
        });
        EXPECT_TRUE(d.AggiungiQC());
        script<TdlgMod69_QD>([](TdlgMod69_QD& q) {
            // Town code, TU and IP are the three fields CheckMod69QDLines requires; sheet and
            // parcel are filled as well but are not among them.
            q.eCodiceComune->setText("I726");
            q.cbTU->setCurrentIndex(2);
            q.cbIP->setCurrentIndex(1);
            q.eFoglio->setText("12");
            q.eParticella1->setText("345");
            shot(q, "mod69_qd");
            q.CheckAndClose();
            return q.result();
        });
        EXPECT_TRUE(d.AggiungiQD());
        script<TdlgMod69_Deleganti>([](TdlgMod69_Deleganti& g) {
            g.eCognome->setText("NERI");
            g.eNome->setText("PAOLA");
            // Surname and first name are present, so the missing tax code alone causes the
            // refusal.
            EXPECT_FALSE(g.CheckAndClose());
            g.eCodFis->setText("NRIPLA80A41I726X");
            shot(g, "mod69_deleganti");
            g.CheckAndClose();
            return g.result();
        });
        EXPECT_TRUE(d.AggiungiDelegante());

        // Frame-B party 1 is named by the deal: not removed.
        qb->first();
        EXPECT_FALSE(d.RimuoviQB());
        EXPECT_EQ(env.ui.lastText(), Mod69QBUsedText());
        d.eTipologiaAtto->setText("LOCAZIONE");
        for (int p = 0; p < 4; ++p) {
            d.pages->setCurrentIndex(p);
            shot(d, QStringLiteral("mod69_editor_%1").arg(p));
        }
        d.Salva();
        return d.result();
    });
    ASSERT_TRUE(editor->NuovoMod69());
    const int id = Mod69DataSet()->asInt("MOD69_ID");
    const QVariantMap I{{"I", id}};
    EXPECT_EQ(test::scalar("select TIPOLOGIA_ATTO from MOD69 where MOD69_ID = :I", I).toString(), "LOCAZIONE");
    EXPECT_EQ(count("select count(*) from MOD69_QB where MOD69_ID = :I", I), 4);
    EXPECT_EQ(count("select count(*) from MOD69_QC where MOD69_ID = :I", I), 1);
    // Danti and aventi share one table, so one party on each side gives 2 rows. Storing the
    // repeated choice would have made 3.
    EXPECT_EQ(count("select count(*) from MOD69_QC_DA_CAUSA where MOD69_QC_ID = :Q", {{"Q", qcId}}), 2);
    EXPECT_EQ(count("select count(*) from MOD69_QD where MOD69_ID = :I", I), 1);
    EXPECT_EQ(count("select count(*) from MOD69_DELEGANTI where MOD69_ID = :I", I), 1);

    // "Attualizza" on edit: the imported rows 2 and 3 are replaced by 5 and
    // 6; row 1, named by the deal, is kept with its key; row 4 (by hand) stays.
    script<TdlgMod69>([&](TdlgMod69& d) {
        env.ui.answers = {Answer::Yes};
        EXPECT_TRUE(d.AttualizzaQB());
        d.Salva();
        return d.result();
    });
    editor->findChild<QPushButton*>("bModificaMod69")->click();
    EXPECT_EQ(count("select count(*) from MOD69_QB where MOD69_ID = :I", I), 4);
    // The join counts only references whose frame-B row still exists. Had row 1 been deleted and
    // imported again under a new key, the deal's two rows would no longer match.
    EXPECT_EQ(count("select count(*) from MOD69_QC_DA_CAUSA DC join MOD69_QB QB on QB.MOD69_QB_ID = DC.MOD69_QB_ID "
                    "where DC.MOD69_QC_ID = :Q",
                    {{"Q", qcId}}),
              2);
    EXPECT_EQ(count("select max(NORD) from MOD69_QB where MOD69_ID = :I", I), 6);
    // The highest number before the refresh was 4, so the two rows imported again become 5 and 6,
    // and the freed 2 and 3 are not given out again.
    EXPECT_EQ(count("select count(*) from MOD69_QB where MOD69_ID = :I and NORD in (1, 4, 5, 6)", I), 4);

    // Removing the deal removes its danti and aventi causa.
    script<TdlgMod69>([&](TdlgMod69& d) {
        env.ui.answers = {Answer::Yes};
        d.pages->setCurrentIndex(1);  // page C shown: its rows are read then
        Mod69QCDataSet()->first();
        EXPECT_TRUE(d.RimuoviQC());
        d.Salva();
        return d.result();
    });
    editor->findChild<QPushButton*>("bModificaMod69")->click();
    EXPECT_EQ(count("select count(*) from MOD69_QC_DA_CAUSA where MOD69_QC_ID = :Q", {{"Q", qcId}}), 0);

    // Delete with every row.
    ASSERT_TRUE(Mod69DataSet()->locateKey(id));
    // DeleteMod69 takes no key and works on the current row of the data set, so the form is
    // located first.
    ASSERT_TRUE(DeleteMod69());
    // Frame C is absent from this list because its only deal was already removed in the step
    // above.
    for (const char* t : {"MOD69", "MOD69_QB", "MOD69_QD", "MOD69_DELEGANTI"})
        EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where MOD69_ID = :I").arg(QLatin1String(t)), I), 0)
            << t;
}

TEST_F(Forms, CancelOfEveryMod69DialogLeavesNoRows)
{
    contrattoConSoggetti();
    show();
    // Adds up the rows of the form and of its five detail tables, so that one number compared
    // before and after shows whether anything was left behind.
    const auto rows = [] {
        return count("select count(*) from MOD69") + count("select count(*) from MOD69_QB") +
               count("select count(*) from MOD69_QC") + count("select count(*) from MOD69_QC_DA_CAUSA") +
               count("select count(*) from MOD69_QD") + count("select count(*) from MOD69_DELEGANTI");
    };
    const int before = rows();
    script<TdlgMod69>([&](TdlgMod69& d) {
        // A deal whose dialog is cancelled after its parties were posted.
        script<TdlgMod69_QC>([&](TdlgMod69_QC& c) {
            script<TdlgSelectSoggMod69QC>([&](TdlgSelectSoggMod69QC& s) {
                s.SetSel(Mod69QBDataSet()->valueAt(0, 0).toInt(), true);
                return int(QDialog::Accepted);
            });
            EXPECT_TRUE(c.AggiungiCausa(true));
            return int(QDialog::Rejected);
        });
        EXPECT_FALSE(d.AggiungiQC());
        // Cancelling the deal takes back its posted parties at once, while the form's own dialog
        // is still open.
        EXPECT_EQ(count("select count(*) from MOD69_QC_DA_CAUSA"), 0);
        script<TdlgMod69_QD>([](TdlgMod69_QD&) { return int(QDialog::Rejected); });
        EXPECT_FALSE(d.AggiungiQD());
        // This delegate is accepted, unlike the deal and the property before it, so there is a
        // stored row for the cancel of the whole form to take back.
        script<TdlgMod69_Deleganti>([](TdlgMod69_Deleganti& g) {
            g.eCognome->setText("X");
            g.eNome->setText("Y");
            g.eCodFis->setText("Z");
            g.CheckAndClose();
            return g.result();
        });
        EXPECT_TRUE(d.AggiungiDelegante());
        // "Annulla", then Cancel stays, then No discards.
        env.ui.answers = {Answer::Cancel};
        d.reject();
        EXPECT_EQ(d.result(), 0);
        EXPECT_EQ(env.ui.shown.back().text, "Salvare le modifiche del modello 69?");
        // The second reject() asks again, and No closes the dialog without saving. NuovoMod69 then
        // returns false and the row count is back at its starting value.
        env.ui.answers = {Answer::No};
        d.reject();
        return d.result();
    });
    EXPECT_FALSE(editor->NuovoMod69());
    EXPECT_EQ(rows(), before);
}

TEST_F(Forms, Mod69ReceiptFilesAndCancel)
{
    contrattoConSoggetti();
    show();
    script<TdlgMod69>([](TdlgMod69& d) {
        d.Salva();
        return d.result();
    });
    ASSERT_TRUE(editor->NuovoMod69());
    const QString f1 = tmp.filePath("ricevuta.pdf"), f2 = tmp.filePath("ricevuta2.pdf");
    // Each file ends with its own path, so the content read back later tells which of the two was
    // stored.
    for (const QString& f : {f1, f2}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 ricevuta " + f.toUtf8());
    }
    script<TdlgMod69Reg>([&](TdlgMod69Reg& r) {
        EXPECT_FALSE(r.bRimuoviNFD->isEnabled());
        r.eNumRicevuta->setText("R-77");
        r.eDataRicevuta->setDate(QDate(kYear, 5, 6));
        r.eImporto->setValue(245.5);
        // The receipt number, date and amount are filled in, yet the save is refused until a
        // receipt file is attached.
        EXPECT_FALSE(r.Salva());
        EXPECT_TRUE(env.ui.lastText().contains("FILE DELLA RICEVUTA campo obligatorio"));
        // One answer for each of the two Allega calls. The argument false stands for the receipt
        // without digital signature, kept in the NFD fields.
        env.ui.fileAnswers = {f1, f2};
        EXPECT_TRUE(r.Allega(false));
        const int id1 = Mod69DataSet()->asInt("UFF_REG_FILE_RICEVUTA_NFD_ID");
        EXPECT_TRUE(r.Allega(false));  // replaced in place
        EXPECT_EQ(Mod69DataSet()->asInt("UFF_REG_FILE_RICEVUTA_NFD_ID"), id1);
        EXPECT_EQ(r.eFileNFD->text(), "ricevuta2.pdf");
        EXPECT_TRUE(r.bRimuoviNFD->isEnabled());
        shot(r, "mod69_reg");
        // With the digitally signed receipt absent, Salva asks before going on, and Yes saves all
        // the same. The question must not name the unsigned one, which is attached.
        env.ui.answers = {Answer::Yes};
        r.Salva();
        EXPECT_TRUE(env.ui.shown.back().text.contains("FIRMATO DIGITALMENTE non caricato"));
        EXPECT_FALSE(env.ui.shown.back().text.contains("NON FIRMATO"));
        return r.result();
    });
    editor->findChild<QPushButton*>("bRegistrazioneMod69")->click();
    const int id = Mod69DataSet()->asInt("MOD69_ID");
    const int fileId = test::scalar("select UFF_REG_FILE_RICEVUTA_NFD_ID from MOD69 where MOD69_ID = :I", {{"I", id}}).toInt();
    ASSERT_GT(fileId, 0);
    // ExistsBlobFile gives back the key when the file is stored and 0 when it is not, so it is
    // compared with the key itself.
    EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId), fileId);
    EXPECT_EQ(toCents(test::scalar("select UFF_REG_IMPORTO_TOTALE from MOD69 where MOD69_ID = :I", {{"I", id}}).toDouble()),
              24550);

    // Remove the file, then cancel: the file and its reference both stay.
    script<TdlgMod69Reg>([&](TdlgMod69Reg& r) {
        // "Visaulizza..." writes the stored receipt where asked and opens it.
        const QString out = tmp.filePath("vista.pdf");
        env.ui.fileAnswers = {out};
        EXPECT_TRUE(r.Visualizza(false));
        QFile shown(out);
        EXPECT_TRUE(shown.open(QIODevice::ReadOnly));
        // The stored content ends with the second file's name, so attaching again replaced the
        // content under the same key and not only the name shown.
        EXPECT_TRUE(shown.readAll().endsWith("ricevuta2.pdf"));
        env.ui.answers = {Answer::Yes};
        EXPECT_TRUE(r.Rimuovi(false));
        // The removal takes effect in the storage while the dialog is still open. Rejecting the
        // dialog must therefore bring the file back as well as the reference to it in the form.
        EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId), 0);
        return int(QDialog::Rejected);
    });
    editor->findChild<QPushButton*>("bRegistrazioneMod69")->click();
    EXPECT_EQ(test::scalar("select UFF_REG_FILE_RICEVUTA_NFD_ID from MOD69 where MOD69_ID = :I", {{"I", id}}).toInt(),
              fileId);
    EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId), fileId);
}

TEST_F(Forms, Mod69ReceiptRefusedByTheDatabaseKeepsTheDialogAndWhatWasTyped)
{
    const int id = newMod69();
    ASSERT_GT(id, 0);
    // The new form is committed so that the second connection can see its row and lock it.
    dm->Transaction.commitRetaining();
    const QString receipt = tmp.filePath("ricevuta.pdf");
    {
        QFile file(receipt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 ricevuta");
    }
    // Another workstation holds the form's row.
    auto other = env.openSecond();
    db::Transaction holder(*other);
    // Setting the key to itself changes no data but makes this open transaction the holder of the
    // row, so an update from the dialog's side conflicts until the holder ends.
    db::Query::exec(*other, holder, "update MOD69 set MOD69_ID = MOD69_ID where MOD69_ID = :I", {{"I", id}});

    // Set once the checks on the refusal have been reached. If the dialog never opened, those
    // checks would be skipped without a failure, and this flag reveals it.
    bool refusedKeptOpen = false;
    script<TdlgMod69Reg>([&](TdlgMod69Reg& r) -> int {
        r.eNumRicevuta->setText("R-88");
        r.eDataRicevuta->setDate(QDate(kYear, 7, 8));
        env.ui.fileAnswers = {receipt};
        EXPECT_TRUE(r.Allega(false));
        // Messages from attaching the file are dropped, so what is examined below comes from the
        // save alone.
        env.ui.clear();
        env.ui.answers = {Answer::Yes};  // no signed receipt: save all the same
        EXPECT_FALSE(r.Salva());
        // The refusal is said and nothing typed or attached is lost.
        EXPECT_EQ(r.result(), 0);
        EXPECT_FALSE(env.ui.shown.empty());
        EXPECT_TRUE(env.ui.lastText().contains("335.544.336")) << env.ui.lastText().toStdString();  // the lock
        EXPECT_EQ(r.eNumRicevuta->text(), "R-88");
        EXPECT_EQ(r.eFileNFD->text(), "ricevuta.pdf");
        refusedKeptOpen = true;
        // Once the other workstation lets go, the same dialog saves.
        holder.rollback();
        // The signed receipt is still absent, so the second save asks the same question and needs
        // an answer of its own.
        env.ui.answers = {Answer::Yes};
        EXPECT_TRUE(r.Salva());
        return r.result();
    });
    editor->findChild<QPushButton*>("bRegistrazioneMod69")->click();
    EXPECT_TRUE(refusedKeptOpen);
    EXPECT_EQ(test::scalar("select UFF_REG_NUM_RICEVUTA from MOD69 where MOD69_ID = :I", {{"I", id}}).toString(), "R-88");
    const int fileId = test::scalar("select UFF_REG_FILE_RICEVUTA_NFD_ID from MOD69 where MOD69_ID = :I", {{"I", id}}).toInt();
    ASSERT_GT(fileId, 0);
    EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId), fileId);
}

// --- the agency's code tables that start empty

TEST_F(Forms, EmptyOfficeTableIsSaidAndAListedTaxCodeIsRequiredOnceTheTableIsFilled)
{
    // The first part relies on an office table without rows: the picker then gives its message and
    // returns false without opening a dialog.
    ASSERT_EQ(count("select count(*) from UFF_REG"), 0);
    TUffRegInfo info;
    EXPECT_FALSE(PickUfficioRegistro(info, nullptr));
    EXPECT_EQ(env.ui.lastText(), UffRegEmptyText());
    EXPECT_TRUE(env.ui.dialogsRun.empty());

    contrattoConSoggetti();
    show();
    // The code is inserted before the F23 dialog opens, so the table is no longer empty and the
    // typed code must be one that it lists.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into TAB_F23_CODTRIB (CODICE, DESCRIZIONE, SEZIONE) values ('109T', 'IMPOSTA DI REGISTRO', 'A')");
    script<TdlgModF23>([&](TdlgModF23& d) {
        script<TdlgModF23Tributi>([&](TdlgModF23Tributi& t) {
            EXPECT_FALSE(t.lblNotice->text().contains("tributo F23 è vuota"));
            t.eCodice->setText("9ZZ");
            t.eImporto->setValue(10);
            EXPECT_FALSE(t.CheckTributo());
            EXPECT_EQ(env.ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\r\rCODICE TRIBUTO campo obligatorio");
            t.cbCodice->setCurrentIndex(1);
            // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so
            // the signal is sent by hand to have the chosen code copied into the text field.
            t.cbCodice->activated(1);
            EXPECT_EQ(t.eCodice->text(), "109T");
            t.eImporto->setValue(0);
            EXPECT_FALSE(t.CheckTributo());
            EXPECT_TRUE(env.ui.lastText().endsWith("IMPORTO campo obligatorio"));
            t.eImporto->setValue(999.99);
            t.CheckTributo();
            return t.result();
        });
        EXPECT_TRUE(d.AggiungiTributo());
        EXPECT_EQ(ModF23TributiDataSet()->asString("LK_CODICE_TRIBUTO"), "IMPOSTA DI REGISTRO");
        EXPECT_TRUE(d.CalcolaLettere());
        EXPECT_EQ(d.eLettere->text(), "novecentonovantanove/99");
        script<TdlgModF23Tributi>([](TdlgModF23Tributi& t) {
            t.eCodice->setText("109T");
            // 99999 + 1 = 100000 cents, the first total the words cannot hold. CalcolaLettere then
            // returns false and leaves the earlier words in the field.
            t.eImporto->setValue(0.01);
            t.CheckTributo();
            return t.result();
        });
        EXPECT_TRUE(d.AggiungiTributo());
        EXPECT_FALSE(d.CalcolaLettere());  // 1000,00: more than three digits
        EXPECT_EQ(env.ui.lastText(), ModF23TooLargeText());
        EXPECT_EQ(d.eLettere->text(), "novecentonovantanove/99");
        env.ui.answers = {Answer::No};
        d.reject();
        return d.result();
    });
    EXPECT_FALSE(editor->NuovoModF23());
    // The whole tables are counted, not one form's rows: after No, neither the form nor its two
    // lines may remain.
    EXPECT_EQ(count("select count(*) from MODF23_TRIBUTI"), 0);
    EXPECT_EQ(count("select count(*) from MODF23"), 0);
}

TEST_F(Forms, DoubleClickEditsAndAFrameRowWithoutNumberIsNumberedOnEdit)
{
    const int id = newMod69();
    ASSERT_GT(id, 0);
    // A row stored without a number (as a failed number query once left it).
    db::Query::exec(dm->Database, dm->Transaction,
                    "update MOD69_QB set NORD = 0 where MOD69_ID = :I and NORD = 2", {{"I", id}});
    auto* grid = editor->findChild<QTableView*>("dgMod69");
    ASSERT_NE(grid, nullptr);
    script<TdlgMod69>([&](TdlgMod69& d) {
        db::DataSet* qb = Mod69QBDataSet();
        EXPECT_TRUE(qb->locate("NORD", 0));
        // Nothing is typed here. Confirming the row is enough for it to receive a number.
        script<TdlgMod69_QB>([](TdlgMod69_QB& b) {
            b.CheckAndClose();
            return b.result();
        });
        EXPECT_TRUE(d.ModificaQB());
        d.Salva();
        return d.result();
    });
    // The signal is emitted for the first row in place of a real double click, and it opens the
    // form just as the edit button would.
    emit grid->doubleClicked(grid->model()->index(0, 0));
    // Two entries at least must exist, because the next check reads the one before the last. The
    // form's dialog is recorded before the frame-B dialog opened from it.
    ASSERT_GE(env.ui.dialogsRun.size(), 2u);
    EXPECT_EQ(env.ui.dialogsRun[env.ui.dialogsRun.size() - 2], "qrv::TdlgMod69");
    EXPECT_EQ(env.ui.dialogsRun.back(), "qrv::TdlgMod69_QB");
    EXPECT_EQ(count("select count(*) from MOD69_QB where MOD69_ID = :I and NORD = 0", {{"I", id}}), 0);
    // The rows were numbered 1, 0 and 3, so the edited one takes the highest number plus one, 4,
    // and not the free 2.
    EXPECT_EQ(count("select max(NORD) from MOD69_QB where MOD69_ID = :I", {{"I", id}}), 4);
}

} // namespace

// --- A date typed that does not exist

TEST_F(Forms, AnImpossibleDateIsToldAsNotValidNothingIsSavedAndTheTextStays)
{
    const int contratto = contrattoConSoggetti();
    TdlgContratti& e = show();
    // Types 31/02/2025 in the field and saves: what was shown, whether the
    // save went through, and the text left in the field.
    struct Seen {
        QString message;
        // Starts as true so that a case whose dialog never ran fails the check that the save was
        // refused.
        bool saved = true;
        QString kept;
    };
    // Empties the field, types the eight digits without separators, and drops earlier messages so
    // that the first one shown belongs to this save. The field is expected to display them as
    // 31/02/2025. The save is passed in because each window has its own.
    const auto typeAndSave = [this](NullableDateEdit* date, const std::function<bool()>& save) {
        Seen s;
        date->clear();
        test::typeKeys(date->lineEdit(), QStringLiteral("31022025"));
        env.ui.clear();
        s.saved = save();
        s.message = env.ui.shown.empty() ? QString() : env.ui.shown.front().text;
        s.kept = date->lineEdit()->text();
        return s;
    };
    struct Case {
        const char* window;
        const char* line;
        std::function<Seen()> run;
        // Must give 0 after the refused save. Where the contract date is compared, "is distinct
        // from" also counts a date that has become NULL, which a plain inequality would miss.
        const char* storedCount;  // rows the save would have written
    };
    const Case cases[] = {
        // The editor's list of problems starts each line with "- ".
        {"TdlgContratti", "- Campo DATA STIPULA: data non valida",
         [&] { return typeAndSave(e.eDataContratto, [&] { return e.Salva(); }); },
         "select count(*) from CONTRATTI where CONTRATTO_ID = :C and DATA_CONTRATTO is distinct from '2024-03-04'"},
        // Typed on one page and saved from another: the page only not shown
        // still has its date checked.
        {"TdlgContratti, another page shown", "- Campo DATA STIPULA: data non valida",
         [&] {
             return typeAndSave(e.eDataContratto, [&] {
                 e.SelectSection(Section::TestoAtto);
                 return e.Salva();
             });
         },
         "select count(*) from CONTRATTI where CONTRATTO_ID = :C and DATA_CONTRATTO is distinct from '2024-03-04'"},
        // Fields whose label names them only beside another field ("del")
        // or inside their box ("Data:") are named whole.
        {"TdlgContratti, transcription", "- Campo DATA PRESENTAZIONE: data non valida",
         [&] { return typeAndSave(e.ePresentazioneData, [&] { return e.Salva(); }); },
         "select count(*) from CONTRATTI where CONTRATTO_ID = :C and TRASCR_PRESENTAZIONE_DATA is not null"},
        {"TdlgContratti, stamp", "- Campo DATA MARCA DA BOLLO: data non valida",
         [&] { return typeAndSave(e.eMarcaBolloData, [&] { return e.Salva(); }); },
         "select count(*) from CONTRATTI where CONTRATTO_ID = :C and MARCABOLLO_DATA is not null"},
        {"TdlgMod69", "Campo DATA CREAZIONE: data non valida",
         [&] {
             Seen s;
             // The result is filled by the script while NuovoMod69 runs, so it is captured by
             // reference and returned only after that call. The refused dialog ends with its
             // unchanged result, and no form is created.
             script<TdlgMod69>([&](TdlgMod69& d) {
                 s = typeAndSave(d.eDataCreazione, [&] { return d.Salva(); });
                 return d.result();
             });
             EXPECT_FALSE(e.NuovoMod69());
             return s;
         },
         "select count(*) from MOD69 where CONTRATTO_ID = :C"},
        {"TdlgModF23", "Campo DATA CREAZIONE: data non valida",
         [&] {
             Seen s;
             script<TdlgModF23>([&](TdlgModF23& d) {
                 s = typeAndSave(d.eDataCreazione, [&] { return d.Salva(); });
                 return d.result();
             });
             EXPECT_FALSE(e.NuovoModF23());
             return s;
         },
         "select count(*) from MODF23 where CONTRATTO_ID = :C"},
        {"TdlgMod69_QB", "Campo DATA DI NASCITA: data non valida",
         [&] {
             Seen s;
             script<TdlgMod69>([&](TdlgMod69& d) {
                 script<TdlgMod69_QB>([&](TdlgMod69_QB& b) {
                     // The name is filled in so that the date is the only obstacle, and so that
                     // the query can recognise the row if it were stored after all.
                     b.eDenomCogn->setText("VERDI");
                     s = typeAndSave(b.eDataNascita, [&] { return b.CheckAndClose(); });
                     return b.result();
                 });
                 EXPECT_FALSE(d.AggiungiQB());
                 return static_cast<int>(QDialog::Rejected);
             });
             e.NuovoMod69();
             return s;
         },
         "select count(*) from MOD69_QB q join MOD69 m on m.MOD69_ID = q.MOD69_ID "
         "where m.CONTRATTO_ID = :C and q.DENOM_COGN = 'VERDI'"},
    };
    for (const Case& c : cases) {
        // Adds the window's name to a failure message, since the same checks run for all the
        // cases.
        SCOPED_TRACE(c.window);
        const Seen s = c.run();
        EXPECT_FALSE(s.saved);
        EXPECT_TRUE(s.message.startsWith(QStringLiteral("Sono state rilevate le seguenti segnalazioni:")))
            << s.message.toStdString();
        // The leading \r ties the text to the start of a line. The message may hold other lines
        // too: the F23 is saved with its required fields empty, and the editor's date fields keep
        // the refused text from one case to the next.
        EXPECT_TRUE(s.message.contains(QStringLiteral("\r") + QString::fromUtf8(c.line))) << s.message.toStdString();
        EXPECT_EQ(s.kept, QStringLiteral("31/02/2025"));
        EXPECT_EQ(count(QString::fromLatin1(c.storedCount), {{"C", contratto}}), 0);
    }
}
