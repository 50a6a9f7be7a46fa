// Balloon captions come from catalogue rows; where Qt draws the balloon
// itself it decides between plain text and markup on its own, so the
// caption must come out as exactly its characters either way.
#include "widgets/balloon.h"

#include <QTextDocument>
#include <QtTest>

class TestBalloon : public QObject
{
    Q_OBJECT

private slots:
    void captionShowsItsOwnCharacters_data();
    void captionShowsItsOwnCharacters();
};

void TestBalloon::captionShowsItsOwnCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Editor");
    QTest::newRow("absent name") << QStringLiteral("null");
    QTest::newRow("bold") << QStringLiteral("<b>Editor</b>");
    QTest::newRow("image of a device") << QStringLiteral("<img src=\"/dev/zero\">");
    QTest::newRow("document type") << QStringLiteral("<!DOCTYPE html><p>x</p>");
    QTest::newRow("escaped already") << QStringLiteral("&lt;b&gt;");
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry");
    QTest::newRow("less than") << QStringLiteral("a < b");
}

void TestBalloon::captionShowsItsOwnCharacters()
{
    QFETCH(QString, name);
    const QString wanted = name + QStringLiteral(" is downloaded to your Desktop");
    const QString caption = balloonCaption(wanted);

    // What Qt's own balloon label does with the text.
    QTextDocument shown;
    if (Qt::mightBeRichText(caption))
        shown.setHtml(caption);
    else
        shown.setPlainText(caption);
    QCOMPARE(shown.toPlainText(), wanted);
    QVERIFY(!shown.toHtml().contains(QLatin1String("<img")));

    // Text that no label takes as markup reaches the tray unchanged.
    if (!Qt::mightBeRichText(wanted))
        QCOMPARE(caption, wanted);
}

QTEST_MAIN(TestBalloon)
#include "tst_balloon.moc"
