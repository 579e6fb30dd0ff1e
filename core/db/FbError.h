#pragma once
// A Firebird error with its status vector codes, so messages that quote the
// engine's codes ("Interbase error", lock conflicts, duplicate keys) can be built.

#include <QString>
#include <stdexcept>
#include <vector>

namespace Firebird { class IStatus; }

namespace qrv::db {

// GDS codes the program reacts to.
namespace gds {
constexpr long deadlock = 335544336;          // update conflicts with concurrent update
constexpr long lock_conflict = 335544345;
constexpr long update_conflict = 335544451;
constexpr long lock_timeout = 335544510;       // lock time-out on wait transaction
constexpr long unique_key_violation = 335544665;
constexpr long no_dup = 335544349;            // attempt to store duplicate value in unique index
constexpr long foreign_key = 335544466;
constexpr long io_error = 335544344;
constexpr long login = 335544472;
constexpr long network_error = 335544721;
constexpr long no_priv = 335544352;
// The attachment is gone: killed on the server, server restarted, network lost.
constexpr long bad_db_handle = 335544324;
constexpr long bad_trans_handle = 335544332;
constexpr long shutinprog = 335544506;
constexpr long shutdown = 335544528;
constexpr long net_read_err = 335544726;
constexpr long net_write_err = 335544727;
constexpr long lost_db_connection = 335544741;
constexpr long att_shutdown = 335544856;
// The file of the database itself.
constexpr long bad_db_format = 335544323;    // file is not a valid database
constexpr long bug_check = 335544333;        // internal consistency check
constexpr long db_corrupt = 335544335;       // database file appears corrupt
constexpr long wrong_ods = 335544379;        // unsupported on-disk structure
constexpr long badodsver = 335544394;
constexpr long badpagtyp = 335544403;        // page of the wrong type
constexpr long bad_checksum = 335544649;
constexpr long io_create_err = 335544733;
constexpr long io_open_err = 335544734;
constexpr long io_read_err = 335544736;
constexpr long io_write_err = 335544737;
constexpr long io_access_err = 335544739;
constexpr long read_only_database = 335544765;
// Another process's engine holds the file (the embedded engine of another
// copy of the program on this computer), with "lock" I/O error before it.
constexpr long already_opened = 335545107;
// A record written by a transaction prepared and not yet ended (a save cut
// off between its two commits, or one under way on another workstation).
constexpr long rec_in_limbo = 335544459;
} // namespace gds

// What the user reads for a record in limbo, in place of the engine's
// English "record from transaction N is stuck in limbo".
QString RecordInLimboText();

// What a failure says about the database file itself, when it says anything.
enum class FileProblem {
    None,
    NotFound,     // the file (or its folder) does not exist
    Damaged,      // not a database, truncated, pages unreadable
    NoRights,     // the user may not read or write the file or its folder
    NoSpace,      // the disk (or the user's quota) is full
    EngineCheck,  // the engine's internal consistency check failed: not
                  // necessarily the file's fault
};

class FbError : public std::runtime_error {
public:
    FbError(const QString& message, std::vector<long> codes, int sqlCode);
    // Builds the error from a failed status; message from the engine's texts.
    static FbError fromStatus(Firebird::IStatus* status);

    // The first GDS code of the status vector (0 when none).
    long gdsCode() const { return codes_.empty() ? 0 : codes_.front(); }
    const std::vector<long>& codes() const { return codes_; }
    bool hasCode(long code) const;
    int sqlCode() const { return sqlCode_; }
    QString message() const { return message_; }

    // The row is held by another transaction (nowait).
    bool isLockConflict() const;
    // A unique or primary key would be duplicated.
    bool isDuplicateKey() const;
    // The attachment (or the transaction on it) no longer exists: nothing
    // more can be done on it but releasing its handles and attaching again.
    bool isConnectionLost() const;

    // The operating system's error number the engine reported (errno), 0
    // when none; and the string arguments of the status vector, in order.
    int osError() const { return osError_; }
    const std::vector<QString>& stringArgs() const { return strings_; }
    FbError& withDetails(int osError, std::vector<QString> strings);
    // What the error says of the database file (opening it or writing to it).
    FileProblem fileProblem() const;

private:
    QString message_;
    std::vector<long> codes_;
    int sqlCode_;
    int osError_ = 0;
    std::vector<QString> strings_;
};

// Raised by the data layer for misuse (unknown field, wrong state).
class DbUsageError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace qrv::db
