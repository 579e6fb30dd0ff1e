#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// This area: the M.U.I. deal structure of a contract (deal groups, deals,
// their danti and aventi causa) and the check of the data the telematic
// registration envelope needs.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace qrv {

namespace db {
class DataSet;
class Database;
class Transaction;
}

// The deed text must hold more than this many characters once trimmed.
inline constexpr int kTestoAttoMinChars = 64;

// The problems MUICheckDati finds in a contract row (field name -> value),
// one line each, in the order they are checked. countNegozi gives the
// number of deals of the contract, countDA the number of danti ("D") or
// aventi ("A") causa; they are asked only when the check needs them.
QStringList MUICheckDatiLines(const QVariantMap& row, const std::function<int()>& countNegozi,
                              const std::function<int(const QString& tipo)>& countDA);

// The message of those problems: the heading with the contract's number,
// "\r", then "\r" and each line.
QString MUICheckDatiMessage(const QString& numeroContratto, const QStringList& lines);

// Which details of a contract exist, as a save's checks ask them: whether
// it has parties, deals, and danti ("D") and aventi ("A") causa over its
// deals (the checks ask whether there are any, never how many).
struct ContractDetailsPresent {
    bool parties = false;
    bool deals = false;
    bool danti = false;
    bool aventi = false;
};

class TdmMui {
public:
    // The next CODICE_PROGR of a contract's deal groups (1 for the first);
    // a number freed by deleting the highest group is given again. 0 after
    // the warning "Errore durante la chiamata Contratti_MUIGruppi_Num." when
    // it cannot be read: callers must not create a group then.
    int Contratti_MUIGruppi_Num(int AContrattoID);
    // The number of deals over the contract's deal groups; 0 after a warning
    // when the query fails.
    int MUIGetCountNegozi(int AContrattoID);
    // The number of danti ("D") or aventi ("A") causa over all deals of the
    // contract; 0 after a warning when the query fails.
    int MUIGetCountSoggettiDA(const QString& ATipo, int AContrattoID);

    // The data the envelope needs, on the contract row the data set stands
    // on (its pending edits included); the counts are read in the data
    // set's own transaction, so rows posted meanwhile by the editor count.
    // Shows the problems under "Attenzione" and answers false when any.
    bool MUICheckDati(db::DataSet* ADataSet);
    // The same with what the contract's details are, as details() gives
    // them (asked only when the check needs them; a failure is told as
    // the counts' failure was and counts as no deal).
    bool MUICheckDati(db::DataSet* ADataSet, const std::function<ContractDetailsPresent()>& details);

    // All four in one round trip, the first time too: one select sent with
    // its text and its key in the given transaction (rows posted in it
    // count), nothing prepared. Throws as a query does.
    static ContractDetailsPresent DetailsPresent(db::Database& db, db::Transaction& tr, int contrattoId);

    // The same counts in a given transaction.
    static int CountNegozi(db::Database& db, db::Transaction& tr, int contrattoId);
    static int CountSoggettiDA(db::Database& db, db::Transaction& tr, const QString& tipo, int contrattoId);
};

} // namespace qrv
