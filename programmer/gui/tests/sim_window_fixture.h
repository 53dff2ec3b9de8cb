#pragma once
// A window wired to a simulated chip on an in-process port, and a gate that holds a job at an
// exact request so a test can act while the job is in a known state.

#include "chipsim/SimulatedChip.h"
#include "window_fixture.h"

#include <condition_variable>
#include <mutex>

// Holds the job's thread at the request it is armed for, until released.
class RequestGate {
public:
    // Blocks the calling (job) thread until release(); tells waiters it has arrived.
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Blocks the test until the job has arrived or `slice` has passed; true once it has arrived.
    bool wait_reached(std::chrono::milliseconds slice) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, slice, [this] { return reached_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

class SimWindowFixture : public WindowFixture {
protected:
    static QString port_name() { return QStringLiteral("SIM-GUI"); }

    void SetUp() override {
        WindowFixture::SetUp();
        make_chip({});
    }
    void TearDown() override {
        gate.release(); // a held job must be able to finish before the window waits for it
        window.reset();
        const QStringList breaches = chip->breaches();
        EXPECT_TRUE(breaches.isEmpty()) << "the host breached the link's contract: "
                                        << breaches.join(QStringLiteral("; ")).toStdString();
        registration.reset();
        chip.reset();
        WindowFixture::TearDown();
    }

    void make_chip(SimulatedChipConfig config) {
        registration.reset();
        chip = SimulatedChip::create(std::move(config));
        registration = std::make_unique<VirtualPortRegistration>(port_name(), chip->opener());
    }

    // Opens the picker's list and picks the simulated chip, as a user would.
    static void pick_port(UartComboBox* picker) {
        open_picker(picker);
        picker->setCurrentIndex(picker->findText(port_name()));
        ASSERT_EQ(picker->currentText(), port_name());
    }

    // Holds the job when the chip receives the `nth` request with code `cmd` (1-based).
    void hold_at(uint8_t cmd, int nth) {
        held_at_ = QStringLiteral("request %1 of code %2").arg(nth).arg(cmd);
        auto seen = std::make_shared<int>(0);
        chip->set_request_hook([this, cmd, nth, seen](uint8_t code) {
            if (code == cmd && ++*seen == nth)
                gate.arrive_and_wait();
        });
    }

    // Waits until the job is held at the request hold_at() named. Fails at once, saying what it
    // waited for, when no job runs any more (it ended without sending that request).
    testing::AssertionResult job_held() {
        QElapsedTimer timer;
        timer.start();
        while (!gate.wait_reached(std::chrono::milliseconds(5))) {
            if (!job_running() && !gate.wait_reached(std::chrono::milliseconds(0)))
                return testing::AssertionFailure() << "the job ended before the chip received "
                                                   << held_at_.toStdString() << ": " << story();
            if (timer.elapsed() > REAL_TIME_BOUND_MS)
                return testing::AssertionFailure()
                       << "the chip never received " << held_at_.toStdString() << " within "
                       << REAL_TIME_BOUND_MS << " ms of real time: " << story();
        }
        return testing::AssertionSuccess();
    }

    // What the chip received and what the window reports, for failure messages.
    std::string story() const {
        QStringList codes;
        for (int code : chip->received_commands())
            codes << QString::number(code);
        QCoreApplication::processEvents(); // the job's last reports
        return "the chip received [" + codes.join(QStringLiteral(",")).toStdString() +
               "]; breaches [" + chip->breaches().join(QStringLiteral("; ")).toStdString() +
               "]; the window shows \"" + status().toStdString() + "\" / \"" + log().toStdString() +
               "\"";
    }

    int count_of(int cmd) const { return chip->received_commands().count(cmd); }

    std::shared_ptr<SimulatedChip> chip;
    std::unique_ptr<VirtualPortRegistration> registration;
    RequestGate gate;

private:
    QString held_at_;
};
