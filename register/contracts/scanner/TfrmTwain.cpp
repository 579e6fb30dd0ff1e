/*
 * Runs the scanning dialog: finds the sources, negotiates settings with the opened device,
 * collects pages in memory and writes them to a file when the window closes. The first show event
 * creates the session and opens the first source; later the fields are turned into settings,
 * applied to the device and refilled from what it reports. An acquisition runs on a worker thread
 * while a local event loop keeps the window alive, so other handlers can run in the middle of it;
 * acquiring_, cancel_ and closing_ tell them what is under way. Acquired images go to pages_,
 * whose indices match the rows of lwPagine.
 */
#include "register/contracts/scanner/TfrmTwain.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/scanner/ScanOutput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

namespace qrv {

namespace {

const QString kAltraPagina = QStringLiteral("Si vuole acquisire un'altra pagina del documento ?");
const QString kInserire = QStringLiteral("Inserire una pagina del documento nello scanner selezionato.");
const QString kTerminata = QStringLiteral("Acquisizione terminata.");
// Two filters parted by the double semicolon; the PDF one comes first and matches the extension
// SaveOnClose adds to a bare name.
const QString kSaveFilter = QStringLiteral("Documento PDF (*.pdf);;Documento TIF (*.tif)");
// Side in pixels of the square that a page's thumbnail must fit in; the list's width and item
// heights are derived from it.
constexpr int kThumb = 110;

QString appTitle() { return QCoreApplication::applicationName(); }

// Always a decimal point and two digits, so 8.268 is shown as 8.27, and Settings() later reads
// back that rounded text.
QString inches(double v) { return QString::number(v, 'f', 2); }

// A decimal number as the user types it, with a comma or a point.
double parseInches(const QString& text)
{
    // The comma becomes a point because the C locale accepts only the point: "8,5" gives 8.5. Text
    // that is no number, such as "1.234,5" once it has two points, gives 0.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    return ok ? v : 0.0;
}

// Zero stands for "no usable resolution": empty text, words, 0 and negative numbers all end there.
int parseDpi(const QString& text)
{
    bool ok = false;
    const int v = QLocale::c().toInt(text.trimmed(), &ok);
    return ok && v > 0 ? v : 0;
}

// Refills an editable resolution list and shows the current value even when the source does not
// list it: with 100 and 300 listed and 240 current, the field reads 240 and no row is chosen for
// it.
void fillDpi(QComboBox* combo, const QList<int>& values, int current)
{
    combo->clear();
    for (int v : values)
        combo->addItem(QString::number(v));
    // Set after the items are added, because the first item added to an empty combo box becomes
    // the current one and puts its own text in the field.
    combo->setEditText(current > 0 ? QString::number(current) : QString());
    const int i = combo->findText(QString::number(current));
    if (i >= 0)
        combo->setCurrentIndex(i);
}

} // namespace

// Builds the window as the list of its parts: on the left the sources, the
// options, the capture area and the commands; on the right the pages beside
// the large view; then the wiring of the commands. No source is opened here
// (the first show does it).
TfrmTwain::TfrmTwain(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTwain"));
    setWindowTitle(QStringLiteral("Acquisizione da scanner"));

    auto* left = new QWidget(this);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(buildGruppoScanner(left));
    lv->addWidget(buildGruppoOpzioni(left));
    lv->addWidget(buildGruppoArea(left));
    // Must come after buildGruppoOpzioni, since buildComandi also touches bNegoziazione, which is
    // created there.
    buildComandi(left, lv);
    QSplitter* split = buildPagine();

    auto* main = new QHBoxLayout(this);
    main->addWidget(left);
    main->addWidget(split, 1);
    resize(1000, 640);

    // Last, because the connections need every widget built above.
    connectComandi();
}

QGroupBox* TfrmTwain::buildGruppoScanner(QWidget* left)
{
    auto* gbScanner = new QGroupBox(QStringLiteral("Scanner"), left);
    auto* sv = new QVBoxLayout(gbScanner);
    lwScanner = new QListWidget(gbScanner);
    lwScanner->setObjectName(QStringLiteral("lwScanner"));
    lwScanner->setMaximumHeight(90);
    sv->addWidget(lwScanner);
    return gbScanner;
}

// Resolution, colours and the source's own settings.
QGroupBox* TfrmTwain::buildGruppoOpzioni(QWidget* left)
{
    gbOpzioni = new QGroupBox(QStringLiteral("Opzioni"), left);
    gbOpzioni->setObjectName(QStringLiteral("gbOpzioni"));
    gbOpzioni->setToolTip(QStringLiteral("Doppio clic per scegliere la sorgente di acquisizione"));
    auto* og = new QGridLayout(gbOpzioni);
    cbDpiY = new QComboBox(gbOpzioni);
    cbDpiY->setObjectName(QStringLiteral("cbDpiY"));
    cbDpiY->setEditable(true);
    cbDpiX = new QComboBox(gbOpzioni);
    cbDpiX->setObjectName(QStringLiteral("cbDpiX"));
    cbDpiX->setEditable(true);
    lwColori = new QListWidget(gbOpzioni);
    lwColori->setObjectName(QStringLiteral("lwColori"));
    lwColori->setMaximumHeight(70);
    og->addWidget(new QLabel(QStringLiteral("DPI-Y:"), gbOpzioni), 0, 0);
    og->addWidget(cbDpiY, 0, 1);
    og->addWidget(new QLabel(QStringLiteral("DPI-X:"), gbOpzioni), 1, 0);
    og->addWidget(cbDpiX, 1, 1);
    og->addWidget(new QLabel(QStringLiteral("Colori:"), gbOpzioni), 2, 0, Qt::AlignTop);
    og->addWidget(lwColori, 2, 1);
    chkFinestraScanner = new QCheckBox(QStringLiteral("Visualizza finestra scanner"), gbOpzioni);
    chkFinestraScanner->setChecked(true);
    chkProgressoScanner = new QCheckBox(QStringLiteral("Visualizza progresso scanner"), gbOpzioni);
    chkBufferizzato = new QCheckBox(QStringLiteral("Trasferimento bufferizzato"), gbOpzioni);
    chkBufferizzato->setChecked(true);
    chkTempoReale = new QCheckBox(QStringLiteral("Immagine in tempo reale"), gbOpzioni);
    chkTempoReale->setChecked(true);
    int r = 3;
    for (QCheckBox* c : {chkFinestraScanner, chkProgressoScanner, chkBufferizzato, chkTempoReale})
        og->addWidget(c, r++, 0, 1, 2);
    bNegoziazione = new QPushButton(QStringLiteral("Negoziazione"), gbOpzioni);
    bNegoziazione->setObjectName(QStringLiteral("bNegoziazione"));
    og->addWidget(bNegoziazione, r, 0, 1, 2);
    // A group box has no double-click signal, so the dialog watches its events in eventFilter.
    gbOpzioni->installEventFilter(this);
    return gbOpzioni;
}

// The capture area, in inches.
QGroupBox* TfrmTwain::buildGruppoArea(QWidget* left)
{
    gbArea = new QGroupBox(QStringLiteral("Area di cattura (pollici)"), left);
    auto* ag = new QGridLayout(gbArea);
    chkAbilitata = new QCheckBox(QStringLiteral("Abilitata"), gbArea);
    chkAbilitata->setObjectName(QStringLiteral("chkAbilitata"));
    // The edges start disabled, in step with the unticked box; SetFrameEnabled switches all four
    // together.
    const auto edge = [this](const char* name) {
        auto* e = new QLineEdit(gbArea);
        e->setObjectName(QString::fromLatin1(name));
        e->setEnabled(false);
        return e;
    };
    edSinistra = edge("edSinistra");
    edAlto = edge("edAlto");
    edDestra = edge("edDestra");
    edBasso = edge("edBasso");
    ag->addWidget(chkAbilitata, 0, 0, 1, 4);
    ag->addWidget(new QLabel(QStringLiteral("Sinistra:"), gbArea), 1, 0);
    ag->addWidget(edSinistra, 1, 1);
    ag->addWidget(new QLabel(QStringLiteral("In alto:"), gbArea), 1, 2);
    ag->addWidget(edAlto, 1, 3);
    ag->addWidget(new QLabel(QStringLiteral("Destra:"), gbArea), 2, 0);
    ag->addWidget(edDestra, 2, 1);
    ag->addWidget(new QLabel(QStringLiteral("In basso:"), gbArea), 2, 2);
    ag->addWidget(edBasso, 2, 3);
    return gbArea;
}

// Start, progress, cancel and close, under the groups.
void TfrmTwain::buildComandi(QWidget* left, QVBoxLayout* lv)
{
    bAvvia = new QPushButton(QStringLiteral("1. Avvia lettura"), left);
    bAvvia->setObjectName(QStringLiteral("bAvvia"));
    bAnnullaAcquisizione = new QPushButton(QStringLiteral("Interrompi acquisizione"), left);
    bAnnullaAcquisizione->setObjectName(QStringLiteral("bAnnullaAcquisizione"));
    bAnnullaAcquisizione->setEnabled(false);
    bChiudi = new QPushButton(QStringLiteral("2. Chiudi"), left);
    bChiudi->setObjectName(QStringLiteral("bChiudi"));
    // Buttons in a QDialog are auto-default, so without this Enter pressed in a resolution or area
    // field could start a scan or close the window.
    for (QPushButton* b : {bNegoziazione, bAvvia, bAnnullaAcquisizione, bChiudi})
        b->setAutoDefault(false);
    progress = new QProgressBar(left);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 100);
    progress->setValue(0);
    lv->addWidget(bAvvia);
    lv->addWidget(progress);
    lv->addWidget(bAnnullaAcquisizione);
    lv->addStretch(1);
    lv->addWidget(bChiudi);
}

// The pages acquired beside the large view.
QSplitter* TfrmTwain::buildPagine()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    lwPagine = new QListWidget(split);
    lwPagine->setObjectName(QStringLiteral("lwPagine"));
    lwPagine->setViewMode(QListView::IconMode);
    lwPagine->setFlow(QListView::TopToBottom);
    lwPagine->setWrapping(false);
    lwPagine->setMovement(QListView::Static);
    lwPagine->setIconSize(QSize(kThumb, kThumb));
    lwPagine->setMinimumWidth(kThumb + 40);
    viewArea = new QScrollArea(split);
    viewArea->setObjectName(QStringLiteral("viewArea"));
    viewArea->setAlignment(Qt::AlignCenter);
    viewArea->setBackgroundRole(QPalette::Dark);
    view = new QLabel;
    view->setObjectName(QStringLiteral("view"));
    view->setAlignment(Qt::AlignCenter);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The label is created without a parent; the scroll area takes ownership of it here.
    viewArea->setWidget(view);
    // The label keeps the size showImage gives it, so a page larger than the area gets scroll bars
    // instead of being squeezed.
    viewArea->setWidgetResizable(false);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kThumb + 50, 600});

    return split;
}

void TfrmTwain::connectComandi()
{
    // Row -1 arrives when the list is cleared and must not be taken for a choice; before Activate
    // has run there are no sources to select.
    connect(lwScanner, &QListWidget::currentRowChanged, this, [this](int row) {
        if (activated_ && row >= 0)
            ui::guarded([this, row] { SelectSource(row); });
    });
    connect(bNegoziazione, &QPushButton::clicked, this, [this] { ui::guarded([this] { Negoziazione(); }); });
    connect(chkAbilitata, &QCheckBox::toggled, this,
            [this](bool on) { ui::guarded([this, on] { SetFrameEnabled(on); }); });
    connect(bAvvia, &QPushButton::clicked, this, [this] { ui::guarded([this] { AvviaLettura(); }); });
    connect(bAnnullaAcquisizione, &QPushButton::clicked, this, [this] { CancelAcquisition(); });
    connect(bChiudi, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(lwPagine, &QListWidget::currentRowChanged, this, [this](int row) { ShowPage(row); });
    connect(view, &QLabel::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Zoom (+)"), this, [this] { ZoomIn(); });
        QAction* out = menu.addAction(QStringLiteral("Zoom (-)"), this, [this] { ZoomOut(); });
        // Matches the floor in ZoomOut: at 10 percent the command is greyed.
        out->setEnabled(zoom_ > 10);
        menu.addAction(QStringLiteral("Zoom 100%"), this, [this] { Zoom100(); });
        menu.exec(view->mapToGlobal(pos));
    });
}

// The device goes before the session that listed it. The members' declaration order would give the
// same sequence; here it does not depend on that order.
TfrmTwain::~TfrmTwain()
{
    device_.reset();
    session_.reset();
}

// The sources are looked up after the base class has handled the show event, and a later show of
// the same window does not repeat the search.
void TfrmTwain::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!activated_)
        ui::guarded([this] { Activate(); });
}

// Returning true ends the handling of the double click; all other events go on to the base class.
bool TfrmTwain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == gbOpzioni && event->type() == QEvent::MouseButtonDblClick) {
        ui::guarded([this] { ChooseSource(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmTwain::Activate()
{
    if (activated_)
        return;
    // Set before the work starts, so a show event that comes in meanwhile, or after a failed
    // search, does not start a second one.
    activated_ = true;
    ui::WaitCursorGuard wait;
    session_ = std::make_unique<SaneSession>();
    sources_ = session_->sources();
    lwScanner->clear();
    for (const ScanSource& s : sources_)
        lwScanner->addItem(s.label());
    if (!sources_.isEmpty()) {
        // Without the blocker, setCurrentRow would call SelectSource through the signal, and the
        // call below would open the same device a second time.
        const QSignalBlocker block(lwScanner);
        lwScanner->setCurrentRow(0);
        SelectSource(0);
    }
}

// Opens the device of that row in sources_ and shows its parameters. Afterwards device_ is either
// an opened device or null; a row out of range or a failed opening leaves it null, and the other
// methods test for that.
void TfrmTwain::SelectSource(int row)
{
    // The previous device is released before the next is opened, so choosing the same source again
    // does not meet its own open handle.
    device_.reset();
    if (row < 0 || row >= sources_.size())
        return;
    auto device = std::make_unique<SaneDevice>();
    QString error;
    {
        ui::WaitCursorGuard wait;
        if (!device->open(sources_[row].name, &error)) {
            ui::showWarning(error);
            return;
        }
    }
    // Handed over only once open() has succeeded, so a half-opened device never reaches the
    // member.
    device_ = std::move(device);
    ShowParameters();
}

void TfrmTwain::frameEdits(const ScanFrame& f)
{
    edSinistra->setText(inches(f.left));
    edAlto->setText(inches(f.top));
    edDestra->setText(inches(f.right));
    edBasso->setText(inches(f.bottom));
}

// Fills the fields from what the device reports, overwriting whatever was typed; without a device
// the fields stay as they are.
void TfrmTwain::ShowParameters()
{
    if (!device_)
        return;
    const ScanSourceParams p = device_->parameters();
    fillDpi(cbDpiY, p.resolutions, p.dpiY);
    fillDpi(cbDpiX, p.resolutions, p.dpiX);
    lwColori->clear();
    int grey = -1;
    for (int code : p.pixelTypes) {
        const QString name = PixelTypeName(code);
        // Modes without a name are left out, so a row number need not equal the index in
        // pixelTypes; the code therefore travels with the item.
        if (name.isEmpty())
            continue;
        auto* item = new QListWidgetItem(name, lwColori);
        item->setData(Qt::UserRole, code);
        // The row is counted among the items really added: if the first mode has no name and the
        // second is grey, grey is row 0. It stays -1 when grey is not offered, and then no row is
        // selected.
        if (code == pixeltype::ScalaGrigi)
            grey = lwColori->count() - 1;
    }
    lwColori->setCurrentRow(grey);
    gbArea->setEnabled(p.hasFrame);
    frameEdits(p.frame);
}

// Reads the widgets, so it belongs to the user-interface thread. Unreadable resolutions and edges
// become 0, and the edges are passed on even when useFrame is false.
ScanSettings TfrmTwain::Settings() const
{
    ScanSettings s;
    s.dpiY = parseDpi(cbDpiY->currentText());
    s.dpiX = parseDpi(cbDpiX->currentText());
    // With no colour selected, pixelType keeps the default of ScanSettings.
    if (QListWidgetItem* item = lwColori->currentItem())
        s.pixelType = item->data(Qt::UserRole).toInt();
    s.useFrame = chkAbilitata->isChecked();
    s.frame = {parseInches(edSinistra->text()), parseInches(edAlto->text()), parseInches(edDestra->text()),
               parseInches(edBasso->text())};
    s.extraOptions = extraOptions;
    return s;
}

// Sends the current fields to the device. The warning is shown here, so callers need only stop or
// go on; a missing device gives false without a message.
bool TfrmTwain::ApplyParameters()
{
    if (!device_)
        return false;
    QString error;
    if (!device_->apply(Settings(), &error)) {
        ui::showWarning(error);
        return false;
    }
    return true;
}

// The read-back follows even when the device refused, so the fields end up showing its own values
// and not the rejected input.
void TfrmTwain::Negoziazione()
{
    if (!device_)
        return;
    ApplyParameters();
    ShowParameters();
}

// The edges are switched even without a device; with one, the change is applied at once and the
// fields are read back.
void TfrmTwain::SetFrameEnabled(bool enabled)
{
    for (QLineEdit* e : {edSinistra, edAlto, edDestra, edBasso})
        e->setEnabled(enabled);
    if (!device_)
        return;
    ApplyParameters();
    ShowParameters();
}

// Lists the sources anew in a small dialog and opens the chosen one. The search replaces sources_,
// so the main list is rebuilt afterwards even on cancel, to keep its rows in line with the indices
// SelectSource uses.
void TfrmTwain::ChooseSource()
{
    if (!session_)
        return;
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("dlgSorgente"));
    dlg.setWindowTitle(QStringLiteral("Seleziona sorgente"));
    auto* v = new QVBoxLayout(&dlg);
    auto* list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("lwSorgenti"));
    {
        ui::WaitCursorGuard wait;
        sources_ = session_->sources();
    }
    for (const ScanSource& s : sources_)
        list->addItem(s.label() + (s.type.isEmpty() ? QString() : QStringLiteral(" - ") + s.type));
    list->setCurrentRow(lwScanner->currentRow());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Seleziona"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    v->addWidget(list);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    const bool chosen = ui::runModal(dlg) == QDialog::Accepted;
    // The list belongs to the dialog on the stack, so it can still be read after the dialog has
    // closed.
    const int row = list->currentRow();
    // Blocks the row signal while the list is refilled; the source is then opened once, by the
    // direct call.
    const QSignalBlocker block(lwScanner);
    lwScanner->clear();
    for (const ScanSource& s : sources_)
        lwScanner->addItem(s.label());
    if (chosen && row >= 0) {
        lwScanner->setCurrentRow(row);
        SelectSource(row);
    } else {
        lwScanner->setCurrentRow(sources_.isEmpty() ? -1 : 0);
    }
}

// Applies the settings, asks for the paper, and acquires pages until the user declines another one
// or cancels. A failed page does not end the loop: the question comes again, and the settings are
// applied afresh before every further page.
void TfrmTwain::AvviaLettura()
{
    if (acquiring_)
        return;
    if (!device_) {
        ui::showWarning(QStringLiteral("Nessuno scanner disponibile."));
        return;
    }
    if (!ApplyParameters())
        return;
    const QString title = appTitle();
    ui::messenger().ask(kInserire, title, ui::Icon::Question, ui::Buttons::Ok);
    AcquireOnce();
    // The bar may have been left in its busy state, with range 0 to 0, so the range is restored
    // along with the value.
    progress->setRange(0, 100);
    progress->setValue(0);
    // cancel_ still holds the outcome of the last acquisition, because only AcquireOnce resets it;
    // after a cancelled page the question is skipped.
    while (!cancel_.load() && ui::askYesNo(kAltraPagina, title)) {
        if (ApplyParameters())
            AcquireOnce();
        progress->setRange(0, 100);
        progress->setValue(0);
    }
    // The doubled ampersand shows as a single one on the button; one alone would mark a shortcut
    // key.
    bChiudi->setText(QStringLiteral("2. Salva && Chiudi"));
    ui::showInfo(kTerminata, title);
    if (!pages_.isEmpty()) {
        lwPagine->setCurrentRow(0);
        // Needed besides setCurrentRow: with a single page row 0 is already current, and no signal
        // would fire.
        ShowPage(0);
    }
}

// Starts a worker thread and waits for it in a nested event loop, so the window still paints and
// the cancel button works. The worker writes into locals of this method by reference, which holds
// because the method does not return before the thread has ended.
bool TfrmTwain::AcquireOnce()
{
    if (!device_ || acquiring_)
        return false;
    // Clears a cancel request left from the page before, which would stop this one at its start.
    cancel_ = false;
    acquiring_ = true;
    bAvvia->setEnabled(false);
    bAnnullaAcquisizione->setEnabled(true);
    // Read once here, since widgets may not be touched from the worker thread.
    const bool realTime = chkTempoReale->isChecked();
    SaneDevice* device = device_.get();
    ScanPage result;
    // Reports of the acquiring thread reach the window through its queue.
    const SaneDevice::Progress report = [this, realTime](int percent, const QImage& partial) {
        // Called on the worker thread, it only posts. The percentage and the partial image are
        // copied into the posted call, because the arguments may be gone when it runs.
        QMetaObject::invokeMethod(
            this,
            [this, percent, partial, realTime] {
                // A negative percentage means the length is unknown: a range of 0 to 0 makes the
                // bar show a busy state instead of a value.
                if (percent < 0) {
                    progress->setRange(0, 0);
                } else {
                    progress->setRange(0, 100);
                    progress->setValue(percent);
                }
                if (realTime && !partial.isNull()) {
                    showImage(partial);
                    lwPagine->viewport()->update();
                }
            },
            Qt::QueuedConnection);
    };
    QEventLoop loop;
    std::unique_ptr<QThread> worker(
        QThread::create([&result, device, &report, realTime, this] { result = device->acquire(report, cancel_, realTime); }));
    // Queued to the loop's thread, so the quit is not lost when the worker ends before exec() has
    // started; it waits in the queue until the loop runs.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec();
    // The finished signal is sent shortly before the thread is really over, and a running QThread
    // must not be destroyed. Only after this is result read.
    worker->wait();
    // Progress reports still queued belong to the page just ended.
    QCoreApplication::processEvents();
    // Cleared after the queue has been drained, so a close request or a second start handled there
    // still finds the acquisition under way.
    acquiring_ = false;
    bAvvia->setEnabled(true);
    bAnnullaAcquisizione->setEnabled(false);
    if (result.cancelled)
        return false;
    if (!result.error.isEmpty()) {
        // Nothing of a failed page is kept.
        ui::showWarning(result.error);
        // The view may hold part of the failed page, so a kept page takes its place: the current
        // row or, with none current, the last one, index 2 of three pages. Without pages the view
        // is emptied.
        if (!pages_.isEmpty())
            ShowPage(lwPagine->currentRow() >= 0 ? lwPagine->currentRow() : int(pages_.size()) - 1);
        else
            showImage(QImage());
        return false;
    }
    addPage(result.image);
    return true;
}

// Only sets the atomic flag that the worker was given, and returns at once; the acquisition ends
// later, in AcquireOnce. When nothing runs the flag is left alone.
void TfrmTwain::CancelAcquisition()
{
    if (acquiring_)
        cancel_ = true;
}

// Stores the page at full size, adds its row and shows it. The image is pushed first, so the label
// counts from 1 and the new row number equals the index in pages_.
void TfrmTwain::addPage(const QImage& page)
{
    pages_.push_back(page);
    // The proportions are kept: a page of 1700 by 2200 pixels becomes 85 by 110.
    const QPixmap thumb = QPixmap::fromImage(page.scaled(kThumb, kThumb, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* item = new QListWidgetItem(QIcon(thumb), QStringLiteral("Pagina %1").arg(pages_.size()), lwPagine);
    item->setSizeHint(QSize(kThumb + 20, kThumb + 30));
    // Selecting the new row would also call ShowPage; with the signal blocked the page is scaled
    // for the view just once.
    const QSignalBlocker block(lwPagine);
    lwPagine->setCurrentItem(item);
    showImage(page);
}

// An index out of range, such as the -1 sent when no row is current, leaves the view unchanged.
void TfrmTwain::ShowPage(int index)
{
    if (index < 0 || index >= pages_.size())
        return;
    showImage(pages_[index]);
}

// Draws an image at the current zoom and remembers the unscaled one in shown_. The zoom methods
// call it again with shown_, so each step scales from full resolution and blur does not build up.
void TfrmTwain::showImage(const QImage& image)
{
    shown_ = image;
    if (image.isNull()) {
        view->clear();
        view->resize(0, 0);
        return;
    }
    // At 50 percent 1700 by 2200 pixels become 850 by 1100. The expansion to 1 by 1 below keeps a
    // tiny image from shrinking to an empty size.
    const QSize size = image.size() * zoom_ / 100;
    view->setPixmap(QPixmap::fromImage(image).scaled(size.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation));
    view->resize(view->pixmap().size());
}

// Steps of ten percentage points, with no upper limit.
void TfrmTwain::ZoomIn()
{
    zoom_ += 10;
    showImage(shown_);
}

// Stops at 10, because another step would bring the zoom to 0.
void TfrmTwain::ZoomOut()
{
    if (zoom_ <= 10)
        return;
    zoom_ -= 10;
    showImage(shown_);
}

void TfrmTwain::Zoom100()
{
    zoom_ = 100;
    showImage(shown_);
}

// True means the window may close: no pages, the save dialog cancelled, or the file written. Only
// a failed write gives false.
bool TfrmTwain::SaveOnClose()
{
    if (pages_.isEmpty())
        return true;
    QString proposed = finitdir.isEmpty() ? QDir::currentPath() : finitdir;
    // Just the file name of the default is used, so a path in it does not override the initial
    // folder.
    if (!FFileNameDefault.isEmpty())
        proposed = QDir(proposed).filePath(QFileInfo(FFileNameDefault).fileName());
    QString name = ui::files().saveFile(QStringLiteral("Salva documento acquisito"), proposed, kSaveFilter);
    if (name.isEmpty())
        return true;  // nothing saved; the window closes all the same
    // "atto" becomes "atto.pdf", while a name that already has an extension is left as typed.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".pdf");
    QString error;
    bool ok = false;
    {
        ui::WaitCursorGuard wait;
        ok = SaveScannedPages(pages_, name, &error);
    }
    if (!ok) {
        // The pages stay: the user may save again or close without saving.
        ui::showWarning(error);
        return false;
    }
    ffilename = name;
    fsaved = true;
    return true;
}

// The button, Esc and the window's close box all end here, so this is the one place that decides
// whether the dialog may close and pages are offered for saving.
void TfrmTwain::done(int result)
{
    if (acquiring_) {
        // The acquisition stops first; the window closes at the next request.
        CancelAcquisition();
        return;
    }
    // The save dialog runs its own event loop; a second close request arriving meanwhile must not
    // open another one.
    if (closing_)
        return;
    closing_ = true;
    // Starts as false, so a save that does not reach its end keeps the window and its pages.
    bool ok = false;
    ui::guarded([this, &ok] { ok = SaveOnClose(); });
    closing_ = false;
    if (!ok)
        return;
    QDialog::done(result);
}

// Saving takes place inside the dialog's done(), so the file name is ready when runModal returns
// and is read from the window before it goes out of scope.
QString ScanDocument(const QString& initialDir, const QString& defaultFileName, QWidget* parent)
{
    TfrmTwain frm(parent);
    frm.finitdir = initialDir;
    frm.FFileNameDefault = defaultFileName;
    frm.fsaved = false;
    ui::runModal(frm);
    return frm.fsaved ? frm.ffilename : QString();
}

} // namespace qrv
