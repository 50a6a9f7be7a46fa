#pragma once

#include "app.h"

#include <QImage>
#include <QSqlRecord>

class QSqlQuery;

// Reads the current row of a query's result by column name, as the
// catalogue needs it. Each read throws DatabaseFailure when the column is
// missing.
class RowReader
{
public:
    explicit RowReader(const QSqlQuery &query);

    // NULL reads as 0; a value outside the 32-bit range is a failure.
    qint32 integer(const QString &column) const;
    // NULL reads as absent, distinct from the empty text.
    OptionalText text(const QString &column) const;

private:
    int indexOf(const QString &column) const;

    const QSqlQuery &query;
    const QSqlRecord record;
};

// The entry of an `AppList` row whose ID and icon are read already: its
// other columns, in the table's order, so that the first failing one is the
// one reported.
App readEntry(const RowReader &row, qint32 id, const QImage &icon);
