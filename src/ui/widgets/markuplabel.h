#pragma once

#include <QFrame>

class MarkupDocument;

// A text label for markup that comes from outside the program. It looks and
// sizes itself as QLabel does, but holds only its text: the text is laid out
// in a MarkupDocument, which loads nothing from files or the network, and
// only while the label is among the few painted or measured last. Its text
// takes no mouse or keyboard interaction; clicks go to the parent.
class MarkupLabel : public QFrame
{
    Q_OBJECT

public:
    explicit MarkupLabel(QWidget *parent = nullptr);
    ~MarkupLabel() override;

    // As QLabel's.
    QString text() const { return content; }
    void setText(const QString &text);
    Qt::TextFormat textFormat() const { return format; }
    void setTextFormat(Qt::TextFormat format);
    bool wordWrap() const { return wrap; }
    void setWordWrap(bool on);
    Qt::Alignment alignment() const { return align; }
    void setAlignment(Qt::Alignment alignment);

    // The space above and below each paragraph of the text, in pixels, in
    // place of what the markup gives; negative (the default): as it gives.
    int paragraphMargin() const { return parMargin; }
    void setParagraphMargin(int margin);

    // The text without its markup, as assistive technology reads it.
    QString plainText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A laid-out document costs more than the rest of the label: it is kept
    // in a small store shared by all labels, for the ones used last.
    MarkupDocument *filled() const;
    MarkupDocument *layOut() const;
    void textChanged();
    Qt::Alignment visualAlignment() const;
    QRect documentRect() const;
    QSize sizeForWidth(int width) const;

    QString content;
    Qt::TextFormat format = Qt::AutoText;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = false;
    int parMargin = -1;
};
