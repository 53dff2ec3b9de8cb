// Reset through the modem lines and the connection procedure with its retries.

#include "chip_fixture.h"
#include "wire.h"

#include <functional>

using namespace bootloader;

namespace {

const std::string sync_sent = "send Packed Value : b'fe010000bfd43f46ef'\n";

std::string connect_error(KelvoLoader& loader,
                          KelvoLoader::ResetBefore before = KelvoLoader::ResetBefore::modem_lines) {
    try {
        loader.connect(bootloader::DEFAULT_CONNECT_TRIES, before);
    } catch (const CmdException& e) {
        return e.what();
    }
    return "";
}

class NoBootloader : public ChipFixture {
    SimulatedChipConfig config() override {
        SimulatedChipConfig c;
        c.bootloader_running = false; // the application runs and ignores the link
        return c;
    }
};

} // namespace

using Reset = ChipFixture;

TEST_F(Reset, ModeOneHoldsBootSelectAcrossTheResetPulse) {
    loader->hw_reset(1);
    const QVector<LineEvent> events = chip->line_events();
    ASSERT_EQ(events.size(), 4);
    const struct {
        LineEvent::Line line;
        bool asserted;
        qint64 at;
    } expected[] = {{LineEvent::dtr, true, 0},
                    {LineEvent::rts, true, 0},
                    {LineEvent::rts, false, 100},
                    {LineEvent::dtr, false, 200}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].line, expected[i].line) << i;
        EXPECT_EQ(events[i].asserted, expected[i].asserted) << i;
        EXPECT_EQ(events[i].at_ms, expected[i].at) << i;
    }
    EXPECT_EQ(chip->bootloader_starts(), 1);
    EXPECT_TRUE(chip->bootloader_running());
}

TEST_F(Reset, ModeZeroPulsesResetOnlyAndStartsTheApplication) {
    loader->hw_reset(0);
    const QVector<LineEvent> events = chip->line_events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].line, LineEvent::rts);
    EXPECT_TRUE(events[0].asserted);
    EXPECT_EQ(events[1].line, LineEvent::rts);
    EXPECT_FALSE(events[1].asserted);
    EXPECT_EQ(events[1].at_ms, 100);
    EXPECT_FALSE(chip->bootloader_running());
}

TEST_F(NoBootloader, ConnectResetsIntoTheBootloaderAndSyncs) {
    loader->connect();
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
    // The reset is traced step by step as it is played, then the sync.
    EXPECT_EQ(trace(), "Connecting...\n"
                       "reset default: D1\nreset default: R1\nreset default: w100\n"
                       "reset default: R0\nreset default: w100\nreset default: D0\n" +
                           sync_sent + "recv Packed Value : b'fe00000088befd47ef'\n");
    EXPECT_TRUE(loader->ser().is_open());
}

TEST_F(NoBootloader, ConnectAfterARateSwitchStartsOverAtTheFirstRate) {
    loader->connect();
    loader->set_baudrate(115200);
    // A new loader on the same chip: the reset brings the bootloader back at 921600.
    loader.reset();
    loader = std::make_unique<KelvoLoader>(chip->open(921600, std::chrono::milliseconds(5000)));
    EXPECT_NO_THROW(loader->connect());
    EXPECT_EQ(chip->baudrate(), 921600);
}

using Connect = ChipFixture;

TEST_F(Connect, SilentFirstAttemptIsForgotten) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence));
    loader->connect();
    EXPECT_EQ(chip->bootloader_starts(), 2);
    EXPECT_EQ(count_of(trace(), sync_sent), 2);
    EXPECT_EQ(count_of(trace(), "recv Packed Value"), 1);
    EXPECT_TRUE(loader->ser().is_open());
}

TEST_F(Connect, NonZeroStatusCountsAsConnected) {
    chip->add_fault(status_on(CMD_SYNC, 0x33));
    loader->connect();
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
}

TEST_F(Connect, NoChipAnswerEndsAfterThreeAttempts) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    EXPECT_EQ(connect_error(*loader), "Connect failed: Read response header timeout");
    EXPECT_EQ(chip->bootloader_starts(), 3);
    EXPECT_EQ(chip->received_commands(), QVector<int>(3, CMD_SYNC));
    EXPECT_EQ(count_of(trace(), sync_sent), 3);
    EXPECT_FALSE(loader->ser().is_open());
    // Each attempt: 0.2 s of reset, the 5 s header timeout, 0.05 s of pause (virtual time).
    EXPECT_EQ(chip->virtual_time_ms(), 3 * (200 + 5000 + 50));
}

TEST_F(Connect, CrcFailureOnEveryAttemptNamesTheLastError) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::bad_crc, 0, FOREVER));
    EXPECT_EQ(connect_error(*loader), "Connect failed: Response crc error");
    EXPECT_EQ(count_of(trace(), "recv Packed Value"), 3); // traced before the CRC test
    EXPECT_FALSE(loader->ser().is_open());
}

// Without a reset the other rates are probed too; where no chip listens nothing answers, and the
// spoilt answers at the first rate are what the failure names.
TEST_F(Connect, CrcFailureOnEveryAttemptWithoutResetNamesTheCrcError) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::bad_crc, 0, FOREVER));
    EXPECT_EQ(connect_error(*loader, KelvoLoader::ResetBefore::none),
              "Connect failed: Response crc error");
    EXPECT_FALSE(loader->ser().is_open());
}

TEST_F(Connect, LastAttemptsErrorIsTheOneReported) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::bad_crc, 0, 2));
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::wrong_start));
    EXPECT_EQ(connect_error(*loader), "Connect failed: Wrong response packet");
}

TEST_F(Connect, PartialAnswerIsRetriedLikeAnyProtocolError) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::partial_frame));
    loader->connect();
    EXPECT_EQ(chip->received_commands(), QVector<int>(2, CMD_SYNC));
}

TEST_F(Connect, RetryCountIsHonoured) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    EXPECT_THROW(loader->connect(1), CmdException);
    EXPECT_EQ(chip->received_commands().size(), 1);
}

TEST_F(Connect, SerialErrorDuringResetIsNotRetried) {
    chip->refuse_modem_lines(true); // as a pseudo-terminal does
    try {
        loader->connect();
        ADD_FAILURE();
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "Inappropriate ioctl for device");
    }
    EXPECT_TRUE(chip->received_commands().isEmpty());
    EXPECT_TRUE(loader->ser().is_open()); // connect closes the port only after its attempts
}

TEST_F(Connect, PortVanishingIsNotRetried) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence));
    chip->vanish_after_frames(1);
    try {
        loader->connect();
        ADD_FAILURE();
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "Input/output error");
    }
    EXPECT_EQ(chip->received_commands().size(), 1);
}

TEST_F(Connect, LateAnswerOfAFailedAttemptIsDiscarded) {
    // The first sync is answered only after its read timed out; the second attempt must not take
    // that stale frame for its own answer.
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::late_answer));
    chip->add_fault(status_on(CMD_SYNC, 0x44, 1));
    loader->connect();
    EXPECT_EQ(count_of(trace(), "recv Packed Value"), 1);
    EXPECT_EQ(count_of(trace(), "recv Packed Value : b'" + frame(0x44).toHex().toStdString()), 1);
}

TEST_F(Connect, WithoutResetSyncsOnAPortThatRefusesTheModemLines) {
    chip->refuse_modem_lines(true); // a strapped board behind an adapter without DTR/RTS wiring
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence));
    loader->connect(bootloader::DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
    EXPECT_TRUE(chip->line_events().isEmpty());
    EXPECT_EQ(chip->received_commands(), QVector<int>(2, CMD_SYNC)); // retried without a reset
    EXPECT_EQ(chip->bootloader_starts(), 0);
}

TEST_F(Connect, WithoutResetFailsWithTheSameTextAfterEveryAttempt) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    try {
        loader->connect(bootloader::DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
        ADD_FAILURE();
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Connect failed: Read response header timeout");
    }
    EXPECT_EQ(chip->received_commands(), QVector<int>(3, CMD_SYNC));
    EXPECT_TRUE(chip->line_events().isEmpty());
    EXPECT_FALSE(loader->ser().is_open());
}

TEST_F(Connect, SerialErrorDuringTheSyncEndsItAtOnce) {
    // One failed read of the adapter; the next attempt would succeed, so a connect that retried
    // it would return normally.
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::port_error));
    try {
        loader->connect();
        ADD_FAILURE() << "connect retried a serial error";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "Input/output error");
    }
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
    EXPECT_EQ(chip->bootloader_starts(), 1);
    EXPECT_TRUE(loader->ser().is_open()); // connect closes the port only after its attempts
    EXPECT_EQ(count_of(trace(), "recv Packed Value"), 0);
}

// What the host did to its port, as "<action>@<virtual ms>", from the chip's record.
QStringList port_story(const SimulatedChip& chip) {
    QStringList out;
    for (const PortAction& a : chip.port_actions()) {
        static const char* const names[] = {"dtr",   "rts",  "discard_input", "discard_output",
                                            "write", "rate", "close"};
        QString name = QString::fromLatin1(names[a.kind]);
        if (a.kind == PortAction::dtr || a.kind == PortAction::rts)
            name += a.value ? QStringLiteral("+") : QStringLiteral("-");
        out << name + QStringLiteral("@") + QString::number(a.at_us / 1000.0);
    }
    return out;
}

TEST_F(Connect, EachAttemptResetsDiscardsBothWaysThenSyncsAndPausesAfterAFailure) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    EXPECT_THROW(loader->connect(), CmdException);
    // Attempt k starts at k x 5250 ms: 200 ms of reset, the 5 s header timeout, then the 50 ms
    // pause before the next attempt (and before giving up).
    QStringList expected;
    for (int k = 0; k < 3; ++k) {
        const std::pair<const char*, int> steps[] = {{"dtr+", 0},
                                                     {"rts+", 0},
                                                     {"rts-", 100},
                                                     {"dtr-", 200},
                                                     {"discard_input", 200},
                                                     {"discard_output", 200},
                                                     {"discard_input", 200},
                                                     {"write", 200}};
        for (const auto& [name, at] : steps)
            expected << QString::fromLatin1(name) + QStringLiteral("@") +
                            QString::number(k * 5250.0 + at);
    }
    expected << QStringLiteral("close@15750");
    EXPECT_EQ(port_story(*chip), expected);
}

TEST_F(Connect, NoPauseAfterASuccessfulAttempt) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::bad_crc));
    loader->connect();
    const QVector<PortAction> actions = chip->port_actions();
    ASSERT_FALSE(actions.isEmpty());
    // The second attempt's reset starts 50 ms after the first answer was in; the second answer
    // ends the procedure at once.
    const auto answer = std::chrono::microseconds(2 * ((90 * 1000000 + 921599) / 921600));
    EXPECT_EQ(std::chrono::microseconds(actions[8].at_us),
              std::chrono::milliseconds(200) + answer + std::chrono::milliseconds(50));
    EXPECT_EQ(actions[8].kind, PortAction::dtr);
    EXPECT_EQ(chip->virtual_time(), std::chrono::microseconds(actions[8].at_us) +
                                        std::chrono::milliseconds(200) + answer);
}

// A board whose boot pin is strapped is never reset: its chip listens at whatever rate the last
// session left it at.
class StrandedChip : public ChipFixture {
protected:
    // Someone else's session switched the chip to `baud` and closed the port without switching
    // back. The chip's log starts after it.
    void leave_chip_at(int baud) {
        loader->connect(DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
        loader->set_baudrate(baud);
        loader.reset();
        chip->clear_log();
        loader = std::make_unique<KelvoLoader>(
            chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
    }
    // The rates the host wrote at, in order.
    QVector<int> rates_written() const {
        QVector<int> out;
        for (const WireRecord& r : chip->wire_log())
            out << r.host_baud;
        return out;
    }
};

TEST_F(StrandedChip, WithoutResetEveryOtherRateIsTriedOnceUntilTheChipAnswers) {
    for (const int left_at : {115200, 460800, 1500000}) {
        SCOPED_TRACE(left_at);
        leave_chip_at(left_at);
        loader->connect(DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
        EXPECT_EQ(loader->link_rate(), left_at);
        QVector<int> expected(DEFAULT_CONNECT_TRIES, DEFAULT_BAUD);
        for (const int rate : OFFERED_RATES) {
            if (rate == DEFAULT_BAUD)
                continue;
            expected << rate;
            if (rate == left_at)
                break;
        }
        EXPECT_EQ(rates_written(), expected);
        EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC}); // only the last was heard
        EXPECT_TRUE(chip->line_events().isEmpty());
        // Found there, it is put back where the next connect looks first.
        loader->return_to_first_rate();
        EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
        EXPECT_EQ(loader->link_rate(), DEFAULT_BAUD);
        EXPECT_NO_THROW(loader->sync());
    }
}

TEST_F(StrandedChip, WithoutResetAndNoAnswerAnywhereEveryRateCostsOneAttempt) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    EXPECT_EQ(
        [&] {
            try {
                loader->connect(DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
            } catch (const CmdException& e) {
                return std::string(e.what());
            }
            return std::string();
        }(),
        "Connect failed: Read response header timeout");
    EXPECT_EQ(rates_written(),
              (QVector<int>{921600, 921600, 921600, 115200, 230400, 460800, 1000000, 1500000}));
    // The retries at the first rate wait out the whole read timeout; the other rates are only
    // probed.
    EXPECT_EQ(chip->virtual_time_ms(),
              3 * (5000 + 50) + 5 * (KelvoLoader::SCAN_READ_TIMEOUT_MS + 50));
    EXPECT_EQ(loader->ser().read_timeout(), std::chrono::milliseconds(READ_TIMEOUT_MS));
    EXPECT_FALSE(loader->ser().is_open());
}

TEST_F(StrandedChip, WithTheResetOnlyTheFirstRateIsTried) {
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    EXPECT_THROW(loader->connect(), CmdException);
    EXPECT_EQ(rates_written(), QVector<int>(DEFAULT_CONNECT_TRIES, DEFAULT_BAUD));
}

// When the chip goes back to the first rate at the end of a session: only when it listens at
// another rate and has not been restarted since.
TEST_F(StrandedChip, ReturningToTheFirstRateSendsOnlyWhatIsNeeded) {
    const struct {
        const char* name;
        std::function<void(KelvoLoader&)> session;
        bool sends;
    } cases[] = {
        {"no switch", [](KelvoLoader&) {}, false},
        {"switched", [](KelvoLoader& l) { l.set_baudrate(460800); }, true},
        {"switched back by hand",
         [](KelvoLoader& l) {
             l.set_baudrate(460800);
             l.set_baudrate(DEFAULT_BAUD);
         },
         false},
        {"switched, then rebooted into the bootloader",
         [](KelvoLoader& l) {
             l.set_baudrate(1500000);
             l.reboot(1);
         },
         false},
        {"switched, then reset",
         [](KelvoLoader& l) {
             l.set_baudrate(230400);
             l.hw_reset(1);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loader.reset();
        chip = SimulatedChip::create(config()); // a fresh chip at the first rate
        loader = std::make_unique<KelvoLoader>(
            chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
        loader->connect();
        c.session(*loader);
        chip->clear_log();
        loader->return_to_first_rate();
        EXPECT_EQ(chip->received_commands(), c.sends ? QVector<int>{CMD_BAUDRATE} : QVector<int>{});
        if (c.sends) {
            EXPECT_EQ(chip->wire_log().value(0).bytes,
                      frame(CMD_BAUDRATE, le32({uint32_t(DEFAULT_BAUD)})));
        }
        EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
    }
}
