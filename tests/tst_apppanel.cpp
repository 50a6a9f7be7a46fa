/*
 * Tests the widget that shows one app record (icon, name with version, details, download count,
 * progress bar and download button) by building it from a fixed record and inspecting its children
 * through accessors. initTestCase runs first and creates a named pipe, a picture, a style sheet
 * and two local HTTP servers; the markup and download cases point the record's texts and download
 * address at these and then check that none were touched. Icon cases draw the icon label and a
 * plain QLabel reference on three surfaces and compare every pixel. Cases that can start a
 * download wait for DownloadWorker's pools, so no task outlives the panel it reports to.
 */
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
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Lets QTest data columns and QFETCH carry OptionalText, which the name, version and detail rows
// use to tell an absent value from an empty one.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// The record every case starts from. ID 3 and counter 12 are checked by initialControls and
// amountText. The icon is non-null because the panel constructor throws on a null icon (see
// recordWithoutIconThrows). Callers override name and version, or pass std::nullopt for an absent
// value.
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

// The exact rich text the amount label is expected to hold: two fixed paragraphs, then the number.
// For "7" it ends in "<p>7</p></center></html>".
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
    // The thread starts at construction and polls every 5 ms. On a FIFO, a non-blocking open for
    // writing fails while no reader has it open and succeeds once one does. Opening and closing at
    // once gives that reader end-of-file, so it returns instead of blocking.
    explicit PipeWatch(const QString &path)
        : thread([this, name = QFile::encodeName(path)] {
            // Checked once per pass, so the thread leaves within about one 5 ms sleep after the
            // destructor sets it.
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
    // Joining here means the watcher has stopped touching the pipe before the test checks or
    // removes anything.
    ~PipeWatch()
    {
        stop = true;
        thread.join();
    }
    bool sawReader() const { return readerSeen; }

private:
    // Both flags are atomic because the watcher thread writes them while the test thread reads
    // them.
    std::atomic<bool> stop { false };
    std::atomic<bool> readerSeen { false };
    // Declared last so the flags it reads are constructed before the thread starts, since members
    // are built in declaration order.
    std::thread thread;
};

// How the name and details labels show a record whose texts are all this one,
// on the screen and to assistive technology.
struct Shown
{
    // Two entries each, name label first and details label second, matching the loop in
    // shownTexts.
    QList<QImage> images;
    QStringList names;
};

// Name, version and detail all get the same text, so both labels render it. A markup case compares
// this against a run whose text names a missing file.
Shown shownTexts(const QString &text)
{
    App app = record(text, text);
    app.setDetail(text);
    AppPanel panel(app, nullptr, {});
    Shown shown;
    // The amount label is left out because its text comes from the counter, not from the markup.
    for (MarkupLabel *label : { panel.nameLabel(), panel.detailsLabel() }) {
        // Measuring lays the text out as well.
        label->sizeHint();
        label->minimumSizeHint();
        // Laying out at a fixed width of 300 forces the word-wrapped layout path as well as the
        // size hints.
        label->heightForWidth(300);
        // grab() paints the label, which is where rich text would fetch any image or style sheet
        // it names.
        shown.images << label->grab().toImage();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        // queryAccessibleInterface can return null when no accessibility backend is present; an
        // empty name is recorded then.
        shown.names << (accessible ? accessible->text(QAccessible::Name) : QString());
    }
    return shown;
}

// Patterns that give neighbouring pixels different values, so that a wrong
// conversion or a wrong cut shows.
int halves(int x, int width)
{
    // 0 for the left half and 1 for the right. With width 30, x 14 gives 0 and x 15 gives 1.
    return x < width / 2 ? 0 : 1;
}

int sample8(int x, int y, int channel)
{
    // Masked to 0..255. For example, sample8(2, 1, 0) is 74 + 11 = 85, and channel 1 at the same
    // point adds 85 to give 170.
    return (x * 37 + y * 11 + channel * 85) & 0xff;
}

int sample16(int x, int y, int channel)
{
    // The same idea over 0..65535, for 16-bit samples.
    return (x * 2113 + y * 977 + channel * 12345) & 0xffff;
}

// A channel that goes from clear to opaque across the image.
int alpha8(int x, int y)
{
    // Wraps at 256 rather than rising steadily: (0,0) gives 0, fully clear, and (10,5) gives 90 +
    // 65 = 155.
    return (x * 9 + y * 13) & 0xff;
}

QList<QRgb> spreadPalette(int count, bool translucent = false)
{
    // Entry i gets separate red, green and blue steps. Entry 1 is (97, 229, 241). Alpha is 255, or
    // (i * 53) & 0xff when translucent, which makes entry 0 fully clear.
    QList<QRgb> palette;
    for (int i = 0; i < count; ++i)
        palette << qRgba((i * 67 + 30) & 0xff, (i * 29 + 200) & 0xff, (i * 151 + 90) & 0xff,
                         translucent ? (i * 53) & 0xff : 255);
    return palette;
}

// An image of every pixel kind that QImage has, with the pattern above.
QImage patternImage(int width, int height)
{
    // Built as non-premultiplied ARGB32. Callers convert it to the format they test, so each
    // format starts from the same values.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y, qRgba(sample8(x, y, 0), sample8(x, y, 1), sample8(x, y, 2), alpha8(x, y)));
    }
    return image;
}

// What a label draws, on a clear, an opaque and a screen-like surface.
QList<QImage> drawnBy(QWidget *label)
{
    // On the clear surface, translucent icon pixels stay translucent. On the filled opaque one
    // they blend with a known colour. grab() also paints the widget's own background.
    QList<QImage> drawn;
    QImage clear(label->size(), QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    label->render(&clear);
    QImage opaque(label->size(), QImage::Format_RGB32);
    opaque.fill(QColor(120, 60, 200));
    label->render(&opaque);
    // All three are converted to one format so that a pixel comparison checks colour, not storage.
    drawn << clear << opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied)
          << label->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return drawn;
}

// A label of the icon label's kind showing the whole image through a pixmap
// converted as Qt converts by default: how the icon ought to look. Like the
// icon label it is a child widget, which is grabbed onto a clear surface.
struct ReferenceLabel
{
    // The palette, alignment and geometry are copied so the pixmap is the only difference from the
    // panel's icon label.
    ReferenceLabel(const QLabel *iconLabel, const QImage &image)
        : label(new QLabel(&holder))
    {
        label->setPalette(iconLabel->palette());
        label->setAlignment(iconLabel->alignment());
        label->setPixmap(QPixmap::fromImage(image));
        label->setGeometry(iconLabel->geometry());
    }
    // Declared before label, so it exists when label is created with it as parent; it also deletes
    // label with itself.
    QWidget holder;
    QLabel *label;
};

// The panel shows `image` exactly as the reference label does.
void compareWithReference(const AppPanel &panel, const QImage &image)
{
    // A failing QVERIFY2 or QCOMPARE here returns only from this helper. Callers therefore check
    // QTest::currentTestFailed() before going on.
    const ReferenceLabel reference(panel.iconLabel(), image);
    const QList<QImage> drawn = drawnBy(panel.iconLabel());
    const QList<QImage> expected = drawnBy(reference.label);
    // Surfaces are compared in order: clear, opaque, then grabbed.
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        QCOMPARE(drawn.at(i).size(), expected.at(i).size());
        for (int y = 0; y < drawn.at(i).height(); ++y) {
            for (int x = 0; x < drawn.at(i).width(); ++x) {
                const QRgb got = drawn.at(i).pixel(x, y);
                const QRgb want = expected.at(i).pixel(x, y);
                // The message prints both pixels as 8-digit hex ARGB, so a mismatch shows which
                // channel differs.
                QVERIFY2(got == want,
                         qPrintable(QStringLiteral("surface %1, pixel %2,%3: %4 instead of %5")
                                        .arg(i)
                                        .arg(x)
                                        .arg(y)
                                        .arg(got, 8, 16, QLatin1Char('0'))
                                        .arg(want, 8, 16, QLatin1Char('0'))));
            }
        }
    }
}

// Maps the row names used by childGeometry and fonts to the panel's accessors. An unknown name
// gives nullptr.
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
    // The watcher waits on the condition variable until the deadline. The predicate keeps a
    // spurious wake-up from ending the wait early. If done is still false at the deadline, qFatal
    // aborts the whole process and names the step.
    FreezeGuard(const QString &what, std::chrono::seconds deadline)
        : thread([this, what, deadline] {
            std::unique_lock lock(mutex);
            if (!woken.wait_for(lock, deadline, [this] { return done; }))
                qFatal("no answer after %lld s: %s", static_cast<long long>(deadline.count()),
                       qPrintable(what));
        })
    {
    }
    // done is set under the mutex before notifying, so a watcher that has not yet begun waiting
    // still sees it through the predicate. Joining keeps the thread from outliving the members it
    // uses.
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
    // Declared last so the mutex, condition variable and flag exist before the thread starts.
    std::thread thread;
};

// The rows of the label that hold some of its text, as bands of neighbouring
// rows: first and last row of each.
QList<std::pair<int, int>> inkedBands(const QImage &image)
{
    // The top-left pixel is taken as the background. A row counts as inked when any pixel's
    // lightness differs from it by more than 60.
    const QColor background = image.pixelColor(0, 0);
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = qAbs(image.pixelColor(x, y).lightness() - background.lightness()) > 60;
        if (!inked)
            continue;
        // Consecutive inked rows grow the last band. Rows 3, 4, 5 and 9 give bands {3,5} and
        // {9,9}.
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({ y, y });
    }
    return bands;
}

} // namespace

// QtTest runs the private slots in declaration order, with initTestCase first. Each _data slot
// supplies the rows for the slot of the same name.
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
    void iconCutToArea_data();
    void iconCutToArea();
    void iconDrawnAsDecoded_data();
    void iconDrawnAsDecoded();
    void iconOfEveryPixelKind_data();
    void iconOfEveryPixelKind();
    void clickOutsideButtonDoesNothing();
    void fonts_data();
    void fonts();

private:
    // Things a record's markup might name.
    QTemporaryDir files;
    // The FIFO created in initTestCase. Any read from it blocks until a writer appears, which
    // PipeWatch detects.
    QString pipe;
    QString picture;
    QString styleSheet;
    TestHttpServer silentServer; // answers with headers and then nothing
    TestHttpServer downloadServer; // counts the downloads that presses start
};

// Every fixture here lives inside files, so the directory must be valid before any path is built.
void TestAppPanel::initTestCase()
{
    QVERIFY(files.isValid());
    pipe = files.filePath(QStringLiteral("pipe"));
    // mkfifo returns 0 on success; mode 0600 limits the pipe to the running user.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    picture = files.filePath(QStringLiteral("red.png"));
    QFile png(picture);
    QVERIFY(png.open(QIODevice::WriteOnly));
    png.write(pngBytes(40, 40, Qt::red));
    png.close();
    styleSheet = files.filePath(QStringLiteral("red.css"));
    QFile css(styleSheet);
    QVERIFY(css.open(QIODevice::WriteOnly));
    // A rule that would turn text red, so a style sheet that was applied would change the grabbed
    // pixels.
    css.write("* { color: #ff0000; }\n");
    css.close();
    QString error;
    QVERIFY2(silentServer.start(&error), qPrintable(error));
    TestHttpServer::Response stalled = TestHttpServer::Response::bytes(pngBytes(40, 40, Qt::red));
    // Set to 0 so the route answers with headers and then nothing, as the member's comment says. A
    // fetch from it would hang rather than finish.
    stalled.stallAfter = 0;
    silentServer.setRoute(QStringLiteral("/icon.png"), stalled);
    QVERIFY2(downloadServer.start(&error), qPrintable(error));
    // Only the request count matters to the download cases, so the route answers 404 and no file
    // is written.
    downloadServer.setRoute(QStringLiteral("/file.exe"), TestHttpServer::Response::error(404));
}

// A null icon makes the constructor throw a Failure whose message() and what() are both empty. If
// nothing is thrown, thrown stays false and the last check fails.
void TestAppPanel::recordWithoutIconThrows()
{
    App app = record();
    app.setIcon(QImage());

    ConnectionSettings settings { QStringLiteral("localhost"), QStringLiteral("brenwick"),
                                  QString() };
    bool thrown = false;
    try {
        // Built inside the try block, so a throw never leaves a half-built panel in scope.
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
    // Rectangles are in panel coordinates.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    // Icon at x 5..65. The name label spans x 70..670 over y 0..40, and the details label sits
    // below it over y 40..100. The right column stacks amount (0..60), bar (60..75) and button
    // (75..100).
    QTest::newRow("iconlb") << QStringLiteral("iconlb") << QRect(5, 0, 60, 100);
    QTest::newRow("namelb") << QStringLiteral("namelb") << QRect(70, 0, 600, 40);
    QTest::newRow("detailslb") << QStringLiteral("detailslb") << QRect(70, 40, 600, 60);
    QTest::newRow("amountlb") << QStringLiteral("amountlb") << QRect(670, 0, 150, 60);
    QTest::newRow("pbar") << QStringLiteral("pbar") << QRect(672, 60, 154, 15);
    QTest::newRow("downloadbt") << QStringLiteral("downloadbt") << QRect(671, 75, 155, 25);
}

// The geometry is fixed rather than laid out, so it is checked both before and after showing.
// Showing is what would let a layout move the child.
void TestAppPanel::childGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    AppPanel panel(record(), nullptr, {});
    QWidget *widget = child(panel, name);
    QVERIFY(widget);
    // Each child must be a direct child of the panel, not of some container inside it.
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
    // Height 100 matches the bottom edge of the details label and of the button in
    // childGeometry_data.
    QCOMPARE(panel.sizeHint(), QSize(800, 100));
}

void TestAppPanel::nameText_data()
{
    QTest::addColumn<OptionalText>("name");
    QTest::addColumn<OptionalText>("version");
    QTest::addColumn<QString>("expected");

    // The name text is "<html>", name, a space, version and "</html>". An absent part reads
    // "null", and an empty one keeps the space, as in "<html> 1</html>".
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

// Re-setting the same version must rebuild the identical text, since setAppVersion takes the name
// from the record.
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

    // Detail text goes inside <html> unescaped, so markup stays markup and an absent detail reads
    // "null".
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

// The first half builds from the record, so the constructor shows the counter and shownCount
// reports it. The second half checks that setAppAmount changes only the label text; shownCount and
// the record stay at record()'s 12.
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

// The extremes of qint32 give the longest strings. The smallest is "-2147483648", with 11
// characters.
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

    // The amount goes through the setter, so the widest numbers are laid out in a label built for
    // the default.
    AppPanel panel(record(), nullptr, {});
    panel.setAppAmount(amount);
    MarkupLabel *label = panel.amountLabel();
    QCOMPARE(label->text(), ::amountText(QString::number(amount)));

    // The laid-out text is no higher than the label.
    QVERIFY2(label->sizeHint().height() <= label->height(),
             qPrintable(QString::number(label->sizeHint().height())));
    // SkipEmptyParts drops the blank lines that paragraph breaks add, leaving exactly the three
    // lines.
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
    // setAppName shows the given name alone, with no version. setAppVersion rebuilds from the
    // record's name and ignores the name set just before. Neither setter writes to the record.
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
    // Defaults before any press: enabled "Download" button, bar 0..100 at 0 with no text, nothing
    // active or downloaded, and the record's ID as given.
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
    // The empty version keeps the red span as the main content of the name label.
    AppPanel panel(record(markup, QString()), nullptr, {});

    // All three labels interpret markup, which is why the markup cases matter for each of them.
    for (MarkupLabel *label : { panel.nameLabel(), panel.detailsLabel(), panel.amountLabel() })
        QCOMPARE(label->textFormat(), Qt::RichText);

    // Shown as red letters rather than as the literal tags.
    const QImage image = panel.nameLabel()->grab().toImage();
    bool red = false;
    // Stops at the first strongly red pixel. Literal tag text in the palette's text colour would
    // not pass these thresholds.
    for (int y = 0; y < image.height() && !red; ++y) {
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    QVERIFY(red);
}

// Every row fills one of four templates with a source. The 11 non-packaged rows must render
// exactly like a missing file. The two rows naming Qt resources, ":/" and "qrc:/", must render
// differently.
void TestAppPanel::markupLoadsOnlyPackagedImages_data()
{
    QTest::addColumn<QString>("markup"); // %1: the source it names
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("packaged");

    // Covers an inline image, a table background, a linked style sheet and an imported one, which
    // are the ways rich text can name an outside resource.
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

// The watcher starts before the panel is built, so any open of the pipe for reading is answered at
// once and recorded instead of hanging.
void TestAppPanel::markupLoadsOnlyPackagedImages()
{
    QFETCH(QString, markup);
    QFETCH(QString, source);
    QFETCH(bool, packaged);

    const PipeWatch watch(pipe);
    const Shown shown = shownTexts(markup.arg(source));
    // A missing file gives the baseline of "nothing loaded": the same layout with no image or
    // style applied.
    const Shown missing = shownTexts(markup.arg(files.filePath(QStringLiteral("missing.png"))));

    QVERIFY(!watch.sawReader());
    // The server's count is cumulative since initTestCase, so a request from any earlier row also
    // fails every later row.
    QCOMPARE(silentServer.totalRequestCount(), 0);
    QCOMPARE(shown.images.size(), missing.images.size());
    for (qsizetype i = 0; i < shown.images.size(); ++i) {
        if (packaged)
            QVERIFY(shown.images.at(i) != missing.images.at(i));
        else
            QCOMPARE(shown.images.at(i), missing.images.at(i));
    }
    // Even with the resource refused, assistive technology must still read the words of the
    // markup.
    for (const QString &name : shown.names)
        QVERIFY2(name.contains(QLatin1String("text")), qPrintable(name));
}

void TestAppPanel::hostileMarkupKeepsPanelResponsive_data()
{
    QTest::addColumn<QString>("text");

    // One row per entry of hostileMarkup(), tagged by its name.
    for (const HostileMarkup &hostile : hostileMarkup())
        QTest::newRow(hostile.name) << hostile.text;
}

// The same text goes into name, version and detail, and the download points at the local 404
// route. The count is read first because the server's count is cumulative across rows.
void TestAppPanel::hostileMarkupKeepsPanelResponsive()
{
    QFETCH(QString, text);

    App app = record(text, text);
    app.setDetail(text);
    const QString target = QStringLiteral("/file.exe");
    app.setDownloadURL(downloadServer.url(target));
    const int downloadsBefore = downloadServer.requestCount(target);
    // On any return, including an early one from a failed check, waits up to 30 s for download
    // tasks started here.
    const auto drain = qScopeGuard([] { DownloadWorker::pool().waitForDone(30000); });

    // Built, shown and painted, each label measured and read as assistive
    // technology reads it; where this took more than a minute or crashed,
    // it now takes milliseconds.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    // Held in an optional so it can be built inside the guarded scope and still used after the
    // guard is gone.
    std::optional<AppPanel> panel;
    QImage details;
    {
        // Covers construction, showing, painting and measuring. If any one of them takes over 10
        // s, the run aborts with this row's tag.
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
            // Whatever the markup holds, the text a label keeps is bounded by
            // MarkupBounds::maxLength.
            QVERIFY(label->plainText().size() <= MarkupBounds::maxLength);
        }
        // Converted to RGB32 so the comparison below ignores how alpha is stored.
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
    // Pixel equality means the details label drew the hostile text as plain characters.
    QCOMPARE(details, plain.grab().toImage().convertToFormat(QImage::Format_RGB32));

    // The button still takes a press, and its download reaches the server.
    QSignalSpy clicks(panel->button(), &QPushButton::clicked);
    QTest::mouseClick(panel->button(), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    // One more request than before proves the press started a real download despite the markup.
    QTRY_COMPARE(downloadServer.requestCount(target), downloadsBefore + 1);
    QVERIFY(DownloadWorker::pool().waitForDone(30000));
    // After the 404 ends the download, the button text returns to "Download".
    QTRY_COMPARE(panel->button()->text(), QStringLiteral("Download"));
}

void TestAppPanel::iconCutToArea_data()
{
    // Sizes around the 60x100 label: larger, one pixel over, odd and smaller, each in four storage
    // formats, giving 36 rows plus one huge image.
    QTest::addColumn<QSize>("size");
    // Stored as int because the QImage::Format enum is cast back in the test.
    QTest::addColumn<int>("format");

    const QList<QPair<QSize, const char *>> sizes {
        { QSize(200, 150), "larger than the label" },
        { QSize(201, 101), "odd, larger" },
        { QSize(61, 7), "one wider" },
        { QSize(7, 301), "odd, taller" },
        { QSize(40, 130), "taller than the label" },
        { QSize(61, 101), "one larger" },
        { QSize(16, 16), "small" },
        { QSize(60, 100), "label size" },
        { QSize(59, 99), "odd, smaller" },
    };
    const QList<QPair<QImage::Format, const char *>> formats {
        { QImage::Format_ARGB32, "ARGB32" },
        { QImage::Format_Mono, "1-bit" },
        { QImage::Format_Indexed8, "palette" },
        { QImage::Format_RGBA64, "16-bit RGBA" },
    };
    for (const auto &[size, sizeName] : sizes) {
        for (const auto &[format, formatName] : formats)
            QTest::addRow("%s, %s", sizeName, formatName) << size << int(format);
    }
    QTest::newRow("huge") << QSize(5000, 5000) << int(QImage::Format_ARGB32);
}

void TestAppPanel::iconCutToArea()
{
    QFETCH(QSize, size);
    QFETCH(int, format);

    QImage image;
    // Only the 5000x5000 row takes this branch; patternImage would call setPixel 25 million times.
    if (size.width() > 1000) {
        image = markedMiddleImage(size);
    } else {
        image = patternImage(size.width(), size.height()).convertToFormat(QImage::Format(format));
        // The mono conversion has a black-and-white table. Replacing it with two other colours
        // makes a wrong colour lookup visible.
        if (image.colorCount() == 2)
            image.setColorTable({ qRgb(20, 120, 220), qRgb(250, 250, 0) });
    }
    App app = record();
    app.setIcon(image);
    AppPanel panel(app, nullptr, {});

    QVERIFY(!panel.iconLabel()->hasScaledContents());
    QCOMPARE(panel.iconLabel()->size(), QSize(60, 100));
    // Drawn as a label showing the whole image draws it: centred, cut off
    // at the label's edges, not scaled.
    compareWithReference(panel, image);
    if (QTest::currentTestFailed())
        return;

    // Only what the label shows is held, by the record and by the label.
    const QImage held = panel.record().getIcon();
    QCOMPARE(held.size(), size.boundedTo(QSize(60, 100)));
    QCOMPARE(held.format(), image.format());
    QCOMPARE(panel.iconLabel()->pixmap().size(), held.size());
    // An icon that fits is held as it came.
    if (size == held.size())
        QCOMPARE(held.constBits(), image.constBits());
    // An icon of a common kind is held once, cut or not.
    if (format == QImage::Format_ARGB32 || format == QImage::Format_Indexed8)
        QCOMPARE(panel.iconLabel()->pixmap().toImage().constBits(), held.constBits());

    // Replacing it shows the new image whole when it fits, and else the part
    // that the label shows.
    panel.setAppIcon(filledImage(10, 20, Qt::red));
    QCOMPARE(panel.iconLabel()->pixmap().size(), QSize(10, 20));
    panel.setAppIcon(image);
    QCOMPARE(panel.iconLabel()->pixmap().size(), held.size());
    compareWithReference(panel, image);
}

void TestAppPanel::iconDrawnAsDecoded_data()
{
    // Each row is an encoded file that the test decodes with decodeImage.
    QTest::addColumn<QByteArray>("data");
    // Common kinds whose decoded buffer the label draws from directly.
    QTest::addColumn<bool>("shared");

    // 30x20 with a diagonal of ten colour-1 pixels on colour 0, so the palette has two colours in
    // use.
    QImage palette(30, 20, QImage::Format_Indexed8);
    palette.setColorTable({ qRgb(20, 120, 220), qRgb(250, 250, 0) });
    palette.fill(0);
    for (int x = 0; x < 10; ++x)
        palette.setPixel(x, x, 1);
    QImage grey(30, 20, QImage::Format_Grayscale8);
    grey.fill(77);

    // Only these first six rows set shared; all later rows only check the drawing.
    QTest::newRow("opaque with alpha channel") << pngBytes(48, 48, QColor(20, 120, 220)) << true;
    QTest::newRow("translucent") << pngBytes(48, 48, QColor(20, 120, 220, 100)) << true;
    QTest::newRow("opaque without alpha channel")
        << encoded(filledImage(48, 48, Qt::green).convertToFormat(QImage::Format_RGB32), "PNG")
        << true;
    QTest::newRow("palette") << encoded(palette, "PNG") << true;
    QTest::newRow("grey") << encoded(grey, "PNG") << true;
    QTest::newRow("JPEG") << encoded(filledImage(40, 40, Qt::darkRed), "JPEG") << true;

    // Every kind of pixel that the installed decoders (QImageReader::
    // supportedImageFormats(): bmp, cur, gif, ico, jpeg, pbm, pgm, png, ppm,
    // xbm, xpm) make, drawn as its colours say.
    const int w = 30;
    const int h = 20;
    const QList<QRgb> two { qRgb(20, 120, 220), qRgb(250, 250, 0) };
    // Palette index 0 on the left half and 1 on the right, for a 30-wide image.
    const auto halfIndex = [](int x, int) -> QRgb { return QRgb(halves(x, 30)); };
    const auto spread = [](int count) {
        // Index (x / 2 + y * 3) % count. spread(16) at (5, 2) gives (2 + 6) % 16 = 8.
        return [count](int x, int y) -> QRgb { return QRgb((x / 2 + y * 3) % count); };
    };
    const auto rgb = [](int x, int y) -> QRgb {
        return qRgb(sample8(x, y, 0), sample8(x, y, 1), sample8(x, y, 2));
    };
    const auto rgba = [](int x, int y) -> QRgb {
        return qRgba(sample8(x, y, 0), sample8(x, y, 1), sample8(x, y, 2), alpha8(x, y));
    };
    // The type argument is the PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
    // RGBA, as the row names below confirm.
    const auto png = [w, h](int depth, int type, const Samples &sample,
                            const QList<QRgb> &colors = {}, const QByteArray &trns = {}) {
        return pngFile(w, h, depth, type, sample, colors, trns);
    };
    const auto paletteSample
        = [](int count) { return [count](int x, int y, int) { return (x / 2 + y * 3) % count; }; };
    const auto greyOf = [](int depth) {
        return [depth](int x, int y, int c) {
            // Shifts the 8-bit sample down to fit the bit depth. At depth 4 a sample of 85 becomes
            // 5. Depth 16 uses sample16.
            return depth == 16 ? sample16(x, y, c) : sample8(x, y, c) >> (8 - depth);
        };
    };

    QTest::newRow("PNG 1-bit palette, one colour")
        << png(1, 3, [](int, int, int) { return 0; }, { qRgb(30, 160, 90) }) << false;
    QTest::newRow("PNG 1-bit palette, two halves")
        << png(1, 3, [](int x, int, int) { return halves(x, 30); },
               { qRgb(200, 40, 40), qRgb(40, 40, 200) })
        << false;
    QTest::newRow("PNG 1-bit palette, clear half")
        << png(1, 3, [](int x, int, int) { return halves(x, 30); },
               { qRgba(200, 40, 40, 0), qRgb(250, 250, 0) })
        << false;
    QTest::newRow("PNG 2-bit palette") << png(2, 3, paletteSample(4), spreadPalette(4)) << false;
    QTest::newRow("PNG 4-bit palette") << png(4, 3, paletteSample(16), spreadPalette(16)) << false;
    QTest::newRow("PNG 8-bit palette")
        << png(8, 3, paletteSample(200), spreadPalette(200)) << false;
    QTest::newRow("PNG 8-bit palette, translucent")
        << png(8, 3, paletteSample(200), spreadPalette(200, true)) << false;
    // Grey at every depth PNG allows, giving five rows.
    for (const int depth : { 1, 2, 4, 8, 16 })
        QTest::addRow("PNG grey %d-bit", depth) << png(depth, 0, greyOf(depth)) << false;
    QTest::newRow("PNG grey 8-bit, one value clear")
        << png(8, 0, greyOf(8), {}, QByteArray("\0\x25", 2)) << false;
    QTest::newRow("PNG grey and alpha 8-bit") << png(8, 4, sample8) << false;
    QTest::newRow("PNG grey and alpha 16-bit") << png(16, 4, sample16) << false;
    QTest::newRow("PNG RGB 8-bit") << png(8, 2, sample8) << false;
    QTest::newRow("PNG RGB 8-bit, one colour clear") << png(
        8, 2, [](int x, int, int) { return x < 15 ? 0x40 : 0x80; }, {},
        QByteArray("\0\x40\0\x40\0\x40", 6)) << false;
    QTest::newRow("PNG RGB 16-bit") << png(16, 2, sample16) << false;
    QTest::newRow("PNG RGBA 8-bit")
        << png(8, 6, [](int x, int y, int c) { return c == 3 ? alpha8(x, y) : sample8(x, y, c); })
        << false;
    QTest::newRow("PNG RGBA 16-bit") << png(16, 6, sample16) << false;

    QTest::newRow("BMP 1-bit") << bmpFile(w, h, 1, halfIndex, two) << false;
    QTest::newRow("BMP 4-bit") << bmpFile(w, h, 4, spread(16), spreadPalette(16)) << false;
    QTest::newRow("BMP 8-bit") << bmpFile(w, h, 8, spread(256), spreadPalette(256)) << false;
    QTest::newRow("BMP 16-bit") << bmpFile(w, h, 16, rgb) << false;
    QTest::newRow("BMP 24-bit") << bmpFile(w, h, 24, rgb) << false;
    QTest::newRow("BMP 32-bit") << bmpFile(w, h, 32, rgb) << false;
    QTest::newRow("BMP 32-bit with alpha") << bmpFile(w, h, 32, rgba, {}, true) << false;

    QTest::newRow("GIF 2 colours") << gifFile(w, h, two, halfIndex) << false;
    QTest::newRow("GIF 2 colours, one clear") << gifFile(w, h, two, halfIndex, 0) << false;
    QTest::newRow("GIF 256 colours") << gifFile(w, h, spreadPalette(256), spread(256)) << false;

    QTest::newRow("JPEG colour") << encoded(patternImage(w, h), "JPEG") << false;
    QTest::newRow("JPEG grey") << encoded(
        patternImage(w, h).convertToFormat(QImage::Format_Grayscale8), "JPEG")
                               << false;

    // Clear in the 8x8 top-left corner, so the ICO and CUR rows exercise the transparency mask.
    const auto clearCorner = [](int x, int y) { return x < 8 && y < 8; };
    for (const int bits : { 1, 4, 8 }) {
        // For 1, 4 and 8 bits the palette and index spread use 2, 16 and 256 entries.
        QTest::addRow("ICO %d-bit", bits)
            << icoFile(32, 32, bits, spread(1 << bits), spreadPalette(1 << bits), clearCorner)
            << false;
    }
    QTest::newRow("ICO 24-bit") << icoFile(32, 32, 24, rgb, {}, clearCorner) << false;
    QTest::newRow("ICO 32-bit") << encoded(patternImage(32, 32), "ICO") << false;
    QTest::newRow("CUR 1-bit") << icoFile(32, 32, 1, halfIndex, two, clearCorner, true) << false;
    QTest::newRow("CUR 32-bit") << encoded(patternImage(32, 32), "CUR") << false;

    // Sets every third diagonal, so neighbouring bits differ in both directions.
    const auto bit = [](int x, int y, int) { return (x + y) % 3 == 0 ? 1 : 0; };
    // The character is the PNM magic number: '1' to '3' are plain PBM, PGM and PPM, and '4' to '6'
    // are their raw forms, as the row names confirm.
    QTest::newRow("PBM plain") << pnmFile('1', w, h, 1, bit) << false;
    QTest::newRow("PBM raw") << pnmFile('4', w, h, 1, bit) << false;
    QTest::newRow("PGM plain") << pnmFile('2', w, h, 255, sample8) << false;
    QTest::newRow("PGM raw") << pnmFile('5', w, h, 255, sample8) << false;
    // Taking the value modulo 101 keeps samples within the declared maximum of 100.
    QTest::newRow("PGM raw, maximum 100")
        << pnmFile('5', w, h, 100, [](int x, int y, int c) { return sample8(x, y, c) % 101; })
        << false;
    QTest::newRow("PGM raw 16-bit") << pnmFile('5', w, h, 65535, sample16) << false;
    QTest::newRow("PPM plain") << pnmFile('3', w, h, 255, sample8) << false;
    QTest::newRow("PPM raw") << pnmFile('6', w, h, 255, sample8) << false;
    QTest::newRow("PPM raw 16-bit") << pnmFile('6', w, h, 65535, sample16) << false;

    QImage mono(w, h, QImage::Format_Mono);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            mono.setPixel(x, y, (x + y) % 3 == 0 ? 1 : 0);
    }
    QTest::newRow("XBM") << encoded(mono, "XBM") << false;
    QImage few(w, h, QImage::Format_Indexed8);
    // Three colours with the first fully clear, so the XPM writer has to emit a transparent entry.
    few.setColorTable({ qRgba(0, 0, 0, 0), qRgb(200, 40, 40), qRgb(40, 200, 40) });
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            few.setPixel(x, y, (x / 3 + y) % 3);
    }
    QTest::newRow("XPM few colours, one clear") << encoded(few, "XPM") << false;
    QTest::newRow("XPM many colours")
        << encoded(patternImage(w, h).convertToFormat(QImage::Format_RGB32), "XPM") << false;
}

void TestAppPanel::iconDrawnAsDecoded()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, shared);

    // Decoded by the application's own decoder, so the panel receives exactly what it would
    // receive at run time.
    const QImage decoded = decodeImage(data);
    QVERIFY(!decoded.isNull());
    App app = record();
    app.setIcon(decoded);
    AppPanel panel(app, nullptr, {});

    // Drawn exactly as a label showing a pixmap made from the decoded image.
    compareWithReference(panel, decoded);
    if (QTest::currentTestFailed())
        return;
    // The record keeps the decoded image as it was.
    const QImage held = panel.record().getIcon();
    QCOMPARE(held.format(), decoded.format());
    // The record keeps the decoded image equal in value and format; the icon is 48x48 or smaller
    // and fits the label, so nothing is cut.
    QCOMPARE(held, decoded);
    // For the common kinds the label shows that very buffer rather than a
    // copy of its own.
    if (shared)
        QCOMPARE(panel.iconLabel()->pixmap().toImage().constBits(), held.constBits());
}

// Whatever a decoder may make one day: each pixel kind of QImage is drawn as
// a converted pixmap draws it.
void TestAppPanel::iconOfEveryPixelKind_data()
{
    QTest::addColumn<int>("format");
    // Starts at Format_Mono, skipping Format_Invalid, and stops before NImageFormats. Each row is
    // tagged with the enum's number.
    for (int format = QImage::Format_Mono; format < QImage::NImageFormats; ++format)
        QTest::addRow("%d", format) << format;
}

void TestAppPanel::iconOfEveryPixelKind()
{
    QFETCH(int, format);

    // At 30x20 the image fits the 60x100 label, so only the conversion to a pixmap is tested, not
    // the cut.
    QImage image = patternImage(30, 20).convertToFormat(QImage::Format(format));
    // A two-colour image in colours other than black and white.
    if (image.colorCount() == 2)
        image.setColorTable({ qRgb(20, 120, 220), qRgba(250, 250, 0, 128) });
    App app = record();
    app.setIcon(image);
    AppPanel panel(app, nullptr, {});
    compareWithReference(panel, image);
    if (QTest::currentTestFailed())
        return;
    // The record keeps the icon in the format it was given, whatever that format is.
    QCOMPARE(panel.record().getIcon().format(), image.format());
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
    // In the bar's own coordinates: mid-height of its 15 rows, just above the button, which starts
    // at panel y 75.
    QTest::mouseClick(panel.progressBar(), Qt::LeftButton, {}, QPoint(70, 7));
    // Waits for both pools, so any task a stray click might have started has finished before the
    // counts are read.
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
    // Waiting for the pool and then for the button text lets the 404 end the download before the
    // panel is destroyed.
    QVERIFY(DownloadWorker::pool().waitForDone(30000));
    QTRY_COMPARE(panel.button()->text(), QStringLiteral("Download"));
    QVERIFY(!panel.isActive());
}

void TestAppPanel::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");

    // Pixel sizes, not point sizes, so the result does not depend on screen resolution.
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

// Because the widgets headers are included, this creates a QApplication, which the widget cases
// need, and then runs every slot.
QTEST_MAIN(TestAppPanel)

#include "tst_apppanel.moc"
