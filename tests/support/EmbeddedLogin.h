#pragma once
// A program folder on the embedded engine, ready for a whole login through
// the login dialog: the marker beside the program, the environment's
// database copied (owner-only) to "Database/", where an embedded start looks
// for it, and the deployment file (administrator ADMIN, database user
// SYSDBA) loaded; the login's globals as a start leaves them (user ADMIN,
// the embedded database path, no database password), no upgrade or style
// callback, the upgrade not yet run. The environment's own attachment is
// closed. Fails the test (fatally) when a file cannot be made; call it
// inside ASSERT_NO_FATAL_FAILURE.

#include "support/TdmEnv.h"

namespace qrv::test {

void prepareEmbeddedLogin(TdmEnv& env);

} // namespace qrv::test
