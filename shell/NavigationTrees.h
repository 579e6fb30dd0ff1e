#pragma once
// What the navigation trees hold and what selecting one of their nodes does
// to the workspace, as plain functions: the main window only turns these
// descriptions into tree items and windows.

#include "core/dm/TNodeInfo.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qrv {

namespace db {
class DataSet;
class Database;
class Transaction;
} // namespace db

// Every kind of node of both trees.
enum class NodeRole {
    None,
    // administration tree
    ArchRoot,
    ArchUffici,
    ArchUtenti,
    ArchTipAllegati,
    ArchBanche,
    ArchSegretari,
    ArchSoggetti,
    ArchPrivati,
    ArchAziende,
    // contract-management tree
    GestRoot,
    GestContratti,
    GestKind,            // a contract kind under "Tutti i contratti"
    GestUffici,          // "Contratti degli Uffici"
    GestUfficiOffice,    // an office under "Contratti degli Uffici"
    GestAVCP,
    GestAppalti,
    GestModRR,
    GestModRROffice,
    GestPlichi,
    GestPlichiOffice,
};

// One node of a tree as it is to be built.
struct NavNode {
    NodeRole role = NodeRole::None;
    QString caption;
    std::optional<TNodeInfo> info;  // dynamic nodes only
    bool expanded = false;
    std::vector<NavNode> children;
};

struct ContractKind {
    QString code;         // TIP_CONTRATTO_COD
    QString description;  // DESCRIZIONE
};

struct Office {
    int id = 0;           // UFFICIO_ID
    QString name;         // DENOMINAZIONE
};

// The program's title: the application's display name ("QRV" when unset).
QString ApplicationTitle();

// The administration tree; "Utenti" only for an administrator on a server.
NavNode ArchiviTree(bool isAdmin, bool embedded);

// The contract-management tree with the given kinds (in lookup order) and
// the offices listed under each of its three office groups.
NavNode GestTree(const QString& title, const std::vector<ContractKind>& kinds, const std::vector<Office>& offices);

// True when the user sees only the offices linked to him: a logged user of a
// profile other than "A" and "S".
bool OfficesRestricted(int userId, const QString& profile);

// The kinds of the data module's contract-kind lookup, as it is ordered.
std::vector<ContractKind> LoadContractKinds(db::DataSet& lookup);

// The offices a user sees, ordered by name.
std::vector<Office> LoadOffices(db::Database& database, db::Transaction& transaction, int userId,
                                const QString& profile);

// --- workspace

// The list window a node needs: "frmContratti", "frmModRR",
// "frmPlichiMUI_XML", the administration lists, or empty for none.
QString WindowForNode(NodeRole role);

// True for the nodes whose list window stays docked when it already serves them.
bool IsSharedWindowNode(NodeRole role);

// What selecting a node does to the workspace and the shared filters.
struct WorkspaceStep {
    QString window;              // the list window the node needs; empty: the idle window
    bool reuse = false;          // the docked window stays (it serves the node too)
    QString filterTipoContratto;
    int filterUfficioID = 0;
    int filterModRRUfficioID = 0;
    int filterPlichiUfficioID = 0;
    std::optional<QString> bandText;  // plain text of the title band; empty: the band keeps its text
    QStringList reopen;          // shared data sets closed and reopened first, in order
    bool setupPopupMenu = false; // the contracts list sets up its new-contract menu for the kind
    bool handOverContract = false;  // the envelope list receives the requested contract
    bool openData = false;       // the list reopens its data with the filters

    bool operator==(const WorkspaceStep&) const = default;
};

// dockedWindow: name of the docked window ("" when none).
WorkspaceStep PlanWorkspace(NodeRole role, const TNodeInfo* info, const QString& caption,
                            const QString& dockedWindow);

// The title band's HTML: bold text of size 9 in a left-aligned paragraph;
// the text is escaped.
QString BandHtml(const QString& text);

// --- profile and status bar

// What the logged user's profile shows of the administrators' entries.
struct ProfileVisibility {
    bool configVisible = false;       // "Impostazioni dati Ente" and its separators
    bool configEnabled = false;
    bool archiviTabVisible = false;   // the administration panel's tab
    bool backupEnabled = false;       // "Backup database"
    bool backupButtonVisible = false;

    bool operator==(const ProfileVisibility&) const = default;
};
ProfileVisibility VisibilityForProfile(bool isAdmin);

struct StatusBarInfo {
    QString denominazione;   // the authority's name
    QString username;
    QString profilonome;
    QString databaseServer;
    QString databasePath;
    QString applicationDir;  // with its trailing "/"
    bool embedded = false;
};

// The eleven panels' HTML; panels 1 and 2 (date and time) are empty, the
// status bar shows them itself. Values are escaped.
QStringList StatusBarTexts(const StatusBarInfo& info);

} // namespace qrv
