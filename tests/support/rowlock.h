/*
 * Stands in for a second client that holds one `AppList` row locked. A worker thread opens its own
 * QMYSQL connection, starts a transaction and locks the row with SELECT ... FOR UPDATE. It then
 * waits on a condition variable until releaseAfter gives it a release time. After sleeping until
 * then, it runs the optional extra statement and commits. isHeld and committed report that
 * progress through atomics. The destructor releases at once and joins, so the connection is closed
 * and removed before the object is gone.
 */
#pragma once

#include "testdatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Another client in the middle of a transaction: it holds one row locked on
// a connection of its own until some time after it is told to let go, and
// may run one more statement before it commits.
class RowLock
{
public:
    // The thread starts from the member initialiser, and worker is the last member declared, so
    // guard, changed, release and both flags already exist when hold runs.
    RowLock(const TestDatabase &db, int id, const QString &beforeCommit)
        : worker([this, &db, id, beforeCommit] { hold(db, id, beforeCommit); })
    {
    }

    ~RowLock()
    {
        releaseAfter(std::chrono::milliseconds(0));
        worker.join();
    }

    bool isHeld() const { return held; }
    bool committed() const { return done; }

    void releaseAfter(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(guard);
        // Only the first call fixes the release time, so the destructor's zero delay never cuts
        // short an earlier, longer one.
        if (!release)
            release = std::chrono::steady_clock::now() + delay;
        changed.notify_all();
    }

private:
    void hold(const TestDatabase &db, int id, const QString &beforeCommit)
    {
        const QString name = QStringLiteral("rowlock");
        {
            QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            connection.setHostName(db.host());
            connection.setUserName(db.user());
            connection.setPassword(db.password());
            connection.setDatabaseName(db.databaseName());
            // If the connection or transaction fails, the thread skips the wait entirely; held and
            // done stay false.
            if (connection.open() && connection.transaction()) {
                QSqlQuery query(connection);
                held = query.exec(
                    QStringLiteral("SELECT * FROM `AppList` WHERE `ID` = %1 FOR UPDATE").arg(id));
                std::unique_lock lock(guard);
                // The predicate covers a release that was set before the worker reached this wait.
                changed.wait(lock, [this] { return release.has_value(); });
                const auto until = *release;
                // The lock is dropped before sleeping, so releaseAfter never blocks behind the
                // held row.
                lock.unlock();
                std::this_thread::sleep_until(until);
                if (!beforeCommit.isEmpty())
                    query.exec(beforeCommit);
                done = connection.commit();
            }
            connection.close();
        }
        // This runs after the inner scope has destroyed the QSqlDatabase handle, so no copy of the
        // connection is still alive.
        QSqlDatabase::removeDatabase(name);
    }

    std::mutex guard;
    std::condition_variable changed;
    std::optional<std::chrono::steady_clock::time_point> release;
    std::atomic<bool> held { false };
    std::atomic<bool> done { false };
    std::thread worker;
};
