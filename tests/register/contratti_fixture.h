/*
 * Writes test rows with plain inserts on the data module's own connection and main transaction.
 * None of the helpers commits, so a second connection sees the rows only after the caller commits.
 * insertContratto and insertSoggetto draw the key from a generator and return it, which lets the
 * link helpers join rows by id. contractNumbers reads the open list and not the table, so a test
 * has to reopen the list after inserting. NullFileStore fills the place of the document storage
 * where a flow needs one but the test checks only rows.
 */
#pragma once
// Small helpers of the contract-register tests: contracts, parties, offices
// and configuration rows written straight into the test database.

#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/contracts/list/ContrattiFlows.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace qrv::test {

// A default row is already insertable: type ARC, year 2024, state B, user 1. Strings left empty,
// ids left at 0 and an invalid contract date are stored as null.
struct ContrattoRow {
    QString tipo = QStringLiteral("ARC");
    int anno = 2024;
    QString numero;
    QString cig;
    QString stato = QStringLiteral("B");
    int utente = 1;
    int ufficio = 0;
    QString oggetto;
    QString testo;
    QDate data;
    QString flagAppalto;
    QString avcp;
    QString descrizione;
    int dbyear = 0;           // 0: the year of the contract
    QDateTime creazione;      // invalid: now
    int fileOriginaleId = 0;
    QString fileOriginaleNome;
    int fileFirmatoId = 0;
    QString fileFirmatoNome;
};

// An empty string becomes null, so a column passed through here can't be given an empty text.
inline QVariant orNull(const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); }
// Zero and negative values become null: a fileFirmatoId of 0 means that no signed file is stored.
inline QVariant orNull(int v) { return v > 0 ? QVariant(v) : QVariant(); }

inline int insertContratto(const ContrattoRow& r)
{
    // The key is drawn before the insert because the caller needs it back. Generators stand
    // outside transactions, so a rollback leaves a gap and doesn't hand the same key out twice.
    const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                     QStringLiteral("select gen_id(GEN_CONTRATTI_ID, 1) from RDB$DATABASE"))
                       .toInt();
    db::Query::exec(
        dm->Database, dm->Transaction,
        QStringLiteral(
            "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, NUMERO_CIG, "
            "STATO, UTENTE_ID, UFFICIO_ID, OGGETTO_CONTRATTO, TESTO_ATTO, DATA_CONTRATTO, FLAG_APPALTO, "
            "AVCP_L1902012, MUI_ATTO_DESCR_C128T, DATA_CREAZIONE, FILE_ORIGINALE_CONTRATTO_ID, "
            "FILE_ORIGINALE_CONTRATTO_NOME, FILE_FIRMATO_CONTRATTO_ID, FILE_FIRMATO_CONTRATTO_NOME) values "
            "(:ID, :TIPO, :ANNO, :DBYEAR, :NUM, :CIG, :STATO, :UT, :UF, :OGG, :TESTO, :DATA, :FA, :AVCP, :DESCR, "
            ":CREA, :FOID, :FONOME, :FFID, :FFNOME)"),
        {{"ID", id},
         {"TIPO", r.tipo},
         {"ANNO", r.anno},
         {"DBYEAR", r.dbyear > 0 ? r.dbyear : r.anno},
         {"NUM", orNull(r.numero)},
         {"CIG", orNull(r.cig)},
         {"STATO", r.stato},
         {"UT", orNull(r.utente)},
         {"UF", orNull(r.ufficio)},
         {"OGG", orNull(r.oggetto)},
         {"TESTO", orNull(r.testo)},
         {"DATA", r.data.isValid() ? QVariant(r.data) : QVariant()},
         {"FA", orNull(r.flagAppalto)},
         {"AVCP", orNull(r.avcp)},
         {"DESCR", orNull(r.descrizione)},
         {"CREA", r.creazione.isValid() ? r.creazione : QDateTime::currentDateTime()},
         {"FOID", orNull(r.fileOriginaleId)},
         {"FONOME", orNull(r.fileOriginaleNome)},
         {"FFID", orNull(r.fileFirmatoId)},
         {"FFNOME", orNull(r.fileFirmatoNome)}});
    return id;
}

inline void insertUfficio(int id, const QString& name)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :N)"),
                    {{"I", id}, {"N", name}});
}

// The link's own key is generated inside the statement, since no caller needs it.
inline void linkUtenteUfficio(int utente, int ufficio)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values "
                                   "(gen_id(GEN_UTENTI_UFFICI_ID, 1), :U, :F)"),
                    {{"U", utente}, {"F", ufficio}});
}

inline int insertSoggetto(const QString& tipo, const QString& ragSoc, const QVariantMap& more = {})
{
    const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                     QStringLiteral("select gen_id(GEN_SOGGETTI_ID, 1) from RDB$DATABASE"))
                       .toInt();
    QString cols = QStringLiteral("SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC");
    QString vals = QStringLiteral(":ID, :TIPO, :RS");
    QVariantMap params{{"ID", id}, {"TIPO", tipo}, {"RS", ragSoc}};
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        cols += QStringLiteral(", ") + it.key();
        vals += QStringLiteral(", :") + it.key();
        params.insert(it.key(), it.value());
    }
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into SOGGETTI (%1) values (%2)").arg(cols, vals), params);
    return id;
}

inline void linkContrattoSoggetto(int contratto, int soggetto)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into CONTRATTI_SOGGETTI (CONTRATTO_SOGGETTO_ID, CONTRATTO_ID, SOGGETTO_ID) "
                                   "values (gen_id(GEN_CONTRATTI_SOGGETTI_ID, 1), :C, :S)"),
                    {{"C", contratto}, {"S", soggetto}});
}

// Writes a configuration key (text or integer column as the key needs).
inline void setConf(const QString& param, const QVariant& value)
{
    // The type of the variant picks the column: 3 goes to VAL_INT, "S" to VAL_STR. This is an
    // update, so a key with no row in CONF stays absent without an error.
    const bool isInt = value.typeId() == QMetaType::Int;
    db::Query::exec(dm->Database, dm->Transaction,
                    isInt ? QStringLiteral("update CONF set VAL_INT = :V where PARAM = :P")
                          : QStringLiteral("update CONF set VAL_STR = :V where PARAM = :P"),
                    {{"V", value}, {"P", param}});
}

// The numbers of the contracts the list's data set holds, sorted.
inline QStringList contractNumbers()
{
    QStringList out;
    db::DataSet* ds = dm->ContrattiDataSet();
    for (int r = 0; r < ds->recordCount(); ++r)
        out << ds->valueAt(r, ds->fieldIndex("NUMERO_CONTRATTO")).toString();
    // The order is that of text, so "10" comes before "2". A contract without a number appears as
    // an empty string.
    out.sort();
    return out;
}

// A document store that keeps nothing and never fails, for tests that look
// at the rows only; UserAbort() answers what it is given.
class NullFileStore : public ContrattiFileStore {
public:
    explicit NullFileStore(bool userAbort = false) : userAbort_(userAbort) {}
    bool SelectDB(int) override { return true; }
    bool BeginTrans() override { return true; }
    bool CommitTrans() override { return true; }
    bool RollbackTrans() override { return true; }
    bool ShowFile(int, const QString&) override { return true; }
    // The empty path is what ScaricaFirmato gets after a cancelled or failed save; UserAbort()
    // tells it which of the two happened.
    QString SaveFile(int, const QString&) override { return {}; }
    bool SaveFileSilent(int, const QString&) override { return true; }
    bool UserAbort() const override { return userAbort_; }

private:
    bool userAbort_;
};

} // namespace qrv::test
