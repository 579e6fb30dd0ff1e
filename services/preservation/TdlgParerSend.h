#pragma once
// "Conservazione sostitutiva": sends the signed file of the current contract
// to the preservation service and shows the outcome.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
}
class TCS_Parer;

class TdlgParerSend : public QDialog {
    Q_OBJECT
public:
    TdlgParerSend(db::DataSet* dataSet, const QString& fileToUpload, QWidget* parent = nullptr);
    ~TdlgParerSend() override;

    QWidget* AdvPanel1;          // bottom bar
    QPushButton* bClose;         // "Salva": closes the dialog
    QPushButton* bSend;          // "Invia in conservazione..."
    QTabWidget* pcArt;
    QWidget* tsCliFor;           // "Dettaglio invio"
    QLabel* Label8;              // "Contratto:"
    QLineEdit* DBEditEh1;        // the contract sent (read only)
    QProgressBar* PBUploading;

    bool SendActive() const { return FSendActive; }
    // "Invia in conservazione...": builds the sender from the contract row,
    // sends and shows the outcome.
    void bSendClick();
    // Fills the sender from the contract row, the authority's configuration
    // and the depositor's settings.
    void FillParer(TCS_Parer& parer) const;

    // The sender the next press uses is made by this (tests give it their
    // own trust settings); by default a plain TCS_Parer.
    static std::function<void(TCS_Parer&)> PrepareParer;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void setSending(bool on);

    bool FSendActive = false;
    db::DataSet* FDataSet;
    QString FFileToUpload;
};

// Opens the dialog modally on the data set's current row and the file, only
// when the data set has a current row and the file exists. The file, a work
// copy in the temporary folder, is removed when the dialog closes.
void ShowParerSend(db::DataSet* dataSet, const QString& filePath);

} // namespace qrv
