#pragma once
// The user editor: name, password, surname, first name, e-mail, profile and
// the enabled flag of one UTENTI row (put in insert or edit state by the
// users list's dataset manager), and the offices a manager or an operator
// works for.

#include <QDialog>
#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
}

// One office of the editor's list: the existing link row's key (0 when
// none), the office and whether it is marked.
struct TUfficioUtente {
    int UTENTE_UFFICIO_ID = 0;
    int UFFICIO_ID = 0;
    QString UFFICIO;
    QString SELECTED = QStringLiteral("N");
};

// What the checks of the editor look at.
struct TUtenteInput {
    QString username;
    bool isNew = false;
    QString typedPassword;
    QString profilo;
    int markedOffices = 0;
    // The edit would leave no enabled administrator.
    bool removesLastAdmin = false;
};

// The problems of the input, each a carriage return and its line; empty
// when the user may be saved.
QString CheckUtente(const TUtenteInput& input);

// True for the profiles that work for some offices only ("D", "O").
bool ProfileNeedsOffices(const QString& profile);

// True when no enabled administrator other than the given user exists.
bool IsLastEnabledAdmin(int utenteId);

class TdlgUtenti : public QDialog {
    Q_OBJECT
public:
    explicit TdlgUtenti(db::DataSet* users, QWidget* parent = nullptr);

    QTabWidget* pages;
    QWidget* pgUtente;
    QWidget* pgUffici;
    QLineEdit* edUsername;
    QLineEdit* edPassword;
    QLineEdit* edCognome;
    QLineEdit* edNome;
    QLineEdit* edEmail;
    QComboBox* cbProfilo;
    QCheckBox* chkAbilitato;
    QTableWidget* dgUffici;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

    // The office list (every office, marked when the user is linked to it).
    std::vector<TUfficioUtente> mtUU;
    // Rebuilds the office list for the user (0 for a new one).
    void BuildOfficeList(int utenteId);

    // Loads the current row into the fields and sets up the pages.
    void FormShow();
    // "Salva && Esci": checks, posts the user, stores the office links and
    // closes with OK; stays open on problems or a failed post.
    void Save();

    // Marks or unmarks an office of the list by its name.
    bool MarkOffice(const QString& name, bool marked);
    bool UfficiPageVisible() const;

private:
    void fillOfficeGrid();
    void readOfficeGrid();
    void updateUfficiPage();
    bool storeOfficeLinks(int utenteId, QString* error);
    db::DataSet* ds_;
    QString storedProfile_;
    bool storedEnabled_ = false;
};

} // namespace qrv
