#pragma once

#include "app/listpanel.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

// The main window's list as the window holds it: a window of the main
// window's fixed size whose scroll pane resizes the list to its width.
struct TestListWindow
{
    TestListWindow()
    {
        pane->setWidget(list);
        pane->setWidgetResizable(true);
        auto *content = new QVBoxLayout(&window);
        content->setContentsMargins(0, 0, 0, 0);
        content->addWidget(pane);
        window.setFixedSize(850, 600);
    }

    QWidget window;
    ListPanel *list = new ListPanel;
    QScrollArea *pane = new QScrollArea;
};
