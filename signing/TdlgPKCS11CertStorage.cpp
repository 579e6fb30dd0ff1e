/*
 * Runs the signing dialog as three pages shown one at a time, moved along by onNext and onPrev.
 * FMode selects the source of certificates: 0 goes through the device page and a PKCS#11 login, 1
 * starts at the signing page with the personal store. The entries of cbCerts and creds_ run in
 * parallel, and CheckSignPage remembers the chosen one before any question is asked. A timer
 * watches the slots and may empty that list whenever an event loop runs, so the signing steps
 * fetch the credential again through selectedCredential after each box.
 */
#include "signing/TdlgPKCS11CertStorage.h"

#include "core/settings/LocalSettings.h"
#include "core/ui/FieldView.h"
#include "core/ui/FileDialogStart.h"
#include "core/ui/UiSeams.h"
#include "signing/Cades.h"
#include "signing/CertValidator.h"
#include "signing/Pades.h"
#include "signing/SignFile.h"
#include "signing/SignNames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace qrv::signing {

namespace {

// The position in this list is used as the SignKind: index 0 must stay CAdES and index 1 PAdES,
// since the code passes cbSigLevel's current index on as the kind.
const char* kSigLevels[] = {"Busta crittografica P7M (CAdES-BES)", "Aggiungi firma al PDF (PAdES)"};
const char* kFileFilter = "PDF (*.pdf);;Tutti (*.*)";

// The files a signature of the kind writes.
QString SignedFileFilter(int kind)
{
    return kind == kSignPAdES ? QStringLiteral("PDF (*.pdf);;Tutti (*.*)")
                              : QStringLiteral("File firmati P7M (*.p7m);;Tutti (*.*)");
}

void ErrorBox(const QString& text)
{
    ui::messenger().ask(text, QStringLiteral("Errore"), ui::Icon::Critical, ui::Buttons::Ok);
}

} // namespace

TdlgPKCS11CertStorage::TdlgPKCS11CertStorage(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TdlgPKCS11CertStorage"));
    setWindowTitle(QStringLiteral("Firma Digitale"));
    buildUi();
    editDLLPath->setText(LocalSettings.PKCS11Driver.DLLPath);
    editPin->clear();
    // Only prepared here. FormInitialize starts it, and only in device mode, once there is a
    // snapshot to compare with.
    slotWatch_ = new QTimer(this);
    slotWatch_->setInterval(1000);
    connect(slotWatch_, &QTimer::timeout, this, [this] { ui::guarded([this] { PollSlots(); }); });
}

TdlgPKCS11CertStorage::~TdlgPKCS11CertStorage()
{
    // The order matters: no more ticks, then the logout, which needs module_, then the
    // credentials, whose keys belong to the module, and the module itself last. Letting module_ go
    // earlier could unload the library while keys still point into it.
    slotWatch_->stop();
    closeSession();
    creds_.clear();
    module_.reset();
}

// The dialog as its pages ("Dispositivo", "Firma", "Risultato"), the bar
// of "< Indietro" and "Avanti >", the time-stamp choices' room, and the
// controls' work, each caught at its edge.
void TdlgPKCS11CertStorage::buildUi()
{
    auto* root = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    root->addWidget(pages);
    // Each page appends its own tab, and ShowPage and currentPage use the tab index as the Page
    // value, so these three calls must stay in this order.
    buildPaginaDispositivo();
    buildPaginaFirma();
    buildPaginaRisultato();
    buildBottoni(root);
    keepTimestampRoom();
    // Done last because it needs all the widgets, and because values set while building then
    // trigger no handler.
    connectControls();
}

// Device page: the driver, the device and its PIN.
void TdlgPKCS11CertStorage::buildPaginaDispositivo()
{
    pgInit = new QWidget;
    auto* g = new QGridLayout(pgInit);
    g->addWidget(new QLabel(QStringLiteral("Imposta driver dispositivo:")), 0, 0);
    editDLLPath = new QLineEdit;
    editDLLPath->setReadOnly(true);
    g->addWidget(editDLLPath, 0, 1);
    btnOpen = new QPushButton(QStringLiteral("Impstazioni..."));
    g->addWidget(btnOpen, 0, 2);
    g->addWidget(new QLabel(QStringLiteral("Selezionare un dispositivo:")), 1, 0);
    cbSlots = new QComboBox;
    g->addWidget(cbSlots, 1, 1, 1, 2);
    g->addWidget(new QLabel(QStringLiteral("Inserire il PIN:")), 2, 0);
    editPin = new QLineEdit;
    editPin->setEchoMode(QLineEdit::Password);
    g->addWidget(editPin, 2, 1);
    g->setRowStretch(3, 1);
    g->setColumnStretch(1, 1);
    pages->addTab(pgInit, QStringLiteral("Dispositivo"));
}

// Signing page: the file, the kind of signature, the signed file's name,
// the certificate, the time stamp and the log.
void TdlgPKCS11CertStorage::buildPaginaFirma()
{
    pgFirma = new QWidget;
    auto* g = new QGridLayout(pgFirma);
    g->addWidget(new QLabel(QStringLiteral("File da firmare digitalmente:")), 0, 0);
    editSource = new QLineEdit;
    g->addWidget(editSource, 0, 1);
    btnBrowse = new QPushButton(QStringLiteral("Sfoglia..."));
    g->addWidget(btnBrowse, 0, 2);
    g->addWidget(new QLabel(QStringLiteral("Tipologia di firma:")), 1, 0);
    cbSigLevel = new QComboBox;
    g->addWidget(cbSigLevel, 1, 1, 1, 2);
    g->addWidget(new QLabel(QStringLiteral("Salva con nome:")), 2, 0);
    editDest = new QLineEdit;
    g->addWidget(editDest, 2, 1);
    Button1 = new QPushButton(QStringLiteral("Sfoglia..."));
    g->addWidget(Button1, 2, 2);
    g->addWidget(new QLabel(QStringLiteral("Seleziona certificato:")), 3, 0);
    cbCerts = new QComboBox;
    g->addWidget(cbCerts, 3, 1, 1, 2);
    lbCertInfo = new QLabel;
    lbCertInfo->setTextFormat(Qt::RichText);
    lbCertInfo->setMinimumHeight(56);
    lbCertInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    g->addWidget(lbCertInfo, 4, 1, 1, 2);
    g->addLayout(buildTimestampRow(), 5, 0, 1, 3);
    bLog = new QPushButton(QStringLiteral("Log firma..."));
    g->addWidget(bLog, 6, 2);
    g->setRowStretch(7, 1);
    g->setColumnStretch(1, 1);
    pages->addTab(pgFirma, QStringLiteral("Firma"));
}

// The time-stamp row of the signing page: the box, the format and the
// settings button.
QHBoxLayout* TdlgPKCS11CertStorage::buildTimestampRow()
{
    auto* ts = new QHBoxLayout;
    cbTimestamp = new QCheckBox(QStringLiteral("Richiedi marcatura temporale"));
    ts->addWidget(cbTimestamp);
    cbTimestampType = new QComboBox;
    cbTimestampType->addItem(QStringLiteral("Formato .P7M (con documento firmato e marcato temporalmente)"));
    cbTimestampType->setCurrentIndex(0);
    cbTimestampType->setEnabled(false);
    ts->addWidget(cbTimestampType, 1);
    bTimestamp = new QPushButton(QStringLiteral("Impostazioni..."));
    ts->addWidget(bTimestamp);
    return ts;
}

// Result page.
void TdlgPKCS11CertStorage::buildPaginaRisultato()
{
    pgResult = new QWidget;
    auto* v = new QVBoxLayout(pgResult);
    lbHTMLResult = new QLabel;
    lbHTMLResult->setTextFormat(Qt::RichText);
    lbHTMLResult->setWordWrap(true);
    lbHTMLResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbHTMLResult->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    v->addWidget(lbHTMLResult, 1);
    pages->addTab(pgResult, QStringLiteral("Risultato"));
}

// "< Indietro" and "Avanti >" under the pages.
void TdlgPKCS11CertStorage::buildBottoni(QVBoxLayout* root)
{
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bPrev = new QPushButton(QStringLiteral("< Indietro"));
    bNext = new QPushButton(QStringLiteral("Avanti >"));
    bNext->setDefault(true);
    bar->addWidget(bPrev);
    bar->addWidget(bNext);
    root->addLayout(bar);
    resize(640, 400);
}

// The time-stamp choices keep their room while hidden: ticking the box
// shows them without the window growing and "Avanti >" moving.
void TdlgPKCS11CertStorage::keepTimestampRoom()
{
    for (QWidget* w : {static_cast<QWidget*>(cbTimestampType), static_cast<QWidget*>(bTimestamp)}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }
    // Matches the box, which starts unticked; its toggled handler shows and hides both from then
    // on.
    cbTimestampType->setVisible(false);
    bTimestamp->setVisible(false);
    // A long path reads from its beginning, where its folders are.
    ui::showTextFromStart(editSource);
    ui::showTextFromStart(editDest);
}

// The controls' work, each caught at its edge.
void TdlgPKCS11CertStorage::connectControls()
{
    connect(bNext, &QPushButton::clicked, this, [this] { ui::guarded([this] { onNext(); }); });
    connect(bPrev, &QPushButton::clicked, this, [this] { ui::guarded([this] { onPrev(); }); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { ui::guarded([this] { onBrowseSource(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { ui::guarded([this] { onBrowseDest(); }); });
    // This signal also fires when the program changes the index, which is why FormInitialize
    // blocks it while filling the list; fillCerts does the same for cbCerts below.
    connect(cbSigLevel, &QComboBox::currentIndexChanged, this, [this] { ui::guarded([this] { onSigLevelChanged(); }); });
    connect(cbCerts, &QComboBox::currentIndexChanged, this, [this] { ui::guarded([this] { ShowCertificateInfo(); }); });
    connect(cbTimestamp, &QCheckBox::toggled, this, [this](bool on) {
        cbTimestampType->setVisible(on);
        bTimestamp->setVisible(on);
    });
    connect(bTimestamp, &QPushButton::clicked, this, [] { ui::guarded([] { ExecSettings(1); }); });
    connect(btnOpen, &QPushButton::clicked, this, [this] {
        // The driver is opened again only when ExecSettings returns true; otherwise the session
        // and the lists stay as they are.
        ui::guarded([this] {
            if (ExecSettings(2))
                ReloadPKCS11Module();
        });
    });
    connect(bLog, &QPushButton::clicked, this, [this] { ui::guarded([this] { showLog(); }); });
    connect(lbHTMLResult, &QLabel::linkActivated, this, [this](const QString& l) { ui::guarded([&] { onLink(l); }); });
    connect(lbCertInfo, &QLabel::linkActivated, this, [this](const QString& l) { ui::guarded([&] { onLink(l); }); });
}

void TdlgPKCS11CertStorage::setSourceAndDest(const QString& source, const QString& dest)
{
    editSource->setText(source);
    editDest->setText(dest);
}

// Gets the dialog ready to be shown and returns false when there is nothing to sign with: no
// driver that opens, no slot, or an empty store. FMode must be set before the call, as it decides
// what is loaded and which page comes first.
bool TdlgPKCS11CertStorage::FormInitialize()
{
    const bool loaded = FMode == 1 ? ListStoreCertificatesIntoList() : OpenPKCS11Module();
    if (!loaded)
        return false;
    ShowPage(FMode == 1 ? PageFirma : PageInit);
    {
        // Filling the list changes its index from -1 to 0. Unblocked, that would run
        // onSigLevelChanged and replace the destination given through setSourceAndDest with the
        // default name.
        const QSignalBlocker block(cbSigLevel);
        cbSigLevel->clear();
        for (const char* level : kSigLevels)
            cbSigLevel->addItem(QString::fromUtf8(level));
        cbSigLevel->setCurrentIndex(0);
    }
    ShowCertificateInfo();
    if (FMode == 0 && module_) {
        // The snapshot is taken before the first tick, so that a token already in the reader is
        // not taken for one just inserted, which would reload the module for nothing.
        module_->pollSlots(&slotSnapshot_);
        slotWatch_->start();
    }
    return true;
}

// Needs module_ to be set. Each entry carries its slot id as data, and the login and the
// certificate list use that id and not the row. The first slot is chosen, with or without a token.
void TdlgPKCS11CertStorage::fillSlots()
{
    cbSlots->clear();
    const QIcon present = style()->standardIcon(QStyle::SP_DriveHDIcon);
    const QIcon absent = style()->standardIcon(QStyle::SP_DriveFDIcon);
    for (const SlotInfo& s : module_->slotList())
        cbSlots->addItem(s.tokenPresent ? present : absent, s.description, QVariant::fromValue(qulonglong(s.id)));
    cbSlots->setCurrentIndex(cbSlots->count() > 0 ? 0 : -1);
}

// Replaces the current module by the one named in editDLLPath. On failure module_ is null and both
// lists are empty, so the old driver is not kept as a fallback; the caller shows the reason.
bool TdlgPKCS11CertStorage::fillSlotsFromModule(QString* error)
{
    const QString path = editDLLPath->text();
    const QString folder = QFileInfo(path).absolutePath();
    if (!folder.isEmpty())
        QDir::setCurrent(folder);
    // The credentials hold the module too, so emptying the list is part of letting it go: with one
    // left, Acquire would return the same loaded module with its old slots. The logout comes
    // first, while module_ is still there.
    closeSession();
    fillCerts({});
    cbSlots->clear();
    // Let the module go first: when nobody else holds it, it is loaded
    // afresh and shows the tokens as they are now.
    module_.reset();
    auto m = Pkcs11Registry::Acquire(path, error);
    if (!m)
        return false;
    module_ = std::move(m);
    fillSlots();
    // Brings the snapshot in line with the module just loaded, so the next tick does not report
    // the same insertion again.
    module_->pollSlots(&slotSnapshot_);
    return true;
}

// An empty path, or one whose file does not exist, ends quietly, in the second case with the field
// cleared; only a module that fails to load shows a box. Even a module that loads gives false when
// it has no slot.
bool TdlgPKCS11CertStorage::OpenPKCS11Module()
{
    const QString path = editDLLPath->text();
    if (path.isEmpty())
        return false;
    if (!QFileInfo::exists(path)) {
        editDLLPath->clear();
        return false;
    }
    ui::WaitCursorGuard wait;
    QString error;
    if (!fillSlotsFromModule(&error)) {
        ErrorBox(QStringLiteral("Error opening storage: ") + path + QStringLiteral("\r\n") + error);
        return false;
    }
    // Stored only now that the module has opened, so a path that fails does not replace the one in
    // the settings.
    LocalSettings.PKCS11Driver.DLLPath = path;
    return cbSlots->count() > 0;
}

// Runs after the settings were changed. With no path, or a path to no file, the module already
// loaded and its session stay in use. ErrorBox is not used here: a failure is just a warning, as
// the dialog is already open.
void TdlgPKCS11CertStorage::ReloadPKCS11Module()
{
    editDLLPath->setText(LocalSettings.PKCS11Driver.DLLPath);
    const QString path = editDLLPath->text();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QString error;
    if (!fillSlotsFromModule(&error)) {
        cbSlots->clear();
        fillCerts({});
        ui::showWarning(QStringLiteral("Errore durante l'apertura di: ") + path + QStringLiteral("\r\n") + error,
                        QStringLiteral("Attenzione"));
    }
}

// Store files whose certificates are encrypted ask for their password during this call, and a
// cancelled one does not appear in the list.
bool TdlgPKCS11CertStorage::ListStoreCertificatesIntoList()
{
    ui::WaitCursorGuard wait;
    fillCerts(ListStoreCertificates());
    return cbCerts->count() > 0;
}

// The one place that fills cbCerts from creds_, so that row i is always credential i. Signals are
// blocked because the combo box is empty or half filled while creds_ changes. ShowCertificateInfo
// therefore does not run by itself, and a caller that wants the details refreshed has to call it.
void TdlgPKCS11CertStorage::fillCerts(std::vector<SigningCredential> creds)
{
    const QSignalBlocker block(cbCerts);
    cbCerts->clear();
    creds_ = std::move(creds);
    const QIcon icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    for (const SigningCredential& c : creds_)
        cbCerts->addItem(icon, c.name);
    cbCerts->setCurrentIndex(creds_.empty() ? -1 : 0);
}

// Hides all tabs, shows one and then makes it current, so the user moves only through the buttons.
// The button texts and the visibility of bPrev are reset first, because the result page changes
// them.
void TdlgPKCS11CertStorage::ShowPage(Page page)
{
    for (int i = 0; i < pages->count(); ++i)
        pages->setTabVisible(i, false);
    bPrev->setText(QStringLiteral("< Indietro"));
    bPrev->setVisible(true);
    bNext->setText(QStringLiteral("Avanti >"));
    switch (page) {
    case PageInit:
        pages->setTabVisible(PageInit, true);
        bPrev->setEnabled(false);
        bNext->setEnabled(true);
        break;
    case PageFirma:
        pages->setTabVisible(PageFirma, true);
        // With the personal store there is no device page to go back to.
        bPrev->setEnabled(FMode == 0);
        bNext->setEnabled(true);
        break;
    case PageResult:
        pages->setTabVisible(PageResult, true);
        bPrev->setVisible(false);
        bNext->setEnabled(true);
        bNext->setText(QStringLiteral("Fine"));
        break;
    }
    pages->setCurrentIndex(page);
}

TdlgPKCS11CertStorage::Page TdlgPKCS11CertStorage::currentPage() const
{
    return Page(pages->currentIndex());
}

// A page is left only when its check returns true. The checks do the real work: CheckDevicePage
// logs in and lists the certificates, CheckSignPage writes the signed file, so each press of the
// button on those pages repeats that work.
void TdlgPKCS11CertStorage::onNext()
{
    switch (currentPage()) {
    case PageResult:
        accept();
        break;
    case PageInit:
        if (CheckDevicePage())
            ShowPage(PageFirma);
        break;
    case PageFirma:
        if (CheckSignPage()) {
            ShowSignResult();
            ShowPage(PageResult);
        }
        break;
    }
}

void TdlgPKCS11CertStorage::onPrev()
{
    if (currentPage() == PageFirma && FMode == 0)
        ShowPage(PageInit);
}

// Collects the open points into one message, each line starting with "\r" to follow the heading,
// and tries the login only when there are none.
bool TdlgPKCS11CertStorage::CheckDevicePage()
{
    QString lines;
    if (FMode == 0 && cbSlots->currentIndex() < 0)
        lines += QStringLiteral("\rSelezionare un dispositivo;");
    if (editPin->text().isEmpty())
        lines += QStringLiteral("\rImpostare il codice PIN del dispositivo;");
    if (!lines.isEmpty()) {
        ui::showInfo(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + lines,
                     QStringLiteral("Informazioni"));
        return false;
    }
    if (FMode == 1)
        return true;
    QByteArray pin = editPin->text().toUtf8();
    // The PIN does not stay in the window once it was used.
    editPin->clear();
    const bool ok = OpenDeviceSession(pin);
    // The argument was passed by value and shares this buffer, so the fill inside
    // OpenDeviceSession works on a detached copy. This one, made when the buffer has a single
    // owner again, overwrites the actual digits.
    pin.fill('\0');
    return ok;
}

// Ends the login on the slot it was made on, which may no longer be the one selected in cbSlots.
// The flag drops even without a module, and from then on selectedCredential returns null in device
// mode.
void TdlgPKCS11CertStorage::closeSession()
{
    if (sessionOpen_ && module_) {
        module_->logout(sessionSlot_);
    }
    sessionOpen_ = false;
}

// Opens a session, logs in and lists the certificates; true only when all of this was reached.
// sessionOpen_ and sessionSlot_ are set only after a good login, so closeSession knows whether and
// where to log out.
bool TdlgPKCS11CertStorage::OpenDeviceSession(QByteArray pin)
{
    if (!module_ || cbSlots->currentIndex() < 0)
        return false;
    const unsigned long slotId = cbSlots->currentData().toULongLong();
    bool present = false;
    // slotList shows the tokens as they were when the module was loaded. ApplySlots reloads it
    // after an insertion and empties cbSlots after a removal, which keeps this check in step.
    for (const SlotInfo& s : module_->slotList())
        if (s.id == slotId)
            present = s.tokenPresent;
    if (!present)
        return false;
    ui::WaitCursorGuard wait;
    // The user came back to the device page after an earlier login. The old credentials go before
    // the logout, as their keys need that session to sign.
    if (sessionOpen_) {
        fillCerts({});
        closeSession();
    }
    QString error;
    if (!module_->openSession(slotId, &error)) {
        ErrorBox(error);
        return false;
    }
    if (pin.isEmpty())
        return false;
    const PinResult r = module_->login(slotId, pin, nullptr, &error);
    pin.fill('\0');
    switch (r) {
    case PinResult::Ok:
        sessionOpen_ = true;
        sessionSlot_ = slotId;
        ListDeviceCertificates();
        return true;
    case PinResult::WrongPin:
        ui::showWarning(QStringLiteral("Codice PIN incorretto!"), QStringLiteral("Attenzione"));
        break;
    case PinResult::PinLocked:
        ui::showWarning(QStringLiteral("Il codice PIN del dispositivo è bloccato."), QStringLiteral("Attenzione"));
        break;
    case PinResult::Other:
        break;
    }
    // Reached after each failed login; the slot is left logged out and the dialog without a
    // session, so the next try starts from the beginning.
    module_->logout(slotId);
    sessionOpen_ = false;
    return false;
}

void TdlgPKCS11CertStorage::ListDeviceCertificates()
{
    if (!module_ || cbSlots->currentIndex() < 0) {
        fillCerts({});
    } else {
        fillCerts(module_->signingCertificates(cbSlots->currentData().toULongLong()));
    }
    // fillCerts blocks the signal that would otherwise refresh the details.
    ShowCertificateInfo();
}

// With no entry chosen the label just stays empty. The second test protects against an index
// beyond creds_, which would read past the end of the vector.
void TdlgPKCS11CertStorage::ShowCertificateInfo()
{
    lbCertInfo->clear();
    const int i = cbCerts->currentIndex();
    if (i < 0 || size_t(i) >= creds_.size())
        return;
    X509* cert = creds_[size_t(i)].cert.get();
    QString issuer = IssuerCN(cert);
    if (issuer.isEmpty())
        issuer = IssuerO(cert);
    // The C locale and a fixed pattern give the same digits on every system: day 5 of month 3 is
    // shown as 05/03 and the four-digit year. The dates are turned to local time first, which can
    // shift them by a day.
    const QLocale c = QLocale::c();
    const QString fmt = QStringLiteral("dd/MM/yyyy");
    QString html;
    html += QStringLiteral("<b>Ente Certificatore:</b> %1<br>").arg(issuer.toHtmlEscaped());
    html += QStringLiteral("<b>Validità:</b> dal %1 fino al %2<br>")
                .arg(c.toString(NotBefore(cert).toLocalTime().date(), fmt),
                     c.toString(NotAfter(cert).toLocalTime().date(), fmt));
    html += QStringLiteral("<b>Algoritmo:</b> %1<br>")
                .arg(KeyAlgorithmName(cert) + QStringLiteral(" (") + QString::number(KeyBits(cert)) +
                     QStringLiteral(" bits)") + QStringLiteral(" (priv)"));
    lbCertInfo->setText(html);
}

void TdlgPKCS11CertStorage::onBrowseSource()
{
    const QString f = ui::files().openFile(QStringLiteral("Seleziona il file da firmare"),
                                           ui::folderOf(editSource->text()), QString::fromLatin1(kFileFilter));
    if (f.isEmpty())
        return;
    editSource->setText(f);
    // The destination follows the new source at once, without the question onSigLevelChanged asks.
    // As the name shown changes, an earlier consent to replace another file no longer applies.
    editDest->setText(DefaultDestName(f, cbSigLevel->currentIndex()));
}

void TdlgPKCS11CertStorage::onBrowseDest()
{
    // The name shown, in its folder; else the name the kind gives the file
    // to sign, where the dialog's own choice of folder puts it.
    QString proposed = editDest->text().trimmed();
    if (proposed.isEmpty())
        proposed = DefaultDestName(editSource->text(), cbSigLevel->currentIndex());
    // When folderOf finds no folder for the name, only the file name is proposed, and the save
    // dialog opens where it chooses.
    if (ui::folderOf(proposed).isEmpty() && !proposed.isEmpty())
        proposed = QFileInfo(proposed).fileName();
    const QString f = ui::files().saveFile(QStringLiteral("Salva con nome"), proposed,
                                           SignedFileFilter(cbSigLevel->currentIndex()));
    if (f.isEmpty())
        return;
    editDest->setText(f);
    FUserSaveAsSelected = true;
    // The save dialog asked before naming a file that exists: the signing
    // step replaces it without asking again.
    confirmedReplace_ = QFileInfo::exists(f) ? f : QString();
}

// A default name is replaced without asking; one picked in the save dialog only after a yes. With
// "atto.pdf" a change from CAdES to PAdES turns "atto.pdf.p7m" into "atto.firmato.pdf". A no keeps
// both the name and the flag, so the next change asks again.
void TdlgPKCS11CertStorage::onSigLevelChanged()
{
    if (!FUserSaveAsSelected ||
        ui::askYesNo(QStringLiteral("Impostare il nome del file da firmare?"), QStringLiteral("Informazioni"))) {
        editDest->setText(DefaultDestName(editSource->text(), cbSigLevel->currentIndex()));
        FUserSaveAsSelected = false;
    }
}

// Checks the page and, when nothing stands against it, signs. Hard problems end here with a
// warning, soft ones with a question. The result is kept in FFileSigned, which is set back to
// false first so that an earlier success does not linger.
bool TdlgPKCS11CertStorage::CheckSignPage()
{
    FFileSigned = false;
    SignPageInput in;
    in.source = editSource->text();
    in.kind = cbSigLevel->currentIndex();
    in.timestamp = cbTimestamp->isChecked();
    in.timestampKind = cbTimestampType->currentIndex();
    in.certificate = cbCerts->currentIndex() >= 0 && size_t(cbCerts->currentIndex()) < creds_.size();
    in.tsa = LocalSettings.TSA;
    in.proxy = LocalSettings.Proxy;
    const SignPageProblems p = CheckSignPageProblems(in);
    // Remembered before any box is shown: the row, the name and a certificate of its own, with
    // which selectedCredential can tell later whether the row still holds the same one. Without a
    // certificate the old values remain, but the hard problem below then ends the check before
    // they are used.
    if (in.certificate) {
        FSelectedCertificate = cbCerts->currentIndex();
        FSignerName = cbCerts->currentText();
        selectedCert_ = CopyCert(creds_[size_t(FSelectedCertificate)].cert.get());
    }
    if (!p.hard.isEmpty()) {
        ui::showWarning(HardProblemsText(p), QStringLiteral("Attenzione"));
        return false;
    }
    if (!p.soft.isEmpty() && !ui::askYesNo(SoftProblemsText(p), QStringLiteral("Informazioni")))
        return false;
    FFileSigned = SignSelectedFile(editSource->text(), editDest->text());
    return FFileSigned;
}

// Returns the credential chosen in CheckSignPage, or null when it is no longer usable. The pointer
// leads into creds_ and is valid only until fillCerts runs again, so it must be fetched anew after
// anything that runs an event loop.
SigningCredential* TdlgPKCS11CertStorage::selectedCredential()
{
    if (FSelectedCertificate < 0 || size_t(FSelectedCertificate) >= creds_.size() || !selectedCert_)
        return nullptr;
    SigningCredential& c = creds_[size_t(FSelectedCertificate)];
    // After a reload the same row can hold another certificate, so the row number alone proves
    // nothing; signing with it could use an identity the user did not choose.
    if (!c.cert || X509_cmp(c.cert.get(), selectedCert_.get()) != 0)
        return nullptr;
    // A key on the token cannot be used without a login, even if its entry is still listed.
    if (FMode == 0 && !sessionOpen_)
        return nullptr;
    return &c;
}

// Returns false in every case, so that the signing steps can warn and give up in a single return.
bool TdlgPKCS11CertStorage::deviceGone()
{
    ui::showWarning(FMode == 0 ? QStringLiteral("Il dispositivo di firma è stato rimosso o il certificato scelto non è "
                                                "più disponibile: operazione annullata.")
                               : QStringLiteral("Il certificato scelto non è più disponibile: operazione annullata."),
                    QStringLiteral("Attenzione"));
    return false;
}

bool TdlgPKCS11CertStorage::SignSelectedFile(const QString& source, const QString& destination)
{
    ui::WaitCursorGuard wait;
    FFileSource = source;
    // The question of the check ran an event loop: the list may have changed.
    if (!selectedCredential())
        return FSelectedCertificate >= 0 && selectedCert_ ? deviceGone() : false;
    if (FMode == 1) {
        QString error;
        // The key of a store certificate may still be behind its password, and that box runs an
        // event loop too. The choice is therefore checked again before the outcome of the loading
        // is even looked at.
        const bool loaded = LoadStoreKey(*selectedCredential(), &error);
        if (!selectedCredential())
            return deviceGone();
        if (!loaded) {
            // An empty reason means the user cancelled the password, which needs no warning.
            if (!error.isEmpty())
                ui::showWarning(error, QStringLiteral("Attenzione"));
            return false;
        }
    }
    switch (cbSigLevel->currentIndex()) {
    case kSignCAdES:
        return SignCAdES(source, destination);
    case kSignPAdES:
        return SignPAdES(source, destination);
    default:
        return false;
    }
}

namespace {

// No value means no time stamp is requested. The settings are read at the moment of signing. For
// PAdES the proxy comes from PlainProxy, while for CAdES the server address is taken into account
// as well.
std::optional<TimeStampServer> TsaFor(bool wanted, bool pades)
{
    if (!wanted)
        return std::nullopt;
    TimeStampServer s;
    s.url = LocalSettings.TSA.ServerAddr;
    s.user = LocalSettings.TSA.UserID;
    s.password = LocalSettings.TSA.UserPasswd;
    s.proxy = pades ? PlainProxy(LocalSettings.Proxy) : ProxyForAddress(s.url, LocalSettings.Proxy);
    return s;
}

} // namespace

// First come the questions, then the credential, the checks and the writing. A step that may show
// a box must stay above the point where the credential is fetched, or the reference used below
// could point into a list that has been emptied.
bool TdlgPKCS11CertStorage::SignCAdES(const QString& source, const QString& destination)
{
    FFileSource = source;
    FFileDest = destination;
    // Asks only when the file exists and the save dialog has not already settled the matter for
    // this very name.
    if (QFileInfo::exists(destination) && !replaceConfirmed(destination) &&
        !ui::askYesNo(QStringLiteral("Il file %1 esiste già. Vuoi sovrascriverlo?").arg(destination),
                      QStringLiteral("Informazioni")))
        return false;
    // The question's event loop may have let the slot watch empty the list.
    const SigningCredential* selected = selectedCredential();
    if (!selected)
        return deviceGone();
    const SigningCredential& cred = *selected;
    FLog.clear();
    // The validation fills the log and its outcome is not tested here; of these checks, only the
    // certificate's period stops the signature.
    ValidateSigner(cred.cert.get(), cred.chain, FLog, true);
    const QString period = CertificatePeriodError(cred.cert.get(), QDateTime::currentDateTimeUtc());
    if (!period.isEmpty()) {
        ui::showWarning(period, QStringLiteral("Attenzione"));
        return false;
    }
    // The hook, when set, is told before an existing file is overwritten and can stop the
    // signature by returning false; at that point nothing has been written.
    if (QFileInfo::exists(destination) && FBeforeReplace && !FBeforeReplace(destination))
        return false;
    try {
        WriteCAdESEnvelope(source, destination, cred, TsaFor(cbTimestamp->isChecked(), false));
        return true;
    } catch (const SignError& e) {
        ErrorBox(QStringLiteral("Errore durante il processo di firma (") + e.text() +
                 QStringLiteral("). Controllare il log per i dettagli."));
        return false;
    }
}

// Unlike SignCAdES it asks nothing about an existing destination. Consent already given in the
// save dialog leads to the replacement below; in the other cases SignPdfFile is handed the
// destination itself.
bool TdlgPKCS11CertStorage::SignPAdES(const QString& source, const QString& destination)
{
    FFileDest = destination;
    const SigningCredential* selected = selectedCredential();
    if (!selected)
        return deviceGone();
    const SigningCredential& cred = *selected;
    ValidateSigner(cred.cert.get(), cred.chain, FLog, false);
    const QString period = CertificatePeriodError(cred.cert.get(), QDateTime::currentDateTimeUtc());
    if (!period.isEmpty()) {
        ui::showWarning(period, QStringLiteral("Attenzione"));
        return false;
    }
    PadesOptions options;
    options.tsa = TsaFor(cbTimestamp->isChecked(), true);
    options.signerName = FSignerName;
    // A file the user chose to replace in the save dialog: the signed copy
    // is written beside it under a new name and then takes its place, so a
    // failed signature leaves it as it was.
    const bool replace = QFileInfo(destination).isFile() && replaceConfirmed(destination);
    QString target = destination;
    if (replace) {
        const QFileInfo fi(destination);
        // target starts as the destination, which exists, so the loop runs at least once:
        // "atto.firmato.pdf" gives ".atto.firmato.pdf.firma-0", then "-1" if that is taken. The
        // link test is needed because exists() is false for a link whose target is gone, and
        // writing there would follow it.
        for (int i = 0; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
            target = fi.absoluteDir().filePath(QStringLiteral(".%1.firma-%2").arg(fi.fileName()).arg(i));
    }
    try {
        SignPdfFile(source, target, cred, options);
        // Here the hook runs after the signed copy is complete and just before it takes over, so
        // it is not called for a signature that failed. Its refusal removes the copy and leaves
        // the old file alone.
        if (replace && FBeforeReplace && !FBeforeReplace(destination)) {
            QFile::remove(target);
            return false;
        }
        // The system's rename replaces an existing file in one step, whereas QFile::rename refuses
        // to. It works only within one file system, which is why the copy was put in the
        // destination's own folder.
        if (replace && ::rename(QFile::encodeName(target).constData(), QFile::encodeName(destination).constData()) != 0) {
            QFile::remove(target);
            ErrorBox(QStringLiteral("Errore durante la creazione del file: '%1'").arg(destination));
            return false;
        }
        return true;
    } catch (const PdfOpenError& e) {
        ErrorBox(e.text());
    } catch (const SignError& e) {
        ErrorBox(QStringLiteral("Errore durante il processo di firma: ") + e.text());
    }
    // Both error cases arrive here. Only the copy under the new name is removed: without a
    // replacement, target is the destination itself and is left as it is.
    if (replace)
        QFile::remove(target);
    return false;
}

// The consent counts for one exact name. If the user agrees to replace a file in the save dialog
// and then types another name, the text differs and the consent lapses.
bool TdlgPKCS11CertStorage::replaceConfirmed(const QString& destination) const
{
    return !confirmedReplace_.isEmpty() && destination == confirmedReplace_ && editDest->text() == confirmedReplace_;
}

// Shows the values the last signature left in the fields, so it belongs only after CheckSignPage
// has returned true.
void TdlgPKCS11CertStorage::ShowSignResult()
{
    lbHTMLResult->clear();
    lbHTMLResult->setText(SignResultHtml(FFileSource, FFileDest, FSignerName));
}

// Serves the links of both labels; a link with another name is ignored.
void TdlgPKCS11CertStorage::onLink(const QString& link)
{
    if (link == QLatin1String("apridest"))
        ui::shell().showInFolder(FFileDest);
    else if (link == QLatin1String("log"))
        showLog();
}

void TdlgPKCS11CertStorage::showLog()
{
    ui::showInfo(FLog.isEmpty() ? QStringLiteral("Il log della firma è vuoto.") : FLog.join(QLatin1Char('\r')),
                 QStringLiteral("Log della firma"));
}

void TdlgPKCS11CertStorage::PollSlots()
{
    std::vector<SlotInfo> now;
    // A failed poll leaves the snapshot alone, so the next good one is compared with the last
    // known state and no change in between is lost.
    if (!module_ || !module_->pollSlots(&now))
        return;
    ApplySlots(now);
}

// Compares the poll with the previous one and acts on tokens, not on readers. Slot 1 going from
// empty to occupied, or a new slot arriving with a token, counts as inserted; an occupied slot
// turning empty, or vanishing, as removed. A reader that comes or goes without a token changes
// nothing.
void TdlgPKCS11CertStorage::ApplySlots(const std::vector<SlotInfo>& now)
{
    bool inserted = false, removed = false;
    for (const SlotInfo& s : now) {
        const SlotInfo* before = nullptr;
        for (const SlotInfo& b : slotSnapshot_)
            if (b.id == s.id)
                before = &b;
        if (s.tokenPresent && (!before || !before->tokenPresent))
            inserted = true;
        if (!s.tokenPresent && before && before->tokenPresent)
            removed = true;
    }
    // The loop above sees only slots that are still there; this one finds those that vanished
    // together with their token.
    for (const SlotInfo& b : slotSnapshot_) {
        bool still = false;
        for (const SlotInfo& s : now)
            still = still || s.id == b.id;
        if (!still && b.tokenPresent)
            removed = true;
    }
    // Stored before acting on it. Opening the module takes a newer snapshot, which must not be
    // overwritten by this one, and its error box runs an event loop in which the next tick would
    // otherwise find the same change again.
    slotSnapshot_ = now;
    // An insertion wins when both happened, as the reload reads all slots afresh anyway. It also
    // logs out and empties the certificates, even if the new token is in another reader, so the
    // user has to enter the PIN again.
    if (inserted) {
        OpenPKCS11Module();
        ListDeviceCertificates();
    } else if (removed) {
        // Done whichever reader lost its token. The module stays loaded so that the watch goes on,
        // and a later insertion fills the lists again.
        closeSession();
        cbSlots->clear();
        fillCerts({});
        ShowCertificateInfo();
    }
}

} // namespace qrv::signing
