/*
 * Starts the first argument as a detached program with the rest as its arguments; an empty list or
 * a failed start throws IoFailure.
 */
#include "processstart.h"

#include "failure.h"

#include <QProcess>

void startProcess(const QStringList &arguments)
{
    if (arguments.isEmpty())
        throw IoFailure(QStringLiteral("nothing to start"));

    QProcess process;
    process.setProgram(arguments.first());
    process.setArguments(arguments.mid(1));
    // Qt resolves a bare name through PATH; ours are always absolute.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // On failure the process's errorString says why, and it goes into the message.
    if (!process.startDetached(&pid))
        throw IoFailure(QStringLiteral("Cannot run program \"%1\": %2")
                            .arg(arguments.first(), process.errorString()));
}
