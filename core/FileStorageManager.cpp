/*
 * Stores the data module's reference; destruction leaves the module alone.
 */
#include "core/FileStorageManager.h"
#include "core/Tdm.h"

namespace qrv {

TFileStorageManager::TFileStorageManager(Tdm& dm) : dm_(dm) {}
TFileStorageManager::~TFileStorageManager() = default;

} // namespace qrv
