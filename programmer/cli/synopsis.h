#pragma once
// How kelvo-flash is typed, one line per form, as both `COMMAND --help` and the manual page's
// SYNOPSIS show it: made here once so the two can't list the parts in different orders.

#include "cli/command_table.h"

#include <QString>

// "COMMAND [ARGUMENTS] [OPTIONS]": the tool as a whole, after its name.
QString tool_synopsis();

// One command, after the tool's name: its words, its arguments, then each option it takes of its
// own that the arguments do not already show, then "--port PORT [OPTIONS]" for a command that
// works on boards (OPTIONS: those every board command takes).
//   records [--sync] [--csv] [--since TIME] [--db URL] ... [--db-connect-timeout SECONDS]
QString command_synopsis(const CommandSpec& command);
