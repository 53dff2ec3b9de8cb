// The simulated chip's own behaviour, and the serial facility's registry of in-process ports.

#include "chip_fixture.h"
#include "serial/PortFactory.h"
#include "wire.h"

using namespace bootloader;

namespace {

// Returns an empty text when the call throws nothing, so comparing the result with a message also
// fails if the call succeeds. Exceptions not derived from std::exception pass through to the test
// framework.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

using Chip = ChipFixture;

TEST_F(Chip, ProgrammingClearsBitsOnlyAndVerifyUsesTheCrcOfTheRange) {
    loader->erase(FLASH_BASE, 4);
    loader->flash(FLASH_BASE, hex("f0f0ffff"));
    // Programming ANDs the new bytes into the old ones: f0 & 0f = 00, f0 & 3c = 30, ff & ff = ff,
    // ff & 00 = 00. The fifth byte compared below lies just past the write and must still read ff.
    loader->flash(FLASH_BASE, hex("0f3cff00"));
    EXPECT_EQ(chip->flash().left(5), hex("0030ff00ff"));
    EXPECT_NO_THROW(loader->verify(FLASH_BASE, 4, zlib_crc(hex("0030ff00"))));
    // One bit off in the last byte gives another CRC, so verify has to refuse it.
    EXPECT_EQ(error_of([&] { loader->verify(FLASH_BASE, 4, zlib_crc(hex("0030ff01"))); }),
              "Verify error");
}

TEST_F(Chip, RefusesRangesOutsideFlashAndInconsistentRequests) {
    // First address past the flash. A two-byte write at end - 1 would spill over by one byte,
    // while the one at end - 2 below fits exactly.
    const uint32_t end = FLASH_BASE + chip->flash_size();
    EXPECT_EQ(error_of([&] { loader->erase(FLASH_BASE - 1, 2); }), "Erase error");
    EXPECT_EQ(error_of([&] { loader->erase(FLASH_BASE, chip->flash_size() + 1); }), "Erase error");
    EXPECT_EQ(error_of([&] { loader->flash(end - 1, hex("0000")); }), "Flash error");
    // In 32 bits this range wraps: 0xFFFFFFF0 + 0x20 = 0x10. A bounds check on the wrapped sum
    // alone would see a small end address.
    EXPECT_EQ(error_of([&] { loader->verify(0xFFFFFFF0, 0x20, 0); }), "Verify error");
    EXPECT_NO_THROW(loader->erase(FLASH_BASE, chip->flash_size()));
    EXPECT_NO_THROW(loader->flash(end - 2, hex("0000")));
    // A count that disagrees with the data is refused.
    loader->requeset(CMD_FLASH, le32({FLASH_BASE, 4}) + hex("00"));
    // The raw request announced 4 bytes and carried 1. Its answer is read by hand here, so the
    // refusal shows as status 1 rather than as an exception.
    EXPECT_EQ(loader->wait_response().status, 1);
}

TEST_F(Chip, OptionWordsStartAtTheDefaultsAndTestLockStaysSet) {
    EXPECT_EQ(loader->read_option0(), (OptionWord{0xFC07F545u, 0x00FC0FC0u}));
    EXPECT_EQ(loader->read_option1(), (OptionWord{0x0003F03Fu, 0x007EFC1Fu}));

    chip->set_test_lock(true);
    // The lock shows as bit 30 of the second word: 0x00FC0FC0 | 0x40000000 = 0x40FC0FC0.
    EXPECT_EQ(loader->read_option0().second, 0x40FC0FC0u);
    EXPECT_EQ(error_of([&] { loader->write_option0(1, 0x00FC0FC0); }), "Write_option0 error");
    // The refused write had that bit clear. Neither word may change, not even the first, which was
    // to become 1.
    EXPECT_EQ(chip->option0(), (OptionWord{0xFC07F545u, 0x40FC0FC0u}));
    loader->write_option0(1, 0x40000002);
    EXPECT_EQ(chip->option0(), (OptionWord{1u, 0x40000002u}));
}

TEST_F(Chip, JumpAndRebootChooseWhatRunsNext) {
    loader->reboot(3);
    EXPECT_TRUE(chip->bootloader_running());
    EXPECT_NO_THROW(loader->sync());
    loader->reboot(0);
    EXPECT_FALSE(chip->bootloader_running());
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Read response header timeout");
    // The bootloader has to be running again before the jump, or the timeout after it would prove
    // nothing.
    loader->connect();
    loader->jump(FLASH_BASE);
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Read response header timeout");
}

TEST_F(Chip, DropsLineNoiseAndFramesThatFailTheirChecks) {
    SerialPort& port = loader->ser();
    port.write(hex("0055aa") + frame(CMD_SYNC)); // noise before a good frame
    // An empty frame is 9 bytes: start, code, two of length, four of CRC, end.
    EXPECT_EQ(port.read(9), frame(STATUS_OK));
    QByteArray bad = frame(CMD_SYNC);
    // Byte 5 is the second CRC byte, so code, length and both frame marks stay valid and only the
    // checksum is wrong.
    bad[5] = static_cast<char>(bad[5] ^ 1);
    port.write(bad);
    EXPECT_EQ(port.read(9), QByteArray());
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
}

TEST_F(Chip, RegistersOtpSerialNumberAndVersion) {
    EXPECT_EQ(loader->read_reg(CHIP_CFG_REGISTER), 1u);
    loader->write_reg(0x40001000, 0xCAFEF00D);
    EXPECT_EQ(loader->read_reg(0x40001000), 0xCAFEF00Du);
    EXPECT_EQ(loader->read_reg(0x40001004), 0u);
    loader->write_otp(8, hex("12345678"));
    // Bytes 6 and 7 were never written and read as ff; the written data begins at 8.
    EXPECT_EQ(loader->read_otp(6, 6), hex("ffff12345678"));
    EXPECT_EQ(error_of([&] { loader->read_otp(1020, 8); }), "Read_otp error");
    EXPECT_FALSE(loader->read_sn().isEmpty());
    EXPECT_NO_THROW(loader->read_version());
}

TEST_F(Chip, AllowsOnePortAtATime) {
    // The fixture's loader still holds the port, so a second open is refused until that one
    // closes.
    EXPECT_EQ(error_of([&] { chip->open(921600, std::chrono::milliseconds(1)); }),
              "Device or resource busy");
    loader->ser().close();
    EXPECT_NO_THROW(chip->open(921600, std::chrono::milliseconds(1)));
}

TEST_F(Chip, ClosedOrVanishedPortFailsEveryOperation) {
    chip->vanish_after_frames(1);
    loader->sync();
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Input/output error");
    EXPECT_EQ(error_of([&] { loader->hw_reset(1); }), "Input/output error");
    // With the fault cleared, the next error can only come from the port having been closed.
    chip->clear_faults();
    loader->ser().close();
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Port is closed");
}

TEST(PortFactory, RegisteredPortsAreListedAndOpenedByName) {
    auto chip = SimulatedChip::create();
    {
        // The name stays listed for the lifetime of this object, hence the inner scope and the
        // check after it. The refused duplicate must leave this entry usable, which the loader
        // then shows by connecting through it.
        VirtualPortRegistration registration(QStringLiteral("SIM-A"), chip->opener());
        EXPECT_TRUE(list_ports().contains(QStringLiteral("SIM-A")));
        EXPECT_THROW(VirtualPortRegistration(QStringLiteral("SIM-A"), chip->opener()),
                     std::logic_error);
        testing::internal::CaptureStdout();
        KelvoLoader loader(QStringLiteral("SIM-A"));
        loader.connect();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
    }
    EXPECT_FALSE(list_ports().contains(QStringLiteral("SIM-A")));
}

TEST(PortFactory, UnknownPortFailsWithTheFacilitysError) {
    EXPECT_THROW(
        open_port(QStringLiteral("/nonexistent/ttyKELVO"), 921600, std::chrono::milliseconds(10)),
        SerialError);
}
