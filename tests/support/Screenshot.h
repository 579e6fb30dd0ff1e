#pragma once
// Pictures of windows for a person to look at: written only when the
// environment names a folder (QRV_SHOTS), otherwise nothing happens.

#include <QString>

class QWidget;

namespace qrv::test {
void saveScreenshot(QWidget* widget, const QString& name);
}
