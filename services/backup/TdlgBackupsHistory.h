#pragma once
// The history of the backup runs: LOG_BCK newest first, read only.

#include <QDialog>

class QTableView;
class QPushButton;

namespace qrv::db { class DataSetModel; }

namespace qrv::backup {

class TdlgBackupsHistory : public QDialog {
    Q_OBJECT
public:
    explicit TdlgBackupsHistory(QWidget* parent = nullptr);

    QTableView* grid;
    db::DataSetModel* model;
    QPushButton* bChiudi;
};

// Reopens the backup log, shows the history modally, closes the log.
void ShowBackupsHistory(QWidget* parent = nullptr);

} // namespace qrv::backup
