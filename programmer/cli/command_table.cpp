/*
 * Holds the tables from which the command line is parsed and explained: the commands, the options
 * and the exit codes, with their help texts. Each table is a static local of its function, built
 * on the first call and handed out as a const reference, so the pointers returned by the lookups
 * stay valid while the program runs. parse_command_line registers the option table with the Qt
 * parser, matches the user's words against the command table, checks options against the matched
 * row's list and then calls that row's parse function. Which command takes which option is
 * therefore decided by the rows here.
 */
#include "cli/command_table.h"

#include "bootloader_protocol.h"
#include "cli/exit_codes.h"
#include "cli/production_options.h"
#include "cli/products_command.h"
#include "cli/reset_options.h"

#include <QStringList>

namespace {

// Builds the rate list shown in the --baud help straight from OFFERED_RATES, the array that also
// feeds offered_rates() and so the check in parse_rate. A rate added there is accepted and
// documented together.
QString rates_text() {
    QStringList out;
    for (int rate : bootloader::OFFERED_RATES)
        out << QString::number(rate);
    return out.join(QStringLiteral(", "));
}

} // namespace

// parse_command_line passes this text to the Qt parser as the application description.
QString kelvo_flash_description() {
    return QStringLiteral("Programs the flash, option bytes and one-time area of KX3310 chips "
                          "through their ROM serial bootloader.");
}

// The order of the rows matters. The synopsis follows it, and a search by Command stops at the
// first match, so "write" has to stand before "station", which shares Command::write; swapped,
// command_name would call every write "station". A two-word name is spelled with exactly one
// space, because command_of joins the user's first two words that way before comparing. A pair
// named "X read" and "X write" also gives the word X a help page of its own, which help_for finds
// by adding those endings.
const QVector<CommandSpec>& kelvo_flash_commands() {
    const auto S = [](const char* text) { return QString::fromUtf8(text); };
    // Shared by write, station and verify, so that the three describe an image argument in the
    // same words. The text is help only: the rules it states have to be kept by the parse
    // functions named in the rows.
    const ArgumentHelp firmware{
        S("FILE[@ADDRESS]"),
        S("A firmware image. Intel HEX, S-record and ELF carry their own addresses; a raw binary "
          "is written at ADDRESS. The kind is read from the content. Images may not overlap.")};
    // Shared by the rows that take an address with a size: read, erase and otp read. It adds the
    // number format to their own ADDRESS and SIZE lines.
    const ArgumentHelp number_note{
        S("ADDRESS, SIZE"),
        S("Hexadecimal with 0x, decimal without, inside 32 bits; SIZE above 0.")};
    // Rows are filled by position: command, word parser, name, argument synopsis, description,
    // argument kind, argument help, own options, works_on_boards. A row may stop early, as info
    // does, and leave the rest at their defaults, but a later field can be given only after all
    // earlier ones, hence the empty {} in list-ports. A closing false makes parse_command_line
    // refuse --port, except for config, which returns before that check. The station row leaves
    // out "wait" because its name already turns waiting on; "station --wait" is answered with
    // "--wait belongs to write".
    static const QVector<CommandSpec> commands{
        {Command::list_ports,
         parse_no_arguments,
         S("list-ports"),
         QString(),
         S("List the serial ports present."),
         ArgumentKind::none,
         {},
         {S("json"), S("quiet")},
         false},
        {Command::config,
         parse_no_arguments,
         S("config"),
         QString(),
         S("Show each default in force (port, rate, reset, ...) and where it comes from: the "
           "command line, kelvo.ini (the nearest from the working directory upwards), "
           "~/.config/kelvo/kelvo-flash.ini, or built in."),
         ArgumentKind::none,
         {},
         {S("json")},
         false},
        {Command::info, parse_no_arguments, S("info"), QString(),
         S("Show the serial number, bootloader version, flash size and option words.")},
        {Command::write,
         parse_write_arguments,
         S("write"),
         S("FILE[@ADDRESS]..."),
         S("Erase, write and verify firmware images: Intel HEX, S-record and ELF carry their "
           "addresses, a raw binary needs @ADDRESS."),
         ArgumentKind::files,
         {firmware},
         {S("baud"), S("full"), S("page-size"), S("raw"), S("stamp"), S("serial-start"),
          S("new-serial"), S("wait")}},
        {Command::write,
         parse_write_arguments,
         S("station"),
         S("FILE[@ADDRESS]..."),
         S("Run a station by itself (write --wait): flash every board put in any of the ports, "
           "one after another in each, until Ctrl-C."),
         ArgumentKind::files,
         {firmware},
         {S("baud"), S("full"), S("page-size"), S("raw"), S("stamp"), S("serial-start"),
          S("new-serial")}},
        {Command::verify,
         parse_verify_arguments,
         S("verify"),
         S("[--diff] FILE[@ADDRESS]..."),
         S("Have the chip check each image's CRC-32; with --diff, list the first differing "
           "addresses of an image that does not match."),
         ArgumentKind::files,
         {firmware},
         {S("baud"), S("diff"), S("raw")}},
        {Command::read,
         parse_read_arguments,
         S("read"),
         S("ADDRESS SIZE -o FILE"),
         S("Read memory back into FILE (- for standard output), one word per request: Intel HEX "
           "for .hex, S-record for .srec/.s19/.s28/.s37/.mot, raw otherwise, or as --format "
           "says."),
         ArgumentKind::none,
         {{S("ADDRESS"), S("The first byte to read.")},
          {S("SIZE"), S("How many bytes.")},
          number_note},
         {S("output"), S("format"), S("baud")}},
        {Command::erase,
         parse_erase_arguments,
         S("erase"),
         S("--all | ADDRESS SIZE"),
         S("Erase the whole flash, or a range of it."),
         ArgumentKind::none,
         {{S("ADDRESS"),
           S("The first byte to erase; the chip erases every whole sector the range touches.")},
          {S("SIZE"), S("How many bytes. The range must lie inside the chip's flash.")},
          number_note},
         {S("all"), S("baud")}},
        {Command::options_read, parse_no_arguments, S("options read"), QString(),
         S("Show both option words, field by field.")},
        {Command::options_write,
         parse_options_write_arguments,
         S("options write"),
         S("FIELD=VALUE..."),
         S("Change option fields, then read the words back."),
         ArgumentKind::option_fields,
         {{S("FIELD=VALUE"),
           S("An option field (listed below) and its value: hexadecimal, with or without 0x; "
             "debug_level takes the level 0, 1 or 2. Each word a field belongs to is read, "
             "changed, written, and read back after a reset (none with --before no-reset).")}}},
        {Command::otp_read,
         parse_otp_read_arguments,
         S("otp read"),
         S("ADDRESS SIZE [-o FILE]"),
         S("Read the one-time-programmable area: a hex dump, or into FILE."),
         ArgumentKind::none,
         {{S("ADDRESS"), S("The first byte, counted from the start of the area.")},
          {S("SIZE"), S("How many bytes.")},
          number_note},
         {S("output"), S("format")}},
        {Command::otp_write,
         parse_otp_write_arguments,
         S("otp write"),
         S("--yes ADDRESS FILE|HEXBYTES"),
         S("Program the one-time-programmable area from a raw file or hex digits; programmed "
           "bits can never be erased, so it asks for --yes."),
         ArgumentKind::files,
         {{S("ADDRESS"), S("The first byte, counted from the start of the area.")},
          {S("FILE|HEXBYTES"),
           S("A raw file, or hex digits: a55a, 0xa55a, a5:5a. The bytes are read back.")}},
         {S("yes")}},
        {Command::sn, parse_no_arguments, S("sn"), QString(), S("Print the chip's serial number.")},
        {Command::version, parse_no_arguments, S("version"), QString(),
         S("Print the bootloader's version number.")},
        {Command::reboot,
         parse_reboot_arguments,
         S("reboot"),
         S("[MODE]"),
         S("Reboot the chip: mode 0 (default) starts the application, other modes restart the "
           "bootloader."),
         ArgumentKind::none,
         {{S("MODE"), S("0 to 255; 0 when left out.")}}},
        {Command::jump,
         parse_jump_arguments,
         S("jump"),
         S("ADDRESS"),
         S("Have the bootloader run the code at ADDRESS."),
         ArgumentKind::none,
         {{S("ADDRESS"), S("Where the code starts: hexadecimal with 0x, decimal without.")}}},
        {Command::reg_read,
         parse_register_read_arguments,
         S("reg read"),
         S("ADDRESS"),
         S("Read one 32-bit word at ADDRESS."),
         ArgumentKind::none,
         {{S("ADDRESS"),
           S("The word's address, on a 4-byte boundary: hexadecimal with 0x, decimal without.")}}},
        {Command::reg_write,
         parse_register_write_arguments,
         S("reg write"),
         S("ADDRESS VALUE"),
         S("Write one 32-bit word at ADDRESS."),
         ArgumentKind::none,
         {{S("ADDRESS"),
           S("The word's address, on a 4-byte boundary: hexadecimal with 0x, decimal without.")},
          {S("VALUE"), S("The 32-bit word to write.")}}},
        {Command::records,
         parse_no_arguments,
         S("records"),
         S("[--sync] [--csv] [--since TIME]"),
         S("List the line's board records from the database; --sync stores the records waiting "
           "in this station's spool."),
         ArgumentKind::none,
         {},
         {S("db"), S("product"), S("station"), S("operator"), S("order"), S("since"), S("csv"),
          S("sync"), S("json"), S("quiet"), S("db-timeout"), S("db-connect-timeout")},
         false},
        {Command::serials,
         parse_no_arguments,
         S("serials"),
         S("[--settle]"),
         S("List the serial numbers handed out, by state, product, station and chip; --settle "
           "makes void the numbers left allocated by stations that are gone."),
         ArgumentKind::none,
         {},
         {S("db"), S("product"), S("station"), S("settle"), S("json"), S("quiet"), S("db-timeout"),
          S("db-connect-timeout")},
         false},
        {Command::products,
         parse_no_arguments,
         S("products"),
         QString(),
         S("List the products of the database with the next serial number of each."),
         ArgumentKind::none,
         {},
         {S("db"), S("json"), S("quiet"), S("db-timeout"), S("db-connect-timeout")},
         false},
        {Command::products_add,
         parse_product_add_arguments,
         S("products add"),
         S("NAME --serial-start N"),
         S("Create a product whose serial numbers begin at N; a product that exists is not "
           "created again."),
         ArgumentKind::none,
         {{S("NAME"), S("The product's name, as --product gives it.")}},
         {S("db"), S("serial-start"), S("json"), S("quiet"), S("db-timeout"),
          S("db-connect-timeout")},
         false},
    };
    return commands;
}

// Finds a row by its full name, with case significant. A group's first word alone finds nothing:
// "options" gives null while "options read" gives its row. "products" is a command in its own
// right and does not match "products add". help_for depends on the null result to tell whether a
// word begins a read and write pair, so callers must test the pointer.
const CommandSpec* find_command_spec(const QString& words) {
    // Trims the ends and turns each run of white space into one space, so "  otp   read " is
    // looked up as "otp read", the spelling used in the table.
    const QString wanted = words.simplified();
    for (const CommandSpec& c : kelvo_flash_commands())
        if (c.name == wanted)
            return &c;
    return nullptr;
}

// Returns the first row for a command, which for Command::write is "write" and not its alias
// "station". commands_taking uses this to tell a main row from an alias. Command::help has no row
// and gives null, which command_name turns into "help".
const CommandSpec* find_command_spec(Command command) {
    for (const CommandSpec& c : kelvo_flash_commands())
        if (c.command == command)
            return &c;
    return nullptr;
}

// Words the end of the message "--X belongs to ...", given the long option name without dashes.
// For "raw" the rows write, station and verify match, station is dropped as an alias, and the
// result is "write and verify". For "db" it is "records, serials, products and products add". A
// name in no row's list gives an empty string.
QString commands_taking(const QString& name) {
    QStringList names;
    // The loop variable must stay a reference. The alias test below compares addresses, and the
    // address of a copy would not equal the pointer into the table, so no command would be named.
    for (const CommandSpec& c : kelvo_flash_commands())
        // An alias (station: write --wait) is named by the command it stands for.
        if (c.options.contains(name) && find_command_spec(c.command) == &c)
            names << c.name;
    // takeLast needs a non-empty list, hence the test first. It also shortens names, so the next
    // line sees only the commands that go before the "and".
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    // An empty list here means there were one or no names, and last is the whole answer: "all"
    // gives just "erase". With three names a, b and c the result is "a, b and c".
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Long names, without dashes, of the options that are not repeated in the rows of commands working
// on boards; this is why info can leave its option list empty. "baud" is absent because the rows
// that use it name it themselves. Commands that work without a board get nothing from this list
// and name what they take, as records does with "db" and "json". "station" here is the option of
// that name, not the command.
const QStringList& board_option_names() {
    static const QStringList names{QStringLiteral("port"),
                                   QStringLiteral("before"),
                                   QStringLiteral("after"),
                                   QStringLiteral("connect-timeout"),
                                   QStringLiteral("connect-attempts"),
                                   QStringLiteral("trace"),
                                   QStringLiteral("quiet"),
                                   QStringLiteral("verbose"),
                                   QStringLiteral("json"),
                                   QStringLiteral("retries"),
                                   QStringLiteral("record"),
                                   QStringLiteral("db"),
                                   QStringLiteral("product"),
                                   QStringLiteral("station"),
                                   QStringLiteral("db-timeout"),
                                   QStringLiteral("db-connect-timeout"),
                                   QStringLiteral("operator"),
                                   QStringLiteral("order")};
    return names;
}

// Pairs the constants of exit_code with their explanations, in the order given here. The rows only
// describe: changing a text does not change when a code is returned, so the two have to be kept in
// step by hand.
const QVector<ExitCodeHelp>& kelvo_flash_exit_codes() {
    namespace e = exit_code;
    const auto S = [](const char* text) { return QString::fromUtf8(text); };
    static const QVector<ExitCodeHelp> codes{
        {e::OK, S("success")},
        {e::INTERNAL, S("a failure of kelvo-flash itself")},
        {e::USAGE, S("usage: unknown command, option or option field, a bad number, a value "
                     "wider than its field, an erase range outside the chip's flash")},
        {e::FILE_ERROR, S("firmware file: unreadable, malformed (file and line named), "
                          "overlapping another, or outside the flash; or an output file that "
                          "can't be written whole")},
        {e::PORT_ERROR, S("the port can't be opened, or refuses the modem lines or the rate")},
        {e::NO_ANSWER, S("the chip never answered the sync (Connect failed: ...)")},
        {e::LINK_ERROR, S("after connecting, an answer was missing or spoiled, or the port went "
                          "away")},
        {e::REFUSED, S("the chip refused a command (Erase error, Flash error, ...)")},
        {e::VERIFY_FAILED, S("verify mismatch: the chip's CRC of a written range, or an option "
                             "word read back, differs")},
        {e::DATABASE, S("the line's database can't be reached or refuses the run, a serial "
                        "number could not be allocated, or a record could be kept nowhere")},
        {e::EMPTY_SOCKET, S("a socket of a gang held no board (nothing answered the presence "
                            "probe); every board present succeeded")},
        {e::INTERRUPTED, S("interrupted by SIGINT or SIGTERM")},
    };
    return codes;
}

// The parser and words_after_options both read this list, so a row's shape has effects beyond its
// help. A value name marks an option that takes a value: without one on --page-size, "--page-size
// 4096 write a.hex" would leave 4096 among the words, to be taken for the command. Where an option
// has two names the long one comes last, since refuse_repeated_values looks up and reports the
// last name.
const QList<QCommandLineOption>& kelvo_flash_options() {
    // The defaults of baud, before and after let parse_command_line convert their values without
    // first asking whether they were given. page-size has none and is read only when set. The
    // connect and production options are appended from their own functions, and their names must
    // differ from those here, because Qt refuses to add an option whose name is already taken.
    static const QList<QCommandLineOption> options =
        QList<QCommandLineOption>{
            {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")},
            {QStringLiteral("version"),
             QStringLiteral("Show the version and the source revision.")},
            {QStringLiteral("port"),
             QStringLiteral(
                 "Serial port of a board; give it several times to work on boards in parallel."),
             QStringLiteral("port")},
            {QStringLiteral("baud"),
             QStringLiteral("Rate for write, verify, erase and read: %1 (default 921600). The "
                            "chip is switched back to 921600 before the port closes.")
                 .arg(rates_text()),
             QStringLiteral("rate"), QString::number(bootloader::DEFAULT_BAUD)},
            {QStringLiteral("before"),
             QStringLiteral("The reset into the bootloader: default (DTR/RTS: D1 R1 w100 R0 w100 "
                            "D0); no-reset: sync without touching the modem lines, at 921600 and, "
                            "when the chip does not answer there, once at each other rate; "
                            "inverted-dtr, inverted-rts, swapped for other wirings; or a written "
                            "sequence of D0/D1 (DTR), R0/R1 (RTS) and wN (wait N ms)."),
             QStringLiteral("default|no-reset|inverted-dtr|inverted-rts|swapped"),
             QStringLiteral("default")},
            {QStringLiteral("after"),
             QStringLiteral("stay: leave the chip in its bootloader (default); reboot: start the "
                            "application by command after a successful run; hard-reset (one RTS "
                            "pulse) or a written sequence as for --before: play it on the modem "
                            "lines."),
             QStringLiteral("stay|reboot|hard-reset"), QStringLiteral("stay")},
            {QStringLiteral("trace"), QStringLiteral("Trace every frame on standard error.")},
            {QStringLiteral("quiet"), QStringLiteral("Print only errors.")},
            {{QStringLiteral("v"), QStringLiteral("verbose")},
             QStringLiteral("Also print each step as it begins (connect, rate, identify, erase, "
                            "each image, finish): more than the results, less than --trace.")},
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
             QStringLiteral("With read and otp read: the file to write what was read to; - "
                            "writes it to standard output and the report to standard error."),
             QStringLiteral("file")},
            {QStringLiteral("format"),
             QStringLiteral("With read and otp read: raw, ihex or srec, whatever the file's "
                            "name says (standard output is raw unless this says otherwise)."),
             QStringLiteral("raw|ihex|srec")},
            {QStringLiteral("raw"),
             QStringLiteral("With write and verify: FILE@ADDRESS written byte for byte, "
                            "whatever it holds; the one way to write a file that reads as text."),
             QStringLiteral("file@address")},
            {QStringLiteral("diff"),
             QStringLiteral("With verify: read a mismatching image back and list its first "
                            "differing addresses.")},
            {QStringLiteral("yes"),
             QStringLiteral("With otp write: confirm that programmed bits can never be erased.")},
            {QStringLiteral("wait"),
             QStringLiteral("With write: keep the ports and flash every board put in any of "
                            "them, each once, until Ctrl-C (as the station command).")},
        } +
        connect_command_line_options() + production_command_line_options();
    return options;
}

// Accepts any of an option's names, without dashes: "o" and "output" lead to the same entry. The
// match is exact, so an abbreviation or a name with its dashes gives null, as does an unknown one.
const QCommandLineOption* find_kelvo_flash_option(const QString& name) {
    for (const QCommandLineOption& o : kelvo_flash_options())
        if (o.names().contains(name))
            return &o;
    return nullptr;
}
