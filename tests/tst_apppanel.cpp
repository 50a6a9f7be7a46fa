#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "platform/failure.h"
#include "platform/imagedecoder.h"
#include "support/drain.h"
#include "support/hostilemarkup.h"
#include "support/httpserver.h"
#include "support/testimages.h"
#include "widgets/markupbounds.h"

#include <QAccessible>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(OptionalText)

namespace {

App record(const OptionalText &name = QStringLiteral("Quillpad"),
           const OptionalText &version = QStringLiteral("2.4.1"))
{
    App app;
    app.setID(3);
    app.setName(name);
    app.setVersion(version);
    app.setDetail(QStringLiteral("A plain text editor."));
    app.setSize(QStringLiteral("12 MB"));
    app.setWebpage(QStringLiteral("https://example.org/quillpad"));
    app.setDownloadURL(QStringLiteral("http://127.0.0.1:9/quillpad.exe"));
    app.setIcon(filledImage(48, 48, QColor(200, 40, 40)));
    app.setCounter(12);
    return app;
}

QString amountText(const QString &n)
{
    return QStringLiteral("<html><center><p>Total</p><p>Downloads</p><p>") + n
        + QStringLiteral("</p></center></html>");
}

// Opens the named pipe for writing whenever something waits to read it, so a
// reader never hangs the test, and tells whether one ever did.
class PipeWatch
{
public:
    explicit PipeWatch(const QString &path)
        : thread([this, name = QFile::encodeName(path)] {
            while (!stop) {
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    readerSeen = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~PipeWatch()
    {
        stop = true;
        thread.join();
    }
    bool sawReader() const { return readerSeen; }

private:
    std::atomic<bool> stop { false };
    std::atomic<bool> readerSeen { false };
    std::thread thread;
};

// How the name and details labels show a record whose texts are all this one,
// on the screen and to assistive technology.
struct Shown
{
    QList<QImage> images;
    QStringList names;
};

Shown shownTexts(const QString &text)
{
    App app = record(text, text);
    app.setDetail(text);
    AppPanel panel(app, nullptr, {});
    Shown shown;
    for (MarkupLabel *label : { panel.nameLabel(), panel.detailsLabel() }) {
        // Measuring lays the text out as well.
        label->sizeHint();
        label->minimumSizeHint();
        label->heightForWidth(300);
        shown.images << label->grab().toImage();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        shown.names << (accessible ? accessible->text(QAccessible::Name) : QString());
    }
    return shown;
}

// The image as an icon address would deliver it.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QWidget *child(const AppPanel &panel, const QString &name)
{
    if (name == QLatin1String("iconlb"))
        return panel.iconLabel();
    if (name == QLatin1String("namelb"))
        return panel.nameLabel();
    if (name == QLatin1String("detailslb"))
        return panel.detailsLabel();
    if (name == QLatin1String("amountlb"))
        return panel.amountLabel();
    if (name == QLatin1String("pbar"))
        return panel.progressBar();
    if (name == QLatin1String("downloadbt"))
        return panel.button();
    return nullptr;
}

// Ends the test run when the event thread does not come back from one step
// within a deadline far above what the step ever takes: a frozen layout would
// otherwise hold the run until the test harness gives up, without a word on
// what froze.
class FreezeGuard
{
public:
    FreezeGuard(const QString &what, std::chrono::seconds deadline)
        : thread([this, what, deadline] {
            std::unique_lock lock(mutex);
            if (!woken.wait_for(lock, deadline, [this] { return done; }))
                qFatal("no answer after %lld s: %s", static_cast<long long>(deadline.count()),
                       qPrintable(what));
        })
    {
    }
    ~FreezeGuard()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        woken.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    std::thread thread;
};

// The rows of the label that hold some of its text, as bands of neighbouring
// rows: first and last row of each.
QList<std::pair<int, int>> inkedBands(const QImage &image)
{
    const QColor background = image.pixelColor(0, 0);
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = qAbs(image.pixelColor(x, y).lightness() - background.lightness()) > 60;
        if (!inked)
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({ y, y });
    }
    return bands;
}

} // namespace

class TestAppPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordWithoutIconThrows();
    void childGeometry_data();
    void childGeometry();
    void sizeHint();
    void nameText_data();
    void nameText();
    void detailText_data();
    void detailText();
    void amountText_data();
    void amountText();
    void amountLinesFit_data();
    void amountLinesFit();
    void versionUsesRecordName();
    void initialControls();
    void markupInNameIsRendered();
    void markupLoadsOnlyPackagedImages_data();
    void markupLoadsOnlyPackagedImages();
    void hostileMarkupKeepsPanelResponsive_data();
    void hostileMarkupKeepsPanelResponsive();
    void iconKeepsItsSize_data();
    void iconKeepsItsSize();
    void iconHeldOnce_data();
    void iconHeldOnce();
    void clickOutsideButtonDoesNothing();
    void fonts_data();
    void fonts();

private:
    // Things a record's markup might name.
    QTemporaryDir files;
    QString pipe;
    QString picture;
    QString styleSheet;
    TestHttpServer silentServer; // answers with headers and then nothing
    TestHttpServer downloadServer; // counts the downloads that presses start
};

void TestAppPanel::initTestCase()
{
    QVERIFY(files.isValid());
    pipe = files.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    picture = files.filePath(QStringLiteral("red.png"));
    QFile png(picture);
    QVERIFY(png.open(QIODevice::WriteOnly));
    png.write(pngBytes(40, 40, Qt::red));
    png.close();
    styleSheet = files.filePath(QStringLiteral("red.css"));
    QFile css(styleSheet);
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write("* { color: #ff0000; }\n");
    css.close();
    QString error;
    QVERIFY2(silentServer.start(&error), qPrintable(error));
    TestHttpServer::Response stalled = TestHttpServer::Response::bytes(pngBytes(40, 40, Qt::red));
    stalled.stallAfter = 0;
    silentServer.setRoute(QStringLiteral("/icon.png"), stalled);
    QVERIFY2(downloadServer.start(&error), qPrintable(error));
    downloadServer.setRoute(QStringLiteral("/file.exe"), TestHttpServer::Response::error(404));
}

void TestAppPanel::recordWithoutIconThrows()
{
    App app = record();
    app.setIcon(QImage());

    ConnectionSettings settings { QStringLiteral("localhost"), QStringLiteral("brenwick"),
                                  QString() };
    bool thrown = false;
    try {
        AppPanel panel(app, nullptr, settings);
    } catch (const Failure &failure) {
        thrown = true;
        QVERIFY2(failure.message().isEmpty(), qPrintable(failure.message()));
        QCOMPARE(failure.what(), "");
    }
    QVERIFY(thrown);
}

void TestAppPanel::childGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("iconlb") << QStringLiteral("iconlb") << QRect(5, 0, 60, 100);
    QTest::newRow("namelb") << QStringLiteral("namelb") << QRect(70, 0, 600, 40);
    QTest::newRow("detailslb") << QStringLiteral("detailslb") << QRect(70, 40, 600, 60);
    QTest::newRow("amountlb") << QStringLiteral("amountlb") << QRect(670, 0, 150, 60);
    QTest::newRow("pbar") << QStringLiteral("pbar") << QRect(672, 60, 154, 15);
    QTest::newRow("downloadbt") << QStringLiteral("downloadbt") << QRect(671, 75, 155, 25);
}

void TestAppPanel::childGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    AppPanel panel(record(), nullptr, {});
    QWidget *widget = child(panel, name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), &panel);
    QCOMPARE(widget->geometry(), geometry);

    // Laying out the shown panel moves nothing.
    panel.resize(panel.sizeHint());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(widget->geometry(), geometry);
    QVERIFY(widget->isVisible());
}

void TestAppPanel::sizeHint()
{
    AppPanel panel(record(), nullptr, {});
    QCOMPARE(panel.sizeHint(), QSize(800, 100));
}

void TestAppPanel::nameText_data()
{
    QTest::addColumn<OptionalText>("name");
    QTest::addColumn<OptionalText>("version");
    QTest::addColumn<QString>("expected");

    QTest::newRow("name and version")
        << OptionalText(QStringLiteral("Quillpad")) << OptionalText(QStringLiteral("2.4.1"))
        << QStringLiteral("<html>Quillpad 2.4.1</html>");
    QTest::newRow("empty version")
        << OptionalText(QStringLiteral("Quillpad")) << OptionalText(QString())
        << QStringLiteral("<html>Quillpad </html>");
    QTest::newRow("absent version") << OptionalText(QStringLiteral("Quillpad")) << OptionalText()
                                    << QStringLiteral("<html>Quillpad null</html>");
    QTest::newRow("absent name") << OptionalText() << OptionalText(QStringLiteral("2.4.1"))
                                 << QStringLiteral("<html>null 2.4.1</html>");
    QTest::newRow("both absent") << OptionalText() << OptionalText()
                                 << QStringLiteral("<html>null null</html>");
    QTest::newRow("empty name") << OptionalText(QString()) << OptionalText(QStringLiteral("1"))
                                << QStringLiteral("<html> 1</html>");
}

void TestAppPanel::nameText()
{
    QFETCH(OptionalText, name);
    QFETCH(OptionalText, version);
    QFETCH(QString, expected);

    AppPanel panel(record(name, version), nullptr, {});
    QCOMPARE(panel.nameLabel()->text(), expected);

    // Setting the same version again gives the same text.
    panel.setAppVersion(version);
    QCOMPARE(panel.nameLabel()->text(), expected);
}

void TestAppPanel::detailText_data()
{
    QTest::addColumn<OptionalText>("detail");
    QTest::addColumn<QString>("expected");

    QTest::newRow("text") << OptionalText(QStringLiteral("A plain text editor."))
                          << QStringLiteral("<html>A plain text editor.</html>");
    QTest::newRow("empty") << OptionalText(QString()) << QStringLiteral("<html></html>");
    QTest::newRow("absent") << OptionalText() << QStringLiteral("<html>null</html>");
    QTest::newRow("markup") << OptionalText(QStringLiteral("<i>fast</i>"))
                            << QStringLiteral("<html><i>fast</i></html>");
}

void TestAppPanel::detailText()
{
    QFETCH(OptionalText, detail);
    QFETCH(QString, expected);

    App app = record();
    app.setDetail(detail);
    AppPanel panel(app, nullptr, {});
    QCOMPARE(panel.detailsLabel()->text(), expected);

    // The setter gives what the constructor gave, whatever came before.
    panel.setAppDetail(QStringLiteral("other"));
    panel.setAppDetail(detail);
    QCOMPARE(panel.detailsLabel()->text(), expected);
}

void TestAppPanel::amountText_data()
{
    QTest::addColumn<qint32>("amount");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0") << 0 << ::amountText(QStringLiteral("0"));
    QTest::newRow("7") << 7 << ::amountText(QStringLiteral("7"));
    QTest::newRow("-5") << -5 << ::amountText(QStringLiteral("-5"));
    QTest::newRow("largest") << std::numeric_limits<qint32>::max()
                             << ::amountText(QStringLiteral("2147483647"));
}

void TestAppPanel::amountText()
{
    QFETCH(qint32, amount);
    QFETCH(QString, expected);

    // From the record.
    App app = record();
    app.setCounter(amount);
    AppPanel fromRecord(app, nullptr, {});
    QCOMPARE(fromRecord.amountLabel()->text(), expected);
    QCOMPARE(fromRecord.shownCount(), amount);

    // From the setter, which shows the number but leaves the count alone.
    AppPanel panel(record(), nullptr, {});
    QCOMPARE(panel.shownCount(), 12);
    panel.setAppAmount(amount);
    QCOMPARE(panel.amountLabel()->text(), expected);
    QCOMPARE(panel.shownCount(), 12);
    QCOMPARE(panel.record().getCounter(), 12);
}

void TestAppPanel::amountLinesFit_data()
{
    QTest::addColumn<qint32>("amount");

    QTest::newRow("0") << 0;
    QTest::newRow("42") << 42;
    QTest::newRow("-5") << -5;
    QTest::newRow("smallest") << std::numeric_limits<qint32>::min();
    QTest::newRow("largest") << std::numeric_limits<qint32>::max();
}

void TestAppPanel::amountLinesFit()
{
    QFETCH(qint32, amount);

    AppPanel panel(record(), nullptr, {});
    panel.setAppAmount(amount);
    MarkupLabel *label = panel.amountLabel();
    QCOMPARE(label->text(), ::amountText(QString::number(amount)));

    // The laid-out text is no higher than the label.
    QVERIFY2(label->sizeHint().height() <= label->height(),
             qPrintable(QString::number(label->sizeHint().height())));
    QCOMPARE(label->plainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({ QStringLiteral("Total"), QStringLiteral("Downloads"),
                           QString::number(amount) }));

    // Drawn as three lines, none cut at the label's top or bottom edge.
    const QList<std::pair<int, int>> bands = inkedBands(label->grab().toImage());
    QCOMPARE(bands.size(), 3);
    QVERIFY2(bands.first().first > 0, "the first line is cut at the top");
    QVERIFY2(bands.last().second < label->height() - 1, "the last line is cut at the bottom");
}

void TestAppPanel::versionUsesRecordName()
{
    AppPanel panel(record(), nullptr, {});

    panel.setAppName(QStringLiteral("Other"));
    QCOMPARE(panel.nameLabel()->text(), QStringLiteral("<html>Other</html>"));

    panel.setAppVersion(QStringLiteral("3.0"));
    QCOMPARE(panel.nameLabel()->text(), QStringLiteral("<html>Quillpad 3.0</html>"));
    QCOMPARE(panel.record().getName(), OptionalText(QStringLiteral("Quillpad")));
    QCOMPARE(panel.record().getVersion(), OptionalText(QStringLiteral("2.4.1")));

    // An absent name in the record reads "null" there too.
    AppPanel nameless(record(std::nullopt), nullptr, {});
    nameless.setAppName(QStringLiteral("Other"));
    nameless.setAppVersion(QStringLiteral("3.0"));
    QCOMPARE(nameless.nameLabel()->text(), QStringLiteral("<html>null 3.0</html>"));
}

void TestAppPanel::initialControls()
{
    AppPanel panel(record(), nullptr, {});

    QCOMPARE(panel.button()->text(), QStringLiteral("Download"));
    QVERIFY(panel.button()->isEnabled());
    QCOMPARE(panel.progressBar()->minimum(), 0);
    QCOMPARE(panel.progressBar()->maximum(), 100);
    QCOMPARE(panel.progressBar()->value(), 0);
    QCOMPARE(panel.progressBar()->orientation(), Qt::Horizontal);
    QVERIFY(!panel.progressBar()->isTextVisible());
    QVERIFY(!panel.isActive());
    QVERIFY(!panel.downloadedFile().has_value());
    QCOMPARE(panel.record().getID(), 3);
}

void TestAppPanel::markupInNameIsRendered()
{
    const QString markup = QStringLiteral("<span style=\"color:#ff0000\">RRRRRR</span>");
    AppPanel panel(record(markup, QString()), nullptr, {});

    for (MarkupLabel *label : { panel.nameLabel(), panel.detailsLabel(), panel.amountLabel() })
        QCOMPARE(label->textFormat(), Qt::RichText);

    // Shown as red letters rather than as the literal tags.
    const QImage image = panel.nameLabel()->grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y) {
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    QVERIFY(red);
}

void TestAppPanel::markupLoadsOnlyPackagedImages_data()
{
    QTest::addColumn<QString>("markup"); // %1: the source it names
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("packaged");

    const QString image = QStringLiteral("<img src=\"%1\"> text");
    const QString background
        = QStringLiteral("<table background=\"%1\" width=\"200\"><tr><td>text</td></tr></table>");
    const QString link = QStringLiteral(
        "<head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head><p>text</p>");
    const QString import = QStringLiteral("<style>@import url(%1);</style><p>text</p>");

    // Each of these would hang, exhaust the memory or read a file.
    QTest::newRow("device") << image << QStringLiteral("/dev/zero") << false;
    QTest::newRow("device URL") << image << QStringLiteral("file:///dev/zero") << false;
    QTest::newRow("named pipe") << image << pipe << false;
    QTest::newRow("silent address")
        << image << silentServer.url(QStringLiteral("/icon.png")) << false;
    QTest::newRow("picture file") << image << picture << false;
    QTest::newRow("picture file URL") << image << QUrl::fromLocalFile(picture).toString() << false;
    QTest::newRow("background picture") << background << picture << false;
    QTest::newRow("background from pipe") << background << pipe << false;
    QTest::newRow("style sheet link") << link << styleSheet << false;
    QTest::newRow("style sheet import") << import << styleSheet << false;
    QTest::newRow("style sheet from pipe") << import << pipe << false;

    QTest::newRow("packaged image") << image << QStringLiteral(":/resource/trayicon.png") << true;
    QTest::newRow("packaged image URL")
        << image << QStringLiteral("qrc:/resource/trayicon.png") << true;
}

void TestAppPanel::markupLoadsOnlyPackagedImages()
{
    QFETCH(QString, markup);
    QFETCH(QString, source);
    QFETCH(bool, packaged);

    const PipeWatch watch(pipe);
    const Shown shown = shownTexts(markup.arg(source));
    const Shown missing = shownTexts(markup.arg(files.filePath(QStringLiteral("missing.png"))));

    QVERIFY(!watch.sawReader());
    QCOMPARE(silentServer.totalRequestCount(), 0);
    QCOMPARE(shown.images.size(), missing.images.size());
    for (qsizetype i = 0; i < shown.images.size(); ++i) {
        if (packaged)
            QVERIFY(shown.images.at(i) != missing.images.at(i));
        else
            QCOMPARE(shown.images.at(i), missing.images.at(i));
    }
    for (const QString &name : shown.names)
        QVERIFY2(name.contains(QLatin1String("text")), qPrintable(name));
}

void TestAppPanel::hostileMarkupKeepsPanelResponsive_data()
{
    QTest::addColumn<QString>("text");

    for (const HostileMarkup &hostile : hostileMarkup())
        QTest::newRow(hostile.name) << hostile.text;
}

void TestAppPanel::hostileMarkupKeepsPanelResponsive()
{
    QFETCH(QString, text);

    App app = record(text, text);
    app.setDetail(text);
    const QString target = QStringLiteral("/file.exe");
    app.setDownloadURL(downloadServer.url(target));
    const int downloadsBefore = downloadServer.requestCount(target);
    const auto drain = qScopeGuard([] { DownloadWorker::pool().waitForDone(30000); });

    // Built, shown and painted, each label measured and read as assistive
    // technology reads it; where this took more than a minute or crashed,
    // it now takes milliseconds.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    std::optional<AppPanel> panel;
    QImage details;
    {
        const FreezeGuard guard(row, std::chrono::seconds(10));
        panel.emplace(app, nullptr, ConnectionSettings {});
        panel->resize(panel->sizeHint());
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*panel));
        QVERIFY(!panel->grab().isNull());
        for (MarkupLabel *label :
             { panel->nameLabel(), panel->detailsLabel(), panel->amountLabel() }) {
            label->sizeHint();
            label->minimumSizeHint();
            label->heightForWidth(300);
            QVERIFY(label->plainText().size() <= MarkupBounds::maxLength);
        }
        details = panel->detailsLabel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Shown as the plain text it is, as far as a label lays text out: as a
    // plain text label in its place shows it.
    MarkupLabel plain(&*panel);
    plain.setFont(panel->detailsLabel()->font());
    plain.setPalette(panel->detailsLabel()->palette());
    plain.setWordWrap(true);
    plain.setTextFormat(Qt::PlainText);
    plain.setText(QStringLiteral("<html>") + text + QStringLiteral("</html>"));
    plain.setGeometry(panel->detailsLabel()->geometry());
    plain.show();
    QCOMPARE(details, plain.grab().toImage().convertToFormat(QImage::Format_RGB32));

    // The button still takes a press, and its download reaches the server.
    QSignalSpy clicks(panel->button(), &QPushButton::clicked);
    QTest::mouseClick(panel->button(), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QTRY_COMPARE(downloadServer.requestCount(target), downloadsBefore + 1);
    QVERIFY(DownloadWorker::pool().waitForDone(30000));
    QTRY_COMPARE(panel->button()->text(), QStringLiteral("Download"));
}

void TestAppPanel::iconKeepsItsSize_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("larger than the label") << QSize(200, 150);
    QTest::newRow("taller than the label") << QSize(40, 130);
    QTest::newRow("small") << QSize(16, 16);
    QTest::newRow("label size") << QSize(60, 100);
}

void TestAppPanel::iconKeepsItsSize()
{
    QFETCH(QSize, size);

    const QColor color(20, 120, 220);
    App app = record();
    app.setIcon(filledImage(size.width(), size.height(), color));
    AppPanel panel(app, nullptr, {});

    QVERIFY(!panel.iconLabel()->hasScaledContents());
    const QPixmap shown = panel.iconLabel()->pixmap();
    QCOMPARE(shown.size(), size);
    QCOMPARE(shown.toImage().pixelColor(size.width() - 1, size.height() - 1), color);
    QCOMPARE(panel.iconLabel()->size(), QSize(60, 100));

    // Replacing it keeps the new image's size too.
    panel.setAppIcon(filledImage(10, 20, color));
    QCOMPARE(panel.iconLabel()->pixmap().size(), QSize(10, 20));
}

void TestAppPanel::iconHeldOnce_data()
{
    QTest::addColumn<QByteArray>("data");

    QImage palette(30, 20, QImage::Format_Indexed8);
    palette.setColorTable({ qRgb(20, 120, 220), qRgb(250, 250, 0) });
    palette.fill(0);
    for (int x = 0; x < 10; ++x)
        palette.setPixel(x, x, 1);
    QImage grey(30, 20, QImage::Format_Grayscale8);
    grey.fill(77);

    QTest::newRow("opaque with alpha channel") << pngBytes(48, 48, QColor(20, 120, 220));
    QTest::newRow("translucent") << pngBytes(48, 48, QColor(20, 120, 220, 100));
    QTest::newRow("opaque without alpha channel")
        << encoded(filledImage(48, 48, Qt::green).convertToFormat(QImage::Format_RGB32), "PNG");
    QTest::newRow("palette") << encoded(palette, "PNG");
    QTest::newRow("grey") << encoded(grey, "PNG");
    QTest::newRow("JPEG") << encoded(filledImage(40, 40, Qt::darkRed), "JPEG");
}

void TestAppPanel::iconHeldOnce()
{
    QFETCH(QByteArray, data);

    const QImage decoded = decodeImage(data);
    QVERIFY(!decoded.isNull());
    App app = record();
    app.setIcon(decoded);
    AppPanel panel(app, nullptr, {});

    // Drawn exactly as a label showing a pixmap made from the decoded image.
    QLabel reference;
    reference.setPalette(panel.iconLabel()->palette());
    reference.setAlignment(panel.iconLabel()->alignment());
    reference.setPixmap(QPixmap::fromImage(decoded));
    reference.resize(panel.iconLabel()->size());
    const auto drawn = [](QWidget *label) {
        return label->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QCOMPARE(drawn(panel.iconLabel()), drawn(&reference));
    // The record keeps the decoded image as it was, and the label shows that
    // very buffer rather than a copy of its own.
    const QImage held = panel.record().getIcon();
    QCOMPARE(held.format(), decoded.format());
    QCOMPARE(held, decoded);
    QCOMPARE(panel.iconLabel()->pixmap().toImage().constBits(), held.constBits());
}

void TestAppPanel::clickOutsideButtonDoesNothing()
{
    // A started download would show up as a request here.
    TestHttpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString target = QStringLiteral("/quillpad.exe");
    server.setRoute(target, TestHttpServer::Response::error(404));

    App app = record();
    app.setDownloadURL(server.url(target));
    AppPanel panel(app, nullptr, {});
    // Whatever happens below, no task outlives the panel it reports to.
    const auto drain = qScopeGuard([] { DownloadWorker::pool().waitForDone(30000); });
    panel.resize(panel.sizeHint());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    QSignalSpy buttonClicks(panel.button(), &QPushButton::clicked);

    // On the panel itself, on the labels, and on the bar just above the button.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(400, 95));
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(669, 90));
    QTest::mouseClick(panel.nameLabel(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(panel.iconLabel(), Qt::LeftButton, {}, QPoint(30, 50));
    QTest::mouseClick(panel.amountLabel(), Qt::LeftButton, {}, QPoint(60, 30));
    QTest::mouseClick(panel.progressBar(), Qt::LeftButton, {}, QPoint(70, 7));
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });

    QCOMPARE(buttonClicks.count(), 0);
    QCOMPARE(server.totalRequestCount(), 0);
    QCOMPARE(panel.button()->text(), QStringLiteral("Download"));
    QCOMPARE(panel.progressBar()->value(), 0);
    QVERIFY(!panel.isActive());
    QVERIFY(!panel.downloadedFile().has_value());

    // The button itself does reach the server, so the probe works.
    QTest::mouseClick(panel.button(), Qt::LeftButton);
    QCOMPARE(buttonClicks.count(), 1);
    QTRY_COMPARE(server.requestCount(target), 1);
    QVERIFY(DownloadWorker::pool().waitForDone(30000));
    QTRY_COMPARE(panel.button()->text(), QStringLiteral("Download"));
    QVERIFY(!panel.isActive());
}

void TestAppPanel::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");

    QTest::newRow("namelb") << QStringLiteral("namelb") << 16;
    QTest::newRow("detailslb") << QStringLiteral("detailslb") << 12;
    QTest::newRow("amountlb") << QStringLiteral("amountlb") << 11;
    QTest::newRow("downloadbt") << QStringLiteral("downloadbt") << 16;
}

void TestAppPanel::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);

    AppPanel panel(record(), nullptr, {});
    const QFont font = child(panel, name)->font();

    QCOMPARE(font.family(), QStringLiteral("georgia"));
    QVERIFY(font.bold());
    QCOMPARE(font.pixelSize(), pixelSize);
}

QTEST_MAIN(TestAppPanel)

#include "tst_apppanel.moc"
