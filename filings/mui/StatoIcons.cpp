/*
 * Puts state images on a filter combo, pairing item i with state i - 1.
 */
#include "filings/mui/StatoIcons.h"

#include <QComboBox>

namespace qrv {

void SetStatoComboIcons(QComboBox* combo, const QStringList& states)
{
    for (int i = 1; i < combo->count() && i - 1 < states.size(); ++i)
        combo->setItemIcon(i, StatoIcon(states.at(i - 1)));
}

} // namespace qrv
