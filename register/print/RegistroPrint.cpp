/*
 * Produces the printed contract register as an RTF file. StampaRegistro drives the run: it reads
 * the template, settles the output path, loads the parameters, has FillRegistroRows rebuild the
 * shared mtRTFReg, and passes a copy of those rows with the title to rtf::Fill. The result is
 * saved and then opened with the shell. The cheap checks on files come before the database work,
 * so a missing template or a locked output stops the run early. The failures it handles show a
 * message and return false, except a failed opening, which comes after the file is saved.
 */
#include "register/print/RegistroPrint.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "register/print/RtfTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>
#include <optional>

namespace qrv {

std::vector<QVariantMap> mtRTFReg;

namespace {

const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

QString dateText(const QVariant& v)
{
    // A NULL date prints as an empty text, and so does a value that gives no valid date.
    if (v.isNull())
        return {};
    const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
    return d.isValid() ? d.toString(kDateFormat) : QString();
}

bool writableFolder(const QString& path)
{
    // mkpath also succeeds when the folder already exists, so only the probe file below tells
    // whether files can be created in it.
    if (!QDir().mkpath(path))
        return false;
    // A folder that exists is not always one we may write into.
    QFile probe(QDir(path).filePath(QStringLiteral(".qrv-write-test")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace

QString RegistroSoggetti(int contrattoId)
{
    // The outer join keeps a link whose party row is missing; its NULL name then becomes an empty
    // line. The query sets no order, so the names come as the database returns them.
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select S.RAG_SOC from CONTRATTI_SOGGETTI CS "
                               "left outer join SOGGETTI S on(S.SOGGETTO_ID=CS.SOGGETTO_ID) "
                               "where CS.CONTRATTO_ID=:CONTRATTO_ID"));
    q.bind(QStringLiteral("CONTRATTO_ID"), contrattoId);
    q.execute();
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    // The CR LF between names matters later: rtf::Escape turns the pair into a single \line, so
    // the parties stack inside one field.
    return names.join(QStringLiteral("\r\n"));
}

void FillRegistroRows(const RegistroOptions& o)
{
    mtRTFReg.clear();
    // The "where 1=1" lets each filter below be appended as "and ..." without knowing whether it
    // is the first. Each piece needs its trailing space, because the next one is joined directly
    // to it.
    QString sql = QStringLiteral(
        "select C.*, TC.DESCRIZIONE as LK_TIP_CONTRATTO,U.DENOMINAZIONE as LK_UFFICIO from CONTRATTI C "
        "left outer join TIP_CONTRATTI TC on(TC.TIP_CONTRATTO_COD=C.TIPO_CONTRATTO_COD) "
        "left outer join UFFICI U on(U.UFFICIO_ID=C.UFFICIO_ID) "
        "where 1=1 ");
    QVariantMap params;
    if (!o.tipCode.isEmpty()) {
        sql += QStringLiteral("and C.TIPO_CONTRATTO_COD=:TIPO_CONTRATTO_COD ");
        params[QStringLiteral("TIPO_CONTRATTO_COD")] = o.tipCode;
    }
    // The two bounds are independent and inclusive. With only inizio set, the register runs from
    // that date with no upper limit.
    if (o.inizio.isValid()) {
        sql += QStringLiteral("and C.DATA_CONTRATTO>=:DINIZIO ");
        params[QStringLiteral("DINIZIO")] = o.inizio;
    }
    if (o.fine.isValid()) {
        sql += QStringLiteral("and C.DATA_CONTRATTO<=:DFINE ");
        params[QStringLiteral("DFINE")] = o.fine;
    }
    if (o.ufficioCod > 0) {
        sql += QStringLiteral("and C.UFFICIO_ID=:UFFICIO_ID ");
        params[QStringLiteral("UFFICIO_ID")] = o.ufficioCod;
    }
    // Limits the rows by user on top of the chosen options. With IsOpe only the user's own
    // contracts remain; with IsDirig, those of the offices linked to the user in UTENTI_UFFICI;
    // with neither, there is no limit by user. The branches exclude each other, so :UTENTE_ID
    // appears once in the text.
    if (dm->IsOpe()) {
        sql += QStringLiteral("and C.UTENTE_ID=:UTENTE_ID ");
        params[QStringLiteral("UTENTE_ID")] = UserLogged.user_id;
    } else if (dm->IsDirig()) {
        sql += QStringLiteral("and C.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU "
                              "where UU.UTENTE_ID=:UTENTE_ID) ");
        params[QStringLiteral("UTENTE_ID")] = UserLogged.user_id;
    }
    sql += QStringLiteral("order by C.DATA_CONTRATTO");

    struct Contract {
        int id;
        QVariantMap row;
    };
    // The contracts are collected first and completed later, so that the main query is destroyed
    // at the end of the inner block before RegistroSoggetti runs its own queries on the same
    // transaction.
    std::vector<Contract> found;
    {
        db::Query q(dm->Database, dm->Transaction, sql);
        // params holds just the placeholders that were appended to the text, so the binding stays
        // in step with the filters.
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            q.bind(it.key(), it.value());
        q.execute();
        int pr = 0;
        while (q.next()) {
            QVariantMap r;
            // A running number from 1 in the order of the contract date, not a stored value.
            r[QStringLiteral("PR")] = ++pr;
            r[QStringLiteral("NUMERO")] = q.value(QStringLiteral("NUMERO_CONTRATTO")).toString();
            r[QStringLiteral("DATA")] = dateText(q.value(QStringLiteral("DATA_CONTRATTO")));
            r[QStringLiteral("OGGETTO")] = q.value(QStringLiteral("OGGETTO_CONTRATTO")).toString();
            const QVariant imp = q.value(QStringLiteral("IMPONIBILE_CONTRATTO"));
            // A NULL taxable amount prints as a zero amount, not as a blank.
            r[QStringLiteral("IMPONIBILE")] = formatAmountItalian(imp.isNull() ? 0.0 : imp.toDouble());
            r[QStringLiteral("LK_TIP_CONTRATTO")] = q.value(QStringLiteral("LK_TIP_CONTRATTO")).toString();
            r[QStringLiteral("LK_UFFICIO")] = q.value(QStringLiteral("LK_UFFICIO")).toString();
            // Empty, but the key has to exist: the template filler refuses a field that is absent
            // from the row, while an empty one simply prints nothing.
            r[QStringLiteral("TIP")] = QString();
            found.push_back({q.value(QStringLiteral("CONTRATTO_ID")).toInt(), r});
        }
    }
    mtRTFReg.reserve(found.size());
    for (Contract& c : found) {
        // Costs one more query for each contract found. The row is complete only after this step
        // and is then moved, so c.row must not be read afterwards.
        c.row[QStringLiteral("SOGGETTI")] = RegistroSoggetti(c.id);
        mtRTFReg.push_back(std::move(c.row));
    }
}

QString RegistroTitolo(const RegistroOptions& o)
{
    // With tipDesc "Appalti" and the year 2024 the title is "REGISTRO APPALTI  DAL 01/01/2024  AL
    // 31/12/2024", with two spaces before DAL and AL. An office adds a line break and "UFFICIO"
    // with its description.
    QString t = o.tipDesc.isEmpty() ? QStringLiteral("REGISTRO CONTRATTI")
                                    : QStringLiteral("REGISTRO ") + o.tipDesc.toUpper();
    if (o.inizio.isValid())
        t += QStringLiteral(" ") + QStringLiteral(" DAL ") + o.inizio.toString(kDateFormat);
    if (o.fine.isValid())
        t += QStringLiteral(" ") + QStringLiteral(" AL ") + o.fine.toString(kDateFormat);
    if (o.ufficioCod > 0)
        t += QStringLiteral(" ") + QStringLiteral("\r\nUFFICIO ") + o.ufficioDesc;
    return t;
}

QString RegistroTemplateFile() { return QDir(ApplicationDir).filePath(QStringLiteral("Reports/reg_tpl.rtf")); }

QString RegistroOutputFile(const QDate& today)
{
    // 5 March 2024 gives "reg_05032024.rtf". The name holds only the day, so a second print on the
    // same day into the same folder replaces the first.
    const QString name = QStringLiteral("reg_%1.rtf").arg(today.toString(QStringLiteral("ddMMyyyy")));
    QString folder = QDir(ApplicationDir).filePath(QStringLiteral("Registri"));
    if (!writableFolder(folder)) {
        // An installed program folder is often read-only for its users.
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Without a documents folder the fallback stays empty and leads to the same warning as a
        // folder that cannot be written.
        const QString fallback = docs.isEmpty() ? QString() : QDir(docs).filePath(QStringLiteral("QRV/Registri"));
        if (fallback.isEmpty() || !writableFolder(fallback)) {
            ui::showWarning(QStringLiteral("Errore durante la creazione della diractory."));
            return {};
        }
        folder = fallback;
    }
    return QDir(folder).filePath(name);
}

QString CheckPeriodo(const QDate& inizio, const QDate& fine)
{
    QString problems;
    // One date is enough. The two problems cannot occur together, since the second needs both
    // dates; equal dates pass as a period of one day.
    if (!inizio.isValid() && !fine.isValid())
        problems += QStringLiteral("Impostare almeno un campo data;");
    if (inizio.isValid() && fine.isValid() && inizio > fine)
        problems += QStringLiteral("Periodo di stampa non valido;");
    return problems;
}

bool StampaRegistro(const RegistroOptions& options)
{
    const QString templ = RegistroTemplateFile();
    if (!QFileInfo::exists(templ)) {
        ui::showInfo(QStringLiteral("File template del documento di registro non trovato. Operazione annullata."));
        return false;
    }
    QFile in(templ);
    if (!in.open(QIODevice::ReadOnly)) {
        ui::showWarning(QStringLiteral("Impossibile leggere il file template del documento di registro:\r\"%1\".\r"
                                       "Operazione annullata.")
                            .arg(QDir::toNativeSeparators(templ)));
        return false;
    }
    const QByteArray templateText = in.readAll();
    in.close();

    const QString output = RegistroOutputFile();
    if (output.isEmpty())
        return false;
    // Asked before the rows are read, so the user learns that the day's file is still open without
    // waiting for the queries.
    if (dm->IsFileInUse(output)) {
        ui::showInfo(QStringLiteral("Il file template del registro è in uso in un altro programma.\rPer poter generare "
                                    "il registro è necessario chiudere l'applicazione che visualizza il file ") +
                     QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(output)));
        return false;
    }

    // Held in an optional so that reset() can end the wait cursor before a message box or the
    // opening of the file, instead of at the end of the function.
    std::optional<ui::WaitCursorGuard> wait(std::in_place);
    rtf::Report report;
    try {
        // The parameters are loaded before Denominazione is read from the same object below.
        dm->ConfManager->LoadParams();
        FillRegistroRows(options);
        // The keys must be upper case, because the filler converts a marker's name to upper case
        // before looking it up.
        report.variables[QStringLiteral("DENOMINAZIONE")] = dm->ConfManager->Denominazione;
        report.variables[QStringLiteral("TITOLO")] = RegistroTitolo(options);
        report.table = QString::fromLatin1(kRegistroTable);
        // A copy: mtRTFReg keeps its rows after the print, until the next FillRegistroRows clears
        // them.
        report.rows = mtRTFReg;
    } catch (const std::exception& e) {
        // The technical reason goes only to the log; the user sees the general message.
        qWarning("register rows: %s", e.what());
        wait.reset();
        ui::showWarning(QStringLiteral("Errore durante la creazione del registro."));
        return false;
    }

    QByteArray filled;
    QString error;
    // The document is built wholly in memory, so a faulty marker in the template is reported
    // before the output file is touched.
    if (!rtf::Fill(templateText, report, filled, error)) {
        wait.reset();
        ui::showWarning(QStringLiteral("Errore durante la creazione del registro.\r%1").arg(error));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only at commit(). If a step
    // fails, a register saved earlier under this name stays as it was.
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(filled) != filled.size() || !out.commit()) {
        wait.reset();
        ui::showWarning(QStringLiteral("Errore durante la creazione del registro.\rImpossibile scrivere il file "
                                       "\"%1\": %2")
                            .arg(QDir::toNativeSeparators(output), out.errorString()));
        return false;
    }
    wait.reset();
    // Handed to the word processor; nothing waits for it.
    if (!ui::shell().openFile(output))
        ui::showWarning(QStringLiteral("Il registro è stato salvato in \"%1\" ma non è stato possibile aprirlo.")
                            .arg(QDir::toNativeSeparators(output)));
    // Reached even when the file could not be opened, since the register itself has been saved.
    return true;
}

} // namespace qrv
