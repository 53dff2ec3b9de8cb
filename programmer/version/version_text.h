#pragma once
// The line every program prints for --version: its name, the project version and the source
// revision it was built from, e.g. "kelvo-flash 1.0.0 (revision 4f2a9c01b3de)".

#include <QString>

QString version_text(const QString& program);

// Whether the arguments (argv[0] first) ask for the version. For the window programs, which look
// before a display is opened.
bool asks_for_version(int argc, char* argv[]);
