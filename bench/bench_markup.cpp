// Shows each hostile catalogue text (tests/support/hostilemarkup.h) as the
// name, version and details of one entry panel, offscreen, and prints per
// text what that costs on the event thread: the time from building the panel
// through its first paint and the reading of its labels' plain texts, and
// the process's peak resident set. Each text runs in a process of its own,
// which is given up after a deadline: a crash or a freeze is printed as such.
//
//   bench_markup [deadline in seconds, default 30] [parallel runs, default 2]
#include "catalogue/app.h"
#include "panel/apppanel.h"
#include "support/hostilemarkup.h"
#include "support/procstatus.h"
#include "support/testimages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char *const runFlag = "--one-text";

App entry(const QString &text)
{
    App app;
    app.setID(1);
    app.setName(text);
    app.setVersion(text);
    app.setDetail(text);
    app.setDownloadURL(QStringLiteral("http://127.0.0.1:9/f.bin"));
    app.setIcon(filledImage(48, 48, Qt::darkGreen));
    return app;
}

// One run: prints the milliseconds and the peak KiB for one text.
int oneRun(int index)
{
    {
        // Fonts and style are loaded once per process: not the text's cost.
        AppPanel warmUp(entry(QStringLiteral("<b>warm</b> up")), nullptr, {});
        warmUp.grab();
    }
    const QString text = hostileMarkup().at(index).text;
    QElapsedTimer timer;
    timer.start();
    qsizetype plain = 0;
    {
        AppPanel panel(entry(text), nullptr, {});
        panel.resize(panel.sizeHint());
        panel.grab();
        for (MarkupLabel *label : { panel.nameLabel(), panel.detailsLabel(), panel.amountLabel() })
            plain += label->plainText().size();
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(timer.elapsed()),
                static_cast<long long>(statusKiB("VmHWM")), static_cast<long long>(plain));
    return 0;
}

struct Run
{
    int index;
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
};

void report(const Run &run, int deadline)
{
    const HostileMarkup text = hostileMarkup().at(run.index);
    const QString size = QStringLiteral("%1 KiB").arg(double(text.text.size()) / 1024, 0, 'f', 1);
    QString outcome;
    if (run.process->state() != QProcess::NotRunning) {
        outcome = QStringLiteral("no answer after %1 s").arg(deadline);
    } else if (run.process->exitStatus() == QProcess::CrashExit || run.process->exitCode() != 0) {
        outcome = QStringLiteral("crashed (%1 after %2 ms)")
                      .arg(run.process->exitStatus() == QProcess::CrashExit
                               ? QStringLiteral("signal %1").arg(run.process->exitCode())
                               : QStringLiteral("exit %1").arg(run.process->exitCode()))
                      .arg(run.clock.elapsed());
    } else {
        const QList<QByteArray> figures
            = run.process->readAllStandardOutput().simplified().split(' ');
        outcome = figures.size() == 3 ? QStringLiteral("%1 ms, peak %2 MiB")
                                            .arg(QString::fromLatin1(figures[0]), -7)
                                            .arg(figures[1].toDouble() / 1024, 0, 'f', 0)
                                      : QStringLiteral("printed no figures");
    }
    std::printf("%-32s %10s  %s\n", text.name, qPrintable(size), qPrintable(outcome));
    std::fflush(stdout);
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
    const int deadline = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const int parallel = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    if (deadline <= 0 || parallel <= 0)
        return 2;

    std::printf("each text as name, version and details of one panel, offscreen: build, paint "
                "and plain texts\n");
    const int count = int(hostileMarkup().size());
    int next = 0;
    std::vector<Run> running;
    while (next < count || !running.empty()) {
        while (next < count && int(running.size()) < parallel) {
            Run run { next++, std::make_unique<QProcess>(), {} };
            run.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.process->start(QCoreApplication::applicationFilePath(),
                               { QString::fromLatin1(runFlag), QString::number(run.index) });
            run.clock.start();
            running.push_back(std::move(run));
        }
        QThread::msleep(20);
        for (auto it = running.begin(); it != running.end();) {
            it->process->waitForFinished(0);
            const bool over = it->clock.hasExpired(qint64(deadline) * 1000);
            if (it->process->state() == QProcess::NotRunning || over) {
                report(*it, deadline);
                if (over) {
                    it->process->kill();
                    it->process->waitForFinished(-1);
                }
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    return 0;
}
