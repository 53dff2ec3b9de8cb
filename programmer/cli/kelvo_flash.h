#pragma once
// The whole of kelvo-flash behind its main(): parses the arguments, reads and checks the firmware
// files, runs the command on every board named by --port (each on its own thread), prints through
// the output layer and returns the exit code (cli/exit_codes.h).
//
// Needs a QCoreApplication; runs a local event loop while the boards work. Tests call it in
// process with their own streams; main() passes standard output and standard error.

#include "cli/reporter.h"

#include <QStringList>

int run_kelvo_flash(const QStringList& arguments, Console& console);
