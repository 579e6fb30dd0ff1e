#pragma once
// The party record returned by the party picker (SelectSoggetto) and by the
// data module's GetSoggettoInfo. It is declared with the data module, so
// that the data module's own routines can fill it too.

#include "core/dm/TdmRegistry.h"
