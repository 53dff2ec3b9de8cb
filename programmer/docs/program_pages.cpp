/*
 * Fills one ManualPage for kelvo-flash and one for kelvo-chipsim, which manual_page_roff then lays
 * out as roff. Options, and for kelvo-flash also commands and exit codes, come from tables, while
 * the summaries, the environment entries and much of the prose are written here. The functions
 * share no state and can be called in any order; the caller supplies the version.
 */
#include "docs/program_pages.h"

#include "chipsim_pty/chipsim_option_table.h"
#include "cli/command_table.h"
#include "cli/synopsis.h"

namespace {

// Turns the number into decimal text, so code(2, ...) yields the term "2" beside its meaning. The
// kelvo-flash page makes the same pairs from its exit code table instead.
ManualEntry code(int number, const char* meaning) {
    return {QString::number(number), QString::fromUtf8(meaning)};
}

} // namespace

ManualPage kelvo_flash_manual(const QString& version) {
    ManualPage page;
    page.name = QStringLiteral("kelvo-flash");
    page.version = version;
    page.summary = QStringLiteral("program KX3310 chips through their ROM serial bootloader");
    // The same lines, in the same order, as the usage lines of --help and each COMMAND --help.
    page.synopsis = QStringList{tool_synopsis()};
    for (const CommandSpec& c : kelvo_flash_commands())
        page.synopsis << command_synopsis(c);
    // These two forms run without a command, so each is a synopsis line of its own, printed after
    // the program's name.
    page.synopsis << QStringLiteral("--help") << QStringLiteral("--version");
    page.description = QStringList{
        kelvo_flash_description(),
        QStringLiteral("Each board is reset into its bootloader through the serial adapter's DTR "
                       "and RTS lines (or synced as it is, with --before no-reset), then the "
                       "command runs. Several --port options work on boards in parallel, one "
                       "thread each; the exit status is the highest of the boards'."),
        QStringLiteral("ADDRESS and SIZE are hexadecimal with 0x, decimal without. Firmware files "
                       "are Intel HEX, S-record or ELF, which carry their addresses, or raw "
                       "binaries named FILE@ADDRESS. Every file is read and checked before any "
                       "port is opened.")};
    // ManualCommand has three QString members, filled here by position. Swapping two of them would
    // still compile and show only on the finished page.
    for (const CommandSpec& c : kelvo_flash_commands())
        page.commands.push_back({c.name, c.arguments, c.summary});
    page.options = kelvo_flash_options();
    for (const ExitCodeHelp& e : kelvo_flash_exit_codes())
        page.exit_status.push_back({QString::number(e.code), e.meaning});
    page.environment = {
        {QStringLiteral("KELVO_SIMULATOR"),
         QStringLiteral("A file name: --port Simulator is then a simulated chip whose flash is "
                        "kept in that file.")},
        {QStringLiteral("PGPASSFILE, PGPASSWORD"),
         QStringLiteral("Where the password of a postgresql:// database comes from (or "
                        "~/.pgpass); a password in the URL is refused.")},
    };
    page.see_also = QStringList{QStringLiteral("kelvo-chipsim(1)")};
    return page;
}

ManualPage kelvo_chipsim_manual(const QString& version) {
    ManualPage page;
    page.name = QStringLiteral("kelvo-chipsim");
    page.version = version;
    page.summary = QStringLiteral("a simulated KX3310 bootloader on a pseudo-terminal");
    page.synopsis = QStringList{QStringLiteral("[OPTIONS]")};
    // Each line of the description becomes a paragraph: "a\nb" gives two entries with .PP between
    // them. The paragraph appended next stays last.
    page.description = chipsim_description().split(QLatin1Char('\n'));
    page.description << QStringLiteral(
        "The device path printed on the first line of standard output can be given to "
        "kelvo-flash --before no-reset --port PATH, or picked in the window's port list. The "
        "simulator serves until it is interrupted, or until the port vanished as asked.");
    page.options = chipsim_options();
    page.exit_status = {code(0, "interrupted, or the port vanished as asked"),
                        code(1, "the pseudo-terminal or the flash file could not be set up"),
                        code(2, "usage: an option that can't be followed")};
    page.see_also = QStringList{QStringLiteral("kelvo-flash(1)")};
    return page;
}
