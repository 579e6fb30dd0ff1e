/*
 * Moves the rows of CONF into typed properties and back, with loaded_ as the shared record of what
 * each property held at the last load or save. LoadParams fills the properties and then loaded_;
 * SaveParams compares the two, writes the differences, refreshes the untouched keys and has
 * SaveEnteAsSoggetto copy part of the result into SOGGETTI. Keys() drives these loops, and
 * textField and intField turn a key into the property behind it. The writes of a save share
 * transaction_, so one commit or one rollback settles both tables.
 */
#include "core/settings/ConfManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/ui/UiSeams.h"

#include <cstring>

namespace qrv {

namespace {

const QString kParam = QStringLiteral("PARAM");
const QString kValStr = QStringLiteral("VAL_STR");
const QString kValInt = QStringLiteral("VAL_INT");

// Cancels a pending edit or insert, whatever state the set was left in.
void cancelQuietly(db::DataSet* ds)
{
    if (!ds)
        return;
    try {
        ds->cancel();
    } catch (...) {
    }
}

} // namespace

TConfManager::TConfManager(Tdm& dm) : dm_(dm)
{
    // The authority as a party: the "ENTE" rows of SOGGETTI, first one first.
    enteDataSet_ = dm_.addDataSet(QStringLiteral("IBttComuni"),
                                  QStringLiteral("select * from SOGGETTI where TIPO_SOGGETTO = 'ENTE' "
                                                 "order by SOGGETTO_ID"),
                                  QStringLiteral("SOGGETTI"), QStringLiteral("SOGGETTO_ID"));
    BindCtrls(&dm_.Transaction, dm_.IBttConf, nullptr);
}

TConfManager::~TConfManager() = default;

// The load and save methods use these pointers without a null check, so the transaction and the
// set must be bound first and outlive their use here. enteDataSet_ is not rebound.
void TConfManager::BindCtrls(db::Transaction* ATransaction, db::DataSet* AConfDataSet, void* AFormData)
{
    transaction_ = ATransaction;
    confDataSet_ = AConfDataSet;
    formData_ = AFormData;
}

// A key added here also needs an entry in textField or intField, matching its isInt flag: callers
// dereference the returned pointer without testing it. Conflicting keys are named in the warning
// in this order.
const std::vector<TConfManager::Key>& TConfManager::Keys()
{
    static const std::vector<Key> keys = {
        {"BELFIORE", false, true},       {"CAP", false, true},
        {"CITTA", false, true},          {"CIVICO", false, true},
        {"CODFIS", false, true},         {"DENOMINAZIONE", false, true},
        {"EMAIL_UFFICIALE", false, true}, {"EMAIL_PEC", false, true},
        {"FAX", false, true},            {"TEL", false, true},
        {"INDIRIZZO", false, true},      {"PROV", false, true},
        {"PROVINCIA", false, true},      {"SEGRETARIO_ID", true, true},
        {"BANCA_ID", true, true},        {"UFF_REG_CODICE", false, true},
        {"UFF_REG_DENOM", false, true},  {"UFF_REG_PROV", false, true},
        {"BACKUPTYPE", true, true},      {"MUI", false, true},
        {"MUIPEC", false, true},         {"REPENB", false, false},
        {"REPND", true, false},          {"REPRY", false, false},
    };
    return keys;
}

// The table holds member pointers, not addresses, so one static copy serves every object;
// this->*e.field then gives the property of this one. Names are compared with exact case, and an
// integer key such as BANCA_ID gives nullptr.
QString* TConfManager::textField(const char* param)
{
    struct Entry {
        const char* param;
        QString TConfManager::*field;
    };
    static const Entry entries[] = {
        {"BELFIORE", &TConfManager::Belfiore},
        {"CAP", &TConfManager::Cap},
        {"CITTA", &TConfManager::Citta},
        {"CIVICO", &TConfManager::Civico},
        {"CODFIS", &TConfManager::CodFis},
        {"DENOMINAZIONE", &TConfManager::Denominazione},
        {"EMAIL_UFFICIALE", &TConfManager::EmailUfficiale},
        {"EMAIL_PEC", &TConfManager::EmailPEC},
        {"FAX", &TConfManager::Fax},
        {"TEL", &TConfManager::Tel},
        {"INDIRIZZO", &TConfManager::Indirizzo},
        {"PROV", &TConfManager::Prov},
        {"PROVINCIA", &TConfManager::Provincia},
        {"UFF_REG_CODICE", &TConfManager::UffRegCodice},
        {"UFF_REG_DENOM", &TConfManager::UffRegDenominazione},
        {"UFF_REG_PROV", &TConfManager::UffRegProv},
        {"MUI", &TConfManager::MUI},
        {"MUIPEC", &TConfManager::MUIAccettazionePEC},
        {"REPENB", &TConfManager::RepertorioMeccanizzatoEnabled},
        {"REPRY", &TConfManager::RepertorioYearRestart},
    };
    for (const Entry& e : entries)
        if (std::strcmp(e.param, param) == 0)
            return &(this->*e.field);
    return nullptr;
}

int* TConfManager::intField(const char* param)
{
    struct Entry {
        const char* param;
        int TConfManager::*field;
    };
    static const Entry entries[] = {
        {"SEGRETARIO_ID", &TConfManager::SegretarioID},
        {"BANCA_ID", &TConfManager::BancaID},
        {"BACKUPTYPE", &TConfManager::BackupType},
        {"REPND", &TConfManager::RepertorioNumDigits},
    };
    for (const Entry& e : entries)
        if (std::strcmp(e.param, param) == 0)
            return &(this->*e.field);
    return nullptr;
}

// Forgetting loaded_ as well means that a SaveParams right after this writes each key without
// comparing it with a loaded value. LoadParams relies on the emptied properties for required keys
// it does not find.
void TConfManager::ClearParams()
{
    loaded_.clear();
    for (const Key& k : Keys()) {
        if (k.isInt)
            *intField(k.param) = 0;
        else
            textField(k.param)->clear();
    }
}

bool TConfManager::LoadParams()
{
    ui::WaitCursorGuard wait;
    ClearParams();
    confDataSet_->close();
    confDataSet_->open();

    bool result = true;
    for (const Key& k : Keys()) {
        const QString param = QString::fromLatin1(k.param);
        if (confDataSet_->locate(kParam, param)) {
            // Empty columns (NULL) read as an empty text or 0.
            if (k.isInt)
                *intField(k.param) = confDataSet_->isNull(kValInt) ? 0 : confDataSet_->asInt(kValInt);
            else
                *textField(k.param) = confDataSet_->isNull(kValStr) ? QString() : confDataSet_->asString(kValStr);
        } else if (k.required) {
            // The loop goes on, so the other properties are still filled. A row that exists with
            // NULL is not missing: REPRY then reads as an empty text, not as its default "S".
            result = false;
        } else if (std::strcmp(k.param, "REPENB") == 0) {
            RepertorioMeccanizzatoEnabled = QStringLiteral("N");
        } else if (std::strcmp(k.param, "REPND") == 0) {
            RepertorioNumDigits = 0;
        } else if (std::strcmp(k.param, "REPRY") == 0) {
            RepertorioYearRestart = QStringLiteral("S");
        }
    }
    // Defaults are remembered too, so a key without a row counts as known and unchanged at the
    // next save, which still creates its row.
    rememberLoaded();
    loadedComplete_ = result;
    return result;
}

bool TConfManager::LoadParamsOnce()
{
    if (!loaded_.isEmpty() && confDataSet_->readInCurrentTransaction())
        return loadedComplete_;
    return LoadParams();
}

QVariant TConfManager::memoryValue(const Key& k)
{
    return k.isInt ? QVariant(*intField(k.param)) : QVariant(*textField(k.param));
}

void TConfManager::setMemoryValue(const Key& k, const QVariant& v)
{
    if (k.isInt)
        *intField(k.param) = v.isNull() ? 0 : v.toInt();
    else
        *textField(k.param) = v.isNull() ? QString() : v.toString();
}

bool TConfManager::SaveParams()
{
    ui::WaitCursorGuard wait;
    conflicts_.clear();
    try {
        // Whatever is pending in the main transaction (a secretary created
        // from the authority dialog, for instance) is committed first, so
        // that a failure below undoes this save and nothing else.
        transaction_->commitRetaining();
        db::Database& database = transaction_->database();

        // Only the keys changed since they were loaded are written, and only
        // over the value they were loaded with: a value another workstation
        // saved meanwhile is never overwritten. Without a load every key is
        // written, as the values in memory are all the caller has.
        for (const Key& k : Keys()) {
            const QString param = QString::fromLatin1(k.param);
            const QString column = k.isInt ? kValInt : kValStr;
            const QVariant now = memoryValue(k);
            const bool known = loaded_.contains(param);
            const bool changed = !known || loaded_.value(param) != now;
            if (changed) {
                db::Query update(database, *transaction_);
                // Having the old value in the where clause makes check and write one statement.
                // coalesce is needed because NULL was loaded as 0 or an empty text: with VAL_INT
                // NULL, OLD is 0 and a change to 5 still matches the row.
                if (known) {
                    update.setSql(QStringLiteral("update CONF set %1 = :V where PARAM = :P and coalesce(%1, %2) = :OLD")
                                      .arg(column, k.isInt ? QStringLiteral("0") : QStringLiteral("''")));
                    update.bind(QStringLiteral("OLD"), loaded_.value(param));
                } else {
                    update.setSql(QStringLiteral("update CONF set %1 = :V where PARAM = :P").arg(column));
                }
                update.bind(QStringLiteral("V"), now).bind(QStringLiteral("P"), param);
                update.execute();
                if (update.affectedRows() > 0)
                    continue;
            }
            // The row is missing (it is created, so no value is silently
            // dropped), or it holds a value other than the one loaded.
            const std::vector<db::Row> rows =
                db::Query(database, *transaction_,
                          QStringLiteral("select coalesce(%1, %2) from CONF where PARAM = :P")
                              .arg(column, k.isInt ? QStringLiteral("0") : QStringLiteral("''")))
                    .bind(QStringLiteral("P"), param)
                    .fetchAll();
            // An unchanged key gets here too, but only to have a missing row created: if REPND had
            // no row, its default 0 is inserted now.
            if (rows.empty()) {
                db::Query::exec(database, *transaction_,
                                QStringLiteral("insert into CONF (PARAM, %1) values (:P, :V)").arg(column),
                                {{QStringLiteral("P"), param}, {QStringLiteral("V"), now}});
            } else if (changed && rows.front().at(0) != now) {
                // Equal values are no conflict. With 5 loaded and changed to 7, a stored 7 means
                // the other side made the same change, while a stored 6 is recorded. The loop
                // continues so that the warning can name all the keys concerned.
                conflicts_ << param;
            }
        }
        if (!conflicts_.isEmpty()) {
            // Updates of other keys may already have succeeded in this loop; the rollback takes
            // them back. The properties keep the user's edits and loaded_ keeps its old values.
            transaction_->rollbackRetaining();
            confDataSet_->close();
            dm_.ShowWarning(QStringLiteral("Dopo l'apertura, un'altra postazione ha modificato questi dati dell'ente:\r"
                                           "%1\r\rNessuna modifica è stata salvata. Riaprire i dati dell'ente per "
                                           "vedere i valori attuali e ripetere la modifica.")
                                .arg(conflicts_.join(QStringLiteral(", "))),
                            QStringLiteral("Attenzione"));
            return false;
        }
        // The keys this workstation left alone take the values stored now,
        // so the authority's party row and the next save start from them.
        const std::vector<db::Row> stored =
            db::Query(database, *transaction_, QStringLiteral("select PARAM, VAL_STR, VAL_INT from CONF")).fetchAll();
        // A property equal to its loaded value was not edited here, so it may take the stored one;
        // an edited property must keep what was just written. Index 1 is VAL_STR and 2 is VAL_INT,
        // in the order of the select above.
        for (const Key& k : Keys()) {
            const QString param = QString::fromLatin1(k.param);
            for (const db::Row& r : stored)
                if (r.at(0).toString() == param && loaded_.contains(param) && loaded_.value(param) == memoryValue(k))
                    setMemoryValue(k, r.at(k.isInt ? 2 : 1));
        }

        // This runs after the refresh because it builds the party row from the properties, and
        // before the commit so that CONF and SOGGETTI change together.
        if (!SaveEnteAsSoggetto()) {
            transaction_->rollbackRetaining();
            confDataSet_->close();
            return false;
        }
        transaction_->commitRetaining();
        confDataSet_->close();
        confDataSet_->open();
        rememberLoaded();
        return true;
    } catch (...) {
        // The pending edit is dropped before the rollback, and the rollback has its own try
        // because it can throw as well, for instance on a lost connection.
        cancelQuietly(confDataSet_);
        try {
            transaction_->rollbackRetaining();
        } catch (...) {
        }
        confDataSet_->close();
        return false;
    }
}

void TConfManager::rememberLoaded()
{
    loaded_.clear();
    for (const Key& k : Keys())
        loaded_.insert(QString::fromLatin1(k.param), memoryValue(k));
}

bool TConfManager::SaveEnteAsSoggetto()
{
    try {
        enteDataSet_->close();
        enteDataSet_->open();
        // With several ENTE rows only the first by SOGGETTO_ID is rewritten. TIPO_SOGGETTO is set
        // in both branches, as a new row would not be found by the set's query without it.
        if (!enteDataSet_->isEmpty()) {
            enteDataSet_->first();
            enteDataSet_->edit();
        } else {
            enteDataSet_->append();
        }
        enteDataSet_->setValue(QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("ENTE"));
        enteDataSet_->setValue(QStringLiteral("COD_FIS"), CodFis);
        enteDataSet_->setValue(QStringLiteral("RAG_SOC"), Denominazione);
        enteDataSet_->setValue(QStringLiteral("TIPO_DOMICILIO"), QStringLiteral("0"));
        enteDataSet_->setValue(QStringLiteral("CITTA_RESID"), Citta);
        enteDataSet_->setValue(QStringLiteral("PROV_RESID"), Prov);
        enteDataSet_->setValue(QStringLiteral("CAP_RESID"), Cap);
        enteDataSet_->setValue(QStringLiteral("INDIRIZZO_RESID"), Indirizzo);
        enteDataSet_->setValue(QStringLiteral("NUMERO_CIVICO_RESID"), Civico);
        enteDataSet_->post();
        return true;
    } catch (...) {
        cancelQuietly(enteDataSet_);
        return false;
    }
}

bool TConfManager::CheckEnteAsSoggetto()
{
    try {
        enteDataSet_->close();
        enteDataSet_->open();
        // An existing row is left as it is, even when it differs from the properties. If the read
        // fails the method gives up, since adding a row without knowing could make a second one.
        if (!enteDataSet_->isEmpty())
            return true;
    } catch (...) {
        return false;
    }
    // The row made here is committed at once: a user who quits before
    // anything else commits would otherwise lose it.
    try {
        if (SaveEnteAsSoggetto()) {
            transaction_->commitRetaining();
            return true;
        }
    } catch (...) {
    }
    try {
        transaction_->rollbackRetaining();
    } catch (...) {
    }
    return false;
}

} // namespace qrv
