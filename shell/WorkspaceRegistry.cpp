/*
 * Maps window names to factories and hooks, and creates the list windows from them. The first call
 * of instance() builds the registry through RegisterListWindows, which also installs the hooks
 * between the contract, forms and print code; those hooks are therefore not in place before that
 * call. Every lookup goes through find, so has() and create() agree on what counts as registered.
 */
#include "shell/WorkspaceRegistry.h"

// The headers of the registered list windows.
#include "filings/forms/FormsHooks.h"
#include "filings/forms/TfrmModRR.h"
#include "filings/forms/print/PDFReports.h"
#include "filings/mui/TfrmPlichiMUI_XML.h"
#include "register/registry/TfrmAziende.h"
#include "register/registry/TfrmBanche.h"
#include "register/contracts/list/TfrmContratti.h"
#include "register/registry/TfrmPrivati.h"
#include "register/registry/TfrmSegretari.h"
#include "register/registry/TfrmTipAllegati.h"
#include "register/registry/TfrmUffici.h"
#include "shell/TfrmUtenti.h"

namespace qrv {

void RegisterListWindows(WorkspaceRegistry& registry)
{
    registry.add<TfrmContratti>(QStringLiteral("frmContratti"));
    registry.add<TfrmUffici>(QStringLiteral("frmUffici"));
    registry.add<TfrmUtenti>(QStringLiteral("frmUtenti"));
    registry.add<TfrmPrivati>(QStringLiteral("frmPrivati"));
    registry.add<TfrmAziende>(QStringLiteral("frmAziende"));
    registry.add<TfrmSegretari>(QStringLiteral("frmSegretari"));
    registry.add<TfrmBanche>(QStringLiteral("frmBanche"));
    registry.add<TfrmTipAllegati>(QStringLiteral("frmTipAllegati"));
    registry.add<TfrmPlichiMUI_XML>(QStringLiteral("frmPlichiMUI_XML"));
    registry.add<TfrmModRR>(QStringLiteral("frmModRR"));
    // A contract held by an envelope is not deleted from the contract list.
    InstallPlichiContrattiGuard();
    // The contract editor's Mod. 69 and F23 pages open the forms' dialogs.
    InstallFormsHooks();
    InstallPrintHooks();
}

WorkspaceRegistry& WorkspaceRegistry::instance()
{
    // The static is filled once, on the first call. RegisterListWindows must work on the registry
    // it is given: calling instance() from inside it would re-enter this unfinished
    // initialisation, which is undefined behaviour.
    static WorkspaceRegistry registry = [] {
        WorkspaceRegistry r;
        RegisterListWindows(r);
        return r;
    }();
    return registry;
}

// A second entry under the same name replaces the first.
void WorkspaceRegistry::add(const QString& name, Entry entry) { entries_[name] = std::move(entry); }

void WorkspaceRegistry::remove(const QString& name) { entries_.erase(name); }

bool WorkspaceRegistry::has(const QString& name) const { return find(name) != nullptr; }

const WorkspaceRegistry::Entry* WorkspaceRegistry::find(const QString& name) const
{
    auto it = entries_.find(name);
    // An entry whose create is empty counts as not registered, though names() still lists it. The
    // pointer stays valid while other names are added, but not after this one is removed.
    return it == entries_.end() || !it->second.create ? nullptr : &it->second;
}

QStringList WorkspaceRegistry::names() const
{
    QStringList out;
    for (const auto& [name, entry] : entries_)
        out << name;
    return out;
}

ui::ListFrame* WorkspaceRegistry::create(const QString& name, QWidget* parent) const
{
    const Entry* e = find(name);
    if (!e)
        return nullptr;
    ui::ListFrame* frame = e->create(parent);
    if (frame && frame->objectName() != name)
        frame->setObjectName(name);
    return frame;
}

} // namespace qrv
