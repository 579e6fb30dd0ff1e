// Printing the Mod. 69 and the F23 of a contract on a real database: the
// output folder and template checks, the data module's form filler, the
// file names, the data sets opened for the print and closed again, the row
// limits, and the values read back from the written PDF.

#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "filings/FPdf.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TfrmModRR.h"
#include "filings/forms/print/FormTemplates.h"
#include "filings/forms/print/PDFReports.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contratti_editor_fixture.h"
#include "support/PdfWords.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace qrv;

namespace {

// Each test stores forms for one contract, opens the data sets on them, prints into a temporary
// folder and then looks at three things: the messages and opened files recorded in env.ui, the
// contents of the folder, and the words found in a field's rectangle of the PDF. This helper
// writes the rows through dm->Transaction, and a data set already open has to be reopened to show
// them. A print takes the current record of its data set, so tests with several forms move to the
// wanted one first.
void exec(const QString& sql, const QVariantMap& p = {}) { db::Query::exec(dm->Database, dm->Transaction, sql, p); }

// Everything is written below one QTemporaryDir, which removes its folder when the fixture is
// destroyed. The contract's number and date are shared by the tests because they form the result
// names: 45/B of 4 March 2024 gives 45_B_04032024, the slash being replaced since it would
// separate folders.
class PrintForms : public test::EditorTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the lines below already use dm and insert a contract.
        EditorTest::SetUp();
        // Each kind of form has its own folder, so a listing of one shows just that form's results
        // and any leftover beside them.
        f23Dir = tmp.filePath(QStringLiteral("f23"));
        mod69Dir = tmp.filePath(QStringLiteral("mod69"));
        QDir().mkpath(f23Dir);
        QDir().mkpath(mod69Dir);
        // The settings are global, so each test points them to its own temporary folders before
        // anything is printed.
        LocalSettings.Directory.FileF23Dir = f23Dir;
        LocalSettings.Directory.FileMod69Dir = mod69Dir;
        f23Template = tmp.filePath(QStringLiteral("MODF23.pdf"));
        mod69Template = tmp.filePath(QStringLiteral("MOD69.pdf"));
        // The templates are generated here and not read from an installation. A failed assertion
        // in SetUp makes the test framework skip the test body, so no print runs without its
        // template.
        ASSERT_TRUE(WriteModF23Template(f23Template));
        ASSERT_TRUE(WriteMod69Template(mod69Template));
        // This value is read back from the third page of the Mod. 69.
        dm->ConfManager->CodFis = QStringLiteral("00111222333");

        test::ContrattoRow r;
        r.numero = QStringLiteral("45/B");
        r.data = QDate(2024, 3, 4);
        contratto = test::insertContratto(r);
    }

    // Called after the rows are inserted. Closing before opening makes both form data sets read
    // their rows again, so a form added since an earlier call is found.
    void openContract()
    {
        dm->Transaction.commitRetaining();
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
        for (db::DataSet* ds : {Mod69DataSet(), ModF23DataSet()}) {
            ds->close();
            ds->open();
        }
    }

    void addF23(int id, int lines)
    {
        exec(QStringLiteral("insert into MODF23 (MODF23_ID, CONTRATTO_ID, CONCESSIONARIO, DENOM4, CAUSALE, "
                            "IMPORTO_TOTALE_LETTERE) values (:I, :C, 'BANCA X', 'COMUNE DI SIENA', 'RP', 'TRE/00')"),
             {{"I", id}, {"C", contratto}});
        for (int l = 1; l <= lines; ++l)
            exec(QStringLiteral("insert into MODF23_TRIBUTI (MODF23_TRIBUTI_ID, MODF23_ID, CODICE, CODICE_DEST, IMPORTO) "
                                "values (:L, :I, :K, 'D1', :A)"),
                 {{"L", id * 100 + l}, {"I", id}, {"K", QStringLiteral("1%1T").arg(l)}, {"A", l + 0.005}});
    }

    // The template supplies the place of the field and the PDF supplies the words there, so the
    // check concerns what is printed and where. The name must exist in the template and its page
    // in the PDF; otherwise a failure is recorded, which keeps a misspelt name from passing as an
    // empty field.
    QStringList wordsOf(const QString& pdf, const QString& field, const QString& templatePath)
    {
        TFPdf t;
        t.setPDFFormName(templatePath);
        const auto pages = test::ReadPdfWords(pdf);
        // Field pages count from 1 and the vector of pages from 0, hence the range test here and
        // the minus one below.
        for (const TFieldAttribs& f : t.FieldAttribs())
            if (f.Name == field && f.Page >= 1 && f.Page <= static_cast<int>(pages.size()))
                return test::PdfWordsIn(pages[f.Page - 1], f.Left, f.Top, f.Width, f.Height);
        ADD_FAILURE() << "no field " << field.toStdString();
        return {};
    }

    QTemporaryDir tmp;
    QString f23Dir, mod69Dir, f23Template, mod69Template;
    int contratto = 0;
};

// Eight tax lines are the most an F23 takes, so this is the upper limit that must still print.
TEST_F(PrintForms, F23IsWrittenWithTheFormFillerOfTheDataModuleAndOpened)
{
    addF23(501, 8);
    openContract();
    db::DataSet* tributi = ModF23TributiDataSet();
    // Closed on purpose: the print has to open the lines itself and leave them closed, as checked
    // further down.
    tributi->close();
    // Drops what the preparation has recorded, so messages and opened files below belong to the
    // print alone.
    env.ui.clear();

    ASSERT_TRUE(PrintModF23(f23Template)) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(dm->FPdf1, nullptr);
    EXPECT_NE(dynamic_cast<TFPdf*>(dm->FPdf1.get()), nullptr);
    const QString result = QDir(f23Dir).filePath(QStringLiteral("MODF23_45_B_04032024.pdf"));
    // Comparing the whole list shows that one file was opened, and that it was the result and not
    // an intermediate file.
    ASSERT_EQ(env.ui.openedFiles, std::vector<QString>{result});
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
    // The folder holds the result alone, so no working file is left beside it.
    EXPECT_EQ(QDir(f23Dir).entryList(QDir::Files), QStringList{QStringLiteral("MODF23_45_B_04032024.pdf")});
    EXPECT_FALSE(tributi->isActive()); // opened for the print, closed afterwards

    // The characters of this field are printed apart, so the code "18T" is read back as three
    // words.
    EXPECT_EQ(wordsOf(result, QStringLiteral("CODICE_TRIBUTO38"), f23Template).join(QLatin1Char(' ')),
              QStringLiteral("1 8 T"));
    // 8.005 is printed as 8 and 01, that is rounded up to the cent.
    EXPECT_EQ(wordsOf(result, QStringLiteral("IMPORTO28"), f23Template).join(QLatin1Char(' ')), QStringLiteral("8 0 1"));
    // 1.01 + 2.01 + ... + 8.01, each line as printed
    EXPECT_EQ(wordsOf(result, QStringLiteral("IMPORTO_TOTALE1"), f23Template).join(QLatin1Char(' ')),
              QStringLiteral("36 0 8"));
    EXPECT_EQ(wordsOf(result, QStringLiteral("CONCESSIONARIO3"), f23Template).join(QLatin1Char(' ')),
              QStringLiteral("BANCA X"));

    // printing again overwrites the same result and opens it again
    ASSERT_TRUE(PrintModF23(f23Template));
    EXPECT_EQ(env.ui.openedFiles.size(), 2u);
}

// The three refusals run on the same nine-line form, each with its own message. Since the form
// stays too long throughout, they also show an order: the template and the output folder are
// reported ahead of the number of lines.
TEST_F(PrintForms, F23RefusalsWriteNothing)
{
    addF23(502, 9);
    openContract();
    env.ui.clear();
    // nine tax lines
    EXPECT_FALSE(PrintModF23(f23Template));
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Elenco tributi: numero massimo righi superati."));
    EXPECT_EQ(env.ui.shown.back().title, QStringLiteral("Informazioni"));
    // a template that cannot be loaded
    EXPECT_FALSE(PrintModF23(tmp.filePath(QStringLiteral("NONE.pdf"))));
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Impossibile caricare il template PDF del ModF23."));
    // a missing output folder
    LocalSettings.Directory.FileF23Dir = tmp.filePath(QStringLiteral("missing"));
    // The template is good again here, so the folder is what stops this print.
    EXPECT_FALSE(PrintModF23(f23Template));
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("La directory ") + tmp.filePath(QStringLiteral("missing"))
                                     + QStringLiteral(" non esiste."));
    EXPECT_EQ(env.ui.shown.back().title, QStringLiteral("Attenzione"));
    // Checked once at the end, this covers all three attempts.
    EXPECT_TRUE(env.ui.openedFiles.empty());
    EXPECT_TRUE(QDir(f23Dir).entryList(QDir::Files).isEmpty());
}

// An earlier result exists under the very name the print will use, and a lock on it plays the part
// of a program that has it open.
TEST_F(PrintForms, AResultHeldByAnotherProgramIsReportedAndNothingIsOpened)
{
    addF23(504, 2);
    openContract();
    const QString result = QDir(f23Dir).filePath(QStringLiteral("MODF23_45_B_04032024.pdf"));
    {
        // The inner block closes the file, so the old text is on disk before the lock is taken and
        // the print starts.
        QFile old(result);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old result");
    }
    // A flock lock belongs to the open file description, so a lock through this separate
    // descriptor conflicts with another open of the file even within one process.
    const int fd = ::open(QFile::encodeName(result).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that cannot be had fail at once; without it the test would wait.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    env.ui.clear();
    EXPECT_FALSE(PrintModF23(f23Template));
    ::close(fd);
    EXPECT_TRUE(env.ui.openedFiles.empty()); // the stale result is not opened
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Impossibile creare il file PDF. Assicurarsi che il file non è "
                                                "utilizzato da altri programmi."));
    QFile old(result);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old content is intact, so the failed print neither emptied nor partly overwrote the
    // file.
    EXPECT_EQ(old.readAll(), QByteArray("old result"));
    // the temporary fill is removed
    EXPECT_EQ(QDir(f23Dir).entryList(QDir::Files), QStringList{QStringLiteral("MODF23_45_B_04032024.pdf")});
}

// Combines two cases in one print: more parties than the form has rows, and a contract without a
// date. Unlike the nine lines of an F23, the seventh party does not stop the form; it is left out
// with a notice.
TEST_F(PrintForms, Mod69WithSevenPartiesPrintsSixSaysSoAndStillWritesTheForm)
{
    exec(QStringLiteral("insert into MOD69 (MOD69_ID, CONTRATTO_ID, ADEMPIMENTO) values (705, :C, 'RIS')"), {{"C", contratto}});
    // The parties get keys 7051 to 7057 and order numbers 1 to 7, so SOGGETTO7 is the one without
    // a row.
    for (int n = 1; n <= 7; ++n)
        exec(QStringLiteral("insert into MOD69_QB (MOD69_QB_ID, MOD69_ID, NORD, DENOM_COGN) values (:Q, 705, :N, :D)"),
             {{"Q", 7050 + n}, {"N", n}, {"D", QStringLiteral("SOGGETTO%1").arg(n)}});
    exec(QStringLiteral("insert into MOD69_QD (MOD69_QD_ID, MOD69_ID, NORD, FOGLIO) values (7060, 705, 1, '12')"));
    // The date is cleared before openContract, so that the contract is read without it.
    exec(QStringLiteral("update CONTRATTI set DATA_CONTRATTO = null where CONTRATTO_ID = :C"), {{"C", contratto}});
    openContract();
    // The details start closed, so the check at the end shows that the print restores the state it
    // found.
    for (db::DataSet* ds : {Mod69QBDataSet(), Mod69QCDataSet(), Mod69QDDataSet(), Mod69DelegantiDataSet()})
        ds->close();
    env.ui.clear();
    ASSERT_TRUE(PrintMod69(mod69Template));
    // The whole list is compared: the missing date adds no message of its own.
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Quadro B: numero massimo righi superati.")});
    EXPECT_EQ(env.ui.shown.front().title, QStringLiteral("Informazioni"));
    // no contract date: empty date fields, the zero date in the file name
    const QString pdf = QDir(mod69Dir).filePath(QStringLiteral("MOD69_45_B_30121899.pdf"));
    ASSERT_EQ(env.ui.openedFiles, std::vector<QString>{pdf});
    EXPECT_TRUE(wordsOf(pdf, QStringLiteral("DATA_CONTRATTO"), mod69Template).isEmpty());
    EXPECT_TRUE(wordsOf(pdf, QStringLiteral("DATA_CONTRATTO_PG2"), mod69Template).isEmpty());
    // The sixth row holds the sixth party, so the limit cuts off the end of the list and not its
    // beginning.
    EXPECT_EQ(wordsOf(pdf, QStringLiteral("QB_DENOM6"), mod69Template), QStringList{QStringLiteral("SOGGETTO6")});
    EXPECT_EQ(wordsOf(pdf, QStringLiteral("QD_FOGLIO1"), mod69Template).join(QLatin1Char(' ')), QStringLiteral("1 2"));
    // The value 'RIS' is printed as an X in the box of that name, not as text.
    EXPECT_EQ(wordsOf(pdf, QStringLiteral("ADEMPIMENTO_RIS"), mod69Template), QStringList{QStringLiteral("X")});
    // the four details were opened for the print and are closed again
    for (db::DataSet* ds : {Mod69QBDataSet(), Mod69QCDataSet(), Mod69QDDataSet(), Mod69DelegantiDataSet()})
        EXPECT_FALSE(ds->isActive());
}

// Both forms have the same contract, number and date, so without a distinguishing part in the name
// the second print would replace the first. The delegate's name contains the form's key and tells
// afterwards which form a file holds.
TEST_F(PrintForms, TwoMod69OfOneContractGoToTwoFilesWithTheirFrames)
{
    for (int id : {701, 702}) {
        exec(QStringLiteral("insert into MOD69 (MOD69_ID, CONTRATTO_ID, UFF_REG_DENOM, ADEMPIMENTO, TIPOLOGIA_ATTO, "
                            "RICH_CODFIS, USO_ABITATIVO, DELEGATO_COGN) values (:I, :C, 'UFFICIO SIENA', 'PRO', "
                            "'LOCAZIONE', '80011122233', 'S', :D)"),
             {{"I", id}, {"C", contratto}, {"D", QStringLiteral("DELEGATO%1").arg(id)}});
        // The party has order number 7 although it is the only one. The 7 expected in DC_1_1 is
        // therefore its order number and not its position, which would be 1.
        exec(QStringLiteral("insert into MOD69_QB (MOD69_QB_ID, MOD69_ID, NORD, COD_FIS, DENOM_COGN) "
                            "values (:Q, :I, 7, 'RSSMRA70A01H501Z', 'ROSSI')"),
             {{"Q", id * 10}, {"I", id}});
        // Keys are built from the form's key: 701 gives party 7010, deed 7011 and link 7012, and
        // 702 gives 7020 to 7022, so the two sets stay apart.
        exec(QStringLiteral("insert into MOD69_QC (MOD69_QC_ID, MOD69_ID, NORD, CODICE_NEGOZIO, IMPONIBILE) "
                            "values (:Q, :I, 1, 'A1', 1234.5)"),
             {{"Q", id * 10 + 1}, {"I", id}});
        // Joins the party to the deed with type 'D'. It is stored by the party's key, which the
        // print has to turn into that party's order number.
        exec(QStringLiteral("insert into MOD69_QC_DA_CAUSA (MOD69_QC_DA_CAUSA_ID, MOD69_QC_ID, TIPO_DA, MOD69_QB_ID) "
                            "values (:Q, :C, 'D', :B)"),
             {{"Q", id * 10 + 2}, {"C", id * 10 + 1}, {"B", id * 10}});
    }
    openContract();
    env.ui.clear();
    db::DataSet* mod69 = Mod69DataSet();
    QStringList results;
    for (int row = 0; row < 2; ++row) {
        // The print takes the current record, so moving the data set is what chooses the form.
        mod69->moveTo(row);
        ASSERT_TRUE(PrintMod69(mod69Template)) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
        results << env.ui.openedFiles.back();
    }
    // The first form keeps the plain name, the second has its key.
    EXPECT_EQ(results, (QStringList{QDir(mod69Dir).filePath(QStringLiteral("MOD69_45_B_04032024.pdf")),
                                    QDir(mod69Dir).filePath(QStringLiteral("MOD69_45_B_04032024_702.pdf"))}));
    // Two files in the folder confirm that neither print replaced the other.
    EXPECT_EQ(QDir(mod69Dir).entryList(QDir::Files).size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString pdf = results[i];
        EXPECT_EQ(test::ReadPdfWords(pdf).size(), 3u);
        // DELEGATO701 in the first file and DELEGATO702 in the second show that each form was
        // printed with its own data.
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("DEL_COGN"), mod69Template), QStringList{QStringLiteral("DELEGATO%1").arg(701 + i)});
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("DC_1_1"), mod69Template), QStringList{QStringLiteral("7")});
        // The stored 1234.5 is printed with a decimal comma and two decimals.
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("VALORE_TOTALE"), mod69Template), QStringList{QStringLiteral("1234,50")});
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("COD_FIS_PG3"), mod69Template).join(QString()), QStringLiteral("00111222333"));
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("ADEMPIMENTO_PRO"), mod69Template), QStringList{QStringLiteral("X")});
        // 'PRO' marks its own box and leaves the neighbouring one empty.
        EXPECT_TRUE(wordsOf(pdf, QStringLiteral("ADEMPIMENTO_REG"), mod69Template).isEmpty());
        // the contract's date is missing from no field
        EXPECT_EQ(wordsOf(pdf, QStringLiteral("DATA_CONTRATTO"), mod69Template).join(QString()), QStringLiteral("04032024"));
    }
}

// No template path is passed by the test here: the buttons must find the templates in the Reports
// folder below ApplicationDir.
TEST_F(PrintForms, EditorButtonsPrintTheCurrentFormFromTheProgramsReports)
{
    const QString reports = tmp.filePath(QStringLiteral("app/Reports"));
    QDir().mkpath(reports);
    ApplicationDir = tmp.filePath(QStringLiteral("app"));
    ASSERT_TRUE(WriteModF23Template(QDir(reports).filePath(QStringLiteral("MODF23.pdf"))));
    ASSERT_TRUE(WriteMod69Template(QDir(reports).filePath(QStringLiteral("MOD69.pdf"))));
    // The hooks are installed before the editor is shown and its buttons are clicked.
    InstallPrintHooks();
    addF23(503, 1);
    exec(QStringLiteral("insert into MOD69 (MOD69_ID, CONTRATTO_ID, ADEMPIMENTO) values (703, :C, 'REG')"),
         {{"C", contratto}});
    dm->Transaction.commitRetaining();
    ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    // The contract is put into edit state before the editor is shown on it.
    dm->ContrattiDataSet()->edit();
    TdlgContratti& dlg = show();
    // Both form data sets are read again once the editor is up, so the buttons have current
    // records to print.
    for (db::DataSet* ds : {Mod69DataSet(), ModF23DataSet()}) {
        ds->close();
        ds->open();
    }
    env.ui.clear();
    // The buttons are looked up by object name and asserted before use, as findChild returns null
    // for a name it does not find.
    auto* f23 = dlg.findChild<QPushButton*>(QStringLiteral("bStampaModF23"));
    auto* mod69 = dlg.findChild<QPushButton*>(QStringLiteral("bStampaMod69"));
    ASSERT_NE(f23, nullptr);
    ASSERT_NE(mod69, nullptr);
    EXPECT_EQ(f23->text(), QStringLiteral("Stampa MODF23"));
    EXPECT_EQ(mod69->text(), QStringLiteral("Stampa MOD69"));
    f23->click();
    mod69->click();
    // The list follows the order of the clicks, so it also shows that each button prints its own
    // kind of form.
    EXPECT_EQ(env.ui.openedFiles,
              (std::vector<QString>{QDir(f23Dir).filePath(QStringLiteral("MODF23_45_B_04032024.pdf")),
                                    QDir(mod69Dir).filePath(QStringLiteral("MOD69_45_B_04032024.pdf"))}))
        << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(wordsOf(env.ui.openedFiles.back(), QStringLiteral("ADEMPIMENTO_REG"),
                      QDir(reports).filePath(QStringLiteral("MOD69.pdf"))),
              QStringList{QStringLiteral("X")});

    // without a form nothing is printed
    exec(QStringLiteral("delete from MODF23_TRIBUTI"));
    // The tax lines are deleted before the form they refer to, and reopening the data set leaves
    // it without a current form.
    exec(QStringLiteral("delete from MODF23"));
    ModF23DataSet()->close();
    ModF23DataSet()->open();
    f23->click();
    // The count is still 2, so the click with no form opened nothing.
    EXPECT_EQ(env.ui.openedFiles.size(), 2u);
}

// The two requests lie on either side of the limit: 801 has 25 acts and 802 has 26. As with the
// F23, one act too many refuses the whole request.
TEST_F(PrintForms, ModRRWithTwentyFiveActsIsPrintedAndWithTwentySixRefused)
{
    const QString rrDir = tmp.filePath(QStringLiteral("rr"));
    QDir().mkpath(rrDir);
    LocalSettings.Directory.FileModRRDir = rrDir;
    const QString rrTemplate = tmp.filePath(QStringLiteral("MODRR.pdf"));
    ASSERT_TRUE(WriteModRRTemplate(rrTemplate));
    for (int id : {801, 802}) {
        exec(QStringLiteral("insert into MODRR (MODRR_ID, STATO, DATA_COMPILAZIONE, UTENTE_ID, UFFICIO_ID, UFFICIO, "
                            "RICHIEDENTE, CITTA, PROV, INDIRIZZO, CODFIS) values (:I, 'B', :D, 1, 1, 'AGENZIA SIENA', "
                            "'MARIO ROSSI', 'SIENA', 'SI', 'VIA ROMA 1', 'RSSMRA70A01H501Z')"),
             {{"I", id}, {"D", QDate(2024, 5, id == 801 ? 6 : 7)}});
        // Act n is dated n January 2024 and has number Cn, so any row of the print can be traced
        // to its act. The keys run from 80101 and 80201.
        for (int n = 1; n <= (id == 801 ? 25 : 26); ++n)
            exec(QStringLiteral("insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD, DATA, NUMERO_CONTRATTO, "
                                "IMPORTO_REGISTRO) values (:K, :I, :N, :D, :U, 200)"),
                 {{"K", id * 100 + n}, {"I", id}, {"N", n}, {"D", QDate(2024, 1, n)}, {"U", QStringLiteral("C%1").arg(n)}});
    }
    dm->Transaction.commitRetaining();
    ASSERT_TRUE(ModRROpen(QString(), 0, 0));
    db::DataSet* rr = ModRRDataSet();
    // Closed so that the check after the print can tell whether the acts were opened just for it.
    ModRRItemsDataSet()->close();
    env.ui.clear();

    // Makes request 801 the current record, the one PrintModRR will take.
    ASSERT_TRUE(rr->locate(QStringLiteral("MODRR_ID"), 801));
    ASSERT_TRUE(PrintModRR(rrTemplate)) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    // A request has no single contract to be named after, so its file name uses its own key and
    // its compilation date, 6 May 2024.
    const QString result = QDir(rrDir).filePath(QStringLiteral("MODRR_801_06052024.pdf"));
    ASSERT_EQ(env.ui.openedFiles, std::vector<QString>{result});
    EXPECT_FALSE(ModRRItemsDataSet()->isActive());
    // The twenty-fifth act is the last that fits; its number has to appear in both fields, NUM25
    // and NUM25_F.
    EXPECT_EQ(wordsOf(result, QStringLiteral("NUM25"), rrTemplate), QStringList{QStringLiteral("C25")});
    EXPECT_EQ(wordsOf(result, QStringLiteral("NUM25_F"), rrTemplate), QStringList{QStringLiteral("C25")});
    EXPECT_EQ(wordsOf(result, QStringLiteral("DATA25_F"), rrTemplate).join(QLatin1Char(' ')), QStringLiteral("25 01 24"));
    // 25 acts of 200 each make 5000.
    EXPECT_EQ(wordsOf(result, QStringLiteral("IMPORTO_TOTALE_F"), rrTemplate), QStringList{QStringLiteral("5000,00")});
    // The town and the province are joined into one field.
    EXPECT_EQ(wordsOf(result, QStringLiteral("DOMICILIO1"), rrTemplate), QStringList{QStringLiteral("SIENA(SI)")});

    ASSERT_TRUE(rr->locate(QStringLiteral("MODRR_ID"), 802));
    EXPECT_FALSE(PrintModRR(rrTemplate));
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Elenco atti: numero massimo righi superati."));
    // Still the one file of request 801: the refusal opened nothing and, as the folder listing
    // confirms, wrote nothing.
    EXPECT_EQ(env.ui.openedFiles.size(), 1u);
    EXPECT_EQ(QDir(rrDir).entryList(QDir::Files), QStringList{QStringLiteral("MODRR_801_06052024.pdf")});
}

// The dialogs' "Stampa" run the dialog's check and print the values being
// edited; the list's "Stampa MOD. RR" prints its current request.
TEST_F(PrintForms, DialogButtonsPrintTheFormBeingEdited)
{
    // Templates for all three forms go into the Reports folder, because the "Stampa" commands take
    // no path from the test.
    const QString reports = tmp.filePath(QStringLiteral("app/Reports"));
    QDir().mkpath(reports);
    ApplicationDir = tmp.filePath(QStringLiteral("app"));
    ASSERT_TRUE(WriteModF23Template(QDir(reports).filePath(QStringLiteral("MODF23.pdf"))));
    ASSERT_TRUE(WriteMod69Template(QDir(reports).filePath(QStringLiteral("MOD69.pdf"))));
    ASSERT_TRUE(WriteModRRTemplate(QDir(reports).filePath(QStringLiteral("MODRR.pdf"))));
    const QString rrDir = tmp.filePath(QStringLiteral("rr"));
    QDir().mkpath(rrDir);
    LocalSettings.Directory.FileModRRDir = rrDir;
    addF23(505, 1);
    exec(QStringLiteral("insert into MOD69 (MOD69_ID, CONTRATTO_ID, ADEMPIMENTO) values (706, :C, 'CES')"), {{"C", contratto}});
    openContract();
    env.ui.clear();

    // The print runs inside the click, while the dialog is still open. Rejected is returned
    // afterwards, so the dialog is not closed as a save. The button is tested with EXPECT and an
    // if because the fatal assertions cannot be used in a function that returns a value.
    auto clickStampa = [](QDialog& d) {
        auto* b = d.findChild<QPushButton*>(QStringLiteral("bStampa"));
        EXPECT_NE(b, nullptr);
        if (b)
            b->click();
        return static_cast<int>(QDialog::Rejected);
    };
    // Mod. 69 without the registry office: the dialog's check stops the print
    env.ui.dialogScripts.push_back(clickStampa);
    EditMod69(false, nullptr);
    EXPECT_TRUE(env.ui.openedFiles.empty());
    // Form 706 was inserted without a registry office, and the message has to name that field.
    EXPECT_TRUE(env.ui.texts().join(QLatin1Char('\n')).contains(QStringLiteral("UFFICIO DEL REGISTRO")));
    // with it typed in the dialog (not saved) the print shows it
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        // The field is filled in the dialog alone; the row in the table still has no office when
        // the print runs.
        for (QLineEdit* e : d.findChildren<QLineEdit*>())
            if (e->objectName() == QLatin1String("eUffRegDenom"))
                e->setText(QStringLiteral("SIENA2"));
        return clickStampa(d);
    });
    EditMod69(false, nullptr);
    ASSERT_EQ(env.ui.openedFiles.size(), 1u) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    // SIENA2 can only have come from the dialog, so the print uses the values being edited and not
    // the stored ones.
    EXPECT_EQ(wordsOf(env.ui.openedFiles.back(), QStringLiteral("UFF_REG_DENOM"),
                      QDir(reports).filePath(QStringLiteral("MOD69.pdf"))),
              QStringList{QStringLiteral("SIENA2")});

    // The form from addF23 passes its dialog's check as it is, so one click is enough.
    env.ui.dialogScripts.push_back(clickStampa);
    EditModF23(false, nullptr);
    ASSERT_EQ(env.ui.openedFiles.size(), 2u) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(env.ui.openedFiles.back(), QDir(f23Dir).filePath(QStringLiteral("MODF23_45_B_04032024.pdf")));

    // The request has no address and no acts. The list prints it all the same, so the list's
    // command does not apply the check that the request's editor makes.
    exec(QStringLiteral("insert into MODRR (MODRR_ID, STATO, DATA_COMPILAZIONE, UTENTE_ID, UFFICIO_ID, UFFICIO, "
                        "RICHIEDENTE) values (901, 'B', :D, 1, 1, 'AGENZIA', 'ROSSI')"),
         {{"D", QDate(2024, 6, 1)}});
    dm->Transaction.commitRetaining();
    TfrmModRR list;
    ASSERT_TRUE(ModRROpen(QString(), 0, 0));
    ASSERT_TRUE(ModRRDataSet()->locate(QStringLiteral("MODRR_ID"), 901));
    QAction* stampa = nullptr;
    // The action is found by its visible text, so changing that caption also means changing this
    // test.
    for (QAction* a : list.findChildren<QAction*>())
        if (a->text() == QLatin1String("Stampa MOD. RR"))
            stampa = a;
    ASSERT_NE(stampa, nullptr);
    stampa->trigger();
    ASSERT_EQ(env.ui.openedFiles.size(), 3u) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(env.ui.openedFiles.back(), QDir(rrDir).filePath(QStringLiteral("MODRR_901_01062024.pdf")));

    // the request's editor: its check first, then the print
    exec(QStringLiteral("update MODRR set CITTA = 'SIENA', PROV = 'SI', CAP = '53100', INDIRIZZO = 'VIA ROMA 1', "
                        "CODFIS = 'RSSMRA70A01H501Z' where MODRR_ID = 901"));
    // The editor's check demands at least one act as well as the full address, so both are added
    // before the print is tried from there.
    exec(QStringLiteral("insert into MODRR_ITEMS (MODRR_ITEMS_ID, MODRR_ID, NORD, DATA, NUMERO_CONTRATTO, IMPORTO_REGISTRO) "
                        "values (90101, 901, 1, :D, 'C77', 200)"),
         {{"D", QDate(2024, 5, 2)}});
    dm->Transaction.commitRetaining();
    // Reopening brings in the updated address, and the request has to be located again because the
    // list is read anew.
    ASSERT_TRUE(ModRROpen(QString(), 0, 0));
    ASSERT_TRUE(ModRRDataSet()->locate(QStringLiteral("MODRR_ID"), 901));
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        // The applicant's field is recognised by its present text, ROSSI, the stored value of that
        // column.
        for (QLineEdit* e : d.findChildren<QLineEdit*>())
            if (e->text() == QLatin1String("ROSSI"))
                e->setText(QStringLiteral("BIANCHI"));
        return clickStampa(d);
    });
    // The script is queued already, because triggering the action opens the editor and runs it
    // before returning.
    for (QAction* a : list.findChildren<QAction*>())
        if (a->text() == QLatin1String("Modifica"))
            a->trigger();
    ASSERT_EQ(env.ui.openedFiles.size(), 4u) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
    // BIANCHI was typed and never saved, while C77 comes from the stored act: the heading is
    // printed from the editor and the acts from their table.
    EXPECT_EQ(wordsOf(env.ui.openedFiles.back(), QStringLiteral("RICHIEDENTE1"), QDir(reports).filePath(QStringLiteral("MODRR.pdf"))),
              QStringList{QStringLiteral("BIANCHI")});
    EXPECT_EQ(wordsOf(env.ui.openedFiles.back(), QStringLiteral("NUM1"), QDir(reports).filePath(QStringLiteral("MODRR.pdf"))),
              QStringList{QStringLiteral("C77")});
}

// A name that depended on how many forms exist, or on a form's position among them, would change
// between prints, and an older file of the same form would be left behind or another form's
// overwritten. The steps build on each other, so their order matters.
TEST_F(PrintForms, AFormPrintsUnderTheSameNameWhateverFormsTheContractHasMeanwhile)
{
    // Forms added and removed between prints; each print of a form must
    // give the name it had before. The first form (lowest key) has the
    // plain name, every other one its key.
    struct Step {
        const char* what;
        std::function<void()> change;
        // The key of the form to print, which need not be the one the step has just added.
        int print;
        const char* name;
    };
    // Form 601 has the lowest key throughout and keeps the plain name. Form 603 is third when
    // added and second once 602 is deleted, yet its name ends in 603 and not in a position.
    const Step steps[] = {
        {"the only form", [this] { addF23(601, 1); }, 601, "MODF23_45_B_04032024.pdf"},
        {"a second form added", [this] { addF23(602, 1); }, 601, "MODF23_45_B_04032024.pdf"},
        {"the second form", [] {}, 602, "MODF23_45_B_04032024_602.pdf"},
        {"a third form added", [this] { addF23(603, 1); }, 602, "MODF23_45_B_04032024_602.pdf"},
        {"the third form, alone with the first",
         [] { exec(QStringLiteral("delete from MODF23_TRIBUTI where MODF23_ID = 602"));
              exec(QStringLiteral("delete from MODF23 where MODF23_ID = 602")); },
         603, "MODF23_45_B_04032024_603.pdf"},
    };
    for (const Step& st : steps) {
        // Adds the step's description to any failure below, as the same assertions run five times.
        SCOPED_TRACE(st.what);
        st.change();
        // The contract and its forms are read again after each change; the wanted form can be
        // located only after that.
        openContract();
        ASSERT_TRUE(ModF23DataSet()->locate(QStringLiteral("MODF23_ID"), st.print));
        // Each step starts with an empty record, so the last opened file is the one this step
        // printed.
        env.ui.clear();
        ASSERT_TRUE(PrintModF23(f23Template)) << env.ui.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(env.ui.openedFiles.back(), QDir(f23Dir).filePath(QString::fromLatin1(st.name)));
    }
}

} // namespace
