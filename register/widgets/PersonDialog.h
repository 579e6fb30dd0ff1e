#pragma once
// Base of the data-entry dialogs that hold a person's birth and residence in
// SOGGETTI (a private person, a secretary, a company's legal representative):
// birth date and sex, birth municipality or foreign state, the town of
// residence (of the registered office, for a company), a picker button for
// each place and "Calcola Codice Fiscale". Each dialog lays out its own page
// and says what sets it apart in its Rules.

#include "register/widgets/DataEntryDialog.h"

namespace qrv {

class PersonDialog : public DataEntryDialog {
    Q_OBJECT
public:
    // The place buttons: run the picker and write the choice.
    void SelectCittaNascita();
    void SelectStatoEsteroNascita();
    // The town of residence, or of a company's registered office.
    void SelectCittaResidenza();
    // "Calcola Codice Fiscale": replaces the fiscal-code field when a code
    // comes out.
    void CalcolaCodiceFiscale();

    QToolButton* bCittaNascita = nullptr;
    QToolButton* bStatoEstero = nullptr;
    QToolButton* bCittaResid = nullptr;
    QToolButton* bCalcCF = nullptr;
    NullableDateEdit* deDataNascita = nullptr;
    QComboBox* cbSesso = nullptr;

protected:
    // What sets one dialog apart from the others.
    struct Rules {
        // Choosing a birth municipality also empties the foreign state.
        bool birthComuneClearsForeign = false;
        // The column that receives the computed fiscal code.
        QString fiscalCodeField;
        // The fiscal code of the written row; empty when the data do not
        // allow one.
        QString (*fiscalCode)(const QVariantMap& row) = nullptr;
    };

    PersonDialog(db::DataSet* dataSet, const QString& caption, const QString& pageTitle, Rules rules,
                 QWidget* parent);

    // The birth fields of the page, in the order they are made.
    struct BirthFields {
        QLineEdit* citta;        // CITTA_NASCITA
        QLineEdit* prov;         // PROV_NASCITA
        QLineEdit* codIstat;     // CITTA_NASCITA_COD
        QLineEdit* statoEstero;  // STATO_ESTERO_NASCITA
        QLineEdit* codSE;        // STATO_ESTERO_NASCITA_COD
    };
    // The town of residence: CITTA_RESID, PROV_RESID, CAP_RESID.
    struct ResidenceFields {
        QLineEdit* citta;
        QLineEdit* prov;
        QLineEdit* cap;
    };

    // A person in his own right (not a company's representative).
    struct PersonFields {
        QLineEdit* cognome;  // RAG_SOC
        QLineEdit* nome;     // NOME
        BirthFields birth;
        QLineEdit* codFis;   // COD_FIS
    };

    // DATA_NASCITA (deDataNascita), SESSO (cbSesso), then the birth place.
    BirthFields addBirthFields();
    // RAG_SOC, NOME, the birth fields, COD_FIS.
    PersonFields addPersonFields();
    ResidenceFields addResidenceFields();
    // TIPO_DOMICILIO: "Residenza" or "Domicilio".
    QComboBox* addTipoDomicilio();

    // The picker buttons of the birth place: bCittaNascita, bStatoEstero.
    void addBirthPlaceButtons(const BirthFields& birth);
    // The picker button of the town of residence (bCittaResid).
    void addResidenceButton(const ResidenceFields& residence, const QString& hint);
    // "C.F." (bCalcCF), to be placed beside the fiscal-code field.
    void addCalcCFButton();

    // Two rows from the given one: the birth municipality with its province
    // and ISTAT code, then the foreign state with its code. Answers the row
    // after them.
    int placeBirthPlace(int row, const BirthFields& birth);
    // Rows from the given one: surname, name, birth date and sex, the birth
    // place, then the fiscal code with "C.F.". Answers the fiscal code's row.
    int placePerson(int row, const PersonFields& person);
    // One row: the town of residence with its province and postcode.
    void placeResidence(int row, const ResidenceFields& residence);

    // Connects the four buttons to their routines.
    void connectButtons();

private:
    Rules rules_;
};

} // namespace qrv
