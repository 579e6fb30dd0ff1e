#pragma once
// The four documents a contract keeps in its own row (the file slots): what
// the editor decides about them apart from its widgets, the work other
// parts of the program do for it (signing, deed-text normalisation), and
// the safe hand-over of a stored document to the desktop.

#include <QString>
#include <QStringList>
#include <functional>

namespace qrv {

// --- the slots

struct FileSlot {
    const char* prefix;  // column prefix in CONTRATTI: <prefix>_ID, <prefix>_NOME
    const char* tag;     // source tag of the stored document
};
inline constexpr FileSlot kSlotOriginale{"FILE_ORIGINALE_CONTRATTO", "CONTORIG"};
inline constexpr FileSlot kSlotFirmato{"FILE_FIRMATO_CONTRATTO", "CONTFIRM"};
inline constexpr FileSlot kSlotRicevutaNFD{"TRASCR_RICEVUTA_FILE_NFD", "TRASCRNFD"};
inline constexpr FileSlot kSlotRicevutaFD{"TRASCR_RICEVUTA_FILE_FD", "TRASCRFD"};

inline QString SlotIdField(const FileSlot& s) { return QString::fromLatin1(s.prefix) + QStringLiteral("_ID"); }
inline QString SlotNameField(const FileSlot& s) { return QString::fromLatin1(s.prefix) + QStringLiteral("_NOME"); }

// The ".p7m" layers of a file name (extensions compared upper-cased): 0, 1,
// or 2 when the name without its ".p7m" ends in ".p7m" too.
int P7mLayers(const QString& path);

// The question asked before a file is stored in the signed slot: signing
// (no layer), countersigning (one layer), none (two layers: empty text).
QString SignQuestion(const QString& path);

// Whether a file carries a digital signature: a CMS signed-data envelope
// (DER or PEM) or a PDF with a signature dictionary. A file that cannot be
// read counts as not signed.
bool IsSignedFile(const QString& path);

// The enabled and visible state of the slot buttons, from the slot ids and
// the automatic-upload switches.
struct SlotButtons {
    bool visualizzaOriginale = false;
    bool rimuoviOriginale = false;
    bool dropboxOriginale = false;  // visible
    bool scaricaFirmato = false;
    bool rimuoviFirmato = false;
    bool dropboxFirmato = false;  // visible
    bool visualizzaRicevutaNFD = false;
    bool visualizzaRicevutaFD = false;
};
SlotButtons SlotButtonsOf(int idOriginale, int idFirmato, int idRicevutaNFD, int idRicevutaFD, bool autoUploadNFD,
                          bool autoUploadFD);

// --- work done elsewhere, set at start-up by the program's shell

struct ContrattiEditorHooks {
    // Signs a file: the signed copy's path, "NODETECT" when no signing
    // device or certificate was found, empty when nothing was signed.
    std::function<QString(const QString& path)> signFileAuto;
    // The deed-text normalisation of the envelope: the number of changed
    // characters and the new text.
    std::function<int(const QString& text, QString& normalized)> normalizeTestoAtto;
};
ContrattiEditorHooks& contrattiEditorHooks();

// --- handing a stored document to the desktop

// Names of documents that could run as a program when opened from the
// desktop (desktop entries, scripts, executables, installers).
bool IsRunnableName(const QString& fileName);
// The same from the first bytes of a file (ELF, "#!", a desktop entry, a
// Windows executable).
bool IsRunnableContent(const QString& path);

// The folder of the documents opened for viewing: "visualizza" under the
// workstation's temporary folder (the system's when that is not set).
QString ViewFolder();

// Writes a stored document into a new folder under ViewFolder() under its
// stored base name, readable and writable by the owner only, never
// executable, and opens it with the program registered for its type. A
// document that could run as a program is not opened: its copy is removed
// and the user is asked where to save it instead. True when the document
// was opened or saved; false when it could not be written.
bool OpenStoredFile(int fileId, const QString& storedName);

// The folder a scan is written to: a new one under the workstation's
// temporary folder.
QString NewScanFolder();

} // namespace qrv
