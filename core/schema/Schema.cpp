/*
 * Builds the program's databases from text files embedded as Qt resources. For the main database
 * the DDL is joined, cut into statements and run one commit at a time, then the reference rows are
 * loaded in a single transaction, and the first administrator comes last. Errors travel as
 * exceptions, and createMainDatabase answers them by dropping what it had created. The splitter
 * and the DDL texts also feed the repairs, so an upgraded database gets the same triggers and
 * procedures as a new one.
 */
#include "core/schema/Schema.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/util/PasswordHash.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <stdexcept>

namespace qrv::schema {

using db::Database;
using db::Query;
using db::Transaction;

namespace {

QString readResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("missing built-in data file " + path).toStdString());
    return QString::fromUtf8(f.readAll());
}

// Table and column names cannot be bound as parameters and are put into the SQL text, so only
// plain capital names pass. Callers raise the case first: "cod_a" passes as COD_A, while "COD A"
// throws because of the space.
QString checkedIdentifier(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z][A-Z0-9_$]*$"));
    if (!re.match(s).hasMatch())
        throw std::runtime_error(("bad identifier in reference data: " + s).toStdString());
    return s;
}

} // namespace

// A statement ends only where a line ends with the terminator. Two statements on one line
// therefore stay together, and a remark after the ";" hides it, so the SQL files have to keep the
// terminator last on its line.
QStringList splitStatements(const QString& text)
{
    // "SET TERM x ;" (as isql reads it) changes the terminator, so that the
    // bodies of procedures and triggers can hold ";".
    static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    QString current;
    QString terminator = QStringLiteral(";");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        // Blank and whole-line comment lines are dropped even inside a body; a remark after code
        // on the same line is kept.
        if (t.isEmpty() || t.startsWith(QLatin1String("--")))
            continue;
        // SET TERM counts only between statements, so a body line that happens to begin with those
        // words is left alone.
        if (current.trimmed().isEmpty()) {
            const QRegularExpressionMatch m = setTerm.match(t);
            if (m.hasMatch() && t.endsWith(terminator)) {
                QString next = m.captured(1);
                // "SET TERM ^;" without a space captures "^;", and the old terminator is cut off
                // to leave "^". With "SET TERM ; ^" the captured ";" is already the new one.
                if (next.endsWith(terminator) && next.size() > terminator.size())
                    next.chop(terminator.size());
                terminator = next;
                current.clear();
                continue;
            }
        }
        current += line + QLatin1Char('\n');
        if (t.endsWith(terminator)) {
            QString stmt = current.trimmed();
            stmt.chop(terminator.size());
            // A terminator standing alone yields no statement.
            if (!stmt.trimmed().isEmpty())
                out << stmt.trimmed();
            current.clear();
        }
    }
    // The last statement may lack its terminator.
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

// The tables come first because the later parts build on them. The added line breaks keep the last
// line of one file from running into the next. The terminator carries over between files, so each
// has to end with ";" restored.
QString mainDdl()
{
    return readResource(QStringLiteral(":/core/schema/schema.sql")) + QLatin1Char('\n') + numRepertorioDdl()
           + QLatin1Char('\n') + eventsDdl();
}
QString eventsDdl() { return readResource(QStringLiteral(":/core/schema/events.sql")); }
QString numRepertorioDdl() { return readResource(QStringLiteral(":/core/schema/numrep.sql")); }
QString fileStorageDdl() { return readResource(QStringLiteral(":/core/schema/filestorage.sql")); }

void runDdl(Database& db, const QString& ddl)
{
    Transaction tr(db);
    for (const QString& stmt : splitStatements(ddl)) {
        // Executed as written: the bodies of procedures and triggers name
        // their variables ":NAME", which are not parameters of the statement.
        db::Status st;
        const QByteArray text = stmt.toUtf8();
        // Goes straight to the engine's attachment, past Query and its parameter handling. Length
        // 0 tells the engine that the text ends at its null byte, and 3 is the SQL dialect.
        db.attachment()->execute(&st, tr.handle(), 0, text.constData(), 3, nullptr, nullptr, nullptr, nullptr);
        st.check();
        // A table becomes usable for the following statements only once committed. A failure
        // further on leaves the earlier objects in place, and undoing them is up to the caller.
        tr.commit();
    }
}

// All rows go in under one transaction, committed at the end, so an error in any file leaves no
// rows. Lines of order.txt are worked from top to bottom: a table that others refer to has to
// stand above them.
void loadReferenceData(Database& db)
{
    Transaction tr(db);
    const QStringList order = readResource(QStringLiteral(":/data/ref/order.txt")).split(QLatin1Char('\n'));
    QStringList tables;
    for (QString line : order) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A line holds the table, the file and, if wanted, a column map without spaces. With "T
        // f.csv A=COD,B=DESCR" and the header "ID;A;B", column 1 goes to COD, column 2 to DESCR,
        // and ID is not loaded.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            throw std::runtime_error(("bad line in reference order: " + line).toStdString());
        const QString table = checkedIdentifier(parts[0].toUpper());
        const QString text = readResource(QStringLiteral(":/data/") + parts[1]);
        QStringList rows = text.split(QLatin1Char('\n'));
        if (rows.isEmpty())
            continue;
        QString header = rows.takeFirst();
        if (header.endsWith(QLatin1Char('\r')))
            header.chop(1);
        // A byte order mark would otherwise stick to the first column name, which would then be
        // found neither by the map nor by the identifier check.
        if (header.startsWith(QChar(0xFEFF)))
            header.remove(0, 1);
        const QStringList csvCols = header.split(QLatin1Char(';'));
        // Which csv column goes to which table column.
        QVector<QPair<int, QString>> map;
        if (parts.size() >= 3) {
            for (const QString& pair : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList kv = pair.split(QLatin1Char('='));
                // The csv name has to match the header exactly, case included; only the table's
                // side is raised to capitals.
                const int idx = csvCols.indexOf(kv.value(0));
                if (kv.size() != 2 || idx < 0)
                    throw std::runtime_error(("bad column map: " + pair).toStdString());
                map.push_back({idx, checkedIdentifier(kv[1].toUpper())});
            }
        } else {
            for (int i = 0; i < csvCols.size(); ++i)
                map.push_back({i, checkedIdentifier(csvCols[i].trimmed().toUpper())});
        }
        QStringList cols, params;
        for (int i = 0; i < map.size(); ++i) {
            cols << map[i].second;
            params << QStringLiteral(":P%1").arg(i);
        }
        // Built once per file and run again for each row. Two mapped columns give "(COD, DESCR)
        // values (:P0, :P1)".
        Query ins(db, tr,
                  QStringLiteral("insert into %1 (%2) values (%3)")
                      .arg(table, cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
        for (QString row : rows) {
            if (row.endsWith(QLatin1Char('\r')))
                row.chop(1);
            if (row.trimmed().isEmpty())
                continue;
            // There is no quoting in these files: a ";" inside a value would shift all the values
            // after it.
            const QStringList values = row.split(QLatin1Char(';'));
            for (int i = 0; i < map.size(); ++i) {
                const QString v = values.value(map[i].first);
                // An empty field is stored as null, and so is one missing at the end of a short
                // row. Every parameter is bound again for each row, so no value carries over from
                // the row before.
                ins.bind(QStringLiteral("P%1").arg(i), v.isEmpty() ? QVariant() : QVariant(v));
            }
            ins.execute();
        }
        tables << table;
    }
    // Move each generator past the keys the reference rows brought.
    for (const QString& table : tables) {
        const QString gen = QStringLiteral("GEN_%1_ID").arg(table);
        const QVariant exists = Query::scalar(db, tr,
                                              QStringLiteral("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = :G"),
                                              {{QStringLiteral("G"), gen}});
        // Tables without a generator of this name pass, as do those below without a primary key or
        // without rows.
        if (exists.toInt() == 0)
            continue;
        const QVariant keyCol = Query::scalar(
            db, tr,
            QStringLiteral("select trim(s.RDB$FIELD_NAME) from RDB$RELATION_CONSTRAINTS c "
                           "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME "
                           "where c.RDB$RELATION_NAME = :T and c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"),
            {{QStringLiteral("T"), table}});
        if (keyCol.isNull())
            continue;
        const QVariant maxKey = Query::scalar(
            db, tr, QStringLiteral("select max(%1) from %2").arg(checkedIdentifier(keyCol.toString()), table));
        if (maxKey.isNull())
            continue;
        // gen_id adds a step, so the step is the distance to the highest key: at 0 with a highest
        // key of 57 it adds 57, and the next new row gets 58. Repeating it adds 0.
        Query::scalar(db, tr,
                      QStringLiteral("select gen_id(%1, %2 - gen_id(%1, 0)) from RDB$DATABASE")
                          .arg(gen)
                          .arg(maxKey.toLongLong()));
    }
    tr.commit();
}

void createMainDatabase(const db::ConnectParams& params, const AdminAccount& admin)
{
    // Checked before anything is created, so missing settings leave no file to remove.
    if (admin.userName.isEmpty() || admin.password.isEmpty())
        throw std::runtime_error("first administrator account missing from the deployment settings");
    Database db;
    // Stays outside the try: when creating fails, for instance because the file exists, drop must
    // not run on a database this call did not make.
    db.create(params);
    try {
        runDdl(db, mainDdl());
        loadReferenceData(db);
        // After the reference data, whose loading may have moved GEN_UTENTI_ID, so the new key
        // follows any user rows loaded there.
        Transaction tr(db);
        Query::exec(db, tr,
                    QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, USERPWD, COGNOME, NOME, PROFILO, ABILITATO) "
                                   "values (gen_id(GEN_UTENTI_ID, 1), :U, :P, :C, :N, 'A', 'S')"),
                    {{QStringLiteral("U"), admin.userName},
                     {QStringLiteral("P"), hashPassword(admin.password)},
                     {QStringLiteral("C"), QStringLiteral("AMMINISTRATORE")},
                     {QStringLiteral("N"), QString()}});
        tr.commit();
    } catch (...) {
        // Leave no half-built database behind.
        try {
            // A failing drop is swallowed so that the caller gets the error that stopped the
            // build.
            db.drop();
        } catch (...) {
        }
        throw;
    }
    db.close();
}

// Works on a database the caller has already created and, unlike createMainDatabase, does not drop
// it when a statement fails.
void createFileStorageSchema(Database& db) { runDdl(db, fileStorageDdl()); }

// Leaves out system tables and views, a view being known by its filled RDB$VIEW_BLR. The names are
// trimmed because the catalog pads them with blanks, and they come sorted.
QStringList tableNames(Database& db)
{
    Transaction tr(db);
    Query q(db, tr,
            QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                           "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null order by 1"));
    QStringList out;
    for (const auto& r : q.fetchAll())
        out << r.value(0).toString();
    tr.commit();
    return out;
}

} // namespace qrv::schema
