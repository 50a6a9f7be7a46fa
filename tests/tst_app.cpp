/*
 * Tests the App record: six optional texts, an icon and two 32-bit numbers. Contents gathers every
 * getter's result into one struct that compares as a whole. Each test builds the expected
 * Contents, applies one setter to a copy of a filled record, and compares the two, so a setter
 * that changes any other field fails too. The text and number tests are data-driven: each field is
 * crossed with each value. The tests run without a QApplication.
 */
#include "catalogue/app.h"
#include "support/testimages.h"

#include <QColor>
#include <QImage>
#include <QTest>

#include <limits>

// Lets QTest data columns and QFETCH carry optional texts.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Names the six text fields so a data row can pick one, stored in the row as an int.
enum class TextField { Name, Version, Detail, Size, Webpage, DownloadURL };

// Everything a record holds, so a test can compare whole records.
struct Contents
{
    OptionalText name;
    OptionalText version;
    OptionalText detail;
    OptionalText size;
    OptionalText webpage;
    OptionalText downloadURL;
    QImage icon;
    qint32 counter = 0;
    qint32 id = 0;

    // The defaulted comparison covers every member; QImage compares by size, format and pixels, so
    // an icon that was swapped or cleared shows up.
    bool operator==(const Contents &other) const = default;

    // Returns a reference to the chosen member, so a test can overwrite just that field of an
    // expected record. DownloadURL leaves the switch and reaches the final return, as does any
    // out-of-range value.
    OptionalText &text(TextField field)
    {
        switch (field) {
        case TextField::Name:
            return name;
        case TextField::Version:
            return version;
        case TextField::Detail:
            return detail;
        case TextField::Size:
            return size;
        case TextField::Webpage:
            return webpage;
        case TextField::DownloadURL:
            break;
        }
        return downloadURL;
    }
};

// Keeps absent apart from empty in failure output ("absent" versus ""), and cuts text to 40
// characters so the half-megabyte detail does not flood the log.
QString describe(const OptionalText &text)
{
    return text ? QLatin1Char('"') + text->left(40) + QLatin1Char('"') : QStringLiteral("absent");
}

// Lets QCOMPARE show both records when they differ.
char *toString(const Contents &c)
{
    const QString text
        = QStringLiteral("name %1, version %2, detail %3, size %4, webpage %5, url %6, "
                         "icon %7x%8, counter %9, id %10")
              .arg(describe(c.name), describe(c.version), describe(c.detail), describe(c.size),
                   describe(c.webpage), describe(c.downloadURL))
              .arg(c.icon.width())
              .arg(c.icon.height())
              .arg(c.counter)
              .arg(c.id);
    // QTest frees the string returned by toString with delete[], so it must be a heap copy made by
    // qstrdup.
    return qstrdup(qPrintable(text));
}

Contents contentsOf(const App &app)
{
    // The getters are listed in the order of Contents' members, because aggregate initialisation
    // fills the members in that order.
    return { app.getName(), app.getVersion(), app.getDetailShort(),
             app.getSize(), app.getWebpage(), app.getDownloadURL(),
             app.getIcon(), app.getCounter(), app.getID() };
}

void setText(App &app, TextField field, const OptionalText &value)
{
    switch (field) {
    case TextField::Name:
        app.setName(value);
        break;
    case TextField::Version:
        app.setVersion(value);
        break;
    case TextField::Detail:
        app.setDetail(value);
        break;
    case TextField::Size:
        app.setSize(value);
        break;
    case TextField::Webpage:
        app.setWebpage(value);
        break;
    case TextField::DownloadURL:
        app.setDownloadURL(value);
        break;
    }
}

// A record with every field set to something other than its default.
App filledRecord()
{
    // Every field gets a value unlike its default, so a setter that resets any other field changes
    // the compared record.
    App app;
    app.setName(QStringLiteral("Quillpad"));
    app.setVersion(QStringLiteral("2.4.1"));
    app.setDetail(QStringLiteral("A plain text editor."));
    app.setSize(QStringLiteral("12 MB"));
    app.setWebpage(QStringLiteral("https://example.org/quillpad"));
    app.setDownloadURL(QStringLiteral("https://example.org/quillpad.exe"));
    app.setIcon(filledImage(8, 8, Qt::blue));
    app.setCounter(41);
    app.setID(9);
    return app;
}

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyRecord();
    void absentDiffersFromEmpty();
    void textRoundTrip_data();
    void textRoundTrip();
    void numberRoundTrip_data();
    void numberRoundTrip();
    void iconRoundTrip();
    void setCounterChangesNothingElse();
    void longDetailReturnedWhole();
    void displayText_data();
    void displayText();
};

void TestApp::emptyRecord()
{
    // A default record holds present but empty texts, not absent ones, plus a null icon and zeros.
    const App app;
    Contents contents = contentsOf(app);

    for (TextField field : { TextField::Name, TextField::Version, TextField::Detail,
                             TextField::Size, TextField::Webpage, TextField::DownloadURL }) {
        const OptionalText &text = contents.text(field);
        // The message gives the field's number, for example 2 for Detail.
        QVERIFY2(text.has_value(), qPrintable(QStringLiteral("text %1 is absent").arg(int(field))));
        QVERIFY(text->isEmpty());
    }
    QVERIFY(contents.icon.isNull());
    QCOMPARE(contents.counter, 0);
    QCOMPARE(contents.id, 0);
}

void TestApp::absentDiffersFromEmpty()
{
    App app;
    // Three kinds of text: absent, a null QString and an empty literal. Only the first may read
    // back as absent.
    app.setName(std::nullopt);
    app.setVersion(QString());
    app.setDetail(QStringLiteral(""));

    QVERIFY(!app.getName().has_value());
    QVERIFY(app.getVersion().has_value());
    QVERIFY(app.getDetailShort().has_value());
    QVERIFY(app.getName() != app.getVersion());
    // The qualifier reaches the free displayText function, which the member slot of the same name
    // would otherwise hide.
    QCOMPARE(::displayText(app.getName()), QStringLiteral("null"));
    QCOMPARE(::displayText(app.getVersion()), QString());
}

// Each setter stores exactly its value and touches no other field.
void TestApp::textRoundTrip_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<OptionalText>("value");

    const std::pair<TextField, const char *> fields[] = {
        { TextField::Name, "name" },       { TextField::Version, "version" },
        { TextField::Detail, "detail" },   { TextField::Size, "size" },
        { TextField::Webpage, "webpage" }, { TextField::DownloadURL, "downloadURL" },
    };
    // Each of the 6 fields meets each of these 5 values, giving 30 rows named like "name: absent".
    // The literal "null" shows as "null", just as an absent text does, but it stays present in the
    // compared record.
    const std::pair<OptionalText, const char *> values[] = {
        { std::nullopt, "absent" },
        { QString(), "empty" },
        { QStringLiteral("  spaced  "), "spaces kept" },
        { QStringLiteral("Ærøskøbing 北京 <b>&amp;</b>"), "unicode and markup" },
        { QStringLiteral("null"), "the word null" },
    };
    for (const auto &[field, fieldName] : fields) {
        for (const auto &[value, valueName] : values)
            QTest::addRow("%s: %s", fieldName, valueName) << int(field) << value;
    }
}

void TestApp::textRoundTrip()
{
    QFETCH(int, field);
    QFETCH(OptionalText, value);

    App app = filledRecord();
    Contents expected = contentsOf(app);
    // Only the chosen field of the expected record changes; every other field keeps its filled
    // value.
    expected.text(TextField(field)) = value;

    setText(app, TextField(field), value);

    QCOMPARE(contentsOf(app), expected);
}

void TestApp::numberRoundTrip_data()
{
    QTest::addColumn<bool>("isCounter");
    QTest::addColumn<qint32>("value");

    // Both qint32 extremes check that neither setter narrows nor clamps the value. Each value
    // yields one counter row and one id row, 12 rows in all.
    const qint32 values[]
        = { 0, 1, -1, -5, std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min() };
    for (qint32 value : values) {
        QTest::addRow("counter %d", value) << true << value;
        QTest::addRow("id %d", value) << false << value;
    }
}

void TestApp::numberRoundTrip()
{
    QFETCH(bool, isCounter);
    QFETCH(qint32, value);

    App app = filledRecord();
    Contents expected = contentsOf(app);
    if (isCounter) {
        expected.counter = value;
        app.setCounter(value);
    } else {
        expected.id = value;
        app.setID(value);
    }

    QCOMPARE(contentsOf(app), expected);
}

void TestApp::iconRoundTrip()
{
    App app = filledRecord();
    Contents expected = contentsOf(app);

    // A 3 x 5 image catches width and height being swapped; (2, 4) is its bottom-right pixel.
    const QImage red = filledImage(3, 5, Qt::red);
    app.setIcon(red);
    expected.icon = red;
    QCOMPARE(contentsOf(app), expected);
    QCOMPARE(app.getIcon().size(), QSize(3, 5));
    QCOMPARE(app.getIcon().pixelColor(2, 4), QColor(Qt::red));

    // A null image clears it again.
    app.setIcon(QImage());
    expected.icon = QImage();
    QVERIFY(app.getIcon().isNull());
    QCOMPARE(contentsOf(app), expected);
}

void TestApp::setCounterChangesNothingElse()
{
    // Starting from both an empty and a filled record.
    for (App app : { App(), filledRecord() }) {
        // The loop variable is a copy of each record, so the setter acts on that copy alone.
        Contents expected = contentsOf(app);
        app.setCounter(-5);
        expected.counter = -5;
        QCOMPARE(contentsOf(app), expected);
        QCOMPARE(app.getID(), expected.id);
    }
}

void TestApp::longDetailReturnedWhole()
{
    QString detail;
    for (int i = 0; i < 20000; ++i)
        detail += QStringLiteral("line %1 of a long description.\n").arg(i);
    QVERIFY(detail.size() > 500000);

    App app;
    app.setDetail(detail);

    const OptionalText returned = app.getDetailShort();
    QVERIFY(returned.has_value());
    // The getter's name notwithstanding, the whole detail must come back: same length and same
    // text.
    QCOMPARE(returned->size(), detail.size());
    QCOMPARE(*returned, detail);
}

void TestApp::displayText_data()
{
    QTest::addColumn<OptionalText>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absent") << OptionalText() << QStringLiteral("null");
    QTest::newRow("empty") << OptionalText(QString()) << QString();
    QTest::newRow("text") << OptionalText(QStringLiteral("Quillpad")) << QStringLiteral("Quillpad");
    // A lone space is shown as it is and not trimmed to empty.
    QTest::newRow("blank") << OptionalText(QStringLiteral(" ")) << QStringLiteral(" ");
}

void TestApp::displayText()
{
    QFETCH(OptionalText, text);
    QFETCH(QString, expected);

    QCOMPARE(::displayText(text), expected);
}

// No QApplication is needed: the tests only build images in memory and compare them.
QTEST_APPLESS_MAIN(TestApp)

#include "tst_app.moc"
