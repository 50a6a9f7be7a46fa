#pragma once

#include <QString>
#include <QStringView>

// Whether a text from outside may go to Qt's rich text parser and layout, or
// is shown as plain text instead. Both recurse once per nesting level (a few
// thousand levels overflow the event thread's stack), lay each nested table
// out twice per level (twenty levels take seconds), and add lengths in 26.6
// fixed point, which wraps past about 33 million pixels and then never ends a
// layout. So the text is measured first, in one pass that builds nothing and
// reads it as Qt's parser does, against bounds far above what a label of a
// few lines can show: within them it is drawn as it always was; beyond them
// it is shown as plain text, cut to the longest text laid out at all.
class MarkupBounds
{
public:
    // Characters laid out at all, rich or plain: some pages of a label.
    static constexpr qsizetype maxLength = 8192;
    // Tags, opening or closing, and elements open one inside another.
    static constexpr int maxTags = 512;
    static constexpr int maxDepth = 32;
    // Each table level doubles the layout's work.
    static constexpr int maxTableDepth = 2;
    // Any size, spacing, width or count in an attribute or a style (pixels,
    // points, per cent); font sizes, and lengths in font units, less, since
    // every line of the text adds them up.
    static constexpr double maxSize = 1000;
    static constexpr double maxFontSize = 100;
    static constexpr double maxFontUnits = 10;
    // Cells spanning rows and columns at once fill a grid of their product:
    // a few hundred of them at 100 each took half a minute.
    static constexpr double maxSpan = 10;

    // Whether the markup is within all the bounds above.
    static bool richTextFits(QStringView html);
    // The text, or its first maxLength characters.
    static QString cut(const QString &text);
};
