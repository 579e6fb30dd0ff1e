#pragma once
// The backup dialog: the main database and every yearly file-storage
// database backed up by the engine into the "Backups" folder, the run
// logged, and with the embedded engine the backup files packed into one zip
// archive that can be handed to the Dropbox upload queue.

#include "services/backup/BackupRunner.h"

#include <QDialog>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace qrv::backup {

class TdlgBackupRestore : public QDialog {
    Q_OBJECT
public:
    explicit TdlgBackupRestore(QWidget* parent = nullptr);

    // --- state
    bool BackupInProgress() const { return runner_.InProgress(); }
    bool BackupDone = false;           // the last run in this dialog succeeded
    bool BackupSendToDropBox = false;  // the user chose to send it
    const BackupPlan& Plan() const { return plan_; }
    const BackupRunner& Runner() const { return runner_; }

    // --- components
    QTabWidget* pages;
    QLineEdit* edDatabaseFile;
    QLineEdit* edServer;
    QLineEdit* edBackupName;
    QComboBox* cbBackupType;
    QTableWidget* mtDbFileRepository;  // "Anno", "Nome Database", "Nome Backup "
    QProgressBar* DbProgressBar;       // the database being backed up
    QLabel* lbBackupInfo;
    QPlainTextEdit* mmMessages;
    QProgressBar* ZipProgressBar;      // 0..100000
    QPushButton* bChiudi;
    QPushButton* bEseguiBackups;
    QPushButton* bInviaDropBox;

    // Computes the names for the chosen type and the current time and
    // refills the fields and the list of yearly databases.
    void LoadDatabaseInfo();
    // "Esegui Backups".
    void EseguiBackups();
    // "Invia a DropBox".
    void InviaDropBox();
    // "Chiudi": keeps the chosen type in the configuration, closes with OK.
    void Chiudi();

    // No closing while a run is in progress.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The dialog's parts, made in this order by the constructor.
    BackupView view();
    void buildPaginaBackup(QWidget* page);
    QFormLayout* buildDatiBackup(QWidget* page);
    void buildElencoDatabase(QWidget* page);
    void buildAvanzamento(QWidget* page);
    void buildBottoni();
    void connectBottoni();

    void setRunning(bool running);

    BackupPlan plan_;
    BackupRunner runner_;
};

// Shows the backup dialog modally; when it closed with OK after a
// successful run the user chose to send, queues that run's archive for
// Dropbox. True when the dialog closed with OK.
bool ShowBackupDialog(QWidget* parent = nullptr);

} // namespace qrv::backup
