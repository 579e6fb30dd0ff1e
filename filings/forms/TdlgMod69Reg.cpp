/*
 * Records the registry office's receipt on the current Mod. 69 row: number, date, amount paid and
 * up to two files, one digitally signed and one not. A single bool selects the slot throughout,
 * true for the signed file. Attaching and removing act on the file storage at once, while the row
 * keeps only the file's id and name. EditMod69Registration therefore puts the whole dialog inside
 * a savepoint, which is released only when Salva has posted the row and is rolled back on any
 * other exit.
 */
#include "filings/forms/TdlgMod69Reg.h"
#include "core/storage/FileStorageManager.h"
#include "core/dm/Tdm.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/FormsCommon.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/editor/FileStorageSavepoint.h"
#include "register/mui/MuiWidgets.h"

#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qrv {

namespace {

// Passed to the storage together with MOD69_ID for both slots; the slots are told apart only by
// the row's columns.
const char* kTag = "M69RNFD";

// Column holding the stored file's id for a slot. An id above 0 means the slot is filled, a rule
// that the checks, the buttons and Rimuovi share.
QString idField(bool s)
{
    return s ? QStringLiteral("UFF_REG_FILE_RICEVUTA_FD_ID") : QStringLiteral("UFF_REG_FILE_RICEVUTA_NFD_ID");
}
// Column for the file's display name; it is set and cleared together with the id of the same slot.
QString nameField(bool s)
{
    return s ? QStringLiteral("UFF_REG_FILE_RICEVUTA_FD_NOME") : QStringLiteral("UFF_REG_FILE_RICEVUTA_NFD_NOME");
}

} // namespace

// Works on plain values, without the dialog. Hard lines block the save, while soft lines only need
// a confirmation. With an unsigned file of id 7 and no signed one, the file requirement is met and
// one soft line remains. With neither, there is a hard line as well as both soft ones, but Salva
// stops at the hard one.
Mod69RegChecks CheckMod69Reg(const QDate& dataRicevuta, const QString& numRicevuta, int idNFD, int idFD)
{
    Mod69RegChecks c;
    // A date up to and including 30 December 1899 counts as missing, just like an invalid one; the
    // following day is the first accepted.
    if (!dataRicevuta.isValid() || dataRicevuta <= QDate(1899, 12, 30))
        c.hard << QStringLiteral("DATA RICEVUTA campo obligatorio");
    if (numRicevuta.trimmed().isEmpty())
        c.hard << QStringLiteral("NUMERO RICEVUTA campo obligatorio");
    if (idNFD <= 0 && idFD <= 0)
        c.hard << QStringLiteral("FILE DELLA RICEVUTA campo obligatorio");
    if (idFD <= 0)
        c.soft << QStringLiteral("FILE DELLA RICEVUTA FIRMATO DIGITALMENTE non caricato");
    if (idNFD <= 0)
        c.soft << QStringLiteral("FILE DELLA RICEVUTA NON FIRMATO DIGITALMENTE non caricato");
    return c;
}

TdlgMod69Reg::TdlgMod69Reg(db::DataSet* mod69, QWidget* parent)
    : BoundDialog(mod69, parent)
{
    setObjectName(QStringLiteral("dlgMod69Reg"));
    setWindowTitle(QStringLiteral("Registrazione Mod. 69"));
    auto* main = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget(tabs);
    auto* g = new QGridLayout(page);
    eNumRicevuta = FormEdit(page, 32, "eNumRicevuta");
    eDataRicevuta = new NullableDateEdit(page);
    eImporto = MakeAmountEdit(page);
    eImporto->setObjectName(QStringLiteral("eImporto"));
    eNumRepertorio = FormReadOnlyEdit(page, "eNumRepertorio");
    eDataStipula = FormReadOnlyEdit(page, "eDataStipula");
    g->addWidget(new QLabel(QStringLiteral("N. Repertorio:"), page), 0, 0);
    g->addWidget(eNumRepertorio, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Data Stipula/Adempimento:"), page), 0, 2);
    g->addWidget(eDataStipula, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("Numero ricevuta dell'ufficio del registro:"), page), 1, 0);
    g->addWidget(eNumRicevuta, 1, 1);
    auto* lblDataRicevuta = new QLabel(QStringLiteral("Data ricevuta dell'ufficio del registro:"), page);
    lblDataRicevuta->setBuddy(eDataRicevuta);
    g->addWidget(lblDataRicevuta, 2, 0);
    g->addWidget(eDataRicevuta, 2, 1);
    auto* lblImporto = new QLabel(QStringLiteral("Importo totale pagato:"), page);
    lblImporto->setBuddy(eImporto);
    g->addWidget(lblImporto, 3, 0);
    g->addWidget(eImporto, 3, 1);
    // Builds the box of one slot and fills the caller's members through the pointer references, so
    // both slots keep the same layout and differ only in texts, object names and the flag.
    const auto slotBox = [&](bool s, int row, QLineEdit*& name, QPushButton*& allega, QPushButton*& vis,
                             QPushButton*& rim) {
        auto* box = new QGroupBox(s ? QStringLiteral("Caricare la ricevuta dell'ufficio del registro firmata "
                                                     "digitalmente")
                                    : QStringLiteral("Caricare la ricevuta dell'ufficio del registro NON firmata "
                                                     "digitalmente"),
                                  page);
        auto* h = new QHBoxLayout(box);
        name = FormReadOnlyEdit(box, s ? "eFileFD" : "eFileNFD", false);
        allega = FormButton(box, s ? QStringLiteral("Allega ricevuta firmata") : QStringLiteral("Allega ricevuta non firmata"),
                            s ? "bAllegaFD" : "bAllegaNFD");
        vis = FormButton(box, QStringLiteral("Visaulizza..."), s ? "bVisualizzaFD" : "bVisualizzaNFD");
        rim = FormButton(box, QStringLiteral("Rimuovi ricevuta"), s ? "bRimuoviFD" : "bRimuoviNFD");
        h->addWidget(name, 1);
        h->addWidget(allega);
        h->addWidget(vis);
        h->addWidget(rim);
        g->addWidget(box, row, 0, 1, 4);
        // The flag is captured by value because the click comes long after this helper has
        // returned.
        OnClick(allega, this, [this, s] { Allega(s); });
        OnClick(vis, this, [this, s] { Visualizza(s); });
        OnClick(rim, this, [this, s] { Rimuovi(s); });
    };
    slotBox(false, 4, eFileNFD, bAllegaNFD, bVisualizzaNFD, bRimuoviNFD);
    slotBox(true, 5, eFileFD, bAllegaFD, bVisualizzaFD, bRimuoviFD);
    g->setRowStretch(6, 1);
    g->setColumnStretch(1, 1);
    tabs->addTab(page, QStringLiteral("Registrazione ricevuta"));
    main->addWidget(tabs, 1);
    main->addLayout(FormSaveCancelRow(this, bSalva, bAnnulla, [this] { Salva(); }));
    resize(860, 380);

    // Only these three fields are bound. The file names are written to the row by Allega and
    // Rimuovi and shown by RefreshButtons.
    binder().bind(eNumRicevuta, QStringLiteral("UFF_REG_NUM_RICEVUTA"));
    eDataRicevuta->bindTo(binder(), QStringLiteral("UFF_REG_DATA_RICEVUTA"));
    eImporto->bindTo(binder(), QStringLiteral("UFF_REG_IMPORTO_TOTALE"));
}

void TdlgMod69Reg::LoadRecord()
{
    BoundDialog::LoadRecord();
    ShowContrattoRef(eNumRepertorio, eDataStipula);
    RefreshButtons();
}

// Derives the button states and both file names from the row, so it must run after each change of
// an id or name. Attaching stays enabled for a filled slot, which lets a file be replaced without
// removing it first.
void TdlgMod69Reg::RefreshButtons()
{
    db::DataSet* ds = dataSet();
    const bool nfd = ds->asInt(idField(false)) > 0, fd = ds->asInt(idField(true)) > 0;
    bVisualizzaNFD->setEnabled(nfd);
    bRimuoviNFD->setEnabled(nfd);
    bVisualizzaFD->setEnabled(fd);
    bRimuoviFD->setEnabled(fd);
    eFileNFD->setText(ds->asString(nameField(false)));
    eFileFD->setText(ds->asString(nameField(true)));
}

// Saves the chosen file and then points the row at it. The row is changed only after the storage
// has returned an id of at least 1, so a cancelled choice, an exception or a lower id leaves the
// slot as it was.
bool TdlgMod69Reg::Allega(bool s)
{
    db::DataSet* ds = dataSet();
    StoreRecord();
    const QString path = dm->FileStorage->DialogFileToOpen();
    if (path.isEmpty())
        return false;
    int id = 0;
    try {
        // The slot's present id goes along with the call, and the id returned is the one the row
        // keeps.
        id = dm->FileStorage->SaveFileToBlob(ds->asInt(idField(s)), QString::fromLatin1(kTag),
                                             ds->asInt(QStringLiteral("MOD69_ID")), path);
    } catch (const std::exception& e) {
        ui::showWarning(QString::fromUtf8(e.what()));
        return false;
    }
    if (id < 1)
        return false;
    ds->setValue(idField(s), id);
    // Only the name is kept, without its folder: /tmp/ricevuta.pdf becomes ricevuta.pdf.
    ds->setValue(nameField(s), QFileInfo(path).fileName());
    RefreshButtons();
    return true;
}

bool TdlgMod69Reg::Rimuovi(bool s)
{
    db::DataSet* ds = dataSet();
    StoreRecord();
    const int id = ds->asInt(idField(s));
    if (id <= 0)
        return false;
    if (!ui::askYesNo(QStringLiteral("Sei sicuro di voler eliminare l'allegato selezionato?")))
        return false;
    // Only a negative result counts as failure. The columns are cleared after this test, so a
    // failed deletion leaves the row still pointing at its file.
    if (dm->FileStorage->DeleteBlobFile(id) < 0) {
        ui::showWarning(QStringLiteral("Errore durante l'eliminazione dell'allegato."));
        return false;
    }
    ds->clearValue(idField(s));
    ds->clearValue(nameField(s));
    RefreshButtons();
    return true;
}

bool TdlgMod69Reg::Visualizza(bool s)
{
    db::DataSet* ds = dataSet();
    // A row being appended can leave the data set empty while it is in editing, so an empty set is
    // refused only when nothing is being edited.
    if (!ds->isActive() || (ds->isEmpty() && !ds->isEditing()))
        return false;
    if (dm->FileStorage->ShowFile(ds->asInt(idField(s)), ds->asString(nameField(s))))
        return true;
    ui::showWarning(QStringLiteral("Errore durante la visualizzazione del file."));
    return false;
}

// Stores the typed values first, since the checks read the row. Hard errors end the save, missing
// files ask for confirmation, and the dialog closes only once the post has succeeded.
bool TdlgMod69Reg::Salva()
{
    db::DataSet* ds = dataSet();
    StoreRecord();
    const Mod69RegChecks c =
        CheckMod69Reg(ds->asDate(QStringLiteral("UFF_REG_DATA_RICEVUTA")),
                      ds->asString(QStringLiteral("UFF_REG_NUM_RICEVUTA")), ds->asInt(idField(false)),
                      ds->asInt(idField(true)));
    // Invalid dates and amounts are looked up in the widgets and listed with the hard lines in one
    // message.
    if (!ShowCheckLines(InvalidDateLines(this) + InvalidAmountLines(this) + c.hard))
        return false;
    if (!c.soft.isEmpty()) {
        QString text = QString::fromUtf8(kSegnalazioniHeading);
        for (const QString& l : c.soft)
            text += QStringLiteral("\r") + l;
        if (!ui::askYesNo(text + QStringLiteral("\rSalvare comunque?")))
            return false;
    }
    // The row is posted while the dialog is open: a refused post shows why
    // and keeps what was typed and attached, to be corrected or cancelled.
    if (!PostDataSet(ds, true))
        return false;
    accept();
    return true;
}

// Returns true only when the row was saved. The row is put into editing before it is loaded,
// because the dialog's actions write to it directly.
bool EditMod69Registration(QWidget* parent)
{
    db::DataSet* mod69 = Mod69DataSet();
    if (!HasCurrentRow(mod69))
        return false;
    // Files stored or removed while the dialog is open are one unit with the
    // row: a cancel takes both back.
    FileStorageSavepoint savepoint;
    TdlgMod69Reg dlg(mod69, parent);
    mod69->edit();
    dlg.LoadRecord();
    // Acceptance alone is not enough: a row still in editing has not been posted, so its files
    // must not be kept either.
    if (ui::runModal(dlg) == QDialog::Accepted && !mod69->isEditing()) {
        savepoint.release();
        return true;
    }
    // Cancelling is needed only while the edit is open; the file changes are rolled back in either
    // case.
    if (mod69->isEditing())
        mod69->cancel();
    savepoint.rollback();
    return false;
}

} // namespace qrv
