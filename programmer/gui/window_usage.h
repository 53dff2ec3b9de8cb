#pragma once
// What the window programs say to --help, answered before a display is opened.

#include <QString>

// Whether the arguments (argv[0] first) ask for the usage text: --help or -h.
bool asks_for_help(int argc, char* argv[]);

// The usage text of the window program called `program`, ending in a newline.
QString window_usage_text(const QString& program);
