/*
 * Turns the current row of a catalogue query into typed values by column name, then builds an App
 * from them. Every lookup goes through indexOf, so a missing column and an out-of-range number
 * both surface as DatabaseFailure.
 */
#include "rowreader.h"

#include "catalogueconnection.h"

#include <QSqlQuery>

#include <limits>

// Keeps a reference to the query, which must outlive the reader; the record of column names is
// taken once, here.
RowReader::RowReader(const QSqlQuery &query)
    : query(query)
    , record(query.record())
{
}

qint32 RowReader::integer(const QString &column) const
{
    const QVariant value = query.value(indexOf(column));
    if (value.isNull())
        return 0;
    bool ok = false;
    // toLongLong fails for text that is no number; a number such as 2147483648 parses but is above
    // the qint32 maximum, so it throws.
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        throw DatabaseFailure(QStringLiteral("Value '%1' of column '%2' is not a 32-bit integer")
                                  .arg(value.toString(), column));
    return static_cast<qint32>(number);
}

OptionalText RowReader::text(const QString &column) const
{
    const QVariant value = query.value(indexOf(column));
    if (value.isNull())
        return std::nullopt;
    // Byte arrays are decoded as UTF-8 explicitly.
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

int RowReader::indexOf(const QString &column) const
{
    const int index = record.indexOf(column);
    if (index < 0)
        throw DatabaseFailure(QStringLiteral("Column '%1' not found.").arg(column));
    return index;
}

App readEntry(const RowReader &row, qint32 id, const QImage &icon)
{
    App app;
    app.setID(id);
    app.setIcon(icon);
    app.setName(row.text(QStringLiteral("Name")));
    app.setVersion(row.text(QStringLiteral("Version")));
    app.setDetail(row.text(QStringLiteral("Detail")));
    app.setSize(row.text(QStringLiteral("Size")));
    app.setCounter(row.integer(QStringLiteral("Counter")));
    app.setDownloadURL(row.text(QStringLiteral("Download_URL")));
    app.setWebpage(row.text(QStringLiteral("Webpage")));
    return app;
}
