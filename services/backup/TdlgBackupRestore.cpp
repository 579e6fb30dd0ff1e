/*
 * Lets the user start a backup run, follow it and hand its archive on for sending.
 * LoadDatabaseInfo computes plan_ and shows it; EseguiBackups computes it again, prepares the
 * folders and gives it to runner_, which reports back through the callbacks of view(). While the
 * runner is in progress, the buttons are disabled and each way of closing is refused. The sending
 * itself is done by ShowBackupDialog after the dialog is gone, from the flags and the run data the
 * dialog leaves behind.
 */
#include "services/backup/TdlgBackupRestore.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "services/backup/BackupNames.h"
#include "services/backup/BackupUploader.h"
#include "services/backup/BackupZip.h"
#include "services/backup/TdlgAnnotazioni.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrv::backup {

namespace {
QLineEdit* readOnlyEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    return e;
}
} // namespace

// The dialog as its page "Backup Database" (the names, the yearly
// databases, the progress and the log), its buttons and their work; then
// its state at creation. The run itself is the runner's, shown through the
// view below. Nothing is read here: LoadDatabaseInfo fills the page.
TdlgBackupRestore::TdlgBackupRestore(QWidget* parent) : QDialog(parent), runner_(view())
{
    // The runner was given the callbacks of view() before any widget existed. They capture only
    // this and look the widgets up when called, so none of them may be called until the build
    // steps below are done.
    setObjectName(QStringLiteral("dlgBackupRestore"));
    setWindowTitle(QStringLiteral("Backup Database"));

    pages = new QTabWidget(this);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsBackup"));
    pages->addTab(page, QStringLiteral("Backup Database"));
    buildPaginaBackup(page);
    buildBottoni();
    connectBottoni();

    // At creation: no archive bar, no Dropbox, empty status and log, the
    // configured type.
    ZipProgressBar->hide();
    bInviaDropBox->hide();
    lbBackupInfo->clear();
    mmMessages->clear();
    // Without a data module or a configuration the type is kOverwrite, and so is any stored value
    // other than kAlwaysNew.
    const int type = dm && dm->ConfManager ? dm->ConfManager->BackupType : kOverwrite;
    cbBackupType->setCurrentIndex(type == kAlwaysNew ? kAlwaysNew : kOverwrite);
    // Connected only after the index is set, so that choosing the initial type does not load the
    // plan from inside the constructor.
    connect(cbBackupType, &QComboBox::currentIndexChanged, this,
            [this] { ui::guarded([this] { LoadDatabaseInfo(); }); });
}

// How the run shows itself in the dialog: the status line, the log (kept
// scrolled to its end), the database's progress (unknown while negative),
// the archive's bar and its position.
BackupView TdlgBackupRestore::view()
{
    return BackupView{
        [this](const QString& s) { lbBackupInfo->setText(s); },
        [this](const QString& line) {
            mmMessages->appendPlainText(line);
            mmMessages->verticalScrollBar()->setValue(mmMessages->verticalScrollBar()->maximum());
        },
        [this] {
            mmMessages->clear();
            mmMessages->setFocus();
        },
        [this](int permille) {
            // A range of 0 to 0 turns the bar into a busy indicator. The next known value has to
            // restore the range before it is set: 250 then shows as 25%.
            if (permille < 0) {
                DbProgressBar->setRange(0, 0);
            } else {
                DbProgressBar->setRange(0, 1000);
                DbProgressBar->setValue(permille);
            }
        },
        [this](bool visible) { ZipProgressBar->setVisible(visible); },
        [this](int position) { ZipProgressBar->setValue(position); },
    };
}

// The page "Backup Database", top to bottom.
void TdlgBackupRestore::buildPaginaBackup(QWidget* page)
{
    // The three builders come first because the layout below uses the widgets they create. The
    // form has no parent until addLayout takes it over.
    QFormLayout* form = buildDatiBackup(page);
    buildElencoDatabase(page);
    buildAvanzamento(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addLayout(form);
    pageLayout->addWidget(mtDbFileRepository, 1);
    pageLayout->addWidget(DbProgressBar);
    pageLayout->addWidget(lbBackupInfo);
    pageLayout->addWidget(mmMessages, 2);
    pageLayout->addWidget(ZipProgressBar);
}

// The database, the server, the backup file's name and the type of backup.
QFormLayout* TdlgBackupRestore::buildDatiBackup(QWidget* page)
{
    edDatabaseFile = readOnlyEdit(page, "edDatabaseFile");
    edServer = readOnlyEdit(page, "edServer");
    edBackupName = readOnlyEdit(page, "edBackupName");
    cbBackupType = new QComboBox(page);
    cbBackupType->setObjectName(QStringLiteral("cbBackupType"));
    // The position of an item is its type number: the index goes to LoadBackupPlan and into the
    // configuration as it is. The order must therefore keep matching kOverwrite and kAlwaysNew.
    cbBackupType->addItem(QStringLiteral("Sovrascrivi Backups precedenti"));
    cbBackupType->addItem(QStringLiteral("Genera sempre Backups differenti"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Database file:"), edDatabaseFile);
    form->addRow(QStringLiteral("Server:"), edServer);
    form->addRow(QStringLiteral("Backup file:"), edBackupName);
    form->addRow(QStringLiteral("Tipo backup:"), cbBackupType);
    return form;
}

// The yearly databases and their backups' names.
void TdlgBackupRestore::buildElencoDatabase(QWidget* page)
{
    mtDbFileRepository = new QTableWidget(0, 3, page);
    mtDbFileRepository->setObjectName(QStringLiteral("mtDbFileRepository"));
    mtDbFileRepository->setHorizontalHeaderLabels(
        {QStringLiteral("Anno"), QStringLiteral("Nome Database"), QStringLiteral("Nome Backup ")});
    mtDbFileRepository->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mtDbFileRepository->setSelectionBehavior(QAbstractItemView::SelectRows);
    mtDbFileRepository->setSelectionMode(QAbstractItemView::SingleSelection);
    mtDbFileRepository->verticalHeader()->hide();
    mtDbFileRepository->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    mtDbFileRepository->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    mtDbFileRepository->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
}

// The progress of the run, its status line, its log and the archive's bar.
void TdlgBackupRestore::buildAvanzamento(QWidget* page)
{
    DbProgressBar = new QProgressBar(page);
    DbProgressBar->setObjectName(QStringLiteral("DbProgressBar"));
    DbProgressBar->setRange(0, 1000);
    DbProgressBar->setValue(0);
    DbProgressBar->setFormat(QStringLiteral("%p%"));
    lbBackupInfo = new QLabel(page);
    lbBackupInfo->setObjectName(QStringLiteral("lbBackupInfo"));
    mmMessages = new QPlainTextEdit(page);
    mmMessages->setObjectName(QStringLiteral("mmMessages"));
    mmMessages->setReadOnly(true);
    ZipProgressBar = new QProgressBar(page);
    ZipProgressBar->setObjectName(QStringLiteral("ZipProgressBar"));
    // The runner's positions are shown unscaled, so they have to be on the scale of kZipScale.
    ZipProgressBar->setRange(0, kZipScale);
    ZipProgressBar->setFormat(QStringLiteral("Zip %p%"));
}

// "Invia a DropBox", "Esegui Backups", "Chiudi", and the dialog's layout.
void TdlgBackupRestore::buildBottoni()
{
    bChiudi = new QPushButton(QStringLiteral("Chiudi"), this);
    bChiudi->setObjectName(QStringLiteral("bChiudi"));
    bEseguiBackups = new QPushButton(QStringLiteral("Esegui Backups"), this);
    bEseguiBackups->setObjectName(QStringLiteral("bEseguiBackups"));
    bInviaDropBox = new QPushButton(QStringLiteral("Invia a DropBox"), this);
    bInviaDropBox->setObjectName(QStringLiteral("bInviaDropBox"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bInviaDropBox);
    buttons->addStretch(1);
    buttons->addWidget(bEseguiBackups);
    buttons->addWidget(bChiudi);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    resize(820, 620);
}

// The buttons' work, each caught at its edge.
void TdlgBackupRestore::connectBottoni()
{
    connect(bChiudi, &QPushButton::clicked, this, [this] { ui::guarded([this] { Chiudi(); }); });
    connect(bEseguiBackups, &QPushButton::clicked, this, [this] { ui::guarded([this] { EseguiBackups(); }); });
    connect(bInviaDropBox, &QPushButton::clicked, this, [this] { ui::guarded([this] { InviaDropBox(); }); });
}

// Replaces the whole plan, so anything taken from the previous one is out of date afterwards. It
// runs when the dialog is shown, at each change of type and at the start of each run.
void TdlgBackupRestore::LoadDatabaseInfo()
{
    mmMessages->clear();
    plan_ = LoadBackupPlan(cbBackupType->currentIndex(), QDateTime::currentDateTime());
    edServer->setText(plan_.server);
    edDatabaseFile->setText(plan_.databaseFile);
    edBackupName->setText(plan_.backupName);
    // Shrinking the row count drops the rows left from an earlier plan; for the rows that stay,
    // setItem deletes the old item and owns the new one.
    mtDbFileRepository->setRowCount(static_cast<int>(plan_.fsRows.size()));
    for (int row = 0; row < static_cast<int>(plan_.fsRows.size()); ++row) {
        const FsDatabaseRow& r = plan_.fsRows[static_cast<std::size_t>(row)];
        mtDbFileRepository->setItem(row, 0, new QTableWidgetItem(QString::number(r.anno)));
        mtDbFileRepository->setItem(row, 1, new QTableWidgetItem(r.Databasename));
        mtDbFileRepository->setItem(row, 2, new QTableWidgetItem(r.backupname));
    }
    // With no yearly databases there is no cell to make current.
    if (!plan_.fsRows.empty())
        mtDbFileRepository->setCurrentCell(0, 0);
}

// Covers only the controls. Esc and the window's close button do not pass through them and are
// stopped in reject and closeEvent.
void TdlgBackupRestore::setRunning(bool running)
{
    bEseguiBackups->setEnabled(!running);
    bInviaDropBox->setEnabled(!running);
    bChiudi->setEnabled(!running);
    cbBackupType->setEnabled(!running);
}

void TdlgBackupRestore::EseguiBackups()
{
    // The runner's own state is asked, not that of the button, because this method is public and
    // can be called without a click.
    if (runner_.InProgress())
        return;
    // Names for this moment: a run of type 1 never reuses an earlier run's.
    LoadDatabaseInfo();
    // Leaves before anything is disabled, so a failure here has nothing to undo; the plan just
    // loaded stays on show.
    if (!PrepareBackupFolders(plan_))
        return;
    setRunning(true);
    // Enables the controls again on every way out, including an exception from the note or the
    // run, which the button's guarded call catches only after this destructor has run.
    struct Restore {
        TdlgBackupRestore* d;
        ~Restore() { d->setRunning(false); }
    } restore{this};
    ui::WaitCursorGuard wait;
    bInviaDropBox->hide();
    // Cleared before the run: if Run throws, the assignment below never happens and the result of
    // an earlier run cannot be taken for this one.
    BackupDone = false;
    // An empty note, which is also what Annulla gives, does not stop the run.
    const QString note = AskBackupNote(this);
    BackupDone = runner_.Run(plan_, note);
    // Sending is offered only after a successful run with the embedded engine and with an uploader
    // in place; otherwise the button stays hidden as set above.
    if (BackupDone && IsEmbedded() && BackupUploaderAvailable())
        bInviaDropBox->show();
}

void TdlgBackupRestore::InviaDropBox()
{
    if (!BackupDone || runner_.InProgress())
        return;
    const BackupUploader& uploader = GetBackupUploader();
    // The callback may be empty, so it is tested before it is called. Once the synchronization
    // runs, the dialog only records the choice and closes with OK; when it cannot start, the
    // dialog stays open and the user may try again.
    if (uploader.startSync && uploader.startSync()) {
        BackupSendToDropBox = true;
        accept();
        return;
    }
    dm->ShowWarning(QStringLiteral("Impossibile inviare il backup a DropBox."), QStringLiteral("Attenzione"));
}

void TdlgBackupRestore::Chiudi()
{
    if (runner_.InProgress())
        return;
    // Only this way out stores the chosen type. Leaving by Esc or through the Dropbox button keeps
    // the configured one.
    dm->ConfManager->BackupType = cbBackupType->currentIndex();
    accept();
}

// Esc ends up here, so without the test it would close the dialog under a running backup whose
// callbacks use its widgets.
void TdlgBackupRestore::reject()
{
    if (runner_.InProgress())
        return;
    QDialog::reject();
}

void TdlgBackupRestore::closeEvent(QCloseEvent* event)
{
    if (runner_.InProgress()) {
        // An ignored close event leaves the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool ShowBackupDialog(QWidget* parent)
{
    // These outlive the dialog: the run's data is copied out before the inner block destroys the
    // dialog together with its runner.
    bool ok = false;
    int logBckId = 0;
    QString zipFile;
    bool send = false;
    {
        TdlgBackupRestore dlg(parent);
        // The constructor leaves the fields empty, so the plan is loaded before the dialog is
        // shown.
        dlg.LoadDatabaseInfo();
        ok = ui::runModal(dlg) == QDialog::Accepted;
        // Both flags are needed: the user's choice counts only together with a run that succeeded.
        send = ok && dlg.BackupDone && dlg.BackupSendToDropBox;
        logBckId = dlg.Runner().LogBckId();
        zipFile = dlg.Runner().ZipFile();
    }
    // The archive sent is the one of the run made in the dialog.
    const BackupUploader& uploader = GetBackupUploader();
    // The uploader is called twice with the same run, first with true as a check and then with
    // false to queue the files. If the check fails, no message is shown from here; after it, the
    // second result decides between the notice and the warning.
    if (send && BackupUploaderAvailable() && logBckId > 0 && uploader.sendBackups(logBckId, zipFile, true)) {
        if (uploader.sendBackups(logBckId, zipFile, false))
            dm->ShowInfo(QStringLiteral("I File di Backups sono stati pianificati per l'invio."),
                         QStringLiteral("Informazioni"));
        else
            dm->ShowWarning(QStringLiteral("Errore durante l'invio dei files di Backups."), QStringLiteral("Attenzione"));
    }
    // Reached whether or not something was sent, and after the sending. The dialog's result is
    // returned unchanged even when the upload failed.
    IBttLogBackupsItems()->close();
    IBttLogBackups()->close();
    return ok;
}

} // namespace qrv::backup
