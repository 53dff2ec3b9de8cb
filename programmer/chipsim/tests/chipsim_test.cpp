// The simulated chip's own behaviour, and the serial facility's registry of in-process ports.

#include "chip_fixture.h"
#include "error_of.h"
#include "serial/PortFactory.h"
#include "wire.h"

using namespace bootloader;

using Chip = ChipFixture;

// Each flash write is ANDed into what the flash holds: f0 & 0f = 00, f0 & 3c = 30, ff & ff = ff
// and ff & 00 = 00, so the two writes leave 0030ff00. The fifth byte checked, still ff, shows that
// nothing past the four bytes was touched.
TEST_F(Chip, ProgrammingClearsBitsOnlyAndVerifyUsesTheCrcOfTheRange) {
    loader->erase(FLASH_BASE, 4);
    loader->flash(FLASH_BASE, hex("f0f0ffff"));
    loader->flash(FLASH_BASE, hex("0f3cff00"));
    EXPECT_EQ(chip->flash().left(5), hex("0030ff00ff"));
    EXPECT_NO_THROW(loader->verify(FLASH_BASE, 4, zlib_crc(hex("0030ff00"))));
    // One bit differs in the last byte of the expected data, so the CRC no longer matches and the
    // check must fail.
    EXPECT_EQ(error_of([&] { loader->verify(FLASH_BASE, 4, zlib_crc(hex("0030ff01"))); }),
              "Verify error");
}

// An erase wipes every whole erase unit its range touches, whatever the unit; a chip whose erased
// state is 0x00 erases to 0x00 and programs by setting bits.
TEST(ChipErase, WipesWholeUnitsToTheErasedState) {
    // A unit counts as touched even by one byte: offset 2047 with size 2 covers bytes 2047 and
    // 2048, the last of one 2048-byte unit and the first of the next, so 0 to 4096 is wiped.
    // Offset 5000 with size 100 lies inside the second 4096-byte unit. A size of 0 wipes nothing,
    // even at an offset inside a unit.
    const struct {
        uint32_t unit;
        uint8_t erased;
        uint32_t offset, size;         // the erase asked for, from the flash base
        uint32_t wiped_from, wiped_to; // what it wipes
    } cases[] = {
        {2048, 0xFF, 0, 1, 0, 2048},         {2048, 0xFF, 2047, 2, 0, 4096},
        {4096, 0xFF, 5000, 100, 4096, 8192}, {16384, 0xFF, 16384, 16384, 16384, 32768},
        {16384, 0xFF, 100, 0, 0, 0},         {2048, 0x00, 3000, 10, 2048, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " " << c.offset << "+" << c.size);
        SimulatedChipConfig config;
        config.erase_unit = c.unit;
        config.erased_value = c.erased;
        auto chip = SimulatedChip::create(config);
        // A new chip starts fully erased, in its own erased state rather than in a fixed 0xFF.
        EXPECT_EQ(chip->flash(), QByteArray(0x40000, static_cast<char>(c.erased)));
        QByteArray before(0x40000, '\0');
        // The mask keeps the XOR to the low seven bits, so the pattern runs through 0x00 to 0x7F
        // and never holds 0xFF: a byte wrongly wiped to 0xFF shows up wherever it is. For the 0x00
        // case only one byte in 128 already equals the erased state, so a misplaced wipe still
        // shows.
        for (int i = 0; i < before.size(); ++i)
            before[i] = static_cast<char>(0x5A ^ (i & 0x7F));
        chip->set_flash(before);
        StdoutCapture quiet;
        KelvoLoader loader(chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
        loader.erase(FLASH_BASE + c.offset, c.size);
        QByteArray expected = before;
        // The replacement is as long as the range it replaces, so the array keeps the flash's
        // size; for the row that wipes 0 to 0 this changes nothing.
        expected.replace(
            static_cast<int>(c.wiped_from), static_cast<int>(c.wiped_to - c.wiped_from),
            QByteArray(static_cast<int>(c.wiped_to - c.wiped_from), static_cast<char>(c.erased)));
        EXPECT_EQ(chip->flash(), expected);
    }
    // With 0x00 as the erased state, writes are ORed in: f0 | 0f = ff, f0 | 3c = fc, 00 | 00 = 00
    // and 00 | ff = ff. The fifth byte stays at the erased 00.
    SimulatedChipConfig zero;
    zero.erased_value = 0x00;
    auto chip = SimulatedChip::create(zero);
    StdoutCapture quiet;
    KelvoLoader loader(chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
    loader.flash(FLASH_BASE, hex("f0f00000"));
    loader.flash(FLASH_BASE, hex("0f3c00ff"));
    EXPECT_EQ(chip->flash().left(5), hex("fffc00ff00"));
}

// Neither 100 nor 3000 divides the 0x40000 bytes of flash into whole units, and 0x80000 is twice
// the whole flash. The erased value 0x0F mixes ones and zeros, while an erased byte is either all
// ones or all zeros. Both are refused when the chip is created, before any port exists.
TEST(ChipErase, RefusesAnEraseUnitOrErasedStateNoFlashHas) {
    for (const uint32_t unit : {0u, 100u, 3000u, 0x80000u}) {
        SimulatedChipConfig config;
        config.erase_unit = unit;
        EXPECT_THROW(SimulatedChip::create(config), std::invalid_argument) << unit;
    }
    SimulatedChipConfig config;
    config.erased_value = 0x0F;
    EXPECT_THROW(SimulatedChip::create(config), std::invalid_argument);
}

TEST_F(Chip, RefusesRangesOutsideFlashAndInconsistentRequests) {
    // One past the last flash byte. The cases below sit on either side of both limits: a range
    // that starts one byte early or ends one byte late is refused, and one that ends exactly here
    // is accepted.
    const uint32_t end = FLASH_BASE + chip->flash_size();
    EXPECT_EQ(error_of([&] { loader->erase(FLASH_BASE - 1, 2); }), "Erase error");
    EXPECT_EQ(error_of([&] { loader->erase(FLASH_BASE, chip->flash_size() + 1); }), "Erase error");
    EXPECT_EQ(error_of([&] { loader->flash(end - 1, hex("0000")); }), "Flash error");
    // The end of this range overflows 32 bits: 0xFFFFFFF0 + 0x20 wraps to 0x10. A check that
    // compared only the wrapped end with the flash's end would let it through.
    EXPECT_EQ(error_of([&] { loader->verify(0xFFFFFFF0, 0x20, 0); }), "Verify error");
    EXPECT_NO_THROW(loader->erase(FLASH_BASE, chip->flash_size()));
    EXPECT_NO_THROW(loader->flash(end - 2, hex("0000")));
    // A count that disagrees with the data is refused.
    loader->requeset(CMD_FLASH, le32({FLASH_BASE, 4}) + hex("00"));
    // The request is sent as a raw payload whose count word says 4 while a single data byte
    // follows; status 1 is the chip's refusal.
    EXPECT_EQ(loader->wait_response().status, 1);
}

TEST_F(Chip, OptionWordsStartAtTheDefaultsAndTestLockStaysSet) {
    EXPECT_EQ(loader->read_option0(), (OptionWord{0xFC07F545u, 0x00FC0FC0u}));
    EXPECT_EQ(loader->read_option1(), (OptionWord{0x0003F03Fu, 0x007EFC1Fu}));

    // The test lock is bit 0x40000000 of the second option word, so 0x00FC0FC0 reads back as
    // 0x40FC0FC0. Once it is set, a write whose second word lacks the bit is refused and neither
    // word changes; a write that keeps the bit, such as 0x40000002, replaces both words.
    chip->set_test_lock(true);
    EXPECT_EQ(loader->read_option0().second, 0x40FC0FC0u);
    EXPECT_EQ(error_of([&] { loader->write_option0(1, 0x00FC0FC0); }), "Write_option0 error");
    EXPECT_EQ(chip->option0(), (OptionWord{0xFC07F545u, 0x40FC0FC0u}));
    loader->write_option0(1, 0x40000002);
    EXPECT_EQ(chip->option0(), (OptionWord{1u, 0x40000002u}));
}

// A chip that has left the bootloader does not answer with an error, it stays silent, so the host
// sees a header timeout. That is how the test tells reboot(0) and jump from reboot(3), after which
// sync still works.
TEST_F(Chip, JumpAndRebootChooseWhatRunsNext) {
    loader->reboot(3);
    EXPECT_TRUE(chip->bootloader_running());
    EXPECT_NO_THROW(loader->sync());
    loader->reboot(0);
    EXPECT_FALSE(chip->bootloader_running());
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Read response header timeout");
    // Connecting brings the bootloader back after reboot(0); without it the jump would have nobody
    // to take it, and the last timeout would prove nothing about the jump.
    loader->connect();
    loader->jump(FLASH_BASE);
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Read response header timeout");
}

TEST_F(Chip, DropsLineNoiseAndFramesThatFailTheirChecks) {
    SerialPort& port = loader->ser();
    // The chip has to skip the three noise bytes and find the frame behind them. The noise is not
    // held against the host: the single breach found at the end is the damaged frame.
    port.write(hex("0055aa") + frame(CMD_SYNC)); // noise before a good frame
    EXPECT_EQ(port.read(9), frame(STATUS_OK));
    QByteArray bad = frame(CMD_SYNC);
    // One flipped bit is enough to fail the frame's checks. The chip then sends nothing at all, so
    // the read comes back empty, and the command does not appear among those received.
    bad[5] = static_cast<char>(bad[5] ^ 1);
    port.write(bad);
    EXPECT_EQ(port.read(9), QByteArray());
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
    // A correct host never sends such a frame: the chip names it.
    const QStringList breaches = chip->take_breaches();
    ASSERT_EQ(breaches.size(), 1);
    EXPECT_TRUE(breaches[0].contains(QString::fromLatin1(bad.toHex())))
        << breaches[0].toStdString();
}

TEST_F(Chip, RegistersOtpSerialNumberAndVersion) {
    EXPECT_EQ(loader->read_reg(CHIP_CFG_REGISTER), 1u);
    loader->write_reg(0x40001000, 0xCAFEF00D);
    EXPECT_EQ(loader->read_reg(0x40001000), 0xCAFEF00Du);
    // A register that was never written reads as 0, and the write to its neighbour four bytes
    // lower has not spilled into it.
    EXPECT_EQ(loader->read_reg(0x40001004), 0u);
    loader->write_otp(8, hex("12345678"));
    // The read starts two bytes before the written data, so it returns two unprogrammed ff bytes
    // and then the four written at offset 8.
    EXPECT_EQ(loader->read_otp(6, 6), hex("ffff12345678"));
    // The start is inside the OTP area, but 1020 + 8 = 1028 runs past its end, and the whole read
    // is refused instead of being shortened.
    EXPECT_EQ(error_of([&] { loader->read_otp(1020, 8); }), "Read_otp error");
    EXPECT_FALSE(loader->read_sn().isEmpty());
    EXPECT_NO_THROW(loader->read_version());
}

// The bus as CMD_RDREG/CMD_WRREG see it: flash words little-endian, nothing past this chip's flash,
// no word access off its boundary, no store into flash.
TEST_F(Chip, RegisterAccessReadsFlashWordsAndRefusesWhatTheBusWouldFault) {
    QByteArray content(int(chip->flash_size()), '\xFF');
    // The bytes 78 56 34 12 read as the word 0x12345678, lowest byte first. The second marker
    // fills the last four bytes, so that reading it proves the highest valid word address, size -
    // 4; the next word up is the first refused case below.
    content.replace(0x40, 4, hex("78563412"));
    content.replace(content.size() - 4, 4, hex("efbeadde"));
    chip->set_flash(content);
    EXPECT_EQ(loader->read_reg(FLASH_BASE + 0x40), 0x12345678u);
    EXPECT_EQ(loader->read_reg(FLASH_BASE + chip->flash_size() - 4), 0xDEADBEEFu);
    const struct {
        const char* what;
        std::function<void()> call;
        const char* error;
    } refused[] = {
        {"past the flash", [&] { loader->read_reg(FLASH_BASE + chip->flash_size()); },
         "Read_reg error"},
        {"far past the flash", [&] { loader->read_reg(0x0FFFFFFC); }, "Read_reg error"},
        {"unaligned flash read", [&] { loader->read_reg(FLASH_BASE + 2); }, "Read_reg error"},
        {"unaligned register read", [&] { loader->read_reg(CHIP_CFG_REGISTER + 1); },
         "Read_reg error"},
        {"store into flash", [&] { loader->write_reg(FLASH_BASE, 0); }, "Write_reg error"},
        {"unaligned store", [&] { loader->write_reg(0x40001002, 0); }, "Write_reg error"},
    };
    // Each call fails with the error of its own command, so a refused read and a refused store can
    // be told apart.
    for (const auto& r : refused)
        EXPECT_EQ(error_of(r.call), r.error) << r.what;
    // The refused store of 0 at the flash base would have shown here as cleared bytes.
    EXPECT_EQ(chip->flash(), content);
}

// A programmed OTP bit is a blown fuse: a write asking for any of them back is refused whole.
TEST_F(Chip, OtpRefusesToTurnAProgrammedZeroBackToOne) {
    // After this, offset 16 holds f0. The next write asks for f8 there, which would turn bit 0x08
    // from 0 back to 1, so it is refused although its other two bytes ask for nothing that is not
    // already there.
    loader->write_otp(16, hex("f0ff"));
    EXPECT_EQ(error_of([&] { loader->write_otp(15, hex("fff8ff")); }), "Write_otp error");
    EXPECT_EQ(loader->read_otp(15, 3), hex("fff0ff"));
    // Offset 17 goes from ff to 0f, which only clears bits. Repeating the write asks for no bit
    // back, so programming the same data twice is allowed.
    EXPECT_NO_THROW(loader->write_otp(16, hex("f00f"))); // clearing more bits is fine
    EXPECT_NO_THROW(loader->write_otp(16, hex("f00f"))); // and so is writing the same again
    EXPECT_EQ(loader->read_otp(16, 2), hex("f00f"));
}

// The fixture's loader already holds the chip's port, so a second open fails as a busy device
// does. Closing that port is enough to free the chip; the loader itself may live on.
TEST_F(Chip, AllowsOnePortAtATime) {
    EXPECT_EQ(error_of([&] { chip->open(921600, std::chrono::milliseconds(1)); }),
              "Device or resource busy");
    loader->ser().close();
    EXPECT_NO_THROW(chip->open(921600, std::chrono::milliseconds(1)));
}

// Every command whose request has a fixed size, with that size.
const std::pair<uint8_t, int> FIXED_REQUESTS[] = {
    {CMD_SYNC, 0},   {CMD_JUMP, 4},   {CMD_ERASE, 8},  {CMD_VERIFY, 12},  {CMD_RDOTP, 8},
    {CMD_WROPT0, 8}, {CMD_RDOPT0, 0}, {CMD_WROPT1, 8}, {CMD_RDOPT1, 0},   {CMD_REBOOT, 1},
    {CMD_SN, 0},     {CMD_WRREG, 8},  {CMD_RDREG, 4},  {CMD_BAUDRATE, 4}, {CMD_VERSION, 0},
};

TEST_F(Chip, FixedSizeRequestsOfAnyOtherLengthAreRefused) {
    for (const auto& [code, size] : FIXED_REQUESTS) {
        // One byte short, one byte over and one word over: for CMD_VERIFY, with its 12 bytes, that
        // is 11, 13 and 16. Commands without a payload have no shorter form, so their -1 is
        // skipped.
        for (int length : {size - 1, size + 1, size + 4}) {
            if (length < 0)
                continue;
            SCOPED_TRACE(testing::Message()
                         << "command " << int(code) << ", " << length << " payload bytes");
            // Valid words where there are any: only the length is wrong.
            QByteArray payload = le32({FLASH_BASE, 16, 0, 0}).left(length);
            payload.append(QByteArray(std::max(0, length - payload.size()), '\0'));
            loader->requeset(code, payload);
            const Response answer = loader->wait_response();
            EXPECT_EQ(answer.status, 1);
            EXPECT_TRUE(answer.payload.isEmpty());
        }
    }
    EXPECT_TRUE(chip->bootloader_running()); // no refused jump or reboot took effect
    // A CMD_BAUDRATE that was served by mistake would have moved the chip to another rate.
    EXPECT_EQ(chip->baudrate(), 921600);
    EXPECT_EQ(chip->flash(), QByteArray(int(chip->flash_size()), '\xFF'));
}

TEST_F(Chip, ExactSizeRequestsAreServed) {
    // The same table at the exact sizes: only CMD_JUMP and CMD_REBOOT 0 leave the bootloader, so
    // they come last.
    loader->requeset(CMD_SYNC);
    EXPECT_EQ(loader->wait_response().status, 0);
    EXPECT_NO_THROW(loader->erase(FLASH_BASE, 16));
    // This relies on the erase just before it: the expected CRC is that of 16 bytes of 0xFF.
    EXPECT_NO_THROW(loader->verify(FLASH_BASE, 16, zlib_crc(QByteArray(16, '\xFF'))));
    EXPECT_NO_THROW(loader->read_otp(0, 4));
    EXPECT_NO_THROW(loader->write_option1(1, 2));
    EXPECT_NO_THROW(loader->read_option1());
    EXPECT_NO_THROW(loader->write_option0(0xFC07F545, 0x00FC0FC0));
    EXPECT_NO_THROW(loader->read_option0());
    EXPECT_NO_THROW(loader->read_sn());
    EXPECT_NO_THROW(loader->write_reg(0x40000000, 1));
    EXPECT_NO_THROW(loader->read_reg(0x40000000));
    EXPECT_NO_THROW(loader->read_version());
    EXPECT_NO_THROW(loader->set_baudrate(921600));
    // Reboot mode 2 keeps the bootloader running, so the jump after it still finds a chip that
    // listens.
    EXPECT_NO_THROW(loader->reboot(2));
    EXPECT_NO_THROW(loader->jump(FLASH_BASE));
    EXPECT_FALSE(chip->bootloader_running());
}

TEST_F(Chip, AHostThatSwitchesBeforeTheRateAnswerArrivesLosesIt) {
    // The rate request is sent by hand so that the port can be switched at the wrong moment. The
    // chip answers at the old rate, 921600, and changes over afterwards; a port already at 115200
    // can't receive that answer, and the chip records a breach that names both rates.
    loader->requeset(CMD_BAUDRATE, le32({115200}));
    loader->ser().set_baudrate(115200); // too early: the answer is still on the line
    try {
        loader->wait_response();
        ADD_FAILURE() << "the answer sent at 921600 baud reached a port at 115200";
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Read response header timeout");
    }
    const QStringList breaches = chip->take_breaches();
    ASSERT_EQ(breaches.size(), 1);
    EXPECT_TRUE(breaches[0].contains(QStringLiteral("at 921600 baud arrived while the host's port "
                                                    "was at 115200 baud")))
        << breaches[0].toStdString();
    // Host and chip are at the same rate now: the next exchange works.
    EXPECT_EQ(chip->baudrate(), 115200);
    EXPECT_NO_THROW(loader->sync());
}

// The order that works: read the answer while the port is still at the old rate, and only then
// switch the port.
TEST_F(Chip, RateAnswerReadFirstThenSwitchKeepsTheLink) {
    loader->requeset(CMD_BAUDRATE, le32({115200}));
    EXPECT_EQ(loader->wait_response().status, 0);
    loader->ser().set_baudrate(115200);
    EXPECT_NO_THROW(loader->sync());
}

// Sending early is a breach by the host but not a reason to drop the request: both answers arrive,
// 9 bytes each, and the breach is recorded once, for the second frame.
TEST_F(Chip, ARequestBeforeThePreviousAnswerWasReadIsABreach) {
    SerialPort& port = loader->ser();
    port.write(frame(CMD_SYNC));
    port.write(frame(CMD_SYNC));
    EXPECT_EQ(port.read(18), frame(STATUS_OK) + frame(STATUS_OK)); // the chip answers both
    const QStringList breaches = chip->take_breaches();
    ASSERT_EQ(breaches.size(), 1);
    EXPECT_TRUE(breaches[0].contains(QStringLiteral("before the answer to the previous one")));
}

TEST_F(Chip, ClosedPortFailsEveryOperationWithTheFacilitysText) {
    SerialPort& port = loader->ser();
    port.write(frame(CMD_SYNC));
    // Request and answer together need about 196 microseconds on the line at 921600 baud, so 10 ms
    // is ample. The unread answer matters: after the close, a read must fail and not hand out
    // bytes that were already waiting.
    port.wait_for(std::chrono::milliseconds(10)); // the answer is in the port's input
    port.close();
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"read", [&] { port.read(1); }},
        {"write", [&] { port.write(frame(CMD_SYNC)); }},
        {"discard_input", [&] { port.discard_input(); }},
        {"discard_output", [&] { port.discard_output(); }},
        {"set_dtr", [&] { port.set_dtr(true); }},
        {"set_rts", [&] { port.set_rts(false); }},
        {"set_baudrate", [&] { port.set_baudrate(115200); }},
    };
    for (const auto& [name, call] : operations)
        EXPECT_EQ(error_of(call), "Port is closed") << name;
    EXPECT_FALSE(port.is_open());
    // Closing a port that is already closed is harmless.
    EXPECT_NO_THROW(port.close());
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC}); // the write after close: none
}

TEST_F(Chip, RatesTheFacilityRefusesAreRefused) {
    SerialPort& port = loader->ser();
    for (int rate : {0, -1, -921600}) {
        EXPECT_EQ(error_of([&] { port.set_baudrate(rate); }), "Invalid baud rate value") << rate;
        // A refused rate leaves the port at the rate it had.
        EXPECT_EQ(port.baudrate(), 921600);
    }
    // The chip's one port must be free first, or open could fail because the chip is busy and not
    // because of the rate.
    loader->ser().close();
    for (int rate : {0, -115200})
        EXPECT_EQ(error_of([&] { chip->open(rate, std::chrono::milliseconds(10)); }),
                  "Invalid baud rate value")
            << rate;
    EXPECT_NO_THROW(chip->open(921600, std::chrono::milliseconds(10))); // the refusal held nothing
}

TEST_F(Chip, ClosedOrVanishedPortFailsEveryOperation) {
    // The chip serves one frame and then its port disappears, so the first sync succeeds and
    // whatever follows fails with an I/O error, the hardware reset included.
    chip->vanish_after_frames(1);
    loader->sync();
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Input/output error");
    EXPECT_EQ(error_of([&] { loader->hw_reset(1); }), "Input/output error");
    // With the fault cleared, the closed port is the only cause left for the last failure, and its
    // text differs from that of a vanished port.
    chip->clear_faults();
    loader->ser().close();
    EXPECT_EQ(error_of([&] { loader->sync(); }), "Port is closed");
}

// Line time of `bytes` at `baud` with 10 bits a byte, in whole microseconds rounded up.
std::chrono::microseconds line_us(int64_t bytes, int64_t baud) {
    // Adding baud - 1 before dividing rounds up: 9 bytes at 921600 baud take 97.66 microseconds
    // and count as 98. The 64-bit types are needed because the product for a 529-byte frame,
    // 5,290,000,000, does not fit in 32 bits.
    return std::chrono::microseconds((bytes * 10 * 1000000 + baud - 1) / baud);
}

using ChipTime = ChipFixture;

TEST_F(ChipTime, AnExchangeTakesBothFramesLineTimeAndTheChipsWork) {
    struct Case {
        const char* name;
        int baud;
        std::function<void(KelvoLoader&)> call;
        int request_bytes;
        int answer_bytes;
        std::chrono::microseconds chip_work;
    };
    const QByteArray chunk(512, '\x5A');
    // A 2048-byte page takes 10 ms to erase and a 512-byte chunk 2 ms to program, the latter in
    // proportion to its length: 128 bytes take 500 microseconds. A frame is 9 bytes plus its
    // payload, so a chunk with its address and count makes 9 + 8 + 512 = 529.
    const std::chrono::microseconds page_erase(10000), chunk_program(2000);
    const Case cases[] = {
        {"sync", 921600, [](KelvoLoader& l) { l.sync(); }, 9, 9, {}},
        {"register", 115200, [](KelvoLoader& l) { l.read_reg(CHIP_CFG_REGISTER); }, 13, 13, {}},
        {"one chunk", 115200, [&](KelvoLoader& l) { l.flash(FLASH_BASE, chunk); }, 529, 9,
         chunk_program},
        {"a quarter chunk", 115200, [&](KelvoLoader& l) { l.flash(FLASH_BASE, chunk.left(128)); },
         145, 9, chunk_program / 4},
        {"one page", 1500000, [](KelvoLoader& l) { l.erase(FLASH_BASE, 2048); }, 17, 9, page_erase},
        {"two pages", 1500000, [](KelvoLoader& l) { l.erase(FLASH_BASE + 2047, 2); }, 17, 9,
         2 * page_erase},
        {"nothing", 1500000, [](KelvoLoader& l) { l.erase(FLASH_BASE, 0); }, 17, 9, {}},
        {"whole flash", 921600, [](KelvoLoader& l) { l.erase(FLASH_BASE, 0x40000); }, 17, 9,
         128 * page_erase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rate change is an exchange of its own, so it has to be finished before the clock is
        // read.
        loader->set_baudrate(c.baud);
        const auto before = chip->virtual_time();
        c.call(*loader);
        // Each frame's line time is rounded up by itself. For one chunk at 115200 baud that gives
        // 45921 + 2000 + 782 = 48703 microseconds.
        EXPECT_EQ((chip->virtual_time() - before).count(),
                  (line_us(c.request_bytes, c.baud) + c.chip_work + line_us(c.answer_bytes, c.baud))
                      .count());
    }
}

// The chip reads the range before it knows whether the CRC matches: a refusal comes no sooner.
TEST_F(ChipTime, ARefusedCheckTakesAsLongAsOneThatMatches) {
    const QByteArray held(0x8000, '\xFF');
    const struct {
        uint32_t address;
        uint32_t size;
    } ranges[] = {{FLASH_BASE, 0x8000}, {FLASH_BASE + 0x800, 0x800}, {FLASH_BASE + 3, 1}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.size);
        // The flash is 0xFF throughout, so a CRC over the first bytes of held fits a range of that
        // size at any address.
        const uint32_t crc = zlib_crc(held.left(static_cast<int>(r.size)));
        const auto time_of = [&](uint32_t asked) {
            const QVector<ChipReply> replies =
                chip->serve(frame(CMD_VERIFY, le32({r.address, r.size, asked})), 921600);
            EXPECT_EQ(replies.size(), 1);
            // value(0) gives a default reply if there was none, so a missing answer fails the
            // check above without an out-of-range access.
            return replies.value(0).ready;
        };
        const auto matching = time_of(crc);
        const auto refused = time_of(crc ^ 1u);
        EXPECT_EQ(refused, matching);
        // Checking takes 125 microseconds per 1024 bytes, rounded up: 4000 for 0x8000 bytes, 250
        // for 0x800 and 1 for a single byte. With 228 for the 21-byte request and 98 for the
        // answer, the first range comes to 4326.
        EXPECT_EQ(matching, line_us(21, 921600) + line_us(9, 921600) +
                                std::chrono::microseconds((r.size * 125 + 1023) / 1024));
    }
}

TEST_F(ChipTime, AChipSlowerThanTheReadTimeoutTimesOut) {
    chip.reset();
    SimulatedChipConfig config;
    config.timing.erase_per_unit = std::chrono::milliseconds(40); // 128 pages: 5.12 s
    chip = SimulatedChip::create(config);
    // The old loader still holds its port on the previous chip while this one is opened; as the
    // lock is per chip, the two don't collide.
    loader = std::make_unique<KelvoLoader>(chip->open(921600, std::chrono::milliseconds(5000)));
    try {
        loader->erase(FLASH_BASE, 0x40000);
        ADD_FAILURE() << "an answer after 5.12 s reached a read that waits 5 s";
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Read response header timeout");
    }
    EXPECT_EQ(chip->virtual_time(), std::chrono::seconds(5)); // the read waited its timeout
    EXPECT_EQ(chip->flash(), QByteArray(0x40000, '\xFF'));    // the chip did erase, only too slowly
}

// Instant timing removes the line time as well as the chip's work: two full exchanges leave the
// clock at 0.
TEST_F(ChipTime, InstantTimingTakesNoTime) {
    chip.reset();
    SimulatedChipConfig config;
    config.timing = ChipTiming::instant();
    chip = SimulatedChip::create(config);
    loader = std::make_unique<KelvoLoader>(chip->open(921600, std::chrono::milliseconds(5000)));
    loader->erase(FLASH_BASE, 0x40000);
    loader->flash(FLASH_BASE, QByteArray(512, '\0'));
    EXPECT_EQ(chip->virtual_time().count(), 0);
}

TEST(ChipServe, AnswersWithTheTimeTheLineAndTheChipTake) {
    auto chip = SimulatedChip::create();
    // A request split over two writes is answered once it is complete.
    const QByteArray erase = frame(CMD_ERASE, le32({FLASH_BASE, 4096}));
    // Only 5 of the frame's 17 bytes have arrived, so the chip keeps them and answers nothing yet.
    EXPECT_TRUE(chip->serve(erase.left(5), 921600).isEmpty());
    const QVector<ChipReply> replies = chip->serve(erase.mid(5), 921600);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].bytes, frame(STATUS_OK));
    EXPECT_EQ(replies[0].baud, 921600);
    EXPECT_FALSE(replies[0].late);
    // Counted from the second write: its 12 bytes, two pages, the 9-byte answer.
    EXPECT_EQ(replies[0].ready,
              line_us(12, 921600) + std::chrono::milliseconds(20) + line_us(9, 921600));

    // The rate answer travels at the old rate; afterwards only the new rate is understood.
    const QVector<ChipReply> rate = chip->serve(frame(CMD_BAUDRATE, le32({115200})), 921600);
    ASSERT_EQ(rate.size(), 1);
    EXPECT_EQ(rate[0].baud, 921600);
    // A frame at the old rate is lost without an answer, and it leaves nothing behind that would
    // spoil the next one, sent at 115200.
    EXPECT_TRUE(chip->serve(frame(CMD_SYNC), 921600).isEmpty());
    const QVector<ChipReply> sync = chip->serve(frame(CMD_SYNC), 115200);
    ASSERT_EQ(sync.size(), 1);
    EXPECT_EQ(sync[0].ready, 2 * line_us(9, 115200));
    EXPECT_EQ(chip->virtual_time().count(), 0); // serving takes no time of its own
}

TEST(PortFactory, RegisteredPortsAreListedAndOpenedByName) {
    auto chip = SimulatedChip::create();
    {
        // The name is listed for as long as this object lives. The loader is declared later in the
        // same block, so it is destroyed, and its port with it, before the name goes.
        VirtualPortRegistration registration(QStringLiteral("SIM-A"), chip->opener());
        EXPECT_TRUE(list_ports().contains(QStringLiteral("SIM-A")));
        // A name can be taken only once. The failed attempt must leave the first registration in
        // place, since the loader below still opens the port by that name.
        EXPECT_THROW(VirtualPortRegistration(QStringLiteral("SIM-A"), chip->opener()),
                     std::logic_error);
        StdoutCapture quiet;
        KelvoLoader loader(QStringLiteral("SIM-A"));
        loader.connect();
        EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_SYNC});
    }
    EXPECT_FALSE(list_ports().contains(QStringLiteral("SIM-A")));
}

TEST(PortFactory, UnknownPortFailsWithTheFacilitysError) {
    // A name that nobody registered is not a programming error like the duplicate above: it fails
    // as a SerialError, the same type a failed open gives a user.
    EXPECT_THROW(
        open_port(QStringLiteral("/nonexistent/ttyKELVO"), 921600, std::chrono::milliseconds(10)),
        SerialError);
}
