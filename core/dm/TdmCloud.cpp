/*
 * Sends contract files and backup archives to Dropbox by one of two routes. While
 * CloudThreadRunning is set, a send adds a ready row to CLOUD_QUEUE that names a local file;
 * otherwise a contract file is uploaded at once through the object registered with
 * SetCloudTransfer. A contract file is first copied out of FileStorage to a new temporary path,
 * and the route decides whether that copy is kept or deleted here. The queue rows go through
 * dm->Transaction, which is shared with the rest of the program, so the commits here also commit
 * work that was already pending on it.
 */
#include "core/dm/TdmCloud.h"

#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>

namespace qrv {

namespace {

// Atomic, so that setting and reading the pointer from different threads is well defined. This
// covers the pointer alone, not calls on the object. The object is not owned: nothing here deletes
// it, so whoever registers it must keep it alive.
std::atomic<CloudTransfer*> g_transfer{nullptr};

// Field prefix of the signed contract file. It selects TagFirmato; any other prefix is tagged
// TagNonFirmato.
const QString kFirmato = QStringLiteral("FILE_FIRMATO_CONTRATTO");

// Appends one ready row to the queue on the main connection.
void InsertQueueRow(int recId, const QString& tag, const QString& path)
{
    // The id is drawn before the insert so that it can be bound like the other values. Generators
    // stand outside transactions, so an insert that is rolled back leaves a gap in the ids.
    const QVariant id = db::Query::scalar(dm->Database, dm->Transaction,
                                          QStringLiteral("select gen_id(GEN_CLOUD_QUEUE_ID, 1) from RDB$DATABASE"));
    // TABLE_ID is 1 for contracts and backups alike, so TAG is what tells which kind of id REC_ID
    // holds. Errors are thrown to the caller, and both callers turn them into false.
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into CLOUD_QUEUE (CLOUD_QUEUE_ID, UTENTE_ID, TABLE_ID, REC_ID, TAG, READY, "
                                   "ERROR_CODE, DATATIME_ENTRY, FILE_NAME) values (:ID, :UTENTE_ID, 1, :REC_ID, :TAG, "
                                   "1, 0, :ENTRY, :FILE_NAME)"),
                    {{QStringLiteral("ID"), id},
                     {QStringLiteral("UTENTE_ID"), UserLogged.user_id},
                     {QStringLiteral("REC_ID"), recId},
                     {QStringLiteral("TAG"), tag},
                     {QStringLiteral("ENTRY"), QDateTime::currentDateTime()},
                     {QStringLiteral("FILE_NAME"), path}});
}

} // namespace

void SetCloudTransfer(CloudTransfer* transfer) { g_transfer = transfer; }
CloudTransfer* GetCloudTransfer() { return g_transfer; }

// Replaces the forbidden characters one for one, then strips the ends. For example "../a/b.pdf"
// becomes ".._a_b.pdf" and then "_a_b.pdf".
QString CloudSafeName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    // Dots and blanks can alternate at the ends, so one trim is not enough: ". .x." loses one
    // character per turn until "x" is left. The loop also ends on an empty text, which starts and
    // ends with nothing.
    while (out.startsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char(' ')) ||
           out.endsWith(QLatin1Char(' '))) {
        if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char(' ')))
            out.remove(0, 1);
        else
            out.chop(1);
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// Folder "/tmp/", tag "FD", owner 42 and name "a.pdf" give "/tmp/DBX_FD_42_<12 hex digits>_a.pdf".
// The file is not created here; the caller has to write it.
QString CloudCopyPath(const QString& folder, const QString& tag, int ownerId, const QString& name)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    for (;;) {
        const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(12);
        // The unique part and the name fill the last two markers in a single call, so a percent
        // sequence inside the file name is not taken for a marker.
        const QString path = QStringLiteral("%1/DBX_%2_%3_%4_%5").arg(dir, tag).arg(ownerId).arg(unique, CloudSafeName(name));
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString BackupArchivePath(int logBckId)
{
    // No separator is inserted, so ApplicationDir has to end with one.
    return ApplicationDir + QStringLiteral("Database/Backups/BCK_%1.zip").arg(logBckId);
}

// The codes are compared exactly, case included. The result is the kind folder handed to
// UploadFile, so a contract of any other type is uploaded with an empty one.
QString TdmCloud::GetDropBoxDir(const QString& tipoContrattoCod)
{
    if (tipoContrattoCod == QLatin1String("ARC"))
        return QStringLiteral("REPERTORI");
    if (tipoContrattoCod == QLatin1String("SP"))
        return QStringLiteral("SCRITTURE PRIVATE");
    if (tipoContrattoCod == QLatin1String("A1524190"))
        return QStringLiteral("CONVENZIONI");
    return {};
}

bool TdmCloud::QueueCloudFile(int logBckId, const QString& path)
{
    if (!CloudThreadRunning)
        return false;
    try {
        // Commits what was pending before the row is added, so the rollback below can undo nothing
        // but the queue row. Callers must therefore be ready to have their open changes committed.
        dm->Transaction.commitRetaining();
        InsertQueueRow(logBckId, QLatin1String(cloudq::TagBackup), path);
        dm->Transaction.commitRetaining();
        return true;
    } catch (const std::exception&) {
        // The rollback can throw as well, for instance on a lost connection; that is swallowed so
        // the caller still gets a plain false.
        try {
            dm->Transaction.rollbackRetaining();
        } catch (const std::exception&) {
        }
        return false;
    }
}

bool TdmCloud::SendDropBoxBackups(bool precheck)
{
    db::DataSet* log = dm->dataSet(QStringLiteral("IBttLogBackups"));
    // Without a current backup run the id 0 is passed on, which the other overload rejects after
    // its connection step.
    if (!log || !log->isActive() || log->isEmpty())
        return SendDropBoxBackups(precheck, 0);
    return SendDropBoxBackups(precheck, log->asInt(QStringLiteral("LOG_BCK_ID")));
}

bool TdmCloud::SendDropBoxBackups(bool precheck, int logBckId, const QString& archivePath)
{
    // A precheck looks at the file alone and must not open a connection or a login, so this step
    // is left to the real send.
    if (!precheck && !CloudThreadRunning) {
        CloudTransfer* transfer = GetCloudTransfer();
        if (!transfer || !transfer->Connect(true)) {
            QString text = QStringLiteral("Impossibile connettersi a DropBox.");
            if (transfer && !transfer->LastError().isEmpty())
                text += QLatin1Char('\r') + transfer->LastError();
            dm->ShowWarning(text, QStringLiteral("Attenzione"));
            return false;
        }
    }
    if (logBckId <= 0)
        return false;
    // Run 7 without an explicit path gives "Database/Backups/BCK_7.zip" under ApplicationDir.
    const QString archive = archivePath.isEmpty() ? BackupArchivePath(logBckId) : archivePath;
    if (precheck) {
        if (QFileInfo(archive).isFile())
            return true;
        dm->ShowWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\rFile di backup \"%1\" non esiste")
                            .arg(archive),
                        QStringLiteral("Attenzione"));
        return false;
    }
    // The row names the archive itself, not a copy of it, unlike the contract files.
    return QueueCloudFile(logBckId, archive);
}

// Works in a fixed order: connection, checks on the record, copy out of FileStorage, then queue or
// upload. Nothing is written to disk until the checks have passed, so the early returns have
// nothing to clean up.
bool TdmCloud::SendDropBoxFileContratto(db::DataSet* contratti, const QString& prefix, bool useTransaction,
                                        bool silent)
{
    ui::WaitCursorGuard wait;
    CloudTransfer* transfer = GetCloudTransfer();
    // A missing transfer is accepted while the worker runs, because the queue route does not use
    // it.
    if (!CloudThreadRunning && (!transfer || !transfer->Connect(true))) {
        QString text = QStringLiteral("Impossibile connettersi a DropBox.");
        if (transfer && !transfer->LastError().isEmpty())
            text += QLatin1Char('\r') + transfer->LastError();
        dm->ShowWarning(text, QStringLiteral("Attenzione"));
        return false;
    }
    // An empty data set still passes while it is being edited, so the values of a record not yet
    // posted can be used.
    if (!contratti || !contratti->isActive() || (contratti->isEmpty() && !contratti->isEditing()))
        return false;
    // The prefix selects the pair of fields: "FILE_FIRMATO_CONTRATTO" reads
    // FILE_FIRMATO_CONTRATTO_ID and FILE_FIRMATO_CONTRATTO_NOME. A contract without such a file
    // ends in false with no message.
    const int fileId = contratti->asInt(prefix + QStringLiteral("_ID"));
    const QString fileName = contratti->asString(prefix + QStringLiteral("_NOME"));
    if (fileId <= 0 || fileName.isEmpty())
        return false;

    const int anno = contratti->asInt(QStringLiteral("ANNO"));
    const QString numero = contratti->asString(QStringLiteral("NUMERO_CONTRATTO"));
    // Both checks run before the warning, so the user sees every missing value at once. The upload
    // needs year and number to build the target folder.
    QString problems;
    if (anno < 1)
        problems += QStringLiteral("\rANNO contratto non assegnato;");
    if (numero.isEmpty())
        problems += QStringLiteral("\rNUMERO contratto non assegnato;");
    if (!problems.isEmpty()) {
        dm->ShowWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni: \r") + problems,
                        QStringLiteral("Attenzione"));
        return false;
    }

    const int contrattoId = contratti->asInt(QStringLiteral("CONTRATTO_ID"));
    const QString tag = QLatin1String(prefix == kFirmato ? cloudq::TagFirmato : cloudq::TagNonFirmato);
    QString tempDir = LocalSettings.Directory.FileTempDir;
    // mkpath also succeeds for a folder that already exists, so the system's temporary folder is
    // used when none is configured or it cannot be created.
    if (tempDir.isEmpty() || !QDir().mkpath(tempDir))
        tempDir = QDir::tempPath();
    const QString copy = CloudCopyPath(tempDir, tag, contrattoId, fileName);
    // Stays 0 when the year's storage cannot be selected, so that case, an exception and an
    // unsuccessful save all end in the same warning below.
    int saved = 0;
    try {
        if (dm->FileStorage->SelectDB(contratti->asInt(QStringLiteral("DBYEAR"))))
            saved = dm->FileStorage->SaveBlobToFile(fileId, copy);
    } catch (const std::exception&) {
        saved = 0;
    }
    if (saved < 1) {
        // A save that broke off may have left part of the file behind.
        QFile::remove(copy);
        dm->ShowWarning(QStringLiteral("Errore durante il caricamento del file da FileStorage."),
                        QStringLiteral("Attenzione"));
        return false;
    }

    if (CloudThreadRunning) {
        // Without useTransaction the row is neither committed nor rolled back here: it belongs to
        // the caller's transaction and takes effect when the caller commits.
        try {
            if (useTransaction)
                dm->Transaction.commitRetaining();
            InsertQueueRow(contrattoId, tag, copy);
            if (useTransaction)
                dm->Transaction.commitRetaining();
        } catch (const std::exception&) {
            if (useTransaction) {
                try {
                    dm->Transaction.rollbackRetaining();
                } catch (const std::exception&) {
                }
            }
            // The insert did not take effect, so no row refers to the copy and it would be left
            // behind.
            QFile::remove(copy);
            dm->ShowWarning(QStringLiteral("Errore durante l'inserimento nella coda di invio di DropBox."),
                            QStringLiteral("Attenzione"));
            return false;
        }
        // The copy stays for the worker.
        if (!silent)
            dm->ShowInfo(QStringLiteral("Il file selezionato è stato programmato per l'invio a DropBox."),
                         QStringLiteral("Informazioni"));
        return true;
    }

    const bool ok = transfer->UploadFile(GetDropBoxDir(contratti->asString(QStringLiteral("TIPO_CONTRATTO_COD"))),
                                         anno, numero, copy, fileName);
    // UploadFile returns true for a cancelled transfer too, so this has to be asked separately. A
    // cancelled one ends in false without a message, a failed one in false with a warning.
    const bool cancelled = transfer->Cancelled();
    // The upload has returned, so the copy is no longer needed, whatever the outcome.
    QFile::remove(copy);
    if (ok && !cancelled) {
        dm->ShowInfo(QStringLiteral("Trasferimento a DropBox avvenuto con successo!"), QStringLiteral("Informazioni"));
        return true;
    }
    if (!ok) {
        QString text = QStringLiteral("Errore durante il trasferimento a DropBox.");
        if (!transfer->LastError().isEmpty())
            text += QLatin1Char('\r') + transfer->LastError();
        dm->ShowWarning(text, QStringLiteral("Attenzione"));
    }
    return false;
}

} // namespace qrv
