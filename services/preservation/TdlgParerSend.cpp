/*
 * Sends one contract file to the preservation service from a modal dialog and shows the reply.
 * ShowParerSend checks the row and the file, runs the dialog, then clears the temporary copy. Each
 * press of the send button builds a fresh TCS_Parer, fills it from the data set row, the
 * configuration and the settings, and calls SendSync on the same thread. FSendActive marks that
 * call: the upload callbacks let window events through, so closing, rejecting and a second press
 * all check it.
 */
#include "services/preservation/TdlgParerSend.h"

#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "services/preservation/TCS_Parer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace qrv {

// Empty by default. It is static, so once set it applies to each dialog of the process until it is
// cleared.
std::function<void(TCS_Parer&)> TdlgParerSend::PrepareParer;

namespace {

// A null data set or a missing field gives an empty string, so callers can read optional columns
// without checking first.
QString FieldText(const db::DataSet* ds, const char* name)
{
    const QString f = QLatin1String(name);
    return ds && ds->hasField(f) ? ds->asString(f) : QString();
}

void Box(const QString& text, const QString& title, ui::Icon icon)
{
    ui::messenger().ask(text, title, icon, ui::Buttons::Ok);
}

} // namespace

// Keeps the data set pointer without owning it: the set must outlive the dialog and stay on the
// contract's row, because the row is read again at each send.
TdlgParerSend::TdlgParerSend(db::DataSet* dataSet, const QString& fileToUpload, QWidget* parent)
    : QDialog(parent), FDataSet(dataSet), FFileToUpload(fileToUpload)
{
    setObjectName(QStringLiteral("dlgParerSend"));
    setWindowTitle(QStringLiteral("Conservazione sostitutiva"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    pcArt = new QTabWidget(this);
    pcArt->setObjectName(QStringLiteral("pcArt"));
    tsCliFor = new QWidget;
    tsCliFor->setObjectName(QStringLiteral("tsCliFor"));
    auto* form = new QFormLayout(tsCliFor);
    Label8 = new QLabel(QStringLiteral("Contratto:"));
    Label8->setObjectName(QStringLiteral("Label8"));
    DBEditEh1 = new QLineEdit;
    DBEditEh1->setObjectName(QStringLiteral("DBEditEh1"));
    DBEditEh1->setReadOnly(true);
    DBEditEh1->setMinimumWidth(380);
    form->addRow(Label8, DBEditEh1);
    auto* fileLabel = new QLabel(QFileInfo(fileToUpload).fileName());
    fileLabel->setObjectName(QStringLiteral("lbFile"));
    form->addRow(QStringLiteral("File:"), fileLabel);
    PBUploading = new QProgressBar;
    PBUploading->setObjectName(QStringLiteral("PBUploading"));
    form->addRow(PBUploading);
    pcArt->addTab(tsCliFor, QStringLiteral("Dettaglio invio"));
    layout->addWidget(pcArt, 1);

    AdvPanel1 = new QWidget(this);
    AdvPanel1->setObjectName(QStringLiteral("AdvPanel1"));
    auto* bar = new QHBoxLayout(AdvPanel1);
    bar->setContentsMargins(0, 0, 0, 0);
    bSend = new QPushButton(QStringLiteral("Invia in conservazione..."));
    bSend->setObjectName(QStringLiteral("bSend"));
    bClose = new QPushButton(QStringLiteral("Salva"));
    bClose->setObjectName(QStringLiteral("bClose"));
    bar->addWidget(bSend);
    bar->addStretch(1);
    bar->addWidget(bClose);
    layout->addWidget(AdvPanel1);

    // Number 12, year 2024 and subject "Lavori strada" give "12/2024 - Lavori strada"; an empty
    // year or subject drops out together with its separator. simplified() folds line breaks in the
    // subject, since the edit has a single line.
    if (FDataSet && !FDataSet->isEmpty()) {
        const QString numero = FieldText(FDataSet, "NUMERO_CONTRATTO");
        const QString anno = FieldText(FDataSet, "ANNO");
        QString text = numero;
        if (!anno.isEmpty())
            text += QStringLiteral("/") + anno;
        const QString oggetto = FieldText(FDataSet, "OGGETTO_CONTRATTO").simplified();
        if (!oggetto.isEmpty())
            text += QStringLiteral(" - ") + oggetto;
        DBEditEh1->setText(text);
        // setText leaves the cursor at the end, which would scroll a long subject so that the
        // contract number is out of view.
        DBEditEh1->setCursorPosition(0);
    }

    connect(bClose, &QPushButton::clicked, this, [this] {
        if (!FSendActive)
            accept();
    });
    connect(bSend, &QPushButton::clicked, this, [this] { ui::guarded([this] { bSendClick(); }); });
    setSending(false);
}

TdlgParerSend::~TdlgParerSend() = default;

// Flag, bar and buttons change together here. Calling it twice with the same value does no harm,
// which bSendClick relies on.
void TdlgParerSend::setSending(bool on)
{
    FSendActive = on;
    PBUploading->setVisible(on);
    PBUploading->setValue(0);
    bSend->setEnabled(!on);
    bClose->setEnabled(!on);
}

// Handles the window's own close button, which the disabled "Salva" button does not cover.
void TdlgParerSend::closeEvent(QCloseEvent* event)
{
    if (FSendActive) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Esc reaches the dialog through reject(), not through a button, so it needs its own check during
// a send.
void TdlgParerSend::reject()
{
    if (!FSendActive)
        QDialog::reject();
}

// Members not assigned here keep the defaults of TCS_Parer, such as TipoRegistro "CONTRATTI" and
// ForzaConservazione true.
void TdlgParerSend::FillParer(TCS_Parer& parer) const
{
    const ParerSettings s = LoadParerSettings();
    parer.WorkDir = ApplicationDir + QStringLiteral("LocalDirectoryTemp/");
    parer.UserID = s.userId;
    parer.UserPwd = s.password;
    parer.Ambiente = s.ambiente;
    parer.Ente = s.ente;
    parer.Struttura = s.struttura;
    parer.FileContratto = FFileToUpload;
    const db::DataSet* ds = FDataSet;
    parer.Numero = FieldText(ds, "NUMERO_CONTRATTO");
    parer.Anno = ds && ds->hasField(QStringLiteral("ANNO")) ? ds->asInt(QStringLiteral("ANNO")) : 0;
    parer.Oggetto = FieldText(ds, "OGGETTO_CONTRATTO");
    // One contract date serves both Data and DataStipula. Without the field it stays a null QDate,
    // which ParerDate writes as 1899-12-30.
    const QDate data =
        ds && ds->hasField(QStringLiteral("DATA_CONTRATTO")) ? ds->asDate(QStringLiteral("DATA_CONTRATTO")) : QDate();
    parer.Data = data;
    parer.DataStipula = data;
    parer.FirmatarioEnte = FieldText(ds, "LK_SEGRETARIO_RAG_SOC") + QStringLiteral(" ") + FieldText(ds, "LK_SEGRETARIO_NOME");
    parer.Valore = ds && ds->hasField(QStringLiteral("IMPONIBILE_CONTRATTO"))
                       ? ds->asFloat(QStringLiteral("IMPONIBILE_CONTRATTO"))
                       : 0.0;
    parer.IDDocumento = FieldText(ds, "CONTRATTO_ID");
    if (dm && dm->ConfManager)
        parer.LuogoStipula = dm->ConfManager->Citta;
    // These values are the same for each contract sent from this dialog; only PrepareParer, which
    // runs later, can change them.
    parer.FormaContratto = QStringLiteral("Forma pubblica amministrativa");
    parer.NaturaAtto = QStringLiteral("Appalto");
    parer.FirmatarioEnteRuolo = QStringLiteral("SEGRETARIO COMUNALE");
    parer.Registrazione = QStringLiteral("SI");
    parer.FormFileFieldName = QStringLiteral("ID1");
    parer.Contraenti = s.contraenti;
}

void TdlgParerSend::bSendClick()
{
    if (FSendActive)
        return;
    // A new sender for each press, so no outcome or error text of an earlier attempt can show up
    // in this one.
    auto parer = std::make_unique<TCS_Parer>();
    // Must come before FillParer, which copies Citta from the configuration.
    if (dm && dm->ConfManager)
        dm->ConfManager->LoadParams();
    if (dm && dm->FileStorage && FDataSet && FDataSet->hasField(QStringLiteral("DBYEAR")))
        dm->FileStorage->SelectDB(FDataSet->asInt(QStringLiteral("DBYEAR")));
    FillParer(*parer);
    // Runs after FillParer so that it can override any filled value, and before the progress
    // callbacks are set, so callbacks it assigns itself are replaced below.
    if (PrepareParer)
        PrepareParer(*parer);
    parer->OnStartUploadProgress = [this](qint64 size) {
        PBUploading->setRange(0, int(qMin<qint64>(size, INT_MAX)));
        PBUploading->setValue(0);
        PBUploading->show();
    };
    parer->OnUploadProgress = [this](qint64 total, qint64 current, bool&) {
        // A total of -1 leaves the bar as it is. Otherwise 10485760 bytes give the range 0 to
        // 10241, and the last value is 10240. The added 1 keeps a file under 1 KB from giving the
        // range 0 to 0, which Qt draws as a busy indicator.
        if (total != -1) {
            // The bar counts in kilobytes so that large files fit its range.
            PBUploading->setRange(0, int(total / 1024) + 1);
            PBUploading->setValue(int(current / 1024));
        }
        // SendSync holds the GUI thread, so the window repaints only through this call. It also
        // delivers clicks and close requests in the middle of the send, which is why FSendActive
        // is checked in so many places.
        QApplication::processEvents();
    };
    parer->OnEndUploadProgress = [this] {
        PBUploading->setRange(0, 0);
        PBUploading->setValue(0);
        PBUploading->setRange(0, 100);
        PBUploading->hide();
    };

    // Restores the buttons even when an exception leaves SendSync; otherwise the dialog would stay
    // locked with FSendActive set.
    struct SendingOff {
        TdlgParerSend* dlg;
        ~SendingOff() { dlg->setSending(false); }
    } off{this};
    setSending(true);
    const bool ok = parer->SendSync();
    // Called before the message boxes, so the bar is gone and the buttons work again by the time
    // the outcome is shown.
    setSending(false);
    // A transport error means that no outcome could be read, so there is no CodiceEsito to show
    // and the text stands alone.
    if (!parer->TransportError().isEmpty()) {
        ui::showWarning(parer->TransportError());
        return;
    }
    if (ok)
        Box(parer->CodiceEsito(), QStringLiteral("Ok"), ui::Icon::Information);
    else
        Box(parer->CodiceEsito(), QStringLiteral("Error"), ui::Icon::Critical);
    // Independent of ok: a "WARNING" outcome counts as accepted, yet its error code and message
    // are still shown in a second box.
    if (parer->HasMessage())
        Box(QStringLiteral("CodiceErrore: %1\rCodiceMessaggio: %2").arg(parer->CodiceErrore(), parer->MessaggioErrore()),
            QStringLiteral("Messaggio di errore"), ui::Icon::Warning);
}

// An early return leaves the file where it is; removal happens only after the dialog was opened.
void ShowParerSend(db::DataSet* dataSet, const QString& filePath)
{
    if (!dataSet || dataSet->isEmpty() || dataSet->recNo() < 0 || filePath.isEmpty() || !QFileInfo(filePath).isFile())
        return;
    {
        // The inner block destroys the dialog before the file is removed.
        TdlgParerSend dlg(dataSet, filePath, QApplication::activeWindow());
        ui::runModal(dlg);
    }
    // The copy the contract list wrote for the send is a work file of the
    // temporary folder; it is not left behind.
    const QString temp = LocalSettings.Directory.FileTempDir;
    // Only a file lying directly in the temporary folder is deleted; one sent from elsewhere, or
    // from a subfolder, is kept. Canonical paths make the comparison hold when one side goes
    // through a symbolic link or has a trailing slash.
    if (!temp.isEmpty() &&
        QFileInfo(QFileInfo(filePath).absolutePath()).canonicalFilePath() == QFileInfo(temp).canonicalFilePath())
        QFile::remove(filePath);
}

} // namespace qrv
