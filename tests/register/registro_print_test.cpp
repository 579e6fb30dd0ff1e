// The printed register: the escaping of values for RTF, the template
// filler, the rows read from a real database (period, kind, office and the
// profile limits), the whole print from the project's template into the
// folder "Registri" read back by an RTF reader of the test's own, and the
// refusals (period, missing or unreadable template, output in use).

#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/db/Query.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/print/RegistroPrint.h"
#include "register/print/RtfTemplate.h"
#include "register/print/TdlgRegOptions.h"
#include "support/TdmEnv.h"
#include "contratti_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// --- a small RTF reader: the text of a document as rows of cells (a
// paragraph outside tables is a row of one cell).
class RtfReader {
public:
    // The result, in document order: a table row has one entry per cell, a paragraph has a single
    // entry.
    std::vector<QStringList> rows;

    // Parsing runs in the constructor, so rows is complete as soon as the object exists.
    explicit RtfReader(const QByteArray& rtf) : s_(rtf) { parse(); }

private:
    void parse()
    {
        struct Group { bool skip; int uc; };
        std::vector<Group> stack{{false, 1}};
        int pendingSkip = 0;
        for (qsizetype i = 0; i < s_.size();) {
            const char c = s_[i];
            Group& g = stack.back();
            if (c == '{') {
                // A nested group starts with a copy of its parent's state, so everything inside a
                // skipped group is skipped too. The push may move the entries and leave g
                // dangling, which is why the lines below go through stack.back() and then leave
                // this pass.
                stack.push_back(g);
                ++i;
                // A destination to skip: "{\*..." or a known table.
                static const char* skipped[] = {"\\*", "\\fonttbl", "\\colortbl", "\\stylesheet", "\\info"};
                // The position is already past the brace, so the test looks at the first control
                // word of the group.
                for (const char* k : skipped)
                    if (s_.mid(i).startsWith(k))
                        stack.back().skip = true;
                continue;
            }
            if (c == '}') {
                stack.pop_back();
                ++i;
                continue;
            }
            // Raw line ends in an RTF file are layout of the source and carry no text; real breaks
            // come as \par or \line.
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                // A pending fallback character is used up before anything is added to the text.
                if (pendingSkip > 0)
                    --pendingSkip;
                else if (!g.skip)
                    text_ += QChar::fromLatin1(c);
                ++i;
                continue;
            }
            // control symbol or word
            ++i;
            const char n = s_[i];
            // An escaped backslash or brace is plain text and must not open or close a group.
            if (n == '\\' || n == '{' || n == '}') {
                if (!g.skip)
                    text_ += QChar::fromLatin1(n);
                ++i;
                continue;
            }
            if (n == '\'') {
                // Two hex digits give one byte, read as Latin-1: \'e0 is 224, "à". The position is
                // on the quote, so moving on by 3 passes the quote and both digits.
                const int byte = s_.mid(i + 1, 2).toInt(nullptr, 16);
                if (!g.skip)
                    text_ += QString::fromLatin1(QByteArray(1, static_cast<char>(byte)));
                i += 3;
                continue;
            }
            // A control word is a run of letters, then an optional number that may be negative,
            // then at most one space.
            qsizetype j = i;
            while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j])))
                ++j;
            const QByteArray word = s_.mid(i, j - i);
            qsizetype k = j;
            if (k < s_.size() && (s_[k] == '-' || std::isdigit(static_cast<unsigned char>(s_[k]))))
                ++k;
            while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k])))
                ++k;
            const QByteArray arg = s_.mid(j, k - j);
            // The space ends the word and is not text: "\line due" reads as a line break and
            // "due", without a blank in front. A second space would be kept.
            if (k < s_.size() && s_[k] == ' ')
                ++k;
            i = k;
            // The position was moved first, so a word in a skipped group is passed over without
            // having an effect.
            if (g.skip)
                continue;
            if (word == "u") {
                const int v = arg.toInt();
                // RTF writes the number as a signed 16-bit value, so codes above 32767 arrive
                // negative. -10179 becomes 55357 and -8704 becomes 56832, the two surrogate halves
                // that QString joins into one character beyond 16 bits.
                text_ += QChar(static_cast<char16_t>(v < 0 ? v + 65536 : v));
                pendingSkip = g.uc;
            } else if (word == "uc") {
                // Changes the current group only; the outer value returns when the group closes.
                g.uc = arg.toInt();
            } else if (word == "line") {
                text_ += QLatin1Char('\n');
            } else if (word == "tab") {
                text_ += QLatin1Char('\t');
            } else if (word == "cell") {
                // The end of a cell moves the collected text into the row being built, trimmed, so
                // blanks around a value in the template do not matter to the comparisons.
                cells_ << text_.trimmed();
                text_.clear();
            } else if (word == "row") {
                // A row is delivered when it ends; cells_ must then be emptied or the next row
                // would begin with these cells.
                rows.push_back(cells_);
                cells_.clear();
            } else if (word == "par") {
                rows.push_back({text_.trimmed()});
                text_.clear();
            }
        }
    }

    QByteArray s_;
    // Text read since the last cell or paragraph end.
    QString text_;
    // Finished cells of the table row still being read.
    QStringList cells_;
};

// A file that cannot be opened gives an empty array, the same as an empty file, so callers should
// compare with content they know is there.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tests print from the template in the project's source tree, so a broken marker in that file
// makes them fail.
QString templateSource() { return QStringLiteral(QRV_SOURCE_DIR "/data/Reports/reg_tpl.rtf"); }

// Every test gets its own environment, logged in with profile "A". The member env is built before
// the constructor body runs, so the login finds it ready.
class RegistroPrint : public ::testing::Test {
protected:
    test::TdmEnv env;
    RegistroPrint() { env.loginAs(QStringLiteral("A")); }

    void installTemplate()
    {
        QDir(ApplicationDir).mkpath(QStringLiteral("Reports"));
        // QFile::copy does not overwrite, so an installed template has to be removed before this
        // is called again. A failed ASSERT here leaves the helper, not the test that called it.
        ASSERT_TRUE(QFile::copy(templateSource(), RegistroTemplateFile()));
    }
    // Reads one field from the global mtRTFReg, which holds the rows of the latest
    // FillRegistroRows call, so each check has to follow its own fill.
    static QStringList column(const char* field)
    {
        QStringList out;
        for (const QVariantMap& r : mtRTFReg)
            out << r.value(QLatin1String(field)).toString();
        return out;
    }
};

} // namespace

TEST(RtfTemplate, EscapesEveryValue)
{
    const struct {
        QString in;
        QByteArray out;
    } cases[] = {
        {"PLAIN 123", "PLAIN 123"},
        {"a\\b", "a\\\\b"},
        {"{x}", "\\{x\\}"},
        {"città", "citt\\u224?"},
        {"€", "\\u8364?"},
        {"ÿ", "\\u255?"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "\\u-10179?\\u-8704?"},  // a character beyond 16 bits
        {"uno\r\ndue\nTRE\rquattro", "uno\\line due\\line TRE\\line quattro"},
        {"a\tb", "a\\tab b"},
        {QString("x") + QChar(0x01) + "y", "xy"},
        {"\\u123 {\\par}", "\\\\u123 \\{\\\\par\\}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtf::Escape(c.in), c.out) << c.in.toStdString();
}

TEST(RtfTemplate, FillsVariablesAndBandsAndRefusesBadMarkers)
{
    rtf::Report r;
    r.variables["TITOLO"] = "T{1}";
    r.table = "mtRTFReg";
    // Two rows, so the band between SCAN and ENDSCAN has to appear twice, in this order, with both
    // values escaped on the way.
    r.rows = {{{"PR", 1}, {"NUMERO", "A\\1"}}, {{"PR", 2}, {"NUMERO", "è"}}};
    QByteArray out;
    QString error;
    ASSERT_TRUE(rtf::Fill("{\\rtf1 [#TITOLO#]\\par [#SCAN mtRTFReg#]<[#mtRTFReg.PR#]:[#mtRTFReg.NUMERO#]>[#ENDSCAN#]}",
                          r, out, error))
        << error.toStdString();
    EXPECT_EQ(out, QByteArray("{\\rtf1 T\\{1\\}\\par <1:A\\\\1><2:\\u232?>}"));

    // In order: unknown variable, marker not closed, unknown field, band not closed, band end
    // without a start, field outside a band, band over another table, band inside a band.
    const char* bad[] = {"[#NOPE#]", "[#TITOLO", "[#SCAN mtRTFReg#][#mtRTFReg.NOPE#][#ENDSCAN#]",
                         "[#SCAN mtRTFReg#]x", "[#ENDSCAN#]", "[#mtRTFReg.PR#]", "[#SCAN other#][#ENDSCAN#]",
                         "[#SCAN mtRTFReg#][#SCAN mtRTFReg#][#ENDSCAN#][#ENDSCAN#]"};
    for (const char* t : bad) {
        EXPECT_FALSE(rtf::Fill(t, r, out, error)) << t;
        EXPECT_FALSE(error.isEmpty()) << t;
    }
}

TEST_F(RegistroPrint, TitleAndPeriodChecks)
{
    RegistroOptions o;
    EXPECT_EQ(RegistroTitolo(o), "REGISTRO CONTRATTI");
    o.inizio = QDate(2025, 1, 1);
    o.fine = QDate(2025, 12, 31);
    EXPECT_EQ(RegistroTitolo(o), "REGISTRO CONTRATTI  DAL 01/01/2025  AL 31/12/2025");
    // The description of the kind replaces "CONTRATTI" in capitals, and the office goes on a
    // second line of the title.
    o.tipDesc = "Scritture private";
    o.ufficioCod = 3;
    o.ufficioDesc = "LAVORI PUBBLICI";
    EXPECT_EQ(RegistroTitolo(o), "REGISTRO SCRITTURE PRIVATE  DAL 01/01/2025  AL 31/12/2025 \r\nUFFICIO LAVORI PUBBLICI");

    // One date is enough, and a period of a single day is valid. What is refused is no date at
    // all, or an end before the start.
    EXPECT_EQ(CheckPeriodo({}, {}), "Impostare almeno un campo data;");
    EXPECT_EQ(CheckPeriodo(QDate(2025, 2, 1), QDate(2025, 1, 1)), "Periodo di stampa non valido;");
    EXPECT_EQ(CheckPeriodo(QDate(2025, 1, 1), QDate(2025, 1, 1)), "");
    EXPECT_EQ(CheckPeriodo(QDate(2025, 1, 1), {}), "");
    EXPECT_EQ(CheckPeriodo({}, QDate(2025, 1, 1)), "");
}

TEST_F(RegistroPrint, RowsFollowOptionsAndProfiles)
{
    test::insertUfficio(10, "LAVORI PUBBLICI");
    test::insertUfficio(11, "RAGIONERIA");
    test::linkUtenteUfficio(2, 11);
    // The four contracts differ in kind, user, office and date so that each filter below leaves a
    // different set. "OLD" lies one day before the period, "LAST" on its final day.
    const int a = test::insertContratto({.tipo = "ARC", .numero = "12", .utente = 1, .ufficio = 10,
                                         .oggetto = "B", .data = QDate(2025, 3, 1)});
    const int b = test::insertContratto({.tipo = "SP", .numero = "3", .utente = 2, .ufficio = 11,
                                         .oggetto = "A", .data = QDate(2025, 1, 15)});
    test::insertContratto({.tipo = "ARC", .numero = "1", .utente = 1, .ufficio = 10, .oggetto = "OLD",
                           .data = QDate(2024, 12, 31)});
    test::insertContratto({.tipo = "ARC", .numero = "99", .utente = 2, .ufficio = 10, .oggetto = "LAST",
                           .data = QDate(2025, 12, 31)});
    // The other contracts keep no amount, which shows both forms: grouped in the Italian way as
    // "1.234.567,50", and "0,00" when nothing is stored.
    db::Query::exec(dm->Database, dm->Transaction, "update CONTRATTI set IMPONIBILE_CONTRATTO = 1234567.5 where CONTRATTO_ID = :I",
                    {{"I", a}});
    const int s1 = test::insertSoggetto("AZIENDA", "ALFA SPA");
    const int s2 = test::insertSoggetto("PRIVATO", "ROSSI");
    test::linkContrattoSoggetto(a, s1);
    test::linkContrattoSoggetto(a, s2);

    RegistroOptions o{.inizio = QDate(2025, 1, 1), .fine = QDate(2025, 12, 31)};
    FillRegistroRows(o);
    EXPECT_EQ(column("OGGETTO"), QStringList({"A", "B", "LAST"}));  // by date, the whole last day included
    // PR is the position in the printed list, not the register number, which here is 3, 12 and 99.
    EXPECT_EQ(column("PR"), QStringList({"1", "2", "3"}));
    EXPECT_EQ(column("DATA"), QStringList({"15/01/2025", "01/03/2025", "31/12/2025"}));
    EXPECT_EQ(mtRTFReg[1].value("IMPONIBILE").toString(), "1.234.567,50");
    EXPECT_EQ(mtRTFReg[0].value("IMPONIBILE").toString(), "0,00");
    EXPECT_EQ(mtRTFReg[1].value("SOGGETTI").toString(), "ALFA SPA\r\nROSSI");
    EXPECT_EQ(mtRTFReg[0].value("SOGGETTI").toString(), "");
    EXPECT_EQ(mtRTFReg[1].value("LK_UFFICIO").toString(), "LAVORI PUBBLICI");
    EXPECT_FALSE(mtRTFReg[1].value("LK_TIP_CONTRATTO").toString().isEmpty());

    // Kind and office, then the profiles: "O" own contracts, "D" his offices.
    FillRegistroRows({.tipCode = "ARC", .inizio = QDate(2025, 1, 1)});
    // Without an end date the period is open: "ARC" from 2025 on drops "A" for its kind and "OLD"
    // for its date.
    EXPECT_EQ(column("OGGETTO"), QStringList({"B", "LAST"}));
    FillRegistroRows({.ufficioCod = 11, .inizio = QDate(2024, 1, 1)});
    EXPECT_EQ(column("OGGETTO"), QStringList({"A"}));
    // User 1 entered "B" and "OLD", both for office 10. "LAST" belongs to the same office but to
    // user 2, so it must not appear.
    env.loginAs("O", 1);
    FillRegistroRows({.inizio = QDate(2024, 1, 1)});
    EXPECT_EQ(column("OGGETTO"), QStringList({"OLD", "B"}));
    // User 2 is linked to office 11 only. He entered "LAST" himself, yet it is left out because it
    // belongs to office 10: this profile goes by office, not by author.
    env.loginAs("D", 2);
    FillRegistroRows({.inizio = QDate(2024, 1, 1)});
    EXPECT_EQ(column("OGGETTO"), QStringList({"A"}));
    (void)b;
}

TEST_F(RegistroPrint, PrintsEveryRowInOrderWithAwkwardText)
{
    installTemplate();
    test::setConf("DENOMINAZIONE", QStringLiteral("COMUNE DI SANT'ANNA {PROVA} \\ CITTÀ"));
    // The dialog proposes the current year as its period, so the contracts must be dated in that
    // year to be printed.
    const int year = QDate::currentDate().year();
    struct Fix {
        QString oggetto;
        QString numero;
        QDate data;
    };
    // Listed by date, the order expected on paper, with braces, backslashes, accents, the euro
    // sign and a line break in the values.
    const std::vector<Fix> fixture = {
        {"Lavori {urgenti} in via dell'Università", "7", QDate(year, 2, 3)},
        {"Percorso C:\\DATI\\atti e \\par finto", "8/B", QDate(year, 5, 6)},
        {"Fornitura caffè, tè e perché: 5 €", "{9}", QDate(year, 7, 8)},
        {"Riga uno\r\nRiga due}", "10", QDate(year, 9, 10)},
    };
    // Stored in reverse, so a register printed in the order of insertion would fail the checks.
    for (auto it = fixture.rbegin(); it != fixture.rend(); ++it)
        test::insertContratto({.anno = year, .numero = it->numero, .oggetto = it->oggetto, .data = it->data});
    // The highest id is the contract stored last, which is fixture[0] because of the reversed
    // loop.
    const int c = db::Query::scalar(dm->Database, dm->Transaction, "select max(CONTRATTO_ID) from CONTRATTI").toInt();
    test::linkContrattoSoggetto(c, test::insertSoggetto("AZIENDA", "ÉLITE {S.R.L.}"));
    test::linkContrattoSoggetto(c, test::insertSoggetto("PRIVATO", "D'ANGELO \\ NICOLÒ"));
    // Commits the contracts and parties while keeping the same transaction usable.
    dm->Transaction.commitRetaining();

    ui::ScriptedUi& ui = env.ui;
    // Runs in place of the user when the dialog is shown. The cast relies on the options dialog
    // being the next one to open, and the result returned is the one the click has set.
    ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = static_cast<TdlgRegOptions&>(d);
        EXPECT_EQ(dlg.cbTipAtto->itemText(0), "Tutti");
        EXPECT_GT(dlg.cbTipAtto->count(), 1);
        EXPECT_EQ(dlg.cbUffici->itemText(0), "Tutti");
        EXPECT_EQ(dlg.GetInizio(), QDate(QDate::currentDate().year(), 1, 1));
        EXPECT_EQ(dlg.GetFine(), QDate(QDate::currentDate().year(), 12, 31));
        dlg.bStampa->click();
        return d.result();
    });
    ASSERT_TRUE(ExecStampaRegistro());
    // Has to stop the test on failure, because the first entry is read right after.
    ASSERT_EQ(ui.openedFiles.size(), 1u) << ui.texts().join("|").toStdString();
    const QString out = ui.openedFiles[0];
    EXPECT_EQ(QFileInfo(out).fileName(),
              QStringLiteral("reg_%1.rtf").arg(QDate::currentDate().toString("ddMMyyyy")));
    EXPECT_EQ(QFileInfo(out).dir().dirName(), "Registri");
    // An optional way to keep the printed register for a look by eye: it is copied when QRV_SHOTS
    // names a folder.
    if (const char* keep = std::getenv("QRV_SHOTS"))
        QFile::copy(out, QDir(QString::fromLocal8Bit(keep)).filePath("registro.rtf"));

    const QByteArray rtf = readFile(out);
    for (char ch : rtf)
        ASSERT_GT(static_cast<unsigned char>(ch), 0) << "only ASCII in the file";
    for (char ch : rtf)
        ASSERT_LT(static_cast<unsigned char>(ch), 128);
    const RtfReader r(rtf);
    ASSERT_GE(r.rows.size(), 4u + fixture.size());
    EXPECT_EQ(r.rows[0], QStringList({"COMUNE DI SANT'ANNA {PROVA} \\ CITTÀ"}));
    EXPECT_EQ(r.rows[1], QStringList({QStringLiteral("REGISTRO CONTRATTI  DAL 01/01/%1  AL 31/12/%1").arg(year)}));
    // The header, then one row per contract in date order.
    const auto header = std::find_if(r.rows.begin(), r.rows.end(),
                                     [](const QStringList& row) { return row.value(0) == "N."; });
    ASSERT_NE(header, r.rows.end());
    // Takes as many rows as there are contracts, straight after the header.
    std::vector<QStringList> body(header + 1, header + 1 + static_cast<long>(fixture.size()));
    for (size_t i = 0; i < fixture.size(); ++i) {
        const QStringList& row = body[i];
        ASSERT_EQ(row.size(), 8) << i;
        EXPECT_EQ(row[0], QString::number(i + 1));
        EXPECT_EQ(row[1], fixture[i].numero);
        EXPECT_EQ(row[2], fixture[i].data.toString("dd/MM/yyyy"));
        // The break stored as "\r\n" is printed as one \line, which the reader returns as "\n".
        EXPECT_EQ(row[3], QString(fixture[i].oggetto).replace("\r\n", "\n"));
        EXPECT_EQ(row[5], "0,00");
    }
    // The parties belong to the last contract inserted, the first by date.
    EXPECT_EQ(body[0][4], "ÉLITE {S.R.L.}\nD'ANGELO \\ NICOLÒ");
    // The other contracts have no parties, so the names must not be repeated in the rows that
    // follow.
    for (size_t i = 1; i < body.size(); ++i)
        EXPECT_EQ(body[i][4], "") << i;

    // Printing again while the register is open in a word processor.
    QFile lock(QFileInfo(out).dir().filePath(".~lock." + QFileInfo(out).fileName() + "#"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    // Clears what was shown and opened so far, so the message checked next comes from the second
    // print.
    ui.clear();
    // Kept to show that the refusal comes before the existing register is touched.
    const QByteArray before = readFile(out);
    EXPECT_FALSE(StampaRegistro({.inizio = QDate(year, 1, 1)}));
    EXPECT_TRUE(ui.lastText().startsWith("Il file template del registro è in uso in un altro programma.\rPer poter "
                                         "generare il registro è necessario chiudere l'applicazione che visualizza il "
                                         "file \""))
        << ui.lastText().toStdString();
    EXPECT_EQ(readFile(out), before);
}

TEST_F(RegistroPrint, RefusesBadPeriodMissingTemplateAndUnwritableOutput)
{
    ui::ScriptedUi& ui = env.ui;
    // Both dates cleared: the dialog closes without printing.
    const auto clearBoth = [](QDialog& d) {
        // The click sets the result of the dialog, which is handed back as if the user had closed
        // it.
        auto& dlg = static_cast<TdlgRegOptions&>(d);
        dlg.edStipulaInizio->clear();
        dlg.edStipulaFine->clear();
        dlg.bStampa->click();
        return d.result();
    };
    ui.dialogScripts.push_back(clearBoth);
    EXPECT_FALSE(ExecStampaRegistro());
    EXPECT_EQ(ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\rImpostare almeno un campo data;");
    ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = static_cast<TdlgRegOptions&>(d);
        // A start in June with an end in May, so both dates are set but in the wrong order.
        dlg.edStipulaInizio->setDate(QDate(2025, 6, 1));
        dlg.edStipulaFine->setDate(QDate(2025, 5, 1));
        dlg.bStampa->click();
        return d.result();
    });
    EXPECT_FALSE(ExecStampaRegistro());
    EXPECT_EQ(ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\rPeriodo di stampa non valido;");

    // No template: refused before any folder is made.
    ui.clear();
    // Called directly from here on, without the dialog, so no script is needed.
    EXPECT_FALSE(StampaRegistro({.inizio = QDate(2025, 1, 1)}));
    EXPECT_EQ(ui.lastText(), "File template del documento di registro non trovato. Operazione annullata.");
    EXPECT_FALSE(QDir(ApplicationDir + "Registri").exists());

    // A template that cannot be read, and one whose markers are wrong.
    installTemplate();
    QFile::setPermissions(RegistroTemplateFile(), QFileDevice::Permissions());
    // Permissions do not stop root from reading, so the check is made only where the file really
    // cannot be opened.
    if (!QFile(RegistroTemplateFile()).open(QIODevice::ReadOnly)) {  // not when the tests run as root
        ui.clear();
        EXPECT_FALSE(StampaRegistro({.inizio = QDate(2025, 1, 1)}));
        EXPECT_TRUE(ui.lastText().startsWith("Impossibile leggere il file template")) << ui.lastText().toStdString();
    }
    // The owner's rights are given back, as the next step writes to the same file.
    QFile::setPermissions(RegistroTemplateFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QFile f(RegistroTemplateFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The marker names a variable the register does not supply, so filling the template fails.
        // The block closes the file first, so the print reads the full text.
        f.write("{\\rtf1 [#NONESISTE#]}");
    }
    ui.clear();
    EXPECT_FALSE(StampaRegistro({.inizio = QDate(2025, 1, 1)}));
    EXPECT_TRUE(ui.lastText().startsWith("Errore durante la creazione del registro.")) << ui.lastText().toStdString();
    EXPECT_TRUE(ui.openedFiles.empty());

    // "Registri" taken by a file: the register goes to the user's documents.
    QFile::remove(RegistroTemplateFile());
    installTemplate();
    // The folder has to be gone before a plain file can take its name.
    ASSERT_TRUE(QDir(ApplicationDir + "Registri").removeRecursively());
    {
        QFile blocker(ApplicationDir + "Registri");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // A home inside the test's own folder keeps the register out of the real documents of whoever
    // runs the tests.
    const QString home = env.folder() + "/home";
    QDir().mkpath(home);
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    ui.clear();
    const bool printed = StampaRegistro({.inizio = QDate(2025, 1, 1)});
    // Put back before the checks, so a failed ASSERT cannot leave HOME changed for later tests.
    qputenv("HOME", savedHome);
    EXPECT_TRUE(printed) << ui.texts().join("|").toStdString();
    ASSERT_EQ(ui.openedFiles.size(), 1u);
    EXPECT_TRUE(ui.openedFiles[0].startsWith(home)) << ui.openedFiles[0].toStdString();
    EXPECT_TRUE(QFile::exists(ui.openedFiles[0]));
    // With the blocking file removed, the next print can create its usual folder again.
    QFile::remove(ApplicationDir + "Registri");

    // Written, but no program opens it: said, and the register is there.
    ui.clear();
    // Makes opening the file fail. The print still counts as done, because the register was
    // written; the message tells the user where it is.
    ui.shellResult = false;
    EXPECT_TRUE(StampaRegistro({.inizio = QDate(2025, 1, 1)}));
    EXPECT_TRUE(ui.lastText().startsWith("Il registro è stato salvato in")) << ui.lastText().toStdString();
    ui.shellResult = true;
}
