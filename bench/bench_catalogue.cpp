// How loading a large catalogue scales: the program's load against its lower
// bound, the time to show the window again, and the memory a panel costs.
//
//   bench_catalogue [rows...]            (default: 1000 10000)
// with PEBBLECREST_TEST_DB_ENV naming a running test server's server.env and
// PEBBLECREST_SCHEMA_SQL naming sql/applist.sql; PEBBLECREST_BENCH_RUNS sets
// the runs per measure (default 3), each figure is their median.
//
// The load runs from the window's making to its first paint with every
// panel in place. Its lower bound is the same work done the plainest way, on
// the event thread: the same query, the same icons fetched by libcurl over one
// connection, the same panels built and laid out, the same first paint.
//
// Each run is a process of its own, so that no run inherits another's heap.
// The icons come from a loopback server that keeps connections open, as a
// real web server does.
#include "app/gui.h"
#include "catalogue/catalogueconnection.h"
#include "catalogue/rowreader.h"
#include "panel/apppanel.h"
#include "platform/imagedecoder.h"
#include "support/httpserver.h"
#include "support/procstatus.h"
#include "support/testdatabase.h"
#include "support/testimages.h"
#include "support/testlistwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <map>
#include <optional>
#include <vector>

namespace {

struct Run
{
    double loadMs = 0;
    double kibPerPanel = 0;
    double reshowMs = 0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Lets every posted event, the first paint included, take effect.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

[[noreturn]] void report(const Run &run)
{
    std::printf("%.3f %.3f %.3f\n", run.loadMs, run.kibPerPanel, run.reshowMs);
    std::fflush(stdout);
    // Tearing 10,000 panels down is no part of any measure.
    std::_Exit(0);
}

[[noreturn]] void runProgram(int rows)
{
    const qint64 before = statusKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    GUI gui;
    while (!gui.loaderFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    settle();
    Run run;
    run.loadMs = double(clock.nsecsElapsed()) / 1e6;
    if (gui.panels().size() != rows) {
        std::fprintf(stderr, "%lld panels, not %d\n", static_cast<long long>(gui.panels().size()),
                     rows);
        std::_Exit(1);
    }
    run.kibPerPanel = double(statusKiB("VmRSS") - before) / rows;

    // What the tray's "Hide Window" and "Show Window" do.
    std::vector<double> reshows;
    for (int i = 0; i < 5; ++i) {
        gui.hide();
        settle();
        clock.restart();
        gui.show();
        settle();
        reshows.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    run.reshowMs = median(reshows);
    report(run);
}

size_t collect(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
    return size * count;
}

[[noreturn]] void runLowerBound(int rows)
{
    QElapsedTimer clock;
    clock.start();
    const ConnectionSettings settings = readConnectionSettings(connectionSettingsPath()).settings;
    TestListWindow listWindow;
    ListPanel *list = listWindow.list;

    int made = 0;
    {
        CatalogueConnection connection(settings);
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT * FROM `AppList`")) || !query.exec())
            std::_Exit(1);
        CURL *easy = curl_easy_init();
        QByteArray body;
        while (query.next()) {
            const RowReader row(query);
            const qint32 id = row.integer(QStringLiteral("ID"));
            const QByteArray address = row.text(QStringLiteral("Icon_URL"))->toUtf8();
            body.clear();
            curl_easy_setopt(easy, CURLOPT_URL, address.constData());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(easy) != CURLE_OK)
                std::_Exit(1);
            new AppPanel(readEntry(row, id, decodeImage(body)), nullptr, settings,
                         list->nextParent());
            ++made;
        }
        curl_easy_cleanup(easy);
    }
    list->arrange();
    listWindow.window.show();
    settle();
    Run run;
    run.loadMs = double(clock.nsecsElapsed()) / 1e6;
    report(made == rows ? run : Run {});
}

std::optional<Run> measure(const char *what, int rows)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--run"), QString::fromLatin1(what), QString::number(rows) });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3)
        return std::nullopt;
    return Run { figures[0].toDouble(), figures[1].toDouble(), figures[2].toDouble() };
}

bool fillCatalogue(const TestDatabase &db, int rows, const QString &icon)
{
    if (!db.recreateAppList())
        return false;
    for (int first = 0; first < rows; first += 1000) {
        QStringList values;
        for (int id = first; id < qMin(rows, first + 1000); ++id)
            values << QStringLiteral(
                          "(%1, '%2', 'Entry %1', '1.%1', 'Description of entry %1', '1 MB', %1, "
                          "'http://127.0.0.1/f%1.bin', 'http://127.0.0.1/')")
                          .arg(id)
                          .arg(icon);
        if (!db.exec(QStringLiteral("INSERT INTO `AppList` VALUES ")
                     + values.join(QLatin1Char(','))))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 3 && arguments[0] == QLatin1String("--run")) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const int rows = arguments[2].toInt();
        if (arguments[1] == QLatin1String("program"))
            runProgram(rows);
        runLowerBound(rows);
    }

    std::vector<int> sizes;
    for (const QString &argument : arguments)
        sizes.push_back(argument.toInt());
    if (sizes.empty())
        sizes = { 1000, 10000 };
    std::sort(sizes.begin(), sizes.end());
    const int runCount = qEnvironmentVariableIsSet("PEBBLECREST_BENCH_RUNS")
        ? qMax(1, qEnvironmentVariableIntValue("PEBBLECREST_BENCH_RUNS"))
        : 3;

    TestDatabase db;
    if (!db.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    TestHttpServer http;
    if (!http.start())
        return 1;
    http.setRoute(QStringLiteral("/icon.png"),
                  TestHttpServer::Response::bytes(pngBytes(48, 48, Qt::darkGreen)));
    QTemporaryDir dir;
    qputenv("PEBBLECREST_CONFIG", db.writeSettingsFile(dir.path()).toLocal8Bit());

    struct Figures
    {
        double load = 0, bound = 0, kib = 0, reshow = 0;
    };
    std::map<int, Figures> results;
    for (const int rows : sizes) {
        if (!fillCatalogue(db, rows, http.url(QStringLiteral("/icon.png"))))
            return 1;
        std::vector<double> loads, bounds, kibs, reshows;
        // Taken in turns, so that a slow spell of a shared machine falls on both.
        for (int i = 0; i < runCount; ++i) {
            const std::optional<Run> bound = measure("bound", rows);
            const std::optional<Run> program = measure("program", rows);
            if (!bound || !program) {
                std::fprintf(stderr, "a run with %d rows failed\n", rows);
                return 1;
            }
            bounds.push_back(bound->loadMs);
            loads.push_back(program->loadMs);
            kibs.push_back(program->kibPerPanel);
            reshows.push_back(program->reshowMs);
        }
        Figures &figures = results[rows];
        figures = { median(loads), median(bounds), median(kibs), median(reshows) };
        std::printf("rows %d: load %.0f ms (%.3f ms per row), lower bound %.0f ms, "
                    "reshow %.1f ms, %.1f KiB per panel\n",
                    rows, figures.load, figures.load / rows, figures.bound, figures.reshow,
                    figures.kib);
        std::fflush(stdout);
    }

    if (results.count(1000) && results.count(10000))
        std::printf("per-row 10000/1000 = %.2f\n",
                    (results[10000].load / 10000) / (results[1000].load / 1000));
    for (const auto &[rows, figures] : results)
        std::printf("load/lower-bound %d = %.2f\n", rows, figures.load / figures.bound);
    const auto &[largest, figures] = *results.rbegin();
    std::printf("reshow %d ms = %.0f\n", largest, figures.reshow);
    std::printf("KiB per panel = %.0f\n", figures.kib);
    return 0;
}
