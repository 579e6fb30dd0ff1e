#pragma once
// The main window's search panel ("Pannello di ricerca") over the contract
// register, and the main menu and toolbar commands that have their target
// here (information box, manual, remote assistance, the local folders, and
// the administrators' authority-data and backup commands).

#include "core/dm/TdmRegister.h"

#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qrv {

// Shown when the search has no contract list to show its result in.
inline constexpr const char* kSearchWithoutList =
    "La ricerca non può essere eseguita: l'elenco dei contratti non può essere aperto.";

class NullableDateEdit;
class TfrmContratti;

class SearchPanel : public QWidget {
    Q_OBJECT
public:
    explicit SearchPanel(QWidget* parent = nullptr);

    QLineEdit* edNum;
    QCheckBox* cbNumOption;         // "valore esatto"
    QLineEdit* edCIG;
    QCheckBox* cbCIGOption;         // "Valore esatto"
    NullableDateEdit* edStipulaInizio;
    NullableDateEdit* edStipulaFine;
    QLineEdit* edOggetto;
    QCheckBox* cbOggettoAlmeno;
    QCheckBox* cbOggettoTutte;
    QCheckBox* cbOggettoFrase;
    QLineEdit* edTestoAtto;
    QCheckBox* cbTestoAttoAlmeno;
    QCheckBox* cbTestoAttoTutte;
    QCheckBox* cbTestoAttoFrase;
    QLineEdit* edSoggetto;
    QComboBox* cbDescrizioneAtto;
    QPushButton* bSearch;           // "Cerca..."
    QPushButton* bReset;            // "Nuova ricerca"

    // The criteria as typed (the subject and act-text modes: "A" when
    // "Almeno una parola" or no box is ticked, "T", "F").
    TSearchPanelOptions GetSearchPanel() const;
    // True when at least one criterion is given; otherwise the information
    // "Selezionare almeno un criterio di ricerca." and false.
    bool CheckSearchPanel();
    // Empties the panel; "Almeno una parola" ticked in both word groups.
    void ClearSearchPanel();
    // "Cerca..." (and Enter in the panel): docks the contract list and shows
    // the search's result in it; true when the search ran.
    bool bSearchClick();

    // Docks the contract list in the workspace and returns it (nullptr when
    // it cannot be docked: the search is then refused). Set by the main window.
    std::function<TfrmContratti*()> DockContratti;

    // The fixed descriptions of an act, as the list offers them.
    static QStringList DescrizioniAtto();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeExclusive(const std::vector<QCheckBox*>& group);
};

// --- main menu and toolbar commands

// "Informazioni...": the splash window as an information box.
void ExecInfo(QWidget* parent);
// "Manuale d'Uso": opens ApplicationDir + "manuale.pdf"; nothing when it is missing.
bool ExecManuale();

// The remote-assistance address (deployment setting REMOTE_ASSISTANCE_URL).
QString RemoteAssistanceUrl();
// True for an absolute http or https address with a host.
bool IsWebAddress(const QString& url);
// "Programma assistenza remota": opens the address in the browser, only
// when it is an http or https address (otherwise a warning).
bool ExecAssistenzaRemota();

// The seven local folders of the "Utilità" menu.
enum class LocalFolder { Temp, Download, Signed, Mod69, F23, ModRR, PlichiMUI };
struct LocalFolderCommand {
    const char* name;
    const char* caption;
    LocalFolder folder;
};
const std::vector<LocalFolderCommand>& LocalFolderCommands();
// The folder of the workstation settings for a command.
QString LocalFolderPath(LocalFolder folder);
// Opens the folder in the file manager; a warning when it does not exist.
bool ExecApriCartella(LocalFolder folder);

// Text of a command refused to a user who is not an administrator.
QString AdminOnlyText();

// "Impostazioni dati Ente" (administrators only, checked here): loads the
// configuration, runs the authority dialog (showDialog: true on OK, after
// copying the dialog back into the configuration) and saves it.
bool ExecConfigEnte(const std::function<bool()>& showDialog);
// "Backup database" (administrators only, checked here): loads the
// configuration, runs the backup dialog, saves the configuration.
bool ExecBackupDatabases(const std::function<void()>& showBackup);
// "Cambio password": runs the change-password dialog (true when the
// password was changed) and confirms the change.
bool ExecCambioPassword(const std::function<bool()>& changePassword);
// "Verifica aggiornamenti più recenti": the update dialog in manual mode;
// a restart it asked for reconnects the user.
void ExecVerificaAggiornamenti(const std::function<void()>& showUpdate, const std::function<void()>& userReconnect);

} // namespace qrv
