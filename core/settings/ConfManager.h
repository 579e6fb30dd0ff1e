#pragma once
// The authority's configuration: the key/value table CONF of the main
// database loaded into typed properties, written back, and the authority
// kept registered as a party of type "ENTE" in SOGGETTI.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <vector>

namespace qrv {

class Tdm;
namespace db {
class DataSet;
class Transaction;
} // namespace db

class TConfManager {
public:
    explicit TConfManager(Tdm& dm);
    ~TConfManager();
    TConfManager(const TConfManager&) = delete;
    TConfManager& operator=(const TConfManager&) = delete;

    // --- the authority's data (one property per CONF key)
    QString Belfiore;                    // BELFIORE
    QString Cap;                         // CAP
    QString Citta;                       // CITTA
    QString Civico;                      // CIVICO
    QString CodFis;                      // CODFIS
    QString Denominazione;               // DENOMINAZIONE
    QString EmailUfficiale;              // EMAIL_UFFICIALE
    QString EmailPEC;                    // EMAIL_PEC
    QString Fax;                         // FAX
    QString Tel;                         // TEL
    QString Indirizzo;                   // INDIRIZZO
    QString Prov;                        // PROV
    QString Provincia;                   // PROVINCIA
    int SegretarioID = 0;                // SEGRETARIO_ID
    int BancaID = 0;                     // BANCA_ID
    QString UffRegCodice;                // UFF_REG_CODICE
    QString UffRegDenominazione;         // UFF_REG_DENOM
    QString UffRegProv;                  // UFF_REG_PROV
    int BackupType = 0;                  // BACKUPTYPE: 0 overwrite, 1 always new
    QString MUI;                         // MUI: "S" files telematically
    QString MUIAccettazionePEC;          // MUIPEC
    QString RepertorioMeccanizzatoEnabled = QStringLiteral("N");  // REPENB
    int RepertorioNumDigits = 0;                                 // REPND
    QString RepertorioYearRestart = QStringLiteral("S");         // REPRY

    // --- bindings (the data module passes its main transaction and IBttConf)
    void BindCtrls(db::Transaction* ATransaction, db::DataSet* AConfDataSet, void* AFormData = nullptr);
    db::Transaction* Transaction() const { return transaction_; }
    db::DataSet* ConfDataSet() const { return confDataSet_; }
    // The authority's party rows (SOGGETTI of type "ENTE" by SOGGETTO_ID).
    db::DataSet* EnteDataSet() const { return enteDataSet_; }

    // Empties every text property and sets every integer property to 0.
    void ClearParams();
    // Loads every key; false when a key other than the three numbering keys
    // is missing (those take their defaults "N", 0, "S").
    bool LoadParams();
    // The same, unless they were loaded in this transaction of this
    // connection already (a window made in the login's step reads nothing).
    bool LoadParamsOnce();
    // Writes back the properties changed since LoadParams (every property
    // when nothing was loaded; a missing row is created) and rewrites the
    // authority's party row, all in one transaction: committed on success,
    // rolled back entirely on any failure. A key another workstation saved
    // since the load is never overwritten: the save is refused with a
    // warning naming the keys (see Conflicts()).
    bool SaveParams();
    // The keys the last SaveParams found changed by another workstation.
    const QStringList& Conflicts() const { return conflicts_; }
    // Writes the authority's party row (the first "ENTE" row, or a new one);
    // posts without committing. False on any error, nothing shown.
    bool SaveEnteAsSoggetto();
    // Creates the authority's party row when there is none and commits it
    // (with retained context); false, and nothing kept, when it cannot be written.
    bool CheckEnteAsSoggetto();

    // The CONF keys in their order, with the column that holds each.
    struct Key {
        const char* param;
        bool isInt;
        // Missing at load: false for the three numbering keys, whose
        // defaults apply; true for the others, which make LoadParams fail.
        bool required;
    };
    static const std::vector<Key>& Keys();

private:
    QVariant memoryValue(const Key& k);
    void setMemoryValue(const Key& k, const QVariant& v);
    // The values as loaded (or last saved), by key.
    void rememberLoaded();
    QString* textField(const char* param);
    int* intField(const char* param);

    Tdm& dm_;
    db::Transaction* transaction_ = nullptr;
    db::DataSet* confDataSet_ = nullptr;
    db::DataSet* enteDataSet_ = nullptr;
    void* formData_ = nullptr;
    QVariantMap loaded_;
    QStringList conflicts_;
    bool loadedComplete_ = false;  // what the last load returned
};

} // namespace qrv
