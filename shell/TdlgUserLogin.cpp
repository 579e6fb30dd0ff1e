#include "shell/TdlgUserLogin.h"
#include "register/widgets/TypingLimit.h"
#include "core/schema/Repairs.h"
#include "core/settings/ConfManager.h"
#include "core/settings/Deployment.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/schema/NewInstallation.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/dm/DatabaseProblems.h"
#include "core/ui/UiSeams.h"
#include "shell/TdlgDBUpgrade.h"
#include "shell/TdlgUpdate.h"
#include "core/settings/IniFile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {

namespace {

QString productName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("QRV") : name;
}

QString deployValue(const char* key)
{
    return Deployment::instance().value(QLatin1String(Deployment::kSection), QLatin1String(key));
}

// The database account of the embedded engine: the workstation settings, else
// the deployment file, else the engine's administrator name.
db::ConnectParams embeddedParams()
{
    db::ConnectParams p;
    p.database = EmbeddedDatabasePath();
    p.userName = DBUserName.trimmed();
    if (p.userName.isEmpty())
        p.userName = deployValue("DB_USER");
    if (p.userName.isEmpty())
        p.userName = QStringLiteral("SYSDBA");
    p.password = DBUserPassword;
    if (p.password.isEmpty())
        p.password = deployValue("DB_PASSWORD");
    return p;
}

QString folderOf(const QString& path)
{
    // The folder with its trailing separator; a server path may use either form.
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

} // namespace

std::function<void(int)> TdlgUserLogin::ApplyStyle;
std::function<bool()> TdlgUserLogin::RunDatabaseUpgrade;

TdbParams CheckDatabaseParams(const TLoginFields& f, bool embedded)
{
    if (embedded)
        return dbpOK;
    if (f.userName.trimmed().isEmpty() || f.userPasswd.trimmed().isEmpty())
        return dbpUserReq;
    if (f.serverName.trimmed().isEmpty() || f.databasePath.trimmed().isEmpty() || f.dbUserName.trimmed().isEmpty()
        || f.dbUserPassword.trimmed().isEmpty())
        return dbpDBConnReq;
    return dbpOK;
}

QString InterbaseErrorText(long gdsCode, int sqlCode)
{
    const QLocale loc;
    return QStringLiteral("Interbase error") + loc.toString(static_cast<qlonglong>(gdsCode)) + QLatin1Char(' ')
        + loc.toString(sqlCode);
}

QString ProgramAlreadyOpenText(const QString& databasePath)
{
    return QStringLiteral("Il programma è già aperto su questo computer: il database %1 è in uso da un'altra copia "
                          "del programma.\rPassare alla finestra del programma già aperta, oppure chiuderla e "
                          "accedere di nuovo.")
        .arg(databasePath);
}

QString ConnectionErrorText(const db::FbError& error, const QString& databasePath, const QString& serverName,
                            bool* askConfig)
{
    // On this computer (no server between), the embedded engine of another
    // copy of the program holds the file: nothing is wrong with it, nor
    // with the settings.
    if (serverName.isEmpty() && error.hasCode(db::gds::already_opened)) {
        if (askConfig)
            *askConfig = false;
        return ProgramAlreadyOpenText(databasePath);
    }
    bool ask = true;
    QString text;
    switch (error.gdsCode()) {
    case db::gds::io_error:
        text = QStringLiteral("Impossibile stabilire una connessione con il Database %1.").arg(databasePath);
        break;
    case db::gds::login:
        text = QStringLiteral("Nome Utente o/e Password errati!");
        break;
    case db::gds::network_error:
        text = QStringLiteral("Impossibile stabilire una connessione con il server %1.").arg(serverName);
        break;
    default:
        ask = false;
        text = InterbaseErrorText(error.gdsCode(), error.sqlCode());
    }
    if (askConfig)
        *askConfig = ask;
    // What the error says of the file itself, with what to do about it.
    return WithExplanation(text, DatabaseFileProblemText(error, MainDatabaseTitle(), databasePath));
}

// The dialog as its parts: the caption, the pages "Connessione" and
// "Impostazioni " (shown only with a server), the bottom bar and its
// buttons' work. No database is opened here: the login window is the first
// the program shows, and its start-up time counts.
TdlgUserLogin::TdlgUserLogin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgUserLogin"));
    setModal(true);
    const QString caption = productName() + QStringLiteral(" - VER. 2.02");
    setWindowTitle(caption);

    auto* layout = new QVBoxLayout(this);
    buildIntestazione(layout, caption);
    pager = new QTabWidget(this);
    pager->setObjectName(QStringLiteral("pager"));
    layout->addWidget(pager, 1);
    buildPaginaConnessione();
    buildPaginaImpostazioni();
    buildBottoni(layout);
    connectBottoni();

    // With the embedded engine the connection settings are not the user's concern.
    pager->setTabVisible(configIndex_, !IsEmbedded());
    resize(460, 320);
}

// The caption over the pages.
void TdlgUserLogin::buildIntestazione(QVBoxLayout* layout, const QString& caption)
{
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("lbCaption"));
    header->setTextFormat(Qt::RichText);
    header->setText(QStringLiteral("<b>%1</b>").arg(caption.toHtmlEscaped()));
    header->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(header);
}

// "Connessione": the user's name and password, the look and feel, the
// note of the first start.
void TdlgUserLogin::buildPaginaConnessione()
{
    TabConnection = new QWidget;
    TabConnection->setObjectName(QStringLiteral("TabConnection"));
    auto* conn = new QVBoxLayout(TabConnection);
    auto* connForm = new QFormLayout;
    edUserName = new QLineEdit;
    edUserName->setObjectName(QStringLiteral("edUserName"));
    LimitTyping(edUserName, 16);
    edUserPasswd = new QLineEdit;
    edUserPasswd->setObjectName(QStringLiteral("edUserPasswd"));
    edUserPasswd->setEchoMode(QLineEdit::Password);
    cbLookAndFeel = new QComboBox;
    cbLookAndFeel->setObjectName(QStringLiteral("cbLookAndFeel"));
    cbLookAndFeel->addItems(LookAndFeelNames());
    lbLookAndFeel = new QLabel(QStringLiteral("Aspetto applicazione:"));
    lbLookAndFeel->setObjectName(QStringLiteral("lbLookAndFeel"));
    connForm->addRow(QStringLiteral("Nome utente:"), edUserName);
    connForm->addRow(QStringLiteral("Password:"), edUserPasswd);
    connForm->addRow(lbLookAndFeel, cbLookAndFeel);
    conn->addLayout(connForm);
    conn->addStretch(1);
    lbPrimoAccesso = new QLabel;
    lbPrimoAccesso->setObjectName(QStringLiteral("lbPrimoAccesso"));
    lbPrimoAccesso->setTextFormat(Qt::RichText);
    lbPrimoAccesso->setWordWrap(true);
    const QString admin = deployValue("ADMIN_USER");
    lbPrimoAccesso->setText(
        QStringLiteral("<b>N.B. Alla <span style='color:red'>prima esecuzione del programma</span> le credenziali "
                       "di accesso sono quelle dell'amministratore iniziale.</b><br>Nome utente: <b>%1</b>")
            .arg(admin.toHtmlEscaped()));
    conn->addWidget(lbPrimoAccesso);
    pager->addTab(TabConnection, QStringLiteral("Connessione"));
}

// "Impostazioni ": the server, the database and its account.
void TdlgUserLogin::buildPaginaImpostazioni()
{
    TabConfiguration = new QWidget;
    TabConfiguration->setObjectName(QStringLiteral("TabConfiguration"));
    auto* conf = new QVBoxLayout(TabConfiguration);
    auto* confTitle = new QLabel(QStringLiteral("<b>Impostazione parametri di connessione</b>"));
    confTitle->setTextFormat(Qt::RichText);
    conf->addWidget(confTitle);
    auto* confForm = new QFormLayout;
    edServerName = new QLineEdit;
    edServerName->setObjectName(QStringLiteral("edServerName"));
    bCercaComputer = new QPushButton(QStringLiteral("Cerca computer"));
    bCercaComputer->setObjectName(QStringLiteral("bCercaComputer"));
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(edServerName, 1);
    serverRow->addWidget(bCercaComputer);
    edDatabasePath = new QLineEdit;
    edDatabasePath->setObjectName(QStringLiteral("edDatabasePath"));
    edDbUserName = new QLineEdit;
    edDbUserName->setObjectName(QStringLiteral("edDbUserName"));
    edDbUserPassword = new QLineEdit;
    edDbUserPassword->setObjectName(QStringLiteral("edDbUserPassword"));
    edDbUserPassword->setEchoMode(QLineEdit::Password);
    confForm->addRow(QStringLiteral("Nome del server:"), serverRow);
    confForm->addRow(QStringLiteral("Nome del Database:"), edDatabasePath);
    confForm->addRow(QStringLiteral("Database User:"), edDbUserName);
    confForm->addRow(QStringLiteral("Database User Password:"), edDbUserPassword);
    conf->addLayout(confForm);
    conf->addStretch(1);
    configIndex_ = pager->addTab(TabConfiguration, QStringLiteral("Impostazioni "));
}

// The bottom bar: "Fine sessione", "Aggiornamenti", "Connetti".
void TdlgUserLogin::buildBottoni(QVBoxLayout* layout)
{
    auto* bar = new QHBoxLayout;
    bFineSessione = new QPushButton(QStringLiteral("Fine sessione"));
    bFineSessione->setObjectName(QStringLiteral("bFineSessione"));
    bAggiornamenti = new QPushButton(QStringLiteral("Aggiornamenti"));
    bAggiornamenti->setObjectName(QStringLiteral("bAggiornamenti"));
    bAggiornamenti->setToolTip(QStringLiteral("Verifica versione più recente del programma"));
    bAggiornamenti->setAutoDefault(false);
    bConnetti = new QPushButton(QStringLiteral("Connetti"));
    bConnetti->setObjectName(QStringLiteral("bConnetti"));
    bConnetti->setDefault(true);
    bConnetti->setAutoDefault(true);
    bFineSessione->setAutoDefault(false);
    bar->addWidget(bFineSessione);
    bar->addStretch(1);
    bar->addWidget(bAggiornamenti);
    bar->addWidget(bConnetti);
    layout->addLayout(bar);
}

// The buttons' and the look and feel's work, each caught at its edge.
void TdlgUserLogin::connectBottoni()
{
    connect(bConnetti, &QPushButton::clicked, this, [this] { ui::guarded([this] { Connetti(); }); });
    connect(bFineSessione, &QPushButton::clicked, this, &QDialog::reject);
    // An accepted restart ends the login: the program closes in order and starts again.
    connect(bAggiornamenti, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            if (ExecUpdate(this))
                reject();
        });
    });
    connect(bCercaComputer, &QPushButton::clicked, this, [this] { ui::guarded([this] { CercaComputer(); }); });
    connect(cbLookAndFeel, &QComboBox::activated, this, [](int index) {
        ui::guarded([index] {
            if (ApplyStyle)
                ApplyStyle(index);
            else if (dm)
                dm->SetApplStyle(index);
        });
    });
}

TdlgUserLogin::~TdlgUserLogin() = default;

TLoginFields TdlgUserLogin::fields() const
{
    return {edUserName->text(),     edUserPasswd->text(), edServerName->text(),
            edDatabasePath->text(), edDbUserName->text(), edDbUserPassword->text()};
}

void TdlgUserLogin::setFields(const TLoginFields& f)
{
    edUserName->setText(f.userName);
    edUserPasswd->setText(f.userPasswd);
    edServerName->setText(f.serverName);
    edDatabasePath->setText(f.databasePath);
    edDbUserName->setText(f.dbUserName);
    edDbUserPassword->setText(f.dbUserPassword);
}

TdbParams TdlgUserLogin::CheckDatabaseParams() const { return qrv::CheckDatabaseParams(fields(), IsEmbedded()); }

bool TdlgUserLogin::ConfigurationPageVisible() const { return pager->isTabVisible(configIndex_); }

bool TdlgUserLogin::ConfigurationPageActive() const
{
    return ConfigurationPageVisible() && pager->currentIndex() == configIndex_;
}

void TdlgUserLogin::ShowConfigurationPage()
{
    if (ConfigurationPageVisible()) {
        pager->setCurrentIndex(configIndex_);
        edServerName->setFocus();
    }
}

void TdlgUserLogin::SetLookAndFeelVisible(bool visible)
{
    lbLookAndFeel->setVisible(visible);
    cbLookAndFeel->setVisible(visible);
}

void TdlgUserLogin::DbParamsToForm()
{
    setFields({UserLogged.username, QString(), DatabaseServer, DatabasePath, DBUserName, DBUserPassword});
}

void TdlgUserLogin::FormToDbParams()
{
    UserLogged.username = edUserName->text();
    DatabaseServer = edServerName->text();
    DatabasePath = IsEmbedded() ? EmbeddedDatabasePath() : edDatabasePath->text();
    DBUserName = edDbUserName->text();
    DBUserPassword = edDbUserPassword->text();
}

void TdlgUserLogin::FormShow()
{
    programMustEnd_ = false;
    pager->setTabVisible(configIndex_, !IsEmbedded());
    lbPrimoAccesso->setVisible(PrimaEsecuzione);
    if (ApplStyle >= 0 && ApplStyle < cbLookAndFeel->count())
        cbLookAndFeel->setCurrentIndex(ApplStyle);
    DbParamsToForm();
    if (CheckDatabaseParams() == dbpDBConnReq) {
        ShowConfigurationPage();
    } else {
        pager->setCurrentIndex(pager->indexOf(TabConnection));
        if (!edUserName->text().isEmpty())
            edUserPasswd->setFocus();
        else
            edUserName->setFocus();
    }
}

bool TdlgUserLogin::ConnectToDatabase()
{
    switch (CheckDatabaseParams()) {
    case dbpDBConnReq:
        dm->ShowWarning(QStringLiteral("Per connettersi al database è necessario\rimpostare i relativi parametri."),
                        QStringLiteral("Attenzione"));
        return false;
    case dbpUserReq:
        dm->ShowWarning(QStringLiteral("Nome Utente o/e Password errati!"), QStringLiteral("Attenzione"));
        return false;
    case dbpOK:
        break;
    }

    const bool embedded = IsEmbedded();
    try {
        dm->CloseDatabase();
        db::ConnectParams p;
        if (embedded) {
            p = embeddedParams();
        } else {
            p.database = db::Database::composeName(edServerName->text().trimmed(), edDatabasePath->text().trimmed());
            p.userName = edDbUserName->text().trimmed();
            p.password = edDbUserPassword->text();
            // No role is selected: an empty role name is the same as none.
        }
        dm->Database.open(p);

        if (!dm->ValidateUser(edUserName->text(), edUserPasswd->text())) {
            dm->ShowWarning(QStringLiteral("Utente o Password errati."), QStringLiteral("Attenzione"));
            return false;
        }

        // One read tells the versions and the mark of the structure repairs.
        dm->GetDatabaseVersion();
        if (!dm->HasDatabaseVersion(kCurrentDatabaseVersion)) {
            const bool upgraded = RunDatabaseUpgrade ? RunDatabaseUpgrade() : TdlgDBUpgrade::Execute();
            if (!upgraded) {
                programMustEnd_ = true;
                reject();
                return false;
            }
            QCoreApplication::processEvents();
            dm->GetDatabaseVersion();
        }

        // Structure changes an older database still lacks (not tied to a
        // version), looked for once per database and version of the program.
        QString repairError;
        if (!schema::applyRepairsOnce(dm->Database, schema::allRepairs(), DBVersion, dm->StoredRepairsMark(),
                                      &repairError))
            dm->ShowWarning(QStringLiteral("Impossibile aggiornare la struttura del database:\r%1").arg(repairError),
                            QStringLiteral("Attenzione"));

        if (!dm->ConfManager->LoadParams())
            dm->ShowWarning(QStringLiteral("Alcuni parametri di configurazioni non sono stati trovati."),
                            QStringLiteral("Attenzione"));
        else if (dm->IsAdmin())
            dm->ConfManager->CheckEnteAsSoggetto();

        const int year = QDate::currentDate().year();
        const bool fsConnected =
            embedded ? dm->FileStorage->Connect(year, QStringLiteral("localhost"),
                                          folderOf(EmbeddedDatabasePath()), p.userName, p.password)
                     : dm->FileStorage->Connect(year, edServerName->text().trimmed(),
                                          folderOf(edDatabasePath->text().trimmed()), edDbUserName->text().trimmed(),
                                          edDbUserPassword->text());
        if (!fsConnected) {
            dm->ShowWarning(QStringLiteral("Impossibile connettersi al DatabaseFileStorage."),
                            QStringLiteral("Attenzione"));
            programMustEnd_ = true;
            reject();
            return false;
        }
        // A save cut off between its two commits (the program ended, the
        // machine stopped) is completed or undone on both sides now.
        dm->FileStorage->RecoverInDoubt();
        return true;
    } catch (const db::FbError& e) {
        bool askConfig = false;
        const QString path = embedded ? EmbeddedDatabasePath() : edDatabasePath->text().trimmed();
        const QString server = embedded ? QString() : edServerName->text().trimmed();
        const QString text = ConnectionErrorText(e, path, server, &askConfig);
        dm->ShowWarning(text, QStringLiteral("Attenzione"));
        // The question leads to the connection page: not while it is shown,
        // and not with the embedded engine, which has no such page.
        if (askConfig && ConfigurationPageVisible() && !ConfigurationPageActive()) {
            if (ui::messenger().ask(QLatin1String(kAskServerConfig), QLatin1String(kAskServerConfigTitle),
                                    ui::Icon::Critical, ui::Buttons::YesNo)
                == ui::Answer::Yes)
                ShowConfigurationPage();
        }
    } catch (const std::exception& e) {
        dm->ShowWarning(QString::fromUtf8(e.what()), QStringLiteral("Attenzione"));
    }
    return false;
}

void TdlgUserLogin::Connetti()
{
    if (ConnectToDatabase()) {
        FormToDbParams();
        accept();
    }
}

void TdlgUserLogin::CercaComputer()
{
    // A host name typed by the user stands for the browse-for-computer dialog.
    QDialog ask(this);
    ask.setObjectName(QStringLiteral("dlgCercaServer"));
    ask.setWindowTitle(QStringLiteral("Cerca server ..."));
    auto* lay = new QVBoxLayout(&ask);
    auto* form = new QFormLayout;
    auto* edHost = new QLineEdit(&ask);
    edHost->setObjectName(QStringLiteral("edHost"));
    edHost->setText(edServerName->text().trimmed());
    form->addRow(QStringLiteral("Nome del computer:"), edHost);
    lay->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ui::runModal(ask) != QDialog::Accepted)
        return;
    const QString host = edHost->text().trimmed();
    if (host.isEmpty())
        return;
    edServerName->setText(host);
    if (edDatabasePath->text().trimmed().isEmpty())
        edDatabasePath->setText(EmbeddedDatabasePath());  // the settings file's default
}

// --- the program's one login dialog

namespace {
QPointer<TdlgUserLogin> g_dialog;

// The dialog shown at the start before the main window existed: open until
// a ShowUserLogin takes it over, and the answer the user gave before that.
struct ShownAhead {
    bool open = false;
    std::optional<int> answer;
    QMetaObject::Connection finished;
};
ShownAhead g_ahead;

// Tells its action once, at the first paint of the window it watches.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, std::function<void()> action) : QObject(window), action_(std::move(action))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && action_) {
            watched->removeEventFilter(this);
            std::exchange(action_, nullptr)();
        }
        return false;
    }

private:
    std::function<void()> action_;
};
} // namespace

TdlgUserLogin& UserLoginDialog()
{
    if (!g_dialog) {
        g_dialog = new TdlgUserLogin;
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { delete g_dialog.data(); });
    }
    return *g_dialog;
}

std::optional<TLoginFields> UnattendedLogin()
{
    const QString path = qEnvironmentVariable(kUnattendedLoginVariable);
    if (path.isEmpty())
        return std::nullopt;
    // Only a plain file of this user that no one else can read.
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::nullopt;
    IniFile ini;
    if (!ini.load(path))
        return std::nullopt;
    TLoginFields f;
    f.userName = ini.readString(QStringLiteral("LOGIN"), QStringLiteral("USER"));
    f.userPasswd = ini.readString(QStringLiteral("LOGIN"), QStringLiteral("PASSWORD"));
    if (f.userName.isEmpty())
        return std::nullopt;
    return f;
}

void ShowUserLoginAhead(std::function<void()> whenPainted)
{
    TdlgUserLogin& dlg = UserLoginDialog();
    dlg.FormShow();
    dlg.setWindowModality(Qt::ApplicationModal);
    ui::centreOnScreen(dlg);
    // Once: the main window made, then the login window over it again.
    auto once = std::make_shared<std::function<void()>>([d = &dlg, make = std::move(whenPainted)] {
        ui::guarded(make);
        if (d->isVisible()) {
            d->raise();
            d->activateWindow();
        }
    });
    const auto runOnce = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    // After the paint has reached the screen: the next turn of the event loop.
    new FirstPaint(&dlg, [&dlg, runOnce] { QTimer::singleShot(0, &dlg, runOnce); });
    g_ahead = ShownAhead{};
    g_ahead.open = true;
    g_ahead.finished = QObject::connect(&dlg, &QDialog::finished, &dlg, [runOnce](int result) {
        g_ahead.open = false;
        g_ahead.answer = result;
        QObject::disconnect(g_ahead.finished);
        QTimer::singleShot(0, runOnce);
    });
    dlg.show();
}

bool ShowUserLogin()
{
    TdlgUserLogin& dlg = UserLoginDialog();
    // The window shown at the start goes on as the user left it; an answer
    // given there, before this login asked for it, is this login's.
    const bool shownAhead = std::exchange(g_ahead.open, false);
    QObject::disconnect(g_ahead.finished);
    static bool unattendedTried = false;
    if (const std::optional<int> answer = std::exchange(g_ahead.answer, std::nullopt)) {
        unattendedTried = true;
        return *answer == QDialog::Accepted && !dlg.ProgramMustEnd();
    }
    if (!shownAhead)
        dlg.FormShow();
    // The first login of the run may come from the unattended-login file:
    // the values are typed into the dialog and "Connetti" pressed, so the
    // whole login runs as for a person; a failure leaves the dialog open.
    if (!unattendedTried) {
        unattendedTried = true;
        if (const std::optional<TLoginFields> f = UnattendedLogin()) {
            dlg.edUserName->setText(f->userName);
            dlg.edUserPasswd->setText(f->userPasswd);
            QTimer::singleShot(0, &dlg, [d = &dlg] { ui::guarded([d] { d->Connetti(); }); });
        }
    }
    const int result = ui::runModal(dlg);
    return result == QDialog::Accepted && !dlg.ProgramMustEnd();
}

void HideLoginLookAndFeel() { UserLoginDialog().SetLookAndFeelVisible(false); }

bool LoginEndedTheProgram() { return g_dialog && g_dialog->ProgramMustEnd(); }

} // namespace qrv
