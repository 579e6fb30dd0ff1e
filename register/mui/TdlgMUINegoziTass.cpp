/*
 * Edits one tax line on the current row of a data set passed in by the caller, who must have put
 * that row into an editing state and who posts or cancels it afterwards. Showing the dialog loads
 * the row into the fields; "Salva" stores them, checks the stored row and accepts, while "Annulla"
 * closes without storing. The description under the code list is not a field of the row but is cut
 * from the text of the chosen item.
 */
#include "register/mui/TdlgMUINegoziTass.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/mui/MuiWidgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrv {

// Written as a negated comparison so that a value that is not a number fails as well. An amount of
// 0 or -5 is reported and 0.01 passes; an empty list means the line is valid.
QStringList CheckTributoLines(const QString& codiceTributo, double imposta)
{
    QStringList lines;
    if (codiceTributo.isEmpty())
        lines << QStringLiteral("CODICE TRIBUTO campo obligatorio");
    if (!(imposta > 0))
        lines << QStringLiteral("IMPORTO campo obligatorio");
    return lines;
}

// The data set is borrowed and has to outlive the dialog, since the binder refers to it; only the
// binder belongs to this object.
TdlgMUINegoziTass::TdlgMUINegoziTass(db::DataSet* tass, QWidget* parent)
    : QDialog(parent), ds_(tass), binder_(new db::FieldBinder(*tass))
{
    setObjectName(QStringLiteral("dlgMUINegoziTass"));
    setWindowTitle(QStringLiteral("Tassazione negozio"));
    auto* main = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    cbCodiceTributo = new QComboBox(this);
    cbCodiceTributo->setObjectName(QStringLiteral("cbCodiceTributo"));
    ui::guarded([this] { FillCodeCombo(cbCodiceTributo, QStringLiteral("TAB_MUI_TRIBUTI"), true); });
    lblDescrizione = new QLabel(this);
    lblDescrizione->setWordWrap(true);
    eAliquota = MakeAmountEdit(this, true);
    eAliquota->setObjectName(QStringLiteral("eAliquota"));
    eImposta = MakeAmountEdit(this);
    eImposta->setObjectName(QStringLiteral("eImposta"));
    grid->addWidget(new QLabel(QStringLiteral("Codice tributo:"), this), 0, 0);
    grid->addWidget(cbCodiceTributo, 0, 1);
    grid->addWidget(lblDescrizione, 1, 1);
    auto* lblAliquota = new QLabel(QStringLiteral("Aliquota:"), this);
    lblAliquota->setBuddy(eAliquota);
    grid->addWidget(lblAliquota, 2, 0);
    grid->addWidget(eAliquota, 2, 1);
    auto* note = new QLabel(QStringLiteral("deve essere sempre presente se non si applicano le imposte in misura fissa"),
                            this);
    note->setWordWrap(true);
    grid->addWidget(note, 3, 1);
    auto* lblImposta = new QLabel(QStringLiteral("Importo:"), this);
    lblImposta->setBuddy(eImposta);
    grid->addWidget(lblImposta, 4, 0);
    grid->addWidget(eImposta, 4, 1);
    grid->setColumnStretch(1, 1);
    main->addLayout(grid);
    main->addStretch(1);
    main->addLayout(SalvaAnnullaBar(this, bSalva, bAnnulla));
    resize(520, 240);

    binder_->bind(cbCodiceTributo, QStringLiteral("CODICE_TRIBUTO"));
    eAliquota->bindTo(*binder_, QStringLiteral("ALIQUOTA"));
    eImposta->bindTo(*binder_, QStringLiteral("IMPOSTA"));
    connect(cbCodiceTributo, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QString text = i >= 0 ? cbCodiceTributo->itemText(i) : QString();
        // Splits at the first separator, and 3 is its length. For "AB - Tassa - fissa" the
        // position is 2 and the label shows the text from 5 on, "Tassa - fissa". A text without a
        // separator, or no selection, empties the label.
        const qsizetype sep = text.indexOf(QStringLiteral(" - "));
        lblDescrizione->setText(sep >= 0 ? text.mid(sep + 3) : QString());
    });
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { CheckTributo(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

// Deleted by hand because the binder is given no Qt parent; the bound fields are still alive at
// this point.
TdlgMUINegoziTass::~TdlgMUINegoziTass() { delete binder_; }

void TdlgMUINegoziTass::showEvent(QShowEvent* event)
{
    binder_->load();
    QDialog::showEvent(event);
}

// Typed values are written only while the row is being edited or appended.
void TdlgMUINegoziTass::StoreRecord()
{
    if (ds_->isEditing())
        binder_->store();
}

// The row is read after the store, so what is checked is what would be posted. When it fails the
// dialog stays open for correction, with the values already in the row.
bool TdlgMUINegoziTass::CheckTributo()
{
    StoreRecord();
    // An amount typed that cannot be read is told as not valid, not as missing.
    QStringList lines = InvalidAmountLines(this);
    if (lines.isEmpty())
        lines = CheckTributoLines(ds_->asString(QStringLiteral("CODICE_TRIBUTO")),
                                  ds_->asFloat(QStringLiteral("IMPOSTA")));
    if (!PassHardChecks(lines))
        return false;
    accept();
    return true;
}

} // namespace qrv
