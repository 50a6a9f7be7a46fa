#pragma once

#include <QList>
#include <QWidget>

// The main window's list of entry panels: one column of equal cells, in the
// order the panels were made, inside the window's scroll pane. The list is at
// least as high as the pane; when the panels' own height leaves room, every
// cell grows by the same whole number of pixels and what is left over stays
// below the last.
//
// The panels sit in sections of a few dozen, and only the sections within a
// screen's height of what the pane shows are visible (and the first, the
// last, and the one holding the keyboard's focus). A catalogue may hold
// thousands of entries; Qt's widgets do work for every visible widget when a
// window is shown (a show event and an update request each), and when it
// repaints it checks each updated widget against all its siblings above it.
// With every panel visible and a direct child of the list, showing the window
// took time that grew with the square of the panels. Sections keep each
// widget's siblings few, and hidden sections take part in neither, through
// plain QWidget visibility; the list places every section and panel itself,
// hidden or not, so the scroll bar keeps the list's full height.
class ListPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ListPanel(QWidget *parent = nullptr);

    // The parent for the next panel to be made; it goes below all before it.
    // Until the list is arranged, what is made stays hidden: a window shown
    // early shows an empty list.
    QWidget *nextParent();
    // Lays the panels made so far out in one column: every cell the same
    // size, no gaps.
    void arrange();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Panels per section.
    static constexpr int sectionSize = 32;

protected:
    bool event(QEvent *event) override;

private:
    struct Section
    {
        QWidget *widget;
        QList<QWidget *> panels;
    };

    // Places the sections and their panels for the list's current size.
    void place();
    // Shows the sections near what the pane shows and hides the others.
    void showNearby();

    QList<Section> sections;
    QWidget *filling = nullptr;
    int panelCount = 0;
    // The panels' own size: the largest of their size hints.
    QSize cell;
    bool arranged = false;
};
