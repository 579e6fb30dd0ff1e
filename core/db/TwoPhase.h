#pragma once
// Two transactions of two databases committed as one: Firebird's two-phase
// commit, the two joined by the distributed transaction coordinator. Both
// are prepared first, in order, each with the description of both parts
// (database and transaction id, as the coordinator writes it), then
// committed in the same order; a crash in between leaves prepared ("limbo")
// transactions that the next start resolves (LimboRecovery.h), so that
// either both commits count or neither. A process that dies between the two
// prepares leaves the first part prepared and the second active: the engine
// undoes the second with its attachment, and the recovery undoes the first
// (its partner never prepared).

#include <functional>
#include <stdexcept>

namespace qrv::db {

class Transaction;

// The points between the phases, where tests stop the process.
enum class TwoPhaseStep {
    FirstPrepared,   // the first prepared, the second not yet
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
// - once both are prepared no failure rolls anything back: the first
//   commit may have gone through even when its reply was lost. When the
//   first commit fails (TwoPhaseInDoubt), or the second after the first
//   (TwoPhaseIncomplete), the parts not known to be committed stay
//   prepared, and both transactions let go of their handles without ending
//   them (new ones start on the next use). The caller detaches the second
//   database, so that no live attachment holds its part, and the recovery
//   of the next start, on any workstation, ends both parts alike.
void commitRetainingTogether(Transaction& first, Transaction& second, bool* keptOnFailure = nullptr);

// The first transaction committed, the second is prepared and waits for the
// recovery. The data is not lost, but it is not all visible yet.
class TwoPhaseIncomplete : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both are prepared and the first commit failed: whether it went through is
// not known. The recovery completes both or undoes both.
class TwoPhaseInDoubt : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace qrv::db
