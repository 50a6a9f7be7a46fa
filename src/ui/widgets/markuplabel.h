#pragma once

#include <QLabel>

#include <memory>

class MarkupDocument;

// A text label for markup that comes from outside the program. It looks and
// sizes itself as QLabel does, but lays its text out in a MarkupDocument of
// its own, so that the markup loads nothing from files or the network. Its
// text takes no mouse or keyboard interaction.
class MarkupLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MarkupLabel(QWidget *parent = nullptr);
    ~MarkupLabel() override;

    // The text without its markup, as assistive technology reads it.
    QString plainText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // QLabel's own document would load the markup's resources: everything
    // that would fill it or lay it out is done here instead.
    MarkupDocument *filled() const;
    MarkupDocument *layOut() const;
    Qt::Alignment visualAlignment() const;
    QRect documentRect() const;
    QSize sizeForWidth(int width) const;

    mutable std::unique_ptr<MarkupDocument> document; // made when first shown or measured
    mutable QString shownText;
    mutable Qt::TextFormat shownFormat = Qt::AutoText;
};
