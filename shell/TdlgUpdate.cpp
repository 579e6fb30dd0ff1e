/*
 * Looks for a newer program version on the update server and installs it, all from one modal
 * dialog on the GUI thread. The control file is parsed into a TUpdateInfo, which the later steps
 * take their addresses, size and version from; the signature must verify before installation
 * starts. Transfers go through fetch(), which pumps events to keep the window alive, so busy_ has
 * to be set while a check runs. A restart is only noted in a flag here and carried out when the
 * application quits, so the caller still has to end the program.
 */
#include "shell/TdlgUpdate.h"
#include "shell/UpdatePackage.h"
#include "shell/UpdateSignature.h"

#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/IniFile.h"
#include "core/ui/UiSeams.h"
#include "signing/HttpsClient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>


#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace qrv {

// ================================================================ versions

std::optional<TVersionNumber> ParseVersionNumber(const QString& raw)
{
    // The digit limits keep toInt() within an int: the largest major part is 999999999, the
    // largest minor 99999. A longer number such as "2.123456" does not match and is rejected as a
    // whole.
    static const QRegularExpression re(QStringLiteral("^([0-9]{1,9})(?:\\.([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = re.match(raw.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    TVersionNumber v;
    v.major = m.captured(1).toInt();
    // A missing minor part counts as zero, so "3" and "3.0" compare as equal.
    v.minor = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    return v;
}

// The parts are compared as whole numbers, not as a decimal fraction. "2.02" parses to 2 and 2, so
// a published "2.2" equals it and gives NotNewer, while "2.10" parses to 2 and 10 and gives Newer.
// An own version that does not parse also gives Invalid.
VersionCheck CheckPublishedVersion(const QString& published, const QString& own)
{
    const auto p = ParseVersionNumber(published);
    const auto o = ParseVersionNumber(own);
    if (!p || !o)
        return VersionCheck::Invalid;
    if (p->major > o->major || (p->major == o->major && p->minor > o->minor))
        return VersionCheck::Newer;
    return VersionCheck::NotNewer;
}

// ================================================================ control file

bool ParseUpdateInfo(const QByteArray& text, const QString& controlUrl, TUpdateInfo& info, QString* error)
{
    // Cleared first, so that no value of an earlier parse survives, even when this one fails.
    info = TUpdateInfo();
    IniFile ini;
    ini.setBytes(text);
    const QString s = QStringLiteral("UPDATE");
    info.version = ini.readString(s, QStringLiteral("VERSION")).trimmed();
    // A missing version is the only failure here. A missing PACKAGE still returns true with an
    // empty packageUrl, which readControlFile() then takes as no update on offer.
    if (info.version.isEmpty()) {
        if (error)
            *error = QStringLiteral("Il file di controllo non indica alcuna versione.");
        return false;
    }
    const QUrl base(controlUrl);
    // A relative name replaces the last part of the control file's address: "qrv-2.10.zip" against
    // ".../qrv/update.inf" gives ".../qrv/qrv-2.10.zip". A full address stays as it is. An empty
    // name must be caught first, since resolving it would give the control file's own address.
    const auto resolve = [&base](const QString& ref) {
        return ref.isEmpty() ? QString() : base.resolved(QUrl(ref)).toString();
    };
    const QString package = ini.readString(s, QStringLiteral("PACKAGE")).trimmed();
    info.packageUrl = resolve(package);
    QString signature = ini.readString(s, QStringLiteral("SIGNATURE")).trimmed();
    // The suffix is added to the name as written, before resolving, so the default signature is
    // looked for beside the package, wherever that is.
    if (signature.isEmpty() && !package.isEmpty())
        signature = package + QStringLiteral(".sig");
    info.signatureUrl = resolve(signature);
    bool sizeOk = false;
    const qint64 size = ini.readString(s, QStringLiteral("SIZE")).trimmed().toLongLong(&sizeOk);
    // Zero stands for "not declared". Text that is not a plain number, such as "48 MB", a negative
    // number and a missing entry all end up here as 0; downloadPackage() then falls back to its
    // own maximum and skips the size comparison.
    info.size = sizeOk && size > 0 ? size : 0;
    info.date = ini.readString(s, QStringLiteral("DATE")).trimmed();
    info.time = ini.readString(s, QStringLiteral("TIME")).trimmed();
    return true;
}

QString UpdateControlUrl()
{
    QString server =
        Deployment::instance().value(QLatin1String(Deployment::kSection), QStringLiteral("UPDATE_SERVER")).trimmed();
    if (server.isEmpty())
        return {};
    // kUpdateInfoPath begins with a slash, so trailing ones are dropped from the setting: "host//"
    // becomes "host" before the path is added.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server + QLatin1String(kUpdateInfoPath);
}

QString UpdatePublicKeyFile()
{
    const QString file =
        Deployment::instance().value(QLatin1String(Deployment::kSection), QStringLiteral("UPDATE_KEY_FILE")).trimmed();
    if (file.isEmpty())
        return ApplicationDir + QStringLiteral("qrv-update-key.pem");
    // A relative name is joined by plain concatenation, so ApplicationDir has to end with a
    // separator.
    return QDir::isAbsolutePath(file) ? file : ApplicationDir + file;
}

// ================================================================ restart

namespace {
// The wish to restart can be withdrawn, while the connection to aboutToQuit is made once and
// stays; hence two separate flags.
bool gRestart = false;
bool gRestartConnected = false;
} // namespace

// The program's own path is passed separately, so the first argument is dropped; otherwise the new
// copy would receive it as an ordinary argument. The new copy works in the program's folder,
// whatever the current directory is.
std::function<void()> LaunchProgramAgain = [] {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
};

void RequestProgramRestart()
{
    gRestart = true;
    // Without this check a second request would connect a second handler and two copies would
    // start at the end. The handler reads gRestart again when the application quits, so a
    // cancellation made in the meantime still holds.
    if (!gRestartConnected && QCoreApplication::instance()) {
        gRestartConnected = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            if (gRestart && LaunchProgramAgain)
                LaunchProgramAgain();
        });
    }
}

bool ProgramRestartRequested()
{
    return gRestart;
}

void CancelProgramRestart()
{
    gRestart = false;
}

// ================================================================ dialog

std::function<void(signing::HttpsClient&)> TdlgUpdate::PrepareClient;

TdlgUpdate::TdlgUpdate(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgUpdate"));
    setWindowTitle(QStringLiteral("Aggiornamento automatico"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lbInfo = new QLabel(QStringLiteral(
        "Il programma contatterà il server degli aggiornamenti per verificare se è disponibile una versione più "
        "recente.\n\nPer iniziare la verifica scegliere <Cerca aggiornamenti> e seguire le istruzioni"));
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setTextFormat(Qt::PlainText);
    lbInfo->setWordWrap(true);
    lbInfo->setMinimumWidth(480);
    layout->addWidget(lbInfo);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    layout->addWidget(ProgressBar1);
    auto* bar = new QHBoxLayout;
    bCerca = new QPushButton(QStringLiteral("Cerca aggiornamenti"));
    bCerca->setObjectName(QStringLiteral("bCerca"));
    bUscita = new QPushButton(QStringLiteral("Uscita"));
    bUscita->setObjectName(QStringLiteral("bUscita"));
    bar->addWidget(bCerca);
    bar->addStretch(1);
    bar->addWidget(bUscita);
    layout->addLayout(bar);
    StatusBar1 = new QLabel;
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setTextFormat(Qt::PlainText);
    StatusBar1->setWordWrap(true);
    StatusBar1->setFrameShape(QFrame::StyledPanel);
    StatusBar1->setFrameShadow(QFrame::Sunken);
    StatusBar1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Three lines are kept for it from the start, so a long message
    // neither squeezes the text above it nor makes the window grow under
    // the pointer.
    StatusBar1->setMinimumHeight(StatusBar1->fontMetrics().lineSpacing() * 3 + 8);
    layout->addWidget(StatusBar1);

    // Taken from the settings once, at construction. A caller that wants other values sets these
    // public fields before the check starts.
    ControlUrl = UpdateControlUrl();
    PublicKeyFile = UpdatePublicKeyFile();
    ProgramDir = ApplicationDir;

    connect(bCerca, &QPushButton::clicked, this, [this] { ui::guarded([this] { CercaAggiornamenti(); }); });
    // reject() is virtual, so the button reaches the override below and does nothing while a check
    // is running.
    connect(bUscita, &QPushButton::clicked, this, &QDialog::reject);
}

TdlgUpdate::~TdlgUpdate() = default;

void TdlgUpdate::showEvent(QShowEvent* event)
{
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setMaximum(0);
    // In Qt a range of 0 to 0 draws a moving busy indicator; the range therefore ends as 0 to 1
    // with value 0, which shows an empty bar.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    setStatus(QString());
    QDialog::showEvent(event);
    if (Automatic)
        QTimer::singleShot(0, this, [this] { ui::guarded([this] { CercaAggiornamenti(); }); });
}

// Events are pumped during a check, so the user can try to close the window in the middle of a
// transfer. The attempt is dropped, because CercaAggiornamenti() is still on the stack and using
// this dialog.
void TdlgUpdate::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The Escape key arrives here and not at closeEvent(), so the busy test is needed in both places.
void TdlgUpdate::reject()
{
    if (!busy_)
        QDialog::reject();
}

QString TdlgUpdate::StatusText() const
{
    return StatusBar1->text();
}

// The check occupies the GUI thread, so pending events are processed here for the new text to be
// painted. Other handlers may therefore run inside this call, and the callers must be ready for
// that.
void TdlgUpdate::setStatus(const QString& text)
{
    StatusBar1->setText(text);
    QCoreApplication::processEvents();
}

void TdlgUpdate::setBusy(bool busy)
{
    busy_ = busy;
    bCerca->setEnabled(!busy);
    bUscita->setEnabled(!busy);
}

void TdlgUpdate::finish(Outcome outcome, const QString& status, const QString& info)
{
    outcome_ = outcome;
    // The status is set while the dialog is still busy, so events processed in setStatus() cannot
    // close it or start another check. Only then are the buttons released and the box shown.
    setStatus(status);
    setBusy(false);
    ui::showInfo(info);
    accept();
}

// Unlike finish(), this leaves the dialog open so that the user can read the reason and try again.
// It does not touch busy_: the guard in CercaAggiornamenti() clears it once the warning has been
// dismissed.
void TdlgUpdate::fail(Outcome outcome, const QString& text)
{
    outcome_ = outcome;
    setStatus(text);
    ui::showWarning(text);
}

bool TdlgUpdate::fetch(const QString& url, QByteArray* body, qint64 maxBytes, bool* notFound, QString* error,
                       QIODevice* sink)
{
    *notFound = false;
    // Tested for every address fetched, because the control file may give full addresses for the
    // package and the signature. An empty address fails here too.
    if (QUrl(url).scheme().toLower() != QLatin1String("https")) {
        *error = QStringLiteral("L'indirizzo %1 non è un indirizzo https: gli aggiornamenti si scaricano solo su "
                                "connessioni cifrate.")
                     .arg(url);
        return false;
    }
    signing::HttpsClient client;
    signing::CheckAndSetupProxy(client, url);
    // Every reply is bounded: in size (the package's declared size or the
    // set maximum) and in time (what that size needs on a slow line).
    client.setMaxReplyBytes(maxBytes);
    client.setTimeout(signing::TransferSeconds(maxBytes));
    // Called after the limits above are set, so the hook can still change them.
    if (PrepareClient)
        PrepareClient(client);
    client.setProgress([this](qint64 done, qint64 total) {
        // The bar moves only for the package, as download() alone sets showProgress_, and only
        // when the total is known. QProgressBar counts in int, so larger byte counts are capped at
        // INT_MAX and do not wrap.
        if (showProgress_ && total > 0) {
            ProgressBar1->setMaximum(int(qMin<qint64>(total, INT_MAX)));
            ProgressBar1->setValue(int(qMin<qint64>(done, INT_MAX)));
        }
        QCoreApplication::processEvents();
        return true;
    });
    signing::HttpsRequest req;
    req.url = url;
    const signing::HttpsResponse resp = client.perform(req, sink);
    // resp.ok does not settle the matter: a reply that arrived may still carry an HTTP error,
    // judged by its status below.
    if (!resp.ok) {
        *error = resp.error;
        return false;
    }
    // Missing files are told apart from other errors so that the caller can choose: the control
    // file and the package end the check with FilesNotFound, a missing signature counts as
    // BadSignature.
    if (resp.status == 404 || resp.status == 410) {
        *notFound = true;
        *error = QStringLiteral("Uno o più file non sono stati trovati sul server.");
        return false;
    }
    if (resp.status < 200 || resp.status > 299) {
        *error = QStringLiteral("Il server degli aggiornamenti ha risposto con l'errore HTTP %1 per %2.")
                     .arg(resp.status)
                     .arg(QUrl(url).fileName());
        return false;
    }
    if (body)
        *body = resp.body;
    return true;
}

bool TdlgUpdate::download(const QString& url, const QString& file, qint64 maxBytes, bool* notFound, QString* error)
{
    // QSaveFile writes to a temporary file and puts it under the final name only at commit().
    // Returning early after a failed transfer discards it, so no partial package appears under
    // that name.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Impossibile scrivere il file scaricato %1.").arg(file);
        return false;
    }
    showProgress_ = true;
    const bool fetched = fetch(url, nullptr, maxBytes, notFound, error, &out);
    showProgress_ = false;
    if (!fetched)
        return false;
    if (!out.commit()) {
        *error = QStringLiteral("Impossibile scrivere il file scaricato %1.").arg(file);
        return false;
    }
    return true;
}

namespace {

// The download folder of a check; a link in its place is removed, never
// followed.
void RemoveWorkFolder(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Held while the check works in its download folder, so that a start
// meanwhile leaves it be; removed when the check ends.
struct WorkFolderHold {
    QString path;
    int lock;
    ~WorkFolderHold()
    {
        // The folder is removed while the lock is still held. Closing first would leave a moment
        // in which another start finds the folder unlocked while it is being deleted.
        RemoveWorkFolder(path);
        if (lock >= 0)
            ::close(lock);
    }
};

} // namespace

// The check in its steps: the control file, the published version, the
// program folder, the download folder, the package downloaded, its
// signature verified, the installation, the restart question. Each step
// that ends the check tells the user why and returns false.
void TdlgUpdate::CercaAggiornamenti()
{
    // The check pumps events and can also be started by the timer in showEvent(), so a disabled
    // button alone would not rule out a second run inside the first.
    if (busy_)
        return;
    outcome_ = Outcome::None;
    setBusy(true);
    // Releases the dialog on every way out, exceptions included. Steps that have already called
    // setBusy(false) lose nothing by the repetition. Being declared before the folder hold, it is
    // destroyed after it, so the download folder is gone before the guard runs.
    struct NotBusy {
        TdlgUpdate* d;
        ~NotBusy() { d->setBusy(false); }
    } notBusy{this};

    TUpdateInfo info;
    // Evaluation stops at the first false, and nothing is written to disk until these three have
    // passed.
    if (!readControlFile(info) || !checkPublishedVersion(info) || !checkProgramFolder(info))
        return;
    const QString work = QDir(ProgramDir).filePath(QStringLiteral("update.tmp"));
    if (!makeWorkFolder(work))
        return;
    // Lives to the end of the function, so the folder and the package in it are removed after a
    // failure as well as after the restart question. A negative lock means there is nothing to
    // close.
    const WorkFolderHold hold{work, LockUpdateDownloadFolder(work)};
    QString packageName = QUrl(info.packageUrl).fileName();
    // An address that ends in a slash has no file name, and the download needs one.
    if (packageName.isEmpty())
        packageName = QStringLiteral("qrv-update.zip");
    const QString packageFile = QDir(work).filePath(packageName);
    // The order matters: installDownloaded() does not look at the signature itself, so it may run
    // only after verifyPackage() has returned true.
    if (!downloadPackage(info, packageName, packageFile) || !verifyPackage(info, packageFile) ||
        !installDownloaded(info, packageFile))
        return;
    offerRestart(info);
}

bool TdlgUpdate::readControlFile(TUpdateInfo& info)
{
    if (ControlUrl.isEmpty()) {
        fail(Outcome::Failed, QStringLiteral("L'indirizzo del servizio di aggiornamento non è impostato "
                                             "(UPDATE_SERVER nel file qrv-deploy.ini)."));
        return false;
    }
    setStatus(QStringLiteral("Connessione al server degli aggiornamenti in corso..."));
    QByteArray control;
    bool notFound = false;
    QString error;
    if (!fetch(ControlUrl, &control, kMaxUpdateTextBytes, &notFound, &error)) {
        if (notFound) {
            finish(Outcome::FilesNotFound, error, QStringLiteral("Uno o più file non sono stati trovati sul server."));
            return false;
        }
        fail(Outcome::Failed, QStringLiteral("Impossibile verificare gli aggiornamenti: %1").arg(error));
        return false;
    }
    // A control file without a version and one without a package are both reported as no update
    // available, not as an error; the parser's reason is not shown.
    if (!ParseUpdateInfo(control, ControlUrl, info, &error) || info.packageUrl.isEmpty()) {
        finish(Outcome::NoUpdate, QStringLiteral("Nessuna nuova versione disponibile."),
               QStringLiteral("Nessuna nuova versione è al momento disponibile"));
        return false;
    }
    return true;
}

bool TdlgUpdate::checkPublishedVersion(const TUpdateInfo& info)
{
    switch (CheckPublishedVersion(info.version, OwnVersion)) {
    case VersionCheck::Invalid:
        fail(Outcome::InvalidVersion,
             QStringLiteral("La versione pubblicata sul server (\"%1\") non è un numero di versione valido: "
                            "l'aggiornamento non viene eseguito.")
                 .arg(info.version));
        return false;
    case VersionCheck::NotNewer:
        // Keeps the order of finish(): the status while still busy, then the release, the box and
        // the closing. The box here has its own title.
        outcome_ = Outcome::NotNeeded;
        setStatus(QStringLiteral("Versione pubblicata: %1.").arg(info.version));
        setBusy(false);
        ui::messenger().ask(QStringLiteral("Aggiornamento non necessario. Stai già usando la versione più recente "
                                           "di questo software."),
                            QStringLiteral("Aggiornamento"), ui::Icon::Information, ui::Buttons::Ok);
        accept();
        return false;
    case VersionCheck::Newer: break;
    }
    return true;
}

bool TdlgUpdate::checkProgramFolder(const TUpdateInfo& info)
{
    const QFileInfo dirInfo(ProgramDir);
    // Tested before the download, so that a large transfer is not spent on a folder that cannot
    // take the result.
    if (ProgramDir.isEmpty() || !dirInfo.isDir() || !dirInfo.isWritable()) {
        fail(Outcome::Failed, QStringLiteral("È disponibile la versione %1, ma la cartella del programma %2 non è "
                                             "scrivibile: l'aggiornamento non può essere installato.")
                                  .arg(info.version, QDir::toNativeSeparators(ProgramDir)));
        return false;
    }
    return true;
}

bool TdlgUpdate::makeWorkFolder(const QString& work)
{
    // Leftovers of an interrupted check must go first, since mkdir() fails when the path already
    // exists.
    RemoveWorkFolder(work);
    if (!QDir().mkdir(work) || QFileInfo(work).isSymLink()) {
        fail(Outcome::Failed, QStringLiteral("Impossibile preparare la cartella di lavoro %1: l'aggiornamento non può "
                                             "essere installato.")
                                  .arg(QDir::toNativeSeparators(work)));
        return false;
    }
    return true;
}

bool TdlgUpdate::downloadPackage(const TUpdateInfo& info, const QString& packageName, const QString& packageFile)
{
    setStatus(QStringLiteral("Scaricamento della versione %1 (%2)...").arg(info.version, packageName));
    if (info.size > MaxPackageBytes) {
        fail(Outcome::Failed, QStringLiteral("Il pacchetto della versione %1 è più grande della dimensione massima "
                                             "ammessa (%2): l'aggiornamento non viene scaricato.")
                                  .arg(info.version, signing::SizeText(MaxPackageBytes)));
        return false;
    }
    // A declared size is also the transfer limit: with SIZE=48213011 not one byte more is
    // accepted. Without one the limit is MaxPackageBytes, by default 512 MiB.
    const qint64 packageLimit = info.size > 0 ? info.size : MaxPackageBytes;
    bool notFound = false;
    QString error;
    if (!download(info.packageUrl, packageFile, packageLimit, &notFound, &error)) {
        if (notFound) {
            finish(Outcome::FilesNotFound, error, QStringLiteral("Uno o più file non sono stati trovati sul server."));
            return false;
        }
        fail(Outcome::Failed, QStringLiteral("Scaricamento dell'aggiornamento non riuscito: %1").arg(error));
        return false;
    }
    // The transfer limit stops only a package that is too long; one that is too short is caught
    // here. With no declared size there is nothing to compare.
    if (info.size > 0 && QFileInfo(packageFile).size() != info.size) {
        QFile::remove(packageFile);
        fail(Outcome::Failed, QStringLiteral("Scaricamento dell'aggiornamento non riuscito: il pacchetto scaricato non ha "
                                             "la dimensione indicata dal server. Nulla è stato installato."));
        return false;
    }
    return true;
}

bool TdlgUpdate::verifyPackage(const TUpdateInfo& info, const QString& packageFile)
{
    QByteArray signature;
    bool notFound = false;
    QString error;
    // A signature that cannot be fetched is treated like a wrong one: the package is deleted and
    // the check ends with BadSignature, even if the cause was only the network.
    if (!fetch(info.signatureUrl, &signature, kMaxUpdateTextBytes, &notFound, &error)) {
        QFile::remove(packageFile);
        if (notFound)
            error = QStringLiteral("la firma del pacchetto non è presente sul server");
        fail(Outcome::BadSignature,
             QStringLiteral("Il pacchetto di aggiornamento non può essere verificato (%1): è stato eliminato e "
                            "nulla è stato installato.")
                 .arg(error));
        return false;
    }
    setStatus(QStringLiteral("Verifica della firma del pacchetto..."));
    if (!VerifyPackageSignature(packageFile, signature, PublicKeyFile, &error)) {
        QFile::remove(packageFile);
        fail(Outcome::BadSignature, QStringLiteral("%1 Il pacchetto è stato eliminato e nulla è stato installato.")
                                        .arg(error));
        return false;
    }
    return true;
}

bool TdlgUpdate::installDownloaded(const TUpdateInfo& info, const QString& packageFile)
{
    setStatus(QStringLiteral("Installazione della versione %1...").arg(info.version));
    PackageInstallOptions options;
    options.ownVersion = OwnVersion;
    options.publishedVersion = info.version;
    QString error;
    // The installer's own message is shown unchanged, and the dialog stays open. The package is
    // not deleted here, as the folder hold takes it away with the rest.
    if (!InstallPackage(packageFile, ProgramDir, options, &error)) {
        fail(Outcome::Failed, error);
        return false;
    }
    return true;
}

void TdlgUpdate::offerRestart(const TUpdateInfo& info)
{
    // Recorded before the question, because the new version is installed whichever answer the user
    // gives.
    outcome_ = Outcome::Installed;
    setStatus(QStringLiteral("La versione %1 è stata installata.").arg(info.version));
    setBusy(false);
    if (ui::messenger().ask(QStringLiteral("Si vuole riavviare il programma per rendere effettivo l'aggiornamento ?"),
                            QStringLiteral("Conferma"), ui::Icon::Question, ui::Buttons::YesNo) == ui::Answer::Yes) {
        // Both flags are needed, as ExecUpdate() reports an accepted restart only when the two are
        // set. Nothing quits here; the dialog just closes, and the caller has to end the program.
        QuitWithoutConfirm = true;
        RequestProgramRestart();
    }
    accept();
}

bool ExecUpdate(QWidget* parent)
{
    TdlgUpdate dlg(parent ? parent : QApplication::activeWindow());
    dlg.Automatic = false;
    ui::runModal(dlg);
    // Read from the shared flags and not from the dialog's result, since accept() also closes it
    // when there is no update or the restart is declined.
    return ProgramRestartRequested() && QuitWithoutConfirm;
}

} // namespace qrv
