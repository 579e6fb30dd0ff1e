/*
 * Hides the frame's band and fills its body with one expanding panel in the palette's dark shade.
 */
#include "shell/TfrmIdle.h"

#include <QPalette>

namespace qrv {

TfrmIdle::TfrmIdle(QWidget* parent) : ui::ListFrame(QStringLiteral("frmIdle"), parent)
{
    apBand->hide();
    auto* filler = new QWidget(this);
    filler->setObjectName(QStringLiteral("pnlIdle"));
    filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A plain child widget paints no background by default, so the Window colour below would not
    // show.
    filler->setAutoFillBackground(true);
    QPalette pal = filler->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Dark));
    filler->setPalette(pal);
    body()->addWidget(filler, 1);
}

} // namespace qrv
