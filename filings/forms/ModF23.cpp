/*
 * Loads the tax lines of the current F23 row, totals them and turns the total into words, checks
 * the form and its lines, and runs the dialog. Amounts are compared and added as whole cents
 * through toCents(). The line data set lives in dm under one name and shows another form's lines
 * only after ModF23TributiOpen(), which EditModF23 calls before the dialog loads and again after
 * it ends.
 */
#include "filings/forms/ModF23.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/DataSet.h"
#include "core/util/Amounts.h"
#include "filings/forms/FormsCommon.h"
#include "filings/forms/TdlgModF23.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/mui/MuiRowDialog.h"

#include <QDate>

namespace qrv {

namespace {
const QString kTributiName = QStringLiteral("IBttModF23_Tributi");
}

db::DataSet* ModF23TributiDataSet()
{
    if (db::DataSet* ds = dm->dataSet(kTributiName))
        return ds;
    // The outer joins keep a line whose code is not in the lookup tables, with an empty
    // description; CheckModF23TributoLines() accepts such a code when the table is empty.
    return dm->addDataSet(
        kTributiName,
        QStringLiteral("select T.*, C.DESCRIZIONE as LK_CODICE_TRIBUTO, R.DESCRIZIONE as LK_CODICE_DEST "
                       "from MODF23_TRIBUTI T "
                       "left outer join TAB_F23_CODTRIB C on C.CODICE = T.CODICE "
                       "left outer join TAB_F23_REGIONI R on R.CODICE = T.CODICE_DEST "
                       "where T.MODF23_ID = :MODF23_ID order by T.MODF23_TRIBUTI_ID"),
        QStringLiteral("MODF23_TRIBUTI"), QStringLiteral("MODF23_TRIBUTI_ID"), ModF23DataSet());
}

void ModF23TributiOpen()
{
    db::DataSet* t = ModF23TributiDataSet();
    t->close();
    t->setParam(QStringLiteral("MODF23_ID"), ModF23DataSet()->value(QStringLiteral("MODF23_ID")).toInt());
    t->open();
}

int64_t ModF23TotaleCents(const std::vector<double>& importi)
{
    // Rounding comes before adding, so the sum is exact integer arithmetic: 0.10 and 0.20 give 10
    // + 20 = 30 cents.
    int64_t sum = 0;
    for (double v : importi)
        sum += toCents(v);
    return sum;
}

ModF23Lettere ModF23LettereOf(int64_t totaleCents)
{
    ModF23Lettere r;
    // The limit is 1000.00: 99999 cents is 999.99 and goes to words, while 100000 sets tooLarge
    // and leaves the words empty.
    if (totaleCents >= 100000) {
        r.tooLarge = true;
        return r;
    }
    // The amount to four decimals is exact for a whole number of cents.
    r.words = AmountToWords(QStringLiteral(","), static_cast<double>(totaleCents) / 100.0);
    return r;
}

QString ModF23TooLargeText()
{
    return QStringLiteral("Possono essere determinati solo importi con al massimo tre cifre.");
}

QStringList CheckModF23Lines(const QVariantMap& row)
{
    QStringList lines;
    if (row.value(QStringLiteral("CONCESSIONARIO")).toString().trimmed().isEmpty())
        lines << QStringLiteral("CONCESSIONARIO campo obligatorio");
    if (row.value(QStringLiteral("DENOM4")).toString().trimmed().isEmpty())
        lines << QStringLiteral("4. COGNOME, DENOMINZIONE O RAG. SOC. campo obligatorio");
    return lines;
}

QStringList CheckModF23TributoLines(const QString& codice, bool codiceListed, bool tableEmpty, double importo)
{
    QStringList lines;
    // An unlisted code is refused only when the table has entries to compare it with; a blank code
    // is refused in both cases.
    if (codice.trimmed().isEmpty() || (!tableEmpty && !codiceListed))
        lines << QStringLiteral("CODICE TRIBUTO campo obligatorio");
    // The test is on cents, so zero and negative amounts fail, and so does 0.004, which rounds to
    // 0 cents.
    if (!(toCents(importo) > 0))
        lines << QStringLiteral("IMPORTO campo obligatorio");
    return lines;
}

QString CodTribEmptyText()
{
    return QStringLiteral("La tabella dei codici tributo F23 è vuota: il codice tributo va digitato a mano "
                          "e non può essere verificato.");
}

bool EditModF23(bool nuovo, QWidget* parent)
{
    db::DataSet* f23 = ModF23DataSet();
    if (!f23->isActive())
        f23->open();
    if (!nuovo && !HasCurrentRow(f23))
        return false;
    TdlgModF23 dlg(f23, parent);
    RowDialogRun run;
    run.dataSet = f23;
    run.dialog = &dlg;
    run.run = nuovo ? RowRun::Append : RowRun::Edit;
    run.prepare = [f23, nuovo, &dlg] {
        if (nuovo)
            SetModF23Defaults(*f23);
        ModF23TributiOpen();
        dlg.LoadRecord();
        return true;
    };
    run.dependents = {ModF23TributiDataSet()};
    const bool posted = RunRowDialog(run);
    // Runs after a post and after a cancel alike, so the lines shown belong to the row that is
    // current once the dialog has gone.
    ModF23TributiOpen();
    return posted;
}

} // namespace qrv
