// The download job checks its whole list before it erases: images past 32 bits, overlapping
// images and files that can't be read or parsed are refused before the port is opened, images
// outside the chip's flash right after connecting, before any erase.

#include "job_fixture.h"

using namespace bootloader;

namespace {

QStringList error(const QString& text) {
    return {QStringLiteral("error: ") + text};
}

using DownloadChecks = JobFixture;

TEST_F(DownloadChecks, ImagePast32BitsIsRefusedBeforeThePortIsOpened) {
    const QString path = image(QStringLiteral("top.bin"), 0x200);
    // Before the check the image was written from 0xFFFFFF00 on and then, wrapped, at address 0.
    EXPECT_EQ(run_download({{FLASH_BASE, image(QStringLiteral("ok.bin"), 16)}, {0xFFFFFF00, path}}),
              error(QStringLiteral("Address beyond 32 bits: 0x1000000FF, the last byte of ") +
                    path + QStringLiteral(" at 0xFFFFFF00")));
    EXPECT_TRUE(chip->wire_log().isEmpty());
    EXPECT_TRUE(chip->line_events().isEmpty()); // not even reset
    EXPECT_TRUE(port_free_at_last_signal);
}

TEST_F(DownloadChecks, ImageEndingAtTheTopOfTheAddressSpaceReachesTheChip) {
    // Within 32 bits, so it is the chip's flash that refuses it, after connecting.
    const QString path = image(QStringLiteral("top.bin"), 0x100);
    EXPECT_EQ(
        run_download({{0xFFFFFF00, path}}),
        error(path +
              QStringLiteral(" ends at 0xFFFFFFFF, beyond the flash (0x08000000 to 0x0803FFFF)")));
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_RDREG}));
}

struct FitCase {
    const char* name;
    uint32_t config_register;
    QVector<QPair<uint32_t, int>> images; // address, size
    int refused;                          // index of the image named, -1: all fit
    const char* end_address;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFit : public JobFixture, public testing::WithParamInterface<FitCase> {};

TEST_P(DownloadFit, RefusesAnImageOutsideFlashBeforeTheFirstErase) {
    const FitCase& c = GetParam();
    SimulatedChipConfig config;
    config.config_register = c.config_register;
    make_chip(config);
    const QByteArray before = QByteArray(static_cast<int>(chip->flash_size()), '\x11');
    chip->set_flash(before);
    FlashImageList list;
    for (int i = 0; i < c.images.size(); ++i) {
        list.push_back(
            {c.images[i].first, image(QStringLiteral("img%1.bin").arg(i), c.images[i].second, i)});
    }
    const QString flash_text = chip->flash_size() == 0x20000
                                   ? QStringLiteral("(0x08000000 to 0x0801FFFF)")
                                   : QStringLiteral("(0x08000000 to 0x0803FFFF)");
    const QStringList events = run_download(list);
    if (c.refused < 0) {
        EXPECT_EQ(events.last(), QStringLiteral("100"));
        return;
    }
    EXPECT_EQ(events, error(list[c.refused].path + QStringLiteral(" ends at ") +
                            QLatin1String(c.end_address) + QStringLiteral(", beyond the flash ") +
                            flash_text));
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_RDREG}));
    EXPECT_EQ(chip->flash(), before); // nothing erased, nothing rewritten
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFit,
    testing::Values(
        // Today's "Erase error" after connecting: 300 KB never fits 256 KiB.
        FitCase{"300_KB_on_256_KiB", 1, {{FLASH_BASE, 300000}}, 0, "0x080493DF"},
        FitCase{"second_image_past_the_end",
                0,
                {{FLASH_BASE, 1024}, {FLASH_BASE + 0x1FE00, 0x201}},
                1,
                "0x08020000"},
        FitCase{"fits_256_KiB_not_128_KiB", 4, {{FLASH_BASE + 0x20000, 16}}, 0, "0x0802000F"},
        FitCase{"the_whole_small_flash", 0, {{FLASH_BASE, 0x20000}}, -1, ""},
        FitCase{"the_whole_large_flash", 3, {{FLASH_BASE, 0x40000}}, -1, ""}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadChecks, ImageBelowFlashIsRefusedBeforeAnyErase) {
    const QString ok = image(QStringLiteral("ok.bin"), 100);
    const QString low = image(QStringLiteral("low.bin"), 100);
    EXPECT_EQ(run_download({{FLASH_BASE, ok}, {0x07FFFF00, low}}),
              error(low + QStringLiteral(" starts at 0x07FFFF00, before the flash") +
                    QStringLiteral(" (0x08000000 to 0x0803FFFF)")));
}

TEST_F(DownloadChecks, FlashSizeThatCannotBeReadEndsTheJobBeforeAnyErase) {
    chip->add_fault(status_on(CMD_RDREG, 1));
    EXPECT_EQ(run_download({{FLASH_BASE, image(QStringLiteral("a.bin"), 100)}}),
              error(QStringLiteral("Read_reg error")));
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_RDREG}));
    EXPECT_TRUE(port_free_at_last_signal);
}

TEST_F(DownloadChecks, FileThatChangesAfterTheStartIsWrittenAsItWasRead) {
    // The files are read once, before the port is opened: a file cut short (or rebuilt) while the
    // job connects changes nothing of what is erased, written and verified.
    const QString path = image(QStringLiteral("a.bin"), 1000);
    const QByteArray original = content(path);
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd != CMD_RDREG)
            return;
        QFile file(path);
        ASSERT_TRUE(file.resize(10));
    });
    EXPECT_EQ(run_download({{FLASH_BASE, path}}).last(), QStringLiteral("100"));
    chip->set_request_hook(nullptr);
    EXPECT_EQ(flash_at(FLASH_BASE, 1000), original);
}

} // namespace
