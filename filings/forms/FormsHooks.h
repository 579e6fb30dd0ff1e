#pragma once
// Hands the form dialogs (Mod. 69 with its receipt, F23) to the contract
// editor, which lives below the filings.

namespace qrv {
void InstallFormsHooks();
}
