// Two programs on one demo flash file: while this one holds the chip, kelvo-flash is refused as
// from a busy port (exit 4), and gets the chip once it is let go.

#include "chipsim/SimulatedChip.h"
#include "cli/exit_codes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the real binary as a second process against a flash file that this process also uses
// through its own simulated chip. The helper passes the file in the environment and returns exit
// code and standard error, with -1 standing for a timeout or an abnormal end. The test calls it
// once with the chip open and once after.
struct Finished {
    int code = -1;
    QString err;
};

Finished kelvo_flash_info(const QString& flash_file) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVO_SIMULATOR"), flash_file);
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVO_FLASH_BINARY),
            {QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("Simulator")});
    // A program that hangs is killed and reaped, so the test fails on code -1 instead of waiting
    // for ever.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(DemoChipBusy, ASecondProgramIsRefusedWhileTheFirstHoldsTheChip) {
    QTemporaryDir dir;
    const QString flash_file = dir.filePath(QStringLiteral("flash.bin"));
    SimulatedChipConfig config;
    config.flash_file = flash_file;
    config.serial_number.clear();
    const auto chip = SimulatedChip::create(config);
    {
        // Only the open connection is scoped to this block; the chip itself lives on. The second
        // run thus shows that closing the connection is enough to free it.
        const auto held = chip->open(921600, std::chrono::milliseconds(10));
        const Finished busy = kelvo_flash_info(flash_file);
        EXPECT_EQ(busy.code, exit_code::PORT_ERROR) << busy.err.toStdString();
        EXPECT_TRUE(busy.err.contains(QStringLiteral("the simulated chip is busy")))
            << busy.err.toStdString();
    }
    const Finished free = kelvo_flash_info(flash_file);
    EXPECT_EQ(free.code, exit_code::OK) << free.err.toStdString();
}

} // namespace
