/*
 * Edits one user: the row held by the data set given to the constructor, and the links between
 * that user and the offices. BuildOfficeList reads offices and links into mtUU and the grid, and
 * must run before FormShow, which reads mtUU when it enables the grid. FormShow copies the row
 * into the edits and remembers the stored administrator state. Save goes the opposite way: grid to
 * mtUU, check of the values, post of the row, then the link changes. When the links fail the
 * dialog ends as rejected, and the caller has to undo the row already posted.
 */
#include "shell/TdlgUtenti.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmUsers.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/util/PasswordHash.h"
#include "core/ui/UiSeams.h"
#include "shell/TdlgChangePwd.h"
#include "register/widgets/TypingLimit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qrv {

// Both the visibility of the offices tab and the check in CheckUtente ask this function, so a
// required office can be marked whenever it is demanded.
bool ProfileNeedsOffices(const QString& profile)
{
    return profile == QLatin1String(kProfileManager) || profile == QLatin1String(kProfileOperator);
}

// Collects all problems instead of stopping at the first; an empty result means the input is good.
// Each line begins with a carriage return, so Save can append the result straight to its heading.
// A new user with blank name, no password and no profile gets three lines.
QString CheckUtente(const TUtenteInput& in)
{
    QString problems;
    auto add = [&](const QString& line) { problems += QLatin1Char('\r') + line; };
    if (in.username.trimmed().isEmpty())
        add(QStringLiteral("Campo UTENTE obbligatorio;"));
    // A missing password is a problem for a new user only; on an existing one it means that the
    // stored password stays.
    if (in.isNew && in.typedPassword.isEmpty())
        add(QStringLiteral("Campo PASSWORD obbligatorio;"));
    if (in.profilo.isEmpty())
        add(QStringLiteral("Campo PROFILO obbligatorio;"));
    if (ProfileNeedsOffices(in.profilo) && in.markedOffices == 0)
        add(QStringLiteral("Per il PROFILO selezionato è necessario selezionare almeno un UFFICIO;"));
    if (in.removesLastAdmin)
        add(QStringLiteral("Deve restare almeno un AMMINISTRATORE abilitato;"));
    return problems;
}

// Counts the enabled administrators other than utenteId; it doesn't look at whether utenteId is
// one himself, so the caller must establish that first. With users 1 and 4 both enabled
// administrators, asking for 1 counts one other and gives false; with 4 disabled the count is 0
// and the answer is true.
bool IsLastEnabledAdmin(int utenteId)
{
    const int others = db::Query::scalar(dm->Database, dm->Transaction,
                                         QStringLiteral("select count(*) from UTENTI where PROFILO = 'A' "
                                                        "and ABILITATO = 'S' and UTENTE_ID <> :UTENTE_ID"),
                                         {{QStringLiteral("UTENTE_ID"), utenteId}})
                           .toInt();
    return others == 0;
}

// Builds the controls only and loads no data. The users pointer is kept and used again by FormShow
// and Save, so the data set must outlive those calls.
TdlgUtenti::TdlgUtenti(db::DataSet* users, QWidget* parent) : QDialog(parent), ds_(users)
{
    setObjectName(QStringLiteral("dlgUtenti"));
    setWindowTitle(QStringLiteral("Utenti"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    layout->addWidget(pages, 1);

    pgUtente = new QWidget;
    auto* form = new QFormLayout(pgUtente);
    edUsername = new QLineEdit;
    edUsername->setObjectName(QStringLiteral("edUsername"));
    LimitTyping(edUsername, 16);
    edPassword = new QLineEdit;
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setMaxLength(kMaxPasswordLength);
    edCognome = new QLineEdit;
    edCognome->setObjectName(QStringLiteral("edCognome"));
    LimitTyping(edCognome, 64);
    edNome = new QLineEdit;
    edNome->setObjectName(QStringLiteral("edNome"));
    LimitTyping(edNome, 64);
    edEmail = new QLineEdit;
    edEmail->setObjectName(QStringLiteral("edEmail"));
    LimitTyping(edEmail, 256);
    cbProfilo = new QComboBox;
    cbProfilo->setObjectName(QStringLiteral("cbProfilo"));
    chkAbilitato = new QCheckBox(QStringLiteral("Abilitato"));
    chkAbilitato->setObjectName(QStringLiteral("chkAbilitato"));
    form->addRow(QStringLiteral("Utente:"), edUsername);
    form->addRow(QStringLiteral("Password:"), edPassword);
    form->addRow(QStringLiteral("Cognome:"), edCognome);
    form->addRow(QStringLiteral("Nome:"), edNome);
    form->addRow(QStringLiteral("E-mail:"), edEmail);
    form->addRow(QStringLiteral("Profilo:"), cbProfilo);
    form->addRow(QString(), chkAbilitato);
    pages->addTab(pgUtente, QStringLiteral("Utente"));

    pgUffici = new QWidget;
    auto* uffLayout = new QVBoxLayout(pgUffici);
    dgUffici = new QTableWidget(0, 2);
    dgUffici->setObjectName(QStringLiteral("dgUffici"));
    dgUffici->setHorizontalHeaderLabels({QString(), QStringLiteral("Ufficio")});
    dgUffici->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    dgUffici->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    dgUffici->verticalHeader()->hide();
    dgUffici->setSelectionBehavior(QAbstractItemView::SelectRows);
    uffLayout->addWidget(dgUffici);
    pages->addTab(pgUffici, QStringLiteral("Uffici"));

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    // The doubled ampersand shows as a single one; alone it would mark a shortcut key.
    bSalva = new QPushButton(QStringLiteral("Salva && Esci"));
    bSalva->setObjectName(QStringLiteral("bSalva"));
    bAnnulla = new QPushButton(QStringLiteral("Annulla"));
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    bar->addWidget(bSalva);
    bar->addWidget(bAnnulla);
    layout->addLayout(bar);

    // Only storeOfficeLinks catches its own database exceptions; the other queries of Save have no
    // handler there, hence the call through ui::guarded.
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { Save(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbProfilo, &QComboBox::currentIndexChanged, this, [this] { updateUfficiPage(); });
    resize(480, 360);
}

// Rebuilds mtUU from the database, so marks not yet saved are lost. Row r of mtUU becomes row r of
// the grid, an order the other methods depend on.
void TdlgUtenti::BuildOfficeList(int utenteId)
{
    ui::WaitCursorGuard wait;
    mtUU.clear();
    db::DataSet& uffici = *dm->IBttUffici;
    if (uffici.isActive())
        uffici.refresh();
    else
        uffici.open();
    // The user's links, read by his key.
    std::vector<std::pair<int, int>> links;  // UFFICIO_ID -> UTENTE_UFFICIO_ID
    // A user without a positive key has no links to read, so all the offices start without a link.
    if (utenteId > 0) {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select UTENTE_UFFICIO_ID, UFFICIO_ID from UTENTI_UFFICI "
                                   "where UTENTE_ID = :UTENTE_ID"));
        q.bind(QStringLiteral("UTENTE_ID"), utenteId);
        q.execute();
        // The columns are swapped on purpose: the pair holds the office first, as the search below
        // goes by office.
        while (q.next())
            links.emplace_back(q.value(1).toInt(), q.value(0).toInt());
    }
    for (int r = 0; r < uffici.recordCount(); ++r) {
        TUfficioUtente row;
        row.UFFICIO_ID = uffici.valueAt(r, uffici.fieldIndex(QStringLiteral("UFFICIO_ID"))).toInt();
        row.UFFICIO = uffici.valueAt(r, uffici.fieldIndex(QStringLiteral("DENOMINAZIONE"))).toString();
        // An office with a link keeps the key of that link, which a later delete needs. If link 31
        // joins the user to office 7, the row of office 7 gets UTENTE_UFFICIO_ID 31 and the mark
        // "S".
        for (const auto& [ufficio, link] : links)
            if (ufficio == row.UFFICIO_ID) {
                row.UTENTE_UFFICIO_ID = link;
                row.SELECTED = QStringLiteral("S");
                break;
            }
        mtUU.push_back(row);
    }
    fillOfficeGrid();
}

// Shows mtUU row by row. The table owns the items, and setItem deletes the one it replaces, so the
// method can be called again.
void TdlgUtenti::fillOfficeGrid()
{
    dgUffici->setRowCount(static_cast<int>(mtUU.size()));
    for (int r = 0; r < static_cast<int>(mtUU.size()); ++r) {
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(mtUU[r].SELECTED == QLatin1String("S") ? Qt::Checked : Qt::Unchecked);
        dgUffici->setItem(r, 0, check);
        auto* name = new QTableWidgetItem(mtUU[r].UFFICIO);
        // Without the editable flag the name can be selected but not changed.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        dgUffici->setItem(r, 1, name);
    }
    if (!mtUU.empty())
        dgUffici->setCurrentCell(0, 0);
}

// Brings the marks back into mtUU as exactly "S" or "N"; storeOfficeLinks deletes only on an
// explicit "N". The second bound keeps item() from being asked for rows the grid doesn't have.
void TdlgUtenti::readOfficeGrid()
{
    for (int r = 0; r < static_cast<int>(mtUU.size()) && r < dgUffici->rowCount(); ++r)
        mtUU[r].SELECTED = dgUffici->item(r, 0)->checkState() == Qt::Checked ? QStringLiteral("S") : QStringLiteral("N");
}

// Changes the grid only; mtUU follows when Save calls readOfficeGrid. The name must match exactly,
// the first match wins, and false means no such office.
bool TdlgUtenti::MarkOffice(const QString& name, bool marked)
{
    for (int r = 0; r < dgUffici->rowCount(); ++r)
        if (dgUffici->item(r, 1)->text() == name) {
            dgUffici->item(r, 0)->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
            return true;
        }
    return false;
}

bool TdlgUtenti::UfficiPageVisible() const { return pages->isTabVisible(pages->indexOf(pgUffici)); }

// Goes by the profile code stored as item data, not by the description shown. Hiding the tab
// leaves the marks in the grid, so they are there again if the user switches back.
void TdlgUtenti::updateUfficiPage()
{
    const QString profile = cbProfilo->currentData().toString();
    pages->setTabVisible(pages->indexOf(pgUffici), ProfileNeedsOffices(profile));
}

// Expects the data set to be already on the row to edit, or in insert state for a new user.
void TdlgUtenti::FormShow()
{
    db::DataSet& ds = *ds_;
    // The profiles, by name.
    cbProfilo->blockSignals(true);
    cbProfilo->clear();
    // The blank first entry stands for no profile; its empty code is what CheckUtente reports as
    // missing.
    cbProfilo->addItem(QString(), QString());
    {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select PROFILO, DESCRIZIONE from PROFILI order by DESCRIZIONE"));
        q.execute();
        while (q.next())
            cbProfilo->addItem(q.value(1).toString(), q.value(0).toString());
    }
    const QString profile = ds.asString(QStringLiteral("PROFILO"));
    // findData gives -1 for a code that PROFILI doesn't hold; the maximum turns that into 0, the
    // blank entry.
    cbProfilo->setCurrentIndex(std::max(0, cbProfilo->findData(profile)));
    // While the list was filled its change signal was held back, so updateUfficiPage has to be
    // called explicitly further down.
    cbProfilo->blockSignals(false);

    edUsername->setText(ds.asString(QStringLiteral("USERNAME")));
    // The stored value is a hash and can't be shown; an edit left empty tells Save to keep it.
    edPassword->clear();
    edCognome->setText(ds.asString(QStringLiteral("COGNOME")));
    edNome->setText(ds.asString(QStringLiteral("NOME")));
    edEmail->setText(ds.asString(QStringLiteral("EMAIL")));
    chkAbilitato->setChecked(ds.asString(QStringLiteral("ABILITATO")) == QLatin1String("S"));

    // What the row holds now, for the administrator checks.
    storedProfile_ = ds.state() == db::DsState::Insert ? QString() : profile;
    // Taken from the row before the user changes anything, so that Save can compare old and new. A
    // row being inserted counts as not enabled.
    storedEnabled_ = ds.state() != db::DsState::Insert && ds.asString(QStringLiteral("ABILITATO")) == QLatin1String("S");

    pages->setCurrentWidget(pgUtente);
    updateUfficiPage();
    // The lock follows the profile in the row, not the choice in the list: picking the
    // administrator profile for another user doesn't lock these two controls.
    const bool admin = profile == QLatin1String(kProfileAdmin);
    edUsername->setEnabled(!admin);
    cbProfilo->setEnabled(!admin);
    dgUffici->setEnabled(!mtUU.empty());
    edUsername->setFocus();
}

// Writes only the differences: marked without a link is inserted, unmarked with a link is deleted,
// the rest is left alone. Unmarking office 7 (link 31) and marking office 9 (link 0) gives one
// delete and one insert. The first failure stops the loop and returns false; statements already
// run aren't undone here, and mtUU keeps the keys changed so far.
bool TdlgUtenti::storeOfficeLinks(int utenteId, QString* error)
{
    try {
        for (TUfficioUtente& row : mtUU) {
            if (row.SELECTED == QLatin1String("S") && row.UTENTE_UFFICIO_ID == 0) {
                // The key is drawn before the insert so that the row can remember it; RDB$DATABASE
                // is Firebird's one-row system table, used to select a single value.
                const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                                 QStringLiteral("select gen_id(GEN_UTENTI_UFFICI_ID, 1) "
                                                                "from RDB$DATABASE"))
                                   .toInt();
                db::Query::exec(dm->Database, dm->Transaction,
                                QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) "
                                               "values (:ID, :UTENTE_ID, :UFFICIO_ID)"),
                                {{QStringLiteral("ID"), id},
                                 {QStringLiteral("UTENTE_ID"), utenteId},
                                 {QStringLiteral("UFFICIO_ID"), row.UFFICIO_ID}});
                row.UTENTE_UFFICIO_ID = id;
            } else if (row.SELECTED == QLatin1String("N") && row.UTENTE_UFFICIO_ID > 0) {
                db::Query::exec(dm->Database, dm->Transaction,
                                QStringLiteral("delete from UTENTI_UFFICI where UTENTE_UFFICIO_ID = :ID "
                                               "and UTENTE_ID = :UTENTE_ID"),
                                {{QStringLiteral("ID"), row.UTENTE_UFFICIO_ID},
                                 {QStringLiteral("UTENTE_ID"), utenteId}});
                row.UTENTE_UFFICIO_ID = 0;
            }
        }
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = PostErrorText(e);
        return false;
    }
}

// Ends in one of three ways: a failed check or post leaves the dialog open, failed links reject
// it, and full success accepts it.
void TdlgUtenti::Save()
{
    db::DataSet& ds = *ds_;
    // Must come before the marked offices are counted, as the count reads mtUU and not the grid.
    readOfficeGrid();
    const bool isNew = ds.state() == db::DsState::Insert;
    const QString profile = cbProfilo->currentData().toString();
    const bool enabled = chkAbilitato->isChecked();

    TUtenteInput in;
    in.username = edUsername->text();
    in.isNew = isNew;
    in.typedPassword = edPassword->text();
    in.profilo = profile;
    for (const TUfficioUtente& row : mtUU)
        in.markedOffices += row.SELECTED == QLatin1String("S") ? 1 : 0;
    // An enabled administrator stays only while another one is left.
    const bool wasEnabledAdmin = storedProfile_ == QLatin1String(kProfileAdmin) && storedEnabled_;
    const bool staysEnabledAdmin = profile == QLatin1String(kProfileAdmin) && enabled;
    // The query runs only when this edit takes away an enabled administrator, by disabling him or
    // by another profile.
    if (wasEnabledAdmin && !staysEnabledAdmin)
        in.removesLastAdmin = IsLastEnabledAdmin(ds.asInt(QStringLiteral("UTENTE_ID")));

    const QString problems = CheckUtente(in);
    if (!problems.isEmpty()) {
        dm->ShowInfo(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + problems,
                     QStringLiteral("Informazioni"));
        return;
    }

    // Empty optional texts are stored as null. The e-mail is trimmed before this test, so one made
    // of blanks becomes null too.
    auto textOrNull = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    ds.setValue(QStringLiteral("USERNAME"), edUsername->text().trimmed());
    ds.setValue(QStringLiteral("COGNOME"), textOrNull(edCognome->text()));
    ds.setValue(QStringLiteral("NOME"), textOrNull(edNome->text()));
    ds.setValue(QStringLiteral("EMAIL"), textOrNull(edEmail->text().trimmed()));
    ds.setValue(QStringLiteral("PROFILO"), profile);
    ds.setValue(QStringLiteral("ABILITATO"), enabled ? QStringLiteral("S") : QStringLiteral("N"));
    // Without a typed password USERPWD isn't touched and the old hash remains.
    if (!edPassword->text().isEmpty())
        ds.setValue(QStringLiteral("USERPWD"), hashPassword(edPassword->text()));
    // The row goes first: the links are attempted only once it is posted, and the user's key for
    // them is read from the data set afterwards.
    if (!PostDataSet(&ds, true))
        return;

    QString error;
    if (!storeOfficeLinks(ds.asInt(QStringLiteral("UTENTE_ID")), &error)) {
        // Half a user is not saved: the whole edit is undone by the caller.
        dm->ShowWarning(QStringLiteral("Impossibile salvare gli uffici dell'utente: le modifiche non sono state "
                                       "salvate.\r")
                            + error,
                        QStringLiteral("Attenzione"));
        reject();
        return;
    }
    accept();
}

} // namespace qrv
