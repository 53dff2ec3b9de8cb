// Start-up of the programmer. The two brandings are built from this file with a different
// KELVO_WINDOW_TITLE; everything else is the shared window library.

#include "KelvoProgrammer.h"
#include "demo/demo_port.h"
#include "display_setup.h"
#include "version/version_text.h"
#include "window_branding.h"
#include "window_usage.h"

#include <QApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

#ifndef KELVO_WINDOW_TITLE
#error "KELVO_WINDOW_TITLE names the window title of this build"
#endif

int main(int argc, char* argv[]) {
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    if (asks_for_help(argc, argv)) { // answered without a display, like --version
        std::fputs(window_usage_text(program).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (asks_for_version(argc, argv)) {
        std::printf("%s\n", version_text(program).toLocal8Bit().constData());
        return 0;
    }
#ifdef SIGPIPE
    // The frame trace goes to standard output, which a script may pipe into a reader that exits
    // early (head, grep -m1). Losing the trace must not kill the program in the middle of a flash.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    set_window_title_text(KELVO_WINDOW_TITLE);
    prepare_display_scaling();
    QApplication app(argc, argv);
    const auto demo_port = register_demo_port(); // offered only when KELVO_SIMULATOR is set
    apply_layout_font();
    KelvoProgrammer window;
    window.setFixedSize(500, 600);
    // The option pages stay built and wired, but the shipped program offers only the Flash page.
    window.tabWidget->removeTab(2);
    window.tabWidget->removeTab(1);
    window.show();
    return app.exec();
}
