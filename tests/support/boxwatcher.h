#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

// Answers message boxes as a user would: finds each one that is on screen,
// notes what it said, and presses the chosen button (unless told to hold).
class BoxWatcher : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QPixmap iconPixmap;
        bool hadParent;
        QMessageBox::StandardButtons buttons;
    };

    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, &BoxWatcher::look);
        timer.start(10);
    }

    void setAnswer(QMessageBox::StandardButton button) { answer = button; }
    // Leaves each box open this long before answering it.
    void setAnswerDelay(int ms) { answerDelayMs = ms; }
    // Called once for each new box, while it is on screen.
    std::function<void(QMessageBox *)> onSeen;

    QList<Seen> seen;

    QStringList texts() const
    {
        QStringList all;
        for (const Seen &box : seen)
            all << box.text;
        return all;
    }

    // The box now on screen, if any.
    static QMessageBox *openBox()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return box;
        return nullptr;
    }

private:
    void look()
    {
        QMessageBox *box = openBox();
        if (!box)
            return;
        if (box != current) {
            current = box;
            seenAt.start();
            seen.append({ box->windowTitle(), box->text(), box->icon(), box->iconPixmap(),
                          box->parentWidget() != nullptr, box->standardButtons() });
            if (onSeen)
                onSeen(box);
        }
        if (seenAt.elapsed() < answerDelayMs)
            return;
        if (QAbstractButton *button = box->button(answer))
            button->click();
        else
            box->reject();
    }

    QTimer timer;
    QPointer<QMessageBox> current;
    QMessageBox::StandardButton answer;
    int answerDelayMs = 0;
    QElapsedTimer seenAt;
};
