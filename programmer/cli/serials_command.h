#pragma once
// kelvo-flash serials: the serial numbers the stations handed out, by state, product, station and
// chip, with a count per state; --settle makes void the numbers that stations which are gone left
// allocated (production/stale_serials.h), as every run does before its first board.

#include "cli/command_line.h"
#include "cli/reporter.h"

// Returns the exit code: 0, or exit_code::DATABASE when the database can't be read.
int run_serials_command(const CommandLine& cl, Console& console, Reporter& reporter);
