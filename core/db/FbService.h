#pragma once
// A conversation with Firebird's service manager (the Services API): attach
// with an account, start one action, read what the action writes. Used by
// the backup and by the recovery of prepared transactions.
//
// Every reply is bounded: it fits the reply buffer, each length in it is
// checked against what remains of the buffer (a malformed reply is an
// error, never read past or before), and the whole answer can be bounded in
// size, in time and in the time without any output (a stall). A server that
// stops answering altogether is cut off at the time or stall limit (and a
// short margin): the connection of the attachment is shut down, so that the
// waiting call returns.

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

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

// What one reply to an output item (isc_info_svc_to_eof, isc_info_svc_line,
// isc_info_svc_limbo_trans, ...) says once its pieces were handed on.
struct ServiceReplyState {
    bool more = false;    // the action has more to say: ask again
    qint64 bytes = 0;     // bytes of output in this reply
};

// Parses one reply of the service manager to the output item `item`:
// each piece of output goes to onChunk. The reply must end with
// isc_info_end inside the buffer; a length that goes past the end, a tag
// the item cannot answer, or a reply cut short throws FbError with an
// Italian message (the output handed on so far stays handed on).
ServiceReplyState ParseServiceReply(const unsigned char* reply, std::size_t size, unsigned char item,
                                    const std::function<void(const char*, int)>& onChunk);

// Bounds of one answer; 0: none.
struct ServiceReadLimits {
    qint64 maxBytes = 0;     // the whole answer
    qint64 maxMillis = 0;    // the whole answer
    qint64 stallMillis = 0;  // without one byte of output
    // The size of one reply (0: 32 KB); its lengths are two bytes, so at
    // most 65,535.
    int replyBytes = 0;
};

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
    // the action arrives here as FbError. An answer past a limit is given up
    // with an Italian message.
    void read(unsigned char item, const std::function<void(const char*, int)>& onChunk,
              const ServiceReadLimits& limits);
    // The same with a bound on size and on the whole time (0: none).
    void read(unsigned char item, const std::function<void(const char*, int)>& onChunk, qint64 maxBytes = 0,
              qint64 maxMillis = 0);

private:
    Firebird::IService* service_ = nullptr;
    // The network connections the attachment opened (descriptor and its
    // inode), shut down when the server stalls.
    std::vector<std::pair<int, unsigned long>> sockets_;
};

} // namespace qrv::db
