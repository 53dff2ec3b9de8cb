// kelvo-chipsim: the simulated chip as a device. Prints the pseudo-terminal's path on the first
// line of standard output, then serves until interrupted or until the port vanished.

#include "chipsim_pty/PtyChipServer.h"
#include "chipsim_pty/chipsim_options.h"
#include "version/version_text.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// At file scope because a signal handler is given no other way to reach it. The handler writes to
// end 1, and run polls end 0 as its stop descriptor.
int stop_pipe[2] = {-1, -1};

// Does nothing but write, which is allowed in a signal handler. If the pipe is full the byte is
// lost without harm, since the bytes already in it wake run.
extern "C" void request_stop(int) {
    const char byte = 0;
    (void)!::write(stop_pipe[1], &byte, 1);
}

void complain(const QString& text) {
    std::fprintf(stderr, "kelvo-chipsim: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[]) {
    if (asks_for_version(argc, argv)) {
        std::puts(version_text(QStringLiteral("kelvo-chipsim")).toLocal8Bit().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    bool help = false;
    ChipsimOptions options;
    try {
        options = parse_chipsim_options(QCoreApplication::arguments().mid(1), &help);
    } catch (const UsageError& e) {
        complain(QString::fromLocal8Bit(e.what()));
        std::fprintf(stderr, "Try 'kelvo-chipsim --help'.\n");
        return 2;
    }
    if (help) {
        std::fputs(chipsim_usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.exit_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0; // the parent is already gone
    }
    // Answers are due to the microsecond: the kernel's default slack of 50 us on every timed
    // wait would hold each one back that much beyond its line time.
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kelvo-chipsim: pipe");
        return 1;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN); // a reader that stops reading the path must not end the chip

    try {
        auto chip = SimulatedChip::create(options.chip);
        for (const FaultRule& rule : options.faults)
            chip->add_fault(rule);
        if (options.vanish_after_frames > 0)
            chip->vanish_after_frames(options.vanish_after_frames);
        PtyChipServer server(chip);
        if (!options.modem_socket_dir.isEmpty())
            server.listen_for_modem_lines(options.modem_socket_dir);
        std::printf("%s\n", server.device_path().toLocal8Bit().constData());
        std::fflush(stdout);
        if (server.run(stop_pipe[0]) == PtyChipServer::End::vanished)
            complain(QStringLiteral("the port vanished after %1 request frames")
                         .arg(options.vanish_after_frames));
    } catch (const SerialError& e) {
        complain(e.text());
        return 1;
    } catch (const std::exception& e) {
        complain(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return 0;
}
