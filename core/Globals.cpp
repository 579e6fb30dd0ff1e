/*
 * Defines the program's shared settings, filters and flags with their start values, and detects
 * the embedded engine by a marker file in ApplicationDir.
 */
#include "core/Globals.h"

#include <QFileInfo>

namespace qrv {

TUserLogged UserLogged;

QString ApplicationDir;

QString DatabasePath;
QString DatabaseServer;
QString DBUserName;
QString DBUserPassword;

QString DropBoxAuthToken;
QString DropBoxAuthTokenSecret;

int ApplStyle = 0;
int GestYear = 0;
int MailMode = 0;
bool DebugMode = false;
bool PrimaEsecuzione = true;
bool PlicoXMLFirmaDigitale = true;

bool CloudThreadRunning = false;
bool QuitWithoutConfirm = false;

QString FilterTipoContratto;
int FilterUfficioID = 0;
int FilterModRRUfficioID = 0;
int FilterPlichiUfficioID = 0;
int FilterUtenteID = 0;

bool IsEmbedded()
{
    // Without a folder, the bare marker name would be looked for in the working directory.
    if (ApplicationDir.isEmpty())
        return false;
    return QFileInfo::exists(ApplicationDir + QLatin1String(kEmbeddedEngineMarker));
}

} // namespace qrv
