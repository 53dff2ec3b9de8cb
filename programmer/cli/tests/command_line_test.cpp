// The command line on its own: numbers, FILE@ADDRESS, option assignments and the common options.

#include "cli/command_line.h"
#include "option_words.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the command-line parser without a chip, partly through its number and FILE@ADDRESS
// helpers and mostly through whole command lines. The helper here puts the program name in front,
// so a test spells out only the words after it. A good line comes back as a CommandLine, whose
// arguments are read with std::get as the type belonging to that command. A bad one is thrown as a
// UsageError, and where the wording matters the tests compare its full text. Most cases sit in
// tables, so a new rule usually needs just one more row.
CommandLine parse(QStringList args) {
    args.prepend(QStringLiteral("kelvo-flash"));
    return parse_command_line(args);
}

} // namespace

// The limit is tested from both sides and in both notations: 0xFFFFFFFF and 4294967295 pass, one
// more is refused. Hex digits need the 0x prefix, so "1f" is no number, and a sign is refused even
// when it is a plus. Spaces around a number are dropped, but one inside it is an error.
TEST(CommandLineNumbers, HexWithPrefixOrDecimalInside32Bits) {
    const struct {
        const char* text;
        std::optional<quint32> value;
    } cases[] = {
        {"0x08000000", 0x08000000u},
        {"0X1f", 0x1Fu},
        {"4096", 4096u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"0x100000000", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"1f", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x0x1", std::nullopt},
        {" 12 ", 12u},
    };
    // The comparison is between optionals, so a refused text has to give nullopt and can't pass as
    // a 0.
    for (const auto& c : cases)
        EXPECT_EQ(parse_number(QLatin1String(c.text)), c.value) << c.text;
}

// A number that is no number of 32 bits says what is wrong with it; a negative one among the
// words is a number to the check, not an option to the parser.
TEST(CommandLineNumbers, NegativeAndWideNumbersSaySo) {
    // Each message names what was expected in that position, so the same "-1" is "not a size above
    // 0" after erase, "not a 32-bit value" after reg write and "not a mode" after reboot. Only a
    // dash followed by a number is treated this way: "-x" is still an unknown option. In the range
    // case, 8 bytes from 0x0803FFFD end at 0x0803FFFD + 8 - 1 = 0x08040004, five bytes past the
    // last flash address.
    const struct {
        std::vector<const char*> words;
        const char* error;
    } cases[] = {
        {{"erase", "0x08000000", "-1"}, "'-1' is negative: not a size above 0"},
        {{"erase", "-0x10", "0x100"}, "'-0x10' is negative: not an address"},
        {{"erase", "0x100000000", "4"}, "'0x100000000' is wider than 32 bits: not an address"},
        {{"erase", "0x08000000", "4294967296"},
         "'4294967296' is wider than 32 bits: not a size above 0"},
        {{"read", "0x08000000", "-16", "-o", "x.bin"}, "'-16' is negative: not a size above 0"},
        {{"read", "0x1FFFFFFFF", "16", "-o", "x.bin"},
         "'0x1FFFFFFFF' is wider than 32 bits: not an address"},
        {{"otp", "read", "-4", "4"}, "'-4' is negative: not an address"},
        {{"jump", "-0x08000000"}, "'-0x08000000' is negative: not an address"},
        {{"reg", "write", "0x10002010", "0x123456789"},
         "'0x123456789' is wider than 32 bits: not a 32-bit value"},
        {{"reg", "write", "0x10002010", "-1"}, "'-1' is negative: not a 32-bit value"},
        {{"reboot", "-1"}, "'-1' is negative: not a mode"},
        {{"write", "app.bin@0x100000000"},
         "app.bin@0x100000000: '0x100000000' is wider than 32 bits: not an address"},
        {{"write", "app.bin@-8"}, "app.bin@-8: '-8' is negative: not an address"},
        {{"erase", "0x08000000", "zz"}, "'zz' is not a size above 0"},
        {{"erase", "0x08000000", "0"}, "'0' is not a size above 0"},
        {{"erase", "-x", "4"}, "Unknown option 'x'."},
        // One value each: a second one is a mistake whichever was meant.
        {{"read", "0x08000000", "4", "-o", "a.bin", "-o", "b.bin"}, "--output is given twice"},
        {{"read", "0x08000000", "4", "-o", "a.bin", "--output", "b.bin"},
         "--output is given twice"},
        {{"write", "a.hex", "--baud", "115200", "--baud", "921600"}, "--baud is given twice"},
        {{"info", "--before", "reset", "--before", "no-reset"}, "--before is given twice"},
        {{"read", "0x0803fffd", "8", "-o", "a.bin"},
         "read range 0x0803FFFD to 0x08040004 passes the end of the flash (0x0803FFFF)"},
        {{"read", "0x08000000", "4", "-o", "a.bin", "--format", "elf"},
         "--format must be raw, ihex or srec, not 'elf'"},
        {{"write", "--raw", "a.txt"}, "--raw needs FILE@ADDRESS, not 'a.txt'"},
        {{"erase", "--all", "--raw", "a.txt@0"}, "--raw belongs to write and verify"},
        {{"write", "a.hex", "--format", "raw"}, "--format belongs to read and otp read"},
        {{"station", "a.hex", "-v"},
         "--verbose and a station don't go together: its table shows what each socket is doing"},
        {{"write", "a.hex", "--wait", "--verbose"},
         "--verbose and a station don't go together: its table shows what each socket is doing"},
    };
    for (const auto& c : cases) {
        QStringList args;
        for (const char* w : c.words)
            args << QLatin1String(w);
        // Every line names a port, so the error a case gets can't be about a missing one.
        args << QStringLiteral("--port") << QStringLiteral("P");
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        // ADD_FAILURE doesn't end the test, so the remaining cases still run after a line is
        // wrongly accepted. Just UsageError is caught: another exception type would leave the loop
        // and fail the test as a whole.
        try {
            parse(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // Options may still come after the words, and an option's value may start with a dash.
    const CommandLine cl =
        parse({QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("16"),
               QStringLiteral("--port"), QStringLiteral("P"), QStringLiteral("-o"),
               QStringLiteral("-1.bin")});
    // "-1.bin" looks like a negative number, but it follows -o and so has to arrive unchanged as
    // the file name.
    EXPECT_EQ(std::get<ReadArgs>(cl.arguments).output, QStringLiteral("-1.bin"));
    EXPECT_EQ(std::get<ReadArgs>(cl.arguments).size, 16u);
}

// The split is at the last '@', so "dir@2/fw.bin@4096" gives the path "dir@2/fw.bin" and the
// address 4096. Without an '@' the address stays unset, which is different from address 0. A
// malformed address or an empty path is an error and doesn't turn the whole word into a path.
TEST(CommandLineFiles, AddressAfterTheLastAt) {
    FirmwareArgument a = parse_firmware_argument(QStringLiteral("fw.bin@0x08001000"));
    EXPECT_EQ(a.path, QStringLiteral("fw.bin"));
    EXPECT_EQ(a.address, 0x08001000u);
    a = parse_firmware_argument(QStringLiteral("dir@2/fw.bin@4096"));
    EXPECT_EQ(a.path, QStringLiteral("dir@2/fw.bin"));
    EXPECT_EQ(a.address, 4096u);
    a = parse_firmware_argument(QStringLiteral("fw.hex"));
    EXPECT_EQ(a.path, QStringLiteral("fw.hex"));
    EXPECT_FALSE(a.address);
    EXPECT_THROW(parse_firmware_argument(QStringLiteral("fw.bin@0x8000000g")), UsageError);
    EXPECT_THROW(parse_firmware_argument(QStringLiteral("@0x08000000")), UsageError);
}

// "home" is no address, so splitting this name would throw. The file has to be on disk before the
// call, because its existence is what makes the '@' part of the name.
TEST(CommandLineFiles, AnExistingFileWithAnAtInItsNameIsTakenWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("build@home"));
    QFile f(path);
    // Without the file the parse below would fail for another reason, so the test stops here if it
    // can't be created.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const FirmwareArgument a = parse_firmware_argument(path);
    EXPECT_EQ(a.path, path);
    EXPECT_FALSE(a.address);
}

TEST(CommandLineOptions, DefaultsAreTheWindows) {
    const CommandLine cl =
        parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P")});
    EXPECT_EQ(cl.command, Command::info);
    EXPECT_EQ(cl.baud, 921600);
    EXPECT_EQ(cl.connect.reset, ResetSequence());
    // The line above would also hold if a default ResetSequence did nothing; this one makes sure
    // that the default really plays a reset.
    EXPECT_FALSE(cl.connect.reset.plays_nothing());
    EXPECT_EQ(cl.connect.attempts, bootloader::DEFAULT_CONNECT_TRIES);
    EXPECT_FALSE(cl.connect.answer_timeout.has_value());
    EXPECT_EQ(cl.after.kind, AfterRun::stay);
    EXPECT_FALSE(cl.trace);
    EXPECT_EQ(cl.ports, QStringList{QStringLiteral("P")});
}

TEST(CommandLineOptions, EveryOfferedRateAndNoOther) {
    for (int rate : {115200, 230400, 460800, 921600, 1000000, 1500000})
        EXPECT_EQ(parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P"),
                         QStringLiteral("--baud"), QString::number(rate)})
                      .baud,
                  rate);
    // 0x1C200 is 115200, an offered rate, and is still refused: the rate has to be written in
    // decimal, unlike addresses and sizes.
    for (const char* bad : {"9600", "2000000", "fast", "0x1C200"})
        EXPECT_THROW(parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P"),
                            QStringLiteral("--baud"), QLatin1String(bad)}),
                     UsageError)
            << bad;
}

// B is given before A, so a parser that sorted the ports would fail here. --port may be repeated,
// unlike --baud or --before, but the same port may not be named twice.
TEST(CommandLineOptions, SeveralPortsInOrderButNoneTwice) {
    const CommandLine cl =
        parse({QStringLiteral("erase"), QStringLiteral("--all"), QStringLiteral("--port"),
               QStringLiteral("B"), QStringLiteral("--port"), QStringLiteral("A")});
    EXPECT_EQ(cl.ports, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_TRUE(std::get<EraseArgs>(cl.arguments).all);
    EXPECT_THROW(parse({QStringLiteral("erase"), QStringLiteral("--all"), QStringLiteral("--port"),
                        QStringLiteral("A"), QStringLiteral("--port"), QStringLiteral("A")}),
                 UsageError);
}

TEST(CommandLineOptions, OptionAssignmentsAreCheckedByFieldWidth) {
    // Values are hex with or without the prefix, so "3F" is 0x3F here although parse_number
    // refuses such text. The largest accepted value follows the field's width: 0x3F for six bits,
    // 0x1F for five, 1 for a single bit. debug_level takes a level from 0 to 2 and stores the byte
    // for it, so 0 becomes 0xAA, while typing 0xAA itself is refused. Being a real field isn't
    // enough: flash_boot0 is shown by options read but can't be assigned.
    const struct {
        const char* text;
        bool ok;
        quint32 value;
    } cases[] = {
        {"exeo1_start=0x3f", true, 0x3F},
        {"exeo1_start=3F", true, 0x3F},
        {"exeo1_start=0x40", false, 0},
        {"retram_sec_start=0x1f", true, 0x1F},
        {"retram_sec_start=0x20", false, 0},
        {"flash_hide_en=1", true, 1},
        {"flash_hide_en=2", false, 0},
        {"debug_level=0", true, 0xAA},
        {"debug_level=2", true, 0xCC},
        {"debug_level=3", false, 0},
        {"debug_level=0xAA", false, 0},
        {"sysram_reset=", false, 0},
        {"=1", false, 0},
        {"exeo1_start", false, 0},
        {"exeo1_start=-1", false, 0},
        {"nonsense=1", false, 0},
        {"flash_boot0=1", false, 0},
        {"wp2_start=0", false, 0},
        {"test_lock=1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList args{QStringLiteral("options"), QStringLiteral("write"),
                               QStringLiteral("--port"), QStringLiteral("P"),
                               QLatin1String(c.text)};
        if (!c.ok) {
            EXPECT_THROW(parse(args), UsageError);
            continue;
        }
        const CommandLine cl = parse(args);
        // The reference points into cl, which therefore has to be a named variable; taken from a
        // temporary, it would dangle.
        const QVector<OptionAssignment>& assignments =
            std::get<OptionsWriteArgs>(cl.arguments).assignments;
        // Stops the test before the index below could reach into an empty list.
        ASSERT_EQ(assignments.size(), 1);
        EXPECT_EQ(assignments[0].value, c.value);
    }
    // Both values are valid on their own, so the refusal comes from naming one field twice;
    // neither assignment silently wins.
    EXPECT_THROW(
        parse({QStringLiteral("options"), QStringLiteral("write"), QStringLiteral("--port"),
               QStringLiteral("P"), QStringLiteral("wp1_end=1"), QStringLiteral("wp1_end=2")}),
        UsageError);
}

TEST(CommandLineOptions, BeforeAfterTraceAndOutput) {
    const CommandLine cl =
        parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P"),
               QStringLiteral("--before"), QStringLiteral("no-reset"), QStringLiteral("--after"),
               QStringLiteral("reboot"), QStringLiteral("--trace"), QStringLiteral("--json")});
    EXPECT_TRUE(cl.connect.reset.plays_nothing());
    EXPECT_EQ(cl.after.kind, AfterRun::reboot);
    EXPECT_TRUE(cl.trace);
    EXPECT_TRUE(cl.json);
    EXPECT_THROW(parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P"),
                        QStringLiteral("--after"), QStringLiteral("jump")}),
                 UsageError);
    // Each of the two options is accepted alone, so it is the pair that is refused.
    EXPECT_THROW(parse({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("P"),
                        QStringLiteral("--json"), QStringLiteral("--quiet")}),
                 UsageError);
}

// Neither a command nor a port is given. The text comes back in help_text, so a caller can print
// it and the test can search it.
TEST(CommandLineOptions, HelpNeedsNothingElse) {
    const CommandLine cl = parse({QStringLiteral("--help")});
    EXPECT_EQ(cl.command, Command::help);
    EXPECT_TRUE(cl.help_text.contains(QStringLiteral("--before")));
}

TEST(CommandLineOptions, WriteComparesPagesUnlessFullAndTakesAPageSize) {
    const auto write_with = [](const QStringList& extra) {
        return parse(QStringList{QStringLiteral("write"), QStringLiteral("a.hex"),
                                 QStringLiteral("--port"), QStringLiteral("P")} +
                     extra);
    };
    // The return type is plain auto, so the WriteArgs are copied out of the temporary CommandLine.
    // Returning a reference would leave it pointing at a destroyed object.
    const auto written_with = [&write_with](const QStringList& extra) {
        return std::get<WriteArgs>(write_with(extra).arguments);
    };
    const WriteArgs plain = written_with({});
    EXPECT_FALSE(plain.settings.full);
    EXPECT_EQ(plain.settings.page_size, 2048u);
    EXPECT_TRUE(written_with({QStringLiteral("--full")}).settings.full);
    // The page size may be hex or decimal, and 512 below is the smallest one allowed.
    EXPECT_EQ(
        written_with({QStringLiteral("--page-size"), QStringLiteral("0x4000")}).settings.page_size,
        0x4000u);
    EXPECT_EQ(
        written_with({QStringLiteral("--page-size"), QStringLiteral("512")}).settings.page_size,
        512u);
    // Each row breaks the rule differently: 3000 is within the range but no power of two, 256 is a
    // power of two but too small, 0x80000 is twice the maximum, and 2k is no number. The message
    // repeats the value as it was typed, so hex stays hex.
    const struct {
        QStringList args;
        const char* error;
    } bad[] = {
        {{QStringLiteral("--page-size"), QStringLiteral("3000")},
         "--page-size must be a power of two from 512 to 0x40000, not '3000'"},
        {{QStringLiteral("--page-size"), QStringLiteral("256")},
         "--page-size must be a power of two from 512 to 0x40000, not '256'"},
        {{QStringLiteral("--page-size"), QStringLiteral("0x80000")},
         "--page-size must be a power of two from 512 to 0x40000, not '0x80000'"},
        {{QStringLiteral("--page-size"), QStringLiteral("2k")},
         "--page-size must be a power of two from 512 to 0x40000, not '2k'"},
    };
    for (const auto& c : bad) {
        try {
            write_with(c.args);
            ADD_FAILURE() << c.error;
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // verify takes neither option. The second is written with '=' to show that the message names
    // the option without its value.
    for (const char* option : {"--full", "--page-size=4096"}) {
        try {
            parse({QStringLiteral("verify"), QStringLiteral("a.hex"), QStringLiteral("--port"),
                   QStringLiteral("P"), QLatin1String(option)});
            ADD_FAILURE() << option;
        } catch (const UsageError& e) {
            // section() keeps what comes before the first '=', so "--page-size=4096" is expected
            // as "--page-size belongs to write", and "--full", having no '=', stays whole.
            EXPECT_EQ(std::string(e.what()),
                      QStringLiteral("%1 belongs to write")
                          .arg(QString::fromLatin1(option).section(QLatin1Char('='), 0, 0))
                          .toStdString());
        }
    }
}
