#pragma once

#include <QColor>
#include <QPushButton>

// A push button without a face of its own: a vertical gradient from
// beginColor (top edge) to endColor (bottom edge), its text and icon over it,
// no focus mark, and a 1-pixel square border (endColor unless replaced).
class GradientButton : public QPushButton
{
    Q_OBJECT

public:
    GradientButton(const QColor &beginColor, const QColor &endColor, QWidget *parent = nullptr);

    // Replaces the endColor line border.
    void setBorderColor(const QColor &color);
    QColor borderColor() const { return border; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QColor beginColor;
    const QColor endColor;
    QColor border;
};
