/*
 * Builds the statement texts for one AppList row and uses them to raise that row's Counter by one
 * inside a transaction: the row is selected with a lock, its stored value is checked to fit a
 * 32-bit integer and to be below the largest one, then the update and the commit follow. Each
 * failing step throws, and the single catch turns the throw into the outcome's error text, so
 * newCount can be set while stored stays false.
 */
#include "counterupdate.h"

#include "catalogue/catalogueconnection.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

QString counterQueryText(qint32 id)
{
    return QStringLiteral("SELECT * FROM `AppList` WHERE `ID` =%1").arg(id);
}

QString counterUpdateText(qint32 count, qint32 id)
{
    // The count is written as a quoted literal; with count 6 and id 42 the text reads "... SET
    // `Counter` = '6' WHERE `AppList`.`ID` =42;".
    return QStringLiteral("UPDATE `pebblecrest`.`AppList` SET `Counter` = '%1' WHERE `AppList`.`ID` =%2;")
        .arg(count)
        .arg(id);
}

CountOutcome countDownload(const ConnectionSettings &settings, qint32 id)
{
    CountOutcome outcome;
    try {
        CatalogueConnection connection(settings);
        QSqlDatabase &db = connection.database();
        if (!db.transaction())
            throw DatabaseFailure(db.lastError());
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // FOR UPDATE holds the row until commit: no other client can
            // read the old count in between.
            if (!query.exec(counterQueryText(id) + QStringLiteral(" FOR UPDATE")))
                throw DatabaseFailure(query.lastError());
            // An error while fetching is reported as that error; only a clean empty result means
            // the ID names no row.
            if (!query.next()) {
                if (query.lastError().isValid())
                    throw DatabaseFailure(query.lastError());
                throw DatabaseFailure(QStringLiteral("no row with ID %1").arg(id));
            }
            const int column = query.record().indexOf(QStringLiteral("Counter"));
            if (column < 0)
                throw DatabaseFailure(QStringLiteral("Column 'Counter' not found."));
            const QVariant stored = query.value(column);
            bool ok = true;
            // A NULL Counter counts as 0, so the first counted download stores 1.
            const qint64 current = stored.isNull() ? 0 : stored.toLongLong(&ok);
            if (!ok || current < std::numeric_limits<qint32>::min()
                || current > std::numeric_limits<qint32>::max())
                throw DatabaseFailure(QStringLiteral("Counter of ID %1 is not a 32-bit integer").arg(id));
            // The largest value is refused rather than letting current + 1 leave the 32-bit range.
            if (current == std::numeric_limits<qint32>::max())
                throw DatabaseFailure(
                    QStringLiteral("Counter of ID %1 is at its largest value").arg(id));
            // Set before the update runs, so a failing update or commit still leaves the count
            // that was read in the outcome.
            outcome.newCount = static_cast<qint32>(current + 1);
        }
        {
            QSqlQuery update(db);
            if (!update.exec(counterUpdateText(*outcome.newCount, id)))
                throw DatabaseFailure(update.lastError());
        }
        if (!db.commit())
            throw DatabaseFailure(db.lastError());
        outcome.stored = true;
    } catch (const Failure &failure) {
        outcome.error = failure.message();
    }
    return outcome;
}
