// Every window reads whole at the screen sizes people use: the main window
// with each list docked from its tree node, and every data-entry dialog,
// editor, row dialog and picker reached from them, on a database whose
// texts are as long as their columns allow. A grid column, label, button,
// check box or edit that shows its content cut, a control outside its
// window, a window larger than the screen, a dialog not centred on the
// window it belongs to, each is a fault. QRV_SHOTS names a folder for the
// pictures.

#include "mainwindow_fixture.h"
#include "core/Globals.h"
#include "core/db/Query.h"
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "shell/NavBar.h"
#include "shell/NavigationTrees.h"
#include "shell/TdlgDBUpgrade.h"
#include "shell/TdlgUserLogin.h"
#include "filings/MuiChecker.h"
#include "filings/Tdlgsegnalazioni.h"
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/contracts/editor/TdlgContratti.h"
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "register/contracts/scanner/TfrmTwain.h"
#include "shell/TdlgUpdate.h"
#include "shell/Translations.h"
#include "signing/TdlgPKCS11CertStorage.h"
#include "core/ui/ListGrid.h"
#include "support/LayoutCheck.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QScreen>
#include <QSet>
#include <QHBoxLayout>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTableView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

using namespace qrv;
using namespace qrv::test;

// The screen sizes in the test names and messages.
void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << "x" << size.height(); }

namespace {

// The offscreen screen is made as large as the largest size checked; each
// pass gives its windows the pass's size.
const QSize kScreen(1920, 1080);
// A second screen, beside it, of the smallest size in use: windows placed
// there by the program itself are restored within it.
const QSize kSmallScreen(1366, 768);

// Set before the application exists (static initialisation runs before main).
const bool g_screenConfigured = [] {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"screens":[{"name":"qrv","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96},)"
                               R"({"name":"qrv-small","x":%1,"y":0,"width":%3,"height":%4,"logicalDpi":96}]})")
                    .arg(kScreen.width())
                    .arg(kScreen.height())
                    .arg(kSmallScreen.width())
                    .arg(kSmallScreen.height())
                    .toUtf8());
    const QByteArray platform = QStringLiteral("offscreen:configfile=%1").arg(path).toLocal8Bit();
    setenv("QT_QPA_PLATFORM", platform.constData(), 1);
    return true;
}();

// The offscreen platform's notes about what it cannot do are noise here.
const bool g_quietPlatform = [] {
    static QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("This plugin does not support")))
            return;
        if (previous)
            previous(type, context, text);
    });
    return true;
}();

// ------------------------------------------------------------------ fixture

// A text of exactly n characters: words of a long Italian name, or digits
// for the columns that hold numbers and codes.
QString longText(const QString& column, int n)
{
    static const QString words = QStringLiteral("AMMINISTRAZIONE PROVINCIALE DI MONTEMAGGIORE WOLFGANG MASSIMILIANO ");
    static const QString digits = QStringLiteral("12345678901234567890123456789012345678901234567890");
    const bool numeric = column.contains(QLatin1String("CAP")) || column.contains(QLatin1String("PIVA")) ||
                         column.contains(QLatin1String("NUM")) || column.contains(QLatin1String("CIVICO")) ||
                         column.contains(QLatin1String("CIG")) || column.contains(QLatin1String("FOGLIO")) ||
                         column.contains(QLatin1String("PARTICELLA")) || column == QLatin1String("SUB");
    if (column.contains(QLatin1String("COD_FIS")) || column.contains(QLatin1String("CODFIS")))
        return QStringLiteral("RSSMRA80A01H501U").left(n);
    if (column.contains(QLatin1String("EMAIL")))
        return (QStringLiteral("ufficio.contratti.amministrazione@") + QString(n, QLatin1Char('m'))).left(n - 3) +
               QStringLiteral(".it");
    if (n == 1)
        return QStringLiteral("S");
    if (n == 2)
        return QStringLiteral("MW");
    QString s;
    const QString& src = numeric ? digits : words;
    while (s.size() < n)
        s += src;
    return s.left(n).trimmed().leftJustified(n, QLatin1Char('X'));
}

struct Column {
    QString name;
    int type = 0;
    int length = 0;
};

QVector<Column> columnsOf(const QString& table)
{
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, coalesce(f.RDB$CHARACTER_LENGTH, 0) "
                               "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                               "where rf.RDB$RELATION_NAME = :T order by rf.RDB$FIELD_POSITION"));
    q.bind(QStringLiteral("T"), table);
    QVector<Column> out;
    for (const db::Row& r : q.fetchAll())
        out.push_back({r.at(0).toString(), r.at(1).toInt(), r.at(2).toInt()});
    return out;
}

// Inserts one row whose every text is as long as its column allows, every
// amount in the millions and every date a real one; values names the
// columns that must hold something particular (keys, links, codes).
void insertLongRow(const QString& table, const QVariantMap& values)
{
    QStringList cols, params;
    QVariantMap bound;
    for (const Column& c : columnsOf(table)) {
        QVariant v;
        if (values.contains(c.name))
            v = values.value(c.name);
        else if (c.type == 37 || c.type == 14)
            v = longText(c.name, c.length);
        else if (c.type == 27 || c.type == 10)
            v = 1234567.89;
        else if (c.type == 12)
            v = QDate(2024, 12, 28);
        else if (c.type == 35)
            v = QDateTime(QDate(2024, 12, 28), QTime(23, 58, 59));
        else if (c.type == 261)
            v = longText(c.name, 300);
        else if (c.type == 8 || c.type == 7 || c.type == 16)
            v = 0;
        else
            continue;
        cols << c.name;
        params << QLatin1Char(':') + c.name;
        bound.insert(c.name, v);
    }
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("insert into %1 (%2) values (%3)").arg(table, cols.join(QLatin1Char(',')),
                                                                         params.join(QLatin1Char(','))),
                    bound);
}

QString firstCode(const QString& table)
{
    return db::Query::scalar(dm->Database, dm->Transaction,
                             QStringLiteral("select first 1 CODICE from %1 order by CODICE").arg(table))
        .toString();
}

// The longest rows of the register: an office, a bank, an attachment type,
// a company, a person and a secretary, two contracts (paper and telematic)
// with their parties, attachment, Mod. 69 with all its frames, F23, deal
// group, an envelope and a Mod. RR request.
void fillLongRows(ShellEnv& s)
{
    const int ufficio = s.ragioneria;
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update UFFICI set DENOMINAZIONE = :N where UFFICIO_ID = :I"),
                    {{"N", longText(QStringLiteral("DENOMINAZIONE"), 64)}, {"I", ufficio}});
    insertLongRow(QStringLiteral("BANCHE"), {{"BANCA_ID", 9001}});
    insertLongRow(QStringLiteral("UFF_REG"), {{"UFF_REG_ID", 9001}, {"TIPO_UFF", 1}, {"DATA_AL", QVariant()}});
    insertLongRow(QStringLiteral("TIP_ALLEGATI"), {{"TIP_ALLEGATO_ID", 9001}, {"CODICE_MUI", "99"}});
    insertLongRow(QStringLiteral("SOGGETTI"), {{"SOGGETTO_ID", 9001}, {"TIPO_SOGGETTO", "AZIENDA"}, {"SESSO", "F"},
                                               {"STATO_CIVILE", "1"}, {"TIPO_DOMICILIO", "1"}});
    insertLongRow(QStringLiteral("SOGGETTI"), {{"SOGGETTO_ID", 9002}, {"TIPO_SOGGETTO", "PRIVATO"}, {"SESSO", "F"},
                                               {"STATO_CIVILE", "1"}, {"TIPO_DOMICILIO", "1"}});
    insertLongRow(QStringLiteral("SOGGETTI"), {{"SOGGETTO_ID", 9003}, {"TIPO_SOGGETTO", "SEGRET"}, {"SESSO", "M"},
                                               {"STATO_CIVILE", "1"}, {"TIPO_DOMICILIO", "0"}});
    const QString modpag = firstCode(QStringLiteral("TAB_MUI_MODPAG"));
    for (int id : {9001, 9002}) {
        const bool mui = id == 9002;
        insertLongRow(QStringLiteral("CONTRATTI"),
                      {{"CONTRATTO_ID", id}, {"ANNO", 2024}, {"DBYEAR", 2024}, {"TIPO_CONTRATTO_COD", "ARC"},
                       {"STATO", mui ? "P" : "B"}, {"UFFICIO_ID", ufficio}, {"UTENTE_ID", 1},
                       {"SEGRETARIO_ID", 9003}, {"RICHIEDENTE_ID", 9002}, {"RICHIEDENTE_ENDIS", "S"},
                       {"PRES_TELEMATICA", mui ? "S" : "N"}, {"FLAG_MUI_GRUPPI_NEGOZI", "S"},
                       {"MUI_ATTO_DESCR_C128T", "SCRITTURA PRIVATA CON SOTTOSCRIZIONE ACCERTATA GIUDIZIALE"},
                       {"MUI_ELABORAZIONE", "7"}, {"MUI_TIPO_BOLLO", "0"}, {"MUI_MODPAG", modpag},
                       {"FILE_ORIGINALE_CONTRATTO_ID", 0}, {"FILE_FIRMATO_CONTRATTO_ID", 0},
                       {"TRASCR_RICEVUTA_FILE_NFD_ID", 0}, {"TRASCR_RICEVUTA_FILE_FD_ID", 0},
                       {"UFF_REG_PROV", "MW"},
                       {"NUMERO_CONTRATTO", (mui ? QStringLiteral("9") : QStringLiteral("1")) +
                                                longText(QStringLiteral("NUMERO_CONTRATTO"), 31)},
                       // The paper contract first in the list.
                       {"DATA_CREAZIONE", QDateTime(QDate(2024, 12, mui ? 27 : 28), QTime(10, 0))}});
        insertLongRow(QStringLiteral("CONTRATTI_SOGGETTI"),
                      {{"CONTRATTO_SOGGETTO_ID", id}, {"CONTRATTO_ID", id}, {"SOGGETTO_ID", 9001},
                       {"SOGGETTO_PRINCIPALE", "S"}, {"STATO_CIVILE", "1"}, {"TIPO_DOMICILIO", "1"}});
        insertLongRow(QStringLiteral("CONTRATTI_SOGGETTI"),
                      {{"CONTRATTO_SOGGETTO_ID", id + 100}, {"CONTRATTO_ID", id}, {"SOGGETTO_ID", 9002},
                       {"SOGGETTO_PRINCIPALE", "N"}, {"STATO_CIVILE", "1"}, {"TIPO_DOMICILIO", "1"}});
        insertLongRow(QStringLiteral("CONTRATTI_ALLEGATI"),
                      {{"CONTRATTO_ALLEGATO_ID", id}, {"CONTRATTO_ID", id}, {"TIP_ALLEGATO_ID", 9001},
                       {"FILE_ID", 0}, {"NUMERO_ALLEGATI", 99}, {"FLAG_MUI", "S"}, {"FIRMATO_DIGITALMENTE", "S"}});
        insertLongRow(QStringLiteral("MODF23"), {{"MODF23_ID", id}, {"CONTRATTO_ID", id}, {"SESSO4", "F"},
                                                 {"SESSO5", "F"}, {"CAUSALE", "RP"}, {"ESTREMI_ATTO_ANNO", "2024"}});
    }
    insertLongRow(QStringLiteral("MUI_GRUPPI_NEGOZI"),
                  {{"MUI_GRUPPI_NEGOZI_ID", 9001}, {"CONTRATTO_ID", 9002}, {"CODICE_PROGR", 1}});
    insertLongRow(QStringLiteral("MUI_NEGOZI"),
                  {{"MUI_NEGOZIO_ID", 9001}, {"MUI_GRUPPI_NEGOZI_ID", 9001},
                   {"CODICE_NEGOZIO", firstCode(QStringLiteral("TAB_CODICI_NEGOZIO"))}, {"ESENTE", "N"},
                   {"SOGG_IVA", "S"}, {"SOSPESO", "N"}});
    insertLongRow(QStringLiteral("MUI_NEGOZI_DA"), {{"MUI_NEGOZI_DA_ID", 9001}, {"MUI_NEGOZIO_ID", 9001},
                                                    {"CONTRATTO_SOGGETTO_ID", 9002}, {"TIPO_DA", "D"}});
    insertLongRow(QStringLiteral("MUI_NEGOZI_TASS"),
                  {{"MUI_NEGOZI_TASS_ID", 9001}, {"MUI_NEGOZIO_ID", 9001},
                   {"CODICE_TRIBUTO", firstCode(QStringLiteral("TAB_MUI_TRIBUTI"))}});
    insertLongRow(QStringLiteral("MOD69"), {{"MOD69_ID", 9001}, {"CONTRATTO_ID", 9001}, {"ADEMPIMENTO", "REG"},
                                            {"USO_ABITATIVO", "S"}, {"UFF_REG_FILE_RICEVUTA_NFD_ID", 0},
                                            {"UFF_REG_FILE_RICEVUTA_FD_ID", 0}, {"UFF_REG_PROV", "MW"}});
    insertLongRow(QStringLiteral("MOD69_QB"), {{"MOD69_QB_ID", 9001}, {"MOD69_ID", 9001}, {"NORD", 99},
                                               {"CONTRATTO_SOGGETTO_ID", 9001}, {"SESSO", "F"}});
    insertLongRow(QStringLiteral("MOD69_QC"), {{"MOD69_QC_ID", 9001}, {"MOD69_ID", 9001}, {"NORD", 99},
                                               {"CODICE_NEGOZIO", firstCode(QStringLiteral("TAB_CODICI_NEGOZIO"))},
                                               {"COL1", "S"}, {"COL2", "N"}, {"COL3", "S"},
                                               {"MUI_GRUPPI_NEGOZI_ID", 0}});
    insertLongRow(QStringLiteral("MOD69_QC_DA_CAUSA"),
                  {{"MOD69_QC_DA_CAUSA_ID", 9001}, {"MOD69_QC_ID", 9001}, {"MOD69_QB_ID", 9001}, {"TIPO_DA", "D"}});
    insertLongRow(QStringLiteral("MOD69_QC_DA_CAUSA"),
                  {{"MOD69_QC_DA_CAUSA_ID", 9002}, {"MOD69_QC_ID", 9001}, {"MOD69_QB_ID", 9001}, {"TIPO_DA", "A"}});
    insertLongRow(QStringLiteral("MOD69_QD"), {{"MOD69_QD_ID", 9001}, {"MOD69_ID", 9001}, {"NORD", 99},
                                               {"TU", "U"}, {"IP", "P"}, {"INVIAACCATASATMENTO", "S"}});
    insertLongRow(QStringLiteral("MOD69_DELEGANTI"), {{"MOD69_DELEGANTE_ID", 9001}, {"MOD69_ID", 9001}});
    insertLongRow(QStringLiteral("PLICHI_MUI"),
                  {{"PLICHI_MUI_ID", 9001}, {"PROGR", 99999}, {"UTENTE_ID", 1}, {"UFFICIO_ID", ufficio},
                   {"STATO", "B"}, {"PLICO_TIPO", ""}, {"BANCA_ID", 9001}, {"DISABILITA_PAGAMENTO_TELEMATICO", "N"},
                   {"PUBBLICO_UFFICIALE_ID", 9003}, {"DBYEAR", 2024}, {"FILE_RICEVUTA_ID", 0},
                   {"I_FLAG_IMPORTI_AGG", "S"}});
    insertLongRow(QStringLiteral("PLICHI_MUI_CONTRATTI"), {{"PLICHI_MUI_CONTRATTI_ID", 9001}, {"PLICHI_MUI_ID", 9001},
                                                           {"CONTRATTO_ID", 9002}, {"NORD", 99}});
    insertLongRow(QStringLiteral("MODRR"), {{"MODRR_ID", 9001}, {"STATO", "B"}, {"UTENTE_ID", 1},
                                            {"UFFICIO_ID", ufficio}, {"PROV", "MW"}});
    insertLongRow(QStringLiteral("MODRR_ITEMS"),
                  {{"MODRR_ITEMS_ID", 9001}, {"MODRR_ID", 9001}, {"NORD", 99}, {"CONTRATTO_ID", 9001}});
    dm->Transaction.commitRetaining();
}

// ------------------------------------------------------------------ the check

class LayoutCheck : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_screenConfigured && g_quietPlatform);
        InstallQtTranslations();
        GestYear = 2024;
        fillLongRows(s);
        dm->ConfManager->LoadParams();
        // The yearly document archives beside the test's database.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
    }
    void TearDown() override
    {
        s.env.ui.dialogScripts.clear();
        w.reset();
    }

    QSize size() const { return GetParam(); }

    // A picture's file name: the window's class without its namespace, what
    // was shown in it, how many times it was opened, the screen.
    void shot(QWidget* w, const QString& what)
    {
        QString name = what;
        name.remove(QRegularExpression(QStringLiteral("^.*::")));
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        const int n = ++shots[name];
        saveScreenshot(w, name + (n > 1 ? QStringLiteral("_%1").arg(n) : QString()) + suffix());
    }
    QString suffix() const { return QStringLiteral("_%1x%2").arg(size().width()).arg(size().height()); }

    void record(const QString& where, const QStringList& found)
    {
        for (const QString& f : found) {
            const QString line = where + QStringLiteral(": ") + f;
            if (!seen.contains(line)) {
                seen.insert(line);
                faults << line;
            }
        }
    }

    // Gives a window the pass's screen: a maximised window takes the whole
    // screen; any other must fit in it with its title bar, beside the
    // desktop's panel.
    void placeOnScreen(QWidget& win, const QString& where)
    {
        if (win.isMaximized() || win.isFullScreen())
            win.setGeometry(QRect(QPoint(0, 0), size()));
        else
            record(where, screenFitFaults(&win, size()));
        QApplication::processEvents();
    }

    // A dialog opens centred on the window it belongs to, or on the window
    // the user works in when that one is not shown (the screen when there
    // is none).
    void checkPosition(QDialog& d, const QString& where, QWidget* working)
    {
        if (d.isMaximized())
            return;
        QWidget* owner = d.parentWidget() ? d.parentWidget()->window() : nullptr;
        // A dialog of no window, or of a window never shown (a list made
        // only for one append), belongs over the window the user works in.
        if (!owner || !owner->isVisible())
            owner = working && working->isVisible() ? working : nullptr;
        const QRect screen(QPoint(0, 0), kScreen);
        QRect expected(QPoint(0, 0), d.frameGeometry().size());
        expected.moveCenter(owner ? owner->frameGeometry().center() : screen.center());
        expected.moveLeft(std::max(0, std::min(expected.left(), screen.right() - expected.width())));
        expected.moveTop(std::max(0, std::min(expected.top(), screen.bottom() - expected.height())));
        const QPoint diff = d.frameGeometry().topLeft() - expected.topLeft();
        if (std::abs(diff.x()) > 8 || std::abs(diff.y()) > 8)
            record(where, {QStringLiteral("opens at %1,%2, not centred on %3 (off by %4,%5)")
                               .arg(d.x())
                               .arg(d.y())
                               .arg(owner ? widgetLabel(owner) : QStringLiteral("the screen"))
                               .arg(diff.x())
                               .arg(diff.y())});
    }

    // The check of one dialog run through the UI seams, then the dialogs
    // it opens itself; the dialog is then cancelled.
    int checkDialog(QDialog& d, int depth)
    {
        const QString name = QString::fromLatin1(d.metaObject()->className());
        const QString where = name + suffix();
        // The window the user was working in when the dialog opened: the
        // dialog open before it (dialogs are modal), else the main window.
        QWidget* working = QApplication::activeModalWidget();
        if (!working)
            working = w.get();
        // As the program's run of a dialog does.
        d.setWindowModality(Qt::ApplicationModal);
        d.show();
        QApplication::processEvents();
        const bool maximised = d.isMaximized();
        openedMaximised = maximised;
        checkPosition(d, where, working);
        placeOnScreen(d, where);
        record(where, layoutFaultsAllPages(&d));
        // Windows with a section tree show one page per section.
        for (QTreeWidget* tree : d.findChildren<QTreeWidget*>()) {
            if (!tree->isVisible())
                continue;
            QList<QTreeWidgetItem*> items;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                items << *it;
            for (QTreeWidgetItem* item : items) {
                tree->setCurrentItem(item);
                QApplication::processEvents();
                record(where + QStringLiteral(" [") + item->text(0) + QLatin1Char(']'), layoutFaultsAllPages(&d));
                shot(&d, name + QLatin1Char('_') + item->text(0));
            }
        }
        shot(&d, name);
        if (extraCheck)
            extraCheck(d, where);
        if (depth < 3 && !drilled.contains(name)) {
            drilled.insert(name);
            openInnerDialogs(d, depth);
        }
        d.hide();
        // Fitting it to the pass's screen took its maximised state away.
        if (maximised)
            d.setWindowState(d.windowState() | Qt::WindowMaximized);
        return QDialog::Rejected;
    }

    // The buttons that open a further dialog without changing anything.
    void openInnerDialogs(QDialog& d, int depth)
    {
        static const QSet<QString> openers = {
            QStringLiteral("Modifica"),           QStringLiteral("Dettaglio soggetto"),
            QStringLiteral("Dettaglio allegato"), QStringLiteral("Registrazione"),
            QStringLiteral("..."),                QStringLiteral("Seleziona adempimenti"),
            QStringLiteral("Seleziona atti..."),  QStringLiteral("Modifica negozio"),
            QStringLiteral("Nuovo segretario non in anagrafica")};
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* b : d.findChildren<QAbstractButton*>())
            if (b->isEnabled() && (openers.contains(b->text()) || openers.contains(b->toolTip())))
                buttons << b;
        for (QAbstractButton* b : buttons) {
            armScripts(depth + 1);
            b->click();
            QApplication::processEvents();
        }
    }

    void armScripts(int depth)
    {
        auto& scripts = s.env.ui.dialogScripts;
        scripts.clear();
        for (int i = 0; i < 8; ++i)
            scripts.push_back([this, depth](QDialog& d) { return checkDialog(d, depth); });
    }

    // Runs an action of a docked list (its "Nuovo..." and "Modifica").
    void runListActions(ui::ListFrame* list)
    {
        QList<QAction*> actions;
        // "Modifica" first: the first editor opened is the one drilled into,
        // and it should show the list's first row with all its details.
        for (const bool modifica : {true, false})
            for (QAction* a : list->findChildren<QAction*>()) {
                const QString t = a->text().remove(QLatin1Char('&'));
                if (a->isEnabled() && a->menu() == nullptr &&
                    (modifica ? t == QLatin1String("Modifica") : t.startsWith(QLatin1String("Nuov"))))
                    actions << a;
            }
        for (QAction* a : actions) {
            armScripts(0);
            a->trigger();
            QApplication::processEvents();
        }
    }

    void dockEveryList()
    {
        for (QTreeWidget* tree : {w->aTree, w->gTree}) {
            w->AdvNavBarMain->setActivePanel(tree == w->aTree ? 0 : 1);
            QList<QTreeWidgetItem*> nodes;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                nodes << *it;
            for (QTreeWidgetItem* node : nodes) {
                tree->setCurrentItem(node);
                QApplication::processEvents();
                ui::ListFrame* list = w->WorkSpaceList();
                const QString where = QStringLiteral("TfrmMain [%1]%2").arg(node->text(0), suffix());
                record(where, layoutFaults(w.get()));
                if (!list)
                    continue;
                const QString listName = list->objectName();
                if (visitedLists.contains(listName))
                    continue;
                visitedLists.insert(listName);
                shot(w.get(), QStringLiteral("main_") + listName);
                runListActions(list);
            }
        }
    }

    // The main window's commands that open a window and change nothing.
    void runMainCommands()
    {
        for (const char* name : {"ConfigurazioneFirmaDigitale1", "bChangePwd", "mInfo", "mmBackupDatabasesHistory",
                                 "mmBackupDatabases",
                                 "mmConfig", "Stamparegistrocontratti1", "Verificaaggiornamentipirecenti1"}) {
            auto* a = w->findChild<QAction*>(QLatin1String(name));
            if (!a || !a->isEnabled())
                continue;
            armScripts(0);
            // The update check asks first whether to go on.
            s.env.ui.answers = {ui::Answer::Yes};
            a->trigger();
            QApplication::processEvents();
            s.env.ui.answers.clear();
        }
    }

    ShellEnv s;
    std::unique_ptr<TfrmMain> w;
    QStringList faults;
    QSet<QString> seen;
    QSet<QString> drilled;
    QSet<QString> visitedLists;
    std::function<void(QDialog&, const QString&)> extraCheck;
    bool openedMaximised = false;
    QMap<QString, int> shots;
};

TEST_P(LayoutCheck, EveryWindowAndDialogShowsItsContentWhole)
{
    // Widths mean something only with a real font behind them.
    const QFont font = QApplication::font();
    ASSERT_FALSE(QFontInfo(font).family().isEmpty());
    const QFontMetrics fm(font);
    ASSERT_GT(fm.horizontalAdvance(QStringLiteral("WWWWWWWWWW")), fm.horizontalAdvance(QStringLiteral("iiiiiiiiii")));
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), kScreen);

    s.loginAs(QStringLiteral("A"));
    w = s.makeWindow(&WorkspaceRegistry::instance());
    w->setGeometry(QRect(QPoint(0, 0), size()));
    w->StartNow = false;  // no login request: the session starts below
    w->show();
    ASSERT_TRUE(w->StartSession()) << s.env.ui.texts().join(QLatin1Char('\n')).toStdString();
    QApplication::processEvents();

    // The contract editor opens maximised.
    // The Mod. 69 list names the kind of filing and tells what
    // "Registrazione" does.
    extraCheck = [this](QDialog& d, const QString& where) {
        if (auto* upd = qobject_cast<TdlgUpdate*>(&d)) {
            // A long status line wraps in the room kept for it.
            const QSize before = upd->size();
            upd->StatusBar1->setText(QStringLiteral("Scaricamento della versione 2.03 (qrv-2.03-linux-x86_64.tar.gz) "
                                                    "dal server degli aggiornamenti in corso..."));
            QApplication::processEvents();
            record(where + QStringLiteral(" [stato]"), layoutFaults(&d));
            if (upd->size() != before)
                record(where, {QStringLiteral("grows with a long status line")});
            shot(&d, QStringLiteral("TdlgUpdate_stato"));
            upd->StatusBar1->clear();
            return;
        }
        if (QLatin1String(d.metaObject()->className()) == QLatin1String("qrv::TdlgMod69")) {
            // Frame C, where the values in the millions are.
            if (auto* pages = d.findChild<QTabWidget*>())
                for (int i = 0; i < pages->count(); ++i)
                    if (pages->tabText(i).startsWith(QLatin1String("C -"))) {
                        pages->setCurrentIndex(i);
                        QApplication::processEvents();
                        shot(&d, QStringLiteral("TdlgMod69_QuadroC"));
                        pages->setCurrentIndex(0);
                    }
            return;
        }
        if (QLatin1String(d.metaObject()->className()) != QLatin1String("qrv::TdlgContratti"))
            return;
        if (!openedMaximised)
            record(where, {QStringLiteral("does not open maximised")});
        if (auto* b = d.findChild<QPushButton*>(QStringLiteral("bRegistrazioneMod69"));
            b && b->toolTip() != QLatin1String("Registrazione ricevuta"))
            record(where, {QStringLiteral("\"Registrazione\" has the hint \"%1\"").arg(b->toolTip())});
        if (auto* g = d.findChild<QTableView*>(QStringLiteral("dgMod69")); g && g->model()) {
            for (int c = 0; c < g->model()->columnCount(); ++c)
                for (int r = 0; r < g->model()->rowCount(); ++r)
                    if (g->model()->index(r, c).data().toString() == QLatin1String("REG"))
                        record(where, {QStringLiteral("the Mod. 69 list shows the code \"REG\"")});
        }
    };
    dockEveryList();
    runMainCommands();

    // Nothing went wrong on the way.
    EXPECT_TRUE(s.env.ui.shown.empty()) << s.env.ui.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults:\n" << faults.join(QLatin1Char('\n')).toStdString();
    // The windows looked at, so that a window no longer reached shows here.
    EXPECT_GE(drilled.size(), 10) << QStringList(drilled.values()).join(QLatin1Char(' ')).toStdString();
}

// Ticking "Richiedi marcatura temporale" shows the time-stamp choices in
// room the signing window kept for them: the window keeps its size and
// "Avanti >" stays under the pointer.
TEST_P(LayoutCheck, SigningWindowKeepsItsSizeWhenATimeStampIsAsked)
{
    signing::TdlgPKCS11CertStorage dlg;
    dlg.ShowPage(signing::TdlgPKCS11CertStorage::PageFirma);
    dlg.setSourceAndDest(QStringLiteral("/home/ufficio.contratti/Documenti/Contratti 2024/Contratto di appalto 1234.pdf"),
                         QStringLiteral("/home/ufficio.contratti/Firmati/Contratto di appalto 1234.pdf.p7m"));
    dlg.show();
    QApplication::processEvents();
    const QSize before = dlg.size();
    const QPoint next = dlg.bNext->mapTo(&dlg, QPoint(0, 0));
    dlg.cbTimestamp->setChecked(true);
    QApplication::processEvents();
    EXPECT_EQ(dlg.size(), before);
    EXPECT_EQ(dlg.bNext->mapTo(&dlg, QPoint(0, 0)), next);
    EXPECT_LE(dlg.width(), size().width());
    EXPECT_TRUE(layoutFaults(&dlg).isEmpty()) << layoutFaults(&dlg).join(QLatin1Char('\n')).toStdString();
    saveScreenshot(&dlg, QStringLiteral("TdlgPKCS11CertStorage_marcatura") + suffix());
}

// The navigation bar is as wide as its tree's items need: a contract kind
// reads whole; an office name longer than a grid column's readable length
// shows its beginning, and its tooltip the whole name.
TEST_P(LayoutCheck, NavigationTreeItemsReadWhole)
{
    QWidget window;
    window.setObjectName(QStringLiteral("navigazione"));
    auto* split = new QSplitter(&window);
    (new QHBoxLayout(&window))->addWidget(split);
    auto* bar = new NavBar;
    auto* panel = new QWidget(bar);
    auto* tree = new QTreeWidget(panel);
    tree->setObjectName(QStringLiteral("gTree"));
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(16, 16));
    (new QVBoxLayout(panel))->addWidget(tree);
    bar->addPanel(panel, QStringLiteral("Gestione contratti"));
    split->addWidget(bar);
    split->addWidget(new QWidget);
    split->setSizes({300, 980});
    const QString longOffice = longText(QStringLiteral("DENOMINAZIONE"), 100);
    const NavNode root = GestTree(QStringLiteral("QRV"),
                                  {{QStringLiteral("ARC"), QStringLiteral("Atti repertorio comunale")},
                                   {QStringLiteral("SP"), QStringLiteral("Scritture private")},
                                   {QStringLiteral("A1524190"), QStringLiteral("Accordi in base all'artt. 15 L. 241/1990")}},
                                  {{1, QStringLiteral("SEGRETERIA GENERALE")}, {2, longOffice}});
    const QIcon icon = window.style()->standardIcon(QStyle::SP_DirIcon);
    const std::function<void(QTreeWidgetItem*, const NavNode&)> add = [&](QTreeWidgetItem* parent, const NavNode& n) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, n.caption);
        item->setToolTip(0, QStringLiteral("<span>%1</span>").arg(n.caption.toHtmlEscaped()));
        item->setIcon(0, icon);
        for (const NavNode& c : n.children)
            add(item, c);
        item->setExpanded(n.expanded);
    };
    add(nullptr, root);
    window.setGeometry(QRect(QPoint(0, 0), size()));
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QStringList found = layoutFaults(&window);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    // The bar leaves the work area most of the window.
    EXPECT_LT(bar->width(), size().width() * 2 / 5);
    shot(&window, QStringLiteral("navigazione"));
}

// The dialogs the program opens outside the lists: the login, the database
// upgrade, the envelope's warnings, the new-contract wizard (every step) and
// the scanning window read whole on the pass's screen.
TEST_P(LayoutCheck, DialogsOpenedOnTheirOwnReadWhole)
{
    const auto check = [this](QWidget& w, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        w.show();
        QApplication::processEvents();
        placeOnScreen(w, name);
        EXPECT_LE(w.width(), size().width());
        EXPECT_LE(w.height(), size().height());
        const QStringList found = layoutFaultsAllPages(&w);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        shot(&w, name);
        w.hide();
    };
    {
        TdlgUserLogin dlg;
        check(dlg, QStringLiteral("TdlgUserLogin"));
    }
    {
        TdlgDBUpgrade dlg;
        check(dlg, QStringLiteral("TdlgDBUpgrade"));
        // Shown, it runs the upgrade (once a process) and says how it ended.
        s.env.ui.clear();
    }
    {
        MuiChecker c;
        c.context.AdempID = 4;
        c.context.AdempNum = QStringLiteral("1234567/2016");
        c.CheckFlag(QString());
        c.CheckData(QStringLiteral("DataAtto"), QDate());
        Tdlgsegnalazioni dlg;
        dlg.BuildTree(QStringLiteral("Plico n. 1234567"), c.warnings);
        check(dlg, QStringLiteral("Tdlgsegnalazioni"));
    }
    {
        InitWizard(ContrattiWizard(), 2024, QStringLiteral("1234567"));
        TdlgContrattiWizard dlg(ContrattiWizard());
        dlg.LoadFromTables();
        dlg.ShowWizardStep(0);
        check(dlg, QStringLiteral("TdlgContrattiWizard"));
    }
    {
        TfrmTwain frm;
        check(frm, QStringLiteral("TfrmTwain"));
    }
    EXPECT_TRUE(s.env.ui.shown.empty()) << s.env.ui.texts().join(QLatin1Char('\n')).toStdString();
}

// Qt's own file dialog speaks Italian and reads whole.
TEST_P(LayoutCheck, QtFileDialogInItalian)
{
    QFileDialog dlg(nullptr, QStringLiteral("Apri file"), QDir::tempPath());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.resize(std::min(900, size().width()), std::min(560, size().height()));
    dlg.show();
    QApplication::processEvents();
    QStringList captions;
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>())
        captions << b->text().remove(QLatin1Char('&'));
    for (QLabel* l : dlg.findChildren<QLabel*>())
        captions << l->text().remove(QLatin1Char('&'));
    EXPECT_TRUE(captions.contains(QStringLiteral("Annulla"))) << captions.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(captions.contains(QStringLiteral("Cancel"))) << captions.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(captions.contains(QStringLiteral("File name:")));
    EXPECT_TRUE(layoutFaults(&dlg).isEmpty()) << layoutFaults(&dlg).join(QLatin1Char('\n')).toStdString();
    saveScreenshot(&dlg, QStringLiteral("QFileDialog") + suffix());
}

// A row appended empty and then given its values (a frame row confirmed in
// its dialog) widens the columns its values need, while columns of short
// values keep to their titles.
// Restored from maximised at 1366x768, the main window and the contract
// editor lie with their frame inside the screen's room for windows: the
// title bar can be grabbed and the bottom edge is on the screen.
TEST(RestoredWindows, FitTheSmallScreenWithTheirFrame)
{
    ASSERT_TRUE(g_screenConfigured && g_quietPlatform);
    ShellEnv s;  // the application object first
    QScreen* small = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->size() == kSmallScreen)
            small = screen;
    ASSERT_NE(small, nullptr);
    const QRect available = small->availableGeometry();

    s.loginAs(QStringLiteral("A"));
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    w->StartNow = false;  // no login request on show
    w->setScreen(small);
    w->ShowMaximizedOnScreen();
    QApplication::processEvents();
    EXPECT_TRUE(w->isMaximized());
    w->showNormal();
    QApplication::processEvents();
    EXPECT_TRUE(restoredFitFaults(w.get(), available).isEmpty())
        << "main window: " << restoredFitFaults(w.get(), available).join(QLatin1Char('\n')).toStdString();
    saveScreenshot(w.get(), QStringLiteral("main_restored_1366x768"));

    TdlgContratti editor(w.get());
    editor.show();
    QApplication::processEvents();
    EXPECT_TRUE(editor.isMaximized());
    EXPECT_EQ(editor.screen(), small);
    editor.showNormal();
    QApplication::processEvents();
    EXPECT_TRUE(restoredFitFaults(&editor, available).isEmpty())
        << "contract editor: " << restoredFitFaults(&editor, available).join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(editor.width(), 1000);  // restored, it is still a working size
    saveScreenshot(&editor, QStringLiteral("TdlgContratti_restored_1366x768"));
}

TEST(GridColumns, ValuesArrivingAfterTheRowWidenTheirColumns)
{
    ensureApp();
    QTableView grid;
    QStandardItemModel model(0, 3);
    model.setHorizontalHeaderLabels({QStringLiteral("Sogg. a IVA"), QStringLiteral("Agevolazioni"),
                                     QStringLiteral("Valore")});
    grid.setModel(&model);
    ui::setupListGrid(&grid);
    ui::fitColumnsToContents(&grid);
    grid.resize(600, 200);
    grid.show();
    QApplication::processEvents();
    model.appendRow({new QStandardItem, new QStandardItem, new QStandardItem});
    QApplication::processEvents();
    model.setData(model.index(0, 0), QStringLiteral("Sì"));
    model.setData(model.index(0, 1), QStringLiteral("No"));
    model.setData(model.index(0, 2), QStringLiteral("1.234.567.890,12 1.234.567.890,12 1.234.567.890,12"));
    QApplication::processEvents();
    EXPECT_TRUE(layoutFaults(&grid).isEmpty()) << layoutFaults(&grid).join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(grid.columnWidth(2), grid.columnWidth(0));
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutCheck, ::testing::Values(QSize(1366, 768), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

} // namespace
