#pragma once
// What kelvo-flash prints for help, made from the command and option tables (cli/command_table.h)
// and 80 columns wide: the whole tool (--help, `help`) with its commands, options, option fields
// and exit codes, or one command's own (`help COMMAND`, `COMMAND --help`): its arguments and the
// options it takes.

#include "cli/command_table.h"

#include <QString>

QString general_help();
QString command_help(const CommandSpec& command);
