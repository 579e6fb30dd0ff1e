// Scanning with no source at all (SANE configured with no backend; SANE
// reads its configuration once per process, hence a program of its own):
// the source list stays empty, an acquisition brings no page, closing asks
// nothing and saves nothing, and the caller gets an empty name.

#include "core/ui/ScriptedUi.h"
#include "register/contracts/scanner/TfrmTwain.h"
#include "support/QtApp.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qrv;

TEST(ScannerNoSource, EmptyListAndEmptyResult)
{
    test::ensureApp();
    QTemporaryDir config;
    QFile f(config.filePath("dll.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# no backend\n");
    f.close();
    qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());

    ui::ScriptedUi ui;
    QTemporaryDir out;
    ui.answers = {ui::Answer::Yes, ui::Answer::No};
    ui.fileAnswers = {out.filePath("nulla.pdf")};
    int sources = -1, pages = -1;
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& frm = static_cast<TfrmTwain&>(d);
        frm.show();
        sources = frm.lwScanner->count();
        frm.bAvvia->click();
        pages = int(frm.pages().size());
        frm.close();  // the title-bar close
        return d.result();
    });
    EXPECT_EQ(ScanDocument(out.path(), QString()), "");
    EXPECT_EQ(sources, 0);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(ui.texts(), QStringList{"Nessuno scanner disponibile."});
    EXPECT_EQ(ui.fileAnswers.size(), 1u);  // no save dialog
    EXPECT_FALSE(QFileInfo::exists(out.filePath("nulla.pdf")));
}
