/*
 * Fills the main window from the catalogue on the loader thread. run either reports a settings
 * problem or reads the AppList table row by row, then hands finishLoading to the event thread so
 * the splash gives way even after a failure. Every step that touches the window goes through
 * Handover::wait with the shared cancellation, so one cancel stops panels, error boxes and the
 * final step alike.
 */
#include "appload.h"

#include "catalogue/app.h"
#include "catalogue/catalogueconnection.h"
#include "catalogue/iconfetch.h"
#include "catalogue/rowreader.h"
#include "gui.h"
#include "platform/handover.h"
#include "platform/urlaccess.h"
#include "widgets/errorbox.h"

#include <QSqlQuery>

#include <optional>

AppLoad::AppLoad(GUI *window)
    : window(window)
{
}

void AppLoad::run()
{
    // Without usable settings there is no catalogue to read: say why and
    // show the empty window, rather than guess at a server.
    if (!window->settingsProblem().isEmpty())
        showError(window->settingsProblem());
    else if (!cancellation.cancelled())
        read();
    GUI *target = window;
    // The pointer is copied into a local so the lambda captures the window itself, not this thread
    // object.
    Handover::wait(target, cancellation, [target] { target->finishLoading(); });
}

void AppLoad::showError(const QString &message)
{
    Handover::wait(window, cancellation, [message] { showErrorBox(message); });
}

void AppLoad::read()
{
    const ConnectionSettings settings = window->connectionSettings();
    try {
        CatalogueConnection connection(settings);
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        // A failed prepare or exec ends the load before any row, with a single error box.
        if (!query.prepare(QStringLiteral("SELECT * FROM `AppList`")) || !query.exec())
            throw DatabaseFailure(query.lastError());

        // A connection that one icon leaves open serves the next icon from
        // the same server.
        UrlSession icons;
        // Cancellation is checked before each row, so a cancel stops the reading at the next row.
        while (!cancellation.cancelled() && query.next()) {
            const RowReader row(query);
            const qint32 id = row.integer(QStringLiteral("ID"));
            const OptionalText iconAddress = row.text(QStringLiteral("Icon_URL"));
            QImage image;
            try {
                image = fetchIcon(iconAddress, icons);
            } catch (const Failure &failure) {
                // An icon costs its own row only.
                showError(failure.message());
                // The row is skipped with no panel, and the loop goes on to the next one.
                continue;
            }
            const App app = readEntry(row, id, image);

            GUI *target = window;
            // A Failure inside addPanel comes back as its message and is thrown again here, so a
            // panel that cannot be made ends the whole load.
            const std::optional<QString> failed
                = Handover::wait(target, cancellation, [app, target]() -> std::optional<QString> {
                      try {
                          target->addPanel(app);
                          return std::nullopt;
                      } catch (const Failure &failure) {
                          return failure.message();
                      }
                  });
            if (failed)
                throw Failure(*failed);
        }
        // A forward-only query's next returns false both at the end and on an error; this check
        // tells the two apart.
        if (query.lastError().isValid())
            throw DatabaseFailure(query.lastError());
    } catch (const Failure &failure) {
        // The load ends with one error box, and run still finishes loading.
        showError(failure.message());
    }
}
