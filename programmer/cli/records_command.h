#pragma once
// kelvo-flash records: the line's board records for a line manager, without SQL. A table with
// the yield for people, CSV for a spreadsheet, JSON lines for programs; --sync stores what waits
// in this station's spool.

#include "cli/command_line.h"
#include "cli/reporter.h"

// Returns the exit code: 0, or exit_code::DATABASE when the database can't be read or the spool
// could not be emptied.
int run_records_command(const CommandLine& cl, Console& console, Reporter& reporter);
