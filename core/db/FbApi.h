#pragma once
// Access to the client library's master interface and a status that throws FbError.

#include <firebird/Interface.h>

namespace qrv::db {

Firebird::IMaster* fbMaster();
Firebird::IUtil* fbUtil();

// A status wrapper for one call sequence: check() throws FbError on failure.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    Firebird::CheckStatusWrapper* get() { return &wrapper_; }
    bool failed() const;
    void check();
    void clear() { wrapper_.clearException(); }

private:
    Firebird::IStatus* raw_;
    Firebird::CheckStatusWrapper wrapper_;
};

} // namespace qrv::db
