/*
 * Runs the signing dialog and reduces its outcome to one text: a path, kNoDetect or nothing.
 * SignFileAuto moves from mode 0 to mode 1 only on kNoDetect, so a user who cancels the first
 * dialog is not shown a second. The settings dialog is reached through a stored callback.
 */
#include "signing/SignFile.h"

#include "core/ui/UiSeams.h"
#include "signing/SignNames.h"
#include "signing/TdlgPKCS11CertStorage.h"

#include <QFileInfo>

#include <exception>

namespace qrv::signing {

namespace {

SettingsOpener& Opener()
{
    static SettingsOpener opener;
    return opener;
}

} // namespace

void SetSettingsOpener(SettingsOpener opener)
{
    Opener() = std::move(opener);
}

bool ExecSettings(int page)
{
    // Calling an empty std::function would throw, hence the test.
    return Opener() ? Opener()(page) : false;
}

QString SignFile(int mode, const QString& fileName, bool quiet, const BeforeReplace& beforeReplace)
{
    QString result;
    try {
        TdlgPKCS11CertStorage dlg;
        dlg.FMode = mode;
        dlg.FBeforeReplace = beforeReplace;
        if (!dlg.FormInitialize()) {
            // quiet silences only this notice; the warning for an exception is shown regardless.
            if (!quiet)
                ui::showInfo(QStringLiteral("Nessun certificato rilevato nel sistema.\r\r") + PersonalStoreHint(),
                             QStringLiteral("Informazioni"));
            return QString::fromLatin1(kNoDetect);
        }
        if (!fileName.isEmpty() && QFileInfo(fileName).isFile()) {
            dlg.FFileSource = fileName;
            dlg.FFileDest = DefaultDestName(fileName, kSignCAdES);
            dlg.setSourceAndDest(dlg.FFileSource, dlg.FFileDest);
        }
        // Acceptance alone does not count: without FFileSigned the result stays empty.
        if (ui::runModal(dlg) == QDialog::Accepted && dlg.FFileSigned)
            result = dlg.FFileDest;
    } catch (const std::exception& e) {
        ui::showWarning(QStringLiteral("Errore durante la firma digitale: ") + QString::fromUtf8(e.what()));
        result.clear();
    }
    return result;
}

QString SignFileAuto(const QString& fileName, bool quiet, const BeforeReplace& beforeReplace)
{
    // Always quiet, so a missing card is not announced before the store is tried; the caller's
    // quiet governs the second run.
    const QString first = SignFile(0, fileName, true, beforeReplace);
    if (first == QLatin1String(kNoDetect))
        return SignFile(1, fileName, quiet, beforeReplace);
    return first;
}

} // namespace qrv::signing
