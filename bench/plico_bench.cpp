// Times the M.U.I. envelope of 100 contracts (three parties, a deal group
// with two deals and their tax lines, attachments each) beside writing the
// same bytes with a plain file write, in one run:
//   - the whole step (read, build with every field check, render, atomic replace);
//   - its parts: reading the data, and building + rendering + writing;
//   - the plain write of the identical bytes.
//
//   plico_bench [contracts] [runs]
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/ui/ScriptedUi.h"
#include "core/util/vixXMLTree.h"
#include "filings/mui/PlicoXML.h"
#include "tests/filings/plico_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace qrv;
namespace fx = qrv::test::plico;

namespace {

// Builds the measured data through the fixture helpers and returns the contract ids in insertion
// order, the list main later passes to the reader and the writer. The attachment type is made once
// and shared, while parties, group, deals and taxes are new for each contract.
std::vector<int> fill(const fx::Fixture& base, int contracts)
{
    std::vector<int> ids;
    const int coded = fx::tipAllegato(QStringLiteral("002"), QStringLiteral("ELABORATO"));
    for (int n = 0; n < contracts; ++n) {
        // Number, date, secretary and second repertory number vary with n. For n = 3 the contract
        // is 2003, dated 2024-01-04, with segretario and the value "3"; for n = 4 it takes
        // altroSegretario and a null, since only multiples of three get a value. The modulo 300
        // keeps every date inside 2024.
        const int c = fx::contratto(QString::number(2000 + n), QDate(2024, 1, 1).addDays(n % 300),
                                    n % 2 ? base.segretario : base.altroSegretario,
                                    {{"MUI_REPERTORIO_N2", n % 3 ? QVariant() : QVariant(QString::number(n))}});
        const int a = fx::contrattoSoggetto(c, base.rossi, {{"STATO_CIVILE", "2"}});
        const int b = fx::contrattoSoggetto(c, base.dupont, {{"STATO_CIVILE", "1"}});
        const int d = fx::contrattoSoggetto(c, base.ditta, {{"TIPO_DOMICILIO", "S"}, {"CITTA_RESID", "BOLOGNA"},
                                                            {"PROV_RESID", "BO"}});
        fx::allegato(c, coded, QStringLiteral("S"));
        // The group and its first deal receive the same figure, 10007 for n = 7, so change both
        // together.
        const int g = fx::gruppo(c, 1, QStringLiteral("NOTE DEL NEGOZIO"), 10000 + n);
        const int n1 = fx::negozio(g, QStringLiteral("1101"), 10000 + n, 0);
        fx::da(n1, QStringLiteral("D"), a);
        fx::da(n1, QStringLiteral("D"), b);
        fx::da(n1, QStringLiteral("A"), d);
        fx::tassa(n1, QStringLiteral("9814"), 9, 900 + n);
        fx::tassa(n1, QStringLiteral("9802"), 0, 50);
        const int n2 = fx::negozio(g, QStringLiteral("1102"), 0, 500);
        // Party a takes part in both deals, on side D in the first and on side A here.
        fx::da(n2, QStringLiteral("A"), a);
        fx::tassa(n2, QStringLiteral("9815"), 3, 15);
        ids.push_back(c);
    }
    // Makes the rows permanent but keeps the transaction context open, so the rollback at the end
    // of main does not undo them.
    dm->Transaction.commitRetaining();
    return ids;
}

// Milliseconds, right-aligned, locale-free.
QString ms(double v) { return bench::fixed(v, 2).rightJustified(8); }

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment(false);
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 100);
    const int runs = bench::argument(argc, argv, 2, 21);

    // Declared before the Tdm so that it is destroyed after it: the directory holding the
    // database, the envelope and the plain file is removed last, on the error return too.
    QTemporaryDir dir;
    const db::ConnectParams p = bench::createDatabase(dir.filePath(QStringLiteral("plico_bench.fdb")));
    ui::ScriptedUi ui;  // no message box may stop the run
    Tdm data;
    data.Database.open(p);
    bench::logInAdmin();
    LocalSettings.Directory.FilePlichiMUI_XMLDir = dir.filePath(QStringLiteral("plichi"));

    const fx::Fixture base = fx::standard();
    const std::vector<int> ids = fill(base, contracts);
    const PlicoRow row = fx::plicoRow(base, 7);
    TPlicoXMLWriter writer;

    QString name;
    // An untimed first call proves that this input yields an envelope and supplies the file name
    // and the reference bytes. The timed calls below ignore the result.
    if (!writer.CreaPlicoXML(name, false, row, ids)) {
        std::fprintf(stderr, "the envelope was not written (%zu warnings)\n", writer.checker.warnings.size());
        for (const auto& w : writer.checker.warnings)
            std::fprintf(stderr, "  %s\n", qPrintable(w.messaggio));
        return 1;
    }
    QFile written(name);
    written.open(QIODevice::ReadOnly);
    const QByteArray bytes = written.readAll();
    written.close();
    const QString plainPath = dir.filePath(QStringLiteral("plain.xml"));

    const double whole = bench::medianMs(runs, [&] { writer.CreaPlicoXML(name, false, row, ids); });
    // Kept outside the lambda because the data left by the last timed read feeds all the Build
    // calls below.
    PlicoDati dati;
    const double read = bench::medianMs(runs, [&] { ReadPlicoDati(row, ids, false, dati); });
    // The tree is local to the lambda, so creating and destroying it counts in each run.
    const double buildWrite = bench::medianMs(runs, [&] {
        TvixXMLTree tree(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
        tree.DocType = QStringLiteral("Telematico");
        tree.DTDPath = QStringLiteral("Unico16042008.dtd");
        writer.Build(row, ids, false, dati, tree);
        tree.CreateDocument(name);
    });
    const double buildOnly = bench::medianMs(runs, [&] {
        TvixXMLTree tree(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
        writer.Build(row, ids, false, dati, tree);
    });
    // Built once outside the timing, so the next two measurements start from a finished tree.
    TvixXMLTree built(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
    built.DocType = QStringLiteral("Telematico");
    built.DTDPath = QStringLiteral("Unico16042008.dtd");
    writer.Build(row, ids, false, dati, built);
    QByteArray rendered;
    const double renderOnly = bench::medianMs(runs, [&] { built.Render(rendered); });
    // Overwrites the envelope file; the comparison bytes are already in memory and stay as they
    // were.
    const double createOnly = bench::medianMs(runs, [&] { built.CreateDocument(name); });
    // Opening, truncating and closing are timed with the write; closing flushes Qt's buffer but
    // does not force the data to disk.
    const double plain = bench::medianMs(runs, [&] {
        QFile f(plainPath);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
    });

    std::printf("envelope of %d contracts, %lld bytes, median of %d runs\n", contracts,
                static_cast<long long>(bytes.size()), runs);
    std::printf("  CreaPlicoXML (read, build, check, render, atomic write): %s ms\n", qPrintable(ms(whole)));
    std::printf("    reading the data:                                      %s ms\n", qPrintable(ms(read)));
    std::printf("    building, checking, rendering, atomic write:           %s ms\n", qPrintable(ms(buildWrite)));
    // These three lines do not add up to the one above: the last already includes rendering, and
    // each is a separate median.
    std::printf("      building and checking:                               %s ms\n", qPrintable(ms(buildOnly)));
    std::printf("      rendering to bytes:                                  %s ms\n", qPrintable(ms(renderOnly)));
    std::printf("      rendering and atomic write:                          %s ms\n", qPrintable(ms(createOnly)));
    std::printf("  plain write of the same bytes:                           %s ms\n", qPrintable(ms(plain)));
    // Divides one median by the other, so 12 ms against 3 ms prints 4.00.
    std::printf("  ratio build+write / plain write: %s\n", qPrintable(bench::fixed(buildWrite / plain, 2)));
    std::printf("  ratio whole step / plain write:  %s\n", qPrintable(bench::fixed(whole / plain, 2)));
    dm->Transaction.rollback();
    return 0;
}
