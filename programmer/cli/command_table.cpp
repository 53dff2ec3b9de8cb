#include "cli/command_table.h"

#include "bootloader_protocol.h"
#include "cli/line_options.h"

#include <QStringList>

namespace {

QString rates_text() {
    QStringList out;
    for (int rate : bootloader::OFFERED_RATES)
        out << QString::number(rate);
    return out.join(QStringLiteral(", "));
}

} // namespace

QString kelvo_flash_description() {
    return QStringLiteral("Programs the flash, option bytes and one-time area of KX3310 chips "
                          "through their ROM serial bootloader.");
}

const QVector<CommandSpec>& kelvo_flash_commands() {
    static const QVector<CommandSpec> commands{
        {QStringLiteral("list-ports"), QString(), QStringLiteral("List the serial ports present.")},
        {QStringLiteral("info"), QString(),
         QStringLiteral("Show the serial number, bootloader version, flash size and option "
                        "words.")},
        {QStringLiteral("write"), QStringLiteral("FILE[@ADDRESS]..."),
         QStringLiteral("Erase, write and verify firmware images: Intel HEX, S-record and ELF "
                        "carry their addresses, a raw binary needs @ADDRESS."),
         ArgumentKind::files},
        {QStringLiteral("verify"), QStringLiteral("[--diff] FILE[@ADDRESS]..."),
         QStringLiteral("Have the chip check each image's CRC-32; with --diff, list the first "
                        "differing addresses of an image that does not match."),
         ArgumentKind::files},
        {QStringLiteral("read"), QStringLiteral("ADDRESS SIZE -o FILE"),
         QStringLiteral("Read memory back into FILE, one word per request: Intel HEX for .hex, "
                        "S-record for .srec/.s19/.s28/.s37/.mot, raw otherwise.")},
        {QStringLiteral("erase"), QStringLiteral("--all | ADDRESS SIZE"),
         QStringLiteral("Erase the whole flash, or a range of it.")},
        {QStringLiteral("options read"), QString(),
         QStringLiteral("Show both option words, field by field.")},
        {QStringLiteral("options write"), QStringLiteral("FIELD=VALUE..."),
         QStringLiteral("Change option fields, then read the words back."),
         ArgumentKind::option_fields},
        {QStringLiteral("otp read"), QStringLiteral("ADDRESS SIZE [-o FILE]"),
         QStringLiteral("Read the one-time-programmable area: a hex dump, or into FILE.")},
        {QStringLiteral("otp write"), QStringLiteral("--yes ADDRESS FILE|HEXBYTES"),
         QStringLiteral("Program the one-time-programmable area from a raw file or hex digits; "
                        "programmed bits can never be erased, so it asks for --yes."),
         ArgumentKind::files},
        {QStringLiteral("sn"), QString(), QStringLiteral("Print the chip's serial number.")},
        {QStringLiteral("version"), QString(),
         QStringLiteral("Print the bootloader's version number.")},
        {QStringLiteral("reboot"), QStringLiteral("[MODE]"),
         QStringLiteral("Reboot the chip: mode 0 (default) starts the application, other modes "
                        "restart the bootloader.")},
        {QStringLiteral("jump"), QStringLiteral("ADDRESS"),
         QStringLiteral("Have the bootloader run the code at ADDRESS.")},
        {QStringLiteral("reg read"), QStringLiteral("ADDRESS"),
         QStringLiteral("Read one 32-bit word at ADDRESS.")},
        {QStringLiteral("reg write"), QStringLiteral("ADDRESS VALUE"),
         QStringLiteral("Write one 32-bit word at ADDRESS.")},
        {QStringLiteral("records"), QStringLiteral("[--sync] [--csv] [--since TIME]"),
         QStringLiteral("List the line's board records from the database; --sync stores the "
                        "records waiting in this station's spool.")},
    };
    return commands;
}

const QList<QCommandLineOption>& kelvo_flash_options() {
    static const QList<QCommandLineOption> options =
        QList<QCommandLineOption>{
            {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")},
            {QStringLiteral("version"), QStringLiteral("Show the version and the source revision.")},
            {QStringLiteral("port"),
             QStringLiteral(
                 "Serial port of a board; give it several times to work on boards in parallel."),
             QStringLiteral("port")},
            {QStringLiteral("baud"),
             QStringLiteral("Rate for write, verify, erase and read: %1 (default 921600).")
                 .arg(rates_text()),
             QStringLiteral("rate"), QString::number(bootloader::DEFAULT_BAUD)},
            {QStringLiteral("before"),
             QStringLiteral("reset: reset into the bootloader through DTR/RTS (default); no-reset: "
                            "sync without touching the modem lines."),
             QStringLiteral("reset|no-reset"), QStringLiteral("reset")},
            {QStringLiteral("after"),
             QStringLiteral("stay: leave the chip in its bootloader (default); reboot: start the "
                            "application after a successful run."),
             QStringLiteral("stay|reboot"), QStringLiteral("stay")},
            {QStringLiteral("trace"), QStringLiteral("Trace every frame on standard error.")},
            {QStringLiteral("quiet"), QStringLiteral("Print only errors.")},
            {QStringLiteral("json"),
             QStringLiteral("Print one JSON object per line on standard output instead of text.")},
            {QStringLiteral("all"), QStringLiteral("With erase: erase the whole flash.")},
            {QStringLiteral("full"),
             QStringLiteral(
                 "With write: erase and write every image whole instead of only the pages "
                 "the chip does not already hold.")},
            {QStringLiteral("page-size"),
             QStringLiteral(
                 "With write: the chip's erase unit to assume, a power of two from 512 to "
                 "0x40000 (default 2048)."),
             QStringLiteral("bytes")},
            {{QStringLiteral("o"), QStringLiteral("output")},
             QStringLiteral("With read and otp read: the file to write what was read to."),
             QStringLiteral("file")},
            {QStringLiteral("diff"),
             QStringLiteral("With verify: read a mismatching image back and list its first "
                            "differing addresses.")},
            {QStringLiteral("yes"),
             QStringLiteral("With otp write: confirm that programmed bits can never be erased.")},
        } +
        line_command_line_options();
    return options;
}
