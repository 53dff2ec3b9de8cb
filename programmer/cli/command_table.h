#pragma once
// The words kelvo-flash understands, named once: its options and its commands. --help, the manual
// page and the shell completion are all made from these tables, so none of them can list an option
// the parser does not take, or miss one it does. Each command's entry also names the parser of
// its words and the options it takes: the parser refuses an option given to a command whose entry
// does not name it.
//
// Conventions the completions rely on (docs/completion_words.cpp): an option whose value name
// is "port" completes serial ports, "rate" the offered rates, "file" file names, and a value name
// of words joined by '|' completes those words.

#include "cli/command_arguments.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// The commands, as the code tells them apart; the table below gives each its words.
enum class Command {
    help, // --help, `help [COMMAND]`, --version: no entry of its own
    config,
    list_ports,
    info,
    write,
    verify,
    erase,
    options_read,
    options_write,
    read,
    otp_read,
    otp_write,
    sn,
    version,
    reboot,
    jump,
    reg_read,
    reg_write,
    records,
    serials,
    products,
    products_add,
};

// What a command's further arguments are, for completion.
enum class ArgumentKind {
    none,          // numbers or nothing
    files,         // file names (FILE[@ADDRESS], FILE|HEXBYTES)
    option_fields, // FIELD=VALUE of the option words
};

// One argument of a command, as its own help explains it.
struct ArgumentHelp {
    QString name; // "ADDRESS", "FILE[@ADDRESS]"
    QString text; // one or two sentences
};

struct CommandSpec {
    Command command;
    CommandParser parse; // reads the words after `name` (cli/command_arguments.h)
    QString name;        // "write", "options write": the words that select it
    QString arguments;   // "FILE[@ADDRESS]...", as the synopsis shows them
    QString summary;     // one sentence
    ArgumentKind completes = ArgumentKind::none;
    // For `kelvo-flash help COMMAND` and `COMMAND --help`: each argument, and the options this
    // command takes besides those of every board command (board_option_names()), by name.
    QVector<ArgumentHelp> argument_help = {};
    QStringList options = {};
    bool works_on_boards = true; // takes --port and board_option_names()
};

const QVector<CommandSpec>& kelvo_flash_commands();
// The command `words` name ("write", "options write"), or nullptr.
const CommandSpec* find_command_spec(const QString& words);
// The entry of `command`; nullptr for Command::help.
const CommandSpec* find_command_spec(Command command);
// The commands whose entries name the option `name`, as a usage message lists them: "read and
// otp read".
QString commands_taking(const QString& name);

// The options every command that works on boards takes, by name, in the order --help lists them.
const QStringList& board_option_names();

// kelvo-flash's exit codes (cli/exit_codes.h) with what each means, as the help lists them.
struct ExitCodeHelp {
    int code;
    QString meaning;
};
const QVector<ExitCodeHelp>& kelvo_flash_exit_codes();

// Every option of kelvo-flash, in the order --help lists them.
const QList<QCommandLineOption>& kelvo_flash_options();
// The option one of whose names is `name` ("o" or "output"), nullptr when none is.
const QCommandLineOption* find_kelvo_flash_option(const QString& name);

// The one-line description --help and the manual page open with.
QString kelvo_flash_description();
