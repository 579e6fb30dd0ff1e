#pragma once
// How the commit of a save made from inside an editor ended. Editors whose
// work spans both databases commit before they close, so that a refused
// commit can leave them open.

namespace qrv {

enum class SaveCommit {
    Committed,  // everything the editor did is stored
    Kept,       // refused, nothing stored, all the work still pending: the editor stays open
    Lost,       // refused and rolled back: nothing of the edit is left to store
};

} // namespace qrv
