/*
 * Creates on demand the linked data sets for a contract's deal groups, deals, parties and tax
 * lines. Each function passes its fixed name, query, table, key and master to one helper, which
 * reuses the set if the data module already has it. The master is obtained by calling its own
 * function, so asking for a set low in the chain also creates those above it. Nothing is opened
 * here; that is left to the callers.
 */
#include "register/mui/MuiNegoziDataSets.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"

namespace qrv {

namespace {

// The name alone decides: once a set exists, the query, table, key and master passed in later
// calls are ignored. All callers therefore share one set and its current row.
db::DataSet* named(const QString& name, const QString& sql, const QString& table, const QString& key,
                   db::DataSet* master)
{
    if (db::DataSet* ds = dm->dataSet(name))
        return ds;
    return dm->addDataSet(name, sql, table, key, master);
}

} // namespace

db::DataSet* MuiGruppiNegoziDataSet()
{
    // The second sort key keeps a fixed order between groups with the same CODICE_PROGR.
    return named(QStringLiteral("IBttContrattiMuiGruppiNegozi"),
                 QStringLiteral("select G.* from MUI_GRUPPI_NEGOZI G where G.CONTRATTO_ID = :CONTRATTO_ID "
                                "order by G.CODICE_PROGR, G.MUI_GRUPPI_NEGOZI_ID"),
                 QStringLiteral("MUI_GRUPPI_NEGOZI"), QStringLiteral("MUI_GRUPPI_NEGOZI_ID"), dm->ContrattiDataSet());
}

db::DataSet* MuiNegoziDataSet()
{
    // The outer join keeps a deal whose code is null or not in the table; its LK_NEGOZIO_DESCR is
    // then null.
    return named(QStringLiteral("IBttContrattiMuiNegozi"),
                 QStringLiteral("select N.*, T.DESCRIZIONE as LK_NEGOZIO_DESCR from MUI_NEGOZI N "
                                "left outer join TAB_CODICI_NEGOZIO T on T.CODICE = N.CODICE_NEGOZIO "
                                "where N.MUI_GRUPPI_NEGOZI_ID = :MUI_GRUPPI_NEGOZI_ID order by N.MUI_NEGOZIO_ID"),
                 QStringLiteral("MUI_NEGOZI"), QStringLiteral("MUI_NEGOZIO_ID"), MuiGruppiNegoziDataSet());
}

db::DataSet* MuiNegoziDaDataSet(const QString& tipoDa)
{
    // Anything other than an exact "D" is taken as "A". Each letter needs its own set name,
    // because the letter is fixed in the query when the set is created.
    const bool danti = tipoDa == QLatin1String("D");
    // The kind is one of two fixed letters, written into the text here.
    return named(danti ? QStringLiteral("IBttContrattiMuiNegozi_D_Causa")
                       : QStringLiteral("IBttContrattiMuiNegozi_A_Causa"),
                 QStringLiteral("select DA.*, S.RAG_SOC as LK_SOGGETTO, S.NOME as LK_SOGGETTO_NOME "
                                "from MUI_NEGOZI_DA DA "
                                "left outer join CONTRATTI_SOGGETTI CS "
                                "on CS.CONTRATTO_SOGGETTO_ID = DA.CONTRATTO_SOGGETTO_ID "
                                "left outer join SOGGETTI S on S.SOGGETTO_ID = CS.SOGGETTO_ID "
                                "where DA.MUI_NEGOZIO_ID = :MUI_NEGOZIO_ID and DA.TIPO_DA = '%1' "
                                "order by DA.MUI_NEGOZI_DA_ID")
                     .arg(danti ? QLatin1Char('D') : QLatin1Char('A')),
                 QStringLiteral("MUI_NEGOZI_DA"), QStringLiteral("MUI_NEGOZI_DA_ID"), MuiNegoziDataSet());
}

db::DataSet* MuiNegoziTassDataSet()
{
    // As with the deals, a tax line with an unknown code still appears, with a null description.
    return named(QStringLiteral("IBttContrattiMuiNegoziTass"),
                 QStringLiteral("select T.*, TR.DESCRIZIONE as LK_TRIBUTO_DESCR from MUI_NEGOZI_TASS T "
                                "left outer join TAB_MUI_TRIBUTI TR on TR.CODICE = T.CODICE_TRIBUTO "
                                "where T.MUI_NEGOZIO_ID = :MUI_NEGOZIO_ID order by T.MUI_NEGOZI_TASS_ID"),
                 QStringLiteral("MUI_NEGOZI_TASS"), QStringLiteral("MUI_NEGOZI_TASS_ID"), MuiNegoziDataSet());
}

void EnsureMuiNegoziDataSets()
{
    // This first call also creates the group and deal sets, as masters of the one it asks for.
    MuiNegoziDaDataSet(QStringLiteral("D"));
    MuiNegoziDaDataSet(QStringLiteral("A"));
    MuiNegoziTassDataSet();
}

} // namespace qrv
