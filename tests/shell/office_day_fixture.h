#pragma once
// A working day of the legal office driven through the real windows: the
// login dialog and main window with its contract list, the contract editor,
// its Mod. 69 form and attachment dialog, all under the scripted UI seams.
// The round-trip test and the office bench share it: the test counts each
// action through a relay, the bench also times it on every side.

#include "../register/contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/dm/Tdm.h"
#include "core/schema/NewInstallation.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScriptedUi.h"
#include "filings/forms/FormsHooks.h"
#include "filings/forms/TdlgMod69.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contracts/editor/TdlgContratti.h"
#include "register/contracts/list/TfrmContratti.h"
#include "register/contracts/list/ContrattiGrid.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmMain.h"
#include "shell/WorkspaceRegistry.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace qrv::test {

inline void settleEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The parties of the newest contract (the other detailed ones have three).
inline constexpr int kPartiesOfTheNewest = 10;

// The register the day works on.
struct OfficeRegister {
    int tipAllegato = 0;
    std::vector<int> detailed;   // paper registrations with every kind of detail, newest first
    std::vector<int> telematic;  // telematic registrations with every kind of detail, newest first
    int oldest = 0;              // the first contract written
    std::vector<int> all;        // every contract, oldest first

    // The number i of a contract, whose texts are subjectText(i) and
    // deedText(i) (in capitals for a telematic registration); 0 if none.
    int numberOf(int id) const
    {
        const auto at = std::find(all.begin(), all.end(), id);
        return at == all.end() ? 0 : static_cast<int>(at - all.begin()) + 1;
    }
};

// The two kinds of registration a day works on.
enum class Registration { Paper, Telematic };
inline const char* registrationName(Registration kind)
{
    return kind == Registration::Paper ? "paper" : "telematic";
}
inline const std::vector<int>& detailedOf(const OfficeRegister& r, Registration kind)
{
    return kind == Registration::Paper ? r.detailed : r.telematic;
}

// The deed text of a contract: 1 to 4 KB.
inline QString deedText(int i)
{
    const QString s = QStringLiteral("REPERTORIO N. %1 - L'anno duemila, il giorno, in questa sede comunale, davanti a "
                                     "me, segretario generale del Comune, sono comparsi i signori qui indicati. ")
                          .arg(i, 6, 10, QLatin1Char('0'));
    return s.repeated(6 + (i % 4) * 6);
}

// The subject of a contract as offices write it: a few lines, the longest
// up to 2 KB.
inline QString subjectText(int i)
{
    QString s = QStringLiteral("MANUTENZIONE STRAORDINARIA DELLA STRADA COMUNALE N. %1").arg(i);
    const QString line = QStringLiteral("\nLavori di rifacimento del manto stradale, dei marciapiedi e della "
                                        "segnaletica orizzontale del tratto indicato nel progetto esecutivo.");
    const int lines = i % 5 == 0 ? 15 : 1 + i % 4;  // every fifth near 2 KB
    for (int k = 0; k < lines; ++k)
        s += line;
    return s;
}

// The notes of a deal group as offices write them: a few lines, 1-2 KB.
inline QString notesText(int i)
{
    const QString line = QStringLiteral("CESSIONE DEL DIRITTO DI SUPERFICIE SUL LOTTO N. %1 DEL PIANO PER GLI "
                                        "INSEDIAMENTI PRODUTTIVI, CON IL VINCOLO DI DESTINAZIONE PREVISTO DALLA "
                                        "CONVENZIONE.\n")
                             .arg(i);
    return line.repeated(8 + (i % 2) * 8);
}

// The details of a contract of the day: parties (the first of them danti
// causa, the others aventi causa of its deal), two attachments, a deal
// group with one deal, two Mod. 69 with their frames (a paper
// registration) and an F23; the
// secretary who received it; the state "ready". A telematic registration
// also has its payment mode, what the envelope needs, a deed text the
// envelope takes (capitals), notes of real size on its deal group, the
// deal's tax lines and its parties.
inline void writeContractDetails(int id, int parties, int tipAllegato, int segretario, bool telematic)
{
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;
    const auto next = [&](const char* gen) {
        return db::Query::scalar(d, t, QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(gen)))
            .toInt();
    };
    std::vector<int> linked;
    for (int p = 0; p < parties; ++p) {
        linkContrattoSoggetto(id, insertSoggetto(QStringLiteral("PRIVATO"), QStringLiteral("ROSSI %1").arg(p)));
        linked.push_back(db::Query::scalar(d, t, "select max(CONTRATTO_SOGGETTO_ID) from CONTRATTI_SOGGETTI").toInt());
    }
    for (int a = 0; a < 2; ++a)
        db::Query::exec(d, t,
                        "insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, TIP_ALLEGATO_ID, "
                        "FILE_NAME) values (gen_id(GEN_CONTRATTI_ALLEGATI_ID, 1), :C, :T, :N)",
                        {{"C", id}, {"T", tipAllegato}, {"N", QStringLiteral("ALLEGATO%1.PDF").arg(a)}});
    db::Query::exec(d, t,
                    "update CONTRATTI set STATO = 'P', SEGRETARIO_ID = :S, SEGRETARIO_INDIRIZZO_RESID = 'VIA ROMA 1', "
                    "SEGRETARIO_CITTA_RESID = 'PADOVA', SEGRETARIO_CAP_RESID = '35100', SEGRETARIO_PROV_RESID = 'PD' "
                    "where CONTRATTO_ID = :C",
                    {{"S", segretario}, {"C", id}});
    const int gruppo = next("GEN_MUI_GRUPPI_NEGOZI_ID");
    db::Query::exec(d, t,
                    "insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR, ANNOTAZIONI, "
                    "VALORE_COMPLESSIVO) values (:G, :C, 1, :A, :V)",
                    {{"G", gruppo},
                     {"C", id},
                     {"A", telematic ? QVariant(notesText(id)) : QVariant()},
                     {"V", telematic ? QVariant(125000.0) : QVariant()}});
    const int negozio = next("GEN_MUI_NEGOZI_ID");
    db::Query::exec(d, t,
                    "insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID, CODICE_NEGOZIO, IMPONIBILE_REGISTRO, "
                    "IPONIBILE_IPOCATASTALE, ESENTE, SOGG_IVA, SOSPESO) values (:N, :G, :K, :R, :I, 'N', 'N', 'N')",
                    {{"N", negozio},
                     {"G", gruppo},
                     {"K", telematic ? QVariant(QStringLiteral("7003")) : QVariant()},
                     {"R", telematic ? QVariant(125000.0) : QVariant()},
                     {"I", telematic ? QVariant(125000.0) : QVariant()}});
    for (int m = 0; m < (telematic ? 0 : 2); ++m) {  // a telematic registration files no Mod. 69
        const int mod69 = next("GEN_MOD69_ID");
        db::Query::exec(d, t, "insert into MOD69 (MOD69_ID, CONTRATTO_ID) values (:M, :C)", {{"M", mod69}, {"C", id}});
        for (const char* frame : {"QB", "QC", "QD"})
            db::Query::exec(d, t,
                            QStringLiteral("insert into MOD69_%1 (MOD69_%1_ID, MOD69_ID, NORD) "
                                           "values (gen_id(GEN_MOD69_%1_ID, 1), :M, 1)")
                                .arg(QLatin1String(frame)),
                            {{"M", mod69}});
    }
    db::Query::exec(d, t, "insert into MODF23 (MODF23_ID, CONTRATTO_ID) values (gen_id(GEN_MODF23_ID, 1), :C)",
                    {{"C", id}});
    if (!telematic)
        return;
    db::Query::exec(d, t,
                    "update CONTRATTI set PRES_TELEMATICA = 'S', MUI_MODPAG = (select min(CODICE) from TAB_MUI_MODPAG), "
                    "MUI_REPERTORIO_N2 = ANNO, MUI_ATTO_DESCR_C128T = 'ATTO PUBBLICO AMMINISTRATIVO', "
                    "MUI_TIPO_BOLLO = '1', MUI_ELABORAZIONE = '1', TESTO_ATTO = upper(TESTO_ATTO) "
                    "where CONTRATTO_ID = :C",
                    {{"C", id}});
    for (size_t p = 0; p < linked.size() && p < 3; ++p)
        db::Query::exec(d, t,
                        "insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, TIPO_DA, MUI_NEGOZIO_ID, CONTRATTO_SOGGETTO_ID) "
                        "values (gen_id(GEN_MUI_NEGOZI_DA_ID, 1), :T, :N, :S)",
                        {{"T", p == 0 ? QStringLiteral("D") : QStringLiteral("A")}, {"N", negozio}, {"S", linked[p]}});
    for (const char* tributo : {"9814", "9802"})
        db::Query::exec(d, t,
                        "insert into MUI_NEGOZI_TASS (MUI_NEGOZI_TASS_ID, MUI_NEGOZIO_ID, CODICE_TRIBUTO, ALIQUOTA, "
                        "IMPOSTA) values (gen_id(GEN_MUI_NEGOZI_TASS_ID, 1), :N, :T, 9, 11250)",
                        {{"N", negozio}, {"T", QString::fromLatin1(tributo)}});
}

// Writes, on the data module's connection, contracts over years years up to
// this one, the newest ones last; the newest `detailed` of them paper
// registrations, the `telematic` before them telematic ones, each with its
// details (writeContractDetails): three parties, ten the newest of each
// kind. Committed.
inline OfficeRegister writeOfficeRegister(int contracts, int detailed, int years = 10, int telematic = 0)
{
    OfficeRegister r;
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;
    const auto next = [&](const char* gen) {
        return db::Query::scalar(d, t, QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(gen)))
            .toInt();
    };
    for (int u = 1; u <= 8; ++u)
        insertUfficio(u, QStringLiteral("UFFICIO %1").arg(u));
    r.tipAllegato = next("GEN_TIP_ALLEGATI_ID");
    db::Query::exec(d, t,
                    "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI) values (:I, 'PLANIMETRIA', 'A')",
                    {{"I", r.tipAllegato}});
    const int last = QDate::currentDate().year();
    std::vector<int> ids;
    for (int i = 1; i <= contracts; ++i) {
        ContrattoRow c;
        c.anno = last - static_cast<int>(static_cast<qint64>(contracts - i) * years / contracts);
        c.numero = QString::number(i);
        c.ufficio = 1 + i % 8;
        c.data = QDate(c.anno, 1, 1).addDays(i % 360);
        c.oggetto = subjectText(i);
        c.testo = deedText(i);
        c.creazione = QDateTime(QDate(c.anno, 1, 1), QTime(8, 0)).addSecs(static_cast<qint64>(i) * 60);
        ids.push_back(insertContratto(c));
        if (i % 5000 == 0)
            t.commitRetaining();
    }
    // The flags and the amount as the program's editor writes them with a
    // new contract (its check boxes store "N", its amount 0).
    db::Query::run(d, t,
                   "update CONTRATTI set IMPONIBILE_CONTRATTO = 0, FLAG_APPALTO = 'N', AVCP_L1902012 = 'N', "
                   "PRES_TELEMATICA = 'N', MUI_PRESENT_TITOLO_ORIGINALE = 'N', MUI_RESTITUZIONE_DUPLO_CARTACEO = 'N', "
                   "FLAG_MUI_GRUPPI_NEGOZI = 'N', SEGRETARIO_ACCETTAZIONE_PEC = 'N', RICHIEDENTE_ENDIS = 'N', "
                   "RICHIEDENTE_ACCETTAZIONE_PEC = 'N'");
    r.oldest = ids.empty() ? 0 : ids.front();
    r.all = ids;
    const int segretario = insertSoggetto(QStringLiteral("SEGRET"), QStringLiteral("VERDI"),
                                          {{"NOME", QStringLiteral("ANNA")}, {"COD_FIS", QStringLiteral("VRDNNA70A41G224X")}});
    for (int k = 0; k < detailed + telematic && k < contracts; ++k) {
        const int id = ids[ids.size() - 1 - static_cast<size_t>(k)];
        const bool tele = k >= detailed;
        (tele ? r.telematic : r.detailed).push_back(id);
        const bool newest = k == 0 || k == detailed;
        writeContractDetails(id, newest ? kPartiesOfTheNewest : 3, r.tipAllegato, segretario, tele);
    }
    t.commit();
    return r;
}

// Stores the file as the signed deed of each detailed contract, and as its
// original, in the document database of this year (created when missing),
// both databases committed as one; false (and the reason in
// LastCommitError) when not.
inline bool writeSignedFiles(const OfficeRegister& r, const QString& signedFile)
{
    TFileStorageManager& fs = *dm->FileStorage;
    const int year = QDate::currentDate().year();
    if (!fs.ConnectYear(year))
        return false;
    for (const std::vector<int>* kind : {&r.detailed, &r.telematic})
        for (const int id : *kind) {
            const int original = fs.SaveFileToBlob(0, QLatin1String(fstag::ContrattoOriginale), id, signedFile);
            const int fileId = fs.SaveFileToBlob(0, QLatin1String(fstag::ContrattoFirmato), id, signedFile);
            db::Query::exec(dm->Database, dm->Transaction,
                            "update CONTRATTI set FILE_FIRMATO_CONTRATTO_ID = :F, FILE_FIRMATO_CONTRATTO_NOME = :N, "
                            "FILE_ORIGINALE_CONTRATTO_ID = :O, FILE_ORIGINALE_CONTRATTO_NOME = :ON, DBYEAR = :Y "
                            "where CONTRATTO_ID = :C",
                            {{"F", fileId},
                             {"N", QStringLiteral("CONTRATTO_%1.pdf.p7m").arg(id)},
                             {"O", original},
                             {"ON", QStringLiteral("CONTRATTO_%1.pdf").arg(id)},
                             {"Y", year},
                             {"C", id}});
        }
    return fs.CommitTransWith(dm->Transaction);
}

inline constexpr const char* kOfficeAdminPassword = "test-admin-pw";

// Where the day logs in: the embedded engine (a database file beside the
// program) or a server by name.
struct OfficeConnection {
    bool embedded = false;
    QString server;  // "127.0.0.1/<port>"
    QString path;    // the database on the server
    QString dbUser = QStringLiteral("SYSDBA");
    QString dbPassword;
    QString adminPassword = QLatin1String(kOfficeAdminPassword);  // of the program's ADMIN
};

class OfficeDay {
public:
    explicit OfficeDay(ui::ScriptedUi& ui) : ui_(ui)
    {
        QuitWithoutConfirm = false;
        PrimaEsecuzione = false;
        InstallFormsHooks();
    }
    ~OfficeDay() { logout(); }

    // The login dialog filled in as a user does, and the main window's
    // start-up to its contract list; false when the login failed.
    bool login(const OfficeConnection& c)
    {
        const QString marker = ApplicationDir + QLatin1String(kEmbeddedEngineMarker);
        if (c.embedded) {
            QFile f(marker);
            f.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(marker);
        }
        DatabaseServer = c.server;
        DatabasePath = c.embedded ? EmbeddedDatabasePath() : c.path;
        DBUserName = c.dbUser;
        DBUserPassword = c.dbPassword;
        UserLogged.username = QStringLiteral("ADMIN");
        window = std::make_unique<TfrmMain>();
        window->SaveSettings = [] { return true; };
        window->HideLookAndFeel = [] {};
        window->SplashMinimumMs = 0;
        window->Registry = &WorkspaceRegistry::instance();
        bool loggedIn = false;
        window->LoginPrompt = [&] {
            TdlgUserLogin& dlg = UserLoginDialog();
            dlg.FormShow();
            dlg.edUserName->setText(QStringLiteral("ADMIN"));
            dlg.edUserPasswd->setText(c.adminPassword);
            if (!c.embedded) {
                dlg.edServerName->setText(c.server);
                dlg.edDatabasePath->setText(c.path);
                dlg.edDbUserName->setText(c.dbUser);
                dlg.edDbUserPassword->setText(c.dbPassword);
            }
            loggedIn = dlg.ConnectToDatabase();
            if (loggedIn)
                dlg.FormToDbParams();
            return loggedIn;
        };
        window->show();
        for (int i = 0; i < 50 && !window->LoggedIn; ++i)
            QCoreApplication::processEvents();
        if (!loggedIn || !window->LoggedIn || !list())
            return false;
        window->grab();  // the first paint
        settleEvents();
        return true;
    }

    void logout()
    {
        window.reset();
        if (dm)
            dm->CloseDatabase();
    }

    TfrmContratti* list() const { return window ? qobject_cast<TfrmContratti*>(window->WorkSpaceList()) : nullptr; }

    // The list's row of a contract among the rows read (-1: not read).
    int rowOf(int contractId) const
    {
        db::DataSet* ds = dm->ContrattiDataSet();
        const int key = ds->fieldIndex(QStringLiteral("CONTRATTO_ID"));
        for (int r = 0; r < ds->fetchedCount(); ++r)
            if (ds->valueAt(r, key).toInt() == contractId)
                return r;
        return -1;
    }

    // A click on the contract's row.
    bool click(int contractId)
    {
        const int row = rowOf(contractId);
        if (row < 0)
            return false;
        list()->dgContr->setCurrentIndex(list()->model->index(row, 0));
        return true;
    }

    // Opens the contract in the editor, as a double click on its row does;
    // opened() runs once it shows its contract, then work() runs in it and
    // closes it (its return value is the editor's result).
    void edit(int contractId, const std::function<void()>& opened, const std::function<int(TdlgContratti&)>& work)
    {
        click(contractId);
        settleEvents();
        ui_.dialogScripts.push_back([this, opened, work](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            e.show();
            settleEvents();
            if (opened)
                opened();
            return work(e);
        });
        list()->EditContratto();
        settleEvents();
    }

    // In the editor: the first Mod. 69 opened in its form, looked at, and
    // cancelled.
    void openAndCancelMod69(TdlgContratti& e, const std::function<void(TdlgMod69&)>& look = {})
    {
        e.SelectSection(Section::Modello69);  // its list is read when it first shows
        e.dgMod69->setCurrentIndex(e.dgMod69->model()->index(0, 0));
        ui_.dialogScripts.push_back([look](QDialog& d) {
            d.show();
            settleEvents();
            if (look)
                look(static_cast<TdlgMod69&>(d));
            return static_cast<int>(QDialog::Rejected);
        });
        e.findChild<QPushButton*>(QStringLiteral("bModificaMod69"))->click();
        settleEvents();
    }

    // In the editor: a file attached through the attachment dialog.
    bool attach(TdlgContratti& e, int tipAllegato, const QString& file)
    {
        ui_.fileAnswers = {file};
        ui_.dialogScripts.push_back([](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            dlg.bSfoglia->click();
            dlg.bSalva->click();
            return d.result();
        });
        const bool posted = e.NuovoAllegato(tipAllegato);
        settleEvents();
        return posted;
    }

    std::unique_ptr<TfrmMain> window;

private:
    ui::ScriptedUi& ui_;
};

} // namespace qrv::test
