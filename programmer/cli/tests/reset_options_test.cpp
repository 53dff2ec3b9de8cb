// kelvo-flash's reset choices end to end over the simulated chip: what --before and --after play
// on the modem lines, how --trace shows it, how --connect-attempts and --connect-timeout bound
// the connect, and a bad choice refused before the port is touched.

#include "cli/exit_codes.h"
#include "cli_fixture.h"
#include "modem_line_changes.h"

namespace {

const QString PORT = QStringLiteral("sim-reset");

QStringList words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// How many line changes a written sequence makes.
int changes_in(const char* sequence) {
    int n = 0;
    for (const QString& step : words(sequence))
        n += step.startsWith(QLatin1Char('w')) ? 0 : 1;
    return n;
}

int sync_writes(const SimulatedChip& chip) {
    int n = 0;
    for (const WireRecord& r : chip.wire_log())
        n += r.bytes == QByteArray::fromHex("fe010000bfd43f46ef") ? 1 : 0;
    return n;
}

using ResetOptions = CliFixture;

} // namespace

TEST_F(ResetOptions, BadChoicesAreRefusedBeforeThePortIsTouched) {
    auto chip = add_chip(PORT);
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {"--before D1,R1,x5", "--before: reset step 3 'x5' of 'D1,R1,x5': expected D0, D1, R0, "
                              "R1 or wN"},
        {"--before inverted", "--before: unknown reset 'inverted'"},
        {"--after D1,w0", "--after must be stay, reboot or a reset: reset step 2 'w0'"},
        {"--connect-attempts 0", "--connect-attempts must be a number from 1 to 100, not '0'"},
        {"--connect-timeout 5s", "--connect-timeout must be 10 to 60000 milliseconds, not '5s'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = run(words("info --port") << PORT << words(c.args));
        EXPECT_EQ(r.code, exit_code::USAGE) << r;
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.error))) << r;
    }
    EXPECT_TRUE(chip->port_actions().isEmpty());
}

// Each choice reaches the chip as its sequence, traced step by step; the chip syncs only when the
// sequence selects its boot loader on the simulated chip's wiring (DTR boot, RTS reset).
TEST_F(ResetOptions, BeforePlaysTheChoiceAndTraceShowsIt) {
    const struct {
        const char* before;
        const char* changes;
        const char* traced; // the trace's reset lines, joined
        int code;
    } cases[] = {
        {"default", "D1 R1 w100 R0 w100 D0",
         "reset default: D1|reset default: R1|reset default: w100|reset default: R0|"
         "reset default: w100|reset default: D0",
         exit_code::OK},
        {"D1 R1 w20 R0 w5 D0", "D1 R1 w20 R0 w5 D0",
         "reset custom: D1|reset custom: R1|reset custom: w20|reset custom: R0|reset custom: w5|"
         "reset custom: D0",
         exit_code::OK},
        {"swapped", "R1 D1 w100 D0 w100 R0", "", exit_code::NO_ANSWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        SimulatedChipConfig config;
        config.bootloader_running = false;
        registrations.clear();
        auto chip = add_chip(PORT, config);
        testing::internal::CaptureStderr();
        const CliRun r = run(QStringList{
            QStringLiteral("info"), QStringLiteral("--port"), PORT, QStringLiteral("--trace"),
            QStringLiteral("--quiet"), QStringLiteral("--connect-attempts"), QStringLiteral("1"),
            QStringLiteral("--before"), QString::fromLatin1(c.before)});
        const QString traced = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(r.code, c.code) << r;
        const QVector<LineEvent> events = chip->line_events();
        // With one attempt, the connect's reset is all the line changes there are.
        EXPECT_EQ(written_changes(events), c.changes);
        EXPECT_EQ(events.size(), changes_in(c.changes));
        if (*c.traced) {
            QStringList reset_lines;
            for (const QString& line : traced.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("reset ")))
                    reset_lines << line;
            EXPECT_EQ(reset_lines.join(QLatin1Char('|')).toStdString(), c.traced);
            // Played before the sync it prepares.
            EXPECT_LT(traced.indexOf(QLatin1String("reset ")),
                      traced.indexOf(QLatin1String("send Packed Value")));
        }
    }
}

TEST_F(ResetOptions, AfterPlaysItsResetOrRebootsOrStays) {
    const struct {
        const char* after;
        const char* last_changes; // line changes after the connect's reset
        bool in_bootloader;
        bool reboot_sent;
    } cases[] = {
        {"stay", "", true, false},
        {"reboot", "", false, true},
        {"hard-reset", "R1 w100 R0", false, false},
        {"no-reset", "", true, false},
        {"R1 w7 R0", "R1 w7 R0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        registrations.clear();
        auto chip = add_chip(PORT);
        const CliRun r = run(QStringList{QStringLiteral("sn"), QStringLiteral("--port"), PORT,
                                         QStringLiteral("--after"), QString::fromLatin1(c.after)});
        EXPECT_EQ(r.code, exit_code::OK) << r;
        EXPECT_EQ(written_changes(chip->line_events().mid(4)), c.last_changes);
        EXPECT_EQ(chip->bootloader_running(), c.in_bootloader);
        EXPECT_EQ(chip->received_commands().contains(bootloader::CMD_REBOOT), c.reboot_sent);
    }
}

// A chip that never comes up in its boot loader: exactly the attempts asked for, each waiting the
// answer timeout asked for, on the chip's clock.
TEST_F(ResetOptions, AttemptsAndTimeoutBoundAConnectToNothing) {
    const struct {
        const char* attempts;
        const char* timeout;
        int syncs;
        qint64 longest_ms; // resets, waits and pauses added up
    } cases[] = {
        {"1", "100", 1, 100 + 100 + 50},
        {"4", "250", 4, 4 * (100 + 250 + 50)},
        {"3", nullptr, 3, 3 * (100 + 5000 + 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        SimulatedChipConfig config;
        config.bootloader_running = false;
        registrations.clear();
        auto chip = add_chip(PORT, config);
        QStringList args{QStringLiteral("info"),
                         QStringLiteral("--port"),
                         PORT,
                         QStringLiteral("--before"),
                         QStringLiteral("hard-reset"),
                         QStringLiteral("--connect-attempts"),
                         QString::fromLatin1(c.attempts)};
        if (c.timeout)
            args << QStringLiteral("--connect-timeout") << QString::fromLatin1(c.timeout);
        const qint64 start = chip->virtual_time_ms();
        const CliRun r = run(args);
        EXPECT_EQ(r.code, exit_code::NO_ANSWER) << r;
        EXPECT_EQ(sync_writes(*chip), c.syncs);
        const qint64 took = chip->virtual_time_ms() - start;
        EXPECT_LE(took, c.longest_ms + 50);
        EXPECT_GE(took, c.longest_ms - c.syncs * 50);
    }
}
