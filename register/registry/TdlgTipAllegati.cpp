/*
 * Edits an attachment type with an appearance that depends on the row. TipAllegatiLookFor derives
 * that appearance from the row alone, without touching widgets, and AfterLoad applies it to the
 * row just loaded.
 */
#include "register/registry/TdlgTipAllegati.h"
#include "core/db/DataSet.h"
#include "register/widgets/DialogConventions.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qrv {

QStringList CheckTipAllegati(const QVariantMap& row)
{
    return MissingFields(row, {{"DESCRIZIONE", "Campo DESCRIZIONE obbligatorio"}});
}

TipAllegatiLook TipAllegatiLookFor(const QVariantMap& row)
{
    TipAllegatiLook look;
    // The two codes are tested separately: a row with CODICE_INTERNO set and CODICE_MUI empty is
    // read only, shows no M.U.I. field and offers "Chiudi".
    look.codiceMuiVisible = !FieldText(row, "CODICE_MUI").isEmpty();
    look.descrizioneEditable = FieldText(row, "CODICE_INTERNO").isEmpty();
    look.salvaVisible = look.descrizioneEditable;
    look.otherButton = look.descrizioneEditable ? QStringLiteral("Annulla") : QStringLiteral("Chiudi");
    return look;
}

TdlgTipAllegati::TdlgTipAllegati(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Tipologia allegato"), QStringLiteral("Dettaglio"), parent)
{
    setObjectName(QStringLiteral("dlgTipAllegati"));
    bSalva->setText(QStringLiteral("Salva"));
    edDescrizione = addText(QStringLiteral("DESCRIZIONE"), 64);
    edCodiceMui = addText(QStringLiteral("CODICE_MUI"), 3);
    edCodiceMui->setReadOnly(true);
    edCodiceMui->setFocusPolicy(Qt::ClickFocus);
    binder_.setReadOnly(QStringLiteral("CODICE_MUI"));
    place(0, 0, QStringLiteral("Descrizione tipologia:"), edDescrizione, 2);
    place(1, 0, QStringLiteral("Codice M.U.I.:"), edCodiceMui);
    // The label is fetched back from its grid cell so that it can be hidden with its field. The
    // position must match the place call above; an empty cell would give a null pointer here.
    lblCodiceMui = qobject_cast<QLabel*>(grid()->itemAtPosition(1, 0)->widget());
    finishLayout();
    resize(520, 160);
}

void TdlgTipAllegati::AfterLoad()
{
    const TipAllegatiLook look = TipAllegatiLookFor(CurrentRow(*dataSet()));
    // Each property is set for both cases, so nothing lingers from a row loaded earlier.
    lblCodiceMui->setVisible(look.codiceMuiVisible);
    edCodiceMui->setVisible(look.codiceMuiVisible);
    edDescrizione->setReadOnly(!look.descrizioneEditable);
    bSalva->setVisible(look.salvaVisible);
    bAnnulla->setText(look.otherButton);
}

bool TdlgTipAllegati::CheckRecord(const QVariantMap& row) { return PassHardChecks(CheckTipAllegati(row)); }

} // namespace qrv
