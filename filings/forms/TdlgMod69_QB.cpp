/*
 * Builds the form for one party row and fills parts of it from the municipality pickers. The
 * constructor creates the widgets, lays them out, binds them to the row's columns and then wires
 * the three picker buttons, which write into the bound fields rather than into the data set. The
 * check works on the stored row, so the fields must have been stored before it runs.
 */
#include "filings/forms/TdlgMod69_QB.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/Mod69.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TdlgComuniStatiEsteri.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QToolButton>

namespace qrv {

TdlgMod69_QB::TdlgMod69_QB(db::DataSet* qb, QWidget* parent)
    : FormRowDialog(qb, QStringLiteral("Mod. 69 Quadro B - SOGGETTO DESTINATARO DEGLI EFFETTI GIURIDICI DELL'ATTO"),
                    QStringLiteral("Soggetto"), parent)
{
    setObjectName(QStringLiteral("dlgMod69_QB"));
    QWidget* p = page();
    eDenomCogn = FormEdit(p, 64, "eDenomCogn");
    eNome = FormEdit(p, 64, "eNome");
    eDataNascita = new NullableDateEdit(p);
    eComuneNascita = FormEdit(p, 64, "eComuneNascita");
    bComuneNascita = FormTool(p, QStringLiteral("Comune..."), "bComuneNascita");
    bStatoNascita = FormTool(p, QStringLiteral("Stato estero..."), "bStatoNascita");
    eProvNascita = FormEdit(p, 2, "eProvNascita");
    eProvNascita->setMaximumWidth(50);
    cbSesso = FormSessoCombo(p);
    eCodFis = FormEdit(p, 16, "eCodFis");
    eIndirizzo = FormEdit(p, 128, "eIndirizzo");
    eNCivico = FormEdit(p, 16, "eNCivico");
    // A whole house number of the column's length.
    eNCivico->setMinimumWidth(eNCivico->fontMetrics().horizontalAdvance(QString(17, QLatin1Char('0'))) + 12);
    eCitta = FormEdit(p, 64, "eCitta");
    bCitta = FormTool(p, QStringLiteral("..."), "bCitta");
    eProvResid = FormEdit(p, 2, "eProvResid");
    eProvResid->setMaximumWidth(50);
    eCap = FormEdit(p, 8, "eCap");
    eCap->setMaximumWidth(80);

    // Each picker button shares one grid cell with the field it fills, so the calls below can
    // place the group as if it were a single field.
    QWidget* nascita = FormInlineRow(p, {{eComuneNascita, 1}, {bComuneNascita, 0}, {bStatoNascita, 0}});
    QWidget* citta = FormInlineRow(p, {{eCitta, 1}, {bCitta, 0}});

    // A grid row holds up to two label and field pairs, starting at columns 0 and 2; the trailing
    // 3 lets a field run over the rest of the row.
    place(0, 0, QStringLiteral("Cognome/Denominazione:"), eDenomCogn, 3);
    place(1, 0, QStringLiteral("Nome:"), eNome, 3);
    place(2, 0, QStringLiteral("Data di nascita:"), eDataNascita);
    place(2, 2, QStringLiteral("Sesso:"), cbSesso);
    place(3, 0, QStringLiteral("Comune (o Stato estero) di nascita:"), nascita);
    place(3, 2, QStringLiteral("Prov.:"), eProvNascita);
    place(4, 0, QStringLiteral("Codice fiscale:"), eCodFis);
    place(5, 0, QStringLiteral("Indirizzo di residenza:"), eIndirizzo);
    place(5, 2, QStringLiteral("N. civico:"), eNCivico);
    place(6, 0, QStringLiteral("Comune di residenza:"), citta);
    place(6, 2, QStringLiteral("Prov.:"), eProvResid);
    place(7, 0, QStringLiteral("C.A.P.:"), eCap);
    grid()->setColumnStretch(1, 1);
    resize(820, 360);

    db::FieldBinder& b = binder();
    b.bind(eDenomCogn, QStringLiteral("DENOM_COGN"));
    b.bind(eNome, QStringLiteral("NOME"));
    eDataNascita->bindTo(b, QStringLiteral("DATA_NASCITA"));
    b.bind(eComuneNascita, QStringLiteral("COMUNE_SE_NASCITA"));
    b.bind(eProvNascita, QStringLiteral("PROV_NASCITA"));
    b.bind(cbSesso, QStringLiteral("SESSO"));
    b.bind(eCodFis, QStringLiteral("COD_FIS"));
    b.bind(eIndirizzo, QStringLiteral("INDIRIZZO_RESID"));
    b.bind(eNCivico, QStringLiteral("NCIVICO_RESID"));
    b.bind(eCitta, QStringLiteral("CITTA_RESID"));
    b.bind(eProvResid, QStringLiteral("PROV_RESID"));
    b.bind(eCap, QStringLiteral("CAP_RESID"));

    // A cancelled picker or a choice without a code leaves both birth fields as they were. A
    // foreign state has no Italian province, so EE is written in its place, while a municipality
    // brings its own.
    const auto nascitaPicker = [this](bool estero) {
        TComuneInfo info;
        if (SelectComune(estero, info, this) && !info.codice.isEmpty()) {
            eComuneNascita->setText(info.denominazione);
            eProvNascita->setText(estero ? QStringLiteral("EE") : info.prov);
        }
    };
    // The picker is captured by value because the handlers run long after this local has gone out
    // of scope.
    OnClick(bComuneNascita, this, [nascitaPicker] { nascitaPicker(false); });
    OnClick(bStatoNascita, this, [nascitaPicker] { nascitaPicker(true); });
    // The residence picker is also handed the postcode field, which the birth pickers have no
    // counterpart for.
    OnClick(bCitta, this, [this] { PickComune(eCitta, eProvResid, eCap, this); });
}

QStringList TdlgMod69_QB::CheckLines() { return CheckMod69QBLines(CurrentRow(*dataSet())); }

} // namespace qrv
