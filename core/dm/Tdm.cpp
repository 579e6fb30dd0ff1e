#include "core/dm/Tdm.h"
#include <algorithm>
#include <vector>
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/Query.h"
#include "core/schema/Repairs.h"
#include "core/util/Amounts.h"
#include "core/ui/UiSeams.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace qrv {

Tdm* dm = nullptr;
int DBVersion = 0;
QString DBVersionComment;
QDateTime DBVersionDate;

Tdm::Tdm()
{
    dm = this;
    if (ApplicationDir.isEmpty()) {
        QString dir = QCoreApplication::applicationDirPath();
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        ApplicationDir = dir;
    }
    QCoreApplication::setApplicationName(QStringLiteral("QRV - Repertorio contratti"));
    LoadLocalSettings();

    IBqrMuiCodiciTributiLookups = make(QStringLiteral("IBqrMuiCodiciTributiLookups"),
                                       QStringLiteral("select * from TAB_MUI_TRIBUTI order by CODICE"), {}, {});
    IBqrTabMuiModPag = make(QStringLiteral("IBqrTabMuiModPag"),
                            QStringLiteral("select * from TAB_MUI_MODPAG order by CODICE"), {}, {});
    IBttProfili = make(QStringLiteral("IBttProfili"), QStringLiteral("select * from PROFILI order by DESCRIZIONE"),
                       QStringLiteral("PROFILI"), QStringLiteral("PROFILO"));
    IBttProfili->setGenerator({});
    IBttUtenti = make(QStringLiteral("IBttUtenti"),
                      QStringLiteral("select U.*, P.DESCRIZIONE as LK_PROFILO from UTENTI U "
                                     "left outer join PROFILI P on P.PROFILO = U.PROFILO "
                                     "order by U.COGNOME, U.NOME"),
                      QStringLiteral("UTENTI"), QStringLiteral("UTENTE_ID"));
    IBttUffici = make(QStringLiteral("IBttUffici"), QStringLiteral("select * from UFFICI order by DENOMINAZIONE"),
                      QStringLiteral("UFFICI"), QStringLiteral("UFFICIO_ID"));
    IBttBanche = make(QStringLiteral("IBttBanche"), QStringLiteral("select * from BANCHE order by DENOMINAZIONE"),
                      QStringLiteral("BANCHE"), QStringLiteral("BANCA_ID"));
    IBttUtentiUffici = make(QStringLiteral("IBttUtentiUffici"),
                            QStringLiteral("select UU.*, UF.DENOMINAZIONE as LK_UFFICIO from UTENTI_UFFICI UU "
                                           "left outer join UFFICI UF on UF.UFFICIO_ID = UU.UFFICIO_ID "
                                           "where UU.UTENTE_ID = :UTENTE_ID order by UU.UTENTE_UFFICIO_ID"),
                            QStringLiteral("UTENTI_UFFICI"), QStringLiteral("UTENTE_UFFICIO_ID"), IBttUtenti);
    IBttTipAllegati = make(QStringLiteral("IBttTipAllegati"),
                           QStringLiteral("select * from TIP_ALLEGATI order by DESCRIZIONE"),
                           QStringLiteral("TIP_ALLEGATI"), QStringLiteral("TIP_ALLEGATO_ID"));
    IBttAziende = make(QStringLiteral("IBttAziende"),
                       QStringLiteral("select * from SOGGETTI where TIPO_SOGGETTO = 'AZIENDA' order by RAG_SOC"),
                       QStringLiteral("SOGGETTI"), QStringLiteral("SOGGETTO_ID"));
    IBttPrivati = make(QStringLiteral("IBttPrivati"),
                       QStringLiteral("select * from SOGGETTI where TIPO_SOGGETTO = 'PRIVATO'"),
                       QStringLiteral("SOGGETTI"), QStringLiteral("SOGGETTO_ID"));
    IBttSegretari = make(QStringLiteral("IBttSegretari"),
                         QStringLiteral("select * from SOGGETTI where TIPO_SOGGETTO = 'SEGRET' order by RAG_SOC"),
                         QStringLiteral("SOGGETTI"), QStringLiteral("SOGGETTO_ID"));
    IBqrTipContrattiLookup = make(QStringLiteral("IBqrTipContrattiLookup"),
                                  QStringLiteral("select * from TIP_CONTRATTI order by DESCRIZIONE"), {}, {});
    IBqrUfficiLookup = make(QStringLiteral("IBqrUfficiLookup"),
                            QStringLiteral("select * from UFFICI order by DENOMINAZIONE"), {}, {});
    IBttCodiciNegozio = make(QStringLiteral("IBttCodiciNegozio"),
                             QStringLiteral("select * from TAB_CODICI_NEGOZIO order by CODICE"),
                             QStringLiteral("TAB_CODICI_NEGOZIO"), QStringLiteral("CODICE"));
    IBttCodiciNegozio->setGenerator({});
    IBttConf = make(QStringLiteral("IBttConf"), QStringLiteral("select * from CONF order by PARAM"),
                    QStringLiteral("CONF"), QStringLiteral("PARAM"));
    IBttConf->setGenerator({});
    IBttDBDic = make(QStringLiteral("IBttDBDic"), QStringLiteral("select * from DBFS order by ANNO"),
                     QStringLiteral("DBFS"), QStringLiteral("DBFS_ID"));
    IBttFS = make(QStringLiteral("IBttFS"), QStringLiteral("select * from FILES"), QStringLiteral("FILES"),
                  QStringLiteral("FILE_ID"), nullptr, &FS_Database, &FS_Transaction);

    // An office written here, or a user's offices changed, makes the office
    // look-up read again at its next opening.
    for (db::DataSet* source : {IBttUffici, IBttUtentiUffici})
        for (auto signal : {&db::DataSet::rowInserted, &db::DataSet::rowChanged, &db::DataSet::rowRemoved})
            connect(source, signal, this, [this](int) { ufficiLookupUser_ = -1; });

    ConfManager = std::make_unique<TConfManager>(*this);
    FileStorage = std::make_unique<TFileStorageManager>(*this);
    // The main database tells of changes of its structure and of the
    // look-up tables made by any workstation.
    Database.listenTo({kUtentiEvent, kUfficiEvent, kUtentiUfficiEvent, kSoggettiEvent});
}

const QByteArray Tdm::kUtentiEvent = QByteArrayLiteral("QRV_UTENTI");
const QByteArray Tdm::kUfficiEvent = QByteArrayLiteral("QRV_UFFICI");
const QByteArray Tdm::kUtentiUfficiEvent = QByteArrayLiteral("QRV_UTENTI_UFFICI");
const QByteArray Tdm::kSoggettiEvent = QByteArrayLiteral("QRV_SOGGETTI");

quint64 Tdm::lookupChanges(const QList<QByteArray>& tableEvents) const
{
    quint64 sum = 0;
    for (const QByteArray& e : tableEvents)
        sum += Database.changes(e);
    return sum;
}

void Tdm::RefreshLookup(db::DataSet* lookup, const QList<QByteArray>& tableEvents)
{
    if (!lookup)
        return;
    // What the events told so far is taken in first (a round trip only
    // when one came).
    Database.followChanges();
    const quint64 now = lookupChanges(tableEvents);
    const auto it = lookupRead_.find(lookup);
    // A look-up being edited (in its own window) is left as it is.
    if (lookup->isActive() && ((it != lookupRead_.end() && it->second == now) || lookup->isEditing()))
        return;
    // Noted before the read: a change committed during it is read next time.
    lookupRead_[lookup] = now;
    if (lookup->isActive())
        lookup->refresh();
    else
        lookup->open();
}

Tdm::~Tdm()
{
    FPdf1.reset();
    ConfManager.reset();
    try {
        // Disconnection errors are ignored so the program can always end.
        FileStorage.reset();
    } catch (...) {
    }
    try {
        CloseTables();
        // A list left half-read holds a cursor of its attachment: let it go
        // while the attachment is still there.
        for (auto& [name, ds] : byName_)
            ds->close();
    } catch (...) {
    }
    if (dm == this)
        dm = nullptr;
}

db::DataSet* Tdm::make(const QString& name, const QString& sql, const QString& table, const QString& key,
                       db::DataSet* master, db::Database* database, db::Transaction* transaction)
{
    auto* ds = new db::DataSet(database ? *database : Database, transaction ? *transaction : Transaction, this);
    ds->setObjectName(name);
    ds->setSelectSql(sql);
    if (!table.isEmpty())
        ds->setTable(table, key);
    if (master)
        ds->setMaster(master);
    byName_[name] = ds;
    return ds;
}

db::DataSet* Tdm::dataSet(const QString& name) const
{
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

db::DataSet* Tdm::addDataSet(const QString& name, const QString& selectSql, const QString& table,
                             const QString& keyField, db::DataSet* master)
{
    if (auto* existing = dataSet(name))
        return existing;
    return make(name, selectSql, table, keyField, master);
}

std::vector<db::DataSet*> Tdm::Followers(db::DataSet* master) const
{
    // How far each follower is from the master (0: not a follower).
    const auto depth = [master](const db::DataSet* ds) {
        int d = 0;
        for (const db::DataSet* m = ds->master(); m; m = m->master()) {
            ++d;
            if (m == master)
                return d;
        }
        return 0;
    };
    std::vector<std::pair<int, db::DataSet*>> found;
    for (const auto& [name, ds] : byName_)
        if (const int d = depth(ds); d > 0)
            found.emplace_back(d, ds);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<db::DataSet*> out;
    for (const auto& f : found)
        out.push_back(f.second);
    return out;
}

void Tdm::CloseFollowers(db::DataSet* master)
{
    for (db::DataSet* ds : Followers(master))
        if (ds->isActive() && !ds->isEditing())
            ds->close();
}

void Tdm::ShowInfo(const QString& msg, const QString& title)
{
    ui::messenger().ask(msg, title, ui::Icon::Information, ui::Buttons::Ok);
}

void Tdm::ShowWarning(const QString& msg, const QString& title)
{
    ui::messenger().ask(msg, title, ui::Icon::Warning, ui::Buttons::Ok);
}

bool Tdm::ShowMessageYesNo(const QString& msg, const QString& title)
{
    return ui::messenger().ask(msg, title, ui::Icon::Information, ui::Buttons::YesNo) == ui::Answer::Yes;
}

bool Tdm::IsAdmin() const { return UserLogged.profilo == QLatin1String("A"); }
bool Tdm::IsDirig() const { return UserLogged.profilo == QLatin1String("D"); }
bool Tdm::IsOpe() const { return UserLogged.profilo == QLatin1String("O"); }
bool Tdm::IsEmbedded() const { return qrv::IsEmbedded(); }

int Tdm::GetDatabaseVersion()
{
    DBVersion = 0;
    DBVersionComment.clear();
    DBVersionDate = QDateTime();
    versionsRead_.clear();
    storedRepairsMark_.reset();
    db::Query q(Database, Transaction,
                QStringLiteral("select V.VERSIONE_ID, V.COMMENTO, V.DATA, %1 as REPAIRS_MARK from VERSIONI V "
                               "order by V.VERSIONE_ID")
                    .arg(schema::repairsMarkColumn()));
    q.execute();
    while (q.next()) {
        DBVersion = q.value(QStringLiteral("VERSIONE_ID")).toInt();
        versionsRead_.push_back(DBVersion);
        DBVersionComment = q.value(QStringLiteral("COMMENTO")).toString();
        const QVariant d = q.value(QStringLiteral("DATA"));
        DBVersionDate = d.typeId() == QMetaType::QDate ? d.toDate().startOfDay() : d.toDateTime();
        const QVariant mark = q.value(QStringLiteral("REPAIRS_MARK"));
        if (mark.isValid() && !mark.isNull())
            storedRepairsMark_ = mark.toLongLong();
    }
    return DBVersion;
}

bool Tdm::HasDatabaseVersion(int version) const
{
    return std::find(versionsRead_.begin(), versionsRead_.end(), version) != versionsRead_.end();
}

void Tdm::OpenTables()
{
    // Read at the login: what the main window shows at once (the kinds of
    // contract and the offices of its tree), the users (by name, as the
    // list's user filter shows them) with their profiles and offices. Every
    // other look-up (the profiles, the secretaries and the banks among them)
    // is read by what first shows it: the
    // registry windows read theirs whenever they are shown, and the dialogs
    // and combo boxes that list one open it when it is not open.
    // The users as read now: the contract editor reads them again only
    // after a workstation changed them.
    const quint64 users = lookupChanges({kUtentiEvent});
    for (db::DataSet* ds : {IBttUtenti, IBttUtentiUffici, IBqrTipContrattiLookup})
        ds->open();
    lookupRead_[IBttUtenti] = users;
    OpenUfficiLookup(0, QString());
    // Read: the connection works (a login, or "Aggiorna dati" after a loss).
    reconnectOwed_ = false;
    db::ConnectionMade();
}

void Tdm::CloseTables()
{
    const QStringList order = {
        QStringLiteral("IBttContrattiAllegati"), QStringLiteral("IBttContratti"), QStringLiteral("IBqrUfficiLookup"),
        QStringLiteral("IBttUtentiUffici"), QStringLiteral("IBttUtenti"), QStringLiteral("IBttUffici"),
        QStringLiteral("IBttBanche"), QStringLiteral("IBttProfili"), QStringLiteral("IBqrTipContrattiLookup"),
        QStringLiteral("IBttAziende"), QStringLiteral("IBttPrivati"), QStringLiteral("IBttSegretari"),
        QStringLiteral("IBttTipAllegati"), QStringLiteral("IBttCodiciNegozio"), QStringLiteral("IBttTabContrattiParam"),
        QStringLiteral("IBqrTabMuiModPag"), QStringLiteral("IBqrMuiCodiciTributiLookups")};
    for (const QString& name : order)
        if (db::DataSet* ds = dataSet(name))
            ds->close();
}

void Tdm::CloseDatabase()
{
    // The file-storage database goes first: it is reached through the main one.
    if (FileStorage) {
        try {
            FileStorage->Disconnect();
        } catch (...) {
        }
    }
    for (auto& [name, ds] : byName_)
        if (&ds->database() == &Database) {
            try {
                ds->cancel();
            } catch (...) {
            }
        }
    CloseTables();
    for (auto& [name, ds] : byName_)
        if (&ds->database() == &Database)
            ds->close();
    // What was not committed is undone; on a lost attachment the rollback
    // fails and the transaction is simply forgotten.
    try {
        Transaction.rollback();
    } catch (...) {
    }
    Transaction.dropHandle();
    Database.close();
}

void Tdm::ReconnectDatabase()
{
    // The user asked for the connection: a failure now is told again.
    db::ConnectionRequested();
    const db::ConnectParams params = Database.params();
    // After a reconnection that failed both databases are closed: the year
    // attached before the loss is the one attached again.
    const int fsYear = reconnectOwed_ ? reconnectYear_ : (FileStorage ? FileStorage->FSDbYear : 0);
    reconnectOwed_ = true;
    reconnectYear_ = fsYear;
    CloseDatabase();
    Database.open(params);
    reconnectOwed_ = false;
    if (fsYear > 0 && !FileStorage->SelectDB(fsYear))
        throw std::runtime_error("Impossibile connettersi al DatabaseFileStorage.");
}

bool Tdm::ConnectionLost()
{
    // A reconnection that failed left the database closed: still lost.
    if (reconnectOwed_ && !Database.isOpen())
        return true;
    try {
        return (Database.isOpen() && !Database.isAlive()) || (FS_Database.isOpen() && !FS_Database.isAlive());
    } catch (const std::exception&) {
        return false;
    }
}

QString Tdm::WithConnectionLostHint(QString text, const QString& why)
{
    if (!ConnectionLost())
        return why.isEmpty() ? text : text + QLatin1Char('\r') + why;
    // The engine's words on a lost connection (in English) add nothing to
    // the hint. Told here: the lists that fail over it next are only logged.
    db::TellConnectionLost();
    return text + QLatin1Char('\r') + db::ConnectionLostHint();
}

bool Tdm::RefuseSaveWhileDisconnected()
{
    if (!ConnectionLost())
        return false;
    db::TellConnectionLost();
    ui::showWarning(QStringLiteral("Impossibile salvare le modifiche.\r") + db::ConnectionLostHint());
    return true;
}

void Tdm::OpenUfficiLookup(int utenteId, const QString& profile, bool reread)
{
    const bool restricted = utenteId > 0 && profile != QLatin1String("A") && profile != QLatin1String("S");
    const int user = restricted ? utenteId : 0;
    // Offices or a user's offices changed by any workstation since the
    // look-up was read: read again.
    Database.followChanges();
    const QList<QByteArray> tables{kUfficiEvent, kUtentiUfficiEvent};
    const quint64 changes = lookupChanges(tables);
    const auto read = lookupRead_.find(IBqrUfficiLookup);
    const bool unchanged = read != lookupRead_.end() && read->second == changes;
    if (!reread && unchanged && IBqrUfficiLookup->isActive() && ufficiLookupUser_ == user)
        return;
    ufficiLookupUser_ = -1;
    lookupRead_[IBqrUfficiLookup] = changes;
    try {
        IBqrUfficiLookup->close();
        if (restricted) {
            IBqrUfficiLookup->setSelectSql(
                QStringLiteral("select U.* from UFFICI U where U.UFFICIO_ID in "
                               "(select UU.UFFICIO_ID from UTENTI_UFFICI UU where UU.UTENTE_ID = :UTENTE_ID) "
                               "order by U.DENOMINAZIONE"));
            IBqrUfficiLookup->setParam(QStringLiteral("UTENTE_ID"), utenteId);
        } else {
            IBqrUfficiLookup->setSelectSql(QStringLiteral("select * from UFFICI order by DENOMINAZIONE"));
        }
        IBqrUfficiLookup->open();
        ufficiLookupUser_ = user;
    } catch (const std::exception&) {
        // Over a lost connection the look-up waits for the reconnection
        // ("Aggiorna dati"), which opens it again; the loss itself is told
        // where it matters (a save).
        if (!ConnectionLost())
            ShowWarning(QStringLiteral("Errore durante la chiamata OpenUfficiLookup."));
    }
}

QString Tdm::Compact(const QString& text)
{
    QString out;
    const QString head = text.left(31);
    for (QChar c : head)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            out += c;
    return out;
}

} // namespace qrv

namespace qrv {
double Tdm::Round2(double value) { return round2(value); }
} // namespace qrv
