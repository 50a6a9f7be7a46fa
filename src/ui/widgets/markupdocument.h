#pragma once

#include <QTextDocument>

// A rich text document for markup that comes from outside the program: its
// pictures are the program's packaged images (":/..." or "qrc:/...") or Qt's
// missing-image picture, and it reads no file, no network address and no
// style sheet.
class MarkupDocument : public QTextDocument
{
    Q_OBJECT

public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
