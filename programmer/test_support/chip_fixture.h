#pragma once
// A loader wired to a fresh simulated chip, with standard output captured so each test can look at
// the trace lines it produced.

#include "chipsim/SimulatedChip.h"
#include "kelvo_loader.h"

#include <gtest/gtest.h>
#include <string>

class ChipFixture : public testing::Test {
protected:
    void SetUp() override {
        chip = SimulatedChip::create(config());
        loader = std::make_unique<KelvoLoader>(chip->open(
            bootloader::DEFAULT_BAUD, std::chrono::milliseconds(bootloader::READ_TIMEOUT_MS)));
        testing::internal::CaptureStdout();
        capturing_ = true;
    }
    // Strict: a test that breaches the link's contract on purpose takes its breaches itself.
    void TearDown() override {
        trace();
        const QStringList breaches = chip->breaches();
        EXPECT_TRUE(breaches.isEmpty()) << "the host breached the link's contract: "
                                        << breaches.join(QStringLiteral("; ")).toStdString();
    }
    virtual SimulatedChipConfig config() { return {}; }

    // Everything written to standard output since SetUp (ends the capture).
    std::string trace() {
        if (capturing_) {
            trace_ = testing::internal::GetCapturedStdout();
            capturing_ = false;
        }
        return trace_;
    }
    // The request frames the chip understood, in order.
    QVector<QByteArray> understood_writes() const {
        QVector<QByteArray> out;
        for (const WireRecord& r : chip->wire_log())
            if (r.understood)
                out.push_back(r.bytes);
        return out;
    }

    std::shared_ptr<SimulatedChip> chip;
    std::unique_ptr<KelvoLoader> loader;

private:
    bool capturing_ = false;
    std::string trace_;
};

// Captures standard output while alive. Ending the capture in the destructor keeps a test that
// leaves early (an exception, a fatal assertion) from taking the next test's capture with it.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() { take(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string take() {
        if (active_) {
            text_ = testing::internal::GetCapturedStdout();
            active_ = false;
        }
        return text_;
    }

private:
    bool active_ = true;
    std::string text_;
};

inline int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}
