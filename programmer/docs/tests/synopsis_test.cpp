// How kelvo-flash is typed, as its manual page's SYNOPSIS and its --help show it: the same lines
// in the same order, each command's listing every option of its own. The page is read as groff
// sets it and the help as the program prints it.

#include "cli/command_table.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QString output_of(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString()
                      << " failed";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString help_of(const QStringList& words) {
    return output_of(QStringLiteral(KELVO_FLASH_BINARY),
                     words + QStringList{QStringLiteral("--help")});
}

// The usage line of a help text, its continuation lines joined on: "kelvo-flash records ...".
QString usage_of(const QString& help) {
    const QString usage = help.left(help.indexOf(QStringLiteral("\n\n"))).simplified();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: "))) << help.toStdString();
    return usage.mid(QStringLiteral("Usage: ").size());
}

// The SYNOPSIS lines of the page, set on a line long enough that none is broken.
QStringList manual_synopsis() {
    const QString text =
        output_of(QStringLiteral("groff"),
                  {QStringLiteral("-man"), QStringLiteral("-Tascii"), QStringLiteral("-rLL=2000n"),
                   QStringLiteral("-P-cbou"), QStringLiteral(KELVO_FLASH_PAGE)});
    const int start = text.indexOf(QStringLiteral("\nSYNOPSIS\n"));
    const int end = text.indexOf(QStringLiteral("\nDESCRIPTION\n"));
    EXPECT_TRUE(start >= 0 && end > start) << text.toStdString();
    QStringList lines;
    for (const QString& line :
         text.mid(start + 10, end - start - 10).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.simplified();
    return lines;
}

} // namespace

TEST(Synopsis, TheManualPageShowsTheUsageLinesOfEveryHelpInTheirOrder) {
    QStringList from_help{usage_of(help_of({}))};
    for (const CommandSpec& c : kelvo_flash_commands())
        from_help << usage_of(help_of(c.name.split(QLatin1Char(' '))));
    from_help << QStringLiteral("kelvo-flash --help") << QStringLiteral("kelvo-flash --version");
    EXPECT_EQ(manual_synopsis().join(QLatin1Char('\n')).toStdString(),
              from_help.join(QLatin1Char('\n')).toStdString());
}

// Whatever a command's help lists among its own options, its usage line shows too.
TEST(Synopsis, EachCommandsUsageShowsEveryOptionOfItsOwn) {
    static const QRegularExpression option(QStringLiteral("^  (?:-[a-z], )?(--[a-z-]+)"),
                                           QRegularExpression::MultilineOption);
    for (const CommandSpec& c : kelvo_flash_commands()) {
        SCOPED_TRACE(c.name.toStdString());
        const QString help = help_of(c.name.split(QLatin1Char(' ')));
        const QString usage = usage_of(help);
        const QString own_heading = QStringLiteral("\nOptions of %1:\n").arg(c.name);
        const int own = help.indexOf(own_heading);
        if (own < 0)
            continue;
        const QString section =
            help.mid(own + own_heading.size(),
                     help.indexOf(QStringLiteral("\n\n"), own + own_heading.size()) - own -
                         own_heading.size());
        auto it = option.globalMatch(section);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(
                usage.contains(QRegularExpression(QRegularExpression::escape(name) +
                                                  QStringLiteral("(?![a-z-])"))) ||
                (name == QLatin1String("--output") && usage.contains(QStringLiteral("-o "))))
                << name.toStdString() << " is not in: " << usage.toStdString();
        }
    }
    // records takes every option the README's records paragraph names, and lists them all.
    const QString records = usage_of(help_of({QStringLiteral("records")}));
    for (const char* name :
         {"--sync", "--csv", "--since", "--db", "--product", "--station", "--operator", "--order",
          "--json", "--quiet", "--db-timeout", "--db-connect-timeout"})
        EXPECT_TRUE(records.contains(QRegularExpression(
            QStringLiteral("\\[%1[ \\]]").arg(QRegularExpression::escape(QLatin1String(name))))))
            << name << " is not in: " << records.toStdString();
}
