#pragma once
// A conversation with Firebird's service manager (the Services API): attach
// with an account, start one action, read what the action writes. Used by
// the backup and by the recovery of prepared transactions.

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace qrv::db {

class Status;

// The service manager of a server and the account it is reached with.
struct ServiceTarget {
    QString server;        // empty: the embedded engine (or the local one)
    QString userName;
    QString password;
};

// "service_mgr", or "server:service_mgr".
QString ServiceManagerName(const QString& server);

// An attachment to the service manager, detached (or released) on every
// way out.
class ServiceSession {
public:
    // Throws FbError when the service manager refuses the attachment.
    explicit ServiceSession(const ServiceTarget& target);
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // Starts one action: fill adds the action's tag and options to the
    // start parameter block.
    void start(const std::function<void(Status&, Firebird::IXpbBuilder*)>& fill);

    // Reads what the action answers to one information item until it has
    // nothing more, handing each piece to onChunk as it arrives. A failure of
    // the action arrives here as FbError. With maxBytes or maxMillis above 0,
    // an answer longer or slower than that is given up with an Italian message.
    void read(unsigned char item, const std::function<void(const char*, int)>& onChunk, qint64 maxBytes = 0,
              qint64 maxMillis = 0);

private:
    Firebird::IService* service_ = nullptr;
};

} // namespace qrv::db
