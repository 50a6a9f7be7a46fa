#include "errorbox.h"

#include <QMessageBox>

void showErrorBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
    // Messages come from servers and files: show them as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
