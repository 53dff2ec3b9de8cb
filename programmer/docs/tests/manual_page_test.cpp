// The generated manual pages: well-formed for groff, and listing every option and command that
// the programs' own --help shows.

#include "docs/manual_page.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Joins standard output and standard error, in that order, so the text is found whichever stream
// the program prints to. A non-zero exit code is accepted; a failed start, a crash or running past
// 30 seconds is recorded as a failure and gives an empty string.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// The page as groff sets it in plain ASCII, with every warning on; the warnings come first.
QString rendered(const QString& page, QString* warnings) {
    QProcess groff;
    // -P hands -cbou to groff's terminal driver, which then leaves out colour escapes,
    // overstriking and underlining. Without it a bold option name could have control characters
    // among its letters and the searches for plain text would miss it.
    groff.start(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tascii"),
                                          QStringLiteral("-ww"), QStringLiteral("-P-cbou"), page});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has to return one.
    EXPECT_TRUE(groff.waitForFinished(30000));
    *warnings = QString::fromUtf8(groff.readAllStandardError());
    return QString::fromUtf8(groff.readAllStandardOutput());
}

// Collects the long names from the option list of a help text: "  -o, --output <FILE>" gives
// "--output". A long option mentioned in the description on such a line is collected too, and
// duplicates are kept.
QStringList long_options(const QString& help) {
    QStringList out;
    static const QRegularExpression option(QStringLiteral("(?:^|[ ,])(--[a-z][a-z0-9-]*)"));
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("  -")))
            continue; // only the option list, not the description's mentions
        auto it = option.globalMatch(line);
        while (it.hasNext())
            out << it.next().captured(1);
    }
    return out;
}

// Paths of a program and of its generated page, both given as macros by the build.
struct Program {
    const char* binary;
    const char* page;
};

// Lets gtest name the parameter by its page instead of dumping the struct's bytes.
void PrintTo(const Program& p, std::ostream* os) {
    *os << p.page;
}

class ManualPageOf : public testing::TestWithParam<Program> {};

TEST_P(ManualPageOf, ListsEveryOptionOfHelpAndGroffAcceptsIt) {
    const Program& p = GetParam();
    const QString help = run(QString::fromUtf8(p.binary), {QStringLiteral("--help")});
    const QStringList options = long_options(help);
    // Without this floor, a help text that failed to parse would give an empty list and the loop
    // below would pass with nothing checked.
    ASSERT_GE(options.size(), 5) << help.toStdString();
    QString warnings;
    const QString text = rendered(QString::fromUtf8(p.page), &warnings);
    EXPECT_EQ(warnings.toStdString(), "");
    // Each option as an entry of its own: at the indent of the entries, after a short name.
    for (const QString& o : options)
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^ {7}(-[a-zA-Z], )?") +
                                                         QRegularExpression::escape(o) +
                                                         QStringLiteral("(?![a-z-])"),
                                                     QRegularExpression::MultilineOption)))
            << o.toStdString() << " has no entry in " << p.page;
    // Section titles start in the first column and fill their line, so a newline on both sides
    // tells a heading from the same word in running text.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
        EXPECT_TRUE(
            text.contains(QLatin1String("\n") + QLatin1String(section) + QLatin1String("\n")))
            << section;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPageOf,
                         testing::Values(Program{KELVO_FLASH_BINARY, KELVO_FLASH_PAGE},
                                         Program{KELVO_CHIPSIM_BINARY, KELVO_CHIPSIM_PAGE}));

TEST(ManualPage, ListsEveryCommandOfKelvoFlash) {
    QString warnings;
    const QString text = rendered(QStringLiteral(KELVO_FLASH_PAGE), &warnings);
    // Seven spaces are the indent of an entry's tag, so a command mentioned in the middle of a
    // line does not count.
    for (const char* command : {"list-ports", "info", "write", "verify", "read", "erase",
                                "options read", "options write", "otp read", "otp write", "sn",
                                "version", "reboot", "jump", "reg read", "reg write", "records"})
        EXPECT_TRUE(text.contains(QLatin1String("\n       ") + QLatin1String(command))) << command;
}

// Text from the tables reaches the reader as it stands, whatever roff would make of it.
TEST(ManualPage, SetsRoffsOwnCharactersAsText) {
    ManualPage page;
    page.name = QStringLiteral("tool");
    page.version = QStringLiteral("1.0");
    page.summary = QStringLiteral("a tool");
    page.synopsis = QStringList{QStringLiteral("[OPTIONS]")};
    // The backslashes here are literal, so "\\n" in the source is a backslash and an n, while the
    // single "\n" breaks the line and puts '.' and '\'' at a line's start, where roff would take
    // them for requests.
    page.description =
        QStringList{QStringLiteral("C:\\fBpath\\n stays\n.SH NOT A SECTION\n'br not a request")};
    // The description lacks the word "default", so manual_page_roff appends " Default: 0x40000.",
    // which the last expected string checks.
    page.options = {QCommandLineOption(QStringLiteral("flash-size"),
                                       QStringLiteral("Size -- \\e, \\- and \\\\."),
                                       QStringLiteral("BYTES"), QStringLiteral("0x40000"))};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tool.1"));
    {
        // The inner scope closes the file, and so flushes it, before groff reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(manual_page_roff(page).toUtf8());
    }
    QString warnings;
    const QString text = rendered(file, &warnings);
    EXPECT_EQ(warnings.toStdString(), "");
    // simplified() folds line breaks and padding into single spaces, so a phrase is found even
    // where groff wrapped or justified it.
    for (const char* expected :
         {"C:\\fBpath\\n stays", ".SH NOT A SECTION", "'br not a request", "--flash-size BYTES",
          "Size -- \\e, \\- and \\\\. Default: 0x40000."})
        EXPECT_TRUE(text.simplified().contains(QString::fromUtf8(expected)))
            << expected << " is not in\n"
            << text.toStdString();
}

} // namespace
