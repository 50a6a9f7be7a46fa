/*
 * Renders a GradientButton off screen with grab() and checks its pixels. It should show a vertical
 * gradient from the begin colour at the top to the end colour at the bottom, with a one-pixel ring
 * in the border colour, which is the end colour unless replaced. No pressed, hovered, focused or
 * default state may change the face under any installed style, and text or an icon is drawn over
 * the gradient. The helpers turn a widget into an RGB32 image, compute the colour each row should
 * have, and describe the first mismatch, or return an empty string, so each test can pass the
 * result to QVERIFY2. Each data-driven test pairs a _data function with the test of the same name.
 */
#include "support/drain.h"
#include "widgets/gradientbutton.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

// Two begin and end pairs; the green pair is also passed swapped in the reversed row, to show the
// direction follows the constructor arguments.
const QColor greenBegin(115, 209, 145);
const QColor greenEnd(57, 179, 39);
const QColor whiteBegin(255, 255, 255);
const QColor whiteEnd(250, 250, 250);

QImage render(QWidget &widget)
{
    // Converted to one format so that every image compared or sampled has the same format,
    // whatever grab() returns.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    // Alpha is not compared. With tolerance 2, (113,208,144) is near (115,209,145) but
    // (112,209,145) is not.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    // Formats a colour as (r,g,b) for failure messages.
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The colour a vertical gradient over `height` rows has at the centre of `row`.
QColor expectedAt(const QColor &begin, const QColor &end, int row, int height)
{
    // t is taken at the centre of each row. With height 25, row 0 gives t = 0.02, so a red channel
    // going from 115 to 57 is 115 - 58 * 0.02 = 113.84, rounded to 114.
    const double t = (row + 0.5) / height;
    auto mix = [t](int a, int b) { return qRound(a + (b - a) * t); };
    return QColor(mix(begin.red(), end.red()), mix(begin.green(), end.green()),
                  mix(begin.blue(), end.blue()));
}

// Empty when every inner pixel of the middle column follows the gradient.
QString gradientMismatch(const QImage &image, const QColor &begin, const QColor &end)
{
    // Only the middle column is sampled; gradientFromTopToBottom separately checks that the other
    // inner columns equal it.
    const int x = image.width() / 2;
    // Rows 0 and height-1 are border and are skipped, so an image under three rows high has no
    // inner row and always passes.
    for (int y = 1; y < image.height() - 1; ++y) {
        const QColor expected = expectedAt(begin, end, y, image.height());
        const QColor actual = image.pixelColor(x, y);
        // Each channel may be off by 2 from the computed value; the first row outside that is
        // reported with its index.
        if (!near(actual, expected, 2))
            return QStringLiteral("row %1: %2, expected %3")
                .arg(y)
                .arg(describe(actual), describe(expected));
    }
    return QString();
}

// Empty when all of the outermost ring of pixels has `color`.
QString borderMismatch(const QImage &image, const QColor &color)
{
    const int w = image.width();
    const int h = image.height();
    // The top and bottom rows are checked first, then the left and right columns, each against an
    // exact colour; the first differing pixel is reported with its position.
    for (int x = 0; x < w; ++x) {
        // When h is 1 both values are row 0, so that row is checked twice.
        for (int y : { 0, h - 1 }) {
            if (image.pixelColor(x, y) != color)
                return QStringLiteral("(%1,%2) is %3")
                    .arg(x)
                    .arg(y)
                    .arg(describe(image.pixelColor(x, y)));
        }
    }
    for (int y = 0; y < h; ++y) {
        // When w is 1 both values are column 0.
        for (int x : { 0, w - 1 }) {
            if (image.pixelColor(x, y) != color)
                return QStringLiteral("(%1,%2) is %3")
                    .arg(x)
                    .arg(y)
                    .arg(describe(image.pixelColor(x, y)));
        }
    }
    return QString();
}

// Counts the Paint events that reach the watched widget after it is constructed.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }

    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes every event on to the widget, so counting does not stop it from
        // drawing.
        return false;
    }
};

QImage inner(const QImage &image)
{
    // Drops the one-pixel ring and leaves the face alone; the image must be at least 2 pixels in
    // each dimension.
    return image.copy(1, 1, image.width() - 2, image.height() - 2);
}

} // namespace

class TestGradientButton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gradientFromTopToBottom_data();
    void gradientFromTopToBottom();
    void borderIsEndColorByDefault_data();
    void borderIsEndColorByDefault();
    void replacedBorderColor();
    void resizeSpreadsGradient();
    void equalColorsGiveFlatFill();
    void noFaceWhenPressedHoveredOrFocused_data();
    void noFaceWhenPressedHoveredOrFocused();
    void textDrawnOverGradient();
    void iconDrawnOverGradient();
    void degenerateSizes_data();
    void degenerateSizes();
};

void TestGradientButton::gradientFromTopToBottom_data()
{
    QTest::addColumn<QColor>("begin");
    QTest::addColumn<QColor>("end");
    QTest::addColumn<QSize>("size");

    // The sizes cover a short wide button, a tall narrow one and a wide panel, plus the green pair
    // reversed.
    QTest::newRow("download button") << greenBegin << greenEnd << QSize(155, 25);
    QTest::newRow("green, tall") << greenBegin << greenEnd << QSize(60, 200);
    QTest::newRow("panel") << whiteBegin << whiteEnd << QSize(800, 100);
    QTest::newRow("reversed") << greenEnd << greenBegin << QSize(155, 25);
}

void TestGradientButton::gradientFromTopToBottom()
{
    QFETCH(QColor, begin);
    QFETCH(QColor, end);
    QFETCH(QSize, size);

    GradientButton button(begin, end);
    button.resize(size);
    const QImage image = render(button);
    // The grab matches the resized widget exactly, so pixel positions below map directly to widget
    // coordinates.
    QCOMPARE(image.size(), size);

    const int x = size.width() / 2;
    // Rows 1 and height-2 are the first and last rows inside the border.
    const QColor top = image.pixelColor(x, 1);
    const QColor bottom = image.pixelColor(x, size.height() - 2);
    // Within what the one-pixel inset allows on a short button.
    const int inset = qMax(3, qCeil(110.0 * 1.5 / size.height()));
    // For example, height 25 gives ceil(110 * 1.5 / 25) = ceil(6.6) = 7, so the tolerance is 7.
    // Height 200 gives ceil(0.825) = 1, so the floor of 3 applies.
    QVERIFY2(near(top, begin, inset), qPrintable(describe(top)));
    QVERIFY2(near(bottom, end, inset), qPrintable(describe(bottom)));

    const QString mismatch = gradientMismatch(image, begin, end);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // The gradient is vertical only: every inner column matches the middle.
    for (int y = 1; y < size.height() - 1; ++y) {
        // This uses exact pixel equality with no tolerance, so any horizontal variation inside the
        // border fails.
        for (int col = 1; col < size.width() - 1; ++col)
            QCOMPARE(image.pixel(col, y), image.pixel(x, y));
    }
}

void TestGradientButton::borderIsEndColorByDefault_data()
{
    QTest::addColumn<QColor>("begin");
    QTest::addColumn<QColor>("end");

    QTest::newRow("green") << greenBegin << greenEnd;
    QTest::newRow("white") << whiteBegin << whiteEnd;
}

void TestGradientButton::borderIsEndColorByDefault()
{
    QFETCH(QColor, begin);
    QFETCH(QColor, end);

    GradientButton button(begin, end);
    // Before any setBorderColor call, the reported border colour equals the end colour.
    QCOMPARE(button.borderColor(), end);
    button.resize(155, 25);

    // The whole ring must be exactly the end colour, not merely near it.
    const QString mismatch = borderMismatch(render(button), end);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestGradientButton::replacedBorderColor()
{
    GradientButton button(whiteBegin, whiteEnd);
    button.resize(800, 100);
    // Rendered before the change so that the face can be compared afterwards.
    const QImage before = render(button);

    const QColor grey(192, 192, 192);
    button.setBorderColor(grey);
    QCOMPARE(button.borderColor(), grey);
    const QImage after = render(button);

    const QString mismatch = borderMismatch(after, grey);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Only the ring may change: the inside stays pixel-identical after the border colour is
    // replaced.
    QCOMPARE(inner(after), inner(before));

    // A button on screen repaints itself with the new border.
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    drainPools(); // the first paint passes before the count starts
    // Installed only after the first paint has passed, so any paint it counts follows the
    // setBorderColor call below.
    PaintCounter counter(&button);
    button.setBorderColor(Qt::red);
    // QTRY_VERIFY keeps running the event loop until a paint arrives or its timeout ends, so
    // setBorderColor must schedule the repaint itself, since the test never calls update.
    QTRY_VERIFY(counter.paints > 0);
}

void TestGradientButton::resizeSpreadsGradient()
{
    GradientButton button(greenBegin, greenEnd);
    button.resize(155, 25);
    (void)render(button);

    // The button was painted at height 25 first. The image at 180 rows must follow expectedAt for
    // 180 rows, so a gradient kept from the old height fails.
    button.resize(155, 180);
    const QImage image = render(button);
    QCOMPARE(image.height(), 180);

    const QString mismatch = gradientMismatch(image, greenBegin, greenEnd);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    const QString border = borderMismatch(image, greenEnd);
    QVERIFY2(border.isEmpty(), qPrintable(border));

    // Shrinking again spreads it over the smaller height.
    button.resize(40, 10);
    // At height 10, rows 1 to 8 are checked against the same colours spread over 10 rows.
    const QString small = gradientMismatch(render(button), greenBegin, greenEnd);
    QVERIFY2(small.isEmpty(), qPrintable(small));
}

void TestGradientButton::equalColorsGiveFlatFill()
{
    // Begin, end and therefore the default border are all this colour, so every pixel, the ring
    // included, must match exactly.
    const QColor color(57, 179, 39);
    GradientButton button(color, color);
    button.resize(155, 60);
    const QImage image = render(button);

    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, y), color);
    }
}

// Every installed style, since each marks these states in its own way.
void TestGradientButton::noFaceWhenPressedHoveredOrFocused_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("state");

    // One row per installed style key and state, named by style and state.
    const QStringList styles = QStyleFactory::keys();
    for (const QString &style : styles) {
        for (const char *state : { "pressed", "hovered", "focused", "default" })
            QTest::addRow("%s, %s", qPrintable(style), state)
                << style << QString::fromLatin1(state);
    }
}

void TestGradientButton::noFaceWhenPressedHoveredOrFocused()
{
    QFETCH(QString, style);
    QFETCH(QString, state);

    // Owned here and declared before window, so it is destroyed after the window and the child
    // button that uses it.
    const std::unique_ptr<QStyle> theStyle(QStyleFactory::create(style));
    QVERIFY(theStyle);
    QWidget window;
    window.resize(300, 100);
    // Parented to window, which deletes it.
    auto *button = new GradientButton(greenBegin, greenEnd, &window);
    button->setStyle(theStyle.get());
    button->setGeometry(10, 10, 155, 25);
    button->setText(QStringLiteral("Download"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The reference is taken once the window is exposed, in the same shown condition as the image
    // taken after the state change.
    const QImage plain = render(*button);

    // Each state is reached as a user would reach it. Pressing uses setDown, hovering moves the
    // mouse to the centre and waits for underMouse, focus is set only once the window is active,
    // and the default state uses setDefault.
    if (state == QLatin1String("pressed")) {
        button->setDown(true);
        QVERIFY(button->isDown());
    } else if (state == QLatin1String("hovered")) {
        QTest::mouseMove(button, button->rect().center());
        QTRY_VERIFY(button->underMouse());
    } else if (state == QLatin1String("focused")) {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
    } else {
        button->setDefault(true);
    }

    const QImage changed = render(*button);
    // The comparison is pixel-exact: in none of these states may the style draw a frame, highlight
    // or focus mark over the face.
    QCOMPARE(changed, plain);

    // Released, unhovered, unfocused: still the same.
    button->setDown(false);
    button->setDefault(false);
    button->clearFocus();
    // Clearing the pressed, default and focus states must also leave the image unchanged.
    QCOMPARE(render(*button), plain);
}

void TestGradientButton::textDrawnOverGradient()
{
    // A button without text gives the reference gradient.
    GradientButton plain(greenBegin, greenEnd);
    plain.resize(155, 25);
    const QImage gradient = render(plain);

    GradientButton button(greenBegin, greenEnd);
    button.resize(155, 25);
    QPalette palette = button.palette();
    // The red channel of the green gradient never exceeds 115, so with white text a red value
    // above 200 can only come from the text.
    palette.setColor(QPalette::ButtonText, Qt::white);
    button.setPalette(palette);
    button.setText(QStringLiteral("Download"));
    const QImage image = render(button);

    // Some pixel in the middle is lighter than any gradient pixel.
    bool textFound = false;
    // Searches x from 40 to 114 and y from 5 to 19, stopping at the first text pixel.
    const QRect centre(40, 5, 75, 15);
    for (int y = centre.top(); y <= centre.bottom() && !textFound; ++y) {
        for (int x = centre.left(); x <= centre.right() && !textFound; ++x)
            textFound = image.pixelColor(x, y).red() > 200;
    }
    QVERIFY(textFound);

    // Around the text the gradient is still there, border included.
    QCOMPARE(image.copy(0, 0, 155, 2), gradient.copy(0, 0, 155, 2));
    // The top two rows, the left five columns and the bottom two rows (23 and 24) must equal the
    // text-free render exactly.
    QCOMPARE(image.copy(0, 0, 5, 25), gradient.copy(0, 0, 5, 25));
    QCOMPARE(image.copy(0, 23, 155, 2), gradient.copy(0, 23, 155, 2));
}

void TestGradientButton::iconDrawnOverGradient()
{
    GradientButton button(whiteBegin, whiteEnd);
    button.resize(100, 40);
    const QImage gradient = render(button);

    QPixmap red(16, 16);
    // A solid red icon on a white gradient, so a red pixel can only come from the icon.
    red.fill(Qt::red);
    button.setIcon(QIcon(red));
    button.setIconSize(QSize(16, 16));
    const QImage image = render(button);

    const QColor centre = image.pixelColor(50, 20);
    // The pixel at the button's centre must be red, and the top and bottom five rows must be
    // untouched.
    QVERIFY2(near(centre, QColor(Qt::red), 2), qPrintable(describe(centre)));
    QCOMPARE(image.copy(0, 0, 100, 5), gradient.copy(0, 0, 100, 5));
    QCOMPARE(image.copy(0, 35, 100, 5), gradient.copy(0, 35, 100, 5));
}

void TestGradientButton::degenerateSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("allBorder");

    // allBorder marks the sizes whose pixels are checked; the other rows only have to pass without
    // any warning.
    QTest::newRow("zero width") << QSize(0, 25) << false;
    QTest::newRow("zero height") << QSize(155, 0) << false;
    QTest::newRow("zero both") << QSize(0, 0) << false;
    // Qt strokes nothing for a rectangle of no extent.
    QTest::newRow("one pixel") << QSize(1, 1) << false;
    QTest::newRow("one wide") << QSize(1, 25) << true;
    QTest::newRow("one high") << QSize(155, 1) << true;
    QTest::newRow("two by two") << QSize(2, 2) << true;
}

void TestGradientButton::degenerateSizes()
{
    QFETCH(QSize, size);
    QFETCH(bool, allBorder);

    // Any warning printed during the rest of this row fails the test, including warnings from
    // painting at these sizes.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

    QWidget window;
    window.resize(200, 50);
    auto *button = new GradientButton(greenBegin, greenEnd, &window);
    button->setText(QStringLiteral("Download"));
    // Placed inside a larger shown window so that the button is also painted as part of its
    // parent.
    button->setGeometry(QRect(QPoint(5, 5), size));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The geometry is kept as set, even at zero or one pixel.
    QCOMPARE(button->size(), size);

    (void)render(window);
    // The window is grabbed first so that the button is painted inside its parent, and then the
    // button is grabbed alone.
    const QImage image = render(*button);
    // Rows without allBorder end here, having only had to produce no warning.
    if (!allBorder)
        return;

    // Too small for an inside: every pixel is border.
    QCOMPARE(image.size(), size);
    // With a width or height of one or two, the outer ring covers every pixel, so every pixel must
    // be the end colour.
    const QString mismatch = borderMismatch(image, greenEnd);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_MAIN(TestGradientButton)

#include "tst_gradientbutton.moc"
