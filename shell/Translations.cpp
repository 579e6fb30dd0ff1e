/*
 * Installs the first Italian qtbase catalogue that loads, trying Qt's own translations folder
 * before the one beside the program.
 */
#include "shell/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace qrv {

bool InstallQtTranslations()
{
    static bool installed = false;
    static bool found = false;
    // A call made before the application exists returns false and can be repeated later. Once a
    // search has run, its result is final, even when nothing was found.
    if (installed || !QCoreApplication::instance())
        return found;
    installed = true;
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    // qtbase holds the texts of Qt's widgets and dialogs.
    for (const QString& folder : folders) {
        auto* t = new QTranslator(QCoreApplication::instance());
        if (t->load(italian, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(t)) {
            found = true;
            break;
        }
        delete t;
    }
    return found;
}

} // namespace qrv
