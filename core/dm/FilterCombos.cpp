/*
 * Fills the filter combo boxes and reads back what the user chose in them. Boxes filled from the
 * database keep a code or id as item data, which the matching getter reads through selectedData;
 * the state boxes keep none, and their getters turn the position into a code through stateAt. The
 * user and office lists also depend on the logged user's profile, so they must be filled after the
 * login, with dm already created.
 */
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStringList>

namespace qrv {

namespace {

QVariant selectedData(const QComboBox* combo)
{
    // currentIndex is -1 when the box is empty or nothing is selected.
    if (!combo || combo->currentIndex() < 0)
        return {};
    // The first item was added without data, so it yields an invalid QVariant, which the getters
    // turn into an empty string or 0.
    return combo->itemData(combo->currentIndex());
}

void fillFixed(QComboBox* combo, const QStringList& items)
{
    // Held until the function returns, because clearing, adding the first item and setting the
    // index can each change the current index. Code that depends on the selection has to be
    // refreshed by the caller.
    const QSignalBlocker block(combo);
    ClearComboObjects(combo);
    combo->addItems(items);
    combo->setCurrentIndex(0);
}

QString stateAt(const QComboBox* combo, const QStringList& codes)
{
    if (!combo)
        return {};
    const int i = combo->currentIndex();
    // Position 0 is the filter's title, so codes are shifted by one: with B, P, C, index 2 gives
    // codes.at(1), "P". Index 0, -1 or one past the list gives an empty string.
    return (i >= 1 && i <= codes.size()) ? codes.at(i - 1) : QString();
}

} // namespace

void ClearComboObjects(QComboBox* combo)
{
    if (combo)
        combo->clear();
}

void FillComboTipologia(QComboBox* combo)
{
    const QSignalBlocker block(combo);
    ClearComboObjects(combo);
    combo->addItem(QStringLiteral("<Filtro Tipologia Atto>"));
    db::Query q(dm->Database, dm->Transaction, QStringLiteral("select * from TIP_CONTRATTI order by DESCRIZIONE"));
    q.execute();
    while (q.next())
        combo->addItem(q.value(QStringLiteral("DESCRIZIONE")).toString(),
                       q.value(QStringLiteral("TIP_CONTRATTO_COD")).toString());
    combo->setCurrentIndex(0);
}

QString GetSelectedTipologia(const QComboBox* combo)
{
    const QVariant v = selectedData(combo);
    return v.isValid() ? v.toString() : QString();
}

void FillComboUtenti(QComboBox* combo, bool fromLogin)
{
    const QSignalBlocker block(combo);
    ClearComboObjects(combo);
    combo->addItem(QStringLiteral("<Filtro Utente>"));
    // Stays 0, the "no filter" item, when FilterUtenteID is 0 or its user is not among those
    // listed.
    int selected = 0;
    const auto add = [&](int id, const QString& cognome, const QString& nome, const QString& username) {
        combo->addItem(QStringLiteral("%1 %2 (%3)").arg(cognome, nome, username), id);
        // The item just added is the last one, so its index is count() - 1: the third user makes
        // the count 4 and is selected as 3.
        if (FilterUtenteID != 0 && id == FilterUtenteID)
            selected = combo->count() - 1;
    };
    // Every user, as the users' look-up read them at the login (by name),
    // when the transaction has not ended since: nothing read again.
    db::DataSet* users = dm->IBttUtenti;
    // The shared look-up holds users of every profile and office, so a manager always goes through
    // the restricted query below.
    if (fromLogin && !dm->IsDirig() && users && users->readInCurrentTransaction()) {
        const int id = users->fieldIndex(QStringLiteral("UTENTE_ID"));
        const int cognome = users->fieldIndex(QStringLiteral("COGNOME"));
        const int nome = users->fieldIndex(QStringLiteral("NOME"));
        const int username = users->fieldIndex(QStringLiteral("USERNAME"));
        for (int r = 0; r < users->recordCount(); ++r)
            add(users->valueAt(r, id).toInt(), users->valueAt(r, cognome).toString(),
                users->valueAt(r, nome).toString(), users->valueAt(r, username).toString());
        combo->setCurrentIndex(selected);
        return;
    }
    QString sql = QStringLiteral("select U.* from UTENTI U ");
    QVariantMap params;
    // With exists, an operator who shares two offices with the manager is still listed once; a
    // plain join would repeat him.
    if (dm->IsDirig()) {
        // A manager filters only among the operators of his own offices.
        sql += QStringLiteral("where U.PROFILO = :PROFILO and exists (select 1 from UTENTI_UFFICI A "
                              "join UTENTI_UFFICI B on B.UFFICIO_ID = A.UFFICIO_ID "
                              "where A.UTENTE_ID = U.UTENTE_ID and B.UTENTE_ID = :UTENTE_ID) ");
        params[QStringLiteral("PROFILO")] = QStringLiteral("O");
        params[QStringLiteral("UTENTE_ID")] = UserLogged.user_id;
    }
    sql += QStringLiteral("order by U.COGNOME, U.NOME");
    db::Query q(dm->Database, dm->Transaction, sql);
    // Binds nothing for other profiles, whose statement has no parameters.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        q.bind(it.key(), it.value());
    q.execute();
    while (q.next())
        add(q.value(QStringLiteral("UTENTE_ID")).toInt(), q.value(QStringLiteral("COGNOME")).toString(),
            q.value(QStringLiteral("NOME")).toString(), q.value(QStringLiteral("USERNAME")).toString());
    combo->setCurrentIndex(selected);
}

int GetSelectedUtenteID(const QComboBox* combo)
{
    // Decided before the box is looked at, so for these profiles it may be null or not yet filled.
    if (UserLogged.profilo == QLatin1String("O") || UserLogged.profilo == QLatin1String("D"))
        return UserLogged.user_id;
    const QVariant v = selectedData(combo);
    return v.isValid() ? v.toInt() : 0;
}

void FillComboUffici(QComboBox* combo, const QString& firstItemText)
{
    const QSignalBlocker block(combo);
    ClearComboObjects(combo);
    combo->addItem(firstItemText);
    // The same rule as Tdm::OpenUfficiLookup, so keep the two in step. With no logged user (id 0)
    // every office is listed.
    const bool ownOnly = UserLogged.user_id > 0 && UserLogged.profilo != QLatin1String("A") &&
                         UserLogged.profilo != QLatin1String("S");
    QString sql = QStringLiteral("select U.* from UFFICI U ");
    if (ownOnly)
        sql += QStringLiteral("where U.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU "
                              "where UU.UTENTE_ID = :UTENTE_ID) ");
    sql += QStringLiteral("order by U.DENOMINAZIONE");
    db::Query q(dm->Database, dm->Transaction, sql);
    // Bound under the same condition that put :UTENTE_ID into the statement.
    if (ownOnly)
        q.bind(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
    q.execute();
    while (q.next())
        combo->addItem(q.value(QStringLiteral("DENOMINAZIONE")).toString(),
                       q.value(QStringLiteral("UFFICIO_ID")).toInt());
    combo->setCurrentIndex(0);
}

int GetSelectedUfficioID(const QComboBox* combo)
{
    const QVariant v = selectedData(combo);
    return v.isValid() ? v.toInt() : 0;
}

void FillComboStati(QComboBox* combo)
{
    // The order of these items must match the codes in GetSelectedStato, since only the position
    // links them.
    fillFixed(combo, {QStringLiteral("<Filtro Stato>"), QStringLiteral("Bozze"), QStringLiteral("Pronti"),
                      QStringLiteral("Completati")});
}

QString GetSelectedStato(const QComboBox* combo)
{
    return stateAt(combo, {QStringLiteral("B"), QStringLiteral("P"), QStringLiteral("C")});
}

void FillComboStatiModRR(QComboBox* combo)
{
    fillFixed(combo, {QStringLiteral("<Filtro Stato>"), QStringLiteral("Bozze"), QStringLiteral("Completati")});
}

void FillComboStatiPlichi(QComboBox* combo) { FillComboStatiModRR(combo); }

// Pairs with the two-state boxes only: index 2 means "C" here but "P" in a box filled by
// FillComboStati.
QString GetSelectedStatoBC(const QComboBox* combo)
{
    return stateAt(combo, {QStringLiteral("B"), QStringLiteral("C")});
}

} // namespace qrv
