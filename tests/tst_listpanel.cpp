#include "panel/apppanel.h"
#include "support/testimages.h"
#include "support/testlistwindow.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace {

// The main window's list with its panels made one after the other.
class ListWindow : public TestListWindow
{
public:
    explicit ListWindow(int rows)
    {
        App app;
        app.setIcon(filledImage(48, 48, Qt::darkGreen));
        for (int row = 0; row < rows; ++row) {
            app.setName(QStringLiteral("Entry %1").arg(row));
            panels << new AppPanel(app, nullptr, {}, list->nextParent());
        }
        list->arrange();
    }

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // Where a panel is in the list, which is where the pane shows it.
    QRect placeOf(int row) const
    {
        const AppPanel *panel = panels.at(row);
        return { panel->mapTo(list, QPoint()), panel->size() };
    }

    // Scrolls until the panel is in view, as a user would.
    void scrollTo(int row)
    {
        pane->ensureWidgetVisible(panels.at(row));
        QCoreApplication::processEvents();
    }

    // Whether the panel is visible and lies in what the pane shows.
    bool inView(int row) const
    {
        const QRect shown(QPoint(0, pane->verticalScrollBar()->value()), pane->viewport()->size());
        return panels.at(row)->isVisible() && shown.intersects(placeOf(row));
    }

    QList<AppPanel *> panels;
};

} // namespace

class TestListPanel : public QObject
{
    Q_OBJECT

private slots:
    void oneColumnOfEqualCells_data();
    void oneColumnOfEqualCells();
    void onlyPanelsNearTheViewAreShown();
    void keyboardReachesEveryPanel();
    void scrollingKeepsTheFocus();
    void showingAgainKeepsThePlace();
    void shownEarlyListStaysEmpty();
};

void TestListPanel::oneColumnOfEqualCells_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("one") << 1;
    QTest::newRow("fewer than fill the view") << 3;
    QTest::newRow("one full section") << ListPanel::sectionSize;
    QTest::newRow("one more than a section") << ListPanel::sectionSize + 1;
    QTest::newRow("many sections") << 5 * ListPanel::sectionSize + 7;
}

void TestListPanel::oneColumnOfEqualCells()
{
    QFETCH(int, rows);
    ListWindow list(rows);
    QVERIFY(list.show());

    // Every panel is where a single column of equal cells puts it, without
    // gaps, and is shown there once the pane scrolls to it.
    const int height = list.placeOf(0).height();
    for (int row = 0; row < rows; ++row) {
        list.scrollTo(row);
        QVERIFY2(list.inView(row), qPrintable(QStringLiteral("row %1").arg(row)));
        const QRect place = list.placeOf(row);
        QCOMPARE(place.x(), 0);
        QCOMPARE(place.width(), list.list->width());
        QCOMPARE(place.height(), height);
        if (row > 0)
            QCOMPARE(place.top(), list.placeOf(row - 1).bottom() + 1);
    }
    // Few panels share the pane's height, what is left over stays below the
    // last; many keep their own.
    QCOMPARE(list.list->height(), std::max(rows * 100, list.pane->viewport()->height()));
    QCOMPARE(height, std::max(100, list.list->height() / rows));
    QVERIFY(list.list->height() - (list.placeOf(rows - 1).bottom() + 1) < rows);
}

void TestListPanel::onlyPanelsNearTheViewAreShown()
{
    const int rows = 20 * ListPanel::sectionSize;
    ListWindow list(rows);
    QVERIFY(list.show());

    const auto visiblePanels = [&list] {
        return std::count_if(list.panels.cbegin(), list.panels.cend(),
                             [](const AppPanel *panel) { return panel->isVisible(); });
    };
    // However long the list, what is shown stays a few sections: those near
    // the view, the first and the last.
    const int second = ListPanel::sectionSize;
    const int lastButOne = rows - ListPanel::sectionSize - 1;
    QVERIFY(list.inView(0));
    QVERIFY(!list.panels.at(rows / 2)->isVisible());
    QVERIFY(visiblePanels() <= 4 * ListPanel::sectionSize);

    list.scrollTo(rows / 2);
    QVERIFY(list.inView(rows / 2));
    QVERIFY(!list.panels.at(second)->isVisible());
    QVERIFY(!list.panels.at(lastButOne)->isVisible());
    QVERIFY(visiblePanels() <= 6 * ListPanel::sectionSize);

    list.pane->verticalScrollBar()->setValue(list.pane->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QVERIFY(list.inView(rows - 1));
    QVERIFY(!list.panels.at(second)->isVisible());
    // The pane still scrolls over the whole list.
    QCOMPARE(list.list->height(), rows * 100);
}

void TestListPanel::keyboardReachesEveryPanel()
{
    const int rows = 3 * ListPanel::sectionSize;
    ListWindow list(rows);
    QVERIFY(list.show());
    list.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list.window));

    list.panels.first()->button()->setFocus();
    QTRY_VERIFY(list.panels.first()->button()->hasFocus());
    // Tab by tab down the list: each panel's button takes the focus in turn
    // and the pane follows it.
    int reached = 0;
    for (int presses = 0; presses < 4 * rows && reached < rows - 1; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == list.panels.at(reached + 1)->button()) {
            ++reached;
            QVERIFY(list.inView(reached));
        }
    }
    QCOMPARE(reached, rows - 1);

    // And from the last round to the first, as in any window.
    for (int presses = 0; presses < 4; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (list.panels.first()->isAncestorOf(QApplication::focusWidget())
            || QApplication::focusWidget() == list.panels.first())
            break;
    }
    QVERIFY(list.panels.first()->isAncestorOf(QApplication::focusWidget())
            || QApplication::focusWidget() == list.panels.first());
    QVERIFY(list.inView(0));
}

void TestListPanel::scrollingKeepsTheFocus()
{
    const int rows = 10 * ListPanel::sectionSize;
    ListWindow list(rows);
    QVERIFY(list.show());
    list.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list.window));

    // A pressed button keeps the focus while the user scrolls away from it,
    // and the pane goes where the user scrolls it.
    const int row = 2 * ListPanel::sectionSize + 2;
    list.scrollTo(row);
    QWidget *pressed = list.panels.at(row)->button();
    pressed->setFocus();
    QTRY_VERIFY(pressed->hasFocus());
    QScrollBar *bar = list.pane->verticalScrollBar();
    int steps = 0;
    while (bar->value() < bar->maximum() && steps++ < 2 * rows) {
        const int before = bar->value();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCoreApplication::processEvents();
        QVERIFY2(bar->value() > before, qPrintable(QString::number(before)));
    }
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(pressed->hasFocus());
    QVERIFY(list.inView(rows - 1));
}

void TestListPanel::showingAgainKeepsThePlace()
{
    const int rows = 10 * ListPanel::sectionSize;
    ListWindow list(rows);
    QVERIFY(list.show());
    list.scrollTo(rows / 2);
    const int scrolled = list.pane->verticalScrollBar()->value();

    list.window.hide();
    QCoreApplication::processEvents();
    QVERIFY(list.show());
    QCOMPARE(list.pane->verticalScrollBar()->value(), scrolled);
    QVERIFY(list.inView(rows / 2));
    QVERIFY(!list.panels.at(ListPanel::sectionSize)->isVisible());
}

void TestListPanel::shownEarlyListStaysEmpty()
{
    // The window may be shown while the panels are still being made: it
    // shows none of them until the list is arranged.
    TestListWindow window;
    App app;
    app.setIcon(filledImage(48, 48, Qt::darkGreen));
    QList<AppPanel *> panels;
    for (int row = 0; row < ListPanel::sectionSize + 3; ++row)
        panels << new AppPanel(app, nullptr, {}, window.list->nextParent());
    window.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.window));
    for (const AppPanel *panel : std::as_const(panels))
        QVERIFY(!panel->isVisible());

    panels << new AppPanel(app, nullptr, {}, window.list->nextParent());
    window.list->arrange();
    QCoreApplication::processEvents();
    QVERIFY(panels.first()->isVisible());
    QCOMPARE(panels.first()->geometry(), QRect(0, 0, window.list->width(), 100));
    QCOMPARE(window.list->height(), static_cast<int>(panels.size()) * 100);
}

QTEST_MAIN(TestListPanel)
#include "tst_listpanel.moc"
