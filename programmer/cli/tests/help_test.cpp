// kelvo-flash's help: the whole tool's, with its option fields and exit codes, and each command's
// own, through `help COMMAND` and `COMMAND --help`, all inside an 80-column terminal.

#include "cli_fixture.h"

#include "cli/command_table.h"
#include "cli/exit_codes.h"
#include "option_field_names.h"

#include <QRegularExpression>

namespace {

// Lines wider than a terminal of 80 columns leaves room for (the last column stays free).
QStringList too_wide(const QString& text) {
    // A line of 79 characters passes and one of 80 is returned. The lines themselves come back,
    // not a count, so that a failing check can print them.
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.size() > 79)
            out << line;
    return out;
}

// The exit codes the README documents, read from its table: an oracle written apart from the
// code.
QVector<int> readme_exit_codes() {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. If the file can't be read the list comes back empty, and the caller's check
    // of its size stops the test.
    QFile readme(QStringLiteral(KELVO_SOURCE_DIR "/README.md"));
    EXPECT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int table = text.indexOf(QStringLiteral("| code | meaning |"));
    EXPECT_GE(table, 0);
    QVector<int> codes;
    static const QRegularExpression row(QStringLiteral("^\\| (\\d+) \\|"));
    // `mid(2)` drops the header row and the rule under it. The first line that isn't a row with a
    // number ends the table, so later tables in the README are not read.
    for (const QString& line : text.mid(table).split(QLatin1Char('\n')).mid(2)) {
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch())
            break;
        codes << m.captured(1).toInt();
    }
    return codes;
}

// The section of `help` that starts with the line `heading`, up to the next blank line.
QString section(const QString& help, const QString& heading) {
    // The newlines on both sides make the heading match as a whole line only, not as part of a
    // sentence.
    const int at = help.indexOf(QLatin1Char('\n') + heading + QLatin1Char('\n'));
    if (at < 0)
        return {};
    // The 2 stands for the newlines around the heading: "Exit codes:" has 11 characters, so its
    // section starts 13 after `at`.
    const int start = at + heading.size() + 2;
    const int end = help.indexOf(QStringLiteral("\n\n"), start);
    // With no blank line after it, the section is the last one and runs to the end of the help,
    // which is what a length of -1 asks of `mid`.
    return help.mid(start, end < 0 ? -1 : end - start);
}

} // namespace

using Help = CliFixture;

TEST_F(Help, TheWholeHelpListsCommandsOptionsFieldsAndExitCodes) {
    const CliRun r = run({QStringLiteral("--help")});
    EXPECT_EQ(r.code, exit_code::OK) << r;
    // `help` and `--help` must print the same text, so what is checked on one below holds for the
    // other.
    EXPECT_EQ(run({QStringLiteral("help")}).out, r.out);
    EXPECT_TRUE(too_wide(r.out).isEmpty()) << too_wide(r.out).join(QLatin1Char('\n')).toStdString();
    for (const CommandSpec& c : kelvo_flash_commands())
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  ") + c.name)) << c.name.toStdString();
    // An option may have several names; the last of them is the one looked for with two dashes.
    for (const QCommandLineOption& o : kelvo_flash_options())
        EXPECT_TRUE(r.out.contains(QStringLiteral("--") + o.names().constLast()))
            << o.names().constLast().toStdString();

    const QString fields = section(r.out, QStringLiteral("Option fields of options write "
                                                         "FIELD=VALUE (values hexadecimal, 0x "
                                                         "optional):"));
    ASSERT_FALSE(fields.isEmpty()) << r;
    // The word boundaries keep a name from being found inside a longer one. An underscore counts
    // as part of a word, so `hide_en` would not match in `sysram_hide_en`.
    for (const NamedOptionField& f : option_field_names())
        EXPECT_TRUE(fields.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(f.name))))
            << f.name.toStdString();

    const QString codes = section(r.out, QStringLiteral("Exit codes:"));
    const QVector<int> documented = readme_exit_codes();
    // A fixed count guards the loop below: with an empty or cut-off list it would pass while
    // checking little or nothing.
    ASSERT_EQ(documented.size(), 12); // 0 to 10 and 130
    // At least one space must follow the code, then some text, so code 1 is not satisfied by the
    // line of code 10. MultilineOption lets ^ match at each line of the section, not just at its
    // start.
    for (const int code : documented)
        EXPECT_TRUE(codes.contains(QRegularExpression(QStringLiteral("^  %1 +\\S").arg(code),
                                                      QRegularExpression::MultilineOption)))
            << code << "\n"
            << codes.toStdString();
}

// Each command's own help, the same both ways: its arguments, and only the options it takes.
TEST_F(Help, EachCommandShowsItsOwnArgumentsAndOptions) {
    for (const CommandSpec& c : kelvo_flash_commands()) {
        SCOPED_TRACE(c.name.toStdString());
        // A command such as `otp write` is one name in the table but two arguments on the command
        // line.
        const QStringList words = c.name.split(QLatin1Char(' '));
        const CliRun word = run(QStringList{QStringLiteral("help")} + words);
        const CliRun option = run(words + QStringList{QStringLiteral("--help")});
        EXPECT_EQ(word.code, exit_code::OK) << word;
        EXPECT_EQ(option.out, word.out);
        EXPECT_TRUE(word.out.startsWith(QStringLiteral("Usage: kelvo-flash ") + c.name)) << word;
        EXPECT_TRUE(word.out.contains(c.arguments)) << word;
        for (const ArgumentHelp& a : c.argument_help)
            EXPECT_TRUE(word.out.contains(QStringLiteral("\n  ") + a.name + QLatin1Char(' ')))
                << a.name.toStdString();
        EXPECT_TRUE(too_wide(word.out).isEmpty())
            << too_wide(word.out).join(QLatin1Char('\n')).toStdString();
        // Checked both ways: a command that works on boards must offer --port, and one that
        // doesn't must not mention it.
        EXPECT_EQ(word.out.contains(QStringLiteral("--port <port>")), c.works_on_boards) << word;
    }
    // A sample of options picked by hand, apart from the command table, so that a wrong entry
    // there shows up here instead of being compared with itself.
    const struct {
        const char* command;
        std::vector<const char*> listed;
        std::vector<const char*> not_listed;
    } cases[] = {
        {"write", {"--full", "--page-size", "--stamp", "--baud"}, {"--diff", "--yes", "--all"}},
        {"verify", {"--diff", "--baud"}, {"--full", "--page-size", "--stamp"}},
        {"erase", {"--all", "--baud"}, {"--full", "--output"}},
        {"read", {"--output", "--baud"}, {"--diff", "--all"}},
        {"otp write", {"--yes"}, {"--baud", "--all"}},
        {"records", {"--since", "--csv", "--sync", "--db"}, {"--port", "--baud", "--retries"}},
        {"options write", {"sysram_hide_en", "debug_level (0 to 2)"}, {"--baud"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CliRun r = run(QStringList{QStringLiteral("help")} +
                             QString::fromLatin1(c.command).split(QLatin1Char(' ')));
        for (const char* text : c.listed)
            EXPECT_TRUE(r.out.contains(QLatin1String(text))) << text << "\n" << r;
        // The space after the name keeps a longer option that merely begins with it from counting
        // as listed.
        for (const char* text : c.not_listed)
            EXPECT_FALSE(r.out.contains(QLatin1String(text) + QLatin1Char(' '))) << text;
    }
}

// COMMAND --help is that command's help wherever the option stands: -h or --help, after the
// command's arguments, or with other options before the command.
TEST_F(Help, EachCommandsHelpWhereverTheHelpOptionStands) {
    for (const CommandSpec& c : kelvo_flash_commands()) {
        SCOPED_TRACE(c.name.toStdString());
        const QStringList words = c.name.split(QLatin1Char(' '));
        const QString own = run(QStringList{QStringLiteral("help")} + words).out;
        // Without this, two equally wrong outputs, such as two empty ones, would compare as the
        // same below.
        ASSERT_TRUE(own.startsWith(QStringLiteral("Usage: kelvo-flash ") + c.name))
            << own.toStdString();
        // Help must win before anything else is looked at: /dev/null is no board, and 0x100 is not
        // an argument every command accepts, yet each line has to exit with OK and print the same
        // text.
        for (const QStringList& line :
             {words + QStringList{QStringLiteral("-h")},
              QStringList{QStringLiteral("--json"), QStringLiteral("--port"),
                          QStringLiteral("/dev/null")} +
                  words + QStringList{QStringLiteral("--help")},
              words + QStringList{QStringLiteral("0x100"), QStringLiteral("--help")},
              QStringList{QStringLiteral("--help")} + words}) {
            const CliRun r = run(line);
            EXPECT_EQ(r.code, exit_code::OK) << r;
            EXPECT_EQ(r.out.toStdString(), own.toStdString())
                << line.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// A group's word alone, both ways, shows the help of both its commands.
TEST_F(Help, AGroupShowsBothItsCommands) {
    for (const char* group : {"options", "otp", "reg"}) {
        SCOPED_TRACE(group);
        const QString g = QString::fromLatin1(group);
        const CliRun word = run({QStringLiteral("help"), g});
        const CliRun option = run({g, QStringLiteral("--help")});
        EXPECT_EQ(word.code, exit_code::OK) << word;
        EXPECT_EQ(option.code, exit_code::OK) << option;
        EXPECT_EQ(option.out, word.out);
        // The group's help is put together from the two commands' own: read's text, one newline,
        // then write's. A change to either shows in the group without a text of its own to keep in
        // step.
        EXPECT_EQ(word.out, run({QStringLiteral("help"), g, QStringLiteral("read")}).out +
                                QLatin1Char('\n') +
                                run({QStringLiteral("help"), g, QStringLiteral("write")}).out);
        EXPECT_TRUE(word.out.startsWith(QStringLiteral("Usage: kelvo-flash ") + g +
                                        QStringLiteral(" read")))
            << word;
    }
}

// The word `help` takes its arguments strictly, so a name it doesn't know is an error, while the
// option --help falls back to the whole help and exits with OK.
TEST_F(Help, AnUnknownCommandAfterHelpIsAUsageError) {
    const CliRun bogus = run({QStringLiteral("help"), QStringLiteral("bogus")});
    EXPECT_EQ(bogus.code, exit_code::USAGE) << bogus;
    EXPECT_EQ(bogus.err, QStringLiteral("kelvo-flash: unknown command 'bogus'\n"));
    // Both are commands, but together they name none, unlike the two words of `otp write`.
    const CliRun two = run({QStringLiteral("help"), QStringLiteral("sn"), QStringLiteral("info")});
    EXPECT_EQ(two.code, exit_code::USAGE) << two;
    // --help answers whatever comes with it.
    const CliRun whole = run({QStringLiteral("bogus"), QStringLiteral("--help")});
    EXPECT_EQ(whole.code, exit_code::OK) << whole;
    EXPECT_EQ(whole.out, run({QStringLiteral("--help")}).out);
}
