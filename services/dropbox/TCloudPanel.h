#pragma once
// The synchronisation panel of the main window: a caption with its picture
// ("Registro sincronizzazione" at rest, the file being sent during an
// upload), the log memo, the status line, the progress bar and the button
// that empties the log.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;

namespace qrv::dropbox {

class TCloudPanel : public QWidget {
    Q_OBJECT
public:
    explicit TCloudPanel(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const;
    // 0 at rest, 1 while a file is sent.
    void setImageIndex(int index);
    int imageIndex() const { return image_; }

    QLabel* pnlCloud;              // the caption line, "Sincronizzazione Cloud" at start
    QPlainTextEdit* mmCloudMemoLog;
    QLabel* lbCloud;
    QProgressBar* ProgressCloud;
    QToolButton* AdvToolBarButton4;  // "Svuota log dei messaggi"

private:
    QLabel* picture_;
    int image_ = 0;
};

} // namespace qrv::dropbox
