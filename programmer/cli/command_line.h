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
// (cli/command_table.h names them all, with the options.)
//
// Numbers on the command line (ADDRESS, SIZE) are hexadecimal with a 0x prefix or decimal
// without one. Option field values are hexadecimal, with or without 0x, as the option editor
// reads them; debug_level takes the level (0, 1 or 2), not the stored byte.

#include "cli/line_options.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <stdexcept>

// A command line that can't be run; the text says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

enum class Command {
    help,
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
};

// FILE[@ADDRESS] as typed. The address is checked against the file's format later, when the file
// has been read.
struct FirmwareArgument {
    QString path;
    std::optional<quint32> address;
};

// FIELD=VALUE of options write, with the field known and the value inside its width.
struct OptionAssignment {
    QString field;
    quint32 value; // for debug_level: the stored byte, already converted from the level
};

struct CommandLine {
    Command command = Command::help;
    QStringList ports;
    int baud = bootloader::DEFAULT_BAUD;
    KelvoLoader::ResetBefore before = KelvoLoader::ResetBefore::modem_lines;
    bool reboot_after = false; // --after reboot
    bool trace = false;
    bool quiet = false;
    bool json = false;
    QVector<FirmwareArgument> files; // write, verify
    WriteSettings write_settings;    // write: --full, --page-size
    bool erase_all = false;          // erase --all
    quint32 erase_address = 0;       // erase ADDRESS SIZE
    quint32 erase_size = 0;
    QVector<OptionAssignment> assignments; // options write
    quint32 address = 0;                   // read, otp read/write, jump, reg read/write
    quint32 size = 0;                      // read, otp read
    quint32 value = 0;                     // reg write: the word; reboot: the mode
    QString output;                        // read, otp read: -o FILE ("" for otp read: dump)
    QByteArray otp_data;                   // otp write
    bool diff = false;                     // verify --diff
    bool wait = false; // write --wait, station: every board put in, until Ctrl-C
    QString help_text; // filled for Command::help
    LineOptions line;  // database, records, serial numbers, retries
};

// The command's words: "write", "options read".
QString command_name(Command command);

// The link rates the tool offers: the window's.
const QVector<int>& offered_rates();

// Parses arguments (argv[0] first). Throws UsageError.
CommandLine parse_command_line(const QStringList& arguments);

// "0x1F" (hex) or "31" (decimal), inside 32 bits; nothing otherwise.
std::optional<quint32> parse_number(const QString& text);
// Why parse_number refuses `text`, as a usage message about `what` ("an address"):
// "'-1' is negative: not an address", "'0x100000000' is wider than 32 bits: not an address", or
// "'zz' is not an address".
QString number_error(const QString& text, const QString& what);
// Splits FILE@ADDRESS at its last '@'. Throws UsageError for an address that isn't a number,
// unless the whole text names an existing file (a path may contain '@').
FirmwareArgument parse_firmware_argument(const QString& text);
