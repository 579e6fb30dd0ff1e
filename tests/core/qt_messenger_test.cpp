// What the program's own binding of the UI seams shows: a message box wide
// enough for its whole title, and file dialogs that open, after a restart,
// in the folder last chosen for the same kind of file.

#include "core/Globals.h"
#include "core/settings/Deployment.h"
#include "core/settings/LocalSettings.h"
#include "core/ui/FileDialogStart.h"
#include "core/ui/QtUi.h"
#include "core/ui/ScriptedUi.h"
#include "support/QtApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::ui;

TEST(QtMessenger, AMessageBoxIsWideEnoughForItsTitle)
{
    test::ensureApp();
    // The least a title bar takes beside the title: the window's icon and
    // its close button.
    constexpr int kLeastChrome = 80;
    const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    const struct {
        const char* title;
        const char* text;
        Buttons buttons;
    } cases[] = {
        {"Salva contratto e chiudi la finestra", "Fatto.", Buttons::Ok},
        {"Informazioni", "Ok", Buttons::Ok},
        {"Conferma eliminazione dell'allegato selezionato", "Eliminare?", Buttons::YesNo},
        {"Attenzione", "Impossibile connettersi al DatabaseFileStorage.\rIl programma verrà chiuso.", Buttons::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QMessageBox box;
        prepareMessageBox(box, QString::fromUtf8(c.text), QString::fromUtf8(c.title), Icon::Information, c.buttons);
        box.show();
        QApplication::processEvents();
        EXPECT_GE(box.width(), titleFont.horizontalAdvance(QString::fromUtf8(c.title)) + kLeastChrome);
        EXPECT_EQ(box.windowTitle(), QString::fromUtf8(c.title));
        box.hide();
    }
}

TEST(FileDialogFolders, TheFolderLastChosenHoldsAcrossARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ApplicationDir = dir.path() + QLatin1Char('/');
    {
        QFile deploy(dir.filePath(QStringLiteral("deploy-test.ini")));
        ASSERT_TRUE(deploy.open(QIODevice::WriteOnly));
        deploy.write("[DEPLOY]\r\nCIPHER_KEY=739154826037\r\nADMIN_USER=ADMIN\r\n");
    }
    Deployment::instance().load(dir.filePath(QStringLiteral("deploy-test.ini")));
    LoadLocalSettings();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Contratti 2024/firmati")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Scansioni")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Altrove")));
    const QString pdfFolder = dir.filePath(QStringLiteral("Contratti 2024/firmati"));
    const QString scanFolder = dir.filePath(QStringLiteral("Scansioni"));
    const QString pdf = QStringLiteral("File PDF (*.pdf)");
    const QString images = QStringLiteral("Immagini (*.png *.jpg)");

    ScriptedUi ui;
    // The user picks a file of each kind, and the program closes.
    ui.fileAnswers = {pdfFolder + QStringLiteral("/contratto 12.pdf"), scanFolder + QStringLiteral("/pagina 1.png")};
    ui.openFile(QStringLiteral("Allega"), QString(), pdf);
    ui.openFile(QStringLiteral("Allega"), QString(), images);
    ASSERT_TRUE(SaveLocalSettings());
    // A choice after the settings were written is not what a restart finds.
    ui.fileAnswers = {dir.filePath(QStringLiteral("Altrove/x.pdf"))};
    ui.openFile(QStringLiteral("Allega"), QString(), pdf);

    // The next start reads the settings: each kind opens where it was left.
    LoadLocalSettings();
    EXPECT_EQ(startFolder(QString(), pdf), pdfFolder);
    EXPECT_EQ(startFolder(QStringLiteral("."), images), scanFolder);
    EXPECT_EQ(startFolder(QStringLiteral("copia.pdf"), pdf), pdfFolder + QStringLiteral("/copia.pdf"));
    EXPECT_EQ(startFolder(QString(), QStringLiteral("Tutti i file (*)")), QDir::homePath()) << "a kind never chosen";

    // A folder the settings file cannot hold is left out; the others stay.
    const QString greek = dir.filePath(QStringLiteral("Συμβάσεις"));
    ASSERT_TRUE(QDir().mkpath(greek));
    rememberFolder(greek, QStringLiteral("XML (*.xml)"));
    QStringList problems;
    EXPECT_TRUE(SaveLocalSettings(&problems)) << problems.join(QLatin1Char('\n')).toStdString();
    LoadLocalSettings();
    EXPECT_EQ(startFolder(QString(), QStringLiteral("XML (*.xml)")), QDir::homePath());
    EXPECT_EQ(startFolder(QString(), pdf), pdfFolder);
    EXPECT_EQ(startFolder(QString(), images), scanFolder);
    ApplicationDir.clear();
}
