#pragma once
// The state images of the filter combos (contracts "B", "P", "C";
// envelopes "B", "C"), from the contract list's state images.

#include "register/contracts/list/ContrattiGrid.h"  // StatoIcon

#include <QStringList>

class QComboBox;

namespace qrv {

// Gives every item of a state filter combo but the first the image of its
// state (states in the order of the items).
void SetStatoComboIcons(QComboBox* combo, const QStringList& states);

} // namespace qrv
