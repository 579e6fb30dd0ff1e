#pragma once
// What the contract editor's detail pages decide apart from their widgets:
// the requester's address, the deed-text messages, the attachment-type
// menu, whether a party is still named by a deal, and the data sets of the
// Mod. 69 forms, the F23 forms and the M.U.I. attachment summary of the
// open contract.

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace qrv {

namespace db {
class DataSet;
}

// The kinds of filing of a Mod. 69 (ADEMPIMENTO): code and the name the
// user sees, in the order of the form's list.
QList<QPair<QString, QString>> AdempimentiMod69();
// The name of a filing kind ("REG" -> "Registrazione"); an unknown code as it is.
QString AdempimentoMod69Text(const QString& code);

// The registry's address followed by ", " and the house number when it has one.
QString RichiedenteIndirizzo(const QString& indirizzo, const QString& numeroCivico);

// "Verifica" of the deed text: the message and whether it is the warning.
struct VerificaTesto {
    QString text;
    bool warning = false;
};
VerificaTesto VerificaTestoAttoMessage(const QString& testo);
// The question of "Trasforma" and its closing notice.
// The next repertory number of the year (empty when there is none); a
// register with codes that are not numbers is told and gives no value.
std::optional<QString> NumeroRepertorioMeccanizzato(int anno);

QString TrasformaTestoAttoQuestion();
QString TrasformatiText(int count);

// One entry of the attachment-type menu of "Allega file...".
struct AttachMenuItem {
    int tipAllegatoId = 0;
    QString caption;
};
// The description, then " - Cod. M.U.I.: " and the code when it has one.
QString AttachMenuCaption(const QString& descrizione, const QString& codiceMui);
// The attachment types, in the order of the types' list, at most 50.
QList<AttachMenuItem> AttachMenuItems();
inline constexpr int kMaxAttachMenuItems = 50;

// Whether a deal of the envelope names the contract's party (a row of
// MUI_NEGOZI_DA); empty, after a warning, when it cannot be read.
std::optional<bool> SoggettoInNegozi(int contrattoSoggettoId);
QString SoggettoInNegoziText();

// The open contract's Mod. 69 forms ("IBttMod69") and F23 forms
// ("IBttModF23"), following the contract data set; created on first use.
db::DataSet* Mod69DataSet();
db::DataSet* ModF23DataSet();
// The open contract's attachments counted for the envelope, grouped by the
// type's M.U.I. code and description, code descending
// ("IBqrContrattiAllegatiMUI"; read only).
db::DataSet* ContrattiAllegatiMUIDataSet();
// The code shown for a group: the type's M.U.I. code, "99" when it has none.
QString CalcCodiceMui(const QString& codiceMui);

// Appends a Mod. 69 to the open contract with the defaults of a new form
// (the authority's revenue office, residential use "N", filing "REG",
// created today) and posts it; its key, 0 when it could not be posted.
int AppendMod69(db::DataSet& mod69);
// Appends an F23 form (created today, reason "RP") and posts it.
int AppendModF23(db::DataSet& modF23);
// The defaults of a new Mod. 69 / F23 on the row being appended.
void SetMod69Defaults(db::DataSet& mod69);
void SetModF23Defaults(db::DataSet& modF23);
// Deletes the current F23 form with its tax lines; false when it failed.
bool DeleteModF23(db::DataSet& modF23);

// The dialogs of the forms live with the filings, above this layer; the
// program sets them at start-up. Each answers true when the form was saved.
struct ContrattiModelliHooks {
    // "Nuovo Mod. 69" (nuovo) and "Modifica" of the Mod. 69 page.
    std::function<bool(bool nuovo, QWidget* parent)> editMod69;
    // "Registrazione" of the Mod. 69 page: the receipt of the current form.
    std::function<bool(QWidget* parent)> registrazioneMod69;
    // "Nuovo F23" (nuovo) and "Modifica" of the F23 page.
    std::function<bool(bool nuovo, QWidget* parent)> editModF23;
    // "Stampa MOD69" / "Stampa MODF23": the PDF of the current form.
    std::function<bool(QWidget* parent)> stampaMod69;
    std::function<bool(QWidget* parent)> stampaModF23;
};
ContrattiModelliHooks& contrattiModelliHooks();

} // namespace qrv
