#include "window_usage.h"

#include "demo/demo_port.h"

#include <cstring>

bool asks_for_help(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

QString window_usage_text(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [--help | --version]\n"
               "\n"
               "Opens the programmer's window: pick the serial port, tick the images to\n"
               "write with their flash addresses and press Start. For scripts and\n"
               "production lines, use kelvo-flash.\n"
               "\n"
               "Options:\n"
               "  -h, --help   show this text and exit\n"
               "  --version    print the version and the source revision, and exit\n"
               "\n"
               "Environment:\n"
               "  %2=FILE\n"
               "      offer \"%3\" in the port list: a simulated chip whose flash is\n"
               "      kept in FILE, to try the program without a board\n"
               "  %4=1\n"
               "      let the simulated chip's time pass on a virtual clock\n")
        .arg(program, QLatin1String(SIMULATOR_ENV_VAR), demo_port_name(),
             QLatin1String(SIMULATOR_VIRTUAL_TIME_ENV_VAR));
}
