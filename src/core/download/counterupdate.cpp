/*
 * Counts one download in the catalogue. countDownload opens a connection of its own, runs the
 * guarded update and, on that same connection, reads back the value LAST_INSERT_ID kept; that
 * value belongs to the connection that set it. The outcome records separately whether the row was
 * raised and what the new count is, so a failed read-back still reports the count as stored.
 */
#include "counterupdate.h"

#include "catalogue/catalogueconnection.h"

#include <QSqlQuery>

#include <limits>

// For id 7 the text ends "WHERE `AppList`.`ID` =7 AND COALESCE(`Counter`, 0) < 2147483647;", so a
// Counter already at 2147483647 matches no row and the update changes nothing.
QString counterUpdateText(qint32 id)
{
    // LAST_INSERT_ID(expr) keeps the new value for this connection to read
    // back, as an unsigned number: the casts keep a negative count negative.
    // The guard leaves a full counter alone whatever the sql_mode.
    return QStringLiteral("UPDATE `pebblecrest`.`AppList` SET `Counter` = "
                          "CAST(LAST_INSERT_ID(COALESCE(`Counter`, 0) + 1) AS SIGNED) "
                          "WHERE `AppList`.`ID` =%1 "
                          "AND COALESCE(`Counter`, 0) < %2;")
        .arg(id)
        .arg(std::numeric_limits<qint32>::max());
}

QString counterReadBackText()
{
    return QStringLiteral("SELECT CAST(LAST_INSERT_ID() AS SIGNED)");
}

namespace {

// Only called once the update changed nothing: says why.
QString whyNothingCounted(QSqlDatabase &db, qint32 id)
{
    QSqlQuery query(db);
    // When this check itself fails, the message stays general and does not guess which case it
    // was.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM `AppList` WHERE `ID` =%1").arg(id))
        || !query.next())
        return QStringLiteral("no row with ID %1 was counted").arg(id);
    if (query.value(0).toLongLong() == 0)
        return QStringLiteral("no row with ID %1").arg(id);
    return QStringLiteral("Counter of ID %1 is at its largest value").arg(id);
}

} // namespace

CountOutcome countDownload(const ConnectionSettings &settings, qint32 id)
{
    CountOutcome outcome;
    try {
        CatalogueConnection connection(settings);
        QSqlDatabase &db = connection.database();
        QSqlQuery query(db);
        if (!query.exec(counterUpdateText(id)))
            throw DatabaseFailure(query.lastError());
        if (query.numRowsAffected() < 1)
            throw DatabaseFailure(whyNothingCounted(db, id));
        // Set before the read-back, so a failure from here on still reports that the raised count
        // is in the table.
        outcome.stored = true;

        query.setForwardOnly(true);
        if (!query.exec(counterReadBackText()) || !query.next())
            throw DatabaseFailure(query.lastError());
        const qint64 count = query.value(0).toLongLong();
        if (count < std::numeric_limits<qint32>::min()
            || count > std::numeric_limits<qint32>::max())
            throw DatabaseFailure(
                QStringLiteral("Counter of ID %1 is not a 32-bit integer").arg(id));
        outcome.newCount = static_cast<qint32>(count);
    } catch (const Failure &failure) {
        outcome.error = failure.message();
    }
    return outcome;
}
