/*
 * Stores three lambdas in the hook table returned by contrattiModelliHooks(), so the contract
 * editor reaches these dialogs through that table; run InstallFormsHooks() before the editor needs
 * them.
 */
#include "filings/forms/FormsHooks.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/TdlgMod69Reg.h"
#include "register/contracts/editor/ContrattiPagine.h"

namespace qrv {

void InstallFormsHooks()
{
    ContrattiModelliHooks& h = contrattiModelliHooks();
    h.editMod69 = [](bool nuovo, QWidget* parent) { return EditMod69(nuovo, parent); };
    h.registrazioneMod69 = [](QWidget* parent) { return EditMod69Registration(parent); };
    h.editModF23 = [](bool nuovo, QWidget* parent) { return EditModF23(nuovo, parent); };
}

} // namespace qrv
