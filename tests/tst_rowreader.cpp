// Reading a result row by column name, as the catalogue does, from the real
// MariaDB server: the 32-bit range and its message, NULLs, text that the
// driver hands over as bytes, and a missing column.
#include "catalogue/catalogueconnection.h"
#include "catalogue/rowreader.h"
#include "support/testdatabase.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <limits>

class TestRowReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void integer_data();
    void integer();
    void text_data();
    void text();
    void missingColumn_data();
    void missingColumn();
    void entry_data();
    void entry();

private:
    // Selects `expression` AS `Column` and reads that one row; the
    // failure's message, or an empty text when the read succeeded.
    QString readRow(const QString &expression, const std::function<void(const RowReader &)> &read);

    TestDatabase db;
};

void TestRowReader::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
}

QString TestRowReader::readRow(const QString &expression,
                               const std::function<void(const RowReader &)> &read)
{
    try {
        CatalogueConnection connection({ db.host(), db.user(), db.password() });
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT %1 AS `Column`").arg(expression)) || !query.next())
            return QStringLiteral("query failed: ") + query.lastError().text();
        read(RowReader(query));
        return QString();
    } catch (const Failure &failure) {
        return failure.message();
    }
}

void TestRowReader::integer_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<qint32>("expected");
    QTest::addColumn<QString>("error");
    const QString tooWide = QStringLiteral("Value '%1' of column 'Column' is not a 32-bit integer");
    constexpr qint32 largest = std::numeric_limits<qint32>::max();
    constexpr qint32 smallest = std::numeric_limits<qint32>::min();

    QTest::newRow("zero") << QStringLiteral("0") << 0 << QString();
    QTest::newRow("largest") << QStringLiteral("2147483647") << largest << QString();
    QTest::newRow("smallest") << QStringLiteral("-2147483648") << smallest << QString();
    QTest::newRow("NULL reads as 0") << QStringLiteral("NULL") << 0 << QString();
    QTest::newRow("typed NULL reads as 0")
        << QStringLiteral("CAST(NULL AS SIGNED)") << 0 << QString();
    QTest::newRow("one above") << QStringLiteral("2147483648") << 0
                               << tooWide.arg(QStringLiteral("2147483648"));
    QTest::newRow("one below") << QStringLiteral("-2147483649") << 0
                               << tooWide.arg(QStringLiteral("-2147483649"));
    QTest::newRow("no number") << QStringLiteral("'many'") << 0
                               << tooWide.arg(QStringLiteral("many"));
}

void TestRowReader::integer()
{
    QFETCH(QString, expression);
    QFETCH(qint32, expected);
    QFETCH(QString, error);
    std::optional<qint32> read;
    QCOMPARE(
        readRow(expression,
                [&read](const RowReader &row) { read = row.integer(QStringLiteral("Column")); }),
        error);
    if (error.isEmpty())
        QCOMPARE(read, std::optional<qint32>(expected));
    else
        QVERIFY(!read);
}

void TestRowReader::text_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<OptionalText>("expected");
    const QString accented = QStringLiteral("Gr\u00fc\u00dfe \u2713");

    QTest::newRow("NULL is absent") << QStringLiteral("NULL") << OptionalText();
    QTest::newRow("empty is not absent") << QStringLiteral("''") << OptionalText(QString(""));
    QTest::newRow("characters") << QStringLiteral("_utf8mb4'%1'").arg(accented)
                                << OptionalText(accented);
    QTest::newRow("bytes as UTF-8")
        << QStringLiteral("CAST(_utf8mb4'%1' AS BINARY)").arg(accented) << OptionalText(accented);
    QTest::newRow("number") << QStringLiteral("5") << OptionalText(QStringLiteral("5"));
}

void TestRowReader::text()
{
    QFETCH(QString, expression);
    QFETCH(OptionalText, expected);
    OptionalText read = QStringLiteral("not read");
    QCOMPARE(readRow(expression,
                     [&read](const RowReader &row) { read = row.text(QStringLiteral("Column")); }),
             QString());
    QCOMPARE(read, expected);
}

void TestRowReader::missingColumn_data()
{
    QTest::addColumn<bool>("asInteger");
    QTest::newRow("integer") << true;
    QTest::newRow("text") << false;
}

void TestRowReader::missingColumn()
{
    QFETCH(bool, asInteger);
    QCOMPARE(readRow(QStringLiteral("1"),
                     [asInteger](const RowReader &row) {
                         if (asInteger)
                             row.integer(QStringLiteral("Counter"));
                         else
                             row.text(QStringLiteral("Counter"));
                     }),
             QStringLiteral("Column 'Counter' not found."));
}

void TestRowReader::entry_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("error");
    QTest::newRow("whole row") << QStringList() << QString();
    QTest::newRow("first missing column in table order")
        << QStringList { QStringLiteral("Webpage"), QStringLiteral("Size") }
        << QStringLiteral("Column 'Size' not found.");
}

void TestRowReader::entry()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, error);
    QString problem;
    QVERIFY2(db.recreateAppList(&problem), qPrintable(problem));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO `AppList` VALUES (9, 'http://icon', 'Name', NULL, "
                                   "'Detail', '2 MB', -3, 'http://file', 'http://page')")));
    for (const QString &column : dropped)
        QVERIFY(db.exec(QStringLiteral("ALTER TABLE `AppList` DROP COLUMN `%1`").arg(column)));

    const QImage icon(4, 4, QImage::Format_ARGB32);
    std::optional<App> app;
    try {
        CatalogueConnection connection({ db.host(), db.user(), db.password() });
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("SELECT * FROM `AppList`")) && query.next());
        app = readEntry(RowReader(query), 9, icon);
    } catch (const Failure &failure) {
        QCOMPARE(failure.message(), error);
    }
    QCOMPARE(app.has_value(), error.isEmpty());
    if (!app)
        return;
    QCOMPARE(app->getID(), 9);
    QCOMPARE(app->getIcon().size(), icon.size());
    QCOMPARE(app->getName(), OptionalText(QStringLiteral("Name")));
    QCOMPARE(app->getVersion(), OptionalText());
    QCOMPARE(app->getDetailShort(), OptionalText(QStringLiteral("Detail")));
    QCOMPARE(app->getSize(), OptionalText(QStringLiteral("2 MB")));
    QCOMPARE(app->getCounter(), -3);
    QCOMPARE(app->getDownloadURL(), OptionalText(QStringLiteral("http://file")));
    QCOMPARE(app->getWebpage(), OptionalText(QStringLiteral("http://page")));
}

QTEST_GUILESS_MAIN(TestRowReader)
#include "tst_rowreader.moc"
