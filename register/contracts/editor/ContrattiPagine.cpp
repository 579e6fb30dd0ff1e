/*
 * Holds the decisions and data access behind the contract editor's detail pages, with no page
 * widgets of its own. The form data sets are registered with the data module on first use and
 * follow the contract data set; new forms are appended, given their defaults and posted in that
 * order. Failures reach the caller as return values: 0 for a form not posted, an empty optional
 * for an answer that could not be had, false for a deletion not done. The form dialogs are reached
 * through one shared set of hooks.
 */
#include "register/contracts/editor/ContrattiPagine.h"
#include "core/settings/ConfManager.h"
#include "core/util/MuiText.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/editor/ContrattiDettaglio.h"

#include <QDate>

namespace qrv {

namespace {

const QString kMod69Name = QStringLiteral("IBttMod69");
const QString kModF23Name = QStringLiteral("IBttModF23");
const QString kAllegatiMuiName = QStringLiteral("IBqrContrattiAllegatiMUI");

// Posts a row just appended with its defaults; its key, 0 (and the row
// cancelled) when the post failed.
int postNew(db::DataSet& ds)
{
    // Taken while the row is still the one being appended, so the result does not depend on where
    // the data set stands after the post.
    const int key = ds.asInt(ds.keyField());
    if (PostDataSet(&ds, true))
        return key;
    // Takes the data set out of insert state; otherwise the refused row would stay pending as the
    // current one.
    ds.cancel();
    return 0;
}

} // namespace

QString RichiedenteIndirizzo(const QString& indirizzo, const QString& numeroCivico)
{
    return numeroCivico.isEmpty() ? indirizzo : indirizzo + QStringLiteral(", ") + numeroCivico;
}

VerificaTesto VerificaTestoAttoMessage(const QString& testo)
{
    int lower = 0;
    int accented = 0;
    int special = 0;
    // True means that no forbidden character was found. The three counters are filled through
    // references and serve only the warning.
    if (CountTestoAttoChars(testo, lower, accented, special))
        return {QStringLiteral("Non sono stati rilevati caratteri non ammmessi. Il testo dell'atto è OK."), false};
    return {QStringLiteral("Sono stati rilevati le seguenti tipologie di caratteri non ammessi:\r"
                           "Numero occorrenze di caratteri minuscoli: %1\r"
                           "Numero occorrenze di caratteri accentati: %2\r"
                           "Nemro di occorrenze di caratteri speciali: %3")
                .arg(lower)
                .arg(accented)
                .arg(special),
            true};
}

QString TrasformaTestoAttoQuestion()
{
    return QStringLiteral("Trasformare i caratteri accentati nei relativi caratteri con apice (es. à->a', è->e', "
                          "é->e', ì->i', ò->o', ù->u'), i caratteri minuscoli nei relativi caratteri maiuscoli (es. "
                          "a->A...z->Z) e eliminare i caratteri speciali (es. |, £, €, ç, °, §, etc..)?");
}

std::optional<QString> NumeroRepertorioMeccanizzato(int anno)
{
    QString wrong;
    const QString numero = dm->GetNumRepertorio(anno, wrong);
    // A non-empty wrong reports register codes that are not numbers. The empty optional returned
    // then differs from an empty string, which is a valid answer without a number.
    if (!wrong.isEmpty()) {
        ui::showWarning(QStringLiteral("Il numero di repertorio non può essere meccanizzato perchè sono presenti "
                                       "codici non numerici."));
        return std::nullopt;
    }
    return numero;
}

QString TrasformatiText(int count) { return QStringLiteral("Sono stati trasformati %1 caratteri.").arg(count); }

QString AttachMenuCaption(const QString& descrizione, const QString& codiceMui)
{
    return codiceMui.isEmpty() ? descrizione : descrizione + QStringLiteral(" - Cod. M.U.I.: ") + codiceMui;
}

QList<AttachMenuItem> AttachMenuItems()
{
    QList<AttachMenuItem> items;
    for (const TipoAllegato& t : TipiAllegato()) {
        // Tested before appending, so the menu stops at exactly 50 entries: the 51st type ends the
        // loop.
        if (items.size() >= kMaxAttachMenuItems)
            break;
        items.append({t.id, AttachMenuCaption(t.descrizione, t.codiceMui.toString())});
    }
    return items;
}

std::optional<bool> SoggettoInNegozi(int contrattoSoggettoId)
{
    try {
        // The result has three states, and a plain if on the optional only tells whether the read
        // worked. An optional holding false, for a party in no deal, still tests as true, so
        // callers must check for a value first and then look at it.
        return db::Query::scalar(dm->Database, dm->Transaction,
                                 QStringLiteral("select count(*) from MUI_NEGOZI_DA where CONTRATTO_SOGGETTO_ID = :ID"),
                                 {{QStringLiteral("ID"), contrattoSoggettoId}})
                   .toInt() > 0;
    } catch (const std::exception& e) {
        qWarning("SoggettoInNegozi: %s", e.what());
        ui::showWarning(QStringLiteral("Errore durante la verifica dei negozi del soggetto."));
        return std::nullopt;
    }
}

QString SoggettoInNegoziText()
{
    return QStringLiteral("Il soggetto selezionato è indicato come dante o avente causa in un negozio della "
                          "sezione \"Registrazione e Liquidazione\" pertanto non può essere eliminato.\r"
                          "Rimuoverlo prima dai negozi.");
}

db::DataSet* Mod69DataSet()
{
    if (db::DataSet* ds = dm->dataSet(kMod69Name))
        return ds;
    return dm->addDataSet(kMod69Name,
                          QStringLiteral("select * from MOD69 where CONTRATTO_ID = :CONTRATTO_ID order by MOD69_ID"),
                          QStringLiteral("MOD69"), QStringLiteral("MOD69_ID"), dm->ContrattiDataSet());
}

db::DataSet* ModF23DataSet()
{
    if (db::DataSet* ds = dm->dataSet(kModF23Name))
        return ds;
    return dm->addDataSet(kModF23Name,
                          QStringLiteral("select * from MODF23 where CONTRATTO_ID = :CONTRATTO_ID order by MODF23_ID"),
                          QStringLiteral("MODF23"), QStringLiteral("MODF23_ID"), dm->ContrattiDataSet());
}

db::DataSet* ContrattiAllegatiMUIDataSet()
{
    if (db::DataSet* ds = dm->dataSet(kAllegatiMuiName))
        return ds;
    // No table or key name is given because each row is a group with a count, not one stored
    // record. Only attachments with FLAG_MUI 'S' are counted; those whose type is missing fall
    // into a group with a null code, for which CalcCodiceMui gives "99".
    return dm->addDataSet(
        kAllegatiMuiName,
        QStringLiteral("select TA.CODICE_MUI, TA.DESCRIZIONE, count(*) as NUM from CONTRATTI_ALLEGATI CA "
                       "left outer join TIP_ALLEGATI TA on TA.TIP_ALLEGATO_ID = CA.TIP_ALLEGATO_ID "
                       "where CA.CONTRATTO_ID = :CONTRATTO_ID and CA.FLAG_MUI = 'S' "
                       "group by TA.CODICE_MUI, TA.DESCRIZIONE order by TA.CODICE_MUI desc"),
        {}, {}, dm->ContrattiDataSet());
}

QString CalcCodiceMui(const QString& codiceMui)
{
    // Trimming serves the test only: a code of blanks becomes "99", while " A1" comes back with
    // its leading space.
    return codiceMui.trimmed().isEmpty() ? QStringLiteral("99") : codiceMui;
}

int AppendMod69(db::DataSet& mod69)
{
    // The row must exist in insert state before the defaults can be set on it, and they must be
    // set before postNew stores it.
    mod69.append();
    SetMod69Defaults(mod69);
    return postNew(mod69);
}

QList<QPair<QString, QString>> AdempimentiMod69()
{
    return {{QStringLiteral("REG"), QStringLiteral("Registrazione")},
            {QStringLiteral("PRO"), QStringLiteral("Proroga")},
            {QStringLiteral("CES"), QStringLiteral("Cessione")},
            {QStringLiteral("RIS"), QStringLiteral("Risoluzione")}};
}

QString AdempimentoMod69Text(const QString& code)
{
    for (const auto& [c, text] : AdempimentiMod69())
        if (c == code)
            return text;
    // Returning the code itself keeps a stored value outside the list visible to the user.
    return code;
}

void SetMod69Defaults(db::DataSet& mod69)
{
    // The office's details are copied into the form's own columns, as they stand in the settings
    // at this moment.
    const TConfManager& conf = *dm->ConfManager;
    mod69.setValue(QStringLiteral("UFF_REG_CODICE"), conf.UffRegCodice);
    mod69.setValue(QStringLiteral("UFF_REG_DENOM"), conf.UffRegDenominazione);
    mod69.setValue(QStringLiteral("UFF_REG_PROV"), conf.UffRegProv);
    mod69.setValue(QStringLiteral("USO_ABITATIVO"), QStringLiteral("N"));
    mod69.setValue(QStringLiteral("ADEMPIMENTO"), QStringLiteral("REG"));
    mod69.setValue(QStringLiteral("DATA_CREAZIONE"), QDate::currentDate());
}

int AppendModF23(db::DataSet& modF23)
{
    modF23.append();
    SetModF23Defaults(modF23);
    return postNew(modF23);
}

void SetModF23Defaults(db::DataSet& modF23)
{
    // Sets values only; posting is left to the caller, as AppendModF23 does through postNew.
    modF23.setValue(QStringLiteral("DATA_CREAZIONE"), QDate::currentDate());
    modF23.setValue(QStringLiteral("CAUSALE"), QStringLiteral("RP"));
}

bool DeleteModF23(db::DataSet& modF23)
{
    // With no current form there is nothing to delete, and the caller gets the same false as for a
    // failed deletion.
    if (!modF23.isActive() || modF23.isEmpty())
        return false;
    // Read before anything is deleted, since both the tax-line delete and the repositioning after
    // a failure need it.
    const QVariant key = modF23.value(QStringLiteral("MODF23_ID"));
    try {
        // The tax lines and the form go together or not at all.
        db::Savepoint sp(modF23.database(), modF23.transaction());
        // The tax lines go first because they refer to the form by its MODF23_ID; the form itself
        // is then removed through the data set, which keeps its rows current.
        db::Query::exec(modF23.database(), modF23.transaction(),
                        QStringLiteral("delete from MODF23_TRIBUTI where MODF23_ID = :ID"), {{QStringLiteral("ID"), key}});
        modF23.remove();
        // Reached only when both deletions went through; an exception from either skips it.
        sp.release();
        return true;
    } catch (const std::exception& e) {
        qWarning("DeleteModF23: %s", e.what());
        // After a failure the rows in memory may no longer match the table, so they are read again
        // and the cursor is put back on the form the user had selected.
        modF23.close();
        modF23.open();
        modF23.locateKey(key);
        return false;
    }
}

ContrattiModelliHooks& contrattiModelliHooks()
{
    // Created on the first call and shared by all later ones. Each hook is empty until the program
    // sets it, and calling an empty std::function throws, so a caller must test it first.
    static ContrattiModelliHooks hooks;
    return hooks;
}

} // namespace qrv
