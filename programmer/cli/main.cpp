// kelvo-flash: the command-line programmer. No widgets and no display needed.

#include "cli/kelvo_flash.h"
#include "demo/demo_port.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    // A reader that exits early (head, grep -m1) must not kill a run in the middle of a flash.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const auto demo_port = register_demo_port(); // offered only when KELVO_SIMULATOR is set
    QTextStream out(stdout);
    QTextStream err(stderr);
    Console console{out, err, isatty(STDOUT_FILENO) == 1, [] {
                        winsize size{};
                        return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? int{size.ws_col} : 0;
                    }};
    return run_kelvo_flash(QCoreApplication::arguments(), console);
}
