#include "core/ui/FileDialogStart.h"
#include "core/settings/LocalSettings.h"

#include <QDir>
#include <QFileInfo>

namespace qrv::ui {

namespace {

// Kept in the workstation's settings, so a restart opens where the user
// last was.
QMap<QString, QString>& lastFolders() { return LocalSettings.FileDialogFolders; }

// A folder that tells where to open: it exists and is not the working
// folder the program happens to run in.
bool meaningfulFolder(const QString& folder)
{
    if (folder.isEmpty() || folder == QLatin1String("."))
        return false;
    const QFileInfo fi(folder);
    return fi.isDir() && QDir(fi.absoluteFilePath()) != QDir(QDir::currentPath());
}

} // namespace

QString startFolder(const QString& given, const QString& filter)
{
    if (meaningfulFolder(given))
        return given;
    QString name;
    if (!given.isEmpty() && given != QLatin1String(".") && !QFileInfo(given).isDir()) {
        const QFileInfo fi(given);
        if (meaningfulFolder(fi.path()))
            return given;
        name = fi.fileName();
    }
    QString folder = lastFolders().value(filter);
    if (!meaningfulFolder(folder))
        folder = QDir::homePath();
    return name.isEmpty() ? folder : QDir(folder).filePath(name);
}

void rememberFolder(const QString& chosen, const QString& filter)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo fi(chosen);
    lastFolders().insert(filter, fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath());
}

QString folderOf(const QString& currentFile)
{
    if (currentFile.trimmed().isEmpty())
        return {};
    const QFileInfo fi(currentFile);
    return fi.absoluteDir().exists() ? fi.absolutePath() : QString();
}

} // namespace qrv::ui
