#include "markuplabel.h"

#include "markupdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextFrame>
#include <QtMath>

namespace {

// Qt's accessible label reads the markup into a document of its own, which
// loads what the markup names; this one takes the text from the label's.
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

} // namespace

MarkupLabel::MarkupLabel(QWidget *parent)
    : QLabel(parent)
{
    // Installed once for the process; it answers for this class only.
    static const bool accessible = (QAccessible::installFactory(accessibleMarkupLabel), true);
    Q_UNUSED(accessible);
    // Events reaching QLabel's text control would lay out its document.
    setTextInteractionFlags(Qt::NoTextInteraction);
}

MarkupLabel::~MarkupLabel() = default;

QString MarkupLabel::plainText() const
{
    return filled()->toPlainText();
}

MarkupDocument *MarkupLabel::filled() const
{
    const bool fresh = !document;
    if (fresh) {
        document = std::make_unique<MarkupDocument>();
        document->setUndoRedoEnabled(false);
    }
    if (document->defaultFont() != font())
        document->setDefaultFont(font());

    if (fresh || text() != shownText || textFormat() != shownFormat) {
        shownText = text();
        shownFormat = textFormat();
        const Qt::TextFormat format = shownFormat == Qt::AutoText
            ? (Qt::mightBeRichText(shownText) ? Qt::RichText : Qt::PlainText)
            : shownFormat;
        if (format == Qt::RichText)
            document->setHtml(shownText);
        else if (format == Qt::MarkdownText)
            document->setMarkdown(shownText);
        else
            document->setPlainText(shownText);
        QTextFrameFormat frame = document->rootFrame()->frameFormat();
        frame.setMargin(0);
        document->rootFrame()->setFrameFormat(frame);
    }
    return document.get();
}

MarkupDocument *MarkupLabel::layOut() const
{
    filled();
    QTextOption option = document->defaultTextOption();
    const QTextOption::WrapMode wrap = wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap;
    if (option.alignment() != alignment() || option.wrapMode() != wrap) {
        option.setAlignment(alignment());
        option.setWrapMode(wrap);
        document->setDefaultTextOption(option);
    }
    const qreal width = documentRect().width();
    if (document->textWidth() != width)
        document->setTextWidth(width);
    return document.get();
}

Qt::Alignment MarkupLabel::visualAlignment() const
{
    // As in QLabel: the text's own direction, which its document leaves automatic.
    return QStyle::visualAlignment(Qt::LayoutDirectionAuto, alignment());
}

QRect MarkupLabel::documentRect() const
{
    QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int m = indent();
    if (m < 0 && frameWidth())
        m = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    if (m > 0) {
        const Qt::Alignment align = visualAlignment();
        if (align & Qt::AlignLeft)
            rect.setLeft(rect.left() + m);
        if (align & Qt::AlignRight)
            rect.setRight(rect.right() - m);
        if (align & Qt::AlignTop)
            rect.setTop(rect.top() + m);
        if (align & Qt::AlignBottom)
            rect.setBottom(rect.bottom() - m);
    }
    return rect;
}

QSize MarkupLabel::sizeForWidth(int width) const
{
    if (minimumWidth() > 0)
        width = qMax(width, minimumWidth());
    const QMargins contents = contentsMargins();
    int hextra = 2 * margin();
    int vextra = hextra;
    int m = indent();
    if (m < 0 && frameWidth())
        m = fontMetrics().horizontalAdvance(QLatin1Char('x')) - margin() * 2;
    if (m > 0) {
        const Qt::Alignment align = visualAlignment();
        if (align & (Qt::AlignLeft | Qt::AlignRight))
            hextra += m;
        if (align & (Qt::AlignTop | Qt::AlignBottom))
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

void MarkupLabel::contextMenuEvent(QContextMenuEvent *event)
{
    // QLabel's menu would lay out its own document to find a link.
    event->ignore();
}
