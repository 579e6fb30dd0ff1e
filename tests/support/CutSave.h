#pragma once
// A save of a contract with its document cut off between its two commits
// by a workstation that is gone. In attachments of its own, the contract row
// is written in the main database and the document row in a yearly one, and
// their joint commit is stopped at the step, as a process that dies there:
// at Prepared both parts stay prepared; at FirstCommitted the contract is
// committed and the document prepared. The handles of the parts left
// prepared are let go without ending them. The test fails (not fatally)
// when the commit is not cut off.

#include "core/db/Database.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"

#include <QString>
#include <QVariantMap>

namespace qrv::test {

// Runs the joint commit of both and stops it at a step, as a process that
// dies there would: the transactions keep their prepared handles. The test
// fails (not fatally) when the commit is not stopped.
void stopJointCommitAt(db::TwoPhaseStep at, db::Transaction& first, db::Transaction& second);

void leaveSaveCutOff(const db::ConnectParams& mainParams, const db::ConnectParams& filesParams, db::TwoPhaseStep at,
                     const QString& contractSql, const QVariantMap& contractParams, const QString& documentSql);

} // namespace qrv::test
