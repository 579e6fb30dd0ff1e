#include "core/ConfManager.h"
#include "core/Tdm.h"

namespace qrv {

TConfManager::TConfManager(Tdm& dm) : dm_(dm) {}
TConfManager::~TConfManager() = default;

} // namespace qrv
