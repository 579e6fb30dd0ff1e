/*
 * Turns a Firebird status vector into an exception that callers can question. fromStatus collects
 * the codes, the string arguments and the first Unix error number, then adds the SQL code and a
 * readable text. The predicates search the whole code list, since the telling code may sit behind
 * a more general one. fileProblem combines codes, errno, strings and, when there is no errno, the
 * message text into one verdict on the database file.
 */
#include "core/db/FbError.h"
#include "core/db/FbApi.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cerrno>
#include <cstring>

namespace qrv::db {

// The base class gets the text as UTF-8, so what() and message() carry the same words.
FbError::FbError(const QString& message, std::vector<long> codes, int sqlCode)
    : std::runtime_error(message.toStdString()), message_(message), codes_(std::move(codes)), sqlCode_(sqlCode)
{
}

FbError FbError::fromStatus(Firebird::IStatus* status)
{
    std::vector<long> codes;
    std::vector<QString> strings;
    int osError = 0;
    const intptr_t* v = status->getErrors();
    // Each tag is followed by its values, so every branch must step past exactly what its tag
    // owns, or a value would be read as a tag. For example gds, 335544344, string, "read", string,
    // "x.fdb", end gives one code and two strings.
    for (const intptr_t* p = v; *p != isc_arg_end;) {
        const intptr_t kind = *p++;
        if (kind == isc_arg_gds) {
            codes.push_back(static_cast<long>(*p++));
        } else if (kind == isc_arg_cstring) {
            // A counted string owns two values, the length and then the pointer, so its text need
            // not end in a zero byte.
            strings.push_back(QString::fromUtf8(reinterpret_cast<const char*>(p[1]), static_cast<int>(p[0])));
            p += 2;
        } else if (kind == isc_arg_string || kind == isc_arg_interpreted) {
            strings.push_back(QString::fromUtf8(reinterpret_cast<const char*>(*p++)));
        } else if (kind == isc_arg_unix) {
            if (osError == 0)
                osError = static_cast<int>(*p);
            ++p;
        } else {
            ++p; // number, sql state, other systems' codes: one value
        }
    }
    ISC_STATUS_ARRAY legacy{};
    int n = 0;
    // isc_sqlcode takes a fixed-size array; stopping one slot short keeps a zero in the last place
    // as the end tag.
    for (const intptr_t* p = v; n < ISC_STATUS_LENGTH - 1; ++p, ++n) {
        legacy[n] = *p;
        if (*p == isc_arg_end)
            break;
    }
    const int sqlCode = static_cast<int>(isc_sqlcode(legacy));
    char buf[2048];
    fbUtil()->formatStatus(buf, sizeof buf, status);
    QString msg = QString::fromUtf8(buf).trimmed();
    // A limbo code at any position replaces the engine's text. This has to run before codes is
    // moved into the error.
    for (long code : codes)
        if (code == gds::rec_in_limbo)
            msg = RecordInLimboText();
    FbError error(msg, std::move(codes), sqlCode);
    error.withDetails(osError, std::move(strings));
    return error;
}

QString RecordInLimboText()
{
    return QStringLiteral("Alcuni dati non si possono leggere: un salvataggio di un'altra postazione, o un "
                          "salvataggio interrotto, non è ancora stato completato. Attendere qualche istante e "
                          "riprovare; se il problema persiste, accedere di nuovo al programma, che completa i "
                          "salvataggi interrotti all'accesso, e se non basta rivolgersi all'amministratore del "
                          "sistema.");
}

FbError& FbError::withDetails(int osError, std::vector<QString> strings)
{
    osError_ = osError;
    strings_ = std::move(strings);
    return *this;
}

bool FbError::hasCode(long code) const
{
    for (long c : codes_)
        if (c == code)
            return true;
    return false;
}

bool FbError::isLockConflict() const
{
    return hasCode(gds::lock_conflict) || hasCode(gds::update_conflict) || hasCode(gds::deadlock);
}

bool FbError::isDuplicateKey() const
{
    return hasCode(gds::unique_key_violation) || hasCode(gds::no_dup);
}

bool FbError::isConnectionLost() const
{
    for (long code : {gds::att_shutdown, gds::network_error, gds::net_read_err, gds::net_write_err,
                      gds::lost_db_connection, gds::bad_db_handle, gds::bad_trans_handle, gds::shutdown,
                      gds::shutinprog})
        if (hasCode(code))
            return true;
    return false;
}

namespace {

bool isNoSpace(int osError) { return osError == ENOSPC || osError == EFBIG || osError == EDQUOT; }
bool isNoRights(int osError) { return osError == EACCES || osError == EPERM || osError == EROFS; }

} // namespace

FileProblem FbError::fileProblem() const
{
    // The engine names the operating system's error; over a server it may
    // come only as the text of the message.
    int os = osError_;
    if (os == 0) {
        // The first match wins: under an English locale, a message holding "No such file or
        // directory" gives ENOENT.
        for (int candidate : {ENOSPC, EFBIG, EDQUOT, EACCES, EROFS, ENOENT}) {
            if (message_.contains(QString::fromLocal8Bit(std::strerror(candidate)), Qt::CaseInsensitive)) {
                os = candidate;
                break;
            }
        }
        // strerror follows the process locale, while the message may still hold the English
        // wording.
        if (os == 0 && message_.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive))
            os = ENOSPC;
    }
    if (isNoSpace(os))
        return FileProblem::NoSpace;
    // An internal consistency check ("bug check") is the engine's own
    // finding; a damaged page says so with its own codes beside it.
    if (hasCode(gds::bad_db_format) || hasCode(gds::db_corrupt) || hasCode(gds::wrong_ods)
        || hasCode(gds::badodsver) || hasCode(gds::badpagtyp) || hasCode(gds::bad_checksum))
        return FileProblem::Damaged;
    // Reached only without a damage code, so a bug check reported together with db_corrupt counts
    // as Damaged.
    if (hasCode(gds::bug_check))
        return FileProblem::EngineCheck;
    if (hasCode(gds::read_only_database))
        return FileProblem::NoRights;
    // "no permission for read-write access to database <file>": the file
    // opened only for reading (a read-only file or folder).
    if (hasCode(gds::no_priv)) {
        // no_priv is also raised for objects such as tables; the argument "database" tells the
        // file's case apart.
        for (const QString& s : strings_)
            if (s.compare(QLatin1String("database"), Qt::CaseInsensitive) == 0)
                return FileProblem::NoRights;
        return FileProblem::None;
    }
    // Apart from a full disk, errno counts only beside one of these I/O codes.
    if (hasCode(gds::io_error) || hasCode(gds::io_open_err) || hasCode(gds::io_read_err) || hasCode(gds::io_write_err)
        || hasCode(gds::io_create_err) || hasCode(gds::io_access_err)) {
        if (os == ENOENT || os == ENOTDIR)
            return FileProblem::NotFound;
        if (isNoRights(os))
            return FileProblem::NoRights;
        // A short or failed read of a file that is there ("File size is less
        // than expected"): it is not whole.
        const bool readFailed =
            hasCode(gds::io_read_err) || (!strings_.empty() && strings_.front() == QLatin1String("read"));
        // io_error with "read" as its first string and no errno gives Damaged; with EACCES it has
        // already returned NoRights.
        if (os == EIO || (readFailed && os == 0))
            return FileProblem::Damaged;
    }
    return FileProblem::None;
}

} // namespace qrv::db
