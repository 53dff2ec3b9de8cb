#pragma once
// What each kelvo-flash command's own words say, one struct per command that takes any, and the
// parser that reads them; cli/command_table.cpp names each command's parser beside its word.
//
//   write FILE[@ADDRESS]...            verify FILE[@ADDRESS]...
//   erase --all | erase ADDRESS SIZE   options write FIELD=VALUE...
//   read ADDRESS SIZE -o FILE          otp read ADDRESS SIZE [-o FILE]
//   otp write --yes ADDRESS FILE|HEXBYTES
//   reboot [MODE] | jump ADDRESS       reg read ADDRESS | reg write ADDRESS VALUE
//
// Option field values are hexadecimal, with or without 0x, as the option editor reads them;
// debug_level takes the level (0, 1 or 2), not the stored byte.

#include "cli/argument_checks.h"
#include "firmware/image_output.h"
#include "plan/plan_runner.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <variant>

// FILE[@ADDRESS] as typed. The address is checked against the file's format later, when the file
// has been read.
struct FirmwareArgument {
    QString path;
    std::optional<quint32> address;
    bool raw = false; // --raw: byte for byte at `address`, whatever the file holds
};

// FIELD=VALUE of options write, with the field known and the value inside its width.
struct OptionAssignment {
    QString field;
    quint32 value; // for debug_level: the stored byte, already converted from the level
};

// The commands that take no words of their own.
struct NoArguments {};

struct WriteArgs {
    QVector<FirmwareArgument> files; // and --raw FILE@ADDRESS
    WriteSettings settings;          // --full, --page-size
};

struct VerifyArgs {
    QVector<FirmwareArgument> files; // and --raw FILE@ADDRESS
    bool diff = false;               // --diff
};

// ADDRESS SIZE and where what is read goes.
struct RangeToFile {
    quint32 address = 0;
    quint32 size = 0;
    QString output;                            // -o FILE; "" for otp read: a hex dump
    std::optional<OutputFormat> output_format; // --format; else what -o FILE's name says
};
struct ReadArgs : RangeToFile {};
struct OtpReadArgs : RangeToFile {};

struct EraseArgs {
    bool all = false; // --all
    quint32 address = 0;
    quint32 size = 0;
};

struct OptionsWriteArgs {
    QVector<OptionAssignment> assignments;
};

struct OtpWriteArgs {
    quint32 address = 0;
    QByteArray data;
};

struct RebootArgs {
    quint32 mode = 0; // 0 to 255
};

struct JumpArgs {
    quint32 address = 0;
};

struct RegisterReadArgs {
    quint32 address = 0;
};

struct RegisterWriteArgs {
    quint32 address = 0;
    quint32 value = 0;
};

struct ProductAddArgs {
    QString name;
};

using CommandArguments =
    std::variant<NoArguments, WriteArgs, VerifyArgs, ReadArgs, OtpReadArgs, EraseArgs,
                 OptionsWriteArgs, OtpWriteArgs, RebootArgs, JumpArgs, RegisterReadArgs,
                 RegisterWriteArgs, ProductAddArgs>;

// What a command's parser reads: its words after those that selected it, and the options as
// parsed, with those several commands share already checked.
struct CommandWords {
    QStringList words;
    QString command; // the words that selected it, "otp write"
    const QCommandLineParser& options;
    QString output;                            // -o FILE, "" when not given
    std::optional<OutputFormat> output_format; // --format
    WriteSettings write_settings;              // --full, --page-size
};

// Each throws UsageError (or FileError for an otp write FILE that can't be read).
using CommandParser = CommandArguments (*)(const CommandWords&);
CommandArguments parse_no_arguments(const CommandWords& given);
CommandArguments parse_write_arguments(const CommandWords& given);
CommandArguments parse_verify_arguments(const CommandWords& given);
CommandArguments parse_read_arguments(const CommandWords& given);
CommandArguments parse_otp_read_arguments(const CommandWords& given);
CommandArguments parse_erase_arguments(const CommandWords& given);
CommandArguments parse_options_write_arguments(const CommandWords& given);
CommandArguments parse_otp_write_arguments(const CommandWords& given);
CommandArguments parse_reboot_arguments(const CommandWords& given);
CommandArguments parse_jump_arguments(const CommandWords& given);
CommandArguments parse_register_read_arguments(const CommandWords& given);
CommandArguments parse_register_write_arguments(const CommandWords& given);

// Splits FILE@ADDRESS at its last '@'. Throws UsageError for an address that isn't a number,
// unless the whole text names an existing file (a path may contain '@').
FirmwareArgument parse_firmware_argument(const QString& text);

// The firmware files of write and verify; none for the other commands.
const QVector<FirmwareArgument>& firmware_files(const CommandArguments& arguments);
// -o FILE of read and otp read; "" when there is none.
QString output_file(const CommandArguments& arguments);
