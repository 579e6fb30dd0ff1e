/*
 * Builds the bank form and checks its row before a save. CheckBanche gathers the problems of the
 * name and the IBAN in one list, which CheckRecord hands to the hard checks. The town button runs
 * SelectCitta, which writes the chosen municipality into the record's fields.
 */
#include "register/registry/TdlgBanche.h"
#include "core/util/Utils.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/PlaceFields.h"

#include <QLineEdit>
#include <QToolButton>

namespace qrv {

QStringList CheckBanche(const QVariantMap& row)
{
    QStringList lines = MissingFields(row, {{"DENOMINAZIONE", "Campo DENOMINAZIONE obbligatorio"}});
    // A field absent from the row reads as an empty text, so the checks below need no test for it.
    const auto text = [&row](const char* f) { return row.value(QString::fromLatin1(f)).toString(); };
    const QString iban = text("IBAN");
    // The separate bank details are compared only with a valid IBAN. Otherwise a single line
    // reports the IBAN, without a string of mismatches that follow from it.
    if (!IsValidIBAN(iban)) {
        lines << QStringLiteral("Campo IBAN errato;");
    } else {
        // CheckIBAN answers "\r"-led lines.
        const QString problems = CheckIBAN(iban, text("ABI"), text("CAB"), text("CC"), text("CIN"));
        // SkipEmptyParts drops the empty piece before the leading "\r": "\rA\rB" gives the two
        // lines "A" and "B", and an empty answer adds nothing.
        for (const QString& line : problems.split(QLatin1Char('\r'), Qt::SkipEmptyParts))
            lines << line;
    }
    return lines;
}

TdlgBanche::TdlgBanche(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Gestione banche"), QStringLiteral("Banca"), parent)
{
    setObjectName(QStringLiteral("dlgBanche"));
    QLineEdit* denom = addText(QStringLiteral("DENOMINAZIONE"), 64);
    // The sizes here and below match the parts of an Italian IBAN: 4 characters for country and
    // check digits, 1 for CIN, 5 for ABI, 5 for CAB and 12 for the account, 27 in total.
    QLineEdit* iban = addText(QStringLiteral("IBAN"), 27);
    QLineEdit* cc = addText(QStringLiteral("CC"), 12);
    QLineEdit* abi = addText(QStringLiteral("ABI"), 5);
    QLineEdit* cab = addText(QStringLiteral("CAB"), 5);
    QLineEdit* cin = addText(QStringLiteral("CIN"), 1);
    QLineEdit* citta = addText(QStringLiteral("CITTA"), 64);
    QLineEdit* cap = addText(QStringLiteral("CAP"), 5, false);
    QLineEdit* prov = addText(QStringLiteral("PROV"), 2);
    QLineEdit* indirizzo = addText(QStringLiteral("INDIRIZZO"), 64);
    QLineEdit* tel = addText(QStringLiteral("TEL"), 16);
    edCodFisEnte = new QLineEdit(page());
    edCodFisEnte->setObjectName(QStringLiteral("edCodFisEnte"));
    edCodFisEnte->setReadOnly(true);
    // The Tab key passes over this read-only field, but a click still allows its text to be
    // selected and copied.
    edCodFisEnte->setFocusPolicy(Qt::ClickFocus);
    bCitta = addPickerButton(citta, QStringLiteral("Seleziona città"));

    int r = 0;
    place(r, 0, QStringLiteral("Denominazione:"), denom, 3);
    ++r;
    place(r, 0, QStringLiteral("IBAN:"), iban, 2);
    place(r, 2, QStringLiteral("C/C:"), cc);
    ++r;
    place(r, 0, QStringLiteral("ABI:"), abi);
    place(r, 1, QStringLiteral("CAB:"), cab);
    place(r, 2, QStringLiteral("CIN"), cin);
    ++r;
    place(r, 0, QStringLiteral("Città:"), withButton(citta, bCitta));
    place(r, 1, QStringLiteral("C.A.P.:"), cap);
    place(r, 2, QStringLiteral("Prov.:"), prov);
    ++r;
    place(r, 0, QStringLiteral("Indirizzo:"), indirizzo, 2);
    place(r, 2, QStringLiteral("Tel.:"), tel);
    ++r;
    place(r, 0, QStringLiteral("Cod. Fis. Ente / Intestatario CC:"), edCodFisEnte);
    finishLayout();
    resize(700, 300);

    connect(bCitta, &QToolButton::clicked, this, [this] { ui::guarded([this] { SelectCitta(); }); });
}

void TdlgBanche::SelectCitta()
{
    TComuneInfo info;
    // The fields change only after a choice; when SelectComune returns false the record keeps its
    // town.
    if (SelectComune(false, info, this))
        SetFields(BancaCittaChanges(info));
}

// There is no soft list for a bank, so no problem found here can be passed over with a Yes.
bool TdlgBanche::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckBanche(row)); }

} // namespace qrv
