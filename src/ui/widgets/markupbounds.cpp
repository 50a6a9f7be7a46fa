#include "markupbounds.h"

#include <QVarLengthArray>

#include <cmath>

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Every number in a value is at most its limit, read the widest way Qt might
// read it: QString::toDouble takes exponents, "inf" and "nan", and Qt's style
// parser cuts a unit off a token and reads the rest so. Lengths in font units
// ("em", "ex") have a limit of their own.
bool numbersWithin(QStringView value, double limit)
{
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = value[i];
        if (c == u'#') {
            // A colour: hexadecimal digits, no size.
            ++i;
            while (i < n && (isDigit(value[i]) || isAsciiLetter(value[i])))
                ++i;
        } else if (isAsciiLetter(c)) {
            const qsizetype start = i;
            while (i < n && isAsciiLetter(value[i]))
                ++i;
            QString word = value.mid(start, i - start).toString().toLower();
            for (const char *unit : { "px", "pt", "em", "ex" }) {
                if (word.size() > 2 && word.endsWith(QLatin1String(unit))) {
                    word.chop(2);
                    break;
                }
            }
            if (word == u"inf" || word == u"infinity" || word == u"nan")
                return false;
        } else if (isDigit(c) || (c == u'.' && i + 1 < n && isDigit(value[i + 1]))) {
            double mantissa = 0;
            while (i < n && isDigit(value[i]))
                mantissa = mantissa * 10 + (value[i++].unicode() - u'0');
            if (i < n && value[i] == u'.') {
                double scale = 0.1;
                for (++i; i < n && isDigit(value[i]); ++i, scale /= 10)
                    mantissa += scale * (value[i].unicode() - u'0');
            }
            int exponent = 0;
            if (i + 1 < n && (value[i] == u'e' || value[i] == u'E')) {
                qsizetype j = i + 1;
                const bool negative = value[j] == u'-';
                if (value[j] == u'-' || value[j] == u'+')
                    ++j;
                if (j < n && isDigit(value[j])) {
                    for (i = j; i < n && isDigit(value[i]); ++i)
                        exponent = qMin(exponent * 10 + (value[i].unicode() - u'0'), 1000);
                    if (negative)
                        exponent = -exponent;
                }
            }
            double shown = limit;
            if (i + 1 < n && (value[i] == u'e' || value[i] == u'E')
                && (value[i + 1] == u'm' || value[i + 1] == u'M' || value[i + 1] == u'x'
                    || value[i + 1] == u'X'))
                shown = qMin(limit, MarkupBounds::maxFontUnits);
            if (!(mantissa * std::pow(10.0, exponent) <= shown))
                return false;
        } else {
            ++i;
        }
    }
    return true;
}

// Style declarations, in an attribute or a style sheet: font sizes have a
// lower limit than other lengths. Qt's parser decodes entities before it
// reads a style, so one is not looked into but refused.
bool styleWithin(QStringView style)
{
    if (style.contains(u'&'))
        return false;
    qsizetype start = 0;
    while (start < style.size()) {
        qsizetype end = start;
        while (end < style.size() && style[end] != u';' && style[end] != u'{' && style[end] != u'}')
            ++end;
        const QStringView declaration = style.mid(start, end - start);
        const qsizetype colon = declaration.indexOf(u':');
        const QString property
            = colon < 0 ? QString() : declaration.left(colon).trimmed().toString().toLower();
        // A changed display would let a paragraph close a table, which the
        // nesting count below cannot follow.
        if (property.contains(QLatin1String("display")))
            return false;
        const double limit = property == u"font-size" || property == u"font"
            ? MarkupBounds::maxFontSize
            : MarkupBounds::maxSize;
        if (!numbersWithin(declaration.mid(colon + 1), limit))
            return false;
        start = end + 1;
    }
    return true;
}

// Reads a text as QTextHtmlParser reads it (every "<" opens a tag, a word may
// be quoted, a tag ends at the next ">" after its attributes) and keeps the
// open elements: never fewer than Qt's parser keeps, as it closes an element
// only where Qt's parser surely does too.
class Reader
{
public:
    explicit Reader(QStringView text)
        : text(text)
    {
    }

    bool withinBounds()
    {
        while (pos < text.size()) {
            const qsizetype tag = text.indexOf(u'<', pos);
            if (tag < 0)
                break;
            // Qt's parser keeps no node for a comment or declaration: the
            // style sheet's text goes on past it.
            if (inStyleSheet)
                sheet += text.mid(pos, tag - pos);
            pos = tag + 1;
            skipSpace();
            if (inStyleSheet && !at(u'!')) {
                if (!styleWithin(sheet))
                    return false;
                sheet.clear();
                inStyleSheet = false;
            }
            if (++tags > MarkupBounds::maxTags || !readTag())
                return false;
        }
        if (inStyleSheet)
            sheet += text.mid(pos);
        return !inStyleSheet || styleWithin(sheet);
    }

private:
    bool atEnd() const { return pos >= text.size(); }
    bool at(QChar c) const { return pos < text.size() && text[pos] == c; }

    void skipSpace()
    {
        while (!atEnd() && text[pos].isSpace() && text[pos] != QChar::ParagraphSeparator)
            ++pos;
    }

    void skipPast(QChar c)
    {
        while (!atEnd() && text[pos++] != c) {
        }
    }

    QStringView word()
    {
        const qsizetype start = pos;
        if (at(u'"') || at(u'\'')) {
            const QChar quote = text[pos++];
            const qsizetype end = text.indexOf(quote, pos);
            pos = end < 0 ? text.size() : end + 1;
            return text.mid(start + 1, qMax(pos - start - 2, qsizetype(0)));
        }
        while (!atEnd()) {
            const QChar c = text[pos];
            if (c == u'>' || c == u'<' || c == u'=' || c.isSpace()
                || (c == u'/' && pos + 1 < text.size() && text[pos + 1] == u'>'))
                break;
            ++pos;
        }
        return text.mid(start, pos - start);
    }

    bool readTag()
    {
        skipSpace();
        if (at(u'!')) {
            // A comment ends at "-->", never before the first ">": stopping
            // there reads at least all the tags Qt reads.
            skipPast(u'>');
            return true;
        }
        // Qt decodes entities in names too ("<t&#97;ble>" is a table): a
        // name that holds one is not followed.
        if (at(u'/')) {
            ++pos;
            const QString name = word().trimmed().toString().toLower();
            if (name.contains(u'&'))
                return false;
            skipPast(u'>');
            close(name);
            return true;
        }

        const QString name = word().toString().toLower();
        if (name.contains(u'&'))
            return false;
        if (!atEnd() && text[pos].isSpace() && !attributesWithin())
            return false;
        skipPast(u'>');
        return open(name);
    }

    bool attributesWithin()
    {
        while (!atEnd()) {
            skipSpace();
            if (at(u'>') || at(u'/'))
                break;
            const QString key = word().toString().toLower();
            if (key.isEmpty())
                break;
            if (key.contains(u'&'))
                return false;
            skipSpace();
            if (!at(u'='))
                continue;
            ++pos;
            skipSpace();
            const QStringView value = word();
            if (key == u"style") {
                if (!styleWithin(value))
                    return false;
            } else if (key == u"colspan" || key == u"rowspan") {
                if (value.contains(u'&') || !numbersWithin(value, MarkupBounds::maxSpan))
                    return false;
            } else if (key == u"width" || key == u"height" || key == u"border"
                       || key == u"cellspacing" || key == u"cellpadding" || key == u"size") {
                if (value.contains(u'&') || !numbersWithin(value, MarkupBounds::maxSize))
                    return false;
            }
        }
        return true;
    }

    qsizetype nearest(std::initializer_list<QLatin1String> names) const
    {
        for (qsizetype i = elements.size() - 1; i >= 0; --i)
            for (const QLatin1String name : names)
                if (elements[i] == name)
                    return i;
        return -1;
    }

    void close(const QString &name)
    {
        for (qsizetype i = elements.size() - 1; i >= 0; --i) {
            if (elements[i] == name) {
                truncate(i);
                return;
            }
        }
    }

    bool push(const QString &name)
    {
        elements.append(name);
        if (name == u"table" && ++tables > MarkupBounds::maxTableDepth)
            return false;
        return elements.size() <= MarkupBounds::maxDepth;
    }

    bool open(const QString &name)
    {
        // Qt's parser takes an element without a name for text.
        if (name.isEmpty() || name == u"br" || name == u"img" || name == u"hr" || name == u"meta")
            return true;
        if (name == u"style")
            inStyleSheet = true;

        // Where Qt's parser closes elements on its own, or adds a table and
        // a row around a cell.
        if (name == u"td" || name == u"th") {
            const qsizetype row = nearest({ QLatin1String("tr") });
            if (row >= 0)
                truncate(row + 1);
            else if (!push(QStringLiteral("table")) || !push(QStringLiteral("tr")))
                return false;
        } else if (name == u"tr") {
            if (nearest({ QLatin1String("table") }) < 0 && !push(QStringLiteral("table")))
                return false;
            truncate(nearest({ QLatin1String("table"), QLatin1String("thead"),
                               QLatin1String("tbody"), QLatin1String("tfoot") })
                     + 1);
        } else if ((name == u"p" || name == u"li") && !elements.isEmpty()
                   && elements.last() == name) {
            truncate(elements.size() - 1);
        }
        return push(name);
    }

    void truncate(qsizetype size)
    {
        while (elements.size() > size) {
            if (elements.last() == u"table")
                --tables;
            elements.removeLast();
        }
    }

    QStringView text;
    qsizetype pos = 0;
    int tags = 0;
    int tables = 0;
    bool inStyleSheet = false;
    // A style sheet's text so far, which comments may cut into pieces.
    QString sheet;
    QVarLengthArray<QString, MarkupBounds::maxDepth + 2> elements;
};

} // namespace

bool MarkupBounds::richTextFits(QStringView html)
{
    return html.size() <= maxLength && Reader(html).withinBounds();
}

QString MarkupBounds::cut(const QString &text)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype size = maxLength;
    // Not between the two halves of a character.
    if (text[size - 1].isHighSurrogate())
        --size;
    return text.left(size);
}
