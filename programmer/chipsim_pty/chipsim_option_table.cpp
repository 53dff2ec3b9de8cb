/*
 * Defines each command-line option as a constant and gathers them into one list, next to the text
 * that explains the RULE syntax. parse_chipsim_options adds the list to its parser and then looks
 * values up through the same constants. The defaults named in the help texts are plain text and
 * are not given to the options: an absent option reads as empty, and the default in force comes
 * from the structures the parser fills.
 */
#include "chipsim_pty/chipsim_option_table.h"

namespace chipsim_option {

// parse_chipsim_options looks this one up by its long name, so "help" has to stay among the names.
extern const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                            QStringLiteral("Show this help."));
// Listed so that the parser accepts it and the help shows it; main answers it before any parser is
// made.
extern const QCommandLineOption
    version_option(QStringLiteral("version"),
                   QStringLiteral("Show the version and the source revision."));
extern const QCommandLineOption
    flash_option(QStringLiteral("flash"),
                 QStringLiteral("Keep the chip's flash in FILE (created "
                                "erased when missing)."),
                 QStringLiteral("FILE"));
// The 64 is MAX_SERIAL_LENGTH written out, so a change of that limit has to be repeated here.
extern const QCommandLineOption serial_option(
    QStringLiteral("serial"),
    QStringLiteral("The chip's serial number: 1 to 64 printable characters (default: the one kept "
                   "beside the flash file, or a new one for every chip)."),
    QStringLiteral("TEXT"));
extern const QCommandLineOption
    size_option(QStringLiteral("flash-size"),
                QStringLiteral("Flash size: 0x20000 or 0x40000 (default)."),
                QStringLiteral("BYTES"));
extern const QCommandLineOption unit_option(
    QStringLiteral("erase-unit"),
    QStringLiteral("Erase whole units of BYTES (a power of two from 256 to the flash size; "
                   "default 2048) around any erased range, as a flash with larger sectors does."),
    QStringLiteral("BYTES"));
extern const QCommandLineOption
    erased_option(QStringLiteral("erased-byte"),
                  QStringLiteral("What an erased byte reads: 0xFF (default) or 0x00."),
                  QStringLiteral("BYTE"));
extern const QCommandLineOption application_option(
    QStringLiteral("in-application"),
    QStringLiteral("Start in the application: only the reset through DTR and RTS brings up the "
                   "bootloader."));
extern const QCommandLineOption unpaced_option(
    QStringLiteral("no-pacing"),
    QStringLiteral("Answer at once instead of taking the time the line (at the rate in force) and "
                   "the chip would take."));
// This option and the next two may be given several times, each adding one rule. Error messages
// quote an option's first name after two dashes, so a short name must not be put before the long
// one.
extern const QCommandLineOption
    silence_option(QStringLiteral("silence"),
                   QStringLiteral("Lose the matching requests: no answer."),
                   QStringLiteral("RULE"));
extern const QCommandLineOption
    bad_crc_option(QStringLiteral("bad-crc"),
                   QStringLiteral("Answer the matching requests with a spoilt CRC."),
                   QStringLiteral("RULE"));
extern const QCommandLineOption
    refuse_option(QStringLiteral("refuse"),
                  QStringLiteral("Refuse the matching requests with status 1."),
                  QStringLiteral("RULE"));
extern const QCommandLineOption
    vanish_option(QStringLiteral("vanish-after"),
                  QStringLiteral("The port vanishes once N request frames have been answered."),
                  QStringLiteral("N"));
extern const QCommandLineOption modem_option(
    QStringLiteral("modem-socket-dir"),
    QStringLiteral("Hear DTR and RTS from the modem-line shim through a socket in DIR."),
    QStringLiteral("DIR"));
extern const QCommandLineOption
    parent_option(QStringLiteral("exit-with-parent"),
                  QStringLiteral("End when the starting process ends."));

} // namespace chipsim_option

const QList<QCommandLineOption>& chipsim_options() {
    using namespace chipsim_option;
    // Built from copies on the first call. The constants are initialised at program start, so a
    // call from another file's static initialiser could find them unconstructed. An option left
    // out of this list is unknown to the parser, even when it is declared and defined.
    static const QList<QCommandLineOption> options{
        help_option,    version_option, flash_option,       serial_option,  size_option,
        unit_option,    erased_option,  application_option, unpaced_option, silence_option,
        bad_crc_option, refuse_option,  vanish_option,      modem_option,   parent_option};
    return options;
}

QString chipsim_description() {
    // For example, "erase:2:3" answers two erase requests normally and spoils the next three. The
    // names given here are taken from COMMAND_NAMES in chipsim_options.cpp and have to agree with
    // it.
    return QStringLiteral(
        "Serves a simulated KX3310 bootloader on a pseudo-terminal and prints its "
        "device path.\nRULE is COMMAND[:SKIP[:TIMES]]: COMMAND a name (sync, "
        "flash, erase, verify, rdreg, baudrate, ...), a code or \"any\"; SKIP "
        "matching requests are answered normally first; TIMES (default 1) or "
        "\"forever\" are spoilt then.");
}
