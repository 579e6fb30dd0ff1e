/*
 * Throws from a probe inside the joint commit to stop it at a chosen step, then lets go of the
 * handles of the parts still prepared.
 */
#include "support/CutSave.h"

#include "core/db/Query.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qrv::test {

void stopJointCommitAt(db::TwoPhaseStep at, db::Transaction& first, db::Transaction& second)
{
    db::setTwoPhaseProbe([at](db::TwoPhaseStep s) {
        if (s == at)
            throw std::runtime_error("cut off");
    });
    EXPECT_THROW(db::commitRetainingTogether(first, second), std::runtime_error);
    // Cleared so that later joint commits run whole.
    db::setTwoPhaseProbe(nullptr);
}

void leaveSaveCutOff(const db::ConnectParams& mainParams, const db::ConnectParams& filesParams, db::TwoPhaseStep at,
                     const QString& contractSql, const QVariantMap& contractParams, const QString& documentSql)
{
    db::Database a, b;
    a.open(mainParams);
    b.open(filesParams);
    db::Transaction ta(a), tb(b);
    db::Query::run(a, ta, contractSql, contractParams);
    db::Query::run(b, tb, documentSql);
    stopJointCommitAt(at, ta, tb);
    // At FirstCommitted ta is already committed and tb alone is still prepared.
    if (at == db::TwoPhaseStep::Prepared)
        ta.dropHandle();
    tb.dropHandle();
}

} // namespace qrv::test
