/*
 * Builds a fresh named list of hostile texts on each call. Some texts repeat a tag thousands of
 * times, using two builders: one wraps a single x in matching opening and closing tags, the other
 * repeats only the opening tag. Others splice one huge value into an attribute, a style or a style
 * sheet. The rest are long runs of plain text or entities.
 */
#pragma once

#include <QList>
#include <QString>

// Texts a catalogue row might hold that Qt's rich text parser and layout
// cannot take in time or at all: deep nesting, huge sizes and spacings,
// long texts. Shared by the panel test and the markup benchmark.
struct HostileMarkup
{
    // A short description of the case, distinct from every other name in the list.
    const char *name;
    // The whole text, built in full before the list is returned, so together the texts run to
    // megabytes.
    QString text;
};

// The largest texts run to millions of characters: "nested fonts" takes 23 characters a level over
// 100000 levels, 2300001 in all.
inline QList<HostileMarkup> hostileMarkup()
{
    // Balanced nesting: nested("<b>", "</b>", 2) gives <b><b>x</b></b>, so depth counts the levels
    // and every level is closed again.
    const auto nested = [](const char *open, const char *close, int depth) {
        return QString::fromLatin1(open).repeated(depth) + QStringLiteral("x")
            + QString::fromLatin1(close).repeated(depth);
    };
    // Unclosed nesting: open("<p>", 3) gives <p><p><p>x, and no level is ever closed in the text.
    const auto open = [](const char *open, int depth) {
        return QString::fromLatin1(open).repeated(depth) + QStringLiteral("x");
    };
    // One hundred million, kept as text to fill %1 or %2 of a template. As pixels, points, a
    // percentage or a count of cells, it far exceeds any screen.
    const QString huge = QStringLiteral("100000000");
    // styled("margin") gives <p style="margin:100000000px">x y z</p><p>next</p>. The three words
    // leave gaps for word and letter spacing to stretch, and the second paragraph must be placed
    // beyond the first one's margin or line height.
    const auto styled = [&huge](const char *property) {
        return QStringLiteral("<p style=\"%1:%2px\">x y z</p><p>next</p>")
            .arg(QLatin1String(property), huge);
    };

    // Some texts are short yet costly: "overlapping spans" adds 30 characters a row over 250 rows,
    // 7507 characters in all, and each row opens a cell spanning 99 by 99. Others cost by length
    // alone: "one long word" is 1 << 20, that is 1048576 x's with nowhere to break, and "entities"
    // repeats five characters 200000 times, 1000000 in all.
    return {
        // Nesting, each level a call deeper in the parser or the layout.
        { "nested tables", open("<table><tr><td>", 3000) },
        { "nested closed tables", nested("<table><tr><td>", "</td></tr></table>", 3000) },
        { "nested lists", open("<ul><li>", 20000) },
        { "nested numbered lists", nested("<ol><li>", "</li></ol>", 20000) },
        { "nested divs", open("<div>", 100000) },
        { "nested blockquotes", nested("<blockquote>", "</blockquote>", 20000) },
        { "nested paragraphs", open("<p>", 100000) },
        { "nested spans", nested("<span>", "</span>", 100000) },
        { "nested fonts", nested("<font color=red>", "</font>", 100000) },
        { "nested bold", open("<b>", 100000) },
        { "nested big", open("<big>", 100000) },
        { "nested sub", open("<sub>", 100000) },
        { "nested pre", open("<pre>", 20000) },
        { "nested headings", open("<h1>", 20000) },
        { "nested links", open("<a href=\"#\">", 100000) },
        // Sizes and spacings far beyond the label.
        { "table width and cellpadding",
          QStringLiteral(
              "<table width=100000000 cellpadding=100000000><tr><td>x</td></tr></table>") },
        { "table width and cellspacing",
          QStringLiteral(
              "<table width=100000000 cellspacing=100000000><tr><td>x</td></tr></table>") },
        { "table cellpadding",
          QStringLiteral("<table cellpadding=100000000><tr><td>x</td><td>y</td></tr></table>") },
        { "table border", QStringLiteral("<table border=100000000><tr><td>x</td></tr></table>") },
        { "table height", QStringLiteral("<table height=100000000><tr><td>x</td></tr></table>") },
        { "cell width", QStringLiteral("<table><tr><td width=100000000>x</td></tr></table>") },
        { "cell height", QStringLiteral("<table><tr><td height=100000000>x</td></tr></table>") },
        { "column span", QStringLiteral("<table><tr><td colspan=100000000>x</td></tr></table>") },
        { "row span", QStringLiteral("<table><tr><td rowspan=100000000>x</td></tr></table>") },
        { "many cells",
          QStringLiteral("<table><tr>") + QStringLiteral("<td>x</td>").repeated(20000)
              + QStringLiteral("</tr></table>") },
        { "many rows",
          QStringLiteral("<table>") + QStringLiteral("<tr><td>x</td></tr>").repeated(20000)
              + QStringLiteral("</table>") },
        { "font size", QStringLiteral("<font size=100000000>x</font>") },
        { "image size", QStringLiteral("<img src=\"missing.png\" width=100000 height=100000>") },
        { "image width", QStringLiteral("<img src=\"missing.png\" width=100000000>") },
        { "many images", QStringLiteral("<img src=\"missing.png\">").repeated(50000) },
        { "rule width", QStringLiteral("<hr width=100000000>") },
        { "style font size", QStringLiteral("<p style=\"font-size:100000000px\">x</p>") },
        { "style font size in points", QStringLiteral("<p style=\"font-size:100000000pt\">x</p>") },
        { "style margin", styled("margin") },
        { "style margin top", styled("margin-top") },
        { "style margin left", styled("margin-left") },
        { "style padding",
          QStringLiteral("<table><tr><td style=\"padding:%1px\">x</td></tr></table>").arg(huge) },
        { "style text indent", styled("text-indent") },
        { "style width",
          QStringLiteral("<table style=\"width:%1px\"><tr><td>x</td></tr></table>").arg(huge) },
        { "style height",
          QStringLiteral("<table style=\"height:%1px\"><tr><td>x</td></tr></table>").arg(huge) },
        { "style line height", styled("line-height") },
        { "style line height, per cent",
          QStringLiteral("<p style=\"line-height:%1%\">x<br>y</p>").arg(huge) },
        { "style letter spacing", styled("letter-spacing") },
        { "style word spacing", styled("word-spacing") },
        { "style block indent",
          QStringLiteral("<p style=\"-qt-block-indent:%1\">x</p>").arg(huge) },
        { "style list indent",
          QStringLiteral("<ul style=\"-qt-list-indent:%1\"><li>x</li></ul>").arg(huge) },
        { "style sheet",
          QStringLiteral("<style>p { margin: %1px; font-size: %1px }</style><p>x</p>").arg(huge) },
        { "long style sheet",
          QStringLiteral("<style>") + QStringLiteral("p b i { color: red } ").repeated(50000)
              + QStringLiteral("</style>x") },
        // Names that Qt reads only once it has decoded their entities.
        { "tables named by entity", open("<t&#97;ble><tr><td>", 30) },
        { "cellpadding named by entity",
          QStringLiteral("<table cellp&#97;dding=%1><tr><td>x</td><td>y</td></tr></table>")
              .arg(huge) },
        { "style named by entity",
          QStringLiteral("<p st&#121;le=\"line-height:%1%\">x<br>y</p>").arg(huge) },
        { "cell style named by entity",
          QStringLiteral("<table><tr><td st&#121;le=\"padding:%1px\">x</td></tr></table>")
              .arg(huge) },
        { "style sheet named by entity",
          QStringLiteral("<st&#121;le>p{line-height:%1%}</style><p>x<br>y</p>").arg(huge) },
        { "style sheet behind a comment",
          QStringLiteral("<style><!-- --> td{padding:%1px}</style><table><tr><td>x</td></tr>"
                         "</table>")
              .arg(huge) },
        { "style sheet cut by a comment",
          QStringLiteral("<style>td{padding:<!-- -->%1px}</style><table><tr><td>x</td></tr>"
                         "</table>")
              .arg(huge) },
        // Cells that span rows and columns at once fill a grid of the product.
        { "overlapping spans",
          QStringLiteral("<table>")
              + QStringLiteral("<tr><td colspan=99 rowspan=99>").repeated(250) },
        // Long texts.
        { "entities", QStringLiteral("&amp;").repeated(200000) },
        { "numeric entities", QStringLiteral("&#65;").repeated(200000) },
        { "one long word", QStringLiteral("x").repeated(1 << 20) },
        { "long text", QStringLiteral("word ").repeated(200000) },
        { "many line breaks", QStringLiteral("x<br>").repeated(100000) },
        { "long preformatted word",
          QStringLiteral("<pre>") + QStringLiteral("x").repeated(1 << 20)
              + QStringLiteral("</pre>") },
    };
}
