/*
 * Describes the two navigation trees as plain data and decides, from a node's role, what selecting
 * it changes in the workspace. The loaders read kinds and offices from the database, and GestTree
 * takes those lists, so they run first. Kind and office nodes carry a TNodeInfo beside their role;
 * PlanWorkspace later reads the same pair back to fill one filter. The remaining functions compute
 * titles, visibility flags and status texts without touching the database.
 */
#include "shell/NavigationTrees.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"

#include <QGuiApplication>

namespace qrv {

namespace {

// The info member stays unset here; callers building a kind or office node fill it in afterwards.
NavNode node(NodeRole role, const QString& caption, bool expanded = false)
{
    NavNode n;
    n.role = role;
    n.caption = caption;
    n.expanded = expanded;
    return n;
}

// The id travels in the integer part and the string part stays empty, which is where officeOf
// looks for it. The same offices are listed under three groups, so the role alone tells which
// group, and thus which filter, a node belongs to.
void addOffices(NavNode& group, NodeRole role, const std::vector<Office>& offices)
{
    for (const Office& o : offices) {
        NavNode n = node(role, o.name);
        n.info = TNodeInfo{QString::fromLatin1(kNodeUfficio), QString(), o.id};
        group.children.push_back(std::move(n));
    }
}

// A missing info gives 0, the same value the office filters of WorkspaceStep start with.
int officeOf(const TNodeInfo* info) { return info ? info->val_int : 0; }

} // namespace

QString ApplicationTitle()
{
    // Qt falls back to the application name when no display name is set, so the literal is used
    // only when both are empty.
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("QRV") : name;
}

NavNode ArchiviTree(bool isAdmin, bool embedded)
{
    NavNode root = node(NodeRole::ArchRoot, QStringLiteral("Pannello di Amministrazione"), true);
    root.children.push_back(node(NodeRole::ArchUffici, QStringLiteral("Uffici"), true));
    // Both conditions must hold: an administrator on an embedded database gets five entries under
    // the root, one on a server gets six.
    if (isAdmin && !embedded)
        root.children.push_back(node(NodeRole::ArchUtenti, QStringLiteral("Utenti"), true));
    root.children.push_back(node(NodeRole::ArchTipAllegati, QStringLiteral("Tipologia allegati"), true));
    root.children.push_back(node(NodeRole::ArchBanche, QStringLiteral("Banche"), true));
    root.children.push_back(node(NodeRole::ArchSegretari, QStringLiteral("Segretari"), true));
    NavNode soggetti = node(NodeRole::ArchSoggetti, QStringLiteral("Anagrafica soggetti"), true);
    soggetti.children.push_back(node(NodeRole::ArchPrivati, QStringLiteral("Privati"), true));
    soggetti.children.push_back(node(NodeRole::ArchAziende, QStringLiteral("Aziende"), true));
    // The children are added before this move; anything appended to soggetti afterwards would not
    // reach the tree.
    root.children.push_back(std::move(soggetti));
    return root;
}

NavNode GestTree(const QString& title, const std::vector<ContractKind>& kinds, const std::vector<Office>& offices)
{
    NavNode root = node(NodeRole::GestRoot, title, true);

    // "Tutti i contratti" is expanded with all its descendants.
    NavNode contratti = node(NodeRole::GestContratti, QStringLiteral("Tutti i contratti"), true);
    for (const ContractKind& k : kinds) {
        NavNode n = node(NodeRole::GestKind, k.description, true);
        // The code goes into the string part, where PlanWorkspace reads it for a GestKind node;
        // the integer part is unused and stays 0.
        n.info = TNodeInfo{QString::fromLatin1(kNodeTipoContratto), k.code, 0};
        contratti.children.push_back(std::move(n));
    }
    NavNode uffici = node(NodeRole::GestUffici, QStringLiteral("Contratti degli Uffici"), true);
    addOffices(uffici, NodeRole::GestUfficiOffice, offices);
    // addOffices creates collapsed nodes, so they are opened here, before the group is moved into
    // its parent. The offices of the two groups further down stay collapsed.
    for (NavNode& o : uffici.children)
        o.expanded = true;
    contratti.children.push_back(std::move(uffici));
    contratti.children.push_back(node(NodeRole::GestAVCP, QStringLiteral("Contratti L.190/20012 (AVCP)"), true));
    contratti.children.push_back(node(NodeRole::GestAppalti, QStringLiteral("Contratti di Appalto"), true));
    root.children.push_back(std::move(contratti));

    NavNode modrr = node(NodeRole::GestModRR, QStringLiteral("Richieste Reg. (MOD. RR)"));
    addOffices(modrr, NodeRole::GestModRROffice, offices);
    root.children.push_back(std::move(modrr));

    NavNode plichi = node(NodeRole::GestPlichi, QStringLiteral("Plichi Reg. M.U.I. (XML)"));
    addOffices(plichi, NodeRole::GestPlichiOffice, offices);
    root.children.push_back(std::move(plichi));
    return root;
}

bool OfficesRestricted(int userId, const QString& profile)
{
    // An id of 0 or less is never restricted, whatever the profile. The comparison is
    // case-sensitive: user 7 with profile "a" or an empty profile is restricted, with "A" he is
    // not.
    return userId > 0 && profile != QLatin1String("A") && profile != QLatin1String("S");
}

std::vector<ContractKind> LoadContractKinds(db::DataSet& lookup)
{
    std::vector<ContractKind> kinds;
    // A lookup that is already open is read as it stands, without a refresh, and it is left open
    // afterwards.
    if (!lookup.isActive())
        lookup.open();
    for (int row = 0; row < lookup.recordCount(); ++row) {
        lookup.moveTo(row);
        kinds.push_back({lookup.asString(QStringLiteral("TIP_CONTRATTO_COD")),
                         lookup.asString(QStringLiteral("DESCRIZIONE"))});
    }
    // The loop moved the cursor of a data set that others may use too, so it goes back to the
    // first row, not to the row it stood on before. An empty set has no row to go to.
    if (!lookup.isEmpty())
        lookup.first();
    return kinds;
}

std::vector<Office> LoadOffices(db::Database& database, db::Transaction& transaction, int userId,
                                const QString& profile)
{
    // The condition must be appended before the ordering. Selecting through "in" keeps an office
    // to one row even if the user is linked to it twice.
    QString sql = QStringLiteral("select U.* from UFFICI U");
    const bool restricted = OfficesRestricted(userId, profile);
    if (restricted)
        sql += QStringLiteral(" where U.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU "
                              "where UU.UTENTE_ID = :UTENTE_ID)");
    sql += QStringLiteral(" order by U.DENOMINAZIONE");
    db::Query q(database, transaction, sql);
    // The parameter exists in the text only for a restricted user, so the same flag guards the
    // binding.
    if (restricted)
        q.bind(QStringLiteral("UTENTE_ID"), userId);
    q.execute();
    std::vector<Office> offices;
    while (q.next())
        offices.push_back({q.value(QStringLiteral("UFFICIO_ID")).toInt(),
                           q.value(QStringLiteral("DENOMINAZIONE")).toString()});
    return offices;
}

QString WindowForNode(NodeRole role)
{
    // There is no default branch, so a compiler can warn when a new role is left out. The roles
    // that break off at the end have no window and give an empty string.
    switch (role) {
    case NodeRole::GestRoot:
    case NodeRole::GestContratti:
    case NodeRole::GestKind:
    case NodeRole::GestUffici:
    case NodeRole::GestUfficiOffice:
    case NodeRole::GestAVCP:
    case NodeRole::GestAppalti:
        return QStringLiteral("frmContratti");
    case NodeRole::GestModRR:
    case NodeRole::GestModRROffice:
        return QStringLiteral("frmModRR");
    case NodeRole::GestPlichi:
    case NodeRole::GestPlichiOffice:
        return QStringLiteral("frmPlichiMUI_XML");
    case NodeRole::ArchUffici: return QStringLiteral("frmUffici");
    case NodeRole::ArchUtenti: return QStringLiteral("frmUtenti");
    case NodeRole::ArchTipAllegati: return QStringLiteral("frmTipAllegati");
    case NodeRole::ArchBanche: return QStringLiteral("frmBanche");
    case NodeRole::ArchSegretari: return QStringLiteral("frmSegretari");
    case NodeRole::ArchPrivati: return QStringLiteral("frmPrivati");
    case NodeRole::ArchAziende: return QStringLiteral("frmAziende");
    case NodeRole::None:
    case NodeRole::ArchRoot:
    case NodeRole::ArchSoggetti:
        break;
    }
    return {};
}

bool IsSharedWindowNode(NodeRole role)
{
    switch (role) {
    case NodeRole::GestRoot:
    case NodeRole::GestContratti:
    case NodeRole::GestKind:
    case NodeRole::GestUffici:
    case NodeRole::GestUfficiOffice:
    case NodeRole::GestAVCP:
    case NodeRole::GestAppalti:
    case NodeRole::GestModRR:
    case NodeRole::GestModRROffice:
    case NodeRole::GestPlichi:
    case NodeRole::GestPlichiOffice:
        return true;
    // A role added to the enumeration lands here without a warning and its window is never reused,
    // unless it is listed above.
    default:
        return false;
    }
}

// Fields a branch doesn't set keep their defaults, so the plan carries at most one filter and
// clears those of the node selected before once it is applied as a whole.
WorkspaceStep PlanWorkspace(NodeRole role, const TNodeInfo* info, const QString& caption,
                            const QString& dockedWindow)
{
    WorkspaceStep step;
    step.window = WindowForNode(role);
    // With "frmContratti" docked, selecting GestAVCP keeps it; with "frmBanche" docked, selecting
    // ArchBanche does not, because administration lists aren't shared.
    step.reuse = IsSharedWindowNode(role) && !dockedWindow.isEmpty() && dockedWindow == step.window;
    // The literal is one backslash: caption "Centro" gives "\Centro", appended only for the office
    // nodes of the next two branches.
    const QString suffix = QStringLiteral("\\") + caption;

    switch (role) {
    case NodeRole::GestModRR:
    case NodeRole::GestModRROffice: {
        const bool office = role == NodeRole::GestModRROffice;
        // The group node leaves the filter at 0 and the band text without a suffix.
        if (office)
            step.filterModRRUfficioID = officeOf(info);
        step.reopen = {QStringLiteral("IBttUtenti")};
        step.bandText = QStringLiteral("Gestione richieste reg. (MODRR)") + (office ? suffix : QString());
        step.openData = true;
        break;
    }
    case NodeRole::GestPlichi:
    case NodeRole::GestPlichiOffice: {
        const bool office = role == NodeRole::GestPlichiOffice;
        if (office)
            step.filterPlichiUfficioID = officeOf(info);
        step.reopen = {QStringLiteral("IBttUtenti"), QStringLiteral("IBttBanche")};
        step.handOverContract = true;
        step.bandText = QStringLiteral("Gestione plichi M.U.I. (XML)") + (office ? suffix : QString());
        step.openData = true;
        break;
    }
    case NodeRole::GestRoot:
    case NodeRole::GestContratti:
    case NodeRole::GestKind:
    case NodeRole::GestUffici:
    case NodeRole::GestAVCP:
    case NodeRole::GestAppalti:
        // Without info the kind filter stays empty, as for the other nodes of this branch.
        if (role == NodeRole::GestKind && info)
            step.filterTipoContratto = info->val_str;
        // For GestUffici the optional stays unset, which differs from a set but empty text: the
        // band is left alone.
        if (role != NodeRole::GestUffici)
            step.bandText = caption;
        step.setupPopupMenu = true;
        step.openData = true;
        break;
    case NodeRole::GestUfficiOffice:
        step.filterUfficioID = officeOf(info);
        step.bandText = QStringLiteral("Contratti\\") + caption;
        step.openData = true;
        break;
    // The administration nodes only name a data set to reopen; they set neither a band text nor
    // openData.
    case NodeRole::ArchUffici: step.reopen = {QStringLiteral("IBttUffici")}; break;
    case NodeRole::ArchUtenti: step.reopen = {QStringLiteral("IBttUtenti")}; break;
    case NodeRole::ArchTipAllegati: step.reopen = {QStringLiteral("IBttTipAllegati")}; break;
    case NodeRole::ArchBanche: step.reopen = {QStringLiteral("IBttBanche")}; break;
    case NodeRole::ArchSegretari: step.reopen = {QStringLiteral("IBttSegretari")}; break;
    case NodeRole::ArchPrivati: step.reopen = {QStringLiteral("IBttPrivati")}; break;
    case NodeRole::ArchAziende: step.reopen = {QStringLiteral("IBttAziende")}; break;
    case NodeRole::None:
    case NodeRole::ArchRoot:
    case NodeRole::ArchSoggetti:
        break;
    }
    return step;
}

QString BandHtml(const QString& text)
{
    return QStringLiteral("<p align=\"left\"><span style=\"font-size:9pt; font-weight:bold;\">%1</span></p>")
        .arg(text.toHtmlEscaped());
}

ProfileVisibility VisibilityForProfile(bool isAdmin)
{
    ProfileVisibility v;
    v.configVisible = isAdmin;
    v.configEnabled = isAdmin;
    v.archiviTabVisible = isAdmin;
    v.backupEnabled = isAdmin;
    v.backupButtonVisible = isAdmin;
    return v;
}

QStringList StatusBarTexts(const StatusBarInfo& info)
{
    // An embedded database ignores the configured server and path. With applicationDir "C:/QRV/"
    // the path shown is "C:/QRV/Database/QRV.FDB"; the slash must already be there.
    const QString server = info.embedded ? QStringLiteral("localhost*") : info.databaseServer;
    const QString path = info.embedded ? info.applicationDir + QStringLiteral("Database/QRV.FDB") : info.databasePath;
    // The position in the list is the panel number, so entries can't be dropped or reordered: 4 is
    // the user name, 6 the server, 8 the profile and 10 the database path.
    return {
        QStringLiteral("<span style=\"color:#000000;\"><b>%1</b></span>").arg(info.denominazione.toHtmlEscaped()),
        QString(),
        QString(),
        QStringLiteral("<b>Utente:</b>"),
        info.username.toHtmlEscaped(),
        QStringLiteral("<b>Server:</b>"),
        server.toHtmlEscaped(),
        QStringLiteral("<b>Profilo</b>:"),
        info.profilonome.toHtmlEscaped(),
        QStringLiteral("<b>DataBase:</b>"),
        path.toHtmlEscaped(),
    };
}

} // namespace qrv
