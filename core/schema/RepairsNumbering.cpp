#include "core/schema/Repairs.h"

namespace qrv::schema {

// Register numbers that cannot be stored twice.
std::vector<SchemaRepair> numberingRepairs() { return {}; }

} // namespace qrv::schema
