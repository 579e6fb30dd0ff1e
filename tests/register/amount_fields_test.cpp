// The amount fields of the register's windows read what users type alike:
// the new-contract wizard's four amounts, the contract editor's taxable
// value, and the M.U.I. deal group, deal and tax line of a contract. A dot
// that cannot separate thousands is the decimal comma ("1234.56" is
// 1234.56, never 123.456,00), a text that is no amount is refused with
// "Campo <caption>: importo non valido" and the window does not go on, and
// a value loaded and left without typing is stored back whole (no value
// included). Each text is typed through the window's own field, on a real
// database.

#include "contratti_editor_fixture.h"
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "register/mui/MuiGruppiNegoziPage.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"
#include "register/mui/TdlgMUINegozi.h"
#include "register/mui/TdlgMUINegoziTass.h"
#include "register/widgets/NullableDateEdit.h"
#include "support/AmountFields.h"

#include <QPushButton>
#include <QStackedWidget>

using namespace qrv;
using test::AmountField;
using test::AmountRun;
using test::kLoadedAmount;
using test::TypedAmount;

namespace {

// The statement has to name its key :I, the one parameter bound here.
QVariant stored(const QString& sql, int id) { return test::scalar(sql, {{"I", id}}); }

class AmountFields : public test::EditorTest {
protected:
    template <class D>
    void script(std::function<int(D&)> f)
    {
        // The function is copied in because it runs later, when the dialog opens. The cast to a
        // reference throws if another dialog than the expected one turns up, so a wrong window
        // can't pass unnoticed.
        env.ui.dialogScripts.push_back([f](QDialog& d) { return f(dynamic_cast<D&>(d)); });
    }
    QString said() const { return env.ui.texts().join(QLatin1Char('\n')); }

    // The wizard on its tables, every amount loaded; the field on page
    // 0 or 1 typed, then "Avanti".
    template <class Field>
    AmountField wizard(const char* caption, Field* TdlgContrattiWizard::*field, const char* column, int page)
    {
        // Captured by value because the function is kept in the returned field and called after
        // wizard() has ended; references to its parameters would be dangling by then.
        const auto run = [=, this](const TypedAmount& t) {
            InitWizard(ContrattiWizard(), 2025, QStringLiteral("12"));
            // All four amounts are loaded, not just the one under test, so that an empty neighbour
            // is not what holds the page back.
            for (const char* c : {"IMPONIBILE_CONTRATTO", "NEGOZIO_IMPONIBILE_REGISTRO", "REGISTRO_IMPORTO",
                                  "BOLLO_IMPORTO"})
                ContrattiWizard().contratto[QLatin1String(c)] = kLoadedAmount;
            TdlgContrattiWizard w(ContrattiWizard());
            w.LoadFromTables();
            w.ShowWizardStep(0);
            w.eDataContratto->setDate(QDate(2025, 4, 7));
            // Page 1 is reached through the button, as a user would, so the date has to be filled
            // in before.
            if (page == 1)
                w.bAvanti->click();
            EXPECT_EQ(w.pages->currentIndex(), page);
            // Cleared only now, so that the texts collected belong to the typed amount and not to
            // the way here.
            env.ui.clear();
            AmountRun r;
            r.shown = test::enterAmount(w.*field, t);
            w.bAvanti->click();
            // Going on is judged by the page shown: a refused text leaves the index at page.
            r.wentOn = w.pages->currentIndex() == page + 1;
            r.said = said();
            // Has to be read before the wizard's shared data is emptied on the next line.
            r.stored = ContrattiWizard().contratto.value(QLatin1String(column));
            ContrattiWizard() = {};
            return r;
        };
        return {"TdlgContrattiWizard", caption, 0, 999999999999.99, false, nullptr, run};
    }

    // A draft contract with its taxable value loaded, saved from the editor.
    AmountField contractEditor()
    {
        const auto run = [this](const TypedAmount& t) {
            test::ContrattoRow row;
            // Each run adds a contract, and the counter gives each its own number.
            row.numero = QString::number(++numero_);
            row.ufficio = 1;
            row.data = QDate(2024, 3, 1);
            const int id = editContratto(row, {{"IMPONIBILE_CONTRATTO", kLoadedAmount}});
            TdlgContratti& e = show();
            env.ui.clear();
            AmountRun r;
            r.shown = test::enterAmount(e.eImponibile, t);
            r.wentOn = e.Salva();
            r.said = said();
            // Read from the table and not from the dataset, so the whole way from the typed text
            // to the stored column is covered. After a refusal it is the loaded value that should
            // still be there.
            r.stored = stored("select IMPONIBILE_CONTRATTO from CONTRATTI where CONTRATTO_ID = :I", id);
            // The window goes first, then the dataset it was working on. A refused save can leave
            // the dataset in edit, and it has to be out of it before the next text opens another
            // contract.
            editor.reset();
            if (ds().isEditing())
                ds().cancel();
            return r;
        };
        return {"TdlgContratti", "IMPONIBILE", -1e12, 1e12, false, nullptr, run};
    }

    int numero_ = 0;
};

// A telematic contract in the editor's multi-group view with one group, one
// deal with a dante causa and one tax line, every amount loaded.
class MuiAmountFields : public AmountFields {
protected:
    void SetUp() override
    {
        AmountFields::SetUp();
        const int ente = test::insertSoggetto("ENTE", "COMUNE DI SIENA", {{"COD_FIS", "00050800523"}});
        contratto_ = editContratto(test::readyRow(), test::secretaryOf(segretario));
        // The statements below write to the tables directly, so the edit that is open on the
        // contract is dropped first; ContrattiOpenByID later reads the finished rows.
        ds().cancel();
        test::linkContrattoSoggetto(contratto_, ente);
        const auto exec = [](const char* sql, const QVariantMap& p) { db::Query::exec(dm->Database, dm->Transaction, sql, p); };
        exec("update CONTRATTI set FLAG_MUI_GRUPPI_NEGOZI = 'S', MUI_ATTO_DESCR_C128T = 'ATTO PUBBLICO AMMINISTRATIVO' "
             "where CONTRATTO_ID = :C",
             {{"C", contratto_}});
        // The id is drawn before the insert because the deal needs it as its parent key; the
        // deal's and tax line's ids are drawn ahead in the same way.
        gruppo_ = nextId("GEN_MUI_GRUPPI_NEGOZI_ID");
        exec("insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR, VALORE_COMPLESSIVO) "
             "values (:G, :C, 1, :V)",
             {{"G", gruppo_}, {"C", contratto_}, {"V", kLoadedAmount}});
        negozio_ = nextId("GEN_MUI_NEGOZI_ID");
        exec("insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID, CODICE_NEGOZIO, IMPONIBILE_REGISTRO, "
             "IPONIBILE_IPOCATASTALE, ESENTE, SOGG_IVA, SOSPESO) values (:N, :G, '7003', :V, :V, 'N', 'N', 'N')",
             {{"N", negozio_}, {"G", gruppo_}, {"V", kLoadedAmount}});
        // The dante causa refers to the row linking party and contract, not to the party itself,
        // so the link has to exist by now.
        const int dante = test::scalar("select CONTRATTO_SOGGETTO_ID from CONTRATTI_SOGGETTI where CONTRATTO_ID = :C",
                                       {{"C", contratto_}})
                              .toInt();
        exec("insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, TIPO_DA, MUI_NEGOZIO_ID, CONTRATTO_SOGGETTO_ID) "
             "values (gen_id(GEN_MUI_NEGOZI_DA_ID, 1), 'D', :N, :S)",
             {{"N", negozio_}, {"S", dante}});
        tassa_ = nextId("GEN_MUI_NEGOZI_TASS_ID");
        exec("insert into MUI_NEGOZI_TASS (MUI_NEGOZI_TASS_ID, MUI_NEGOZIO_ID, CODICE_TRIBUTO, ALIQUOTA, IMPOSTA) "
             "values (:T, :N, '9814', :V, :V)",
             {{"T", tassa_}, {"N", negozio_}, {"V", kLoadedAmount}});
        // Commits the rows, so that leaving a dialog with "Annulla" can't take them away, and
        // keeps the transaction usable for what follows.
        dm->Transaction.commitRetaining();
        EXPECT_TRUE(dm->ContrattiOpenByID(contratto_));
        ds().edit();
        TdlgContratti& e = show();
        e.resize(1180, 820);
        e.SelectSection(Section::RegLiq);
        // Confirms that the flag set above has brought up the multi-group view, which the runs
        // below start from.
        EXPECT_TRUE(e.pgRegLiq->MultiGroupView());
    }
    static int nextId(const char* generator)
    {
        // gen_id with step 1 advances the generator and returns its new value; RDB$DATABASE is
        // Firebird's table of one row. The generator's name is put into the text because a name
        // can't be bound as a parameter.
        return test::scalar(QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(generator))).toInt();
    }

    // The group dialog opened on the group; inside runs what the test
    // gives, then the dialog is left with "Annulla" (what its children
    // posted goes back with it) unless inside saved it.
    void inGroup(const std::function<void(TdlgMUIGruppiNegozi&)>& inside)
    {
        script<TdlgMUIGruppiNegozi>([=, this](TdlgMUIGruppiNegozi& g) {
            g.show();
            inside(g);
            // A dialog already accepted by inside keeps its result; calling reject on it would
            // turn that into a cancel.
            if (g.result() != QDialog::Accepted)
                g.reject();
            return g.result();
        });
        // This call opens the dialog, so the script has to be queued before it.
        editor->pgRegLiq->ModificaGruppo();
    }
    void inDeal(TdlgMUIGruppiNegozi& g, const std::function<void(TdlgMUINegozi&)>& inside)
    {
        // Queued while the group dialog is already up, from within its own script, so scripts are
        // consumed in the order in which the windows open: group, deal, tax line.
        script<TdlgMUINegozi>([=](TdlgMUINegozi& n) {
            n.show();
            inside(n);
            if (n.result() != QDialog::Accepted)
                n.reject();
            return n.result();
        });
        g.ModificaNegozio();
    }

    AmountField group()
    {
        const auto run = [this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            inGroup([&](TdlgMUIGruppiNegozi& g) {
                r.shown = test::enterAmount(g.eValore, t);
                r.wentOn = g.CheckGruppo();
            });
            r.said = said();
            const QString sql = "select VALORE_COMPLESSIVO from MUI_GRUPPI_NEGOZI where MUI_GRUPPI_NEGOZI_ID = :I";
            // Read once the group dialog is closed, since its own value stays in the table, unlike
            // those of the deal and the tax line. That is why it has to be put back by hand.
            r.stored = stored(sql, gruppo_);
            // The next text starts from the loaded value again.
            db::Query::exec(dm->Database, dm->Transaction,
                            "update MUI_GRUPPI_NEGOZI set VALORE_COMPLESSIVO = :V where MUI_GRUPPI_NEGOZI_ID = :I",
                            {{"V", kLoadedAmount}, {"I", gruppo_}});
            // The update above went past the dataset, which would otherwise still show the
            // previous text's value.
            MuiGruppiNegoziDataSet()->refresh();
            return r;
        };
        return {"TdlgMUIGruppiNegozi", "VALORE", -1e12, 1e12, false, nullptr, run};
    }

    template <class Field>
    AmountField deal(const char* caption, Field* TdlgMUINegozi::*field, const char* column)
    {
        const auto run = [=, this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            inGroup([&](TdlgMUIGruppiNegozi& g) {
                inDeal(g, [&](TdlgMUINegozi& n) {
                    r.shown = test::enterAmount(n.*field, t);
                    r.wentOn = n.CheckNegozio();
                });
                // Read while the group dialog is still open: leaving it with "Annulla" takes back
                // what the deal posted. The same rollback restores the loaded value for the next
                // text.
                r.stored = stored(QStringLiteral("select %1 from MUI_NEGOZI where MUI_NEGOZIO_ID = :I").arg(QLatin1String(column)),
                                  negozio_);
            });
            r.said = said();
            return r;
        };
        return {"TdlgMUINegozi", caption, -1e12, 1e12, false, nullptr, run};
    }

    template <class Field>
    AmountField tax(const char* caption, Field* TdlgMUINegoziTass::*field, const char* column, bool percent)
    {
        const auto run = [=, this](const TypedAmount& t) {
            AmountRun r;
            env.ui.clear();
            inGroup([&](TdlgMUIGruppiNegozi& g) {
                inDeal(g, [&](TdlgMUINegozi& n) {
                    // Capturing by reference works here because ModificaTributo runs the script
                    // before this block ends.
                    script<TdlgMUINegoziTass>([&](TdlgMUINegoziTass& d) {
                        d.show();
                        r.shown = test::enterAmount(d.*field, t);
                        r.wentOn = d.CheckTributo();
                        // Only a refused amount needs the cancel; otherwise the result is returned
                        // as CheckTributo left it.
                        if (!r.wentOn)
                            d.reject();
                        return d.result();
                    });
                    n.ModificaTributo();
                    // Read before the deal and the group are cancelled around it, for the same
                    // reason as in deal().
                    r.stored = stored(
                        QStringLiteral("select %1 from MUI_NEGOZI_TASS where MUI_NEGOZI_TASS_ID = :I").arg(QLatin1String(column)),
                        tassa_);
                });
            });
            r.said = said();
            return r;
        };
        // The rate is a percentage and runs from 0 to 100. The tax amount has the wide range of
        // the other M.U.I. amounts and, alone among these fields, its own message for being
        // required.
        if (percent)
            return {"TdlgMUINegoziTass", caption, 0, 100, true, nullptr, run};
        return {"TdlgMUINegoziTass", caption, -1e12, 1e12, false, "IMPORTO campo obligatorio", run};
    }

    int contratto_ = 0, gruppo_ = 0, negozio_ = 0, tassa_ = 0;
};

} // namespace

TEST_F(AmountFields, WizardAndContractEditor)
{
    // Building the list opens no window; each entry only holds the function that does, to be
    // called for each text. The number at the end is the wizard page on which the field stands.
    const AmountField fields[] = {
        wizard("IMPONIBILE CONTRATTO", &TdlgContrattiWizard::eImponibile, "IMPONIBILE_CONTRATTO", 0),
        wizard("IMPONIBILE NEGOZIO", &TdlgContrattiWizard::eImponibileNegozio, "NEGOZIO_IMPONIBILE_REGISTRO", 1),
        wizard("IMPORTO IMPOSTA DI REGISTRO", &TdlgContrattiWizard::eRegistroImporto, "REGISTRO_IMPORTO", 1),
        wizard("IMPORTO IMPOSTA DI BOLLO", &TdlgContrattiWizard::eBolloImporto, "BOLLO_IMPORTO", 1),
        contractEditor(),
    };
    for (const AmountField& f : fields)
        test::checkAmountField(f);
}

// A contract without a taxable value: the field shows nothing, and left
// without typing it stores nothing, not 0.
TEST_F(AmountFields, NoAmountLoadedStaysNoAmount)
{
    test::ContrattoRow row;
    row.numero = QStringLiteral("900");
    row.ufficio = 1;
    row.data = QDate(2024, 3, 1);
    // No taxable value is passed, so the column is null from the start.
    const int id = editContratto(row);
    TdlgContratti& e = show();
    // The null text means that nothing is typed: the field is only entered and left.
    EXPECT_EQ(test::enterAmount(e.eImponibile, {nullptr, std::nullopt}).toStdString(), "");
    EXPECT_TRUE(e.Salva()) << said().toStdString();
    const QVariant v = stored("select IMPONIBILE_CONTRATTO from CONTRATTI where CONTRATTO_ID = :I", id);
    EXPECT_TRUE(v.isNull()) << v.toDouble();
}

TEST_F(MuiAmountFields, DealGroupDealAndTaxLine)
{
    // All five entries work on the same group, deal and tax line, which holds because each run
    // leaves the loaded values in place for the next.
    const AmountField fields[] = {
        group(),
        deal("IMPONIBILE REGISTRO", &TdlgMUINegozi::eImponibileRegistro, "IMPONIBILE_REGISTRO"),
        deal("IMPONIBILE IPOCATASTALE", &TdlgMUINegozi::eImponibileIpocatastale, "IPONIBILE_IPOCATASTALE"),
        tax("ALIQUOTA", &TdlgMUINegoziTass::eAliquota, "ALIQUOTA", true),
        tax("IMPORTO", &TdlgMUINegoziTass::eImposta, "IMPOSTA", false),
    };
    for (const AmountField& f : fields)
        test::checkAmountField(f);
}
