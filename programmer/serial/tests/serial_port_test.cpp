// The real serial backend under the faults a desk brings: a window closing while the chip is
// silent, an adapter whose driver keeps settings beyond the program, an adapter pulled out.
// Each runs over a pseudo-terminal pair made by socat; the test's end is the peer.

#include "serial/QtSerialPort.h"
#include "serial/TtyLowLatency.h"
#include "serial/tests/socat_pty_pair.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// Far longer than the bound below: a read that is not abandoned does not end in time (and the
// failing test still ends, once this has run out).
constexpr std::chrono::milliseconds endless(std::chrono::seconds(30));
constexpr std::chrono::seconds bound(10);

using PseudoTerminalPair = SocatPtyPair;

// Runs `work` on a thread of its own and returns its future.
template <typename Work> auto on_thread(Work work) {
    return std::async(std::launch::async, std::move(work));
}

// What a blocking call on the port ended with.
std::string outcome_of(std::future<std::string>& done) {
    if (done.wait_for(bound) != std::future_status::ready)
        return "still blocked " + std::to_string(bound.count()) + " s after the cancel";
    return done.get();
}

using PortCall = void (*)(QtSerialPort&);

struct BlockingCall {
    const char* name;
    PortCall call;
};

// A readable test name in every listing; never the bytes of the call.
void PrintTo(const BlockingCall& c, std::ostream* os) {
    *os << c.name;
}

const BlockingCall blocking_calls[] = {
    {"read from a silent chip", [](QtSerialPort& port) { (void)port.read(4); }},
    {"wait between resets", [](QtSerialPort& port) { port.wait_for(endless); }},
};

class AbandonedPort : public PseudoTerminalPair,
                      public testing::WithParamInterface<BlockingCall> {};

TEST_P(AbandonedPort, GivesUpWhenTheTokenIsCancelledAndRefusesEverythingAfter) {
    auto token = std::make_shared<CancelToken>();
    QtSerialPort port(host_end, 921600, endless);
    port.watch(token);
    std::promise<void> started;
    auto done = on_thread([&]() -> std::string {
        started.set_value();
        try {
            GetParam().call(port);
            return "returned normally";
        } catch (const SerialError& e) {
            return e.what();
        }
    });
    started.get_future().wait();
    QThread::msleep(50); // let the call begin to wait; no timing is asserted
    token->cancel();
    EXPECT_EQ(outcome_of(done), SerialPort::CANCELLED_TEXT) << GetParam().name;

    // Nothing more reaches the line.
    EXPECT_THROW(port.write(QByteArrayLiteral("x")), SerialError);
    EXPECT_THROW(port.set_baudrate(115200), SerialError);
    EXPECT_THROW(port.discard_input(), SerialError);
    port.close();
    EXPECT_FALSE(port.is_open());
}

INSTANTIATE_TEST_SUITE_P(Calls, AbandonedPort, testing::ValuesIn(blocking_calls),
                         [](const testing::TestParamInfo<BlockingCall>& info) {
                             return info.index == 0 ? std::string("Read") : std::string("Wait");
                         });

TEST_F(PseudoTerminalPair, WithoutACancelAReadStillWaitsOutItsTimeout) {
    auto token = std::make_shared<CancelToken>();
    QtSerialPort port(host_end, 921600, std::chrono::milliseconds(120));
    port.watch(token);
    EXPECT_EQ(port.read(4), QByteArray()); // several slices, then the timeout: no error
}

TEST_F(PseudoTerminalPair, APortThatGoesAwayMidReadSaysSo) {
    QtSerialPort port(host_end, 921600, endless);
    auto done = on_thread([&]() -> std::string {
        try {
            (void)port.read(4);
            return "returned normally";
        } catch (const SerialError& e) {
            return e.what();
        }
    });
    QThread::msleep(50);
    socat.terminate(); // both pseudo-terminals go, as an adapter pulled out of its socket
    const std::string text = outcome_of(done);
    EXPECT_EQ(text, host_end.toStdString() + " " + QtSerialPort::GONE_TEXT);
}

// An adapter's driver that offers the low-latency setting and keeps it per device, beyond any one
// open: what it holds after the program closed the port is what the next program finds. It
// refuses descriptors it does not drive, as a driver refuses an ioctl on another device.
class AdapterDriver final : public TtyLowLatency {
public:
    explicit AdapterDriver(bool offers) : offers_(offers) {}
    bool get(int fd, bool& on) override {
        if (!offers_ || fd < 0)
            return false;
        on = setting_;
        return true;
    }
    bool set(int fd, bool on) override {
        if (!offers_ || fd < 0 || refuse_set)
            return false;
        ++writes;
        setting_ = on;
        return true;
    }
    void set_initial(bool on) { setting_ = on; }
    bool setting() const { return setting_; }

    bool refuse_set = false;
    int writes = 0;

private:
    bool offers_;
    bool setting_ = false;
};

struct LowLatencyCase {
    const char* name;
    bool offered;
    bool initially_on;
    bool refuse_set;
    bool on_while_open;
    int writes; // changes the program makes, over open and close
};

void PrintTo(const LowLatencyCase& c, std::ostream* os) {
    *os << c.name;
}

const LowLatencyCase low_latency_cases[] = {
    {"OffIsTurnedOnThenBack", true, false, false, true, 2},
    {"AlreadyOnIsLeftAlone", true, true, false, true, 0},
    {"RefusedChangeIsNotUndone", true, false, true, false, 0},
    {"NoSuchSetting", false, false, false, false, 0},
};

class LowLatency : public PseudoTerminalPair, public testing::WithParamInterface<LowLatencyCase> {};

TEST_P(LowLatency, TheDriverSettingIsPutBackAsFoundAtClose) {
    const LowLatencyCase& c = GetParam();
    for (bool explicit_close : {true, false}) {
        AdapterDriver driver(c.offered);
        driver.set_initial(c.initially_on);
        driver.refuse_set = c.refuse_set;
        {
            QtSerialPort port(host_end, 921600, std::chrono::milliseconds(50), driver);
            EXPECT_EQ(driver.setting(), c.on_while_open) << c.name;
            if (explicit_close) {
                port.close();
                port.close(); // twice is harmless and changes nothing more
            }
        }
        EXPECT_EQ(driver.setting(), c.initially_on)
            << c.name << (explicit_close ? " after close()" : " after destruction");
        EXPECT_EQ(driver.writes, c.writes) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatency, testing::ValuesIn(low_latency_cases),
                         [](const testing::TestParamInfo<LowLatencyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
