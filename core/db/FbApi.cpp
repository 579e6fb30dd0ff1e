/*
 * Reaches the Firebird client library through one master interface fetched on first use, and turns
 * a failed status into a thrown FbError; tracing reads its switch once per process and takes each
 * line's number from the probe, or 0 without one.
 */
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <cstdio>
#include <cstdlib>

namespace qrv::db {

Firebird::IMaster* fbMaster()
{
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* fbUtil() { return fbMaster()->getUtilInterface(); }

bool sqlTraceOn()
{
    static const bool on = std::getenv("QRV_SQL_TRACE") != nullptr;
    return on;
}

namespace {
unsigned long long (*traceProbe)() = nullptr;
}

void setSqlTraceProbe(unsigned long long (*probe)()) { traceProbe = probe; }

void sqlTrace(const char* kind, const char* text)
{
    if (sqlTraceOn())
        std::fprintf(stderr, "[sql] %llu %s %.160s\n", traceProbe ? traceProbe() : 0ULL, kind, text ? text : "");
}

Status::Status() : raw_(fbMaster()->getStatus()), wrapper_(raw_) {}

Status::~Status() { raw_->dispose(); }

bool Status::failed() const
{
    return (const_cast<Firebird::CheckStatusWrapper&>(wrapper_).getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void Status::check()
{
    if (failed()) {
        // The error is built first because clearException wipes the codes it reads; clearing
        // leaves this Status usable after the throw.
        FbError e = FbError::fromStatus(&wrapper_);
        wrapper_.clearException();
        throw e;
    }
}

} // namespace qrv::db
