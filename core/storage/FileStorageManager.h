#pragma once
// The yearly file-storage databases: documents are kept as blobs in one
// database per year ("QRVFS_<DBFS_ID>.FDB" beside the main database), listed
// in the main database's table DBFS. The manager creates a year's database on
// first use, switches the connection to the year of the record being worked
// on, stores, returns and deletes documents, and brackets a whole edit in one
// file-storage transaction that the caller commits or rolls back.
//
// A new year claims its DBFS row (number and year, not yet committed: no
// other workstation can take either) before its file is made, and commits
// it once the file is complete. On this machine the file is built under a
// temporary name and renamed when complete (NewDatabaseFile.h); on a server
// the engine makes it under its final name, and only where no file is.
// - Another workstation adds the same year: this one waits for its commit.
// - A file is already under the number (a creation cut short before its
//   row was committed, the generator's step kept or undone): a complete
//   unregistered archive with no document is adopted (only read, never
//   changed); anything else is set aside (this machine) or left (a
//   server), told, and another number is taken.
// - The file cannot be made (disk full, no rights, server gone): told; the
//   row goes with it and nothing of the year is left.

#include "core/db/LimboRecovery.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <vector>

namespace qrv {

class Tdm;
namespace db {
class DataSet;
class Database;
struct ConnectParams;
class Transaction;
} // namespace db

// Kinds of stored document (FILES.SOURCE_TAG) and the row SOURCE_ID points at.
namespace fstag {
inline constexpr const char* ContrattoOriginale = "CONTORIG";      // CONTRATTO_ID
inline constexpr const char* ContrattoFirmato = "CONTFIRM";        // CONTRATTO_ID
inline constexpr const char* TrascrizioneFirmata = "TRASCRFD";     // CONTRATTO_ID
inline constexpr const char* TrascrizioneNonFirmata = "TRASCRNFD"; // CONTRATTO_ID
inline constexpr const char* AllegatoContratto = "COAT";           // CONTRATTO_ALLEGATO_ID
inline constexpr const char* RicevutaMod69 = "M69RNFD";            // MOD69_ID
inline constexpr const char* RicevutaPlicoMui = "PLCMUINFD";       // PLICHI_MUI_ID
} // namespace fstag

// What the user reads when the connection ended (server stopped, network
// lost) after both databases had prepared a save: whether the server had
// begun to commit it cannot be known here; the recovery of the next access
// completes it or undoes it, as a whole and alike in both databases.
QString InDoubtSaveText();

class TFileStorageManager {
public:
    explicit TFileStorageManager(Tdm& dm);
    // Disconnects; errors are ignored so the program can always end.
    virtual ~TFileStorageManager();
    TFileStorageManager(const TFileStorageManager&) = delete;
    TFileStorageManager& operator=(const TFileStorageManager&) = delete;

    // --- state
    QString FSServer;        // server name (unused with the embedded engine)
    QString FSDatabasePath;  // folder of the databases, ending with "/"
    QString FSUser;          // database account
    int FSDbYear = 0;        // year connected; 0 when not connected
    int FSInTrans = 0;       // document writes and deletes pending in the bracket
    QString FSWorkDir;       // folder proposed by the save dialog
    bool UserAbort = false;  // the last save dialog was cancelled

    // Binds the file-storage connection, its transaction, the FILES data
    // set and the DBFS data set (the data module's by default).
    void BindCtrl(db::Database* AFSDatabase, db::Transaction* AFSTransaction, db::DataSet* AFSDataSet,
                  db::DataSet* ADBDicDataSet);

    // --- connection
    // Connects the database of a year, creating its DBFS row, file and
    // tables when the year is new, and completing tables that are missing.
    // AServer is ignored with the embedded engine; ADatabasePath is the folder.
    // A failure is told with the engine's words and what is wrong with the
    // file; a lost connection is told as every action tells it (once).
    bool Connect(int ADatabaseYear, const QString& AServer, const QString& ADatabasePath, const QString& AUser,
                 const QString& APasswd);
    // The login's connection: the year's database beside the main database,
    // on its server and with its account (the main connection must be open).
    bool ConnectYear(int ADatabaseYear);
    bool ConnectCurrentYear();
    bool IsConnected() const;
    // Always true; closes the file-storage database (pending writes are
    // rolled back).
    bool Disconnect();
    // The year's DBFS_ID, creating the row and the database when the year is
    // new (NewDB true); -1 when the row or the database cannot be created.
    // A new year takes a number whose file is not there, or whose file is
    // a complete unregistered archive with no documents (what a creation
    // cut short after its last step leaves), which it adopts; a file of any
    // other kind under a number keeps that number
    // from being used: set aside under a name that says so (on this
    // machine) or left where it is (on a server, which the program cannot
    // ask to rename a file), and told in one warning.
    int GetDBYearID(int ADatabaseYear, bool& NewDB);
    // Creates the file of a yearly database with its tables, or adopts the
    // unregistered archive with no documents found under its name.
    bool CreateDatabse(int ADatabaseID);
    // Checks the tables of the connected yearly database, each one whatever
    // mark the database holds, and creates what is missing; false when
    // something is still missing afterwards.
    bool CreateMeataData();
    // Switches to the database of a year (nothing to do when it is connected).
    bool SelectDB(int ADBYear);
    // Full name of a yearly database: folder + "QRVFS_<id>.FDB", prefixed
    // with "server:" when a server is used.
    QString DatabaseName(int ADatabaseID) const;

    // --- the bracket around an edit
    bool BeginTrans();
    bool CommitTrans();
    bool RollbackTrans();
    // Ends the bracket together with the main transaction's work: both
    // committed as one (two-phase commit, retaining), or, with no document
    // pending, the main transaction alone. On failure false is answered and
    // both are rolled back (retaining): nothing of the step is kept. With
    // keepWhenIntact, a commit the engine refused before anything was
    // prepared leaves both transactions as they are, with all their work and
    // the bracket still open, so that the caller can try again or roll back;
    // LastCommitKept tells that case.
    bool CommitTransWith(db::Transaction& main, bool keepWhenIntact = false);
    // Why the last CommitTransWith failed.
    QString LastCommitError;
    // The last CommitTransWith failed and kept both transactions.
    bool LastCommitKept = false;

    // Resolves the transactions a crash or a lost connection left prepared
    // between the two commits of a save, in the main database, the yearly
    // database connected and those of earlier years that saves noted in the
    // main database (the login runs it once connected; another year's
    // database is looked at also when it is first connected afterwards).
    // It takes at most two seconds and never waits for a save under way on
    // another workstation. A warning tells what could not be resolved and
    // what to do; the report tells what was done.
    db::LimboReport RecoverInDoubt();
    // The same for the yearly databases named (DBFS_ID) together with the
    // main database, without a warning (the caller tells what matters to
    // it): a backup runs it before reading them, so that a save cut off in
    // an earlier year's database does not stop it.
    db::LimboReport RecoverYears(const std::vector<int>& databaseIds, std::chrono::milliseconds limit);
    // Looks again at the saves another workstation held when a recovery of
    // this workstation (the login's, a year's first opening) ran, which it
    // left alone and told: the recovery runs again over the same databases
    // until none is held any more (a live commit holds its parts for
    // moments, and the server lets a dead workstation's attachments go
    // within moments), for at most a few seconds; what is still held then is
    // left to its workstation. With nothing held it returns at once, asking
    // nothing of the server. The contract list runs it before it reads.
    void RecoverHeldSaves();
    // What the user reads when the recovery left something unresolved:
    // what happened, how many, which archive, what to do (saves waiting for
    // an archive out of reach, saves that cannot be decided for certain,
    // saves another workstation may still be completing).
    QString LimboWarning(const db::LimboReport& report) const;
    // An archive as the program names it to the user, from a database's
    // name: "archivio principale (QRV.FDB)", "archivio dei documenti
    // dell'anno 2024 (QRVFS_3.FDB)".
    QString archiveName(const QString& database) const;

    // --- documents
    // Stores a file: replaces the content of FileID when it exists (same
    // FILE_ID and CREATION), else a new row. 0 when the file does not exist.
    // Throws std::runtime_error "Errore durante il caricamento del file.".
    int SaveFileToBlob(int FileID, const QString& SourceTag, int SourceID, const QString& AFileNameSrc);
    // Writes a document to a file (atomic replace); its FILE_ID, 0 when there
    // is no such document. Throws "Errore durante la chiamata SaveBlobToFile.".
    int SaveBlobToFile(int FileID, const QString& AFileNameDst);
    // FILE_ID when the document exists, else 0.
    int ExistsBlobFile(int FileID);
    // 1 deleted, 0 not found, -1 the delete failed (the row stays).
    int DeleteBlobFile(int FileID);

    // --- dialogs
    QString DialogFileToOpen();
    // Proposes the base name of ADefFileName in FSWorkDir.
    QString DialogFileToSave(const QString& ADefFileName);
    // Asks where to write the document, writes it and opens it.
    bool ShowFile(int FileID, const QString& AFileNameDst);
    // Asks where to write the document; the file written, empty otherwise.
    QString SaveFile(int FileID, const QString& AFileNameDst);
    // Writes the document to AFileNameDst without asking.
    bool SaveFileSilent(int FileID, const QString& AFileNameDst);

    // The file-dialog filter, in the dialogs' own form.
    static QString FileFilter();
    // A file name kept in the database reduced to its base name (no folder,
    // neither "/" nor "\"); empty when nothing usable is left.
    static QString StoredFileBaseName(const QString& storedName);
    // folder + the base name of a stored file name; empty when the stored
    // name has no usable base name.
    static QString JoinStoredName(const QString& folder, const QString& storedName);

protected:
    // Called when a year has no DBFS row, before one is appended: the moment
    // at which another workstation may be adding the same year.
    virtual void yearNotFound(int ADatabaseYear);

private:
    int findFile(int FileID, bool withData);
    void closeFs();
    // What became of the file of a new year's number.
    enum class YearFile {
        Created,   // made now, complete
        Adopted,   // a complete unregistered archive with no documents
        Unusable,  // another file is there: the number cannot be used
        Failed,    // nothing could be made (told to the user)
        Gone,      // the file found went away while it was looked at
    };
    YearFile createYearFile(int ADatabaseID);
    YearFile createLocalYearFile(const db::ConnectParams& p);
    YearFile createServerYearFile(const db::ConnectParams& p);
    // A yearly database file found under the name of a year just added.
    YearFile adoptUnregistered(const db::ConnectParams& p);
    // The numbers above the last one registered that the generator gave
    // and DBFS does not hold: a creation cut short may have left a file
    // under one of them.
    std::vector<int> unregisteredNumbers();
    // Appends the year's DBFS row under a number (0: the generator's next).
    enum class Claim { Claimed, YearTaken, NumberTaken, Failed };
    Claim claimYear(int ADatabaseYear, int& id);
    // The yearly databases are files of this machine (embedded engine, or
    // no server named): made and renamed by the program itself.
    bool yearsAreLocal() const;
    // Why files found under new numbers were not used: told in one warning.
    void tellUnusableFiles();
    QStringList unusableFiles_;
    // checkMark: a database holding the mark of these checks is not
    // checked again.
    static bool completeMetaData(db::Database& database, bool checkMark = true);
    // The mark of the checks of a year's tables.
    static qint64 metaDataMark();
    // After a commit left the documents' part prepared: detaches without
    // ending it.
    void releasePrepared();
    // Before a save's two commits: notes in the main transaction the yearly
    // database connected when it is not the current year's (the one the
    // login looks at), so that the next login finds what a save cut off
    // there left prepared.
    void noteEarlierYear(db::Transaction& main);
    db::LimboDatabase fsLimboDatabase() const;
    // The main database's, with nothing when it is not open.
    db::LimboDatabase mainLimboDatabase() const;
    // The server (empty with none) and folder (with its separator) of the
    // main database, where the yearly databases are.
    void yearsLocation(QString& server, QString& folder) const;
    db::LimboReport recoverLimbo(const std::vector<db::LimboDatabase>& databases);

    Tdm& dm_;
    QString FSPasswd;
    db::Database* fsDatabase_ = nullptr;
    db::Transaction* fsTransaction_ = nullptr;
    db::DataSet* fsDataSet_ = nullptr;
    db::DataSet* dbDicDataSet_ = nullptr;
    int fsDbId_ = 0;               // DBFS_ID of the yearly database connected
    bool limboLoginDone_ = false;  // the login looked for prepared transactions
    // The databases of recoveries that left parts another workstation held,
    // to be looked at again (RecoverHeldSaves).
    std::vector<db::ConnectParams> heldIn_;
    QSet<int> limboChecked_;       // yearly databases looked at since
};

} // namespace qrv
