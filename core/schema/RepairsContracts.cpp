#include "core/schema/Repairs.h"

namespace qrv::schema {

// Widths of the contract columns that take copies of registry values.
std::vector<SchemaRepair> contractWidthRepairs() { return {}; }

} // namespace qrv::schema
