// Sockets that may be empty, against simulated chips and an SQLite database. In a gang a socket
// with no chip behind its adapter is said empty after the short presence probe: not a failed
// board, no record, no place in the yield, and the run says so in its summary and exit code. A
// station keeps its ports and flashes each board put in once, waits for it to leave, and records
// nothing for an empty socket; boards come and go by their port's registration (a board with its
// own adapter) or by the chip behind a socket's adapter.

#include "production_fixture.h"

#include "cli/exit_codes.h"
#include "kelvo_loader.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

using namespace bootloader;

namespace {

constexpr int PROBE_SYNCS = KelvoLoader::PROBE_SYNCS;

SimulatedChipConfig chip_with_serial(const QString& serial) {
    SimulatedChipConfig config;
    config.serial_number = serial.toLatin1();
    return config;
}

struct EmptySocketCase {
    const char* name;
    QStringList ports;
    QStringList empty; // no chip behind these adapters
    QString refusing;  // this board's chip refuses every CMD_FLASH
    int exit_code;
    const char* summary; // the line under the table
};

void PrintTo(const EmptySocketCase& c, std::ostream* os) {
    *os << c.name;
}

class SocketFixture : public ProductionFixture {
protected:
    SocketFixture() : ProductionFixture(9) {}
    // A socket's adapter with no chip behind it: the port opens, nothing ever answers.
    std::shared_ptr<SimulatedChip> adapter_without_chip(const QString& port) {
        auto chip = add_chip(port);
        chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
        return chip;
    }
    QVector<QJsonObject> records() {
        const CliRun r =
            run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
        EXPECT_EQ(r.code, 0) << r;
        return r.events(QStringLiteral("record"));
    }
    QJsonObject records_summary() {
        const CliRun r =
            run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
        const QVector<QJsonObject> s = r.events(QStringLiteral("records"));
        return s.isEmpty() ? QJsonObject() : s.last();
    }
};

class EmptySocket : public SocketFixture, public testing::WithParamInterface<EmptySocketCase> {};

TEST_P(EmptySocket, IsSaidEmptyAfterAShortProbeAndIsNoFailedBoardNorARecord) {
    const EmptySocketCase& c = GetParam();
    for (const QString& p : c.ports) {
        if (c.empty.contains(p))
            adapter_without_chip(p);
        else
            add_chip(p, chip_with_serial(QStringLiteral("KX-") + p));
    }
    if (!c.refusing.isEmpty())
        chips[c.refusing]->add_fault(status_on(CMD_FLASH, 1, 0, FOREVER));
    QStringList args{QStringLiteral("write"),    app,
                     QStringLiteral("--db"),     db,
                     QStringLiteral("--record"), QStringLiteral("--json")};
    for (const QString& p : c.ports)
        args << QStringLiteral("--port") << p;
    const CliRun r = run(args);
    EXPECT_EQ(r.code, c.exit_code) << r;

    // Each empty socket ends with `empty`, never `failed`; the summary says which.
    QStringList said_empty;
    for (const QJsonObject& e : r.events(QStringLiteral("empty")))
        said_empty << e.value(QStringLiteral("port")).toString();
    EXPECT_EQ(said_empty.size(), c.empty.size()) << r;
    for (const QString& p : c.empty)
        EXPECT_TRUE(said_empty.contains(p)) << r;
    for (const QJsonObject& e : r.events(QStringLiteral("failed")))
        EXPECT_FALSE(c.empty.contains(e.value(QStringLiteral("port")).toString())) << r;
    const QVector<QJsonObject> summary = r.events(QStringLiteral("summary"));
    ASSERT_EQ(summary.size(), 1) << r;
    EXPECT_EQ(summary[0].value(QStringLiteral("empty_sockets")).toInt(), c.empty.size());
    for (const QJsonValue& v : summary[0].value(QStringLiteral("boards")).toArray()) {
        const QJsonObject b = v.toObject();
        const bool empty = c.empty.contains(b.value(QStringLiteral("port")).toString());
        EXPECT_EQ(b.value(QStringLiteral("result")).toString() == QLatin1String("empty"), empty)
            << r;
    }

    // The probe's cost on the silent chip's own clock: one reset and a few short syncs, not
    // three full connects and a scan of the rates (16.5 s).
    for (const QString& p : c.empty) {
        EXPECT_LE(chips[p]->virtual_time_ms(), 2000) << p.toStdString();
        int resets = 0;
        for (const LineEvent& e : chips[p]->line_events())
            resets += e.line == LineEvent::rts && e.asserted ? 1 : 0;
        EXPECT_EQ(resets, 1) << p.toStdString();
    }

    // No record for an empty socket, and none in the yield; every board present has its own.
    const QVector<QJsonObject> recs = records();
    EXPECT_EQ(recs.size(), c.ports.size() - c.empty.size());
    for (const QJsonObject& rec : recs)
        EXPECT_FALSE(c.empty.contains(rec.value(QStringLiteral("port")).toString()));
    EXPECT_EQ(records_summary().value(QStringLiteral("boards")).toInt(),
              c.ports.size() - c.empty.size());

    // In text, under the table, what the exit code means.
    for (const QString& p : c.ports)
        if (!c.empty.contains(p))
            chips[p]->set_flash(QByteArray(static_cast<int>(chips[p]->flash_size()), '\xA5'));
    QStringList text_args = args;
    text_args.removeAll(QStringLiteral("--json"));
    const CliRun t = run(text_args);
    EXPECT_EQ(t.code, c.exit_code) << t;
    EXPECT_TRUE(t.out.contains(QLatin1String(c.summary) + QLatin1Char('\n'))) << t;
    for (const QString& p : c.empty)
        EXPECT_TRUE(t.err.contains(p + QStringLiteral(": empty: no chip answered the presence "
                                                      "probe\n")))
            << t;
}

INSTANTIATE_TEST_SUITE_P(
    Gang, EmptySocket,
    testing::Values(
        EmptySocketCase{"one_of_three",
                        {QStringLiteral("SIM-A"), QStringLiteral("SIM-B"), QStringLiteral("SIM-C")},
                        {QStringLiteral("SIM-B")},
                        {},
                        exit_code::EMPTY_SOCKET,
                        "1 of 3 sockets held no board: SIM-B; every board present succeeded, "
                        "exit code 10"},
        EmptySocketCase{"all_of_two",
                        {QStringLiteral("SIM-A"), QStringLiteral("SIM-B")},
                        {QStringLiteral("SIM-A"), QStringLiteral("SIM-B")},
                        {},
                        exit_code::EMPTY_SOCKET,
                        "2 of 2 sockets held no board: SIM-A, SIM-B; nothing was done, exit "
                        "code 10"},
        EmptySocketCase{"beside_a_failed_board",
                        {QStringLiteral("SIM-A"), QStringLiteral("SIM-B"), QStringLiteral("SIM-C")},
                        {QStringLiteral("SIM-B")},
                        QStringLiteral("SIM-C"),
                        exit_code::REFUSED,
                        "1 of 3 sockets held no board: SIM-B"}),
    [](const testing::TestParamInfo<EmptySocketCase>& info) { return info.param.name; });

// A socket whose board is put in and taken out by the test while the station runs on: the
// socket's adapter stays, and the chip behind it is swapped.
class SwappableSocket {
public:
    SwappableSocket() { empty_ = silent_chip(); }
    static std::shared_ptr<SimulatedChip> silent_chip() {
        auto chip = SimulatedChip::create();
        chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
        return chip;
    }
    PortOpener opener() {
        return [this](int baud, std::chrono::milliseconds timeout) {
            std::lock_guard<std::mutex> lock(mutex_);
            return (board_ ? board_ : empty_)->open(baud, timeout);
        };
    }
    void put(std::shared_ptr<SimulatedChip> board) {
        std::lock_guard<std::mutex> lock(mutex_);
        board_ = std::move(board);
    }
    void take_out() { put(nullptr); }
    std::shared_ptr<SimulatedChip> empty_adapter() const { return empty_; }

private:
    std::mutex mutex_;
    std::shared_ptr<SimulatedChip> empty_;
    std::shared_ptr<SimulatedChip> board_;
};

// What a chip is asked, noted on the host's thread as each request comes in (the chip's own
// logs are for reading once the run is over).
class Requests {
public:
    explicit Requests(std::shared_ptr<SimulatedChip> chip) : chip_(std::move(chip)) {
        chip_->set_request_hook([this](uint8_t command) {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_ << command;
        });
    }
    ~Requests() { chip_->set_request_hook(nullptr); }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    // Syncs since the last `command` (0 before any): after a board's work, the station's probes.
    int syncs_after_last(int command) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const int at = commands_.lastIndexOf(command);
        return at < 0 ? 0
                      : static_cast<int>(
                            std::count(commands_.begin() + at + 1, commands_.end(), CMD_SYNC));
    }
    int count(int command) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(commands_.count(command));
    }

private:
    const std::shared_ptr<SimulatedChip> chip_;
    mutable std::mutex mutex_;
    QVector<int> commands_;
};

// Waits until `done` holds, or gives up after a bound far above what it takes; false then.
template <typename Condition> bool wait_until(Condition done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QStringList states_of(const CliRun& r, const QString& port) {
    QStringList states;
    for (const QJsonObject& e : r.events(QStringLiteral("socket")))
        if (e.value(QStringLiteral("port")).toString() == port)
            states << e.value(QStringLiteral("state")).toString();
    return states;
}

} // namespace

using Station = SocketFixture;

TEST_F(Station, FlashesEachBoardPutInOnceWaitsForItToLeaveAndRecordsNoEmptySocket) {
    const QString a = QStringLiteral("SIM-A"); // a board with its own adapter: the port comes
                                               // and goes with it
    const QString b = QStringLiteral("SIM-B"); // an adapter in the fixture, boards behind it
    auto first = SimulatedChip::create(chip_with_serial(QStringLiteral("KX-FIRST")));
    auto second = SimulatedChip::create(chip_with_serial(QStringLiteral("KX-SECOND")));
    second->add_fault(status_on(CMD_FLASH, 1)); // a bad board
    auto third = SimulatedChip::create(chip_with_serial(QStringLiteral("KX-THIRD")));
    auto swapped_in = SimulatedChip::create(chip_with_serial(QStringLiteral("KX-SWAPPED")));
    SwappableSocket socket_b;
    Requests asked_first(first);
    Requests asked_second(second);
    Requests asked_third(third);
    Requests asked_swapped(swapped_in);
    Requests asked_empty_b(socket_b.empty_adapter());
    std::unique_ptr<VirtualPortRegistration> in_a =
        std::make_unique<VirtualPortRegistration>(a, first->opener());
    VirtualPortRegistration adapter_b(b, socket_b.opener());

    std::atomic<bool> scenario_ok{true};
    int verifies_first = -1; // CRC checks of a board once the station had done it
    int verifies_third = -1;
    std::thread scenario([&] {
        const auto step = [&](bool done) {
            if (!done)
                scenario_ok.store(false);
        };
        // The first board is flashed and recorded; the station then probes it until it leaves.
        step(wait_until([&] { return asked_first.syncs_after_last(CMD_VERIFY) >= 2; }));
        verifies_first = asked_first.count(CMD_VERIFY);
        in_a.reset();
        // Socket B was looked at and found empty; a bad board goes in, fails, comes out.
        // (Two looks begun: the first has ended and said so.)
        step(wait_until([&] { return asked_empty_b.count(CMD_SYNC) > PROBE_SYNCS; }));
        socket_b.put(second);
        step(wait_until([&] { return asked_second.syncs_after_last(CMD_FLASH) >= 2; }));
        // Swapped for another between two probes: the other chip answers, and is taken.
        socket_b.put(swapped_in);
        step(wait_until([&] { return asked_swapped.syncs_after_last(CMD_VERIFY) >= 2; }));
        socket_b.take_out();
        const int syncs = asked_empty_b.count(CMD_SYNC);
        step(wait_until([&] { return asked_empty_b.count(CMD_SYNC) > syncs + PROBE_SYNCS; }));
        // The third board goes into socket A and stays there: it is not taken twice.
        in_a = std::make_unique<VirtualPortRegistration>(a, third->opener());
        step(wait_until([&] { return asked_third.syncs_after_last(CMD_VERIFY) >= 1; }));
        verifies_third = asked_third.count(CMD_VERIFY);
        step(wait_until([&] { return asked_third.syncs_after_last(CMD_VERIFY) >= 4; }));
        std::raise(SIGINT);
    });
    const CliRun r =
        run({QStringLiteral("station"), app, QStringLiteral("--port"), a, QStringLiteral("--port"),
             b, QStringLiteral("--db"), db, QStringLiteral("--stamp"), QStringLiteral("0x0803FFF0"),
             QStringLiteral("--product"), QStringLiteral("KX-ST"), QStringLiteral("--serial-start"),
             QStringLiteral("500"), QStringLiteral("--json")});
    scenario.join();
    in_a.reset();
    ASSERT_TRUE(scenario_ok.load()) << r;

    // A failed board and no interrupted one: the worst latest result of a board.
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    // Each board taken once (one CRC check at the end of its write; the station's probes only
    // sync and ask for the serial number), the one left in its socket too.
    EXPECT_EQ(first->received_commands().count(CMD_VERIFY), verifies_first);
    EXPECT_EQ(third->received_commands().count(CMD_VERIFY), verifies_third);
    for (const auto& chip : {first, third})
        EXPECT_EQ(chip->flash().left(image.size()), image);
    EXPECT_EQ(second->received_commands().count(CMD_FLASH), 1);

    // The sockets' states as they changed (a socket with no port between two boards may pass
    // unseen, so it is left out of A's).
    QStringList seen_a = states_of(r, a);
    seen_a.removeAll(QStringLiteral("no_port"));
    EXPECT_EQ(seen_a, (QStringList{QStringLiteral("flashing"), QStringLiteral("ok"),
                                   QStringLiteral("flashing"), QStringLiteral("ok")}))
        << r;
    EXPECT_EQ(states_of(r, b), (QStringList{QStringLiteral("empty"), QStringLiteral("flashing"),
                                            QStringLiteral("failed"), QStringLiteral("flashing"),
                                            QStringLiteral("ok"), QStringLiteral("empty")}))
        << r;
    QMap<QString, QJsonObject> done_by_serial;
    for (const QJsonObject& e : r.events(QStringLiteral("socket"))) {
        const QString state = e.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("ok") || state == QLatin1String("failed")) {
            done_by_serial[e.value(QStringLiteral("serial")).toString()] = e;
            EXPECT_GE(e.value(QStringLiteral("seconds_from_answer")).toDouble(-1), 0.0);
            EXPECT_EQ(e.value(QStringLiteral("record")).toString(), QStringLiteral("database"));
        }
    }
    ASSERT_EQ(done_by_serial.keys(),
              (QStringList{QStringLiteral("KX-FIRST"), QStringLiteral("KX-SECOND"),
                           QStringLiteral("KX-SWAPPED"), QStringLiteral("KX-THIRD")}))
        << r;
    EXPECT_EQ(done_by_serial[QStringLiteral("KX-SECOND")].value(QStringLiteral("error")),
              QStringLiteral("Flash error"));
    const qint64 n1 =
        done_by_serial[QStringLiteral("KX-FIRST")].value(QStringLiteral("stamped_serial")).toInt();
    const qint64 n3 =
        done_by_serial[QStringLiteral("KX-THIRD")].value(QStringLiteral("stamped_serial")).toInt();
    EXPECT_GE(n1, 500);
    EXPECT_GE(n3, 500);
    EXPECT_NE(n1, n3);

    const QVector<QJsonObject> yields = r.events(QStringLiteral("yield"));
    ASSERT_EQ(yields.size(), 4) << r;
    EXPECT_EQ(yields.last().value(QStringLiteral("boards")).toInt(), 4);
    EXPECT_EQ(yields.last().value(QStringLiteral("passed")).toInt(), 3);
    const QVector<QJsonObject> stopped = r.events(QStringLiteral("station_stopped"));
    ASSERT_EQ(stopped.size(), 1) << r;
    EXPECT_EQ(stopped[0].value(QStringLiteral("exit_code")).toInt(), exit_code::REFUSED);

    // One record a board, none for a socket that was empty or for the Ctrl-C.
    const QVector<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 4) << r;
    QMap<QString, QString> port_of;
    for (const QJsonObject& rec : recs)
        port_of[rec.value(QStringLiteral("chip_serial")).toString()] =
            rec.value(QStringLiteral("port")).toString();
    EXPECT_EQ(port_of.value(QStringLiteral("KX-FIRST")), a);
    EXPECT_EQ(port_of.value(QStringLiteral("KX-SECOND")), b);
    EXPECT_EQ(port_of.value(QStringLiteral("KX-THIRD")), a);
    EXPECT_EQ(port_of.value(QStringLiteral("KX-SWAPPED")), b);
    EXPECT_EQ(swapped_in->flash().left(image.size()), image);
    for (const auto& chip : {first, second, third, swapped_in, socket_b.empty_adapter()})
        EXPECT_TRUE(chip->take_breaches().isEmpty());
}

// What a person at the station sees: on a pipe one line a change, on a terminal the table of the
// sockets redrawn in place under those lines, with the yield.
class StationText : public SocketFixture, public testing::WithParamInterface<bool> {};

TEST_P(StationText, SaysEachSocketsStateTheReasonOfAFailureAndTheYield) {
    const bool terminal = GetParam();
    columns = [] { return 100; };
    auto good = add_chip(QStringLiteral("SIM-A"), chip_with_serial(QStringLiteral("KX-GOOD")));
    auto bad = add_chip(QStringLiteral("SIM-B"), chip_with_serial(QStringLiteral("KX-BAD")));
    bad->add_fault(status_on(CMD_FLASH, 1, 0, FOREVER));
    Requests asked_good(good);
    Requests asked_bad(bad);
    std::atomic<bool> scenario_ok{true};
    std::thread scenario([&] {
        scenario_ok.store(wait_until([&] {
            return asked_good.syncs_after_last(CMD_VERIFY) >= 2 &&
                   asked_bad.syncs_after_last(CMD_FLASH) >= 2;
        }));
        std::raise(SIGINT);
    });
    const CliRun r =
        run({QStringLiteral("station"), app, QStringLiteral("--port"), QStringLiteral("SIM-A"),
             QStringLiteral("--port"), QStringLiteral("SIM-B")},
            terminal);
    scenario.join();
    ASSERT_TRUE(scenario_ok.load()) << r;
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    const QRegularExpression ok(
        QStringLiteral("SIM-A:? +OK KX-GOOD in \\d+\\.\\d\\d s; take the board out"));
    EXPECT_TRUE(ok.match(r.out).hasMatch()) << r;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("SIM-B: FAILED KX-BAD: Flash error in "
                                                  "\\d+\\.\\d\\d s; take the board out\\n"))
                    .match(r.err)
                    .hasMatch())
        << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("yield: 2 boards, 1 passed, 1 failed (50.0 %)")))
        << r;
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("station stopped; yield: 2 boards, 1 passed, 1 failed (50.0 %)\n")))
        << r;
    // The table: a row a socket, redrawn over itself.
    EXPECT_EQ(r.out.contains(QStringLiteral("\x1b[")), terminal) << r;
    if (terminal)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\r\\x1b\\[2KSIM-A  OK KX-GOOD in "))
                        .match(r.out)
                        .hasMatch())
            << r;
    else
        EXPECT_TRUE(r.out.contains(QStringLiteral("SIM-A: flashing\n"))) << r;
}

INSTANTIATE_TEST_SUITE_P(OnAPipeAndOnATerminal, StationText, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "terminal" : "pipe";
                         });
