#pragma once
// Access to the client library's master interface and a status that throws FbError.

#include <firebird/Interface.h>

namespace qrv::db {

Firebird::IMaster* fbMaster();
Firebird::IUtil* fbUtil();

// With QRV_SQL_TRACE set in the environment, each call that may reach the
// server is written to the error output (kind and statement text, never
// values): what a round-trip count is made of.
bool sqlTraceOn();
void sqlTrace(const char* kind, const char* text);
// A counter written beside each traced line (a test's round-trip count).
void setSqlTraceProbe(unsigned long long (*probe)());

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
