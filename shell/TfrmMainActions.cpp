// The main window's commands: the actions, the three menus and the toolbar
// that share them, and which of them a session enables.
#include "shell/TfrmMain.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/ui/UiSeams.h"
#include "register/print/TdlgRegOptions.h"
#include "services/backup/TdlgBackupRestore.h"
#include "services/backup/TdlgBackupsHistory.h"
#include "signing/SignFile.h"
#include "shell/SearchPanel.h"
#include "shell/TdlgChangePwd.h"
#include "shell/TdlgConf.h"
#include "shell/TdlgSettings.h"
#include "shell/TdlgUpdate.h"

#include <QAction>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QToolBar>

namespace qrv {

namespace {

// A key, for the password command.
QIcon keyIcon()
{
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor gold(0xc8, 0x9b, 0x1e);
    p.setPen(QPen(gold.darker(150), 1.2));
    p.setBrush(gold);
    p.drawEllipse(QRectF(2.5, 7.5, 9, 9));
    p.drawRect(QRectF(10.5, 10.5, 11, 3));
    p.drawRect(QRectF(16.5, 13.5, 2, 4));
    p.drawRect(QRectF(19.5, 13.5, 2, 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(5, 10, 4, 4));
    return QIcon(pm);
}

} // namespace

// The commands the menus and the toolbar show that the window keeps no
// member for.
struct TfrmMain::MenuCommands {
    QAction* settings = nullptr;        // "Configurazione"
    QAction* update = nullptr;          // "Verifica aggiornamenti più recenti"
    QAction* stampaRegistro = nullptr;  // "Stampa registro contratti"
};

// Makes every command once, in this order: the session's, help, the
// utilities, the authority's data and the register print; then the menus
// "&Gestione", "&Utiltà" and "&?" and the toolbar, which share them. Nothing
// here can fail but the allocation of a widget.
void TfrmMain::createActions()
{
    MenuCommands local;
    createSessionCommands();
    createHelpCommands();
    createUtilityCommands(local);
    createAdminCommands(local);
    buildMenuGestione(local);
    buildMenuUtilita(local);
    buildMenuHelp(local);
    buildToolBar(local);
}

// A command of the menu (and of the toolbar when it has a button there):
// its caption, the hint its button shows, and an action that never lets
// an error out of the event.
QAction* TfrmMain::command(const QIcon& icon, const QString& caption, const char* name, const QString& hint,
                           std::function<void()> run)
{
    auto* a = new QAction(icon, caption, this);
    a->setObjectName(QLatin1String(name));
    a->setToolTip(hint);
    a->setStatusTip(hint);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { ui::guarded(run); });
    return a;
}

// "Aggiorna dati", "Fine sessione di lavoro", "Disconnetti", "Cambio password".
void TfrmMain::createSessionCommands()
{
    QStyle* st = style();
    mmMainRefresh = command(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Aggiorna dati"),
                            "mmMainRefresh", QStringLiteral("Aggiorna dati"), [this] { MainRefresh(); });
    Fiineprogramma1 = command(st->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Fine sessione di lavoro"),
                              "Fiineprogramma1", QStringLiteral("Fine sessione di lavoro"), [this] { close(); });
    mLogout = command(st->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Disconnetti"), "mLogout",
                      QStringLiteral("Disconnetti utente"), [this] { UserReconnect(); });
    bChangePwd = command(keyIcon(), QStringLiteral("Cambio password"), "bChangePwd",
                         QStringLiteral("Cambio password"),
                         [] { ExecCambioPassword([] { return ChangeUserPassword(UserLogged.user_id); }); });
}

// "Informazioni...", "Manuale d'Uso", "Programma assistenza remota".
void TfrmMain::createHelpCommands()
{
    QStyle* st = style();
    mInfo = command(st->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("Informazioni..."), "mInfo",
                    QStringLiteral("Informazioni su..."), [this] { ExecInfo(this); });
    mHelp = command(st->standardIcon(QStyle::SP_DialogHelpButton), QStringLiteral("Manuale d'Uso"), "mHelp",
                    QStringLiteral("Manuale d'Uso"), [] { ExecManuale(); });
    Programmaassistenzaremota1 =
        command(st->standardIcon(QStyle::SP_ComputerIcon), QStringLiteral("Programma assistenza remota"),
                "Programmaassistenzaremota1", QStringLiteral("Programma per assistenza remota"),
                [] { ExecAssistenzaRemota(); });
}

// The workstation settings, the update check, the backups and the signing
// of a file.
void TfrmMain::createUtilityCommands(MenuCommands& local)
{
    QStyle* st = style();
    // The workstation settings; the update check, whose accepted restart
    // closes the program in order (it then starts again).
    local.settings = command(st->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Configurazione"),
                             "ConfigurazioneFirmaDigitale1", QStringLiteral("Configurazione parametri"),
                             [] { ExecSettings(0); });
    local.update = command(st->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("Verifica aggiornamenti più recenti"),
                           "Verificaaggiornamentipirecenti1",
                           QStringLiteral("Verifica versione più recente del programma"),
                           [this] { ExecVerificaAggiornamenti([this] { ExecUpdate(this); }, [this] { close(); }); });
    // Backups: the menu item and the toolbar button run the same command;
    // SetProfile enables the one and shows the other for administrators.
    const auto runBackup = [this] { ExecBackupDatabases([this] { backup::ShowBackupDialog(this); }); };
    mmBackupDatabases = command(st->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Backup database"),
                                "mmBackupDatabases", QString(), runBackup);
    bBackup = command(st->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Backup database"), "bBackup",
                      QString(), runBackup);
    mmBackupDatabasesHistory = command(QIcon(), QStringLiteral("Storico  backups..."), "mmBackupDatabasesHistory",
                                       QString(), [this] { backup::ShowBackupsHistory(this); });
    // A file chosen in the signing dialog, signed with the smart card or a
    // personal certificate; the result page says where the signed file is.
    mmSignFile = command(st->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Firma un file digitalmente"),
                         "mmSignFile", QStringLiteral("Firma un file digitalmente"),
                         [] { signing::SignFileAuto(QString(), false); });
}

// The authority's data (administrators) and the register print.
void TfrmMain::createAdminCommands(MenuCommands& local)
{
    QStyle* st = style();
    const auto runConf = [this] {
        ExecConfigEnte([this] { return ShowDlgConf(*dm->ConfManager, this); });
    };
    mmConfig = command(st->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Impostazioni dati Ente"),
                       "mmConfig", QString(), runConf);
    bConfig = command(st->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Impostazioni dati Ente"),
                      "bConfig", QStringLiteral("Impostazione dati Ente"), runConf);
    local.stampaRegistro = command(st->standardIcon(QStyle::SP_FileDialogListView),
                                   QStringLiteral("Stampa registro contratti"), "Stamparegistrocontratti1",
                                   QString(), [this] { ExecStampaRegistro(this); });
}

// "&Gestione"
void TfrmMain::buildMenuGestione(const MenuCommands& local)
{
    mnuGestione = menuBar()->addMenu(QStringLiteral("&Gestione"));
    mnuGestione->setObjectName(QStringLiteral("mnuGestione"));
    mnuGestione->addAction(mmConfig);
    N3 = mnuGestione->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    mnuGestione->addAction(local.stampaRegistro);
    mnuGestione->addSeparator();
    mnuGestione->addAction(mmMainRefresh);
    mnuGestione->addSeparator();
    mnuGestione->addAction(Fiineprogramma1);
}

// "&Utiltà", with the "Apri cartella ..." items last.
void TfrmMain::buildMenuUtilita(const MenuCommands& local)
{
    mnuUtilita = menuBar()->addMenu(QStringLiteral("&Utiltà"));
    mnuUtilita->setObjectName(QStringLiteral("mnuUtilita"));
    mnuUtilita->addAction(local.settings);
    mnuUtilita->addSeparator();
    mnuUtilita->addAction(mLogout);
    mnuUtilita->addAction(bChangePwd);
    mnuUtilita->addSeparator();
    mnuUtilita->addAction(mmBackupDatabases);
    mnuUtilita->addAction(mmBackupDatabasesHistory);
    mnuUtilita->addSeparator();
    mnuUtilita->addAction(mmSignFile);
    mnuUtilita->addSeparator();
    for (const LocalFolderCommand& c : LocalFolderCommands()) {
        QAction* a = mnuUtilita->addAction(QString::fromUtf8(c.caption));
        a->setObjectName(QLatin1String(c.name));
        const LocalFolder folder = c.folder;
        connect(a, &QAction::triggered, this, [folder] { ui::guarded([folder] { ExecApriCartella(folder); }); });
        folderActions.push_back(a);
    }
}

// "&?"
void TfrmMain::buildMenuHelp(const MenuCommands& local)
{
    mnuHelp = menuBar()->addMenu(QStringLiteral("&?"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->addAction(mInfo);
    mnuHelp->addAction(mHelp);
    mnuHelp->addSeparator();
    mnuHelp->addAction(local.update);
    mnuHelp->addSeparator();
    mnuHelp->addAction(Programmaassistenzaremota1);
}

// The toolbar: each button carries its own name.
void TfrmMain::buildToolBar(const MenuCommands& local)
{
    tbMain = addToolBar(QStringLiteral("Strumenti"));
    tbMain->setObjectName(QStringLiteral("tbMain"));
    tbMain->setMovable(false);
    tbMain->setIconSize(QSize(24, 24));
    tbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto button = [this](QAction* a, const char* name) {
        tbMain->addAction(a);
        if (QWidget* w = tbMain->widgetForAction(a))
            w->setObjectName(QLatin1String(name));
    };
    button(mmMainRefresh, "bmainRefresh");
    tbMain->addSeparator();
    button(bConfig, "bConfig");
    AdvToolBarSeparator4 = tbMain->addSeparator();
    AdvToolBarSeparator4->setObjectName(QStringLiteral("AdvToolBarSeparator4"));
    button(bChangePwd, "bChangePwd");
    button(mLogout, "bLogout");
    button(bBackup, "bBackup");
    button(mmSignFile, "bFileSign");
    tbMain->addSeparator();
    button(mHelp, "bHelp");
    button(mInfo, "bInfo");
    button(Programmaassistenzaremota1, "bRemoteControl");
    button(local.update, "bWWWUpdate");
    button(local.settings, "bSettings");
    tbMain->addSeparator();
    button(Fiineprogramma1, "bClose");
}

void TfrmMain::setSessionActions(bool loggedIn)
{
    // The session's commands need an open database.
    mmMainRefresh->setEnabled(loggedIn);
    if (auto* registro = findChild<QAction*>(QStringLiteral("Stamparegistrocontratti1")))
        registro->setEnabled(loggedIn);
    // Until the login enables them for administrators.
    for (QAction* a : {bConfig, mmConfig})
        if (a && !loggedIn)
            a->setEnabled(false);
    mLogout->setEnabled(loggedIn);
    bChangePwd->setEnabled(loggedIn);
    if (mmBackupDatabasesHistory)
        mmBackupDatabasesHistory->setEnabled(loggedIn);
    // Until SetProfile of the next login.
    if (!loggedIn && mmBackupDatabases)
        mmBackupDatabases->setEnabled(false);
    if (!loggedIn && bBackup)
        bBackup->setVisible(false);
}

} // namespace qrv
