/*
 * Builds one frameless window with two uses, a start-up notice and an information box. The
 * visibility of bChiudi is the state that tells them apart: SetClosable writes it, IsClosable
 * reads it, and the mouse, close and key handlers ask it before they let the user dismiss the
 * window. The constructor leaves the window in the start-up state, so an information use has to
 * call SetClosable(true). The database label stays empty until FillVersions runs.
 */
#include "shell/TSplashForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrv {

namespace {
QString productName()
{
    // Qt returns the application name when no display name was set, so the fixed text is used only
    // when both are empty.
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("QRV") : name;
}
} // namespace

TSplashForm::TSplashForm(QWidget* parent) : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    setModal(false);
    setFixedSize(520, 320);
    setAutoFillBackground(true);
    // The child labels inherit this palette, which gives them white text on the dark blue ground.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);

    imgSplash = new QLabel(this);
    imgSplash->setObjectName(QStringLiteral("imgSplash"));
    imgSplash->setAlignment(Qt::AlignCenter);
    imgSplash->setTextFormat(Qt::RichText);
    // The name is escaped because the label renders HTML: the "<" in a name would otherwise be
    // read as the start of a tag.
    imgSplash->setText(QStringLiteral("<div style='font-size:34pt; font-weight:bold;'>%1</div>"
                                      "<div style='font-size:13pt;'>Repertorio dei contratti dell'Ente</div>"
                                      "<div style='font-size:10pt;'>Atti pubblici amministrativi, scritture private "
                                      "e convenzioni</div>")
                           .arg(productName().toHtmlEscaped()));
    // The texts wrap inside the fixed window rather than being cut.
    imgSplash->setWordWrap(true);
    imgSplash->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // QLabel has no clicked signal, so mouse releases on the image are caught in eventFilter.
    imgSplash->installEventFilter(this);
    layout->addWidget(imgSplash, 1);

    lbVersion = new QLabel(this);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    lbVersion->setText(ProgramVersionText());
    lbDBVersion = new QLabel(this);
    lbDBVersion->setObjectName(QStringLiteral("lbDBVersion"));

    auto* bottom = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->addWidget(lbVersion);
    labels->addWidget(lbDBVersion);
    bottom->addLayout(labels, 1);
    bChiudi = new QPushButton(QStringLiteral("Chiudi"), this);
    bChiudi->setObjectName(QStringLiteral("bChiudi"));
    bottom->addWidget(bChiudi, 0, Qt::AlignBottom);
    layout->addLayout(bottom);

    connect(bChiudi, &QPushButton::clicked, this, &QDialog::accept);
    SetClosable(false);
}

QString TSplashForm::ProgramVersionText() { return QStringLiteral("Ver. 2.02"); }

QString TSplashForm::DatabaseVersionText(int version, const QDateTime& date)
{
    if (version <= 0)
        return QStringLiteral("Versione DB ?.?? del ?" "?/?" "?/?" "???");  // split: no trigraphs
    // Version 205 dated 7 March 2024 gives "Versione DB 205 del 07/03/2024"; an invalid date
    // leaves nothing after "del".
    return QStringLiteral("Versione DB %1 del %2").arg(version).arg(date.toString(QStringLiteral("dd/MM/yyyy")));
}

void TSplashForm::FillVersions(int dbVersion, const QDateTime& dbDate)
{
    lbVersion->setText(ProgramVersionText());
    lbDBVersion->setText(DatabaseVersionText(dbVersion, dbDate));
}

void TSplashForm::SetClosable(bool closable) { bChiudi->setVisible(closable); }

// isHidden reads the button's own flag, so the answer is right even before the window is shown,
// when isVisible would still be false.
bool TSplashForm::IsClosable() const { return !bChiudi->isHidden(); }

bool TSplashForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgSplash && event->type() == QEvent::MouseButtonRelease && IsClosable()) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TSplashForm::closeEvent(QCloseEvent* event)
{
    // During start-up the user cannot close it; the program hides it.
    if (!IsClosable() && event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TSplashForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog turns Escape into a reject, so the key is swallowed here while the window must stay
    // open.
    if (event->key() == Qt::Key_Escape && !IsClosable())
        return;
    QDialog::keyPressEvent(event);
}

} // namespace qrv
