#include "listpanel.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>

namespace {

QGridLayout *column(QWidget *widget)
{
    auto *grid = new QGridLayout(widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

} // namespace

ListPanel::ListPanel(QWidget *parent)
    : QWidget(parent)
{
}

QWidget *ListPanel::nextParent()
{
    // Until the list is arranged a section holds its panels and nothing else.
    if (sections.isEmpty() || sections.last()->children().size() >= sectionSize) {
        auto *section = new QWidget(this);
        QSizePolicy policy = section->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        section->setSizePolicy(policy);
        sections.append(section);
    }
    return sections.last();
}

void ListPanel::arrange()
{
    QGridLayout *list = column(this);
    int row = 0;
    for (QWidget *section : std::as_const(sections)) {
        const QList<QWidget *> panels
            = section->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        // A panel that failed to be made leaves its section empty.
        if (panels.isEmpty()) {
            delete section;
            continue;
        }
        QGridLayout *cells = column(section);
        for (int cell = 0; cell < panels.size(); ++cell) {
            cells->addWidget(panels[cell], cell, 0);
            cells->setRowStretch(cell, 1);
        }
        // Spare height is shared by panels, not by sections.
        list->addWidget(section, row, 0);
        list->setRowStretch(row, static_cast<int>(panels.size()));
        // Until the layout has placed the sections, the first stands for
        // what the pane shows.
        section->setVisible(row == 0);
        ++row;
    }
    sections.removeIf([list](QWidget *section) { return list->indexOf(section) < 0; });
    if (!sections.isEmpty())
        sections.last()->show();
    arranged = true;
}

bool ListPanel::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        showNearby();
        break;
    default:
        break;
    }
    return handled;
}

void ListPanel::showNearby()
{
    // Sections are placed by the layout once the list is shown.
    if (!arranged || !isVisible() || !parentWidget())
        return;
    // The pane moves the list to scroll it. A screen's height on either side
    // stays shown, so that the next panels are ready before they scroll into
    // view and the keyboard's focus can move on to them.
    const int shown = parentWidget()->height();
    const int top = -y() - shown;
    const int bottom = -y() + 2 * shown;
    const QWidget *focus = QApplication::focusWidget();
    for (QWidget *section : std::as_const(sections)) {
        const QRect place = section->geometry();
        // Hiding the focus would send it on to a visible panel and the pane
        // back to that panel. The first and the last section stay, so that
        // the focus goes round the list as it did when every panel was shown.
        const bool keep = (place.top() < bottom && place.bottom() >= top)
            || section == sections.first() || section == sections.last()
            || (focus && section->isAncestorOf(focus));
        if (keep == section->isHidden())
            section->setVisible(keep);
    }
}
