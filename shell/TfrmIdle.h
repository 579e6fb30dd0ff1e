#pragma once
// The empty workspace window: the main window docks it in the workspace
// whenever no list window is shown. It has no behaviour of its own.

#include "core/ui/ListFrame.h"

namespace qrv {

class TfrmIdle : public ui::ListFrame {
    Q_OBJECT
public:
    explicit TfrmIdle(QWidget* parent = nullptr);
};

} // namespace qrv
