#pragma once
// What a kelvo-flash command line asks for, parsed and checked before anything is opened.
//
//   kelvo-flash [options] list-ports
//   kelvo-flash [options] info
//   kelvo-flash [options] write FILE[@ADDRESS]...
//   kelvo-flash [options] station FILE[@ADDRESS]...   (write --wait)
//   kelvo-flash [options] verify FILE[@ADDRESS]...
//   kelvo-flash [options] erase --all | erase ADDRESS SIZE
//   kelvo-flash [options] options read | options write FIELD=VALUE...
//   kelvo-flash [options] read ADDRESS SIZE -o FILE
//   kelvo-flash [options] otp read ADDRESS SIZE [-o FILE] | otp write --yes ADDRESS FILE|HEXBYTES
//   kelvo-flash [options] sn | version | reboot [MODE] | jump ADDRESS
//   kelvo-flash [options] reg read ADDRESS | reg write ADDRESS VALUE
//   kelvo-flash [options] records [--sync]
// (cli/command_table.h names them all, with the options and the parser of each command's words.)
//
// Numbers on the command line (ADDRESS, SIZE) are hexadecimal with a 0x prefix or decimal
// without one (cli/argument_checks.h).

#include "cli/argument_checks.h"
#include "cli/command_arguments.h"
#include "cli/command_table.h"
#include "cli/production_options.h"
#include "kelvo_loader.h"
#include "session/after_run.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct CommandLine {
    Command command = Command::help;
    QStringList ports;
    int baud = bootloader::DEFAULT_BAUD;
    ConnectSettings connect; // --before, --connect-timeout, --connect-attempts
    AfterRun after;          // --after
    bool trace = false;
    bool quiet = false;
    bool verbose = false; // -v: each step of a board's work, between the results and --trace
    bool json = false;
    CommandArguments arguments;   // the command's own words (cli/command_arguments.h)
    bool wait = false;            // write --wait, station: every board put in, until Ctrl-C
    QString help_text;            // filled for Command::help
    ProductionOptions production; // database, records, serial numbers, retries
};

// The command's words: "write", "options read".
QString command_name(Command command);

// The link rates the tool offers: the window's.
const QVector<int>& offered_rates();
// One of offered_rates(), as --baud takes it. Throws UsageError.
int parse_rate(const QString& text);

// Parses arguments (argv[0] first). Throws UsageError.
CommandLine parse_command_line(const QStringList& arguments);
