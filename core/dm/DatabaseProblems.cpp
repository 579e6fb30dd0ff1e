/*
 * Turns a database error into an Italian explanation for the user, built around the name of the
 * database concerned. The overload for std::exception narrows the error to db::FbError and hands
 * it to the main one, which chooses a text by fileProblem(). An empty string means there is
 * nothing to say about the file, and WithExplanation relies on that to leave a message as it is.
 */
#include "core/dm/DatabaseProblems.h"

#include <QDir>

namespace qrv {

namespace {

// Text with a colon and no leading slash is kept: "srv:/db/a.fdb" passes unchanged, while
// "/db/a:1.fdb" starts with a slash and is converted.
QString nativeName(const QString& file)
{
    // "server:path" stays as it is; a local path in the system's form.
    return file.contains(QLatin1Char(':')) && !file.startsWith(QLatin1Char('/')) ? file : QDir::toNativeSeparators(file);
}

} // namespace

QString MainDatabaseTitle() { return QStringLiteral("Il database principale"); }

QString YearArchiveTitle(int year) { return QStringLiteral("L'archivio dei documenti dell'anno %1").arg(year); }

QString DatabaseFileProblemText(const db::FbError& error, const QString& title, const QString& file)
{
    // Both values go into one arg call, so a "%1" inside the title or path is not taken for a
    // placeholder.
    const QString which = file.isEmpty() ? title : QStringLiteral("%1 (%2)").arg(title, nativeName(file));
    switch (error.fileProblem()) {
    case db::FileProblem::None:
        return {};
    case db::FileProblem::Damaged:
        return QStringLiteral("%1 è danneggiato: il file non è un database valido o non è completo.\r"
                              "Ripristinare il file dall'ultima copia di sicurezza (backup). "
                              "Il programma non ha tentato di ripararlo.")
            .arg(which);
    case db::FileProblem::NoRights:
        return QStringLiteral("%1 non è scrivibile: l'utente non ha i diritti di lettura e scrittura sul file "
                              "o sulla sua cartella.\r"
                              "Chiedere all'amministratore del sistema i diritti di lettura e scrittura sul file "
                              "e sulla cartella.")
            .arg(which);
    case db::FileProblem::NotFound:
        return QStringLiteral("%1 non è stato trovato.\r"
                              "Controllare il percorso del database, oppure ripristinare il file dall'ultima copia "
                              "di sicurezza (backup).")
            .arg(which);
    case db::FileProblem::EngineCheck:
        return QStringLiteral("%1: il motore del database ha segnalato un proprio errore interno di coerenza, che non "
                              "significa necessariamente che il file sia danneggiato.\r"
                              "Chiudere il programma e ripetere l'operazione; se l'errore si ripete, non sostituire il "
                              "file e rivolgersi all'assistenza con il testo di questo messaggio.")
            .arg(which);
    case db::FileProblem::NoSpace:
        return QStringLiteral("%1 non può essere scritto: lo spazio sul disco è esaurito.\r"
                              "Liberare spazio sul disco (o chiedere all'amministratore del sistema di ampliarlo) "
                              "e ripetere l'operazione.")
            .arg(which);
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new enumerator is not handled.
    return {};
}

QString DatabaseFileProblemText(const std::exception& error, const QString& title, const QString& file)
{
    // The pointer form of the cast gives null for other exceptions instead of throwing. Passing
    // *fb, not error, selects the FbError overload; error would call this function again without
    // end.
    if (auto* fb = dynamic_cast<const db::FbError*>(&error))
        return DatabaseFileProblemText(*fb, title, file);
    return {};
}

QString WithExplanation(const QString& message, const QString& explanation)
{
    return explanation.isEmpty() ? message : message + QLatin1Char('\r') + explanation;
}

} // namespace qrv
