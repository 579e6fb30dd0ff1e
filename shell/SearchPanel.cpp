/*
 * Builds the contract search form, turns its fields into a search request for the contracts list,
 * and carries out a set of menu commands. A click on the search button or Enter leads to
 * bSearchClick, which checks the dates, then that a criterion exists, then obtains the list, and
 * only then reads the fields and hands them over. The menu commands are free functions that mostly
 * check their preconditions first and return false when they stop early. Dialogs come in as
 * callbacks, while the data module, settings and database version are shared state.
 */
#include "shell/SearchPanel.h"
#include "core/settings/ConfManager.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contracts/list/TfrmContratti.h"
#include "shell/TSplashForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qrv {

namespace {

// The first box wins over the other two, and "A" is also the answer when none is ticked. Only
// "tutte" ticked gives "T", only "frase" gives "F". If "tutte" and "frase" were both ticked, "T"
// would win by order.
QString wordMode(const QCheckBox* almeno, const QCheckBox* tutte, const QCheckBox* frase)
{
    if (tutte->isChecked() && !almeno->isChecked())
        return QStringLiteral("T");
    if (frase->isChecked() && !almeno->isChecked())
        return QStringLiteral("F");
    return QStringLiteral("A");
}

// All three boxes can be off at once, since makeExclusive reacts to ticking only and lets the user
// untick the last one.
bool anyTicked(const QCheckBox* a, const QCheckBox* b, const QCheckBox* c)
{
    return a->isChecked() || b->isChecked() || c->isChecked();
}

// A date of the panel counts when it is after 30 December 1899.
bool isDateGiven(const QDate& d) { return d.isValid() && d > QDate(1899, 12, 30); }

QGroupBox* group(const QString& title, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    return g;
}

} // namespace

SearchPanel::SearchPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("nbpSearchPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    // It returns the base type, so callers cast back; the cast holds because the widget is created
    // with that very type in the same expression.
    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };

    // Number and CIG.
    auto* gNum = group(QStringLiteral("Contratto Nr."), this);
    auto* lNum = new QGridLayout(gNum);
    edNum = static_cast<QLineEdit*>(named(new QLineEdit(gNum), "edNum"));
    cbNumOption = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("valore esatto"), gNum), "cbNumOption"));
    lNum->addWidget(edNum, 0, 0);
    lNum->addWidget(cbNumOption, 0, 1);
    layout->addWidget(gNum);

    auto* gCig = group(QStringLiteral("Numero CIG"), this);
    auto* lCig = new QGridLayout(gCig);
    edCIG = static_cast<QLineEdit*>(named(new QLineEdit(gCig), "edCIG"));
    cbCIGOption = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Valore esatto"), gCig), "cbCIGOption"));
    lCig->addWidget(edCIG, 0, 0);
    lCig->addWidget(cbCIGOption, 0, 1);
    layout->addWidget(gCig);

    // Contract date.
    auto* gStipula = group(QStringLiteral("Stipula"), this);
    auto* lStipula = new QGridLayout(gStipula);
    edStipulaInizio = new NullableDateEdit(gStipula);
    edStipulaInizio->setObjectName(QStringLiteral("edStipulaInizio"));
    edStipulaFine = new NullableDateEdit(gStipula);
    edStipulaFine->setObjectName(QStringLiteral("edStipulaFine"));
    lStipula->addWidget(new QLabel(QStringLiteral("dal"), gStipula), 0, 0);
    lStipula->addWidget(edStipulaInizio, 0, 1);
    lStipula->addWidget(new QLabel(QStringLiteral("al"), gStipula), 1, 0);
    lStipula->addWidget(edStipulaFine, 1, 1);
    layout->addWidget(gStipula);

    // Subject and act text with their word modes.
    const auto wordGroup = [&](const QString& title, QLineEdit*& edit, const char* editName, QCheckBox*& almeno,
                               const char* almenoName, QCheckBox*& tutte, const char* tutteName, QCheckBox*& frase,
                               const char* fraseName) {
        auto* g = group(title, this);
        auto* l = new QVBoxLayout(g);
        // The parameters are references to the panel's member pointers, so these assignments set
        // the members themselves.
        edit = static_cast<QLineEdit*>(named(new QLineEdit(g), editName));
        almeno = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Almeno una parola"), g), almenoName));
        tutte = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Tutte le parole"), g), tutteName));
        frase = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Frase intera"), g), fraseName));
        l->addWidget(edit);
        l->addWidget(almeno);
        l->addWidget(tutte);
        l->addWidget(frase);
        layout->addWidget(g);
        // This has to follow the assignments above, because the pointers are copied into the list
        // at this moment.
        makeExclusive({almeno, tutte, frase});
    };
    wordGroup(QStringLiteral("Oggetto"), edOggetto, "edOggetto", cbOggettoAlmeno, "cbOggettoAlmeno", cbOggettoTutte,
              "cbOggettoTutte", cbOggettoFrase, "cbOggettoFrase");
    wordGroup(QStringLiteral("Testo dell'atto"), edTestoAtto, "edTestoAtto", cbTestoAttoAlmeno, "cbTestoAttoAlmeno",
              cbTestoAttoTutte, "cbTestoAttoTutte", cbTestoAttoFrase, "cbTestoAttoFrase");

    auto* gSogg = group(QStringLiteral("Soggetto"), this);
    auto* lSogg = new QVBoxLayout(gSogg);
    edSoggetto = static_cast<QLineEdit*>(named(new QLineEdit(gSogg), "edSoggetto"));
    lSogg->addWidget(edSoggetto);
    layout->addWidget(gSogg);

    layout->addWidget(new QLabel(QStringLiteral("Descrizione atto:"), this));
    cbDescrizioneAtto = static_cast<QComboBox*>(named(new QComboBox(this), "cbDescrizioneAtto"));
    cbDescrizioneAtto->setEditable(true);
    // Text typed by the user is searched for but is not added to the drop-down list.
    cbDescrizioneAtto->setInsertPolicy(QComboBox::NoInsert);
    cbDescrizioneAtto->addItems(DescrizioniAtto());
    // Together with the size policy below, this sizes the box for about twelve characters instead
    // of its longest entry, which would otherwise widen the whole panel.
    cbDescrizioneAtto->setMinimumContentsLength(12);
    cbDescrizioneAtto->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->addWidget(cbDescrizioneAtto);

    auto* buttons = new QHBoxLayout;
    bSearch = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Cerca..."), this), "bSearch"));
    bReset = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Nuova ricerca"), this), "bReset"));
    buttons->addWidget(bSearch);
    buttons->addWidget(bReset);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(bSearch, &QPushButton::clicked, this, [this] { ui::guarded([this] { bSearchClick(); }); });
    connect(bReset, &QPushButton::clicked, this, [this] { ClearSearchPanel(); });

    // Enter anywhere in the panel searches, like "Cerca...".
    for (QWidget* w : std::initializer_list<QWidget*>{
             edNum, cbNumOption, edCIG, cbCIGOption, edStipulaInizio->lineEdit(), edStipulaFine->lineEdit(), edOggetto,
             cbOggettoAlmeno, cbOggettoTutte, cbOggettoFrase, edTestoAtto, cbTestoAttoAlmeno, cbTestoAttoTutte,
             cbTestoAttoFrase, edSoggetto, cbDescrizioneAtto, cbDescrizioneAtto->lineEdit()})
        if (w)
            w->installEventFilter(this);

    // It touches almost every input, so it runs once all of them exist. It also gives the start
    // state: adding items to the combo box selected the first one, which would otherwise count as
    // a criterion.
    ClearSearchPanel();
}

QStringList SearchPanel::DescrizioniAtto()
{
    // The chosen text itself becomes the search criterion, so changing the spelling of an entry
    // changes what is searched for.
    return {QStringLiteral("ATTO NOTARILE PUBBLICO"),
            QStringLiteral("SCRITTURA PRIVATA CON SOTTOSCRIZIONE AUTENTICATA"),
            QStringLiteral("ATTO AMMINISTRATIVO"),
            QStringLiteral("ATTO ESTERO DEPOSITATO"),
            QStringLiteral("ATTO GIUDIZIARIO"),
            QStringLiteral("ATTO PUBBLICO AMMINISTRATIVO"),
            QStringLiteral("DOMANDA GIUDIZIALE"),
            QStringLiteral("RICHIESTA ESATTORIALE"),
            QStringLiteral("SCRITTURA PRIVATA CON SOTTOSCRIZIONE ACCERTATA GIUDIZIALE"),
            QStringLiteral("SCRITTURA PRIVATA REGISTRATA")};
}

// Ticking one box unticks the others, but unlike an exclusive button group it allows none to be
// ticked.
void SearchPanel::makeExclusive(const std::vector<QCheckBox*>& boxes)
{
    for (QCheckBox* box : boxes) {
        // The vector is captured by value, because the caller's list is a temporary that is gone
        // when the signal arrives. Unticking another box calls this handler again with false, and
        // it returns at once, so the calls don't chain.
        connect(box, &QCheckBox::toggled, this, [box, boxes](bool on) {
            if (!on)
                return;
            for (QCheckBox* other : boxes)
                if (other != box)
                    other->setChecked(false);
        });
    }
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main key and the keypad key separately, so both are tested.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ui::guarded([this] { bSearchClick(); });
            // The key is consumed even when the search was refused, so the focused widget doesn't
            // act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Takes a snapshot of the fields without validating them; bSearchClick makes its checks before
// calling it.
TSearchPanelOptions SearchPanel::GetSearchPanel() const
{
    // Blanks around a text carry no meaning in a search (a blank field is no criterion).
    TSearchPanelOptions o;
    o.numero = edNum->text().trimmed();
    // An exact match is marked "E"; otherwise the option is an empty string.
    o.numero_option = cbNumOption->isChecked() ? QStringLiteral("E") : QString();
    o.cig = edCIG->text().trimmed();
    o.cig_option = cbCIGOption->isChecked() ? QStringLiteral("E") : QString();
    o.oggetto = edOggetto->text().trimmed();
    // The mode is filled in even when the text is blank. A text with no box ticked goes out with
    // "A" if another criterion let the search through.
    o.oggetto_option = wordMode(cbOggettoAlmeno, cbOggettoTutte, cbOggettoFrase);
    o.testo_atto = edTestoAtto->text().trimmed();
    o.testo_atto_option = wordMode(cbTestoAttoAlmeno, cbTestoAttoTutte, cbTestoAttoFrase);
    o.soggetto = edSoggetto->text().trimmed();
    o.descrizione_atto = cbDescrizioneAtto->currentText().trimmed();
    // Dates up to and including 30 December 1899 become a null date, so the receiver has one form
    // of "no date" to handle; 31 December 1899 is the first one passed on.
    o.inizio = isDateGiven(edStipulaInizio->date()) ? edStipulaInizio->date() : QDate();
    o.fine = isDateGiven(edStipulaFine->date()) ? edStipulaFine->date() : QDate();
    // The panel has no field for a year.
    o.anno = 0;
    return o;
}

// One criterion is enough, so it returns at the first found. The message appears only when all are
// missing, which makes this more than a silent test.
bool SearchPanel::CheckSearchPanel()
{
    if (!edNum->text().trimmed().isEmpty())
        return true;
    if (!edCIG->text().trimmed().isEmpty())
        return true;
    if (isDateGiven(edStipulaInizio->date()))
        return true;
    if (isDateGiven(edStipulaFine->date()))
        return true;
    // Here the text alone isn't enough: "strada" with all three boxes off is no criterion, though
    // a number beside it would still let the search run.
    if (!edOggetto->text().trimmed().isEmpty() && anyTicked(cbOggettoAlmeno, cbOggettoTutte, cbOggettoFrase))
        return true;
    if (!edTestoAtto->text().trimmed().isEmpty() && anyTicked(cbTestoAttoAlmeno, cbTestoAttoTutte, cbTestoAttoFrase))
        return true;
    if (!edSoggetto->text().trimmed().isEmpty())
        return true;
    if (!cbDescrizioneAtto->currentText().trimmed().isEmpty())
        return true;
    ui::showInfo(QStringLiteral("Selezionare almeno un criterio di ricerca."));
    return false;
}

void SearchPanel::ClearSearchPanel()
{
    for (QLineEdit* e : {edNum, edCIG, edOggetto, edTestoAtto, edSoggetto})
        e->clear();
    edStipulaInizio->clear();
    edStipulaFine->clear();
    cbNumOption->setChecked(false);
    cbCIGOption->setChecked(false);
    // Ticking this box already unticks its two companions through makeExclusive; the two lines
    // below also cover the case where it was ticked before and no signal is sent.
    cbOggettoAlmeno->setChecked(true);
    cbOggettoTutte->setChecked(false);
    cbOggettoFrase->setChecked(false);
    cbTestoAttoAlmeno->setChecked(true);
    cbTestoAttoTutte->setChecked(false);
    cbTestoAttoFrase->setChecked(false);
    // Selecting the first entry also writes its text into the edit field, so the text must be
    // emptied afterwards. In the reverse order a cleared panel would search for "ATTO NOTARILE
    // PUBBLICO".
    cbDescrizioneAtto->setCurrentIndex(0);
    cbDescrizioneAtto->setEditText(QString());
}

// Returns true only when the request reached the list. The cheap checks on the input come first,
// so a refused search never asks for the list to be docked.
bool SearchPanel::bSearchClick()
{
    // A date typed that does not exist is told as such, not taken as no date.
    QStringList invalid;
    // Both dates are examined before anything is shown, so two wrong dates give one warning with
    // two lines of text.
    if (!edStipulaInizio->hasAcceptableInput())
        invalid << QStringLiteral("Campo STIPULA DAL: data non valida");
    if (!edStipulaFine->hasAcceptableInput())
        invalid << QStringLiteral("Campo STIPULA AL: data non valida");
    if (!invalid.isEmpty()) {
        ui::showWarning(FormatSegnalazioni(invalid));
        return false;
    }
    if (!CheckSearchPanel())
        return false;
    // DockContratti is a callback that may be unset; that case and a null result end in the same
    // warning.
    TfrmContratti* list = DockContratti ? DockContratti() : nullptr;
    if (!list) {
        ui::showWarning(QString::fromUtf8(kSearchWithoutList));
        return false;
    }
    // The request is stored before the list runs it, so code reading SearchPanelOptions during
    // ShowSearch already sees the new criteria.
    SearchPanelOptions = GetSearchPanel();
    list->ShowSearch(SearchPanelOptions);
    return true;
}

// ---------------------------------------------------------------------------
// Main menu and toolbar commands

void ExecInfo(QWidget* parent)
{
    // The splash form doubles as the information dialog. It lives on the stack, which works
    // because the modal run ends before the function returns.
    TSplashForm form(parent);
    form.lbVersion->setText(QStringLiteral("Versione 2.02"));
    // A version of 0 or less counts as unknown, and the label keeps whatever the form gave it.
    if (DBVersion > 0)
        form.lbDBVersion->setText(TSplashForm::DatabaseVersionText(DBVersion, DBVersionDate));
    form.SetClosable(true);
    ui::runModal(form);
}

bool ExecManuale()
{
    // The file name is appended directly, so ApplicationDir must end with a separator.
    const QString path = ApplicationDir + QStringLiteral("manuale.pdf");
    // No message is shown here; the caller learns of a missing manual only from the result.
    if (!QFileInfo::exists(path))
        return false;
    return ui::shell().openFile(path);
}

QString RemoteAssistanceUrl()
{
    // The value is returned as configured, neither trimmed nor checked; ExecAssistenzaRemota does
    // both before opening it.
    return Deployment::instance().value(QLatin1String(Deployment::kSection), QStringLiteral("REMOTE_ASSISTANCE_URL"));
}

// Accepts only an absolute http or https address with a host. A bare host name has no scheme,
// parses as relative and is refused; a mailto address has no host and is refused too.
bool IsWebAddress(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.isRelative() || u.host().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool ExecAssistenzaRemota()
{
    // IsWebAddress trims only its own copy, so the blanks are removed here as well and the text
    // opened is the text that was checked.
    const QString url = RemoteAssistanceUrl().trimmed();
    if (!IsWebAddress(url)) {
        ui::showWarning(QStringLiteral("L'indirizzo del programma di assistenza remota non è configurato "
                                       "o non è un indirizzo web (http o https)."));
        return false;
    }
    return ui::shell().openUrl(url);
}

const std::vector<LocalFolderCommand>& LocalFolderCommands()
{
    // The table is built on the first call and lives until the program ends, so callers may keep
    // references to its entries. A new folder needs a row here and a case in LocalFolderPath.
    static const std::vector<LocalFolderCommand> commands = {
        {"Apricartellalocalefiletemporanei1", "Apri cartella locale file temporanei", LocalFolder::Temp},
        {"Apricartellafilescaricati1", "Apri cartella file scaricati", LocalFolder::Download},
        {"ApricartellaFileFirmati1", "Apri cartella locale File Firmati", LocalFolder::Signed},
        {"ApricartellaMOD691", "Apri cartella locale MOD69", LocalFolder::Mod69},
        {"ApricartellaF231", "Apri cartella locale modelli F23", LocalFolder::F23},
        {"ApricartellalocaleMODRR1", "Apri cartella locale MOD. RR", LocalFolder::ModRR},
        {"ApricartellalocalePlichiMUIXML1", "Apri cartella locale Plichi M.U.I. (XML)", LocalFolder::PlichiMUI},
    };
    return commands;
}

QString LocalFolderPath(LocalFolder folder)
{
    // The settings are read at each call, so a changed folder takes effect with the next command.
    const TDirectory& d = LocalSettings.Directory;
    switch (folder) {
    case LocalFolder::Temp:
        return d.FileTempDir;
    case LocalFolder::Download:
        return d.FileDownloadDir;
    case LocalFolder::Signed:
        return d.FileSignedDir;
    case LocalFolder::Mod69:
        return d.FileMod69Dir;
    case LocalFolder::F23:
        return d.FileF23Dir;
    case LocalFolder::ModRR:
        return d.FileModRRDir;
    case LocalFolder::PlichiMUI:
        return d.FilePlichiMUI_XMLDir;
    }
    return {};
}

bool ExecApriCartella(LocalFolder folder)
{
    const QString path = LocalFolderPath(folder);
    // The empty path is tested by itself because QDir treats it as the current directory, which
    // exists; without the test an unset folder would open the working directory.
    if (path.isEmpty() || !QDir(path).exists()) {
        ui::showWarning(QStringLiteral("La cartella \"%1\" non esiste.").arg(path));
        return false;
    }
    return ui::shell().openFile(QDir(path).absolutePath());
}

QString AdminOnlyText() { return QStringLiteral("Funzione riservata agli amministratori."); }

// The order matters: rights, load, dialog, save. The dialog edits freshly loaded parameters, and
// when it is cancelled nothing is saved.
bool ExecConfigEnte(const std::function<bool()>& showDialog)
{
    // A missing data module is treated like a user without rights, and the test must come first
    // because the next one dereferences it.
    if (!dm || !dm->IsAdmin()) {
        ui::showWarning(AdminOnlyText());
        return false;
    }
    if (!dm->ConfManager->LoadParams()) {
        ui::showWarning(QStringLiteral("Errore durante il caricamento dei dati."));
        return false;
    }
    // A missing callback counts as a cancelled dialog, and neither case shows a message.
    if (!showDialog || !showDialog())
        return false;
    if (!dm->ConfManager->SaveParams()) {
        // A save refused over another workstation's changes has told why.
        if (dm->ConfManager->Conflicts().isEmpty())
            ui::showWarning(QStringLiteral("Errore durante il salvataggio dei dati."));
        return false;
    }
    return true;
}

bool ExecBackupDatabases(const std::function<void()>& showBackup)
{
    if (!dm || !dm->IsAdmin()) {
        ui::showWarning(AdminOnlyText());
        return false;
    }
    if (!dm->ConfManager->LoadParams()) {
        ui::showWarning(QStringLiteral("Errore durante il caricamento dei dati."));
        return false;
    }
    // The callback reports no result, so unlike in ExecConfigEnte there is no cancelling: the
    // parameters are saved after it in any case, even when no callback was given.
    if (showBackup)
        showBackup();
    if (!dm->ConfManager->SaveParams()) {
        ui::showWarning(QStringLiteral("Errore durante il salvataggio dei dati."));
        return false;
    }
    return true;
}

bool ExecCambioPassword(const std::function<bool()>& changePassword)
{
    // A false result is passed on silently, so the callback has to explain a failure itself; only
    // success is announced here.
    if (!changePassword || !changePassword())
        return false;
    ui::showInfo(QStringLiteral("La password è stata cambiata."));
    return true;
}

void ExecVerificaAggiornamenti(const std::function<void()>& showUpdate, const std::function<void()>& userReconnect)
{
    if (showUpdate)
        showUpdate();
    // The flag is read after the update dialog returns, so a value set while it was open counts.
    // The reconnection runs only if the flag is set and a callback was given.
    if (QuitWithoutConfirm && userReconnect)
        userReconnect();
}

} // namespace qrv
