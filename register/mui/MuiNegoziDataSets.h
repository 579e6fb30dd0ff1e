#pragma once
// The data sets of a contract's M.U.I. deal structure on the main
// connection, each following its master through its select parameter, so a
// row appended under a master takes the master's key by itself:
//   IBttContratti > IBttContrattiMuiGruppiNegozi (CONTRATTO_ID)
//     > IBttContrattiMuiNegozi (MUI_GRUPPI_NEGOZI_ID)
//       > IBttContrattiMuiNegozi_D_Causa, IBttContrattiMuiNegozi_A_Causa,
//         IBttContrattiMuiNegoziTass (MUI_NEGOZIO_ID)
// The data module keeps them by name; the first call creates them.

#include <QString>

namespace qrv {

namespace db {
class DataSet;
}

// The deal groups of the contract, by CODICE_PROGR.
db::DataSet* MuiGruppiNegoziDataSet();
// The deals of the current group, with LK_NEGOZIO_DESCR.
db::DataSet* MuiNegoziDataSet();
// The danti ("D") or aventi ("A") causa of the current deal, with the
// party's LK_SOGGETTO (surname or name) and LK_SOGGETTO_NOME.
db::DataSet* MuiNegoziDaDataSet(const QString& tipoDa);
// The tax lines of the current deal, with LK_TRIBUTO_DESCR.
db::DataSet* MuiNegoziTassDataSet();

// Creates all of them (the contract's details reopen them by name).
void EnsureMuiNegoziDataSets();

} // namespace qrv
