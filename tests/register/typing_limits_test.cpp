// Every bound text field of every data-entry window (one-line and
// multi-line), found by walking the window's widgets for the fields its
// binder marked, against the width of
// its column read from the database's own metadata: a stored value as long
// as its column is loaded whole, the field's typing limit is the column's
// width (and holds against one more typed character), and the value saved
// from the window and read back is the value that was stored.

#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/FileStorageManager.h"
#include "filings/forms/FormsHooks.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TdlgMod69.h"
#include "filings/forms/TdlgMod69Reg.h"
#include "filings/forms/TdlgMod69_Deleganti.h"
#include "filings/forms/TdlgMod69_QB.h"
#include "filings/forms/TdlgMod69_QC.h"
#include "filings/forms/TdlgMod69_QD.h"
#include "filings/forms/TdlgModF23.h"
#include "filings/forms/TdlgModF23Tributi.h"
#include "filings/forms/TdlgModRR.h"
#include "filings/forms/TdlgModRRItems.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/TdlgPlichiMUI_XML.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contracts/editor/TdlgContratti.h"
#include "register/contracts/editor/TdlgContrattiSoggetti.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgBanche.h"
#include "register/registry/TdlgPrivati.h"
#include "register/registry/TdlgSegretari.h"
#include "register/registry/TdlgTipAllegati.h"
#include "register/registry/TdlgUffici.h"
#include "register/widgets/TypingLimit.h"
#include "support/Typing.h"
#include "contratti_editor_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace qrv;

namespace {

// Typing limits that a form's own rule keeps below their column's width:
// the code of a request act has 11 characters in a column of 16; the
// envelope takes a contract number of 7 characters and a second number of
// 5, so the contract editor lets no longer one be typed.
const QMap<QString, int> kShorterLimits{{QStringLiteral("PLICHI_MUI.I_CODICE_ATTO_RICHIESTA"), 11},
                                        {QStringLiteral("CONTRATTI.NUMERO_CONTRATTO"), 7},
                                        {QStringLiteral("CONTRATTI.MUI_REPERTORIO_N2"), 5}};

// The width in characters of a text column of a table, read from the
// database's metadata; 0 for a column that is not text or not of the table.
int columnWidth(const QString& table, const QString& field)
{
    const QVariant w = test::scalar(
        QStringLiteral("select F.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS RF "
                       "join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                       "where RF.RDB$RELATION_NAME = :T and RF.RDB$FIELD_NAME = :F and F.RDB$FIELD_TYPE in (14, 37)"),
        {{"T", table}, {"F", field}});
    return w.isNull() ? 0 : w.toInt();
}

// A bound one-line or multi-line edit.
struct BoundEdit {
    QWidget* edit;
    QString field;
    int width;

    QString text() const
    {
        if (auto* p = qobject_cast<QPlainTextEdit*>(edit))
            return p->toPlainText();
        return static_cast<QLineEdit*>(edit)->text();
    }
    bool isReadOnly() const
    {
        if (auto* p = qobject_cast<QPlainTextEdit*>(edit))
            return p->isReadOnly();
        return static_cast<QLineEdit*>(edit)->isReadOnly();
    }
};

// The window's one-line and multi-line edits bound to text columns of the
// table it edits.
QList<BoundEdit> boundEdits(QWidget& window, const QString& table)
{
    QList<BoundEdit> out;
    QList<QWidget*> edits;
    for (QLineEdit* e : window.findChildren<QLineEdit*>())
        edits << e;
    for (QPlainTextEdit* e : window.findChildren<QPlainTextEdit*>())
        edits << e;
    for (QWidget* e : edits) {
        const QString field = e->property(db::kBoundFieldProperty).toString();
        if (field.isEmpty() || e->property(db::kBoundTableProperty).toString() != table.toUpper())
            continue;
        if (const int w = columnWidth(table.toUpper(), field); w > 0)
            out.append({e, field, w});
    }
    return out;
}

// A value as long as the column, different for every field, in capitals
// (what the fields' own input would give).
QString fullValue(const QString& field, int width)
{
    QString v = field.left(3) + QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    while (v.size() < width)
        v += v;
    return v.left(width);
}

void typeAtEnd(QWidget* e, const QString& text)
{
    e->setFocus();
    if (auto* p = qobject_cast<QPlainTextEdit*>(e))
        p->moveCursor(QTextCursor::End);
    else
        static_cast<QLineEdit*>(e)->end(false);
    test::typeKeys(e, text);
}

// One data-entry window: how it is built on its data set, how the row is
// prepared (a new row appended, or a stored one put in edit), how the
// window loads the row into its fields and stores them back.
struct Window {
    const char* name;
    std::function<db::DataSet*()> dataSet;
    std::function<std::unique_ptr<QDialog>(db::DataSet*)> make;
    std::function<void(QDialog&)> load;
    std::function<void(QDialog&)> store;
    bool editStored = false;  // the window edits a stored row instead of a new one
};

template <class D>
Window window(const char* name, std::function<db::DataSet*()> ds, bool editStored = false)
{
    return {name, std::move(ds),
            [](db::DataSet* d) -> std::unique_ptr<QDialog> { return std::make_unique<D>(d); },
            [](QDialog& w) { static_cast<D&>(w).LoadRecord(); },
            [](QDialog& w) { static_cast<D&>(w).StoreRecord(); }, editStored};
}

template <class D>
Window windowOwnData(const char* name, std::function<db::DataSet*()> ds, std::function<void(D&)> load,
                     bool editStored = false)
{
    return {name, std::move(ds), [](db::DataSet*) -> std::unique_ptr<QDialog> { return std::make_unique<D>(); },
            [load](QDialog& w) { load(static_cast<D&>(w)); }, [](QDialog& w) { static_cast<D&>(w).StoreRecord(); },
            editStored};
}

void reopen(db::DataSet* ds)
{
    ds->close();
    ds->open();
}

class TypingLimits : public test::EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        InstallFormsHooks();
        LocalSettings.Directory.FileTempDir = env.folder();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
    }
    void TearDown() override
    {
        if (dm->FileStorage->FSInTrans > 0)
            dm->FileStorage->RollbackTrans();
        EditorTest::TearDown();
    }

    // Loads a full-width value into every bound text field of the window,
    // saves through the window and reads the row back.
    void roundTrip(const Window& w)
    {
        SCOPED_TRACE(w.name);
        db::DataSet* ds = w.dataSet();
        ASSERT_NE(ds, nullptr);
        if (!ds->isActive())
            ds->open();
        if (w.editStored)
            ds->edit();
        else
            ds->append();
        std::unique_ptr<QDialog> dlg = w.make(ds);
        w.load(*dlg);  // some windows bind their fields on the first load
        const QString table = ds->tableName().toUpper();
        const QList<BoundEdit> edits = boundEdits(*dlg, table);
        ASSERT_FALSE(edits.isEmpty()) << "no bound text field found";
        for (const BoundEdit& b : edits)
            if (!ds->isLookupField(b.field))
                ds->setValue(b.field, fullValue(b.field, b.width));
        w.load(*dlg);
        for (const BoundEdit& b : edits) {
            if (ds->isLookupField(b.field))
                continue;
            SCOPED_TRACE(b.field.toStdString());
            const QString value = fullValue(b.field, b.width);
            EXPECT_EQ(b.text(), value) << "a loaded value is cut";
            if (b.isReadOnly())
                continue;
            const QVariant limit = b.edit->property(kTypingLimitProperty);
            ASSERT_TRUE(limit.isValid()) << "the field has no typing limit";
            EXPECT_EQ(limit.toInt(), kShorterLimits.value(table + QLatin1Char('.') + b.field, b.width))
                << "the typing limit is not the column's width";
            if (qobject_cast<QPlainTextEdit*>(b.edit))
                ++multiLine;
            typeAtEnd(b.edit, QStringLiteral("Z"));
            EXPECT_EQ(b.text(), value) << "typing went past the limit";
        }
        w.store(*dlg);
        const QVariant key = ds->value(ds->keyField());
        ds->post();
        dm->Transaction.commitRetaining();
        for (const BoundEdit& b : edits) {
            if (ds->isLookupField(b.field))
                continue;
            SCOPED_TRACE(b.field.toStdString());
            EXPECT_EQ(test::scalar(QStringLiteral("select %1 from %2 where %3 = :K").arg(b.field, table, ds->keyField()),
                                   {{"K", key}})
                          .toString(),
                      fullValue(b.field, b.width));
        }
        ++windows;
    }

    int windows = 0;
    int multiLine = 0;  // multi-line edits whose limit was tried
};

TEST_F(TypingLimits, EveryBoundFieldOfEveryWindowKeepsAValueAsLongAsItsColumn)
{
    // The fixture's office took its key by hand.
    test::scalar(QStringLiteral("select gen_id(GEN_UFFICI_ID, 100) from RDB$DATABASE"));
    // The registries.
    for (const Window& w :
         {window<TdlgPrivati>("TdlgPrivati", [] { return dm->IBttPrivati; }),
          window<TdlgAziende>("TdlgAziende", [] { return dm->IBttAziende; }),
          window<TdlgSegretari>("TdlgSegretari", [] { return dm->IBttSegretari; }),
          window<TdlgUffici>("TdlgUffici", [] { return dm->IBttUffici; }),
          window<TdlgBanche>("TdlgBanche", [] { return dm->IBttBanche; }),
          window<TdlgTipAllegati>("TdlgTipAllegati", [] { return dm->IBttTipAllegati; })})
        roundTrip(w);

    // The contract editor on a stored contract, then the windows of its
    // details under it.
    test::ContrattoRow r;
    r.numero = QStringLiteral("1");
    r.ufficio = 1;
    const int contratto = editContratto(r);
    roundTrip(windowOwnData<TdlgContratti>(
        "TdlgContratti", [] { return dm->ContrattiDataSet(); }, [](TdlgContratti& d) { d.LoadRecord(); }, true));
    ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    for (db::DataSet* d : {ContrattiSoggettiDataSet(), ContrattiAllegatiDataSet(), Mod69DataSet(), ModF23DataSet()})
        reopen(d);
    roundTrip(window<TdlgContrattiSoggetti>("TdlgContrattiSoggetti", [] { return ContrattiSoggettiDataSet(); }));
    roundTrip(window<TdlgAttach>("TdlgAttach", [] { return ContrattiAllegatiDataSet(); }));

    roundTrip(window<TdlgMod69>("TdlgMod69", [] { return Mod69DataSet(); }));
    roundTrip(window<TdlgMod69Reg>("TdlgMod69Reg", [] { return Mod69DataSet(); }, true));
    for (db::DataSet* d : {Mod69QBDataSet(), Mod69QCDataSet(), Mod69QDDataSet(), Mod69DelegantiDataSet()})
        reopen(d);
    roundTrip(window<TdlgMod69_QB>("TdlgMod69_QB", [] { return Mod69QBDataSet(); }));
    roundTrip(window<TdlgMod69_QC>("TdlgMod69_QC", [] { return Mod69QCDataSet(); }));
    roundTrip(window<TdlgMod69_QD>("TdlgMod69_QD", [] { return Mod69QDDataSet(); }));
    roundTrip(window<TdlgMod69_Deleganti>("TdlgMod69_Deleganti", [] { return Mod69DelegantiDataSet(); }));

    roundTrip(window<TdlgModF23>("TdlgModF23", [] { return ModF23DataSet(); }));
    reopen(ModF23TributiDataSet());
    roundTrip(window<TdlgModF23Tributi>("TdlgModF23Tributi", [] { return ModF23TributiDataSet(); }));

    // (The M.U.I. deal group, deal and tax line dialogs have no text field:
    // codes are chosen from lists, amounts are numbers.)

    // The registration forms RR and the M.U.I. envelope.
    ASSERT_TRUE(ModRROpen(QString(), 0, 0));
    roundTrip(window<TdlgModRR>("TdlgModRR", [] { return ModRRDataSet(); }));
    reopen(ModRRItemsDataSet());
    roundTrip(window<TdlgModRRItems>("TdlgModRRItems", [] { return ModRRItemsDataSet(); }));
    ASSERT_TRUE(PlichiMUIOpen(QString(), 0, 0));
    roundTrip(windowOwnData<TdlgPlichiMUI_XML>("TdlgPlichiMUI_XML", [] { return PlicoMUIDataSet(); },
                                               [](TdlgPlichiMUI_XML& d) { d.PrepareShow(); }));
    EXPECT_EQ(windows, 20);
    // The envelope's note is the one multi-line edit on a text column.
    EXPECT_EQ(multiLine, 1);
}

// The contract editor takes the numbers the envelope can carry: typing
// stops at 7 characters for the number and 5 for the second number, and a
// multi-line note stops at its column's width also when a text is pasted.
TEST_F(TypingLimits, TypingStopsAtWhatTheFieldCanCarry)
{
    test::ContrattoRow r;
    r.numero = QStringLiteral("1");
    r.ufficio = 1;
    editContratto(r);
    TdlgContratti& d = show();
    struct Case {
        QLineEdit* edit;
        int limit;
    };
    for (const Case& c : {Case{d.eNumero, 7}, Case{d.eRep2, 5}}) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        c.edit->clear();
        typeAtEnd(c.edit, QStringLiteral("123456789"));
        EXPECT_EQ(c.edit->text(), QStringLiteral("123456789").left(c.limit));
    }

    QPlainTextEdit note;
    LimitTyping(&note, 10);
    const QString stored = QStringLiteral("0123456789ABCDEF");
    note.setPlainText(stored);
    EXPECT_EQ(note.toPlainText(), stored) << "a loaded value is cut";
    typeAtEnd(&note, QStringLiteral("Z"));
    EXPECT_EQ(note.toPlainText(), stored);
    // Shortened by the user, it takes characters again up to the limit.
    note.setPlainText(QString());
    typeAtEnd(&note, QStringLiteral("01234"));
    note.insertPlainText(QStringLiteral("56789XYZ"));  // a paste past the limit
    EXPECT_EQ(note.toPlainText(), QStringLiteral("01234"));
    typeAtEnd(&note, QStringLiteral("abcdefgh"));
    EXPECT_EQ(note.toPlainText(), QStringLiteral("01234abcde"));
}

} // namespace
