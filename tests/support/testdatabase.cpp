/*
 * Connects the tests to the MariaDB server described by server.env. The constructor parses that
 * file, exports MYSQL_TCP_PORT and then asks the server for @@port. It sets readyFlag only if the
 * answering server is the expected one. Every query method goes through withAdminConnection, which
 * opens a uniquely named admin connection, hands it to a callback and removes it again, so no
 * connection lives between calls. exec, execScript, execFile and recreateAppList feed statement
 * lists to runStatements; scalar and counterOf read one value, and insertEntry binds values.
 * splitStatements is a character state machine that cuts SQL text at semicolons found outside
 * quotes and comments.
 */
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <utility>

namespace {

constexpr auto driverName = "QMYSQL";

// The two counters together make each connection name unique across objects and threads; they are
// atomic because any thread may call the query methods.
std::atomic<quint64> nextInstanceId { 0 };
std::atomic<quint64> nextConnectionId { 0 };

// Collapses whitespace and keeps at most 200 characters plus "...", so a 500-character statement
// appears in an error as 203 characters.
QString shortened(const QString &sql)
{
    const QString flat = sql.simplified();
    return flat.size() > 200 ? flat.left(200) + QStringLiteral("...") : flat;
}

// Runs the statements in order on the one connection and stops at the first failure. An empty list
// returns true.
bool runStatements(QSqlDatabase &db, const QStringList &statements, QString *error)
{
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            // The error is written only when the caller passed a pointer.
            if (error) {
                *error = QStringLiteral("SQL failed: %1\n  statement: %2")
                             .arg(query.lastError().text(), shortened(statement));
            }
            return false;
        }
    }
    return true;
}

} // namespace

TestDatabase::TestDatabase()
    : instanceId(nextInstanceId++)
{
    const QString envPath = qEnvironmentVariable("PEBBLECREST_TEST_DB_ENV");
    if (envPath.isEmpty()) {
        errorText = QStringLiteral(
            "PEBBLECREST_TEST_DB_ENV is not set; run this test through ctest so that "
            "mariadb-fixture.sh starts a server and names its server.env");
        return;
    }
    QFile envFile(envPath);
    if (!envFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        errorText = QStringLiteral("cannot read %1 (%2); did the MariaDB fixture start?")
                        .arg(envPath, envFile.errorString());
        return;
    }

    // Keeps KEY=VALUE lines and skips blank lines, '#' lines, and lines with no '=' or a leading
    // '=' (eq <= 0). The value is everything after the first '=', so "PASSWORD=a=b" gives "a=b". A
    // repeated key keeps its last value.
    QVariantMap values;
    while (!envFile.atEnd()) {
        const QString line = QString::fromUtf8(envFile.readLine()).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        values.insert(line.left(eq), line.mid(eq + 1));
    }

    bool portOk = false;
    portNumber = values.value(QStringLiteral("PORT")).toString().toInt(&portOk);
    testUser = values.value(QStringLiteral("USER")).toString();
    testPassword = values.value(QStringLiteral("PASSWORD")).toString();
    // Only PORT and USER are required; a missing PASSWORD leaves an empty password.
    if (!portOk || portNumber <= 0 || testUser.isEmpty()) {
        errorText = QStringLiteral("%1 lacks a valid PORT, USER or PASSWORD").arg(envPath);
        return;
    }
    // Admin login falls back to the test login. database keeps its default "pebblecrest" when
    // there is no DATABASE key.
    adminUser = values.value(QStringLiteral("ADMIN_USER"), testUser).toString();
    adminPassword = values.value(QStringLiteral("ADMIN_PASSWORD"), testPassword).toString();
    database = values.value(QStringLiteral("DATABASE"), database).toString();
    socket = values.value(QStringLiteral("SOCKET")).toString();
    tls = values.value(QStringLiteral("TLS_DIR")).toString();

    // This must happen before any QMYSQL connection opens, since the client library reads the
    // variable once.
    qputenv("MYSQL_TCP_PORT", QByteArray::number(portNumber));

    if (!QSqlDatabase::isDriverAvailable(QLatin1String(driverName))) {
        errorText = QStringLiteral("Qt SQL driver QMYSQL is missing (package libqt6sql6-mysql)");
        return;
    }

    // A client library initialised before qputenv keeps its old default port
    // and would silently talk to another server, so check where we landed.
    QString pingError;
    // scalar can already run here because portNumber is positive; its admin connection also proves
    // the server is reachable.
    const QVariant serverPort = scalar(QStringLiteral("SELECT @@port"), &pingError);
    if (!serverPort.isValid()) {
        errorText = QStringLiteral("test MariaDB server at 127.0.0.1:%1 does not answer: %2")
                        .arg(portNumber)
                        .arg(pingError);
        return;
    }
    if (serverPort.toInt() != portNumber) {
        errorText
            = QStringLiteral("connected to a server on port %1 instead of %2: a QMYSQL connection "
                             "was opened before TestDatabase set MYSQL_TCP_PORT")
                  .arg(serverPort.toInt())
                  .arg(portNumber);
        return;
    }
    // This is reached only when every check passed, so errorText stays empty whenever isReady() is
    // true.
    readyFlag = true;
}

bool TestDatabase::isReady() const
{
    return readyFlag;
}

QString TestDatabase::error() const
{
    return errorText;
}

QString TestDatabase::host() const
{
    return hostName;
}

int TestDatabase::port() const
{
    return portNumber;
}

QString TestDatabase::user() const
{
    return testUser;
}

QString TestDatabase::password() const
{
    return testPassword;
}

QString TestDatabase::databaseName() const
{
    return database;
}

QString TestDatabase::socketPath() const
{
    return socket;
}

QString TestDatabase::tlsDir() const
{
    return tls;
}

// Lets every failure path set the optional error and return false in one expression.
bool TestDatabase::fail(QString *error, const QString &message) const
{
    if (error)
        *error = message;
    return false;
}

template<typename Work>
bool TestDatabase::withAdminConnection(Work &&work, QString *error) const
{
    // A constructor that stopped before parsing the port leaves portNumber at 0, and the stored
    // reason is passed on.
    if (portNumber <= 0)
        return fail(error, errorText);

    // For example, the third connection of instance 0 is named "pebblecrest-testdb-0-2".
    const QString name
        = QStringLiteral("pebblecrest-testdb-%1-%2").arg(instanceId).arg(nextConnectionId++);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(driverName), name);
        // No port on purpose: MYSQL_TCP_PORT routes it, as for the program.
        db.setHostName(hostName);
        db.setUserName(adminUser);
        db.setPassword(adminPassword);
        db.setDatabaseName(database);
        // A ten-second connect timeout makes an unreachable server fail within bounded time
        // instead of hanging the test.
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
        if (db.open()) {
            ok = std::forward<Work>(work)(db, error);
            db.close();
        } else {
            ok = fail(error,
                      QStringLiteral("cannot connect as %1 to %2: %3")
                          .arg(adminUser, hostName, db.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool TestDatabase::exec(const QString &sql, QString *error) const
{
    return withAdminConnection(
        [&](QSqlDatabase &db, QString *err) { return runStatements(db, { sql }, err); }, error);
}

QVariant TestDatabase::scalar(const QString &sql, QString *error) const
{
    // result stays invalid when connecting or the query fails, and also when no row comes back.
    // Only the error pointer tells these cases apart.
    QVariant result;
    withAdminConnection(
        [&](QSqlDatabase &db, QString *err) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                return fail(err,
                            QStringLiteral("SQL failed: %1\n  statement: %2")
                                .arg(query.lastError().text(), shortened(sql)));
            }
            if (query.next())
                result = query.value(0);
            return true;
        },
        error);
    return result;
}

bool TestDatabase::insertEntry(const Entry &entry, QString *error) const
{
    return withAdminConnection(
        [&](QSqlDatabase &db, QString *err) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral(
                "INSERT INTO `AppList` (`ID`, `Icon_URL`, `Name`, `Version`, `Detail`, `Size`, "
                "`Counter`, `Download_URL`, `Webpage`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            query.addBindValue(entry.id);
            for (const QVariant &value :
                 { entry.icon, entry.name, entry.version, entry.detail, entry.size, entry.counter,
                   entry.downloadUrl, entry.webpage }) {
                // An invalid QVariant or a null QString becomes a typed null QString, which binds
                // as SQL NULL; an empty but non-null string is stored as ''.
                const bool null = !value.isValid()
                    || (value.typeId() == QMetaType::QString && value.toString().isNull());
                query.addBindValue(null ? QVariant(QMetaType::fromType<QString>()) : value);
            }
            if (!query.exec()) {
                return fail(err,
                            QStringLiteral("inserting entry %1 failed: %2")
                                .arg(entry.id)
                                .arg(query.lastError().text()));
            }
            return true;
        },
        error);
}

QVariant TestDatabase::counterOf(qint32 id) const
{
    // An invalid result means no row; a valid but null result means `Counter` is NULL.
    return scalar(
        QStringLiteral("SELECT `Counter` FROM `AppList` WHERE `ID` = %1 LIMIT 1").arg(id));
}

bool TestDatabase::execScript(const QString &script, QString *error) const
{
    // The script is split before connecting. All its statements then share one session, so
    // settings made by earlier statements apply to later ones.
    const QStringList statements = splitStatements(script);
    return withAdminConnection(
        [&](QSqlDatabase &db, QString *err) { return runStatements(db, statements, err); }, error);
}

bool TestDatabase::execFile(const QString &path, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return execScript(QString::fromUtf8(file.readAll()), error);
}

bool TestDatabase::recreateAppList(QString *error) const
{
    const QString schemaPath = qEnvironmentVariable("PEBBLECREST_SCHEMA_SQL");
    if (schemaPath.isEmpty())
        return fail(error, QStringLiteral("PEBBLECREST_SCHEMA_SQL is not set"));
    QFile file(schemaPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(
            error, QStringLiteral("cannot read schema %1: %2").arg(schemaPath, file.errorString()));
    }
    // The DROP comes first, so the schema file only needs to create the table.
    QStringList statements { QStringLiteral("DROP TABLE IF EXISTS `AppList`") };
    statements += splitStatements(QString::fromUtf8(file.readAll()));
    return withAdminConnection(
        [&](QSqlDatabase &db, QString *err) { return runStatements(db, statements, err); }, error);
}

QString TestDatabase::writeSettingsFile(const QString &dir, const QVariantMap &overrides,
                                        const QString &fileName) const
{
    // Each failure below returns an empty string rather than a partial path.
    if (!QDir().mkpath(dir))
        return {};
    const QString path = QDir(dir).filePath(fileName);
    // The old file is removed so the open below creates it anew with owner-only bits; an existing
    // file would keep its old mode.
    QFile::remove(path);

    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    {
        // Created private up front so the password is never world-readable.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly, ownerOnly))
            return {};
    }

    QVariantMap values {
        { QStringLiteral("database/host"), hostName },
        { QStringLiteral("database/user"), testUser },
        { QStringLiteral("database/password"), testPassword },
    };
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        // A bare key goes under "database": "port" becomes "database/port", while "general/x" is
        // kept as it stands.
        const QString key = it.key().contains(QLatin1Char('/'))
            ? it.key()
            : QStringLiteral("database/") + it.key();
        // An invalid value deletes the key, so {"password", QVariant()} drops even the default
        // database/password.
        if (it.value().isValid())
            values.insert(key, it.value());
        else
            values.remove(key);
    }

    // Written as the program reads it: values verbatim, one group per block.
    QMap<QString, QMap<QString, QString>> groups;
    // Every key has a slash by now: the defaults and the normalised overrides all contain one. The
    // text before the first slash is the group and the rest is the key.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        groups[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value().toString());
    }
    QByteArray content;
    // QMap iterates sorted, so groups and keys come out in a fixed order.
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        content += '[' + group.key().toUtf8() + "]\n";
        for (auto it = group->cbegin(); it != group->cend(); ++it)
            content += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    }
    {
        QFile file(path);
        // A short write counts as failure, the same as a failed open.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(content) != content.size())
            return {};
    }
    // Sets the owner-only mode again explicitly, whatever the process umask was when the file was
    // created.
    if (!QFile::setPermissions(path, ownerOnly))
        return {};
    return path;
}

QStringList TestDatabase::splitStatements(const QString &script)
{
    enum class State { Code, Quoted, LineComment, BlockComment };
    State state = State::Code;
    QChar quote;
    bool keepComment = false; // "/*! ... */" is executed by the server
    QStringList statements;
    QString current;

    // Trims the collected text and drops it if empty, so ";;" or a trailing ';' adds no statement.
    const auto flush = [&] {
        const QString statement = current.trimmed();
        if (!statement.isEmpty())
            statements << statement;
        current.clear();
    };

    const qsizetype n = script.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = script.at(i);
        // Past the end, next is a null QChar, which matches no character tested below.
        const QChar next = i + 1 < n ? script.at(i + 1) : QChar();
        switch (state) {
        case State::Code:
            if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
                state = State::Quoted;
                quote = c;
                current += c;
            } else if (c == QLatin1Char('#')
                       || (c == QLatin1Char('-') && next == QLatin1Char('-')
                           && (i + 2 >= n || script.at(i + 2).isSpace()))) {
                state = State::LineComment;
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                state = State::BlockComment;
                keepComment = i + 2 < n && script.at(i + 2) == QLatin1Char('!');
                if (keepComment)
                    current += QStringLiteral("/*");
                ++i;
            } else if (c == QLatin1Char(';')) {
                // The ';' itself is not copied into the statement.
                flush();
            } else {
                current += c;
            }
            break;
        case State::Quoted:
            current += c;
            // Inside '...' and "..." a backslash copies the next character unexamined, so 'it\'s'
            // stays quoted; backtick names have no backslash escape.
            if (c == QLatin1Char('\\') && quote != QLatin1Char('`') && i + 1 < n) {
                current += next;
                ++i;
            } else if (c == quote) {
                // A doubled quote is a literal quote character, as in 'it''s', and the quoted text
                // continues.
                if (next == quote) {
                    current += next;
                    ++i;
                } else {
                    state = State::Code;
                }
            }
            break;
        case State::LineComment:
            if (c == QLatin1Char('\n')) {
                state = State::Code;
                // The newline is kept so text on either side of the comment stays separate.
                current += c;
            }
            break;
        case State::BlockComment:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                current += keepComment ? QStringLiteral("*/") : QStringLiteral(" ");
                state = State::Code;
                ++i;
            } else if (keepComment) {
                current += c;
            }
            break;
        }
    }
    // Picks up a last statement that has no closing ';'.
    flush();
    return statements;
}
