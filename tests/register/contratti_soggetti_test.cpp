// The parties of a contract on a real database: the two-stage checks and
// their texts, the party picker's copy of residence and legal
// representative, "Stato civile:" following the kind of party, and a party
// added to the registry from the dialog that lives and dies with the
// contract edit.

#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/PickerDialog.h"
#include "register/registry/TdlgAziende.h"
#include "register/registry/TdlgPrivati.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/TdlgContrattiSoggetti.h"
#include "contratti_fixture.h"
#include "support/TdmEnv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

QVariant scalar(const QString& sql, const QVariantMap& params = {})
{
    // Reads through the transaction of dm, so it also sees changes not yet committed. To check
    // what has really been stored, a second connection is needed, as in the last test.
    return db::Query::scalar(dm->Database, dm->Transaction, sql, params);
}

// Chooses by the code kept as item data, not by the visible text. An unknown code makes findData
// return -1, which clears the selection, so a mistyped code shows up only in a later check.
void choose(QComboBox* combo, const char* code) { combo->setCurrentIndex(combo->findData(QString::fromLatin1(code))); }

// A party-picker script choosing the party with that RAG_SOC.
std::function<int(QDialog&)> pickSoggetto(const QString& ragSoc)
{
    // Captures by value because the script runs later, when the picker opens and the caller's text
    // may be gone. The cast is unchecked: the script must be queued so that a PickerDialog is the
    // next dialog to open.
    return [=](QDialog& d) {
        auto& p = static_cast<PickerDialog&>(d);
        p.edSearch->setText(ragSoc);
        p.OpenDataset();
        db::DataSet& ds = p.list();
        const int f = ds.fieldIndex(QStringLiteral("RAG_SOC"));
        // The search may list other parties too, so the row is chosen by its exact name. If none
        // matches, the current row stays as it was and the button below is still clicked.
        for (int r = 0; r < p.RowCount(); ++r)
            if (ds.valueAt(r, f).toString() == ragSoc)
                p.SetCurrentRow(r);
        p.bSeleziona->click();
        return d.result();
    };
}

// Each message line brings its own leading "\r", so together with the one at the end here a blank
// line separates the heading from the first message.
const QString kHeading = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r");

class ContrattiSoggetti : public ::testing::Test {
protected:
    ContrattiSoggetti()
    {
        // The login comes before the tables are opened. The contract and the two parties are then
        // inserted and committed, and only after that are the data sets opened on them.
        env.loginAs(QStringLiteral("A"));
        dm->OpenTables();
        contratto = test::insertContratto({});
        azienda = test::insertSoggetto(
            "AZIENDA", "EDILNORD SRL",
            {{"PIVA", "01234567890"}, {"INDIRIZZO_RESID", "VIA DEL PORTO"}, {"NUMERO_CIVICO_RESID", "4"},
             {"CITTA_RESID", "LIVORNO"}, {"CAP_RESID", "57100"}, {"PROV_RESID", "LI"}, {"RP_COGN", "BIANCHI"},
             {"RP_NOME", "ANNA"}, {"RP_CODFIS", "BNCNNA70A41E625X"}, {"TIPO_DOMICILIO", "1"}});
        privato = test::insertSoggetto(
            "PRIVATO", "VERDI",
            {{"NOME", "LUCA"}, {"COD_FIS", "VRDLCU80A01H501U"}, {"INDIRIZZO_RESID", "VIA ROMA"},
             {"NUMERO_CIVICO_RESID", "12"}, {"CITTA_RESID", "GROSSETO"}, {"CAP_RESID", "58100"},
             {"PROV_RESID", "GR"}, {"STATO_CIVILE", "S"}, {"TIPO_DOMICILIO", "0"}});
        // Commits the starting rows, so that the rollback in the destructor or in a cancelled
        // contract edit can't remove them and a second connection can see them.
        dm->Transaction.commitRetaining();
        // EXPECT is used because the fatal ASSERT macros can't be used in a constructor. The
        // contract must be open before the parties, since new party rows are stored under it.
        EXPECT_TRUE(dm->ContrattiOpenByID(contratto));
        parties = ContrattiSoggettiDataSet();
        parties->open();
    }
    // The destructor body runs before the members are destroyed, so env and its database
    // connection still exist when the open changes are rolled back.
    ~ContrattiSoggetti() override { dm->Transaction.rollbackRetaining(); }

    // The table name is put into the text because a name can't be bound as a parameter; callers
    // pass only fixed names.
    int count(const char* table) { return scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt(); }

    test::TdmEnv env;
    int contratto = 0;
    int azienda = 0;
    int privato = 0;
    db::DataSet* parties = nullptr;
};

} // namespace

// The hard list names what blocks saving, the soft list what the user may confirm. The soft lines
// appear only when no hard line is left and the kind is "AZIENDA". These checks work on a plain
// map and need no database.
TEST(ContrattiSoggettiChecks, TwoStages)
{
    const QVariantMap residence{{"INDIRIZZO_RESID", "VIA ROMA"}, {"NUMERO_CIVICO_RESID", "1"},
                                {"CITTA_RESID", "PISA"}, {"CAP_RESID", "56100"}, {"PROV_RESID", "PI"}};
    const auto with = [&](QVariantMap more) {
        QVariantMap row = residence;
        // A key given in the case replaces the one of the complete residence: a CAP of three
        // blanks overrides "56100" and must be reported as missing.
        row.insert(more);
        return row;
    };
    const QStringList allHard = {"SOGGETTO campo obligatorio",
                                 "INDIRIZZO DI RESIDENZA campo obligatorio",
                                 "NUMERO CIVICO DI RESIDENZA campo obligatorio",
                                 "CITTA DI RESIDENZA campo obligatorio",
                                 "CAP DI RESIDENZA campo obligatorio",
                                 "PROVINCIA DI RESIDENZA campo obligatorio"};
    const QStringList allSoft = {"COGNOME RAPPRESENTANTE LEGALE campo obligatorio",
                                 "NOME RAPPRESENTANTE LEGALE campo obligatorio",
                                 "CODICE FISCALE RAPPRESENTANTE LEGALE campo obligatorio"};
    struct Case {
        const char* name;
        QVariantMap row;
        QStringList hard;
        QStringList soft;
    };
    // A SOGGETTO_ID of 0 counts as no party. In that case the missing representative isn't
    // mentioned, because hard lines come first. A row without any kind is treated like a person.
    // With only RP_COGN given, the first soft line goes and mid(1) leaves the other two.
    const std::vector<Case> cases = {
        {"empty row: every hard line, in order", {}, allHard, {}},
        {"company without party id and representative: hard only",
         {{"SOGGETTO_ID", 0}, {"LK_SOGGETTO_TIPO", "AZIENDA"}}, allHard, {}},
        {"blank texts count as missing",
         with({{"SOGGETTO_ID", 5}, {"CAP_RESID", "   "}, {"LK_SOGGETTO_TIPO", "PRIVATO"}}),
         {"CAP DI RESIDENZA campo obligatorio"}, {}},
        {"complete person", with({{"SOGGETTO_ID", 5}, {"LK_SOGGETTO_TIPO", "PRIVATO"}}), {}, {}},
        {"person without representative is never asked", with({{"SOGGETTO_ID", 5}}), {}, {}},
        {"company without representative", with({{"SOGGETTO_ID", 5}, {"LK_SOGGETTO_TIPO", "AZIENDA"}}), {},
         allSoft},
        {"company with part of the representative",
         with({{"SOGGETTO_ID", 5}, {"LK_SOGGETTO_TIPO", "AZIENDA"}, {"RP_COGN", "BIANCHI"}}), {},
         allSoft.mid(1)},
        {"complete company",
         with({{"SOGGETTO_ID", 5}, {"LK_SOGGETTO_TIPO", "AZIENDA"}, {"RP_COGN", "B"}, {"RP_NOME", "A"},
               {"RP_CODFIS", "X"}}),
         {}, {}},
    };
    for (const Case& c : cases) {
        const ContrattiSoggettiChecks checks = CheckContrattiSoggetti(c.row);
        EXPECT_EQ(checks.hard, c.hard) << c.name;
        EXPECT_EQ(checks.soft, c.soft) << c.name;
    }
    // An empty kind belongs to a new row whose party isn't chosen yet; the field is shown then,
    // and only a company hides it.
    EXPECT_TRUE(StatoCivileVisibleFor(""));
    EXPECT_TRUE(StatoCivileVisibleFor("PRIVATO"));
    EXPECT_FALSE(StatoCivileVisibleFor("AZIENDA"));
}

TEST_F(ContrattiSoggetti, MissingPartyRefusedInOneWarningThenCompanySavedAfterYes)
{
    AppendContrattoSoggetto(*parties);
    QString firstTitle, firstText, softText;
    // Starts at -1 so that a script that never ran can't be mistaken for one that found the dialog
    // still open, which gives 0.
    int afterHard = -1, afterNo = -1;
    // These answer the questions of the second and third save. The warning about hard lines offers
    // no choice and must use up neither of them.
    env.ui.answers = {ui::Answer::No, ui::Answer::Yes};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgContrattiSoggetti&>(d);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Dialog");
        EXPECT_EQ(dlg.pages->tabText(0), "Soggetto privato o azienda");
        EXPECT_EQ(dlg.bSalva->text(), "Salva && Esci");
        EXPECT_TRUE(dlg.chkPrincipale->isChecked());  // a new row is a main party
        dlg.bSalva->click();
        afterHard = d.result();
        // Copied at once, because the messages shown later replace the last one.
        firstTitle = env.ui.shown.back().title;
        firstText = env.ui.lastText();
        EXPECT_EQ(env.ui.shown.back().icon, ui::Icon::Warning);
        // Put at the front of the queue before the click: the picker opens inside this dialog, so
        // its script has to be the next one taken.
        env.ui.dialogScripts.push_front(pickSoggetto("EDILNORD SRL"));
        dlg.bSelezionaSoggetto->click();
        // The representative goes: asked, No keeps the dialog open.
        for (const char* f : {"RP_COGN", "RP_NOME", "RP_CODFIS"})
            dlg.edit(f)->clear();
        // The picker has filled the party and the residence, so the hard stage passes and only the
        // three cleared fields of the representative are left to ask about.
        dlg.bSalva->click();
        afterNo = d.result();
        softText = env.ui.lastText();
        dlg.bSalva->click();  // Yes
        return d.result();
    });
    ASSERT_TRUE(RunContrattiSoggettiDialog(*parties));
    EXPECT_EQ(afterHard, 0);
    EXPECT_EQ(firstTitle, "Attenzione");
    EXPECT_EQ(firstText, kHeading +
                             "\rSOGGETTO campo obligatorio\rINDIRIZZO DI RESIDENZA campo obligatorio"
                             "\rNUMERO CIVICO DI RESIDENZA campo obligatorio\rCITTA DI RESIDENZA campo obligatorio"
                             "\rCAP DI RESIDENZA campo obligatorio\rPROVINCIA DI RESIDENZA campo obligatorio");
    EXPECT_EQ(afterNo, 0);
    EXPECT_EQ(softText, kHeading +
                            "\rCOGNOME RAPPRESENTANTE LEGALE campo obligatorio"
                            "\rNOME RAPPRESENTANTE LEGALE campo obligatorio"
                            "\rCODICE FISCALE RAPPRESENTANTE LEGALE campo obligatorio\r\rSalvare comunque?");
    EXPECT_EQ(env.ui.shown.back().title, "Informazioni");
    // Posted under the open contract with the registry's residence.
    EXPECT_EQ(parties->state(), db::DsState::Browse);
    // The whole result is checked in one count: the row belongs to this contract and party, has
    // the residence from the registry, is a main party, and stores the cleared surname as null,
    // not as an empty text.
    EXPECT_EQ(scalar("select count(*) from CONTRATTI_SOGGETTI where CONTRATTO_ID = :C and SOGGETTO_ID = :S "
                     "and CITTA_RESID = 'LIVORNO' and RP_COGN is null and SOGGETTO_PRINCIPALE = 'S'",
                     {{"C", contratto}, {"S", azienda}})
                  .toInt(),
              1);
    EXPECT_EQ(parties->asString("LK_SOGGETTO"), "EDILNORD SRL");
}

TEST_F(ContrattiSoggetti, PickerCopiesRegistryAndStatoCivileFollowsTheKind)
{
    AppendContrattoSoggetto(*parties);
    // Each flag starts with the opposite of what is expected, so the test fails if the script is
    // never run.
    bool visibleAtStart = false, visibleCompany = true, visiblePerson = false;
    QMap<QString, QString> companyFields, personFields;
    QString companyDomicilio, personStato, personDomicilio, shownName;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgContrattiSoggetti&>(d);
        dlg.show();
        // isVisibleTo asks whether the widget would be visible with the dialog shown, so the
        // answer doesn't depend on a real window on screen.
        visibleAtStart = dlg.lblStatoCivile->isVisibleTo(&dlg);
        dlg.edit("INDIRIZZO_RESID")->setText("TYPED BEFORE");  // replaced by the copy
        env.ui.dialogScripts.push_front(pickSoggetto("EDILNORD SRL"));
        dlg.bSelezionaSoggetto->click();
        // For a company both the label and the combo box must be hidden, so one still visible is
        // enough to fail. For the person below both must be visible, hence "&&" there.
        visibleCompany = dlg.lblStatoCivile->isVisibleTo(&dlg) || dlg.cbStatoCivile->isVisibleTo(&dlg);
        for (const char* f : {"INDIRIZZO_RESID", "NUMERO_CIVICO_RESID", "CITTA_RESID", "CAP_RESID", "PROV_RESID",
                              "RP_COGN", "RP_NOME", "RP_CODFIS"})
            companyFields[f] = dlg.edit(f)->text();
        companyDomicilio = dlg.cbTipoDomicilio->currentText();
        EXPECT_EQ(dlg.edPiva->text(), "01234567890");
        EXPECT_EQ(dlg.edTipoSoggetto->text(), "AZIENDA");
        // A cancelled picker changes nothing.
        dlg.bSelezionaSoggetto->click();
        // No picker script was queued for the click above, so that picker ended without a choice
        // and the company must still be shown.
        EXPECT_EQ(dlg.edSoggetto->text(), "EDILNORD SRL");
        env.ui.dialogScripts.push_front(pickSoggetto("VERDI"));
        dlg.bSelezionaSoggetto->click();
        visiblePerson = dlg.lblStatoCivile->isVisibleTo(&dlg) && dlg.cbStatoCivile->isVisibleTo(&dlg);
        // RP_COGN is read again because the person has no representative: the "BIANCHI" left by
        // the company has to become empty.
        for (const char* f : {"INDIRIZZO_RESID", "CITTA_RESID", "RP_COGN"})
            personFields[f] = dlg.edit(f)->text();
        personStato = dlg.cbStatoCivile->currentText();
        personDomicilio = dlg.cbTipoDomicilio->currentText();
        shownName = dlg.edSoggetto->text();
        // Changed for this contract only.
        choose(dlg.cbStatoCivile, "C");
        choose(dlg.cbTipoDomicilio, "1");
        dlg.edit("INDIRIZZO_RESID")->setText("VIA NUOVA");
        // No answer is queued for this save. A person isn't asked about a representative, so no
        // question may appear.
        dlg.bSalva->click();
        return d.result();
    });
    ASSERT_TRUE(RunContrattiSoggettiDialog(*parties));
    EXPECT_TRUE(visibleAtStart);
    EXPECT_FALSE(visibleCompany);
    EXPECT_TRUE(visiblePerson);
    EXPECT_EQ(companyFields["INDIRIZZO_RESID"], "VIA DEL PORTO");
    EXPECT_EQ(companyFields["NUMERO_CIVICO_RESID"], "4");
    EXPECT_EQ(companyFields["CITTA_RESID"], "LIVORNO");
    EXPECT_EQ(companyFields["CAP_RESID"], "57100");
    EXPECT_EQ(companyFields["PROV_RESID"], "LI");
    EXPECT_EQ(companyFields["RP_COGN"], "BIANCHI");
    EXPECT_EQ(companyFields["RP_NOME"], "ANNA");
    EXPECT_EQ(companyFields["RP_CODFIS"], "BNCNNA70A41E625X");
    EXPECT_EQ(companyDomicilio, "Domicilio");
    // The person's copy replaces the company's, representative included.
    EXPECT_EQ(personFields["INDIRIZZO_RESID"], "VIA ROMA");
    EXPECT_EQ(personFields["CITTA_RESID"], "GROSSETO");
    EXPECT_EQ(personFields["RP_COGN"], "");
    EXPECT_EQ(personStato, "Separazione");
    EXPECT_EQ(personDomicilio, "Residenza");
    EXPECT_EQ(shownName, "VERDI LUCA");
    // In SQL, joining texts with a null gives null, so one missing field spoils the whole value.
    // The expected text is "C" for the civil status, "1" for the domicile and the new street.
    EXPECT_EQ(scalar("select STATO_CIVILE || TIPO_DOMICILIO || INDIRIZZO_RESID from CONTRATTI_SOGGETTI "
                     "where CONTRATTO_ID = :C",
                     {{"C", contratto}})
                  .toString(),
              "C1VIA NUOVA");
    // The registry still has "S", "0" and the old street: changes made in the dialog reach the
    // contract's own copy only.
    EXPECT_EQ(scalar("select STATO_CIVILE || TIPO_DOMICILIO || INDIRIZZO_RESID from SOGGETTI where SOGGETTO_ID = :S",
                     {{"S", privato}})
                  .toString(),
              "S0VIA ROMA");
}

TEST_F(ContrattiSoggetti, EditOfAnExistingRowShowsItsPartyAndCancelKeepsIt)
{
    test::linkContrattoSoggetto(contratto, azienda);
    dm->Transaction.commitRetaining();
    // The data set was opened in the constructor, when the contract had no parties yet, so it must
    // be read again before there is a row to edit.
    parties->refresh();
    ASSERT_EQ(parties->recordCount(), 1);
    parties->edit();
    bool statoVisible = true;
    QString name;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgContrattiSoggetti&>(d);
        dlg.show();
        statoVisible = dlg.cbStatoCivile->isVisibleTo(&dlg);
        name = dlg.edSoggetto->text();
        dlg.edit("CITTA_RESID")->setText("ALTROVE");
        dlg.bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(RunContrattiSoggettiDialog(*parties));
    EXPECT_FALSE(statoVisible);
    EXPECT_EQ(name, "EDILNORD SRL");
    EXPECT_EQ(parties->state(), db::DsState::Browse);
    // The linked row was inserted without a residence. Null here shows that the typed city was
    // dropped and also that opening the dialog doesn't copy the registry into an existing row.
    EXPECT_TRUE(scalar("select CITTA_RESID from CONTRATTI_SOGGETTI").isNull());
}

// The contract edit as the contract list runs it: the dataset manager of
// the contracts around a modal edit, here a stand-in dialog in which a party
// row is added with a party new to the registry.
class ContrattiSoggettiNuovo : public ContrattiSoggetti, public ::testing::WithParamInterface<bool> {};

TEST_P(ContrattiSoggettiNuovo, NewPartyFollowsTheContractEdit)
{
    // Hides the fixture's member of the same name, which is the id of a company. Within this test
    // the name means only the kind of party being added.
    const bool azienda = GetParam();
    const int soggettiBefore = count("SOGGETTI");
    // The rejected round comes first and must leave nothing behind; the confirmed round then
    // starts from the same rows, so both can be compared with soggettiBefore.
    for (const bool confirmContract : {false, true}) {
        TIBDataSetManager contrattiDsm;
        QDialog editor;
        contrattiDsm.IBDataSet = dm->ContrattiDataSet();
        contrattiDsm.FormData = &editor;
        contrattiDsm.KeyFieldName = "CONTRATTO_ID";
        QMap<QString, QString> row;
        bool statoVisible = false;
        // The three scripts are queued in the order in which the dialogs open, each inside the one
        // before: contract edit, party dialog, registry dialog.
        env.ui.dialogScripts.push_back([&](QDialog&) {
            // Inside the contract edit: a party row added through its dialog.
            parties->refresh();
            AppendContrattoSoggetto(*parties);
            EXPECT_TRUE(RunContrattiSoggettiDialog(*parties));
            return confirmContract ? QDialog::Accepted : QDialog::Rejected;
        });
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgContrattiSoggetti&>(d);
            dlg.show();
            (azienda ? dlg.actNuovaAzienda : dlg.actNuovoPrivato)->trigger();
            // The action returns only after the registry dialog has closed, so the fields already
            // hold the copy of the new party.
            for (const char* f : {"INDIRIZZO_RESID", "NUMERO_CIVICO_RESID", "CITTA_RESID", "CAP_RESID",
                                  "PROV_RESID", "RP_COGN", "RP_NOME", "RP_CODFIS"})
                row[f] = dlg.edit(f)->text();
            row["SOGGETTO"] = dlg.edSoggetto->text();
            row["STATO_CIVILE"] = dlg.cbStatoCivile->currentData().toString();
            row["TIPO_DOMICILIO"] = dlg.cbTipoDomicilio->currentData().toString();
            statoVisible = dlg.cbStatoCivile->isVisibleTo(&dlg);
            dlg.bSalva->click();
            return d.result();
        });
        // The registry's own dialog, opened hidden from the party dialog.
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            // Both registry dialogs share this base, which is enough for the common residence
            // fields. The cast to the concrete class follows below, once the kind is known, to
            // reach its combo boxes.
            auto& dlg = static_cast<DataEntryDialog&>(d);
            dlg.show();
            dlg.SetFields({{"INDIRIZZO_RESID", "PIAZZA GARIBALDI"}, {"NUMERO_CIVICO_RESID", "7"},
                           {"CITTA_RESID", "PISA"}, {"CAP_RESID", "56100"}, {"PROV_RESID", "PI"}});
            if (azienda) {
                auto& a = static_cast<TdlgAziende&>(d);
                dlg.SetFields({{"RAG_SOC", "NUOVA IMPRESA SPA"}, {"PIVA", "09876543210"}, {"RP_COGN", "NERI"},
                               {"RP_NOME", "PAOLO"}, {"RP_CODFIS", "NREPLA60A01G702X"}});
                choose(a.cbSesso, "M");
                choose(a.cbTipoDomicilio, "1");
            } else {
                auto& p = static_cast<TdlgPrivati&>(d);
                dlg.SetFields({{"RAG_SOC", "GIALLI"}, {"NOME", "SARA"}, {"COD_FIS", "GLLSRA90A41G702X"},
                               {"CITTA_NASCITA", "PISA"}, {"PROV_NASCITA", "PI"}});
                choose(p.cbSesso, "F");
                p.deDataNascita->setDate(QDate(1990, 1, 1));
                choose(p.cbStatoCivile, "L");
                choose(p.cbTipoDomicilio, "1");
            }
            dlg.bSalva->click();
            return d.result();
        });
        // Runs all the nested dialogs. A confirmed edit returns the contract's id, taken from
        // KeyFieldName, and a rejected one returns 0.
        EXPECT_EQ(contrattiDsm.Edit(), confirmContract ? contratto : 0);
        // A script left over would mean that one of the dialogs never opened, and it would be
        // taken by the wrong dialog in the next round.
        EXPECT_TRUE(env.ui.dialogScripts.empty());

        // The row carries the new party's copy, as the kind wants it.
        EXPECT_EQ(row["INDIRIZZO_RESID"], "PIAZZA GARIBALDI");
        EXPECT_EQ(row["CITTA_RESID"], "PISA");
        EXPECT_EQ(row["CAP_RESID"], "56100");
        EXPECT_EQ(row["PROV_RESID"], "PI");
        EXPECT_EQ(row["NUMERO_CIVICO_RESID"], "7");
        if (azienda) {
            EXPECT_EQ(row["SOGGETTO"], "NUOVA IMPRESA SPA");
            EXPECT_EQ(row["RP_COGN"], "NERI");
            EXPECT_EQ(row["RP_NOME"], "PAOLO");
            EXPECT_EQ(row["RP_CODFIS"], "NREPLA60A01G702X");
            EXPECT_EQ(row["TIPO_DOMICILIO"], "1");
            EXPECT_FALSE(statoVisible);
        } else {
            EXPECT_EQ(row["SOGGETTO"], "GIALLI SARA");
            EXPECT_EQ(row["STATO_CIVILE"], "L");
            // The kind of domicile of a new person is not copied.
            EXPECT_EQ(row["TIPO_DOMICILIO"], "");
            EXPECT_TRUE(statoVisible);
        }

        // Seen from another workstation, after the contract edit ended.
        auto second = env.openSecond();
        // A separate connection sees only committed rows. Counting through dm would include
        // changes still pending in its own transaction.
        db::Transaction tr2(*second);
        const int soggetti = db::Query::scalar(*second, tr2, "select count(*) from SOGGETTI").toInt();
        const int rows = db::Query::scalar(*second, tr2, "select count(*) from CONTRATTI_SOGGETTI").toInt();
        tr2.commit();
        // The party was already saved in its own dialog, yet it must disappear when the contract
        // edit is rejected. This holds only as long as the inner dialogs don't commit by
        // themselves.
        EXPECT_EQ(soggetti, soggettiBefore + (confirmContract ? 1 : 0)) << "confirm " << confirmContract;
        EXPECT_EQ(rows, confirmContract ? 1 : 0) << "confirm " << confirmContract;
    }
}

// Runs the test once for a person and once for a company; the lambda names the two runs in the
// test report.
INSTANTIATE_TEST_SUITE_P(PrivatoAzienda, ContrattiSoggettiNuovo, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Azienda" : "Privato"; });
