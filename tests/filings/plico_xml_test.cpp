// The M.U.I. envelope file: golden envelopes byte for byte, validated by
// xmllint against our DTD of the tree; the conditional elements; the party
// and deal ids; each failure leaving no file (and an older file untouched).
#include "core/settings/LocalSettings.h"
#include "core/util/vixXMLTree.h"
#include "filings/mui/PlicoXML.h"
#include "support/TdmEnv.h"
#include "filings/plico_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

namespace {

// With QRV_SOURCE_DIR unset the path starts at the file system root, so neither the golden files
// nor the DTD would be looked for in the source tree.
QString goldenDir() { return qEnvironmentVariable("QRV_SOURCE_DIR") + QStringLiteral("/tests/filings/golden"); }

// A file that can't be opened and an empty file both give an empty array, so a caller for whom the
// difference matters has to rule out emptiness first.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Compares with the golden file; QRV_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const QString& written, const QString& goldenName)
{
    const QByteArray bytes = readAll(written);
    // Without this check a missing envelope and a missing golden file would both read as empty and
    // compare equal. The ASSERT leaves only this helper: the calling test goes on to its next
    // line.
    ASSERT_FALSE(bytes.isEmpty()) << written.toStdString();
    const QString golden = goldenDir() + QLatin1Char('/') + goldenName;
    if (qEnvironmentVariableIntValue("QRV_UPDATE_GOLDEN") == 1) {
        // The file object ends with this block, which closes and flushes it, so the comparison
        // below reads back the bytes just written and an update run passes.
        QFile f(golden);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_EQ(bytes, readAll(golden)) << "differs from " << golden.toStdString();
}

// xmllint against the DTD of the tree: empty when valid, else its output.
QString xmllint(const QString& file)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (tool.isEmpty())
        return QStringLiteral("xmllint not installed (package libxml2-utils)");
    QProcess p;
    // The arguments go as a list, without a shell, so a path with spaces needs no quoting.
    // --dtdvalid names the DTD to use whatever the document itself declares, and --noout keeps the
    // document from being printed among the messages.
    p.start(tool, {QStringLiteral("--noout"), QStringLiteral("--dtdvalid"),
                   goldenDir() + QStringLiteral("/Unico16042008.dtd"), file});
    p.waitForFinished(30000);
    // Both conditions are needed, since the exit code means nothing after a crash.
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
}

// gtest makes a new object for each test, so the writer starts there without warnings. Within a
// test the same writer serves several runs, and the loops below hold only if each run begins its
// warning list afresh.
class PlicoXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs(QStringLiteral("A"));
        // Only the name of the folder is set. The registration test writes into it without
        // creating it, so the writer has to do that itself, while the failure test creates it for
        // its older file.
        LocalSettings.Directory.FilePlichiMUI_XMLDir = env.folder() + QStringLiteral("/plichi");
        f = plico::standard();
    }
    // Builds without writing; the document text.
    QString build(const PlicoRow& p, const std::vector<int>& contratti, bool integrazione, bool* ok = nullptr)
    {
        PlicoDati dati;
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed
        // read the build still runs on whatever was read.
        EXPECT_TRUE(ReadPlicoDati(p, contratti, integrazione, dati));
        TvixXMLTree tree(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
        const bool built = writer.Build(p, contratti, integrazione, dati, tree);
        if (ok)
            *ok = built;
        // The text comes back even when Build refused, so a test that expects warnings can ignore
        // the result and look at the checker instead.
        return tree.Text();
    }
    QStringList warnings() const
    {
        // Copies the message texts alone; the contract id and the act-text mark of a warning have
        // to be read from the checker directly.
        QStringList out;
        for (const auto& w : writer.checker.warnings)
            out << w.messaggio;
        return out;
    }
    // Members are destroyed in reverse order, so the environment, declared first, outlives the
    // records and the writer that use it.
    TdmEnv env;
    plico::Fixture f;
    TPlicoXMLWriter writer;
};

TEST_F(PlicoXml, RegistrationEnvelopeMatchesGoldenAndDtd)
{
    QString name;
    ASSERT_TRUE(writer.CreaPlicoXML(name, false, plico::plicoRow(f, 7), {f.c1, f.c2})) << warnings().join('\n').toStdString();
    // The file name takes the number as it is, 7, while PlicoProgressivoInvio pads the same number
    // to 0007.
    EXPECT_EQ(name, LocalSettings.Directory.FilePlichiMUI_XMLDir + QStringLiteral("/Plico7.xml"));
    EXPECT_TRUE(env.ui.shown.empty());
    expectGolden(name, QStringLiteral("Plico7.xml"));
    EXPECT_EQ(xmllint(name), QString());

    // The DTD does hold the tree: a deal without its tax information is refused.
    QByteArray broken = readAll(name);
    // Every occurrence is removed. Should the writer change the order or spacing of these
    // attributes, nothing would match, the copy would stay valid and the last check would fail,
    // which shows that this text needs updating.
    broken.replace("<InfoTassazione Esente=\"0\" SoggettoIVA=\"0\" EffettiSospesi=\"0\" />", "");
    const QString brokenPath = env.folder() + QStringLiteral("/broken.xml");
    QFile out(brokenPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(broken);
    // xmllint is another process and sees only what has reached the disk, so the buffered bytes
    // must be flushed by closing before it runs.
    out.close();
    EXPECT_NE(xmllint(brokenPath), QString());
}

TEST_F(PlicoXml, DebtIntegrationEnvelopeMatchesGoldenAndDtd)
{
    PlicoRow p = plico::plicoRow(f, 12345);
    // Switches the payment off, so this envelope covers the form without the payment block as well
    // as the debt data.
    p.disabilitaPagamento = QStringLiteral("S");
    p.codiceAttoRichiesta = QStringLiteral("ab123456789");
    p.importoDebito = 1234.5;
    p.flagImportiAgg = QStringLiteral("S");
    // In binary floating point 0.29 times 100 falls just below 29, so cutting off the decimals
    // would give 28 and rounding 29; the golden file tells the two apart.
    p.importoInteressi = 0.29;
    QString name;
    ASSERT_TRUE(writer.CreaPlicoXML(name, true, p, {f.c1})) << warnings().join('\n').toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("/Plico12345.xml")));
    expectGolden(name, QStringLiteral("Plico12345.xml"));
    EXPECT_EQ(xmllint(name), QString());
}

TEST_F(PlicoXml, PartyAndDealIdsFollowContractAndPosition)
{
    // An id is a letter, the contract's position in the list from 0 and the party's or deal's
    // position from 1, three digits each: S001002 is the second party of the second contract. The
    // order of the contracts passed here therefore decides the ids.
    const QString xml = build(plico::plicoRow(f, 1), {f.c1, f.c2}, false);
    EXPECT_TRUE(writer.checker.warnings.empty()) << warnings().join('\n').toStdString();
    // First contract: parties in CONTRATTO_SOGGETTO_ID order; second contract from S001001.
    for (const char* id : {"S000001", "S000002", "S000003", "S001001", "S001002", "N000001", "N001001"})
        EXPECT_TRUE(xml.contains(QString::fromLatin1(id))) << id;
    // Numbering starts again with each contract, and the second has two parties; a count running
    // on from the first contract would show up here.
    EXPECT_FALSE(xml.contains(QStringLiteral("S001003")));
    // Danti causa in MUI_NEGOZI_DA_ID order: Dupont (2nd party) before Rossi (1st).
    EXPECT_TRUE(xml.contains(QStringLiteral("IdSoggettoAventeCausa=\"S000003\" IdSoggettoDanteCausa=\"S000002 S000001\"")));
    // With no dante causa the attribute stays, with an empty value, unlike the optional attributes
    // below that disappear altogether.
    EXPECT_TRUE(xml.contains(QStringLiteral("IdSoggettoAventeCausa=\"S000001\" IdSoggettoDanteCausa=\"\"")));
    // Three digits are a minimum width: position 1000 is written in full and not cut. The sending
    // number follows the same rule with four digits.
    EXPECT_EQ(TPlicoXMLWriter::FormatIdSoggetto(1, 1000), QStringLiteral("S0011000"));
    EXPECT_EQ(TPlicoXMLWriter::PlicoProgressivoInvio(7), QStringLiteral("0007"));
    EXPECT_EQ(TPlicoXMLWriter::PlicoProgressivoInvio(12345), QStringLiteral("12345"));
}

// One change to the fixture and what the tree must then hold or lack.
struct ConditionalCase {
    const char* what;
    // Runs after the records have been made anew and before the build. It can change the database
    // through the fixture's ids, the envelope row, or the flag that selects debt integration.
    std::function<void(const plico::Fixture&, PlicoRow&, bool& integrazione)> change;
    QStringList present;
    QStringList absent;
};

TEST_F(PlicoXml, ConditionalElements)
{
    // The statements run in the data module's transaction and are not committed here, so the
    // rollback that opens the next round takes them back.
    auto exec = [](const QString& sql, const QVariantMap& params) {
        db::Query::exec(dm->Database, dm->Transaction, sql, params);
    };
    // The expected texts are pieces of the serialized document, so attribute order, spacing and
    // escaping count as well as values. A text in the absent list must be missing from the whole
    // envelope, both contracts included.
    const std::vector<ConditionalCase> cases = {
        {"standard envelope",
         [](const plico::Fixture&, PlicoRow&, bool&) {},
         {"<PagamentoTelematico NumeroContoCorrente=\"000000123456\"", "<SecondoNumeroRepertorio>12</SecondoNumeroRepertorio>",
          "ModalitaPagamentoCorr=\"E\"", "DenominazioneRichiedente=\"EDILIZIA ROSSI &amp; FIGLI S.R.L. \"",
          "IndirizzoEmailPEC=\"EDILIZIA@PEC.EXAMPLE.IT\"", "<Allegati CodiceAllegato=\"99\" Descrizione=\"\" NumeroAllegati=\"1\" />",
          "<Allegati CodiceAllegato=\"99\" Descrizione=\"VISURA &amp; ESTRATTO\" NumeroAllegati=\"1\" />",
          "<Allegati CodiceAllegato=\"001\" NumeroAllegati=\"2\" />", "ComuneNascita=\"FRANCIA\" LocalitaEsteraNascita=\"PARIGI\"",
          "<Imponibili Ipocatastale=\"100000\" />", "<Tassazione CodiceTributo=\"9802\" Importo=\"5000\" />",
          "Aliquota=\"0300\" Importo=\"1999\"", "<DatiNegozio IdNegozio=\"N000001\">",
          "Annotazioni=\"LOCAZIONE AD USO ABITATIVO\" IdNegozio=\"N001001\" ValoreNegozio=\"480000\"",
          "DenominazionePU=\"NERI PAOLO\"", "Stato=\"Italia\""},
         {"IntegrazioneDebito", "<PubblicoUfficiale TipoPU=\"2\" DenominazionePU=\"VERDI"}},
        {"payment disabled: no payment block even without a bank",
         [](const plico::Fixture&, PlicoRow& p, bool&) {
             p.disabilitaPagamento = QStringLiteral("S");
             // A missing bank makes the envelope fail when payment is enabled, as the failure test
             // shows. Here it must not matter, so the flag has to be looked at before the bank is
             // required.
             p.bancaId = 0;
         },
         {"<ChiaveFile"},
         {"PagamentoTelematico"}},
        {"debt integration without additional amounts",
         [](const plico::Fixture&, PlicoRow& p, bool& integr) {
             integr = true;
             p.codiceAttoRichiesta = QStringLiteral("X1");
             // Amounts are written in hundredths without a separator: 10 becomes 1000.
             p.importoDebito = 10;
             // The interest is above 0 but the flag for additional amounts is not set, so it has
             // to stay out.
             p.importoInteressi = 5;
         },
         {"<IntegrazioneDebito CodiceAttoRichiesta=\"X1\" ImportoDebito=\"1000\" />"},
         {"Adempimento", "ImportoInteressi"}},
        {"debt integration with only the interest above 0",
         [](const plico::Fixture&, PlicoRow& p, bool& integr) {
             integr = true;
             p.codiceAttoRichiesta = QStringLiteral("X1");
             p.importoDebito = 10;
             // The flag admits the additional amounts, yet each still needs a value above 0: the
             // interest of 5 comes out as 500, while the notification and penalty amounts, not set
             // here, are left out.
             p.flagImportiAgg = QStringLiteral("S");
             p.importoInteressi = 5;
         },
         {"ImportoDebito=\"1000\" ImportoInteressi=\"500\" />"},
         {"ImportoNotifica", "ImportoSanzioni"}},
        {"secretary's code in another letter case counts as different",
         [&](const plico::Fixture& fx, PlicoRow&, bool&) {
             // The codes are compared with case counting. Lowering the stored one makes them
             // differ, and the official's entry that the standard envelope lacks appears.
             exec(QStringLiteral("update SOGGETTI set COD_FIS = lower(COD_FIS) where SOGGETTO_ID = :I"),
                  {{"I", fx.segretario}});
         },
         {"DenominazionePU=\"VERDI ANNA\" Comune=\"BOLOGNA\""},
         {}},
        {"requester box off: no requester attributes",
         [&](const plico::Fixture& fx, PlicoRow&, bool&) {
             exec(QStringLiteral("update CONTRATTI set RICHIEDENTE_ENDIS = 'N' where CONTRATTO_ID = :I"), {{"I", fx.c1}});
         },
         {"<Titolo Descrizione=\"COMPRAVENDITA DI TERRENO\" DataAtto=\"15032024\" AttoEsenteRegistrazione=\"0\""},
         {"DenominazioneRichiedente", "CodiceFiscaleRichiedente"}},
        {"no second register number, no blank payment mode",
         [&](const plico::Fixture& fx, PlicoRow&, bool&) {
             // No where clause: both contracts must lose the values, because the absent texts are
             // searched for in the whole document. A null and a text of blanks both count as no
             // value.
             exec(QStringLiteral("update CONTRATTI set MUI_REPERTORIO_N2 = null, MUI_MODPAG = '  '"), {});
             (void)fx;
         },
         {"<PrimoNumeroRepertorio>1235</PrimoNumeroRepertorio>"},
         {"SecondoNumeroRepertorio", "ModalitaPagamentoCorr"}},
        {"foreign state with another province: the town is the birth place",
         [&](const plico::Fixture& fx, PlicoRow&, bool&) {
             // The province decides, not the state. In the standard envelope FRANCIA is the birth
             // town and PARIGI the foreign place; with MI as province PARIGI moves to the town and
             // the state is not written.
             exec(QStringLiteral("update SOGGETTI set PROV_NASCITA = 'MI' where SOGGETTO_ID = :I"), {{"I", fx.dupont}});
         },
         {"ComuneNascita=\"PARIGI\" Provincia=\"MI\""},
         {"LocalitaEsteraNascita", "FRANCIA"}},
        {"neither base above 0: no Imponibili; blank notes and value 0: IdNegozio only",
         [&](const plico::Fixture&, PlicoRow&, bool&) {
             exec(QStringLiteral("update MUI_NEGOZI set IMPONIBILE_REGISTRO = 0, IPONIBILE_IPOCATASTALE = 0"), {});
             exec(QStringLiteral("update MUI_GRUPPI_NEGOZI set ANNOTAZIONI = '   ', VALORE_COMPLESSIVO = 0"), {});
         },
         {"<DatiNegozio IdNegozio=\"N001001\">"},
         {"Imponibili", "Annotazioni", "ValoreNegozio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back the previous case's changes before the records are made again; otherwise they
        // would pile up. The ids may differ after this, which is why each change receives the
        // fixture as an argument.
        dm->Transaction.rollback();
        f = plico::standard();
        PlicoRow p = plico::plicoRow(f, 3);
        bool integr = false;
        c.change(f, p, integr);
        // Starts as false, so a build that never reported success could not pass.
        bool ok = false;
        const QString xml = build(p, {f.c1, f.c2}, integr, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(writer.checker.warnings.empty()) << warnings().join('\n').toStdString();
        for (const QString& s : c.present)
            EXPECT_TRUE(xml.contains(s)) << s.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(xml.contains(s)) << s.toStdString();
    }
}

TEST_F(PlicoXml, CompanyRequesterWithElevenCharactersIsCheckedAsVatNumber)
{
    // A valid VAT number passes; the same code read as a personal code would warn.
    build(plico::plicoRow(f, 1), {f.c1}, false);
    EXPECT_TRUE(writer.checker.warnings.empty()) << warnings().join('\n').toStdString();
    // The eleventh character is the check digit. Adding 1 modulo 10 keeps it a digit, with 9
    // becoming 0, and makes it differ from the right one, so only the check digit is wrong.
    QString bad = plico::piva(QStringLiteral("0123456789"));
    bad[10] = QChar(u'0' + (bad[10].digitValue() + 1) % 10);
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update SOGGETTI set PIVA = :V, COD_FIS = :V where SOGGETTO_ID = :I"),
                    {{"V", bad}, {"I", f.ditta}});
    build(plico::plicoRow(f, 1), {f.c1}, false);
    const QStringList w = warnings();
    // The same code is reported twice: here as the requester's, with the section to look in, and
    // below as the company's own PIVA, without a section.
    EXPECT_TRUE(w.contains(QStringLiteral("CodiceFiscaleRichiedente: (%1) - Partita IVA non valida - "
                                          "(Sezione Dati Segretario => Subsezione Richiedente)").arg(bad)))
        << w.join('\n').toStdString();
    EXPECT_TRUE(w.contains(QStringLiteral("PIVA: (%1) - Partita IVA non valida").arg(bad))) << w.join('\n').toStdString();
}

// Each failure: nothing written, an older file of the same number stays as it was.
struct FailureCase {
    const char* what;
    std::function<void(const plico::Fixture&, PlicoRow&)> change;
    QString message;          // the plain message, when no warning
    QString warning;          // a warning expected in the list
};

TEST_F(PlicoXml, EveryFailureLeavesNoFile)
{
    auto exec = [](const QString& sql, const QVariantMap& params) {
        db::Query::exec(dm->Database, dm->Transaction, sql, params);
    };
    const std::vector<FailureCase> cases = {
        {"register number of 8 characters: two warnings",
         [&](const plico::Fixture& fx, PlicoRow&) {
             // Eight characters against a maximum of seven. The number is used in two places,
             // hence two warnings; the last test tells them apart.
             exec(QStringLiteral("update CONTRATTI set NUMERO_CONTRATTO = '12345678' where CONTRATTO_ID = :I"), {{"I", fx.c1}});
         },
         {},
         QStringLiteral("PrimoNumeroRepertorio: (12345678) - Superamento lunghezza massima (Corr. 8 Max 7)")},
        {"payment enabled without a bank",
         [](const plico::Fixture&, PlicoRow& p) { p.bancaId = 0; },
         QStringLiteral("Impossibile creare il plico."),
         {}},
        {"official not found",
         [](const plico::Fixture&, PlicoRow& p) { p.pubblicoUfficialeId = 999999; },
         QStringLiteral("Impossibile creare il plico."),
         {}},
        {"a deal naming a party of no contract",
         [&](const plico::Fixture& fx, PlicoRow&) { plico::da(fx.negozio1, QStringLiteral("A"), 999999); },
         QStringLiteral("Impossibile creare il plico."),
         {}},
        {"a character ISO-8859-1 cannot hold",
         [&](const plico::Fixture& fx, PlicoRow&) {
             // The euro sign has no place in ISO-8859-1. The value sits in the second contract, so
             // the check has to go past the first one.
             exec(QStringLiteral("update CONTRATTI set MUI_REPERTORIO_N2 = :V where CONTRATTO_ID = :I"),
                  {{"V", QStringLiteral("1\u20AC")}, {"I", fx.c2}});
         },
         {},
         QStringLiteral("SecondoNumeroRepertorio: (1\u20AC) - Carattere non rappresentabile nella codifica ISO-8859-1 (U+20AC)")},
        {"a control character",
         [&](const plico::Fixture& fx, PlicoRow&) {
             // XML 1.0 itself allows a tab, so this refusal is the checker's own rule and not
             // something the DTD would find.
             exec(QStringLiteral("update CONTRATTI set NUMERO_CONTRATTO = :V where CONTRATTO_ID = :I"),
                  {{"V", QStringLiteral("12\t3")}, {"I", fx.c2}});
         },
         {},
         QStringLiteral("PrimoNumeroRepertorio: (12\t3) - Carattere di controllo non ammesso (U+0009)")},
        {"a contract that is gone",
         [&](const plico::Fixture& fx, PlicoRow&) {
             // The deleted contract's id is still passed to the writer, which has to notice that
             // no record answers to it.
             exec(QStringLiteral("delete from CONTRATTI where CONTRATTO_ID = :I"), {{"I", fx.c2}});
         },
         {},
         QStringLiteral("Adempimento: (%1) - Contratto non presente in archivio")},
    };
    const QString path = TPlicoXMLWriter::PlicoFileName(LocalSettings.Directory.FilePlichiMUI_XMLDir, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dm->Transaction.rollback();
        f = plico::standard();
        QDir().mkpath(LocalSettings.Directory.FilePlichiMUI_XMLDir);
        {
            // The inner block closes the file before the writer runs, so its content is on disk
            // and no open handle is in the way.
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("older envelope");
        }
        PlicoRow p = plico::plicoRow(f, 5);
        c.change(f, p);
        // Messages and dialogs are collected across rounds; without this the counts below would
        // include those of earlier cases.
        env.ui.clear();
        QString name;
        EXPECT_FALSE(writer.CreaPlicoXML(name, false, p, {f.c1, f.c2}));
        // The name is handed back even on failure, so a filled name does not mean that a file was
        // written.
        EXPECT_EQ(name, path);
        EXPECT_EQ(readAll(path), QByteArray("older envelope"));
        // One file, the older one: a temporary or half-written file left beside it would raise the
        // count.
        EXPECT_EQ(QDir(LocalSettings.Directory.FilePlichiMUI_XMLDir).entryList(QDir::Files).size(), 1);
        // Each case fills either the message or the warning. A plain message comes with an empty
        // warning list, and warnings are shown in one dialog with no message beside it.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(env.ui.texts(), QStringList{c.message});
            EXPECT_TRUE(writer.checker.warnings.empty());
        } else {
            EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('\n').toStdString();
            ASSERT_EQ(env.ui.dialogsRun.size(), 1u);
            // The contract's id is known only once this round's records exist, so the text holds
            // %1 until here.
            const QString expected = c.warning.contains(QStringLiteral("%1")) ? c.warning.arg(f.c2) : c.warning;
            EXPECT_TRUE(warnings().contains(expected)) << warnings().join('\n').toStdString();
        }
    }
}

TEST_F(PlicoXml, EightCharacterNumberWarnsInKeyAndInActText)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update CONTRATTI set NUMERO_CONTRATTO = '12345678' where CONTRATTO_ID = :I"),
                    {{"I", f.c1}});
    build(plico::plicoRow(f, 1), {f.c1}, false);
    // Stops the test before the list is indexed, should it hold fewer than two entries.
    ASSERT_EQ(writer.checker.warnings.size(), 2u) << warnings().join('\n').toStdString();
    // The order is fixed: first the warning for the key, then the one for the act's text, which
    // also carries the contract's id.
    EXPECT_FALSE(writer.checker.warnings[0].AdempTestoAtto);
    EXPECT_TRUE(writer.checker.warnings[1].AdempTestoAtto);
    EXPECT_EQ(writer.checker.warnings[1].AdempID, f.c1);
}

} // namespace
