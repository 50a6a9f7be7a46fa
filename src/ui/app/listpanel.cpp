#include "listpanel.h"

#include <QApplication>
#include <QEvent>

ListPanel::ListPanel(QWidget *parent)
    : QWidget(parent)
{
}

QWidget *ListPanel::nextParent()
{
    // Until the list is arranged a section holds its panels and nothing else.
    if (!filling || filling->children().size() >= sectionSize) {
        filling = new QWidget(this);
        // Explicitly hidden, so that showing the window does not show it
        // with its panels piled up where they were made.
        filling->hide();
        sections.append(Section { filling, {} });
    }
    return filling;
}

void ListPanel::arrange()
{
    for (Section &section : sections) {
        section.panels = section.widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        panelCount += static_cast<int>(section.panels.size());
        for (const QWidget *panel : std::as_const(section.panels))
            cell = cell.expandedTo(panel->sizeHint());
    }
    // A panel that failed to be made leaves its section empty.
    sections.removeIf([](const Section &section) {
        if (!section.panels.isEmpty())
            return false;
        delete section.widget;
        return true;
    });
    filling = nullptr;
    arranged = true;
    place();
    // Until the pane has given the list its size, the first and the last
    // section stand for what it shows.
    if (!sections.isEmpty()) {
        sections.first().widget->show();
        sections.last().widget->show();
    }
    updateGeometry();
    showNearby();
}

QSize ListPanel::sizeHint() const
{
    return { cell.width(), panelCount * cell.height() };
}

QSize ListPanel::minimumSizeHint() const
{
    // As wide as the pane makes it; never lower than the panels need.
    return { 0, panelCount * cell.height() };
}

void ListPanel::place()
{
    if (!arranged || panelCount == 0)
        return;
    const int cellHeight = std::max(cell.height(), height() / panelCount);
    int top = 0;
    for (const Section &section : std::as_const(sections)) {
        const int count = static_cast<int>(section.panels.size());
        section.widget->setGeometry(0, top, width(), count * cellHeight);
        for (int row = 0; row < count; ++row)
            section.panels[row]->setGeometry(0, row * cellHeight, width(), cellHeight);
        top += count * cellHeight;
    }
}

bool ListPanel::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Resize:
        place();
        showNearby();
        break;
    case QEvent::Show:
    case QEvent::Move:
        showNearby();
        break;
    default:
        break;
    }
    return handled;
}

void ListPanel::showNearby()
{
    if (!arranged || !isVisible() || !parentWidget())
        return;
    // The pane moves the list to scroll it. A screen's height on either side
    // stays shown, so that the next panels are ready before they scroll into
    // view and the keyboard's focus can move on to them.
    const int shown = parentWidget()->height();
    const int top = -y() - shown;
    const int bottom = -y() + 2 * shown;
    const QWidget *focus = QApplication::focusWidget();
    for (const Section &section : std::as_const(sections)) {
        QWidget *widget = section.widget;
        const QRect place = widget->geometry();
        // Hiding the focus would send it on to a visible panel and the pane
        // back to that panel. The first and the last section stay, so that
        // the focus goes round the list as it did when every panel was shown.
        const bool keep = (place.top() < bottom && place.bottom() >= top)
            || widget == sections.first().widget || widget == sections.last().widget
            || (focus && widget->isAncestorOf(focus));
        if (keep == widget->isHidden())
            widget->setVisible(keep);
    }
}
