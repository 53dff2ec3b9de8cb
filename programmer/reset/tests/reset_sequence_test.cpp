// Reset sequences: each preset and a written sequence play exactly the line changes and waits
// asked for, on the simulated chip's clock; bad sequences are refused naming the step; the
// connect's attempts and answer timeout bound it; the session replays its reset to restart the
// boot loader and plays the after-run reset.

#include "chip_fixture.h"
#include "modem_line_changes.h"
#include "serial/PortFactory.h"
#include "session/board_session.h"

#include <QStringList>

using namespace bootloader;

namespace {

struct Change {
    LineEvent::Line line;
    bool asserted;
    qint64 at_ms;
};

constexpr LineEvent::Line D = LineEvent::dtr;
constexpr LineEvent::Line R = LineEvent::rts;

struct PlayCase {
    const char* choice;
    std::vector<Change> changes; // written out by hand from the wiring each preset is for
    bool boots_loader_on_usual_wiring;
};

void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << c.choice;
}

const PlayCase play_cases[] = {
    {"default", {{D, true, 0}, {R, true, 0}, {R, false, 100}, {D, false, 200}}, true},
    {"reset", {{D, true, 0}, {R, true, 0}, {R, false, 100}, {D, false, 200}}, true},
    {"no-reset", {}, false},
    {"inverted-dtr", {{D, false, 0}, {R, true, 0}, {R, false, 100}, {D, true, 200}}, false},
    {"inverted-rts", {{D, true, 0}, {R, false, 0}, {R, true, 100}, {D, false, 200}}, false},
    {"swapped", {{R, true, 0}, {D, true, 0}, {D, false, 100}, {R, false, 200}}, false},
    {"hard-reset", {{R, true, 0}, {R, false, 100}}, false},
    {"D1 R1 w100 D0 w100 R0",
     {{D, true, 0}, {R, true, 0}, {D, false, 100}, {R, false, 200}},
     false},
    {"d1 r1 w30 r0 w7 d0", {{D, true, 0}, {R, true, 0}, {R, false, 30}, {D, false, 37}}, true},
    {"R1, w5, w5, R0", {{R, true, 0}, {R, false, 10}}, false},
};

class PlayReset : public ChipFixture, public testing::WithParamInterface<PlayCase> {
    SimulatedChipConfig config() override {
        SimulatedChipConfig c;
        c.bootloader_running = false; // only a reset that selects the boot loader starts it
        return c;
    }
};

} // namespace

TEST_P(PlayReset, PlaysExactlyTheChangesAndWaitsAskedFor) {
    const PlayCase& c = GetParam();
    const ResetSequence sequence = parse_reset_sequence(QString::fromLatin1(c.choice));
    const qint64 start = chip->virtual_time_ms();
    loader->play_reset(sequence);
    const QVector<LineEvent> events = chip->line_events();
    ASSERT_EQ(static_cast<std::size_t>(events.size()), c.changes.size());
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        const LineEvent& e = events[static_cast<int>(i)];
        EXPECT_EQ(e.line, c.changes[i].line) << i;
        EXPECT_EQ(e.asserted, c.changes[i].asserted) << i;
        EXPECT_EQ(e.at_ms - start, c.changes[i].at_ms) << i;
    }
    EXPECT_EQ(chip->bootloader_running(), c.boots_loader_on_usual_wiring);
    // The trace shows every step as it is played, in the written form.
    const std::string traced = trace();
    std::string expected;
    for (const ResetStep& s : sequence.steps())
        expected += "reset " + sequence.name().toStdString() + ": " + s.text().toStdString() + "\n";
    EXPECT_EQ(traced, expected);
}

INSTANTIATE_TEST_SUITE_P(Choices, PlayReset, testing::ValuesIn(play_cases));

TEST(ResetSequenceText, BadSequencesAreRefusedNamingTheStep) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"D1 R1 x5 R0", "reset step 3 'x5' of 'D1 R1 x5 R0': expected D0, D1, R0, R1 or wN"},
        {"D1 D2", "reset step 2 'D2' of 'D1 D2': expected D0, D1, R0, R1 or wN"},
        {"D1 w0 D0", "reset step 2 'w0' of 'D1 w0 D0': a wait must be 1 to 10000 ms"},
        {"D1 w10001 D0", "reset step 2 'w10001' of 'D1 w10001 D0': a wait must be 1 to 10000 ms"},
        {"R1 w-5 R0", "reset step 2 'w-5' of 'R1 w-5 R0': expected D0, D1, R0, R1 or wN"},
        {"R1 w R0", "reset step 2 'w' of 'R1 w R0': expected"},
        {"w100", "reset sequence 'w100' drives no line"},
        {"inverted", "unknown reset 'inverted': give one of default, no-reset, inverted-dtr"},
        {"", "an empty reset"},
        {"   ", "an empty reset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_reset_sequence(QString::fromLatin1(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const ResetSequenceError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    QStringList long_one;
    for (int i = 0; i <= ResetSequence::MAX_STEPS; ++i)
        long_one << QStringLiteral("D1");
    EXPECT_THROW(parse_reset_sequence(long_one.join(QLatin1Char(' '))), ResetSequenceError);
}

TEST(ResetSequenceText, DefaultIsTheConnectsResetAndWritesItself) {
    const ResetSequence d;
    EXPECT_EQ(d.name(), QStringLiteral("default"));
    EXPECT_EQ(d.text(), QStringLiteral("D1 R1 w100 R0 w100 D0"));
    EXPECT_EQ(d, parse_reset_sequence(QStringLiteral("D1 R1 w100 R0 w100 D0")));
    EXPECT_EQ(parse_reset_sequence(QStringLiteral("D1 R1 w100 R0 w100 D0")).name(),
              QStringLiteral("custom"));
    EXPECT_TRUE(no_reset().plays_nothing());
    EXPECT_EQ(ConnectSettings().reset, d);
}

namespace {

class SilentChip : public ChipFixture {
    SimulatedChipConfig config() override {
        SimulatedChipConfig c;
        c.bootloader_running = false;
        return c;
    }
};

int sync_writes(const SimulatedChip& chip) {
    int n = 0;
    for (const WireRecord& r : chip.wire_log())
        n += r.bytes == QByteArray::fromHex("fe010000bfd43f46ef") ? 1 : 0;
    return n;
}

} // namespace

// A reset that never selects the boot loader leaves a chip that never answers: the connect makes
// exactly the attempts asked for, each waiting the answer timeout asked for.
TEST_F(SilentChip, AttemptsAndAnswerTimeoutBoundTheConnect) {
    const struct {
        int attempts;
        int timeout_ms;
    } cases[] = {{1, 200}, {2, 50}, {5, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        chip->clear_log();
        loader.reset(); // one port open at a time
        loader = std::make_unique<KelvoLoader>(
            chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
        ConnectSettings settings;
        settings.reset = hard_reset();
        settings.attempts = c.attempts;
        settings.answer_timeout = std::chrono::milliseconds(c.timeout_ms);
        const qint64 start = chip->virtual_time_ms();
        EXPECT_THROW(loader->connect(settings), CmdException);
        const qint64 took = chip->virtual_time_ms() - start;
        EXPECT_EQ(sync_writes(*chip), c.attempts);
        EXPECT_EQ(chip->line_events().size(), 2 * c.attempts);
        // Each attempt: the reset's 100 ms, the answer timeout, the pause before the next.
        const qint64 per_attempt = RESET_HOLD_MS + c.timeout_ms + RETRY_PAUSE_MS;
        EXPECT_GE(took, c.attempts * (RESET_HOLD_MS + c.timeout_ms));
        EXPECT_LE(took, c.attempts * per_attempt + 50);
    }
}

namespace {

class SessionReset : public testing::Test {
protected:
    void SetUp() override {
        SimulatedChipConfig c;
        c.bootloader_running = false;
        chip = SimulatedChip::create(c);
        registration = std::make_unique<VirtualPortRegistration>(PORT, chip->opener());
    }
    const QString PORT = QStringLiteral("sim-reset-session");
    std::shared_ptr<SimulatedChip> chip;
    std::unique_ptr<VirtualPortRegistration> registration;
    StdoutCapture quiet_trace;
};

} // namespace

// The session restarts the boot loader (after an option word) with the reset it connected with,
// and a strapped board is never touched.
TEST_F(SessionReset, RestartReplaysTheConnectsOwnReset) {
    const struct {
        const char* reset;
        const char* changes;
    } cases[] = {
        {"D1 R1 w30 R0 w20 D0", "D1 R1 w30 R0 w20 D0"},
        {"default", "D1 R1 w100 R0 w100 D0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset);
        BoardSession session(PORT, std::make_shared<StopSignal>());
        ConnectSettings settings;
        settings.reset = parse_reset_sequence(QString::fromLatin1(c.reset));
        session.connect(settings);
        EXPECT_EQ(written_changes(chip->line_events()), c.changes);
        chip->clear_log();
        session.restart_bootloader();
        EXPECT_EQ(written_changes(chip->line_events()), c.changes);
        EXPECT_TRUE(chip->bootloader_running());
        session.finish();
        chip->clear_log();
    }
}

TEST_F(SessionReset, AfterRunPlaysItsResetAndClosesThePort) {
    chip->clear_log();
    BoardSession session(PORT, std::make_shared<StopSignal>());
    session.connect(ConnectSettings());
    session.switch_rate(115200);
    chip->clear_log();
    AfterRun after;
    after.kind = AfterRun::reset;
    after.sequence = hard_reset();
    EXPECT_EQ(session.finish(after).left_at, QString());
    EXPECT_EQ(written_changes(chip->line_events()), "R1 w100 R0");
    EXPECT_FALSE(chip->bootloader_running()); // the application runs
    EXPECT_FALSE(session.loader().ser().is_open());
    // The restart made the chip's rate the first one again: nothing was sent to switch it back.
    EXPECT_TRUE(chip->received_commands().isEmpty());
}

// Whether the chip was left as asked is the session's word, not the caller's hope: a reboot sent
// is carried out, one the cut stop kept back is not.
TEST_F(SessionReset, FinishSaysWhetherTheChipWasLeftAsAsked) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "stop cut short" : "no stop");
        const auto stop = std::make_shared<StopSignal>();
        BoardSession session(PORT, stop);
        session.connect(ConnectSettings());
        if (cut)
            stop->cut_short();
        const BoardSession::Finish done = session.finish(/*reboot=*/true);
        EXPECT_EQ(done.carried_out, !cut);
        EXPECT_EQ(chip->bootloader_running(), cut); // a reboot starts the application
        EXPECT_FALSE(session.loader().ser().is_open());
    }
}
