/*
 * Declares the dialog that edits one party row, with its widgets public and its row check supplied
 * to the base class through CheckLines.
 */
#pragma once
// Frame B of the Mod. 69: one party the act concerns (MOD69_QB).

#include "filings/forms/FormsCommon.h"

class QComboBox;

namespace qrv {

class NullableDateEdit;

class TdlgMod69_QB : public FormRowDialog {
    Q_OBJECT
public:
    explicit TdlgMod69_QB(db::DataSet* qb, QWidget* parent = nullptr);

    QLineEdit* eDenomCogn;
    QLineEdit* eNome;
    NullableDateEdit* eDataNascita;
    QLineEdit* eComuneNascita;
    // This button and the next fill the same two fields, eComuneNascita and eProvNascita, from
    // different lists.
    QToolButton* bComuneNascita;
    QToolButton* bStatoNascita;
    QLineEdit* eProvNascita;
    QComboBox* cbSesso;
    QLineEdit* eCodFis;
    QLineEdit* eIndirizzo;
    QLineEdit* eNCivico;
    QLineEdit* eCitta;
    QToolButton* bCitta;
    QLineEdit* eProvResid;
    QLineEdit* eCap;

protected:
    QStringList CheckLines() override;
};

} // namespace qrv
