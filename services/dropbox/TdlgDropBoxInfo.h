#pragma once
// "Informazioni sull'account": the Dropbox account and its space, shown
// before the user switches background synchronisation on.

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qrv::dropbox {

class TfrmCloudDropBox;

class TdlgDropBoxInfo : public QDialog {
    Q_OBJECT
public:
    explicit TdlgDropBoxInfo(QWidget* parent = nullptr);

    // Fills the page from the connection's account information.
    void Fill(const TfrmCloudDropBox& cloud);

    QLineEdit* edtName;
    QLineEdit* edRegularFiles;
    QLineEdit* edSharedFiles;
    QLineEdit* edSpaceQuotaAvailable;
    QLineEdit* edSpaceQuotaRemain;
    QProgressBar* prgSpaceQuota;
    QPushButton* bConnetti;  // closes with OK
    QPushButton* bCanc;      // closes with Cancel
};

// The progress-bar range for a quota in kilobytes: the bar holds int, so a
// quota above its limit is shown in larger units. {maximum, position}.
std::pair<int, int> QuotaBarRange(qint64 maxKb, qint64 positionKb);

} // namespace qrv::dropbox
