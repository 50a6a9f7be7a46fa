#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

// How many threads of this process carry `name` (as the kernel shows it),
// so a test can see that a thread it cannot reach has ended.
inline int namedThreads(const QByteArray &name)
{
    int count = 0;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}
