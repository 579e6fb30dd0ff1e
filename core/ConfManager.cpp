/*
 * Moves the authority's settings between the object's fields and a table with one row per
 * parameter. Keys() drives clearing, loading and saving: a key's name finds its row and, through
 * textField or intField, the field that holds its value. Saving also copies the name, tax code and
 * address into the "ENTE" row of SOGGETTI, and one commit covers both tables. The check for that
 * row builds it from the same fields, so they have to be loaded first.
 */
#include "core/ConfManager.h"
#include "core/Tdm.h"
#include "core/db/DataSet.h"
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
    // Called from catch blocks: an exception escaping here would skip the rollback that follows in
    // SaveParams.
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
    // The pointer is taken as it stands now, so dm_.IBttConf has to be set before this object is
    // built.
    BindCtrls(&dm_.Transaction, dm_.IBttConf, nullptr);
}

TConfManager::~TConfManager() = default;

// enteDataSet_ is not rebound here. SaveParams commits both tables together only while
// ATransaction is the one that set works in too.
void TConfManager::BindCtrls(db::Transaction* ATransaction, db::DataSet* AConfDataSet, void* AFormData)
{
    transaction_ = ATransaction;
    confDataSet_ = AConfDataSet;
    formData_ = AFormData;
}

const std::vector<TConfManager::Key>& TConfManager::Keys()
{
    // The flags are isInt, then required. A key with isInt needs an entry in intField's table, any
    // other key one in textField's, because callers use the returned pointer unchecked.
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

// Returns the address of this object's own field, so writing through it changes the setting:
// textField("CAP") gives &Cap. Null for a name not in the table.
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

void TConfManager::ClearParams()
{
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
    // Cleared first, so that a parameter whose row is gone does not keep its former value.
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
            // The loop goes on: with only the TEL row missing, Tel stays empty, the other fields
            // are loaded and the result is false. A row that exists with a NULL value does not
            // count as missing.
            result = false;
        } else if (std::strcmp(k.param, "REPENB") == 0) {
            // The defaults here and below stand for a missing row only. A REPENB row holding NULL
            // gives an empty text, not "N".
            RepertorioMeccanizzatoEnabled = QStringLiteral("N");
        } else if (std::strcmp(k.param, "REPND") == 0) {
            RepertorioNumDigits = 0;
        } else if (std::strcmp(k.param, "REPRY") == 0) {
            RepertorioYearRestart = QStringLiteral("S");
        }
    }
    return result;
}

// Writes every key's field to its row, all or nothing. On failure the database goes back to the
// commit made at the start, while the fields keep their new values.
bool TConfManager::SaveParams()
{
    ui::WaitCursorGuard wait;
    try {
        // Whatever is pending in the main transaction (a secretary created
        // from the authority dialog, for instance) is committed first, so
        // that a failure below undoes this save and nothing else.
        transaction_->commitRetaining();
        confDataSet_->close();
        confDataSet_->open();

        for (const Key& k : Keys()) {
            const QString param = QString::fromLatin1(k.param);
            if (confDataSet_->locate(kParam, param)) {
                confDataSet_->edit();
            } else {
                // A missing row is created, so no value is silently dropped.
                confDataSet_->append();
                confDataSet_->setValue(kParam, param);
            }
            // Only the column matching the key's type is written; the other one keeps what it had.
            if (k.isInt)
                confDataSet_->setValue(kValInt, *intField(k.param));
            else
                confDataSet_->setValue(kValStr, *textField(k.param));
            confDataSet_->post();
        }

        // SaveEnteAsSoggetto reports failure by its result and does not throw. The rollback then
        // also undoes the parameter rows posted above.
        if (!SaveEnteAsSoggetto()) {
            transaction_->rollbackRetaining();
            confDataSet_->close();
            return false;
        }
        transaction_->commitRetaining();
        return true;
    } catch (...) {
        // The row left in edit or insert is dropped before the rollback, and an error in either
        // step still leads to the false result.
        cancelQuietly(confDataSet_);
        try {
            transaction_->rollbackRetaining();
        } catch (...) {
        }
        confDataSet_->close();
        return false;
    }
}

// Posts without committing: the caller commits or rolls back.
bool TConfManager::SaveEnteAsSoggetto()
{
    try {
        enteDataSet_->close();
        enteDataSet_->open();
        if (!enteDataSet_->isEmpty()) {
            // The lowest SOGGETTO_ID is the one updated: with "ENTE" rows 7 and 12, row 7 changes
            // and row 12 stays as it is.
            enteDataSet_->first();
            enteDataSet_->edit();
        } else {
            enteDataSet_->append();
        }
        // Needed on an appended row: the query selects by this value, and without it the next call
        // would find nothing and append another.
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

// Makes sure an "ENTE" row exists. One already there is left untouched, even if its values differ
// from the fields, and a failed read returns false without writing.
bool TConfManager::CheckEnteAsSoggetto()
{
    try {
        enteDataSet_->close();
        enteDataSet_->open();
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
        // Like the commit above, this acts on the whole bound transaction, including other work
        // still pending in it.
        transaction_->rollbackRetaining();
    } catch (...) {
    }
    return false;
}

} // namespace qrv
