// Ctrl-C in every phase of a run, against a chip on real time that stays silent where the signal
// lands: the wait for its answer is cut short instead of running out the read timeout (three
// times over, while connecting). Each case records the time from the signal to the end of the
// run; the bound asserted is one read timeout, far above the wait slice the run really takes.

#include "bootloader_protocol.h"
#include "cli/exit_codes.h"
#include "cli_fixture.h"

#include <QElapsedTimer>
#include <atomic>
#include <csignal>
#include <thread>

namespace {

using namespace bootloader;

const QString PORT = QStringLiteral("SIM-INTERRUPT");
constexpr int RESET_PHASE = 0; // no request: the signal lands while the reset pulse is held

struct PhaseCase {
    const char* name;
    int command; // the request the chip stays silent on, and at which the signal comes
    int skip;    // requests of that kind answered before it
    const char* error;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptPhase : public CliFixture, public testing::WithParamInterface<PhaseCase> {};

TEST_P(InterruptPhase, EndsWithinASliceAndSaysWhere) {
    const PhaseCase& c = GetParam();
    SimulatedChipConfig config;
    config.real_time = true;
    auto chip = add_chip(PORT, config);
    const QString image = file(QStringLiteral("app.bin"), pattern(1024, 3)) +
                          QStringLiteral("@0x08000000"); // two chunks

    QElapsedTimer since_signal;
    std::atomic<bool> signalled{false};
    const auto interrupt = [&] {
        since_signal.start();
        signalled.store(true);
        std::raise(SIGINT);
    };
    std::thread watcher;
    if (c.command == RESET_PHASE) {
        chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
        // The first line change is the reset pulse's start; its 0.1 s hold follows.
        watcher = std::thread([&] {
            while (chip->line_events().isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            interrupt();
        });
    } else {
        chip->add_fault(fault_on(c.command, ResponseFault::silence, c.skip, FOREVER));
        auto seen = std::make_shared<int>(0);
        chip->set_request_hook([&, seen](uint8_t cmd) {
            if (cmd == c.command && (*seen)++ == c.skip)
                interrupt();
        });
    }
    const CliRun r =
        run({QStringLiteral("write"), QStringLiteral("--json"), QStringLiteral("--baud"),
             QStringLiteral("460800"), QStringLiteral("--port"), PORT, image});
    const bool was_signalled = signalled.load(); // orders the timer's start before its reading
    const qint64 elapsed = was_signalled ? since_signal.elapsed() : -1;
    if (watcher.joinable())
        watcher.join();
    chip->set_request_hook(nullptr);

    ASSERT_TRUE(was_signalled) << r;
    RecordProperty("ms_from_signal_to_end", static_cast<int>(elapsed));
    std::printf("[ %s ] %lld ms from the signal to the end of the run\n", c.name,
                static_cast<long long>(elapsed));
    EXPECT_LT(elapsed, READ_TIMEOUT_MS) << r;
    EXPECT_EQ(r.code, exit_code::INTERRUPTED) << r;
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1) << r;
    EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(), QLatin1String(c.error)) << r;
    // The port is closed: the chip, answering again, takes a new connection at once.
    chip->clear_faults();
    const CliRun again = run({QStringLiteral("info"), QStringLiteral("--port"), PORT});
    EXPECT_EQ(again.code, exit_code::OK) << again;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, InterruptPhase,
    testing::Values(PhaseCase{"reset", RESET_PHASE, 0, "Interrupted while connecting"},
                    PhaseCase{"sync", CMD_SYNC, 0, "Interrupted while connecting"},
                    PhaseCase{"rate_switch", CMD_BAUDRATE, 0, "Interrupted while connecting"},
                    PhaseCase{"erase", CMD_ERASE, 0, "Interrupted"},
                    PhaseCase{"write", CMD_FLASH, 1, "Interrupted"},
                    PhaseCase{"verify", CMD_VERIFY, 0, "Interrupted"}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

} // namespace
