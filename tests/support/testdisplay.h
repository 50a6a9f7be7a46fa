#pragma once

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A real X server (Xvfb) with a system tray host (trayer) for the widgets of
// one test program: start it before the QApplication, which then finds it
// through DISPLAY. Both end with the object, or with the test program.
class TestDisplay
{
public:
    TestDisplay() = default;
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;
    ~TestDisplay()
    {
        end(trayer);
        end(server);
    }

    // Starts both and points DISPLAY at the server. The tray may take a
    // moment more: QSystemTrayIcon::isSystemTrayAvailable() tells.
    bool start(QString *error)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            *error = QStringLiteral("no pipe for Xvfb");
            return false;
        }
        // Xvfb takes a free display itself and writes its number to the pipe
        // once it accepts connections.
        server = spawn({ "Xvfb", "-displayfd", QByteArray::number(ready[1]), "-screen", "0",
                         "1280x1024x24", "-nolisten", "tcp" },
                       ready[0]);
        ::close(ready[1]);
        QByteArray number;
        pollfd wait { ready[0], POLLIN, 0 };
        while (!number.endsWith('\n') && ::poll(&wait, 1, 30000) > 0) {
            char c;
            if (::read(ready[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(ready[0]);
        if (server < 0 || !number.endsWith('\n')) {
            *error = QStringLiteral("Xvfb does not start");
            return false;
        }
        display = ':' + number.trimmed();
        ::setenv("DISPLAY", display.constData(), 1);

        trayer = spawn({ "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                         "--width", "200", "--heighttype", "pixel", "--height", "40",
                         "--transparent", "false" },
                       -1);
        if (trayer < 0) {
            *error = QStringLiteral("trayer does not start");
            return false;
        }
        return true;
    }

    QByteArray name() const { return display; }

private:
    // fork and exec; the child ends with this process. closeInChild: a
    // descriptor of ours that the child must not keep.
    static pid_t spawn(const std::vector<QByteArray> &arguments, int closeInChild)
    {
        std::vector<char *> argv;
        for (const QByteArray &argument : arguments)
            argv.push_back(const_cast<char *>(argument.constData()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (closeInChild >= 0)
                ::close(closeInChild);
            if (const int null = ::open("/dev/null", O_WRONLY); null >= 0)
                ::dup2(null, STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    static void end(pid_t &pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep(100000);
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t server = -1;
    pid_t trayer = -1;
    QByteArray display;
};
