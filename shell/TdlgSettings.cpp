/*
 * Lets the user edit the workstation settings in a modal dialog of five pages and asks libproxy
 * which proxy applies to a test address. ExecSettings drives the dialog: it selects the page,
 * copies LocalSettings into the controls, runs the window and, once the check has let it close,
 * copies the controls back and publishes the settings for the cloud thread. Between load and save
 * the edits live only in the widgets, so cancelling leaves LocalSettings as it was. The folder
 * edits are driven by one table whose order also fixes their indexes. The proxy discovery stands
 * apart: it reports its result and fills no control.
 */
#include "shell/TdlgSettings.h"

#include "register/widgets/TypingLimit.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/ui/UiSeams.h"
#include "signing/SigningKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <proxy.h>

namespace qrv {

// ================================================================ uProxy

namespace {

// Reads one setting under its two spellings, the lower-case name first; the upper-case one is
// consulted only when the first is unset or empty. Blanks are cut after that choice, so a
// lower-case variable holding only spaces still wins and yields an empty string.
QString EnvValue(const char* lower, const char* upper)
{
    QString v = qEnvironmentVariable(lower);
    if (v.isEmpty())
        v = qEnvironmentVariable(upper);
    return v.trimmed();
}

} // namespace

// Reads the environment only to tell which kind of configuration is in force; the answers
// themselves come from libproxy. That kind then decides whether a bare "direct" answer is a good
// result or a failed discovery, and what ProxyAutoDetected says.
int GetProxyForUrl(const QString& url, TProxyInfo& info)
{
    // Cleared first, so that a caller reusing its structure finds no values of an earlier call
    // after an error return.
    info = TProxyInfo();
    // The configuration in force: a proxy set by hand in the environment,
    // or a request for discovery (WPAD or a configuration script).
    const bool https = url.left(5).toUpper() == QLatin1String("HTTPS");
    // The variable follows the scheme of the address: one beginning with "https", in either case,
    // reads https_proxy, and every other one reads http_proxy.
    QString configured = https ? EnvValue("https_proxy", "HTTPS_PROXY") : EnvValue("http_proxy", "HTTP_PROXY");
    // all_proxy is only the fallback: a variable specific to the scheme hides it.
    if (configured.isEmpty())
        configured = EnvValue("all_proxy", "ALL_PROXY");
    // "wpad:" and "pac+" are libproxy's notations for a discovery request and for a configuration
    // script; they name a method and not a proxy, so they must not count as set by hand.
    const bool wpad = configured.startsWith(QLatin1String("wpad:"), Qt::CaseInsensitive);
    const bool script = configured.startsWith(QLatin1String("pac+"), Qt::CaseInsensitive);
    // With no variable set this is false as well, so the desktop's settings are reported as
    // detected automatically.
    const bool manual = !configured.isEmpty() && !wpad && !script;

    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory)
        return kProxyNoResolver;
    // Kept in a variable so that the bytes behind constData() live as long as the call that reads
    // them.
    const QByteArray u = url.toUtf8();
    // The result is an array of C strings closed by a null pointer. It belongs to the caller and
    // has to go back through px_proxy_factory_free_proxies.
    char** proxies = px_proxy_factory_get_proxies(factory, u.constData());
    if (!proxies) {
        // The factory is released on this early way out too; there is no array to free here.
        px_proxy_factory_free(factory);
        return kProxyInvalidUrl;
    }
    // The strings are copied into Qt's own before the array and the factory are freed; nothing
    // below may touch the C pointers.
    QStringList answers;
    for (char** p = proxies; *p; ++p)
        answers << QString::fromUtf8(*p);
    px_proxy_factory_free_proxies(proxies);
    px_proxy_factory_free(factory);

    const bool direct = answers.isEmpty() || (answers.size() == 1 && answers.first() == QLatin1String("direct://"));
    if (!manual && direct) {
        if (wpad)
            return kProxyWpadFailed;
        if (script)
            return kProxyScriptDownload;
    }
    info.ProxyURL = answers.join(QLatin1Char(';'));
    // The exclusions come straight from the environment, even when the proxy itself was
    // discovered.
    info.ProxyBypass = EnvValue("no_proxy", "NO_PROXY");
    info.ProxyAutoDetected = !manual;
    return 0;
}

// Turns the code of GetProxyForUrl into the message; info is read only for code 0, because after
// an error it holds nothing to show.
QString ProxyDiscoveryText(int code, const TProxyInfo& info)
{
    switch (code) {
    case 0: {
        // "direct://" is libproxy's word for no proxy.
        QStringList proxies = info.ProxyURL.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : proxies)
            if (p == QLatin1String("direct://"))
                p = QStringLiteral("nessuno (connessione diretta)");
        // An empty ProxyURL leaves an empty list, because empty parts are skipped, and is worded
        // like a direct connection.
        return QStringLiteral("Proxy: ") + (proxies.isEmpty() ? QStringLiteral("nessuno (connessione diretta)")
                                                              : proxies.join(QStringLiteral("; "))) +
               QStringLiteral("\r\n") + QStringLiteral("Indirizzi esclusi dal proxy: ") + info.ProxyBypass +
               QStringLiteral("\r\n") + QStringLiteral("Rilevato automaticamente: ") +
               (info.ProxyAutoDetected ? QStringLiteral("Sì") : QStringLiteral("No"));
    }
    case kProxyScriptError: return QStringLiteral("Errore nello script di configurazione automatica del proxy");
    case kProxyScriptDownload:
        return QStringLiteral("Impossibile scaricare lo script di configurazione automatica del proxy");
    case kProxyWpadFailed: return QStringLiteral("Rilevamento automatico del proxy (WPAD) non riuscito");
    // Codes without a text of their own are shown by number: kProxyInvalidUrl gives "(errore
    // 12005)".
    default: return QStringLiteral("Rilevamento del proxy non riuscito (errore %1)").arg(code);
    }
}

// An empty result means that no test address is deployed; ProxyDiscovery then warns and does not
// call libproxy.
QString ProxyTestUrl()
{
    return Deployment::instance().value(QLatin1String(Deployment::kSection), QStringLiteral("PROXY_TEST_URL")).trimmed();
}

// ================================================================ dialog

namespace {

// One working folder: the label beside the edit, the edit's object name, the setting it shows and
// the title of its folder picker.
struct FolderRow {
    const char* label;
    const char* edit;
    // A pointer to a member of TDirectory, so that LoadData and SaveData reach each setting in a
    // loop and a row cannot be loaded from one field and saved to another.
    QString TDirectory::*field;
    const char* caption;
};

// The position of a row is its index everywhere: in folders_, in BrowseFolder and in the named
// pointers set at the end of buildPaginaDirectory. A row moved or added here means changing those
// assignments, the size of folders_ and the loops up to 7.
const FolderRow kFolders[7] = {
    {"Directory file temporanei", "edFileTempDir", &TDirectory::FileTempDir, "Seleziona la directory dei file temporanei"},
    {"Directory file frimati e marcati", "edFileSignedDir", &TDirectory::FileSignedDir,
     "Seleziona la directory di destinazione dei file firmati"},
    {"Directory file scaricati", "edFileDownloadDir", &TDirectory::FileDownloadDir,
     "Seleziona la directory di destinazione dei file scaricati"},
    {"Directory Mod. 69 PDF", "edFileMod69Dir", &TDirectory::FileMod69Dir,
     "Seleziona la directory di destinazione dei Mod. 69"},
    {"Directory Mod. F23 PDF", "edFileF23Dir", &TDirectory::FileF23Dir,
     "Seleziona la directory di destinazione dei Mod. F23"},
    {"Directory Mod. RR PDF", "edFileModRRDir", &TDirectory::FileModRRDir,
     "Seleziona la directory di destinazione dei Mod. RR"},
    {"Directory Plichi M.U.I. (XML)", "edFilePlichiMUI_XMLDir", &TDirectory::FilePlichiMUI_XMLDir,
     "Seleziona la directory di destinazione dei Plichi M.U.I. (XML)"},
};

// The typing limit given to each edit that MakeEdit creates. SaveData does not apply it again.
constexpr int kMaxEdit = 128;

// The edit is created without a parent; it gets one, and with it an owner, when its layout is
// attached to a page.
QLineEdit* MakeEdit(const char* name, bool password = false)
{
    auto* e = new QLineEdit;
    e->setObjectName(QLatin1String(name));
    // A longer value read from the settings file is shown and kept whole.
    LimitTyping(e, kMaxEdit);
    // This hides only what is drawn: text() still returns the real password, so loading and saving
    // treat the field like the others.
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

// The format is set explicitly so that the tags in the titles are rendered and not left to Qt's
// guess.
QLabel* PanelTitle(const QString& html)
{
    auto* l = new QLabel(html);
    l->setTextFormat(Qt::RichText);
    return l;
}

// Makes an empty page with its title and hands its layout back through body, for the caller to
// fill.
QWidget* Page(QTabWidget* pager, const char* name, const QString& caption, const QString& title, QVBoxLayout** body)
{
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    auto* v = new QVBoxLayout(page);
    v->addWidget(PanelTitle(title));
    *body = v;
    // The tab widget takes ownership of the page. Tabs are appended, so the order of the calls to
    // Page gives the page numbers that ExecSettings accepts.
    pager->addTab(page, caption);
    return page;
}

// A folder that is set (not blank) and does not exist.
bool MissingFolder(const QString& path)
{
    // Blanks are ignored for the test only. A path that leads to a plain file counts as missing
    // too, since isDir() is false for it.
    const QString p = path.trimmed();
    return !p.isEmpty() && !QFileInfo(p).isDir();
}

} // namespace

// The dialog as its pages, in the order of their index (0 "Directory",
// 1 "Marcatura", 2 "Smart Card", 3 "Proxy", 4 "DropBox"), then its buttons.
// Nothing is read here: the settings are put into the controls afterwards.
TdlgSettings::TdlgSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSettings"));
    setWindowTitle(QStringLiteral("Configurazione"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    pgMain = new QTabWidget(this);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    layout->addWidget(pgMain, 1);

    // The order of these calls is the order of the tabs. They also create the check boxes, so they
    // have to run before the connections that follow.
    buildPaginaDirectory();
    buildPaginaMarcatura();
    buildPaginaSmartCard();
    buildPaginaProxy();
    buildPaginaDropBox();
    // The proxy's and Dropbox's boxes enable what depends on them.
    for (QCheckBox* box : {cbProxyEnabled, edDropBoxAutorun, edAutoUploadNFD, edAutoUploadFD})
        connect(box, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    buildBottoni(layout);
}

// 0 "Directory": the working folders, each with its "Sfoglia...".
void TdlgSettings::buildPaginaDirectory()
{
    QVBoxLayout* body = nullptr;
    pgDir = Page(pgMain, "pgDir", QStringLiteral("Directory"), QStringLiteral("<B>Directory di lavoro</B>"), &body);
    auto* grid = new QGridLayout;
    // Each row makes the edit, its label and its button from the same table entry; the button's
    // object name is the edit's plus "Browse", as in "edFileTempDirBrowse".
    for (int i = 0; i < 7; ++i) {
        folders_[i] = MakeEdit(kFolders[i].edit);
        folders_[i]->setMinimumWidth(360);
        auto* b = new QPushButton(QStringLiteral("Sfoglia..."));
        b->setObjectName(QLatin1String(kFolders[i].edit) + QStringLiteral("Browse"));
        grid->addWidget(new QLabel(QString::fromUtf8(kFolders[i].label)), i, 0);
        grid->addWidget(folders_[i], i, 1);
        grid->addWidget(b, i, 2);
        // The index is captured by value, since the loop variable is gone by the time the button
        // is pressed.
        connect(b, &QPushButton::clicked, this, [this, i] { ui::guarded([this, i] { BrowseFolder(i); }); });
    }
    // Attaching the grid to the page's layout is what gives the labels, edits and buttons their
    // parent.
    body->addLayout(grid);
    body->addStretch(1);
    // Second names for the same widgets, used by CheckSettings; the indexes must match the rows of
    // kFolders.
    edFileTempDir = folders_[0];
    edFileSignedDir = folders_[1];
    edFileDownloadDir = folders_[2];
    edFileMod69Dir = folders_[3];
    edFileF23Dir = folders_[4];
    edFileModRRDir = folders_[5];
    edFilePlichiMUI_XMLDir = folders_[6];
}

// 1 "Marcatura": the time-stamp server and its account.
void TdlgSettings::buildPaginaMarcatura()
{
    QVBoxLayout* body = nullptr;
    pgTSA = Page(pgMain, "pgTSA", QStringLiteral("Marcatura"), QStringLiteral("<B>Server di marcatura temporale</B>"),
                 &body);
    auto* tsa = new QFormLayout;
    edTSAServerAddr = MakeEdit("edTSAServerAddr");
    edTSAUserID = MakeEdit("edTSAUserID");
    edTSAUserPasswd = MakeEdit("edTSAUserPasswd", true);
    tsa->addRow(QStringLiteral("Indirizzo del Server di marcatura (TSA)"), edTSAServerAddr);
    tsa->addRow(QStringLiteral("User ID"), edTSAUserID);
    tsa->addRow(QStringLiteral("Password"), edTSAUserPasswd);
    body->addLayout(tsa);
    body->addStretch(1);
}

// 2 "Smart Card": the PKCS #11 library.
void TdlgSettings::buildPaginaSmartCard()
{
    QVBoxLayout* body = nullptr;
    pgSmartcard = Page(pgMain, "pgSmartcard", QStringLiteral("Smart Card"), QStringLiteral("<B>Driver Smart Card</B>"),
                       &body);
    body->addWidget(new QLabel(QStringLiteral("File di libreria PKCS #11 per la gestione della Smart Card")));
    auto* lib = new QHBoxLayout;
    edPKCS11DllPath = MakeEdit("edPKCS11DllPath");
    bPKCS11Browse = new QPushButton(QStringLiteral("Sfoglia..."));
    bPKCS11Browse->setObjectName(QStringLiteral("bPKCS11Browse"));
    lib->addWidget(edPKCS11DllPath, 1);
    lib->addWidget(bPKCS11Browse);
    body->addLayout(lib);
    body->addStretch(1);
    connect(bPKCS11Browse, &QPushButton::clicked, this, [this] { ui::guarded([this] { BrowsePKCS11(); }); });
}

// 3 "Proxy": the HTTP proxy and its discovery.
void TdlgSettings::buildPaginaProxy()
{
    QVBoxLayout* body = nullptr;
    pgPrixy = Page(pgMain, "pgPrixy", QStringLiteral("Proxy"), QStringLiteral("<B>Proxy HTTP</B>"), &body);
    cbProxyEnabled = new QCheckBox(QStringLiteral("Usa Proxy"));
    cbProxyEnabled->setObjectName(QStringLiteral("cbProxyEnabled"));
    body->addWidget(cbProxyEnabled);
    auto* px = new QFormLayout;
    edProxyAddr = MakeEdit("edProxyAddr");
    edProxyPort = MakeEdit("edProxyPort");
    // The validator restricts typing, but the field may still be left empty and setText() bypasses
    // it, so CheckSettings and SaveData parse the text themselves. The edit is its parent and
    // deletes it.
    edProxyPort->setValidator(new QIntValidator(0, 65535, edProxyPort));
    edProxyPort->setMaximumWidth(90);
    edProxyUserID = MakeEdit("edProxyUserID");
    edProxyUserPasswd = MakeEdit("edProxyUserPasswd", true);
    cbProxyAuth = new QComboBox;
    cbProxyAuth->setObjectName(QStringLiteral("cbProxyAuth"));
    // The position in this list is the value stored as AuthMethod: 0 for the blank entry, 1 Basic,
    // 2 Digest, 3 NTLM. Reordering the entries would change the meaning of settings already saved.
    cbProxyAuth->addItems({QStringLiteral(" "), QStringLiteral("Basic (Autenticazione utilizzando UserID e Password)"),
                           QStringLiteral("Digest (Autenticazione utilizzando il meccanismo Digest)"),
                           QStringLiteral("NTLM (Autenticazione utilizzando NTLM windows integrated auth.)")});
    px->addRow(QStringLiteral("Indirizzo Proxy"), edProxyAddr);
    px->addRow(QStringLiteral("Porta"), edProxyPort);
    px->addRow(QStringLiteral("User ID"), edProxyUserID);
    px->addRow(QStringLiteral("Password"), edProxyUserPasswd);
    px->addRow(QStringLiteral("Metodo di autenticazione"), cbProxyAuth);
    body->addLayout(px);
    bProxyDiscovery = new QPushButton(QStringLiteral("Rilevamento automatico Proxy"));
    bProxyDiscovery->setObjectName(QStringLiteral("bProxyDiscovery"));
    auto* discRow = new QHBoxLayout;
    discRow->addWidget(bProxyDiscovery);
    discRow->addStretch(1);
    body->addLayout(discRow);
    body->addStretch(1);
    connect(bProxyDiscovery, &QPushButton::clicked, this, [this] { ui::guarded([this] { ProxyDiscovery(); }); });
}

// 4 "DropBox": the background synchronisation.
void TdlgSettings::buildPaginaDropBox()
{
    QVBoxLayout* body = nullptr;
    pgDropBox = Page(pgMain, "pgDropBox", QStringLiteral("DropBox"), QStringLiteral("<B>DropBox</B>"), &body);
    edDropBoxAutorun = new QCheckBox(QStringLiteral("Abilta la sincronizzazione in background all'avvio del programma"));
    edDropBoxAutorun->setObjectName(QStringLiteral("edDropBoxAutorun"));
    edAutoUploadNFD = new QCheckBox(QStringLiteral("Sincronizzazione automatica del file originale del contratto"));
    edAutoUploadNFD->setObjectName(QStringLiteral("edAutoUploadNFD"));
    edAutoUploadFD =
        new QCheckBox(QStringLiteral("Sincronizzazione automatica del file firmato digitalmente del contratto"));
    edAutoUploadFD->setObjectName(QStringLiteral("edAutoUploadFD"));
    body->addWidget(edDropBoxAutorun);
    body->addWidget(edAutoUploadNFD);
    body->addWidget(edAutoUploadFD);
    auto* note = new QLabel(QStringLiteral(
        "L'attivazione della sincronizzazione in background consentirà di eseguire le operazioni di trasferimento "
        "senza interrompere  le normali le attività in corso, evitando di attendere il completamento del processo "
        "di trasferimento dei file."));
    note->setWordWrap(true);
    body->addWidget(note);
    body->addStretch(1);
}

// "Salva" (after the check) and "Annulla", under the pages.
void TdlgSettings::buildBottoni(QVBoxLayout* layout)
{
    auto* bar = new QHBoxLayout;
    bSave = new QPushButton(QStringLiteral("Salva"));
    bSave->setObjectName(QStringLiteral("bSave"));
    bCancel = new QPushButton(QStringLiteral("Annulla"));
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bar->addStretch(1);
    bar->addWidget(bSave);
    bar->addWidget(bCancel);
    layout->addLayout(bar);
    // The window closes with Accepted only when the check passes; otherwise it stays open with the
    // values as typed. Nothing is stored here: ExecSettings calls SaveData after the window has
    // closed.
    connect(bSave, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            if (CheckSettings())
                accept();
        });
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TdlgSettings::~TdlgSettings() = default;

// Returns null outside 0..6, which BrowseFolder takes as a reason to do nothing.
QLineEdit* TdlgSettings::folderEdit(int index) const
{
    return index >= 0 && index < 7 ? folders_[index] : nullptr;
}

// Overwrites whatever is in the controls, so it has to run before the user starts editing.
void TdlgSettings::LoadData()
{
    const TLocalSettings& s = LocalSettings;
    for (int i = 0; i < 7; ++i)
        folders_[i]->setText(s.Directory.*kFolders[i].field);
    edTSAServerAddr->setText(s.TSA.ServerAddr);
    edTSAUserID->setText(s.TSA.UserID);
    edTSAUserPasswd->setText(s.TSA.UserPasswd);
    cbProxyEnabled->setChecked(s.Proxy.Enabled);
    edProxyAddr->setText(s.Proxy.ServerAddr);
    // A port below 1 means not set and is shown as an empty field; SaveData turns the empty field
    // back into 0.
    edProxyPort->setText(s.Proxy.Port < 1 ? QString() : QString::number(s.Proxy.Port));
    edProxyUserID->setText(s.Proxy.UserID);
    edProxyUserPasswd->setText(s.Proxy.UserPasswd);
    // A stored method outside the list selects no entry instead of a wrong one. With four entries
    // a stored 7 becomes index -1, which SaveData writes back as 0.
    cbProxyAuth->setCurrentIndex(s.Proxy.AuthMethod >= 0 && s.Proxy.AuthMethod < cbProxyAuth->count() ? s.Proxy.AuthMethod
                                                                                                     : -1);
    edPKCS11DllPath->setText(s.PKCS11Driver.DLLPath);
    edDropBoxAutorun->setChecked(s.Cloud.AutoRun);
    edAutoUploadNFD->setChecked(s.Cloud.AutoUploadNFD);
    edAutoUploadFD->setChecked(s.Cloud.AutoUploadFD);
    // Needed here because setChecked() does not emit clicked(), so the handlers connected in the
    // constructor have not run for the loaded values.
    ApplyEnabling();
}

// Copies the controls as they are, without checking them; CheckSettings must have passed before.
// Disabled controls are saved too, so switching the proxy off does not lose its address or
// account.
void TdlgSettings::SaveData()
{
    TLocalSettings& s = LocalSettings;
    for (int i = 0; i < 7; ++i)
        s.Directory.*kFolders[i].field = folders_[i]->text();
    s.TSA.ServerAddr = edTSAServerAddr->text();
    s.TSA.UserID = edTSAUserID->text();
    s.TSA.UserPasswd = edTSAUserPasswd->text();
    s.Proxy.Enabled = cbProxyEnabled->isChecked();
    s.Proxy.ServerAddr = edProxyAddr->text();
    bool ok = false;
    const int port = edProxyPort->text().trimmed().toInt(&ok);
    // Text that is not a number, the empty one included, is stored as 0, the value LoadData shows
    // as blank.
    s.Proxy.Port = ok ? port : 0;
    s.Proxy.UserID = edProxyUserID->text();
    s.Proxy.UserPasswd = edProxyUserPasswd->text();
    // currentIndex() is -1 when no entry is selected; it is raised to 0, the blank entry.
    s.Proxy.AuthMethod = qMax(0, cbProxyAuth->currentIndex());
    s.PKCS11Driver.DLLPath = edPKCS11DllPath->text();
    s.Cloud.AutoRun = edDropBoxAutorun->isChecked();
    s.Cloud.AutoUploadNFD = edAutoUploadNFD->isChecked();
    s.Cloud.AutoUploadFD = edAutoUploadFD->isChecked();
}

// Goes through all its tests before answering, so that the user sees every problem found in a
// single warning. Empty folders and an empty library path are accepted as not set.
bool TdlgSettings::CheckSettings()
{
    QString lines;
    // Each problem brings its own line break in front, so an empty string at the end means that
    // none was found.
    const auto problem = [&lines](const char* text) { lines += QStringLiteral("\r") + QString::fromUtf8(text); };
    if (MissingFolder(edFileTempDir->text()))
        problem("La directory dei file temporanei non esiste;");
    if (MissingFolder(edFileSignedDir->text()))
        problem("La directory dei file firmati non esiste;");
    if (MissingFolder(edFileDownloadDir->text()))
        problem("La directory dei file sacricati non esiste;");
    if (MissingFolder(edFileMod69Dir->text()))
        problem("La directory dei Mod. 69 non esiste;");
    if (MissingFolder(edFileF23Dir->text()))
        problem("La directory dei Mod. F23 non esiste;");
    // A server without a user is accepted; only a user without a server is reported.
    if (!edTSAUserID->text().trimmed().isEmpty() && edTSAServerAddr->text().trimmed().isEmpty())
        problem("Indirizzo del Server di marcatura (TSA) non impostato;");
    // Address and port matter only while the proxy is in use; with the box off, incomplete values
    // do not prevent saving.
    if (cbProxyEnabled->isChecked()) {
        if (edProxyAddr->text().trimmed().isEmpty())
            problem("Indirizzo Proxy non impostato;");
        bool ok = false;
        const int port = edProxyPort->text().trimmed().toInt(&ok);
        // Zero passes the field's validator but is refused here, as is an empty field, for which
        // toInt() reports failure.
        if (!ok || port <= 0)
            problem("Porta Proxy non impostata;");
    }
    const QString lib = edPKCS11DllPath->text().trimmed();
    // isFile() follows symbolic links, so the usual library link is accepted, while a folder is
    // not.
    if (!lib.isEmpty() && !QFileInfo(lib).isFile())
        problem("File DLL del driver Smart Card non esiste;");
    if (lines.isEmpty())
        return true;
    ui::showWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + lines,
                    QStringLiteral("Attenzione"));
    return false;
}

// Derives the state of the dependent controls from the two master boxes alone, so it can be called
// at any time and as often as needed. It changes neither texts nor check marks.
void TdlgSettings::ApplyEnabling()
{
    const bool proxy = cbProxyEnabled->isChecked();
    // The element type is spelled out because the list mixes line edits with a combo box, and no
    // common type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{edProxyAddr, edProxyPort, edProxyUserID, edProxyUserPasswd,
                                                      cbProxyAuth})
        w->setEnabled(proxy);
    // The discovery button is hidden, not greyed, while the proxy is off.
    bProxyDiscovery->setVisible(proxy);
    const bool autorun = edDropBoxAutorun->isChecked();
    edAutoUploadNFD->setEnabled(autorun);
    edAutoUploadFD->setEnabled(autorun);
}

void TdlgSettings::showEvent(QShowEvent* event)
{
    // Applied before the base class handles the event, so the controls have their right state when
    // the window appears, even if LoadData was not called.
    ApplyEnabling();
    QDialog::showEvent(event);
}

void TdlgSettings::BrowseFolder(int index)
{
    QLineEdit* edit = folderEdit(index);
    if (!edit)
        return;
    // Rooted at the file system of the program, nothing preselected.
    const QString root = QDir(ApplicationDir.isEmpty() ? QDir::rootPath() : ApplicationDir).rootPath();
    const QString chosen = ui::files().selectFolder(QString::fromUtf8(kFolders[index].caption), root);
    // An empty answer leaves the edit unchanged. The choice goes only into the control and reaches
    // the settings with SaveData.
    if (!chosen.isEmpty())
        edit->setText(QDir::toNativeSeparators(chosen));
}

// Unlike a folder, the chosen library is tried out first, and the edit takes its path only if the
// test succeeds.
void TdlgSettings::BrowsePKCS11()
{
    // The picker starts in the folder of the library now in the field; with an empty field no
    // starting folder is given.
    const QString start = edPKCS11DllPath->text().trimmed();
    const QString chosen = ui::files().openFile(QStringLiteral("Seleziona il file di libreria PKCS #11"),
                                                start.isEmpty() ? QString() : QFileInfo(start).absolutePath(),
                                                QStringLiteral("Libreria PKCS #11 (*.so *.so.*)"));
    if (chosen.isEmpty())
        return;
    // The test loads the library through the module registry and lets it
    // go: a session another dialog holds on the same library stays open.
    const QString cwd = QDir::currentPath();
    const bool ok = signing::TestPKCS11Library(chosen);
    // Puts back the current directory noted before the test, so that relative paths used later
    // resolve as before even if loading the library moved it.
    QDir::setCurrent(cwd);
    // When the test fails, the previous path stays in the edit.
    if (ok)
        edPKCS11DllPath->setText(chosen);
}

// Asks about the environment and the system, not about the address typed on the page, and only
// shows the outcome; the proxy fields are left as they are.
void TdlgSettings::ProxyDiscovery()
{
    const QString url = ProxyTestUrl();
    if (url.isEmpty()) {
        ui::showWarning(QStringLiteral("L'indirizzo di prova per il rilevamento del proxy non è impostato "
                                       "(PROXY_TEST_URL nel file qrv-deploy.ini)."));
        return;
    }
    TProxyInfo info;
    int code = 0;
    {
        // The block ends the wait cursor before the message opens; without it the cursor would
        // stay on while the user reads.
        ui::WaitCursorGuard wait;
        code = GetProxyForUrl(url, info);
    }
    ui::messenger().ask(ProxyDiscoveryText(code, info), QGuiApplication::applicationDisplayName(), ui::Icon::Information,
                        ui::Buttons::Ok);
}

// The only place here that joins loading, showing and saving; the return value tells the caller
// whether LocalSettings was rewritten.
bool ExecSettings(int page)
{
    TdlgSettings dlg(QApplication::activeWindow());
    // A page number out of range is ignored and the dialog opens on its first page.
    if (page >= 0 && page < dlg.pgMain->count())
        dlg.pgMain->setCurrentIndex(page);
    dlg.LoadData();
    // Any other way of closing returns before SaveData, so LocalSettings and the cloud thread's
    // copy stay untouched.
    if (ui::runModal(dlg) != QDialog::Accepted)
        return false;
    // The dialog is a local object, so its controls can still be read after the window has closed.
    // Saving must come before publishing, or the cloud thread would get the old values.
    dlg.SaveData();
    // The cloud thread reads its copy of the proxy and folders.
    PublishCloudSettings();
    return true;
}

} // namespace qrv
