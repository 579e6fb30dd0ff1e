#pragma once
// "Registrazione Mod. 69": the revenue office's receipt of the current
// Mod. 69 row (number, date, amount) and its two receipt files, unsigned and
// digitally signed, kept in the yearly file storage.

#include "filings/forms/FormsCommon.h"
#include "register/widgets/AmountEdit.h"

#include <QString>
#include <QStringList>

class QLineEdit;
class QPushButton;

namespace qrv {

class NullableDateEdit;

// The problems of "Salva": hard (the dialog stays open) and soft (asked).
struct Mod69RegChecks {
    QStringList hard;
    QStringList soft;
};
Mod69RegChecks CheckMod69Reg(const QDate& dataRicevuta, const QString& numRicevuta, int idNFD, int idFD);

class TdlgMod69Reg : public BoundDialog {
    Q_OBJECT
public:
    explicit TdlgMod69Reg(db::DataSet* mod69, QWidget* parent = nullptr);

    void LoadRecord() override;
    void RefreshButtons();
    // The slot actions (signed: the digitally signed receipt); true when the
    // slot changed or the file was shown.
    bool Allega(bool signed_);
    bool Rimuovi(bool signed_);
    bool Visualizza(bool signed_);
    // "Salva": checks and closes with OK.
    bool Salva();

    QLineEdit* eNumRicevuta;
    NullableDateEdit* eDataRicevuta;
    AmountEdit* eImporto;
    QLineEdit* eNumRepertorio;
    QLineEdit* eDataStipula;
    QLineEdit* eFileNFD;
    QLineEdit* eFileFD;
    QPushButton* bAllegaNFD;
    QPushButton* bVisualizzaNFD;
    QPushButton* bRimuoviNFD;
    QPushButton* bAllegaFD;
    QPushButton* bVisualizzaFD;
    QPushButton* bRimuoviFD;
    QPushButton* bSalva;
    QPushButton* bAnnulla;
};

// "Registrazione" of the contract editor's Mod. 69 page: the receipt dialog
// on the current Mod. 69 row, OK posting the row, anything else cancelling it
// and taking back the files stored or removed meanwhile. True when posted.
bool EditMod69Registration(QWidget* parent = nullptr);

} // namespace qrv
