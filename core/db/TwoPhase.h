#pragma once
// Two transactions of two databases committed as one: Firebird's two-phase
// commit through the distributed transaction coordinator. Both are prepared
// first (each database records the other as its partner), then committed in
// order; a crash in between leaves prepared ("limbo") transactions that the
// next start resolves (LimboRecovery.h), so that either both commits count
// or neither.

#include <functional>
#include <stdexcept>

namespace qrv::db {

class Transaction;

// The points between the phases, where tests stop the process.
enum class TwoPhaseStep {
    Prepared,        // both prepared, nothing committed yet
    FirstCommitted,  // the first committed, the second still prepared
};

// Called at each step (nullptr: none). For tests that crash a save there.
void setTwoPhaseProbe(std::function<void(TwoPhaseStep)> probe);

// Commits both with retained context (the transactions go on, their data
// sets stay open). A transaction that has not started takes no part; with
// only one started it is a plain commit retaining. Throws FbError:
// - before the first commit nothing is committed. With *keptOnFailure true
//   nothing was prepared either: both transactions are active with all their
//   work, and the caller may keep them to try again later, or roll both
//   back. With it false (a part was prepared, an attachment is lost, or the
//   probe stopped the commit) the caller rolls both back;
// - when the second commit fails after the first (the connection to its
//   database is lost) the second stays prepared and is committed by the
//   recovery at the next start: TwoPhaseIncomplete tells that case apart.
void commitRetainingTogether(Transaction& first, Transaction& second, bool* keptOnFailure = nullptr);

// The first transaction committed, the second is prepared and waits for the
// recovery. The data is not lost, but it is not all visible yet.
class TwoPhaseIncomplete : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace qrv::db
