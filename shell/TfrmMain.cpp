#include "shell/TfrmMain.h"
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/dm/DatabaseProblems.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/ui/Application.h"
#include "core/ui/ListFrame.h"
#include "core/ui/ScreenFit.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "filings/MuiChecker.h"
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "register/print/TdlgRegOptions.h"
#include "register/contracts/list/TfrmContratti.h"
#include "register/contracts/editor/ContrattoFiles.h"
#include "services/backup/TdlgBackupRestore.h"
#include "services/backup/TdlgBackupsHistory.h"
#include "services/preservation/TCS_Parer.h"
#include "services/preservation/TdlgParerSend.h"
#include "services/dropbox/CloudSync.h"
#include "signing/SignFile.h"
#include "shell/NavBar.h"
#include "shell/SearchPanel.h"
#include "shell/TSplashForm.h"
#include "shell/TdlgChangePwd.h"
#include "shell/TdlgConf.h"
#include "shell/TdlgSettings.h"
#include "shell/TdlgUpdate.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmIdle.h"
#include "shell/WorkspaceRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <cstdio>
#include <unistd.h>

namespace qrv {

TfrmMain* frmMain = nullptr;

namespace {

constexpr int kRoleData = Qt::UserRole + 1;  // NodeRole of an item
constexpr int kInfoData = Qt::UserRole + 2;  // TNodeInfo of a dynamic item

const QString kExitQuestion = QStringLiteral("Sei sicuro di voler uscire dal programma?");
const QString kExitTitle = QStringLiteral("Fine programma");

// A small square icon with a letter, one colour per kind of node.
QIcon letterIcon(QRgb colour, const QString& letter)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(colour).darker(140));
    p.setBrush(QColor(colour));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return QIcon(pm);
}

QIcon iconFor(NodeRole role)
{
    switch (role) {
    case NodeRole::ArchRoot: return letterIcon(0xff4a5d7e, QStringLiteral("A"));
    case NodeRole::ArchUffici: return letterIcon(0xff2e7d32, QStringLiteral("U"));
    case NodeRole::ArchUtenti: return letterIcon(0xff6a1b9a, QStringLiteral("P"));
    case NodeRole::ArchTipAllegati: return letterIcon(0xff8d6e63, QStringLiteral("T"));
    case NodeRole::ArchBanche: return letterIcon(0xff00838f, QStringLiteral("B"));
    case NodeRole::ArchSegretari: return letterIcon(0xff5d4037, QStringLiteral("S"));
    case NodeRole::ArchSoggetti: return letterIcon(0xff546e7a, QStringLiteral("N"));
    case NodeRole::ArchPrivati: return letterIcon(0xffef6c00, QStringLiteral("p"));
    case NodeRole::ArchAziende: return letterIcon(0xff1565c0, QStringLiteral("a"));
    case NodeRole::GestRoot: return letterIcon(0xff1f3a5f, QStringLiteral("Q"));
    case NodeRole::GestContratti: return letterIcon(0xff1565c0, QStringLiteral("C"));
    case NodeRole::GestKind: return letterIcon(0xff0277bd, QStringLiteral("t"));
    case NodeRole::GestUffici: return letterIcon(0xff2e7d32, QStringLiteral("U"));
    case NodeRole::GestUfficiOffice:
    case NodeRole::GestModRROffice:
    case NodeRole::GestPlichiOffice: return letterIcon(0xff66bb6a, QStringLiteral("u"));
    case NodeRole::GestAVCP: return letterIcon(0xffc62828, QStringLiteral("L"));
    case NodeRole::GestAppalti: return letterIcon(0xffad1457, QStringLiteral("G"));
    case NodeRole::GestModRR: return letterIcon(0xff6d4c41, QStringLiteral("R"));
    case NodeRole::GestPlichi: return letterIcon(0xfff9a825, QStringLiteral("M"));
    case NodeRole::None: break;
    }
    return {};
}

QTreeWidget* makeTree(QWidget* parent, const QString& name)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    tree->setUniformRowHeights(true);
    tree->setIconSize(QSize(16, 16));
    tree->header()->setStretchLastSection(true);
    return tree;
}

// Runs the event loop for at least ms milliseconds, so the window stays
// alive; in short slices, so that a close or a termination request is seen
// at once.
void waitAtLeast(qint64 ms, const std::function<bool()>& stop)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!stop() && elapsed.elapsed() < ms) {
        QEventLoop loop;
        const qint64 slice = std::min<qint64>(50, ms - elapsed.elapsed());
        QTimer::singleShot(static_cast<int>(slice), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

// ---------------------------------------------------------------- free functions

void SetNodeBold(QTreeWidgetItem* node, bool bold)
{
    if (!node)
        return;
    QFont f = node->font(0);
    f.setBold(bold);
    node->setFont(0, f);
}

void FreeTreeNodeData(QTreeWidget* tree)
{
    if (!tree)
        return;
    // The records live in the items' data and go with them.
    tree->clear();
}

QString StartupErrorText(const std::exception& e, const QString& userName)
{
    if (const auto* fb = dynamic_cast<const db::FbError*>(&e)) {
        // The database file itself (damaged, full disk) is told after the
        // warning, with what to do.
        const QString file = dm ? dm->Database.params().database : QString();
        const QString explanation = DatabaseFileProblemText(*fb, MainDatabaseTitle(), file);
        // A permission error (SQL code -551) is the engine's role error.
        if (fb->sqlCode() == -551 && explanation.isEmpty()) {
            if (fb->gdsCode() == db::gds::no_priv)
                return QStringLiteral("L'utente %1 non possiede i privilegi per accedere all'applicazione.")
                    .arg(userName);
            return InterbaseErrorText(fb->gdsCode(), fb->sqlCode());
        }
        if (!explanation.isEmpty())
            return WithExplanation(InterbaseErrorText(fb->gdsCode(), fb->sqlCode()), explanation);
        return fb->message();
    }
    return QString::fromUtf8(e.what());
}

// ---------------------------------------------------------------- window

// Makes the window as its parts: the seams the program run and tests
// replace, the navigation bar with its three panels, the workspace beside
// it, the commands (disabled until a login), the status bar, the hooks the
// lower layers call the shell through, the trees' wiring; then the window
// shows its idle workspace until the first login. Nothing here reads the
// database.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    // A termination request seen while the window is made waits for it.
    const BusyScope busy(*this);
    frmMain = this;
    setObjectName(QStringLiteral("frmMain"));
    Registry = &WorkspaceRegistry::instance();
    LoginPrompt = [] { return ShowUserLogin(); };
    SaveSettings = [this] { return SaveLocalSettingsReporting(terminating_); };
    HideLookAndFeel = [] { HideLoginLookAndFeel(); };
    LoginEndedInError = [] { return LoginEndedTheProgram(); };

    buildNavBar();
    buildWorkspace();
    createActions();
    setSessionActions(false);
    createStatusBar();
    installHooks();
    connectNavigation();

    // FormCreate
    StartNow = true;
    InitPlicoContrattoID = 0;
    AdvNavBarMain->hide();
    setWindowTitle(ApplicationTitle());
    if (dm)
        dm->SetApplStyle(ApplStyle);
    WSIdle();
    resize(1200, 800);
}

// A panel of the navigation bar holding one tree.
QWidget* TfrmMain::buildTreePanel(const QString& name, const QString& treeName, QTreeWidget*& tree)
{
    auto* panel = new QWidget(AdvNavBarMain);
    panel->setObjectName(name);
    tree = makeTree(panel, treeName);
    (new QVBoxLayout(panel))->addWidget(tree);
    panel->layout()->setContentsMargins(0, 0, 0, 0);
    return panel;
}

// Navigation bar with its three panels.
void TfrmMain::buildNavBar()
{
    AdvNavBarMain = new NavBar(this);
    AdvNavBarMain->setObjectName(QStringLiteral("AdvNavBarMain"));
    nbpArchivi = buildTreePanel(QStringLiteral("nbpArchivi"), QStringLiteral("aTree"), aTree);
    nbpGest = buildTreePanel(QStringLiteral("nbpGest"), QStringLiteral("gTree"), gTree);
    // The search form over the contract register (created cleared). Its
    // tab shows at login when the contracts list can be docked; the form
    // itself is made then (the login window, shown first, needs none of it).
    nbpSearch = new QWidget(AdvNavBarMain);
    nbpSearch->setObjectName(QStringLiteral("nbpSearch"));
    auto* searchLayout = new QVBoxLayout(nbpSearch);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    auto* searchScroll = new QScrollArea(nbpSearch);
    searchScroll->setObjectName(QStringLiteral("nbpSearchScroll"));
    searchScroll->setWidgetResizable(true);
    searchScroll->setFrameShape(QFrame::NoFrame);
    searchLayout->addWidget(searchScroll);
    searchPanel = nullptr;
    AdvNavBarMain->addPanel(nbpArchivi, QStringLiteral("Pannello di amministrazione"), iconFor(NodeRole::ArchRoot));
    AdvNavBarMain->addPanel(nbpGest, QStringLiteral("Gestione contratti"), iconFor(NodeRole::GestContratti));
    AdvNavBarMain->addPanel(nbpSearch, QStringLiteral("Pannello di ricerca"),
                            letterIcon(0xff455a64, QStringLiteral("R")));
    AdvNavBarMain->setTabVisible(2, false);
    AdvNavBarMain->setActivePanel(1);
    keepSelectionVisible(aTree);
    keepSelectionVisible(gTree);
}

// The workspace, beside the navigation bar.
void TfrmMain::buildWorkspace()
{
    pnlWorkSpace = new QWidget(this);
    pnlWorkSpace->setObjectName(QStringLiteral("pnlWorkSpace"));
    auto* wsLayout = new QVBoxLayout(pnlWorkSpace);
    wsLayout->setContentsMargins(0, 0, 0, 0);
    wsLayout->setSpacing(0);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->addWidget(AdvNavBarMain);
    splitter_->addWidget(pnlWorkSpace);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    splitter_->setSizes({300, 980});
    setCentralWidget(splitter_);
}

// What the lower layers call the shell through: the contract list, the
// contract editor, the signing dialog, Dropbox and preservation.
void TfrmMain::installHooks()
{
    // The contract list's new-contract wizard (the copy into the contract
    // being appended) and register print.
    contrattiHooks().execWizard = [this](const QString& tipo, bool isRepertorio, QString& numRep, int& annoGest) {
        return ExecContrattiWizard(tipo, QString(), isRepertorio, numRep, annoGest, this);
    };
    contrattiHooks().applyWizard = [] { ApplyContrattoWizard(ContrattiWizard(), DmWizardTargets()); };
    contrattiHooks().stampaRegistro = [this] { ExecStampaRegistro(this); };
    // The contract editor's signing and deed-text normalisation.
    // Not quiet: when nothing can sign, the box says where personal
    // certificates go before the editor's own warning.
    contrattiEditorHooks().signFileAuto = [](const QString& path) { return signing::SignFileAuto(path, false); };
    // The signing dialog's "Impostazioni..." buttons open the settings
    // dialog on their page (1 time stamp, 2 smart card).
    signing::SetSettingsOpener([](int page) { return qrv::ExecSettings(page); });
    contrattiEditorHooks().normalizeTestoAtto = NormalizeTestoAtto;
    // Dropbox: the toggle after "Cambio password" and the backup button and
    // the cloud panel, made at the first login (StartSession); the contract
    // list's sending.
    cloudSync = nullptr;
    contrattiHooks().sendDropBoxFile = [](db::DataSet* contratti, const QString& fileField, bool silent) {
        if (dm)
            dm->SendDropBoxFileContratto(contratti, fileField, true, silent);
    };
    // The contract list's preservation send: only where the deployment names
    // the service (PARER_URL), so the list shows its entry then only.
    if (LoadParerSettings().url.isEmpty())
        contrattiHooks().showParerSend = nullptr;
    else
        contrattiHooks().showParerSend = ShowParerSend;
}

// The trees and the navigation bar's panels, each change caught at its edge.
void TfrmMain::connectNavigation()
{
    connect(gTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        ui::guarded([&] {
            SetNodeBold(previous, false);
            gTreeChange(current);
        });
    });
    connect(aTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        ui::guarded([&] {
            SetNodeBold(previous, false);
            aTreeChange(current);
        });
    });
    connect(AdvNavBarMain, &NavBar::activePanelChanged, this,
            [this](int index) { ui::guarded([&] { AdvNavBarMainChange(index); }); });
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("AdvOfficeStatusBarMain"));
    for (int i = 0; i < 11; ++i) {
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        label->setTextFormat(Qt::RichText);
        label->setContentsMargins(4, 0, 4, 0);
        if (i == 0)
            bar->addWidget(label, 1);
        else
            bar->addPermanentWidget(label);
        statusPanels.push_back(label);
    }
    const QStringList fixed = StatusBarTexts({});
    for (int i : {3, 5, 7, 9})
        statusPanels[i]->setText(fixed[i]);
    clock_ = new QTimer(this);
    connect(clock_, &QTimer::timeout, this, &TfrmMain::tickClock);
    clock_->start(1000);
    tickClock();
}

void TfrmMain::tickClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    statusPanels[1]->setText(now.toString(QStringLiteral("dd/MM/yyyy")));
    statusPanels[2]->setText(now.toString(QStringLiteral("HH:mm")));
}

void TfrmMain::keepSelectionVisible(QTreeWidget* tree)
{
    QPalette pal = tree->palette();
    const QPalette app = QApplication::palette(tree);
    pal.setColor(QPalette::Inactive, QPalette::Highlight, app.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, app.color(QPalette::Active, QPalette::HighlightedText));
    tree->setPalette(pal);
}

// ---------------------------------------------------------------- life cycle

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormActivate();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        keepSelectionVisible(aTree);
        keepSelectionVisible(gTree);
    }
}

void TfrmMain::ShowMaximizedOnScreen()
{
    const QScreen* s = screen();
    const QRect available = s ? s->availableGeometry() : QRect();
    ui::FitRestored(*this, available.isEmpty() ? size() : available.size());
    showMaximized();
    // A desktop that maximises the window has done so once the window is
    // shown; with none, the window draws no frame and may fill the room.
    QTimer::singleShot(500, this, [this, available] {
        if (isMaximized() && !available.isEmpty() && frameGeometry() == geometry() && geometry() != available &&
            available.contains(geometry()))
            setGeometry(available);
    });
}

void TfrmMain::FormActivate()
{
    if (!StartNow)
        return;
    StartNow = false;
    PostLoginRequest();
}

void TfrmMain::PostLoginRequest()
{
    QMetaObject::invokeMethod(this, "OnLoginRequest", Qt::QueuedConnection);
}

void TfrmMain::OnLoginRequest()
{
    if (shutDown_ || terminating_)
        return;
    const BusyScope busy(*this);
    ui::passMoment("login-request");
    QCoreApplication::processEvents();
    WSIdle();
    if (SplashForm && SplashForm->isVisible())
        SplashForm->hide();
    LoggedIn = false;
    setSessionActions(false);
    const bool loggedIn = LoginPrompt && LoginPrompt();
    // The engine takes the termination signals at its first use.
    KeepTerminationSignals();
    if (!loggedIn) {
        // A start that failed (the login met an error that ends the
        // program, or no start-up after a login went through) leaves the
        // settings file as it found it; a login given up writes it, with
        // the look chosen in the login window.
        if (!sessionStarted_ && (startFailed_ || (LoginEndedInError && LoginEndedInError())))
            keepSettingsFile_ = true;
        QuitWithoutConfirm = true;
        close();
        return;
    }
    StartSession();
}

bool TfrmMain::StartSession()
{
    if (terminating_)
        return false;
    const BusyScope busy(*this);
    if (SplashForm) {
        SplashForm->FillVersions(DBVersion, DBVersionDate);
        SplashForm->SetClosable(false);
    }
    std::optional<ui::WaitCursorGuard> wait;
    try {
        QElapsedTimer shown;
        shown.start();
        wait.emplace();
        if (SplashForm)
            SplashForm->show();
        QCoreApplication::processEvents();
        waitAtLeast(SplashMinimumMs - shown.elapsed(), [this] { return shutDown_ || terminating_; });
        if (shutDown_ || terminating_) {
            wait.reset();
            if (SplashForm)
                SplashForm->hide();
            return false;
        }

        CreateLocalDirectories();
        if (!cloudSync)
            cloudSync = new dropbox::CloudSync(this, mnuUtilita, bChangePwd, tbMain, bBackup ? bBackup : mLogout);
        cloudSync->AfterLogin();
        dm->FileStorage->FSWorkDir = LocalSettings.Directory.FileDownloadDir;

        AdvNavBarMain->show();
        QCoreApplication::processEvents();
        AdvNavBarMain->setActivePanel(1);
        const bool admin = dm->IsAdmin();
        if (bConfig)
            bConfig->setEnabled(admin);
        if (mmConfig)
            mmConfig->setEnabled(admin);
        if (SplashForm)
            SplashForm->hide();
        SetProfile();
        updateSearchTab();

        dm->OpenTables();
        BuildTreeArchivi();
        BuildTreeGest(true);
        UpdateStatusBar();
        QCoreApplication::processEvents();

        selectGestRoot();
        PrimaEsecuzione = false;
        LoggedIn = true;
        sessionStarted_ = true;
        setSessionActions(true);
        QCoreApplication::processEvents();
        wait.reset();
        ui::passMoment("session");
        return true;
    } catch (const std::exception& e) {
        wait.reset();
        startFailed_ = true;
        if (SplashForm)
            SplashForm->hide();
        reportStartupError(e, UserLogged.username);
        UserReconnect();
        return false;
    }
}

void TfrmMain::reportStartupError(const std::exception& e, const QString& userName)
{
    const QString text = StartupErrorText(e, userName);
    if (dm)
        dm->ShowWarning(text, QStringLiteral("Attenzione"));
    else
        ui::showWarning(text, QStringLiteral("Attenzione"));
}

void TfrmMain::UserReconnect()
{
    if (cloudSync)
        cloudSync->BeforeLogout();
    try {
        dm->CloseDatabase();
    } catch (const std::exception&) {
        // The connection is dropped anyway; the next login opens a new one.
    }
    AdvNavBarMain->hide();
    setSessionActions(false);
    if (HideLookAndFeel)
        HideLookAndFeel();
    WSIdle();
    if (!terminating_)
        PostLoginRequest();
}

void TfrmMain::SetProfile()
{
    const ProfileVisibility v = VisibilityForProfile(dm->IsAdmin());
    for (QAction* a : {bConfig, AdvToolBarSeparator4, mmConfig, N3})
        if (a)
            a->setVisible(v.configVisible);
    AdvNavBarMain->setTabVisible(0, v.archiviTabVisible);
    if (mmBackupDatabases)
        mmBackupDatabases->setEnabled(v.backupEnabled);
    if (bBackup)
        bBackup->setVisible(v.backupButtonVisible);
}

void TfrmMain::UpdateStatusBar()
{
    StatusBarInfo info;
    info.denominazione = dm->ConfManager->Denominazione;
    info.username = UserLogged.username;
    info.profilonome = UserLogged.profilonome;
    info.databaseServer = DatabaseServer;
    info.databasePath = DatabasePath;
    info.applicationDir = ApplicationDir;
    info.embedded = dm->IsEmbedded();
    const QStringList texts = StatusBarTexts(info);
    for (int i = 0; i < texts.size(); ++i)
        if (i != 1 && i != 2)
            statusPanels[i]->setText(texts[i]);
    AdvNavBarMain->setCaption(1, QStringLiteral("Gestione"));
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (shutDown_) {
        event->accept();
        return;
    }
    if (!QuitWithoutConfirm) {
        const bool yes = dm ? dm->ShowMessageYesNo(kExitQuestion, kExitTitle) : ui::askYesNo(kExitQuestion, kExitTitle);
        if (!yes) {
            event->ignore();
            return;
        }
    }
    if (cloudSync && !cloudSync->StopForClose(terminating_)) {
        event->ignore();
        return;
    }
    shutDown_ = true;
    // The close goes on whatever fails while the settings are written; a
    // termination request lets the file be written whole first.
    if (SaveSettings && !keepSettingsFile_) {
        const TerminationHold hold;
        ui::guarded([this] { SaveSettings(); });
    }
    ui::guarded([this] { FreeWorkSpace(); });
    FreeTreeNodeData(aTree);
    FreeTreeNodeData(gTree);
    for (QTreeWidgetItem** n : {&gest_NdRoot, &gest_NdContratti, &gest_NdUffici, &gest_ModRR, &gest_PlichiMUI,
                                &gest_NdAVCP, &gest_NdAppalti, &ga_NdRoot, &ga_NdUtenti, &ga_NdUffici, &ga_NdSoggetti,
                                &ga_NdAziende, &ga_NdPrivati, &ga_NdSegretari, &ga_NdBanche, &ga_NdTipAllegati})
        *n = nullptr;
    clock_->stop();
    event->accept();
}

bool SaveLocalSettingsReporting(bool quiet)
{
    QStringList problems;
    const bool saved = SaveLocalSettings(&problems);
    if (!problems.isEmpty()) {
        const QString text = UnsavedSettingsText(problems);
        if (quiet)
            std::fprintf(stderr, "%s\n", QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')).toLocal8Bit().constData());
        else if (dm)
            dm->ShowWarning(text, QStringLiteral("Attenzione"));
        else
            ui::showWarning(text, QStringLiteral("Attenzione"));
    }
    return saved;
}

void TfrmMain::OnPlicoCreate(int contrattoId)
{
    if (contrattoId <= 0)
        return;
    InitPlicoContrattoID = contrattoId;
    ui::guarded([this] {
        if (!gest_PlichiMUI)
            return;
        if (gTree->currentItem() != gest_PlichiMUI)
            gTree->setCurrentItem(gest_PlichiMUI);
        // The node was selected already: the selection changed nothing, so
        // the envelope list is shown (or reused) here.
        if (InitPlicoContrattoID > 0)
            ShowWorkSpace(gest_PlichiMUI);
    });
    // The request is served now or not at all, never at a later selection.
    InitPlicoContrattoID = 0;
}

void TfrmMain::updateSearchTab()
{
    if (!searchPanel) {
        auto* scroll = nbpSearch->findChild<QScrollArea*>(QStringLiteral("nbpSearchScroll"));
        searchPanel = new SearchPanel(scroll);
        scroll->setWidget(searchPanel);
        searchPanel->DockContratti = [this] { return DockContratti(); };
    }
    // The search shows its result in the contracts list: without it the
    // panel would be a form that does nothing.
    AdvNavBarMain->setTabVisible(2, Registry && Registry->has(QStringLiteral("frmContratti")));
}

TfrmContratti* TfrmMain::DockContratti()
{
    if (auto* list = qobject_cast<TfrmContratti*>(WorkSpaceList()))
        return list;
    if (!LoggedIn || !gest_NdContratti)
        return nullptr;
    if (gTree->currentItem() != gest_NdContratti) {
        // The selection docks the list (and reports an error of its own).
        gTree->setCurrentItem(gest_NdContratti);
    } else {
        // "Tutti i contratti" is selected but another panel's window is docked.
        ShowWorkSpace(gest_NdContratti);
    }
    return qobject_cast<TfrmContratti*>(WorkSpaceList());
}

bool TfrmMain::IsAVCPNodeSelected() const { return gest_NdAVCP && gTree->currentItem() == gest_NdAVCP; }

bool TfrmMain::IsAppaltiNodeSelected() const { return gest_NdAppalti && gTree->currentItem() == gest_NdAppalti; }

// ---------------------------------------------------------------- trees

NodeRole TfrmMain::RoleOf(const QTreeWidgetItem* node)
{
    return node ? static_cast<NodeRole>(node->data(0, kRoleData).toInt()) : NodeRole::None;
}

std::optional<TNodeInfo> TfrmMain::InfoOf(const QTreeWidgetItem* node)
{
    if (!node)
        return std::nullopt;
    const QVariant v = node->data(0, kInfoData);
    if (!v.canConvert<TNodeInfo>())
        return std::nullopt;
    return v.value<TNodeInfo>();
}

void TfrmMain::fillTree(QTreeWidget* tree, QTreeWidgetItem* parent, const NavNode& node)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, node.caption);
    // Tool tips render rich text: the caption (an office or kind name) is escaped.
    item->setToolTip(0, QStringLiteral("<span>%1</span>").arg(node.caption.toHtmlEscaped()));
    item->setIcon(0, iconFor(node.role));
    item->setData(0, kRoleData, static_cast<int>(node.role));
    if (node.info)
        item->setData(0, kInfoData, QVariant::fromValue(*node.info));
    item->setSizeHint(0, QSize(-1, tree == aTree ? 20 : 22));
    switch (node.role) {
    case NodeRole::ArchRoot: ga_NdRoot = item; break;
    case NodeRole::ArchUffici: ga_NdUffici = item; break;
    case NodeRole::ArchUtenti: ga_NdUtenti = item; break;
    case NodeRole::ArchTipAllegati: ga_NdTipAllegati = item; break;
    case NodeRole::ArchBanche: ga_NdBanche = item; break;
    case NodeRole::ArchSegretari: ga_NdSegretari = item; break;
    case NodeRole::ArchSoggetti: ga_NdSoggetti = item; break;
    case NodeRole::ArchPrivati: ga_NdPrivati = item; break;
    case NodeRole::ArchAziende: ga_NdAziende = item; break;
    case NodeRole::GestRoot: gest_NdRoot = item; break;
    case NodeRole::GestContratti: gest_NdContratti = item; break;
    case NodeRole::GestUffici: gest_NdUffici = item; break;
    case NodeRole::GestAVCP: gest_NdAVCP = item; break;
    case NodeRole::GestAppalti: gest_NdAppalti = item; break;
    case NodeRole::GestModRR: gest_ModRR = item; break;
    case NodeRole::GestPlichi: gest_PlichiMUI = item; break;
    default: break;
    }
    for (const NavNode& child : node.children)
        fillTree(tree, item, child);
    item->setExpanded(node.expanded);
}

void TfrmMain::clearWorkspaceNodeOf(QTreeWidget* tree)
{
    // The docked window outlives the tree's items: it no longer belongs to a node.
    if (WorkSpaceNode && WorkSpaceNode->treeWidget() == tree)
        WorkSpaceNode = nullptr;
}

void TfrmMain::BuildTreeArchivi()
{
    aTree->setUpdatesEnabled(false);
    const QSignalBlocker block(aTree);
    clearWorkspaceNodeOf(aTree);
    FreeTreeNodeData(aTree);
    ga_NdRoot = ga_NdUtenti = ga_NdUffici = ga_NdSoggetti = ga_NdAziende = ga_NdPrivati = ga_NdSegretari =
        ga_NdBanche = ga_NdTipAllegati = nullptr;
    fillTree(aTree, nullptr, ArchiviTree(dm->IsAdmin(), dm->IsEmbedded()));
    aTree->expandAll();
    aTree->setUpdatesEnabled(true);
}

namespace {

// The offices of the tree from the office look-up, when it holds every
// office and the user sees them all; nothing otherwise.
std::optional<std::vector<Office>> officesFromLookup()
{
    if (OfficesRestricted(UserLogged.user_id, UserLogged.profilo))
        return std::nullopt;
    dm->OpenUfficiLookup(0, QString());  // nothing is read when it holds every office
    db::DataSet& lookup = *dm->IBqrUfficiLookup;
    if (!lookup.isActive())
        return std::nullopt;
    std::vector<Office> offices;
    const int rows = lookup.recordCount();
    const int id = lookup.fieldIndex(QStringLiteral("UFFICIO_ID"));
    const int name = lookup.fieldIndex(QStringLiteral("DENOMINAZIONE"));
    for (int r = 0; r < rows; ++r)
        offices.push_back({lookup.valueAt(r, id).toInt(), lookup.valueAt(r, name).toString()});
    return offices;
}

} // namespace

void TfrmMain::BuildTreeGest(bool lookupsFresh)
{
    // Read first: a database error leaves the tree as it was.
    const std::vector<ContractKind> kinds = LoadContractKinds(*dm->IBqrTipContrattiLookup);
    std::optional<std::vector<Office>> fromLookup;
    if (lookupsFresh)
        fromLookup = officesFromLookup();
    const std::vector<Office> offices = fromLookup
        ? std::move(*fromLookup)
        : LoadOffices(dm->Database, dm->Transaction, UserLogged.user_id, UserLogged.profilo);

    gTree->setUpdatesEnabled(false);
    const QSignalBlocker block(gTree);
    clearWorkspaceNodeOf(gTree);
    FreeTreeNodeData(gTree);
    gest_NdRoot = gest_NdContratti = gest_NdUffici = gest_ModRR = gest_PlichiMUI = gest_NdAVCP = gest_NdAppalti =
        nullptr;
    fillTree(gTree, nullptr, GestTree(ApplicationTitle(), kinds, offices));
    gTree->setUpdatesEnabled(true);
}

void TfrmMain::selectGestRoot()
{
    if (!gest_NdRoot)
        return;
    QTreeWidgetItem* previous = gTree->currentItem();
    {
        const QSignalBlocker block(gTree);
        gTree->setCurrentItem(gest_NdRoot);
    }
    if (previous != gest_NdRoot)
        SetNodeBold(previous, false);
    gTreeChange(gTree->currentItem());
}

void TfrmMain::gTreeChange(QTreeWidgetItem* node)
{
    SetNodeBold(node, true);
    if (node && node != WorkSpaceNode)
        ShowWorkSpace(node);
}

void TfrmMain::aTreeChange(QTreeWidgetItem* node)
{
    if (AdvNavBarMain->activePanel() == 1)
        return;
    QTreeWidgetItem* selected = aTree->currentItem();
    if (!selected || node == ga_NdRoot || selected == WorkSpaceNode)
        return;
    SetNodeBold(node, true);
    ShowWorkSpace(selected);
}

void TfrmMain::AdvNavBarMainChange(int index)
{
    if (index == 1) {
        if (!LoggedIn)
            return;
        try {
            FreeWorkSpace();
            BuildTreeGest();
            selectGestRoot();
        } catch (...) {
            ensureDocked();
            throw;
        }
    } else if (index == 0) {
        aTreeChange(aTree->currentItem());
    }
}

void TfrmMain::MainRefresh()
{
    ui::WaitCursorGuard wait;
    try {
        // A connection lost meanwhile (attachment killed on the server,
        // server restarted) is made anew with the same account.
        if (dm->ConnectionLost())
            dm->ReconnectDatabase();
        dm->CloseTables();
        dm->OpenTables();
        FreeWorkSpace();
        BuildTreeGest(true);
        selectGestRoot();
    } catch (...) {
        ensureDocked();
        throw;
    }
}

void TfrmMain::ensureDocked()
{
    // After a failure the workspace is never left empty.
    if (WorkSpaceForm)
        return;
    auto* idle = new TfrmIdle(pnlWorkSpace);
    WorkSpaceForm = idle;
    WorkSpaceNode = nullptr;
    SetWorkSpace(idle);
}

// ---------------------------------------------------------------- workspace

ui::ListFrame* TfrmMain::WorkSpaceList() const
{
    if (!WorkSpaceForm || qobject_cast<TfrmIdle*>(WorkSpaceForm.data()))
        return nullptr;
    return qobject_cast<ui::ListFrame*>(WorkSpaceForm.data());
}

bool TfrmMain::CanReuseWorkSpace(QTreeWidgetItem* node) const
{
    const ui::ListFrame* docked = WorkSpaceList();
    const std::optional<TNodeInfo> info = InfoOf(node);
    return PlanWorkspace(RoleOf(node), info ? &*info : nullptr, node ? node->text(0) : QString(),
                         docked ? docked->objectName() : QString())
        .reuse;
}

bool TfrmMain::FreeWorkSpace()
{
    if (QWidget* w = WorkSpaceForm.data()) {
        w->hide();
        delete w;
    }
    WorkSpaceForm = nullptr;
    WorkSpaceNode = nullptr;
    return true;
}

void TfrmMain::SetWorkSpace(QWidget* wsForm)
{
    if (!wsForm)
        return;
    const BusyScope busy(*this);
    if (wsForm->parentWidget() != pnlWorkSpace)
        wsForm->setParent(pnlWorkSpace);
    wsForm->setWindowFlags(Qt::Widget);
    auto* layout = static_cast<QVBoxLayout*>(pnlWorkSpace->layout());
    if (layout->indexOf(wsForm) < 0)
        layout->addWidget(wsForm, 1);
    ui::passMoment("workspace");
    // The events let the layout settle; one of them may free the window
    // (a close of the main window by the user).
    const QPointer<QWidget> docked(wsForm);
    QCoreApplication::processEvents();
    if (docked)
        docked->setVisible(true);
}

void TfrmMain::WSIdle()
{
    FreeWorkSpace();
    auto* idle = new TfrmIdle(pnlWorkSpace);
    WorkSpaceForm = idle;
    WorkSpaceNode = nullptr;
    SetWorkSpace(idle);
    AdvNavBarMain->setActivePanel(1);
}

void TfrmMain::ShowWorkSpace(QTreeWidgetItem* wsNode)
{
    if (!wsNode)
        return;
    const NodeRole role = RoleOf(wsNode);
    const std::optional<TNodeInfo> info = InfoOf(wsNode);
    ui::ListFrame* docked = WorkSpaceList();
    const WorkspaceStep step = PlanWorkspace(role, info ? &*info : nullptr, wsNode->text(0),
                                             docked ? docked->objectName() : QString());
    if (!step.reuse)
        FreeWorkSpace();

    FilterTipoContratto = step.filterTipoContratto;
    FilterUfficioID = step.filterUfficioID;
    FilterModRRUfficioID = step.filterModRRUfficioID;
    FilterPlichiUfficioID = step.filterPlichiUfficioID;

    const bool handOver = step.handOverContract;
    const int contract = InitPlicoContrattoID;
    if (handOver)
        InitPlicoContrattoID = 0;

    // Whatever happens while the list opens its data, the workspace is left
    // with a docked window that belongs to this node, or the idle window.
    try {
        for (const QString& name : step.reopen)
            if (db::DataSet* ds = dm->dataSet(name)) {
                ds->close();
                ds->open();
            }

        ui::ListFrame* frame = step.reuse ? docked : nullptr;
        const WorkspaceRegistry::Entry* entry = step.window.isEmpty() ? nullptr : Registry->find(step.window);
        if (!frame && entry)
            frame = Registry->create(step.window, pnlWorkSpace);
        if (frame) {
            WorkSpaceForm = frame;
            if (handOver && entry && entry->handOverContract)
                entry->handOverContract(*frame, contract);
            if (step.bandText)
                frame->setBandHtml(BandHtml(*step.bandText));
            if (step.setupPopupMenu && entry && entry->setupPopupMenu)
                entry->setupPopupMenu(*frame, FilterTipoContratto);
            if (step.openData)
                frame->OpenData();
        }
    } catch (...) {
        dockFor(wsNode);
        throw;
    }
    dockFor(wsNode);
}

void TfrmMain::dockFor(QTreeWidgetItem* node)
{
    if (WorkSpaceForm) {
        WorkSpaceNode = node;
        SetWorkSpace(WorkSpaceForm);
    } else {
        WorkSpaceNode = gest_NdRoot;
        auto* idle = new TfrmIdle(pnlWorkSpace);
        WorkSpaceForm = idle;
        SetWorkSpace(idle);
    }
}

} // namespace qrv
