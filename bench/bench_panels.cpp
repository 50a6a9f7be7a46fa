// Builds many entry panels as the main window lays them out, offscreen, and
// prints what one panel costs in memory: the growth of the resident set from
// before the first record to after the shown window has settled, divided by
// the number of panels; and the same once the list has been scrolled through
// page by page, each page painted. Each figure is the median of several runs,
// each in a process of its own so that no run inherits another's heap.
//
//   bench_panels [panels, default 10000] [runs, default 3]
#include "catalogue/app.h"
#include "panel/apppanel.h"
#include "platform/imagedecoder.h"
#include "support/procstatus.h"
#include "support/testimages.h"
#include "support/testlistwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const char *const runFlag = "--one-run";

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

App entry(int n, const QByteArray &icon)
{
    App app;
    app.setID(n);
    app.setName(QStringLiteral("Entry %1").arg(n));
    app.setVersion(QStringLiteral("1.%1").arg(n));
    app.setDetail(QStringLiteral("Description of entry %1").arg(n));
    app.setSize(QStringLiteral("1 MB"));
    app.setWebpage(QStringLiteral("http://127.0.0.1/"));
    app.setDownloadURL(QStringLiteral("http://127.0.0.1/f%1.bin").arg(n));
    // Each row decodes its own icon, as the loader does.
    app.setIcon(decodeImage(icon));
    app.setCounter(n);
    return app;
}

// One run: prints the KiB that each of `count` panels costs, shown and then
// scrolled through.
int oneRun(int count)
{
    const QByteArray icon = pngBytes(48, 48, Qt::darkGreen);

    // Fonts, style and glyphs are loaded once per process: not a panel's cost.
    {
        AppPanel warmUp(entry(0, icon), nullptr, {});
        warmUp.resize(warmUp.sizeHint());
        warmUp.show();
        settle(200);
    }
    settle(100);

    // The main window's list as it stands when the loader starts.
    TestListWindow listWindow;
    ListPanel *web = listWindow.list;

    const qint64 before = statusKiB("VmRSS");
    QList<AppPanel *> panels;
    for (int n = 1; n <= count; ++n)
        panels << new AppPanel(entry(n, icon), nullptr, {}, web->nextParent());
    // As the loader's final step lays them out.
    web->arrange();
    listWindow.window.show();
    settle(1000);
    const qint64 shown = statusKiB("VmRSS");

    QScrollBar *bar = listWindow.pane->verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(qMin(value, bar->maximum()));
        listWindow.window.repaint();
        if (value >= bar->maximum())
            break;
    }
    settle(200);
    const qint64 scrolled = statusKiB("VmRSS");

    std::printf("%.2f %.2f\n", double(shown - before) / count, double(scrolled - before) / count);
    return 0;
}

void print(const char *what, QList<double> perPanel, int count)
{
    std::sort(perPanel.begin(), perPanel.end());
    QStringList each;
    for (double kib : perPanel)
        each << QString::number(kib, 'f', 2);
    const double median = perPanel.at(perPanel.size() / 2);
    std::printf("%s %.2f KiB per panel, %.1f MiB in all (median of %lld runs: %s)\n", what, median,
                median * count / 1024.0, static_cast<long long>(perPanel.size()),
                qPrintable(each.join(QStringLiteral(", "))));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && qstrcmp(argv[1], runFlag) == 0) {
        QApplication application(argc, argv);
        return oneRun(QByteArray(argv[2]).toInt());
    }

    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (count <= 0 || runs <= 0)
        return 2;

    QList<double> shown;
    QList<double> scrolled;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    { QString::fromLatin1(runFlag), QString::number(count) });
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
        if (figures.size() != 2) {
            std::fprintf(stderr, "run %d printed no figures\n", run + 1);
            return 1;
        }
        shown << figures[0].toDouble();
        scrolled << figures[1].toDouble();
    }
    std::printf("panels:           %d in one scrolled column, offscreen\n", count);
    print("shown:           ", shown, count);
    print("scrolled through:", scrolled, count);
    return 0;
}
