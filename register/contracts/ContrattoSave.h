#pragma once
// How the commit of a contract's save ended, as the list tells the editor.

namespace qrv {

enum class ContrattoSaveCommit {
    Committed,  // the contract and its documents are stored
    Kept,       // refused, nothing stored, all the work still pending: the editor stays open
    Lost,       // refused and rolled back: nothing of the edit is left to store
};

} // namespace qrv
