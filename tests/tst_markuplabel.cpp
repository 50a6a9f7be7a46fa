/*
 * Checks MarkupLabel against QLabel. Both receive the same font, palette, format, wrapping,
 * alignment, text and size through one template. They must then give an identical grab, size hint,
 * minimum size hint and heights for widths 150, 300 and 600. Setup holds one configuration and is
 * passed as test data; Look holds what is compared, and describe turns a Look into a message
 * without the image. Further tests check three things: a label changed after being measured
 * matches a new label with the final setup, 300 labels keep their looks when measured again, and a
 * label holds no child objects.
 */
#include "widgets/markuplabel.h"

#include <QLabel>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// How a label is set up: the entry panel's three labels, and the defaults.
struct Setup
{
    // Values in the braced rows below follow this field order: pixel size, wrap, alignment,
    // format, size.
    int pixelSize = 0; // 0: the application's font
    bool wrap = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextFormat format = Qt::RichText;
    QSize size;
};

// Set on both labels so they draw with the same text colour.
const QColor labelColor(40, 40, 40);

// A template, so that QLabel and MarkupLabel receive the same calls in the same order.
template<typename Label>
void apply(Label *label, const Setup &setup, const QString &text)
{
    // With pixelSize 0 the label keeps its inherited font and only the palette and text settings
    // change.
    if (setup.pixelSize > 0) {
        QFont font(QStringLiteral("georgia"));
        font.setBold(true);
        font.setPixelSize(setup.pixelSize);
        label->setFont(font);
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, labelColor);
    label->setPalette(palette);
    label->setTextFormat(setup.format);
    label->setWordWrap(setup.wrap);
    label->setAlignment(setup.alignment);
    label->setText(text);
    label->resize(setup.size);
}

// What a label shows and how it measures itself.
struct Look
{
    QImage image;
    QSize hint;
    QSize minimumHint;
    QList<int> heights;

    // Equal only when the image and all three measurements match.
    bool operator==(const Look &other) const
    {
        return image == other.image && hint == other.hint && minimumHint == other.minimumHint
            && heights == other.heights;
    }
};

template<typename Label>
Look lookOf(Label *label)
{
    // heightForWidth is asked at three widths, so wrapping at narrow and wide widths is compared
    // even though each label has one fixed size.
    return { label->grab().toImage(),
             label->sizeHint(),
             label->minimumSizeHint(),
             { label->heightForWidth(150), label->heightForWidth(300),
               label->heightForWidth(600) } };
}

// Leaves out the image, which the tests compare on its own with a separate message.
QString describe(const Look &look)
{
    return QStringLiteral("hint %1x%2, minimum %3x%4, heights %5 %6 %7")
        .arg(look.hint.width())
        .arg(look.hint.height())
        .arg(look.minimumHint.width())
        .arg(look.minimumHint.height())
        .arg(look.heights.value(0))
        .arg(look.heights.value(1))
        .arg(look.heights.value(2));
}

// Used alone, doubled, and repeated in the many-labels test.
const QString longDetail = QStringLiteral(
    "<html>A plain text editor with syntax colouring for forty languages, a spelling "
    "checker, macros, split views and a plugin interface; it opens files of any size and "
    "keeps them as they were written.</html>");

} // namespace

// Registers Setup so that it can be a QTest data column and be read back by QFETCH.
Q_DECLARE_METATYPE(Setup)

class TestMarkupLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void looksAsQLabel_data();
    void looksAsQLabel();
    void changedLabelLooksAsNew_data();
    void changedLabelLooksAsNew();
    void manyLabelsKeepTheirLooks();
    void keepsNoTextControl();
};

void TestMarkupLabel::looksAsQLabel_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("text");

    // For example, name is a 16-pixel font with wrapping, left and vertically centred, rich text,
    // at 600 by 40.
    const Setup name { 16, true, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 600, 40 } };
    const Setup details { 12, true, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 600, 60 } };
    const Setup amount {
        11, false, Qt::AlignHCenter | Qt::AlignVCenter, Qt::RichText, { 150, 60 }
    };
    const QString amountText
        = QStringLiteral("<html><center><p>Total</p><p>Downloads</p><p>42</p></center></html>");

    QTest::newRow("name") << name << QStringLiteral("<html>Quillpad 2.4.1</html>");
    QTest::newRow("name with markup")
        << name
        << QStringLiteral("<html><span style=\"color:#ff0000\">Quill</span><i>pad</i> 2</html>");
    QTest::newRow("details") << details << QStringLiteral("<html>A plain text editor.</html>");
    QTest::newRow("details that wrap") << details << longDetail;
    QTest::newRow("details that overflow") << details << longDetail + longDetail;
    QTest::newRow("details with a table")
        << details
        << QStringLiteral(
               "<html><table border=\"1\"><tr><td>one</td><td><b>two</b></td></tr></table></html>");
    // An empty html element: MarkupLabel must draw and measure it exactly as QLabel does.
    QTest::newRow("empty details") << details << QStringLiteral("<html></html>");
    // Ordinary markup, within every bound a label puts on markup.
    QTest::newRow("italic and line break")
        << details << QStringLiteral("<html><i>Fast</i> and<br>small, <b><i>both</i></b></html>");
    QTest::newRow("paragraphs") << details
                                << QStringLiteral("<html><p>One</p><p>Two</p>Three</html>");
    QTest::newRow("lists") << details
                           << QStringLiteral("<html><ul><li>one</li><li>two</li></ul>"
                                             "<ol><li>three<li>four</ol></html>");
    QTest::newRow("font colours")
        << details
        << QStringLiteral("<html><font color=\"#2060a0\">blue</font> <font color=red>red</font> "
                          "<span style=\"color:#00a000; font-size:14px\">green</span></html>");
    QTest::newRow("entities") << details
                              << QStringLiteral("<html>&lt;tag&gt; &amp; &copy; &#169; &#x263A; "
                                                "&eacute;t&eacute;&nbsp;&quot;x&quot;</html>");
    QTest::newRow("table in a table")
        << details
        << QStringLiteral("<html><table border=1 cellpadding=2 cellspacing=3 width=\"80%\"><tr>"
                          "<td><table><tr><td>in</td></tr></table></td><td width=200>out</td>"
                          "</tr></table></html>");
    QTest::newRow("sizes and styles")
        << details
        << QStringLiteral("<html><p style=\"margin-left:20px; text-indent:10px; "
                          "line-height:120%\"><font size=+1>big</font> and "
                          "<span style=\"letter-spacing:2px\">wide</span></p>"
                          "<hr width=50%><style>b { color: #a02020 }</style><b>bold</b></html>");
    QTest::newRow("deepest nesting")
        << details
        << QStringLiteral("<html>") + QStringLiteral("<div>").repeated(30) + QStringLiteral("deep")
            + QStringLiteral("</div>").repeated(30) + QStringLiteral("</html>");
    QTest::newRow("longest text") << details
                                  << (QStringLiteral("<html>")
                                      + QStringLiteral("plain words ").repeated(600)
                                      + QStringLiteral("<b>bold</b> ").repeated(80)
                                      + QStringLiteral("</html>"));
    QTest::newRow("amount") << amount << amountText;
    QTest::newRow("amount, negative") << amount
                                      << QStringLiteral("<html><center><p>Total</p><p>Downloads"
                                                        "</p><p>-2147483648</p></center></html>");
    // pixelSize 0 keeps the application font, and this text has no html wrapper.
    QTest::newRow("default font") << Setup {
        0, false, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 200, 50 }
    } << QStringLiteral("<b>bold</b> and plain");
    QTest::newRow("bottom right") << Setup {
        12, true, Qt::AlignRight | Qt::AlignBottom, Qt::RichText, { 300, 80 }
    } << longDetail;
    // Under PlainText, the tags appear as characters.
    QTest::newRow("plain text keeps its tags")
        << Setup { 12, true, Qt::AlignLeft | Qt::AlignTop, Qt::PlainText, { 300, 60 } }
        << QStringLiteral("<b>not bold</b>");
    // AutoText leaves the choice between rich and plain text to the label; both rows must decide
    // as QLabel does.
    QTest::newRow("automatic, markup")
        << Setup { 12, true, Qt::AlignLeft | Qt::AlignTop, Qt::AutoText, { 300, 60 } }
        << QStringLiteral("<b>bold</b>");
    QTest::newRow("automatic, plain")
        << Setup { 12, false, Qt::AlignLeft | Qt::AlignTop, Qt::AutoText, { 300, 60 } }
        << QStringLiteral("a < b and c > d");
}

void TestMarkupLabel::looksAsQLabel()
{
    QFETCH(Setup, setup);
    QFETCH(QString, text);

    MarkupLabel ours;
    // Both labels get the same setup and text; QLabel's result is the reference.
    apply(&ours, setup, text);
    QLabel qt;
    apply(&qt, setup, text);

    const Look expected = lookOf(&qt);
    const Look seen = lookOf(&ours);
    // The image is checked alone first, so a drawing difference gets its own message before the
    // measurements are compared.
    QVERIFY2(seen.image == expected.image, "the label is drawn otherwise than QLabel draws it");
    QVERIFY2(
        seen == expected,
        qPrintable(
            QStringLiteral("%1, where QLabel has %2").arg(describe(seen), describe(expected))));
    // Each getter must return what apply set; the text must come back unchanged, tags included.
    QCOMPARE(ours.text(), text);
    QCOMPARE(ours.textFormat(), setup.format);
    QCOMPARE(ours.wordWrap(), setup.wrap);
    QCOMPARE(ours.alignment(), setup.alignment);
}

void TestMarkupLabel::changedLabelLooksAsNew_data()
{
    QTest::addColumn<Setup>("before");
    QTest::addColumn<QString>("textBefore");
    QTest::addColumn<Setup>("after");
    QTest::addColumn<QString>("textAfter");

    const Setup details { 12, true, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 600, 60 } };
    const QString text = QStringLiteral("<html>Old <b>text</b></html>");

    // changed is reset to details before each change, so every row differs from before in one
    // field. The text row uses details on both sides and changes only the text.
    Setup changed = details;
    QTest::newRow("text") << details << text << details << longDetail;
    changed.pixelSize = 16;
    QTest::newRow("font") << details << longDetail << changed << longDetail;
    changed = details;
    changed.alignment = Qt::AlignRight | Qt::AlignTop;
    QTest::newRow("alignment") << details << longDetail << changed << longDetail;
    changed = details;
    changed.wrap = false;
    QTest::newRow("wrapping") << details << longDetail << changed << longDetail;
    changed = details;
    changed.format = Qt::PlainText;
    QTest::newRow("format") << details << text << changed << text;
    changed = details;
    changed.size = QSize(250, 90);
    QTest::newRow("size") << details << longDetail << changed << longDetail;
}

void TestMarkupLabel::changedLabelLooksAsNew()
{
    QFETCH(Setup, before);
    QFETCH(QString, textBefore);
    QFETCH(Setup, after);
    QFETCH(QString, textAfter);

    MarkupLabel changed;
    apply(&changed, before, textBefore);
    const Look old = lookOf(&changed);
    // The second apply always sets a font too, since every after setup here has a pixel size above
    // 0.
    apply(&changed, after, textAfter);

    MarkupLabel fresh;
    // A label given only the final setup is the reference.
    apply(&fresh, after, textAfter);
    const Look expected = lookOf(&fresh);
    // The change must alter the look; otherwise matching the fresh label would prove nothing.
    QVERIFY(!(expected == old));
    const Look seen = lookOf(&changed);
    QVERIFY2(seen.image == expected.image, "the changed label still shows some of its old look");
    QVERIFY2(seen == expected,
             qPrintable(QStringLiteral("%1, where a new label has %2")
                            .arg(describe(seen), describe(expected))));
}

void TestMarkupLabel::manyLabelsKeepTheirLooks()
{
    // More labels than are ever on screen at once, each shown and measured
    // in turn, then all of them again.
    const Setup details { 12, true, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 600, 60 } };
    // Each label stays alive, owned here, while all the others are made and measured.
    std::vector<std::unique_ptr<MarkupLabel>> labels;
    QList<Look> first;
    for (int n = 0; n < 300; ++n) {
        labels.push_back(std::make_unique<MarkupLabel>());
        // The text repeats longDetail n % 3 times, so the length cycles through zero, one and two
        // copies, and the entry number makes every text different.
        apply(labels.back().get(), details,
              QStringLiteral("<html>Entry <b>%1</b>: %2</html>")
                  .arg(n)
                  .arg(longDetail.repeated(n % 3)));
        // Recorded right after setup; the second loop measures each label again once all 300
        // exist.
        first << lookOf(labels.back().get());
    }
    for (int n = 0; n < 300; ++n)
        QVERIFY2(lookOf(labels[n].get()) == first[n], qPrintable(QString::number(n)));

    // And as a new label with that text looks.
    MarkupLabel fresh;
    // Label 7 holds one copy of longDetail, since 7 % 3 is 1; a new label with that text must
    // match its first look.
    apply(&fresh, details, labels[7]->text());
    QVERIFY(lookOf(&fresh) == first[7]);
}

void TestMarkupLabel::keepsNoTextControl()
{
    // QLabel keeps an editing control with a document of its own for every
    // rich text, as a child; these labels share a few laid-out documents.
    MarkupLabel label;
    apply(&label, { 12, true, Qt::AlignLeft | Qt::AlignVCenter, Qt::RichText, { 600, 60 } },
          longDetail);
    // No child objects right after setup.
    QVERIFY(label.children().isEmpty());
    // The result is discarded: the call paints and measures the label, here and again after the
    // text changes, before the children are checked once more.
    lookOf(&label);
    label.setText(QStringLiteral("<html><i>other</i></html>"));
    lookOf(&label);
    QVERIFY(label.children().isEmpty());
}

QTEST_MAIN(TestMarkupLabel)

#include "tst_markuplabel.moc"
