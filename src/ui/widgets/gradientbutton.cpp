#include "gradientbutton.h"

#include <QLinearGradient>
#include <QStyleOptionButton>
#include <QStylePainter>

GradientButton::GradientButton(const QColor &beginColor, const QColor &endColor, QWidget *parent)
    : QPushButton(parent)
    , beginColor(beginColor)
    , endColor(endColor)
    , border(endColor)
{
    setFlat(true);
}

void GradientButton::setBorderColor(const QColor &color)
{
    border = color;
    update();
}

void GradientButton::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;

    QStylePainter painter(this);

    // Built anew each time, so a resize spreads it over the new height.
    QLinearGradient gradient(0.0, 0.0, 0.0, static_cast<qreal>(h));
    gradient.setColorAt(0.0, beginColor);
    gradient.setColorAt(1.0, endColor);
    painter.fillRect(0, 0, w, h, gradient);

    // Only the label: the style draws no face, and no focus mark.
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_Sunken | QStyle::State_MouseOver);
    option.features |= QStyleOptionButton::Flat;
    painter.drawControl(QStyle::CE_PushButtonLabel, option);

    painter.setPen(QPen(border, 0)); // cosmetic: one pixel wide
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, w - 1, h - 1);
}
