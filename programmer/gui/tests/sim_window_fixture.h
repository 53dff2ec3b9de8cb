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
    // Blocks the test until the job has arrived; false if it never does.
    bool wait_reached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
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
        auto seen = std::make_shared<int>(0);
        chip->set_request_hook([this, cmd, nth, seen](uint8_t code) {
            if (code == cmd && ++*seen == nth)
                gate.arrive_and_wait();
        });
    }

    int count_of(int cmd) const { return chip->received_commands().count(cmd); }

    std::shared_ptr<SimulatedChip> chip;
    std::unique_ptr<VirtualPortRegistration> registration;
    RequestGate gate;
};
