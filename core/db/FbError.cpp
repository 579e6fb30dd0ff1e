#include "core/db/FbError.h"
#include "core/db/FbApi.h"

#include <firebird/Interface.h>
#include <ibase.h>

namespace qrv::db {

FbError::FbError(const QString& message, std::vector<long> codes, int sqlCode)
    : std::runtime_error(message.toStdString()), message_(message), codes_(std::move(codes)), sqlCode_(sqlCode)
{
}

FbError FbError::fromStatus(Firebird::IStatus* status)
{
    std::vector<long> codes;
    const intptr_t* v = status->getErrors();
    for (const intptr_t* p = v; *p != isc_arg_end;) {
        const intptr_t kind = *p++;
        if (kind == isc_arg_gds)
            codes.push_back(static_cast<long>(*p++));
        else if (kind == isc_arg_cstring)
            p += 2;
        else
            ++p; // string, number, interpreted, sql state: one value
    }
    ISC_STATUS_ARRAY legacy{};
    int n = 0;
    for (const intptr_t* p = v; n < ISC_STATUS_LENGTH - 1; ++p, ++n) {
        legacy[n] = *p;
        if (*p == isc_arg_end)
            break;
    }
    const int sqlCode = static_cast<int>(isc_sqlcode(legacy));
    char buf[2048];
    fbUtil()->formatStatus(buf, sizeof buf, status);
    QString msg = QString::fromUtf8(buf).trimmed();
    return FbError(msg, std::move(codes), sqlCode);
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

} // namespace qrv::db
