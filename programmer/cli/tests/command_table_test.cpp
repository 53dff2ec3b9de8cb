// The command table against the commands as the manual states them: each entry is selected by
// its words and stands for its own command, and an option given to a command whose entry does
// not name it is refused with the commands that take it.

#include "cli/command_line.h"

#include <QSet>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Invocation {
    const char* words; // the command's words, as the manual names it
    Command command;
    std::vector<const char*> rest; // what makes the command line whole
};

// Every command kelvo-flash has, each with a command line that runs it.
const std::vector<Invocation>& invocations() {
    static const std::vector<Invocation> all{
        {"list-ports", Command::list_ports, {}},
        {"config", Command::config, {}},
        {"info", Command::info, {"--port", "P"}},
        {"write", Command::write, {"--port", "P", "a.hex"}},
        {"verify", Command::verify, {"--port", "P", "a.hex"}},
        {"read", Command::read, {"--port", "P", "0x08000000", "16", "-o", "x.bin"}},
        {"erase", Command::erase, {"--port", "P", "0x08000000", "16"}},
        {"options read", Command::options_read, {"--port", "P"}},
        {"options write", Command::options_write, {"--port", "P", "debug_level=1"}},
        {"otp read", Command::otp_read, {"--port", "P", "0", "16"}},
        {"otp write", Command::otp_write, {"--port", "P", "--yes", "0", "a55a"}},
        {"sn", Command::sn, {"--port", "P"}},
        {"version", Command::version, {"--port", "P"}},
        {"reboot", Command::reboot, {"--port", "P", "1"}},
        {"jump", Command::jump, {"--port", "P", "0x08000000"}},
        {"reg read", Command::reg_read, {"--port", "P", "0x20000000"}},
        {"reg write", Command::reg_write, {"--port", "P", "0x20000000", "1"}},
        {"records", Command::records, {}},
        {"serials", Command::serials, {}},
        {"products", Command::products, {}},
        {"products add", Command::products_add, {"KX", "--serial-start", "1"}},
    };
    return all;
}

QStringList command_line_of(const Invocation& c, std::vector<const char*> extra = {}) {
    QStringList args{QStringLiteral("kelvo-flash")};
    args += QString::fromLatin1(c.words).split(QLatin1Char(' '));
    for (const char* a : c.rest)
        args << QString::fromLatin1(a);
    for (const char* a : extra)
        args << QString::fromLatin1(a);
    return args;
}

std::string refusal(const QStringList& args) {
    try {
        parse_command_line(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "accepted";
}

} // namespace

TEST(CommandTable, EachEntryIsSelectedByItsWordsAndStandsForItsCommand) {
    QSet<QString> listed;
    for (const CommandSpec& c : kelvo_flash_commands())
        listed << c.name;
    QSet<QString> expected;
    for (const Invocation& c : invocations()) {
        SCOPED_TRACE(c.words);
        expected << QString::fromLatin1(c.words);
        const CommandLine cl = parse_command_line(command_line_of(c));
        EXPECT_EQ(cl.command, c.command);
        EXPECT_EQ(command_name(c.command), QString::fromLatin1(c.words));
        const CommandSpec* entry = find_command_spec(c.command);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, QString::fromLatin1(c.words));
    }
    // One entry is an alias: station is write --wait, and the words give it away.
    EXPECT_TRUE(listed.remove(QStringLiteral("station")));
    const CommandLine station = parse_command_line(
        {QStringLiteral("kelvo-flash"), QStringLiteral("station"), QStringLiteral("--port"),
         QStringLiteral("P"), QStringLiteral("a.hex")});
    EXPECT_EQ(station.command, Command::write);
    EXPECT_TRUE(station.wait);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(command_name(Command::help), QStringLiteral("help"));
    EXPECT_EQ(find_command_spec(Command::help), nullptr);
}

// The options only some commands take, with the commands that take them as the help says.
TEST(CommandTable, AnOptionElsewhereThanItsCommandsIsRefusedNamingThem) {
    const struct {
        std::vector<const char*> option;
        std::vector<const char*> takers;
        const char* error;
    } cases[] = {
        {{"--all"}, {"erase"}, "--all belongs to erase"},
        {{"--diff"}, {"verify"}, "--diff belongs to verify"},
        {{"--yes"}, {"otp write"}, "--yes belongs to otp write"},
        {{"--output", "y.bin"}, {"read", "otp read"}, "--output belongs to read and otp read"},
        {{"--format", "raw"}, {"read", "otp read"}, "--format belongs to read and otp read"},
        {{"--raw", "a.bin@0x08000000"}, {"write", "verify"}, "--raw belongs to write and verify"},
        {{"--full"}, {"write"}, "--full belongs to write"},
        {{"--page-size", "512"}, {"write"}, "--page-size belongs to write"},
        {{"--stamp", "0x08010000"}, {"write"}, "--stamp belongs to write"},
        {{"--sync"}, {"records"}, "--sync belongs to records"},
        {{"--settle"}, {"serials"}, "--settle belongs to serials"},
    };
    for (const auto& o : cases) {
        for (const Invocation& c : invocations()) {
            const QString words = QString::fromLatin1(c.words);
            bool taker = false;
            for (const char* t : o.takers)
                taker = taker || words == QLatin1String(t);
            // config shows the line's options without checking them; read already has its -o.
            const bool line_option = o.error == std::string("--stamp belongs to write") ||
                                     o.error == std::string("--sync belongs to records") ||
                                     o.error == std::string("--settle belongs to serials");
            if (taker || (line_option && c.command == Command::config) ||
                (c.command == Command::read && o.option[0] == std::string("--output")))
                continue;
            SCOPED_TRACE(std::string(c.words) + " " + o.option[0]);
            EXPECT_EQ(refusal(command_line_of(c, o.option)), o.error);
        }
    }
}
