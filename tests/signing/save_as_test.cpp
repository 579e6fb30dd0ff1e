// The file dialogs of the signing window: "Sfoglia..." beside "Salva con
// nome:" is a save dialog for the files of the chosen signature kind, in
// the folder of the name shown, and a new name is taken; an existing file
// chosen there (the dialog asked before naming it) is replaced by the
// signature without a second question, for both kinds. The dialogs open in
// the folder of the current file, else in the folder last used for that
// kind of file, else in the user's home, never in the program's working
// folder.

#include "SigningFixtures.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"

#include "core/settings/LocalSettings.h"
#include "core/ui/ScriptedUi.h"
#include "signing/HttpsClient.h"
#include "signing/SignFile.h"
#include "signing/SignNames.h"
#include "signing/TdlgPKCS11CertStorage.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::signing;
using namespace sigtest;

namespace {

QString MakePdf(const QString& path)
{
    QPdfWriter w(path);
    QPainter p(&w);
    p.drawText(200, 400, QStringLiteral("Contratto di prova"));
    p.end();
    return path;
}

struct SaveAs : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<Pki> pki;
    void SetUp() override
    {
        test::ensureApp();
        // A certificate in a personal store of our own.
        UseOwnSigningSettings(dir);
        pki = std::make_unique<Pki>(dir.path());
        SetDefaultCaFile(pki->caFile);
        QDir().mkpath(PersonalStoreDir());
        WriteP12(PersonalStoreDir() + "/mario.p12", pki->userKey.get(), pki->user.get(), pki->ca.get(), "");
        for (const char* sub : {"atti", "altro", "scelti"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    // The wizard on the personal store, on the signing page.
    std::unique_ptr<TdlgPKCS11CertStorage> wizard()
    {
        auto w = std::make_unique<TdlgPKCS11CertStorage>();
        w->FMode = 1;
        EXPECT_TRUE(w->FormInitialize());
        return w;
    }
    QStringList folderEntries(const QString& sub)
    {
        return QDir(dir.filePath(sub)).entryList(QDir::Files | QDir::Hidden);
    }
};

} // namespace

TEST_F(SaveAs, DestinationIsChosenInASaveDialogOfTheKindsFiles)
{
    const QString src = MakePdf(dir.filePath("atti/contratto.pdf"));
    ui::ScriptedUi ui;

    struct Case {
        int kind;
        const char* filter;    // how the dialog's filter begins
        const char* chosen;    // the name chosen in the dialog
        bool exists;           // the chosen file exists (the dialog asked)
    };
    const Case cases[] = {
        {kSignCAdES, "File firmati P7M (*.p7m)", "scelti/nuovo nome.p7m", false},
        {kSignCAdES, "File firmati P7M (*.p7m)", "scelti/esistente.p7m", true},
        {kSignPAdES, "PDF (*.pdf)", "scelti/nuovo.pdf", false},
        {kSignPAdES, "PDF (*.pdf)", "scelti/esistente.pdf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const QString chosen = dir.filePath(QString::fromUtf8(c.chosen));
        if (c.exists)
            WriteFile(chosen, "il file di prima");
        auto w = wizard();
        w->cbSigLevel->setCurrentIndex(c.kind);
        w->setSourceAndDest(src, DefaultDestName(src, c.kind));
        ui.clear();
        ui.fileAnswers = {chosen};
        w->Button1->click();
        ASSERT_EQ(ui.fileDialogs.size(), 1u);
        EXPECT_EQ(ui.fileDialogs[0].kind, "save");
        EXPECT_EQ(ui.fileDialogs[0].title, "Salva con nome");
        EXPECT_TRUE(ui.fileDialogs[0].filter.startsWith(QString::fromLatin1(c.filter)))
            << ui.fileDialogs[0].filter.toStdString();
        // It opens on the name shown, in its folder.
        EXPECT_EQ(ui.fileDialogs[0].dir, DefaultDestName(src, c.kind));
        EXPECT_EQ(w->editDest->text(), chosen);
        if (&c == &cases[0]) {
            w->resize(640, 420);
            w->show();
            test::saveScreenshot(w.get(), QStringLiteral("firma_salva_con_nome"));
            // What the program's binding shows for it: Qt's save dialog.
            QFileDialog save(nullptr, ui.fileDialogs[0].title, ui.fileDialogs[0].dir, ui.fileDialogs[0].filter);
            save.setOption(QFileDialog::DontUseNativeDialog);
            save.setAcceptMode(QFileDialog::AcceptSave);
            save.resize(800, 500);
            save.show();
            test::saveScreenshot(&save, QStringLiteral("firma_salva_con_nome_dialogo"));
        }

        // Signed into the chosen file: asked nothing more, nothing else left.
        w->bNext->click();
        EXPECT_TRUE(ui.shown.empty()) << ui.texts().join('\n').toStdString();
        ASSERT_EQ(w->currentPage(), TdlgPKCS11CertStorage::PageResult);
        EXPECT_EQ(w->FFileDest, chosen);
        const QByteArray written = ReadFile(chosen);
        EXPECT_NE(written, QByteArray("il file di prima"));
        if (c.kind == kSignPAdES)
            EXPECT_TRUE(written.startsWith("%PDF"));
        else
            EXPECT_EQ(RunTool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", chosen, "-CAfile",
                                          pki->caFile, "-purpose", "any", "-out", dir.filePath("back.bin")}),
                      0);
        EXPECT_FALSE(folderEntries("scelti").join(' ').contains(".firma-")) << folderEntries("scelti").join(' ').toStdString();
    }

    // A name typed over the chosen one is no longer the file the dialog
    // asked about: replacing it is asked again.
    const QString typed = dir.filePath("scelti/esistente.p7m");
    auto w = wizard();
    w->setSourceAndDest(src, DefaultDestName(src, kSignCAdES));
    ui.clear();
    ui.fileAnswers = {typed};
    w->Button1->click();
    w->editDest->setText(dir.filePath("scelti/nuovo nome.p7m"));
    ui.answers = {ui::Answer::No};
    w->bNext->click();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.endsWith("esiste già. Vuoi sovrascriverlo?")) << ui.shown[0].text.toStdString();
    EXPECT_EQ(w->currentPage(), TdlgPKCS11CertStorage::PageFirma);
}

TEST_F(SaveAs, DialogsOpenInTheCurrentFilesFolderElseTheLastOneElseHome)
{
    // The program runs in a folder of its own, which no dialog opens in.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString src = MakePdf(dir.filePath("atti/contratto.pdf"));
    const QString other = MakePdf(dir.filePath("altro/accordo.pdf"));
    ui::ScriptedUi ui;
    auto w = wizard();
    const auto browseSource = [&](const QString& shown, const QString& answer) {
        w->setSourceAndDest(shown, QString());
        ui.fileAnswers = {answer};
        w->btnBrowse->click();
        return ui.fileDialogs.back().dir;
    };
    // Nothing shown and nothing chosen yet: the user's home.
    EXPECT_EQ(browseSource(QString(), src), QDir::homePath());
    EXPECT_EQ(w->editSource->text(), src);
    EXPECT_EQ(w->editDest->text(), DefaultDestName(src, kSignCAdES));
    // A file shown: its folder, not the folder last used.
    EXPECT_EQ(browseSource(other, QString()), dir.filePath("altro"));
    // Nothing shown: the folder last used for these files.
    EXPECT_EQ(browseSource(QString(), QString()), dir.filePath("atti"));
    // The destination with nothing shown: the name the kind gives the file
    // to sign, in the folder last used for signed files, else the home.
    w->setSourceAndDest(src, QString());
    LocalSettings.Directory.FileSignedDir.clear();
    ui.fileAnswers = {QString()};
    w->Button1->click();
    EXPECT_EQ(ui.fileDialogs.back().kind, "save");
    EXPECT_EQ(ui.fileDialogs.back().dir, dir.filePath("atti/contratto.pdf.p7m"));
    w->setSourceAndDest(QStringLiteral("contratto.pdf"), QString());
    w->Button1->click();
    EXPECT_EQ(ui.fileDialogs.back().dir, QDir(QDir::homePath()).filePath("contratto.pdf.p7m"));
    for (const auto& d : ui.fileDialogs)
        EXPECT_NE(d.dir, QStringLiteral(".")) << d.title.toStdString();
    QDir::setCurrent(cwd);
}
