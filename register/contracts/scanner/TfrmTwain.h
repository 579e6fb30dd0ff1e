#pragma once
// The scanning window: the sources SANE knows of, the resolution, the
// colour mode and the capture area of the chosen one, the acquisition of
// one page after another (off the user-interface thread, with a progress
// bar and a cancel button), the list of the acquired pages with a large
// view that zooms, and, on closing, the pages saved as one multi-page PDF
// or TIFF file.

#include "register/contracts/scanner/SaneScanner.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QVBoxLayout;

namespace qrv {

class TfrmTwain : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTwain(QWidget* parent = nullptr);
    ~TfrmTwain() override;

    // Initial folder and proposed name of the save dialog; the name of the
    // saved file, and whether one was saved.
    QString finitdir;
    QString FFileNameDefault;
    QString ffilename;
    bool fsaved = false;

    // Further backend options set before every acquisition, by name and
    // value (a document feeder, a source, the test backend's picture).
    QList<QPair<QString, QString>> extraOptions;

    // On first showing: the sources, the first one selected, its parameters.
    void Activate();
    // Makes the source of a line of "Scanner" the selected one.
    void SelectSource(int row);
    // Shows the selected source's parameters in the fields.
    void ShowParameters();
    // The fields as settings for the source.
    ScanSettings Settings() const;
    // Sets the fields' parameters on the source; false when it refused (told).
    bool ApplyParameters();
    // "Negoziazione": apply, read back, show.
    void Negoziazione();
    // "Abilitata" of the capture area.
    void SetFrameEnabled(bool enabled);
    // "1. Avvia lettura": the acquisition loop.
    void AvviaLettura();
    // One acquisition off the user-interface thread; the page is appended.
    // True when a page came.
    bool AcquireOnce();
    // Asks the running acquisition to stop.
    void CancelAcquisition();
    // Shows a page in the large view.
    void ShowPage(int index);
    // The zoom of the large view, in percent.
    int zoom() const { return zoom_; }
    void ZoomIn();
    void ZoomOut();
    void Zoom100();
    // "Visualizza progresso scanner", "Immagine in tempo reale"...
    bool acquiring() const { return acquiring_; }

    const QList<QImage>& pages() const { return pages_; }
    const QList<ScanSource>& sources() const { return sources_; }

    QListWidget* lwScanner;
    QGroupBox* gbOpzioni;
    QComboBox* cbDpiY;
    QComboBox* cbDpiX;
    QListWidget* lwColori;
    QCheckBox* chkFinestraScanner;
    QCheckBox* chkProgressoScanner;
    QCheckBox* chkBufferizzato;
    QCheckBox* chkTempoReale;
    QPushButton* bNegoziazione;
    QGroupBox* gbArea;
    QCheckBox* chkAbilitata;
    QLineEdit* edSinistra;
    QLineEdit* edAlto;
    QLineEdit* edDestra;
    QLineEdit* edBasso;
    QPushButton* bAvvia;
    QPushButton* bAnnullaAcquisizione;
    QPushButton* bChiudi;
    QProgressBar* progress;
    QListWidget* lwPagine;
    QScrollArea* viewArea;
    QLabel* view;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* buildGruppoScanner(QWidget* left);
    QGroupBox* buildGruppoOpzioni(QWidget* left);
    QGroupBox* buildGruppoArea(QWidget* left);
    void buildComandi(QWidget* left, QVBoxLayout* lv);
    QSplitter* buildPagine();
    void connectComandi();
    // The save dialog and the file, when there are pages; false when the
    // file could not be written (the window then stays open).
    bool SaveOnClose();
    void ChooseSource();
    void addPage(const QImage& page);
    void showImage(const QImage& image);
    void frameEdits(const ScanFrame& frame);

    std::unique_ptr<SaneSession> session_;
    std::unique_ptr<SaneDevice> device_;
    QList<ScanSource> sources_;
    QList<QImage> pages_;
    QImage shown_;
    int zoom_ = 100;
    bool activated_ = false;
    bool acquiring_ = false;
    bool closing_ = false;
    std::atomic<bool> cancel_{false};
};

// Shows the scanning window modally; the full name of the saved file, or
// an empty text when nothing was saved.
QString ScanDocument(const QString& initialDir, const QString& defaultFileName, QWidget* parent = nullptr);

} // namespace qrv
