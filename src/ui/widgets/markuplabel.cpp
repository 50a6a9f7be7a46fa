#include "markuplabel.h"

#include "markupbounds.h"
#include "markupdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextCursor>
#include <QTextFrame>
#include <QtMath>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Read as QLabel is read: static text, named by the text without its markup,
// which comes from the label's own document and so loads nothing more.
class AccessibleMarkupLabel : public QAccessibleWidget
{
public:
    explicit AccessibleMarkupLabel(MarkupLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = static_cast<MarkupLabel *>(widget())->plainText();
        return text;
    }
};

QAccessibleInterface *accessibleMarkupLabel(const QString &className, QObject *object)
{
    if (className == QLatin1String("MarkupLabel"))
        return new AccessibleMarkupLabel(static_cast<MarkupLabel *>(object));
    return nullptr;
}

// The documents of the labels painted or measured last, each laid out for
// its label. The window shows a screenful of labels; any other label lays
// its text out again when it is next needed. Widgets live on the event
// thread only, so the store needs no lock.
class LaidOutDocuments
{
public:
    MarkupDocument *find(const MarkupLabel *label)
    {
        const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                        [label](const Entry &e) { return e.label == label; });
        if (found == entries.rend())
            return nullptr;
        // The most recently used stays last.
        std::rotate(found.base() - 1, found.base(), entries.end());
        return entries.back().document.get();
    }

    MarkupDocument *add(const MarkupLabel *label, std::unique_ptr<MarkupDocument> document)
    {
        remove(label);
        if (entries.size() >= capacity)
            entries.erase(entries.begin());
        entries.push_back({ label, std::move(document) });
        return entries.back().document.get();
    }

    void remove(const MarkupLabel *label)
    {
        std::erase_if(entries, [label](const Entry &e) { return e.label == label; });
    }

private:
    // Several screenfuls of the panel list's labels.
    static constexpr std::size_t capacity = 64;

    struct Entry
    {
        const MarkupLabel *label;
        std::unique_ptr<MarkupDocument> document;
    };
    std::vector<Entry> entries; // least recently used first
};

LaidOutDocuments &laidOut()
{
    static LaidOutDocuments documents;
    return documents;
}

} // namespace

MarkupLabel::MarkupLabel(QWidget *parent)
    : QFrame(parent)
{
    // Installed once for the process; it answers for this class only.
    static const bool accessible = (QAccessible::installFactory(accessibleMarkupLabel), true);
    Q_UNUSED(accessible);
    setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label));
}

MarkupLabel::~MarkupLabel()
{
    laidOut().remove(this);
}

void MarkupLabel::setText(const QString &text)
{
    if (text == content)
        return;
    content = text;
    textChanged();
    // Without assistive technology nobody listens, and the event would make
    // an accessible interface for every label of the list.
    if (QAccessible::isActive() && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void MarkupLabel::setTextFormat(Qt::TextFormat textFormat)
{
    if (textFormat == format)
        return;
    format = textFormat;
    textChanged();
}

void MarkupLabel::setWordWrap(bool on)
{
    if (on == wrap)
        return;
    wrap = on;
    // Wrapped text is as high as its width makes it, as in QLabel.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void MarkupLabel::setAlignment(Qt::Alignment alignment)
{
    alignment &= Qt::AlignVertical_Mask | Qt::AlignHorizontal_Mask;
    if (alignment == align)
        return;
    align = alignment;
    updateGeometry();
    update();
}

void MarkupLabel::setParagraphMargin(int margin)
{
    margin = qMax(margin, -1);
    if (margin == parMargin)
        return;
    parMargin = margin;
    textChanged();
}

void MarkupLabel::textChanged()
{
    laidOut().remove(this);
    updateGeometry();
    update();
}

QString MarkupLabel::plainText() const
{
    return filled()->toPlainText();
}

MarkupDocument *MarkupLabel::filled() const
{
    LaidOutDocuments &documents = laidOut();
    if (MarkupDocument *document = documents.find(this);
        document && document->defaultFont() == font())
        return document;

    auto document = std::make_unique<MarkupDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font());
    Qt::TextFormat shown = format == Qt::AutoText
        ? (Qt::mightBeRichText(content) ? Qt::RichText : Qt::PlainText)
        : format;
    // Markup that Qt could not lay out in time, or at all, is shown as the
    // plain text it is.
    if ((shown == Qt::RichText && !MarkupBounds::richTextFits(content))
        || (shown == Qt::MarkdownText && content.size() > MarkupBounds::maxLength))
        shown = Qt::PlainText;
    if (shown == Qt::RichText)
        document->setHtml(content);
    else if (shown == Qt::MarkdownText)
        document->setMarkdown(content);
    else
        document->setPlainText(MarkupBounds::cut(content));
    if (parMargin >= 0) {
        QTextBlockFormat margins;
        margins.setTopMargin(parMargin);
        margins.setBottomMargin(parMargin);
        QTextCursor all(document.get());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(margins);
    }
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setMargin(0);
    document->rootFrame()->setFrameFormat(frame);
    return documents.add(this, std::move(document));
}

MarkupDocument *MarkupLabel::layOut() const
{
    MarkupDocument *document = filled();
    QTextOption option = document->defaultTextOption();
    const QTextOption::WrapMode mode = wrap ? QTextOption::WordWrap : QTextOption::ManualWrap;
    if (option.alignment() != align || option.wrapMode() != mode) {
        option.setAlignment(align);
        option.setWrapMode(mode);
        document->setDefaultTextOption(option);
    }
    const qreal width = documentRect().width();
    if (document->textWidth() != width)
        document->setTextWidth(width);
    return document;
}

Qt::Alignment MarkupLabel::visualAlignment() const
{
    // As in QLabel: the text's own direction, which its document leaves automatic.
    return QStyle::visualAlignment(Qt::LayoutDirectionAuto, alignment());
}

// QLabel's margin is 0 and its indent half an "x" inside a frame, none without.
QRect MarkupLabel::documentRect() const
{
    QRect rect = contentsRect();
    if (!frameWidth())
        return rect;
    const int m = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    const Qt::Alignment visual = visualAlignment();
    if (visual & Qt::AlignLeft)
        rect.setLeft(rect.left() + m);
    if (visual & Qt::AlignRight)
        rect.setRight(rect.right() - m);
    if (visual & Qt::AlignTop)
        rect.setTop(rect.top() + m);
    if (visual & Qt::AlignBottom)
        rect.setBottom(rect.bottom() - m);
    return rect;
}

QSize MarkupLabel::sizeForWidth(int width) const
{
    if (minimumWidth() > 0)
        width = qMax(width, minimumWidth());
    const QMargins contents = contentsMargins();
    int hextra = 0;
    int vextra = 0;
    if (frameWidth()) {
        const int m = fontMetrics().horizontalAdvance(QLatin1Char('x'));
        const Qt::Alignment visual = visualAlignment();
        if (visual & (Qt::AlignLeft | Qt::AlignRight))
            hextra += m;
        if (visual & (Qt::AlignTop | Qt::AlignBottom))
            vextra += m;
    }

    MarkupDocument *doc = layOut();
    const qreal shownWidth = doc->textWidth();
    if (!wordWrap())
        doc->setTextWidth(-1);
    else if (width >= 0)
        doc->setTextWidth(qMax(width - hextra - contents.left() - contents.right(), 0));
    else
        doc->adjustSize();
    const QSizeF size = doc->size();
    doc->setTextWidth(shownWidth);

    const QSize used(qCeil(size.width()) + hextra + contents.left() + contents.right(),
                     qCeil(size.height()) + vextra + contents.top() + contents.bottom());
    return used.expandedTo(minimumSize());
}

QSize MarkupLabel::sizeHint() const
{
    ensurePolished();
    return sizeForWidth(-1);
}

QSize MarkupLabel::minimumSizeHint() const
{
    ensurePolished();
    const QSize hint = sizeForWidth(-1);
    QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
    if (hint.height() < minimum.height())
        minimum.setHeight(hint.height());
    return minimum;
}

int MarkupLabel::heightForWidth(int width) const
{
    return sizeForWidth(width).height();
}

void MarkupLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);

    MarkupDocument *doc = layOut();
    const QRect area = documentRect();
    // Vertical alignment is the label's, not the text layout's.
    const qreal height = doc->documentLayout()->documentSize().height();
    qreal top = 0;
    if (alignment() & Qt::AlignVCenter)
        top = qMax((area.height() - height) / 2, qreal(0));
    else if (alignment() & Qt::AlignBottom)
        top = qMax(area.height() - height, qreal(0));
    const QRectF shown
        = QRectF(area.x(), area.y() + top, area.width(), area.height()).toAlignedRect();

    QStyleOption option;
    option.initFrom(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    if (foregroundRole() != QPalette::Text && isEnabled())
        context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));

    painter.translate(shown.topLeft());
    painter.setClipRect(shown.translated(-shown.x(), -shown.y()));
    doc->documentLayout()->draw(&painter, context);
}
