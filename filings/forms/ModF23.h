#pragma once
// The F23 payment form of a contract: its tax lines, their total on cents,
// the total in words, the checks of the form and of a line, and the entry
// point the contract editor calls.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <vector>

class QWidget;

namespace qrv {

namespace db {
class DataSet;
}

// "IBttModF23_Tributi": the lines of the current F23, with the lookups
// LK_CODICE_TRIBUTO and LK_CODICE_DEST; created on first use.
db::DataSet* ModF23TributiDataSet();
// Reopens the lines for the current F23 row (also one being inserted).
void ModF23TributiOpen();

// The sum of the amounts, each rounded to the cent, in cents.
int64_t ModF23TotaleCents(const std::vector<double>& importi);

// The outcome of "EURO (lettere)": the words, or the notice when the total
// has more than three integer digits.
struct ModF23Lettere {
    bool tooLarge = false;
    QString words;
};
ModF23Lettere ModF23LettereOf(int64_t totaleCents);
QString ModF23TooLargeText();

// The checks of the form and of a tax line. codiceListed: the code is in
// TAB_F23_CODTRIB; tableEmpty: that table holds nothing, so any typed code
// is taken.
QStringList CheckModF23Lines(const QVariantMap& row);
QStringList CheckModF23TributoLines(const QString& codice, bool codiceListed, bool tableEmpty, double importo);
// The notice of an empty tax-code table.
QString CodTribEmptyText();

// "Nuovo F23" (nuovo) or "Modifica" of the contract editor: the F23 dialog
// on a new or the current F23 row; true when the row was posted.
bool EditModF23(bool nuovo, QWidget* parent = nullptr);

} // namespace qrv
