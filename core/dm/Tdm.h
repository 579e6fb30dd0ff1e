#pragma once
// The data module: owns both database connections and their transactions,
// the shared data sets, the authority configuration, the file storage and
// the message routines. Created first, destroyed last; one instance, dm.

#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Transaction.h"
#include "core/dm/TdmCloud.h"
#include "core/dm/TdmFiles.h"
#include "core/dm/TdmGrids.h"
#include "core/dm/TdmMui.h"
#include "core/dm/TdmRegister.h"
#include "core/dm/TdmRegistry.h"
#include "core/dm/TdmStyle.h"
#include "core/dm/TdmUsers.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qrv {

class TConfManager;
class TFileStorageManager;

// Database version, set by GetDatabaseVersion and read by the splash window.
extern int DBVersion;
extern QString DBVersionComment;
extern QDateTime DBVersionDate;

class Tdm : public QObject, public TdmCloud, public TdmFiles, public TdmGrids, public TdmUsers, public TdmRegister, public TdmMui, public TdmRegistry, public TdmStyle {
    Q_OBJECT
public:
    Tdm();
    ~Tdm() override;

    // --- connections (the login sets the main database's parameters and opens it)
    db::Database Database;
    db::Transaction Transaction{Database};
    db::Database FS_Database;
    db::Transaction FS_Transaction{FS_Database};

    // --- owned objects
    // The PDF form filler lives in an upper layer; the program gives it here.
    std::shared_ptr<QObject> FPdf1;
    std::unique_ptr<TConfManager> ConfManager;
    std::unique_ptr<TFileStorageManager> FileStorage;

    // --- messages ("Informazioni" for information and questions, "Attenzione" for warnings)
    void ShowInfo(const QString& msg, const QString& title = QStringLiteral("Informazioni"));
    void ShowWarning(const QString& msg, const QString& title = QStringLiteral("Attenzione"));
    bool ShowMessageYesNo(const QString& msg, const QString& title = QStringLiteral("Informazioni"));

    // --- profile of the logged-in user
    bool IsAdmin() const;
    bool IsDirig() const;
    bool IsOpe() const;
    bool IsEmbedded() const;

    // --- version, tables, closing
    // Reads every row of VERSIONI (DBVersion and its comment and date are
    // the last one's) and, in the same statement, the mark of the structure
    // repairs the database holds; returns DBVersion.
    int GetDatabaseVersion();
    // What the last GetDatabaseVersion read: whether VERSIONI holds a row of
    // the version (false also for a database without any row), and the
    // repairs mark (none when the database holds none or had no row).
    bool HasDatabaseVersion(int version) const;
    std::optional<qint64> StoredRepairsMark() const { return storedRepairsMark_; }
    void OpenTables();
    void CloseTables();
    // Logout: cancels pending edits, closes the data sets, rolls back the main
    // transaction and detaches both databases. Never fails, also when the
    // connection is lost.
    void CloseDatabase();
    // Closes both databases and attaches them again with the same account
    // (after a lost connection); throws when the new attachment fails, and
    // then leaves both closed, to be attached by the next call. A lost
    // connection met from its start is told again (db/ConnectionLoss.h).
    void ReconnectDatabase();
    // True when the main database or the document archive is open but its
    // attachment is gone, or when a reconnection failed and left them closed.
    bool ConnectionLost();
    // The text of a failure, with its reason on the next line when there is
    // one; when a connection was lost, the line that tells the user how to
    // get it back ("Aggiorna dati" attaches both databases again) in place
    // of the reason, and the loss counts as told (see db/ConnectionLoss.h).
    QString WithConnectionLostHint(QString text, const QString& why = {});
    // A save asked for while a connection is lost: says at once that nothing
    // can be saved and how to reconnect (instead of checks failing one after
    // the other) and answers true; false, silently, when both are attached.
    bool RefuseSaveWhileDisconnected();
    // Reopens the office look-up for a user: every office, or only the
    // user's own offices for the profiles that work for some offices only.
    // The look-up already open with the same offices is not read again
    // unless reread is set (an office was just added).
    void OpenUfficiLookup(int utenteId, const QString& profile, bool reread = false);
    // Opens a look-up, or reads it again when a workstation (this one
    // included) changed one of its tables since it was last read here: the
    // tables' events tell, so nothing is asked of the server when nothing
    // changed. A null data set is left alone.
    void RefreshLookup(db::DataSet* lookup, const QList<QByteArray>& tableEvents);
    // The events the look-up tables' triggers post (core/schema/events.sql).
    static const QByteArray kUtentiEvent, kUfficiEvent, kUtentiUfficiEvent, kSoggettiEvent;

    // The capital letters A-Z of the first 31 characters of a text.
    static QString Compact(const QString& text);
    // An amount rounded to cents on its decimal form.
    static double Round2(double value);

    // --- shared data sets (main database unless noted)
    db::DataSet* IBqrMuiCodiciTributiLookups;
    db::DataSet* IBqrTabMuiModPag;
    db::DataSet* IBttProfili;
    db::DataSet* IBttUtenti;
    db::DataSet* IBttUffici;
    db::DataSet* IBttBanche;
    db::DataSet* IBttUtentiUffici;
    db::DataSet* IBttTipAllegati;
    db::DataSet* IBttAziende;
    db::DataSet* IBttPrivati;
    db::DataSet* IBttSegretari;
    db::DataSet* IBqrTipContrattiLookup;
    db::DataSet* IBqrUfficiLookup;
    db::DataSet* IBttCodiciNegozio;
    db::DataSet* IBttConf;     // CONF ordered by PARAM
    db::DataSet* IBttDBDic;    // DBFS ordered by ANNO
    db::DataSet* IBttFS;       // FILES of the current file-storage database

    // Data sets that other parts of the program define on the main
    // connection (contracts, envelopes, forms...), found by name.
    db::DataSet* dataSet(const QString& name) const;
    db::DataSet* addDataSet(const QString& name, const QString& selectSql, const QString& table = {},
                            const QString& keyField = {}, db::DataSet* master = nullptr);
    // Closes every named data set that follows master, directly or through
    // another follower, the farthest first, so that none of them reads
    // again when the master moves (a window that showed them has closed).
    // Sets in edit or insert state are left as they are.
    void CloseFollowers(db::DataSet* master);
    // Every named data set that follows master, directly or through another
    // follower, the farthest first.
    std::vector<db::DataSet*> Followers(db::DataSet* master) const;

private:
    db::DataSet* make(const QString& name, const QString& sql, const QString& table, const QString& key,
                      db::DataSet* master = nullptr, db::Database* database = nullptr,
                      db::Transaction* transaction = nullptr);
    std::map<QString, db::DataSet*> byName_;
    int ufficiLookupUser_ = -1;
    // When each look-up was last read: the sum of its tables' change marks.
    std::map<const db::DataSet*, quint64> lookupRead_;
    quint64 lookupChanges(const QList<QByteArray>& tableEvents) const;
    std::vector<int> versionsRead_;
    // A reconnection failed: both databases are closed until one succeeds,
    // which attaches again the document archive of the year attached
    // before the loss.
    bool reconnectOwed_ = false;
    int reconnectYear_ = 0;
    std::optional<qint64> storedRepairsMark_;  // the user whose offices the look-up holds (0: every office)
};

extern Tdm* dm;

} // namespace qrv
