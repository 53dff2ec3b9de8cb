// The download and erase jobs against the simulated chip.

#include "file_error.h"
#include "job_fixture.h"
#include "jobs/calc_crc32.h"
#include "wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace bootloader;

namespace {

QStringList numbers(std::initializer_list<int> values) {
    QStringList out;
    for (int v : values)
        out << QString::number(v);
    return out;
}

// The request frames the chip received, for one command code.
QVector<QByteArray> requests_of(const SimulatedChip& chip, uint8_t code) {
    QVector<QByteArray> out;
    for (const WireRecord& r : chip.wire_log())
        if (r.understood && static_cast<uint8_t>(r.bytes[1]) == code)
            out.push_back(r.bytes);
    return out;
}

QVector<int> without_prologue(QVector<int> commands) {
    // Every download of at least one image starts with the sync, the rate switch and the reading
    // of the flash size.
    EXPECT_GE(commands.size(), 3);
    EXPECT_EQ(commands.mid(0, 3), (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_RDREG}));
    return commands.mid(3);
}

} // namespace

TEST(CalcCrc32, MatchesTheStandardCheckValueAndZlib) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("check.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("123456789");
    file.close();
    EXPECT_EQ(calc_crc32(path), 0xCBF43926u); // CRC-32/ISO-HDLC check value

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    EXPECT_EQ(calc_crc32(path), 0u);
}

TEST(CalcCrc32, MissingFileNamesTheFile) {
    try {
        calc_crc32(QStringLiteral("/nonexistent/kelvo.bin"));
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/kelvo.bin: No such file or directory");
    }
}

using Download = JobFixture;

TEST_F(Download, TwoImagesGiveTheDocumentedProgressAndLandInFlash) {
    const QString a = image(QStringLiteral("a.bin"), 1024, 1);
    const QString b = image(QStringLiteral("b.bin"), 1024, 2);
    const QStringList events = run_download({{FLASH_BASE, a}, {FLASH_BASE + 0x10000, b}});
    EXPECT_EQ(events, numbers({24, 49, 74, 99, 100}));
    EXPECT_EQ(flash_at(FLASH_BASE, 1024), content(a));
    EXPECT_EQ(flash_at(FLASH_BASE + 0x10000, 1024), content(b));
    EXPECT_EQ(without_prologue(chip->received_commands()),
              (QVector<int>{CMD_ERASE, CMD_FLASH, CMD_FLASH, CMD_VERIFY, CMD_ERASE, CMD_FLASH,
                            CMD_FLASH, CMD_VERIFY, CMD_VERIFY, CMD_BAUDRATE}));
    // The first image is checked once more after the second one's erase, which may reach it on
    // a chip with larger sectors. The work went at the new rate; the chip is back at the first one
    // before the port closes.
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

struct ImageCase {
    int size;
    QVector<int> chunk_sizes;
    QStringList events;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class DownloadSizes : public JobFixture, public testing::WithParamInterface<ImageCase> {};

TEST_P(DownloadSizes, ErasesWritesAndVerifiesExactlyTheImage) {
    const ImageCase& c = GetParam();
    const uint32_t address = FLASH_BASE + 0x2000;
    const QString path = image(QStringLiteral("img.bin"), c.size, 7);
    const QByteArray bytes = content(path);
    EXPECT_EQ(run_download({{address, path}}), c.events);

    EXPECT_EQ(requests_of(*chip, CMD_ERASE),
              QVector<QByteArray>{frame(CMD_ERASE, le32({address, uint32_t(c.size)}))});
    QVector<QByteArray> expected_flash;
    int offset = 0;
    for (int n : c.chunk_sizes) {
        expected_flash << frame(CMD_FLASH, le32({address + uint32_t(offset), uint32_t(n)}) +
                                               bytes.mid(offset, n));
        offset += n;
    }
    EXPECT_EQ(requests_of(*chip, CMD_FLASH), expected_flash);
    EXPECT_EQ(
        requests_of(*chip, CMD_VERIFY),
        QVector<QByteArray>{frame(CMD_VERIFY, le32({address, uint32_t(c.size), zlib_crc(bytes)}))});
    EXPECT_EQ(flash_at(address, c.size), bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadSizes,
                         testing::Values(ImageCase{1, {1}, numbers({99, 100})},
                                         ImageCase{512, {512}, numbers({99, 100})},
                                         ImageCase{513, {512, 1}, numbers({98, 99, 100})},
                                         ImageCase{0, {}, numbers({100})}));

// The bar's value once per step: the first two chunks both show 1 %, and give one signal.
TEST_F(Download, HundredChunksStartAtOneAndEndAt99EachOnce) {
    const QString path = image(QStringLiteral("big.bin"), 100 * 512);
    const QStringList events = run_download({{FLASH_BASE, path}});
    ASSERT_EQ(events.size(), 100);
    QStringList expected = numbers({1});
    for (int p = 2; p <= 99; ++p)
        expected << QString::number(p);
    expected << QStringLiteral("100");
    EXPECT_EQ(events, expected);
}

TEST_F(Download, OnlyEmptyImagesEmitNothingBut100) {
    const QString a = image(QStringLiteral("a.bin"), 0);
    const QString b = image(QStringLiteral("b.bin"), 0);
    EXPECT_EQ(run_download({{FLASH_BASE, a}, {FLASH_BASE + 0x100, b}}), numbers({100}));
    EXPECT_EQ(without_prologue(chip->received_commands()),
              (QVector<int>{CMD_ERASE, CMD_VERIFY, CMD_ERASE, CMD_VERIFY, CMD_BAUDRATE}));
}

TEST_F(Download, EmptyListConnectsSwitchesAndFinishes) {
    EXPECT_EQ(run_download({}), numbers({100}));
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_BAUDRATE}));
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

TEST_F(Download, MissingSecondFileFailsBeforeThePortIsOpened) {
    const QString a = image(QStringLiteral("a.bin"), 600);
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    EXPECT_EQ(run_download({{FLASH_BASE, a}, {FLASH_BASE + 0x1000, missing}}),
              QStringList{QStringLiteral("error: ") + missing +
                          QStringLiteral(": No such file or directory")});
    EXPECT_TRUE(chip->wire_log().isEmpty());
    EXPECT_TRUE(chip->line_events().isEmpty()); // not even reset
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

struct FailureCase {
    const char* name;
    std::function<void(SimulatedChip&)> inject;
    QStringList events;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFailures : public JobFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailures, EndWithExactlyOneErrorAndReleaseThePort) {
    const QString a = image(QStringLiteral("a.bin"), 1024, 1);
    const QString b = image(QStringLiteral("b.bin"), 1024, 2);
    GetParam().inject(*chip);
    EXPECT_EQ(run_download({{FLASH_BASE, a}, {FLASH_BASE + 0x1000, b}}), GetParam().events);
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

QStringList progress_then(std::initializer_list<int> values, const char* text) {
    QStringList out = numbers(values);
    out << QStringLiteral("error: ") + QString::fromLatin1(text);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailures,
    testing::Values(
        FailureCase{"no_chip",
                    [](SimulatedChip& c) {
                        c.add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
                    },
                    progress_then({}, "Connect failed: Read response header timeout")},
        FailureCase{"chip_refuses_rate",
                    [](SimulatedChip& c) { c.add_fault(status_on(CMD_BAUDRATE, 1)); },
                    progress_then({}, "Set_baudrate error")},
        FailureCase{"host_refuses_rate", [](SimulatedChip& c) { c.refuse_host_rate_change(true); },
                    progress_then({}, "Set baudrate error")},
        FailureCase{"erase_refused",
                    [](SimulatedChip& c) { c.add_fault(status_on(CMD_ERASE, 1, 1)); },
                    progress_then({24, 49}, "Erase error")},
        FailureCase{"third_chunk_refused",
                    [](SimulatedChip& c) { c.add_fault(status_on(CMD_FLASH, 1, 2)); },
                    progress_then({24, 49}, "Flash error")},
        FailureCase{"verify_refused",
                    [](SimulatedChip& c) { c.add_fault(status_on(CMD_VERIFY, 1)); },
                    progress_then({24, 49}, "Verify error")},
        FailureCase{
            "chunk_answer_corrupted",
            [](SimulatedChip& c) { c.add_fault(fault_on(CMD_FLASH, ResponseFault::bad_crc, 3)); },
            progress_then({24, 49, 74}, "Response crc error")},
        FailureCase{
            "chip_silent_mid_image",
            [](SimulatedChip& c) { c.add_fault(fault_on(CMD_FLASH, ResponseFault::silence, 1)); },
            progress_then({24}, "Read response header timeout")},
        FailureCase{"adapter_pulled",
                    [](SimulatedChip& c) { c.vanish_after_frames(5); }, // up to the first flash
                    progress_then({24}, "Input/output error")}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// An image file that grows while the job runs (a build still writing it): the job writes what it
// measured, keeps the progress below 100 until the end and never divides by an empty total.
struct GrowingFileCase {
    const char* name;
    int size_at_start;
    int grow_on_erase; // bytes appended while the chip handles the first erase
    QStringList events;
    QVector<int> commands_after_prologue;
};

void PrintTo(const GrowingFileCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadGrowingFile : public JobFixture,
                            public testing::WithParamInterface<GrowingFileCase> {};

TEST_P(DownloadGrowingFile, WritesOnlyWhatWasMeasured) {
    const GrowingFileCase& c = GetParam();
    const uint32_t address = FLASH_BASE + 0x4000;
    const QString path = image(QStringLiteral("growing.bin"), c.size_at_start, 3);
    const QByteArray measured = content(path);
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd != CMD_ERASE)
            return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(c.grow_on_erase, '\x5A'));
    });
    EXPECT_EQ(run_download({{address, path}}), c.events);
    chip->set_request_hook(nullptr);
    EXPECT_EQ(without_prologue(chip->received_commands()), c.commands_after_prologue);
    EXPECT_EQ(flash_at(address, c.size_at_start + c.grow_on_erase),
              measured + QByteArray(c.grow_on_erase, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadGrowingFile,
    testing::Values(
        GrowingFileCase{
            "empty_when_measured", 0, 600, numbers({100}), {CMD_ERASE, CMD_VERIFY, CMD_BAUDRATE}},
        GrowingFileCase{"two_chunks_when_measured",
                        1024,
                        1000,
                        numbers({49, 99, 100}),
                        {CMD_ERASE, CMD_FLASH, CMD_FLASH, CMD_VERIFY, CMD_BAUDRATE}}),
    [](const testing::TestParamInfo<GrowingFileCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(Download, PortThatCannotBeOpenedReportsTheFacilitysText) {
    DownloadThread job({}, QStringLiteral("/nonexistent/ttyKELVO"), 115200);
    SignalLog log;
    QObject::connect(
        &job, &DownloadThread::error_signal, &job, [&log](const QString& t) { log.add(t); },
        Qt::DirectConnection);
    log.watch(job);
    job.start();
    wait_for_end(job, "the download job");
    const QStringList events = log.signals_emitted();
    ASSERT_EQ(events.size(), 1);
    EXPECT_FALSE(events[0].isEmpty());
}

// Where a stop request lands, and what the job does with it.
struct StopCase {
    const char* name;
    uint8_t command; // the stop is requested while the chip handles this request...
    int occurrence;  // ...the n-th of its kind (1-based)
    QStringList events;
    QVector<int> commands_after_prologue;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadStop : public JobFixture, public testing::WithParamInterface<StopCase> {};

TEST_P(DownloadStop, EndsWithTheExchangeUnderWay) {
    const StopCase& c = GetParam();
    const QString a = image(QStringLiteral("a.bin"), 1024, 1);
    const QString b = image(QStringLiteral("b.bin"), 1024, 2);
    int seen = 0;
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd == c.command && ++seen == c.occurrence)
            stop_job();
    });
    EXPECT_EQ(run_download({{FLASH_BASE, a}, {FLASH_BASE + 0x1000, b}}), c.events);
    chip->set_request_hook(nullptr);
    EXPECT_EQ(without_prologue(chip->received_commands()), c.commands_after_prologue);
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

// B: the switch back to the first rate that ends a download that completed.
const int E = CMD_ERASE, F = CMD_FLASH, V = CMD_VERIFY, B = CMD_BAUDRATE;

INSTANTIATE_TEST_SUITE_P(
    Stages, DownloadStop,
    testing::Values(
        StopCase{"while_erasing", CMD_ERASE, 1, numbers({-1}), {E}},
        StopCase{"while_writing_first_chunk", CMD_FLASH, 1, numbers({24, -1}), {E, F}},
        // Stop ends any phase: the answer under way is taken, and nothing more reaches the chip,
        // not even the last image's check or the check of an image a later erase could reach.
        StopCase{"while_verifying_first_image", CMD_VERIFY, 1, numbers({24, 49, -1}), {E, F, F, V}},
        StopCase{"while_writing_last_chunk",
                 CMD_FLASH,
                 4,
                 numbers({24, 49, 74, 99, -1}),
                 {E, F, F, V, E, F, F}},
        StopCase{"while_verifying_last_image",
                 CMD_VERIFY,
                 2,
                 numbers({24, 49, 74, 99, -1}),
                 {E, F, F, V, E, F, F, V}}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Stop while the job connects: the chip's answer in hand is taken, nothing more is sent, and the
// job ends as stopped (-1) without erasing anything.
TEST_F(Download, StopWhileConnectingSendsNothingMore) {
    const struct {
        uint8_t command;
        QVector<int> received;
    } cases[] = {
        {CMD_SYNC, {CMD_SYNC}},
        {CMD_BAUDRATE, {CMD_SYNC, CMD_BAUDRATE}},
        {CMD_RDREG, {CMD_SYNC, CMD_BAUDRATE, CMD_RDREG}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        make_chip({});
        const QString a = image(QStringLiteral("a.bin"), 1024, 1);
        chip->set_request_hook([&](uint8_t cmd) {
            if (cmd == c.command)
                stop_job();
        });
        EXPECT_EQ(run_download({{FLASH_BASE, a}}), numbers({-1}));
        chip->set_request_hook(nullptr);
        EXPECT_EQ(chip->received_commands(), c.received);
        EXPECT_TRUE(port_free_at_last_signal);
        EXPECT_TRUE(port_released());
    }
}

// A chip that never answers, on real time: Stop ends the connect at once instead of after three
// read timeouts. The bound is one read timeout, far above the slice the job takes; the time
// measured is recorded.
TEST_F(Download, StopEndsTheWaitForASilentChip) {
    SimulatedChipConfig config;
    config.real_time = true;
    make_chip(config);
    chip->add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    const QString a = image(QStringLiteral("a.bin"), 1024, 1);
    QElapsedTimer since_stop;
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd == CMD_SYNC && !since_stop.isValid()) {
            since_stop.start();
            stop_job();
        }
    });
    EXPECT_EQ(run_download({{FLASH_BASE, a}}), numbers({-1}));
    const qint64 elapsed = since_stop.elapsed();
    chip->set_request_hook(nullptr);
    RecordProperty("ms_from_stop_to_end", static_cast<int>(elapsed));
    EXPECT_LT(elapsed, READ_TIMEOUT_MS);
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_SYNC}));
}

TEST_F(Download, SignalsReachAReceiverOnTheCallingThreadQueuedAndInOrder) {
    const QString a = image(QStringLiteral("a.bin"), 2048);
    DownloadThread job({{FLASH_BASE, a}}, port_name(), 115200);
    QObject receiver; // lives on this thread, whose event queue delivers the signals
    QStringList events;
    QObject::connect(&job, &DownloadThread::download_progress_signal, &receiver,
                     [&events, &receiver](int p) {
                         EXPECT_EQ(QThread::currentThread(), receiver.thread());
                         events << QString::number(p);
                     });
    SignalLog log;
    log.watch(job);
    job.start();
    wait_for_end(job, "the download job");
    log.signals_emitted();         // orders the job's posting before the delivery below, for TSan
    EXPECT_TRUE(events.isEmpty()); // nothing runs on this thread until its queue is processed
    QCoreApplication::processEvents();
    EXPECT_EQ(events, numbers({24, 49, 74, 99, 100}));
}

using Erase = JobFixture;

class EraseConfig : public JobFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(EraseConfig, ErasesTheWholeFlashTheRegisterNames) {
    const uint32_t config_register = GetParam();
    const uint32_t size = (config_register & 3) == 0 ? 0x20000u : 0x40000u;
    SimulatedChipConfig config;
    config.config_register = config_register;
    make_chip(config);
    chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\0'));

    EXPECT_EQ(run_erase(), numbers({100}));
    EXPECT_EQ(chip->received_commands(),
              (QVector<int>{CMD_SYNC, CMD_BAUDRATE, CMD_RDREG, CMD_ERASE, CMD_BAUDRATE}));
    EXPECT_EQ(requests_of(*chip, CMD_RDREG),
              QVector<QByteArray>{frame(CMD_RDREG, le32({0x10002010}))});
    EXPECT_EQ(requests_of(*chip, CMD_ERASE),
              QVector<QByteArray>{frame(CMD_ERASE, le32({0x08000000, size}))});
    EXPECT_EQ(chip->flash(), QByteArray(static_cast<int>(size), '\xFF'));
    EXPECT_TRUE(port_free_at_last_signal);
    EXPECT_TRUE(port_released());
}

INSTANTIATE_TEST_SUITE_P(RegisterValues, EraseConfig, testing::Values(0u, 1u, 2u, 3u, 4u));

TEST_F(Erase, FailuresEndWithOneErrorAndReleaseThePort) {
    const std::pair<FaultRule, const char*> cases[] = {
        {status_on(CMD_RDREG, 1), "Read_reg error"},
        {payload_on(CMD_RDREG, hex("0102")), "Read_reg response has 2 data bytes, expected 4"},
        {status_on(CMD_ERASE, 1), "Erase error"},
        {fault_on(CMD_ERASE, ResponseFault::silence), "Read response header timeout"},
        {fault_on(CMD_SYNC, ResponseFault::bad_crc, 0, FOREVER),
         "Connect failed: Response crc error"},
    };
    for (const auto& c : cases) {
        make_chip({});
        chip->add_fault(c.first);
        EXPECT_EQ(run_erase(), QStringList{QStringLiteral("error: ") + QLatin1String(c.second)});
        EXPECT_TRUE(port_free_at_last_signal) << c.second;
        EXPECT_TRUE(port_released()) << c.second;
    }
}

// Both jobs move their bulk work to the chosen rate: every request after the rate switch
// travelled at it. At the end the chip is switched back to the first rate (a last request at the
// chosen rate), where a connect without a reset looks for it.
class JobRate : public JobFixture, public testing::WithParamInterface<int> {
protected:
    void expect_work_at(int baud) {
        EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
        QVector<WireRecord> wire = chip->wire_log();
        ASSERT_FALSE(wire.isEmpty());
        if (baud != DEFAULT_BAUD) {
            EXPECT_EQ(wire.constLast().bytes, frame(CMD_BAUDRATE, le32({uint32_t(DEFAULT_BAUD)})));
            EXPECT_EQ(wire.constLast().host_baud, baud);
            EXPECT_TRUE(wire.constLast().understood);
            wire.removeLast();
        }
        int after_switch = 0;
        bool switched = false;
        for (const WireRecord& r : wire) {
            EXPECT_TRUE(r.understood);
            if (switched) {
                EXPECT_EQ(r.host_baud, baud);
                ++after_switch;
            }
            if (static_cast<uint8_t>(r.bytes[1]) == CMD_BAUDRATE) {
                EXPECT_EQ(r.bytes, frame(CMD_BAUDRATE, le32({uint32_t(baud)})));
                EXPECT_EQ(r.host_baud, DEFAULT_BAUD); // asked at the first rate
                switched = true;
            }
        }
        EXPECT_TRUE(switched);
        EXPECT_GT(after_switch, 0);
    }
};

TEST_P(JobRate, EraseWorksAtTheChosenRate) {
    EXPECT_EQ(run_erase(GetParam()), numbers({100}));
    expect_work_at(GetParam());
}

TEST_P(JobRate, DownloadWorksAtTheChosenRate) {
    const QString a = image(QStringLiteral("a.bin"), 1500);
    EXPECT_EQ(run_download({{FLASH_BASE, a}}, GetParam()), numbers({33, 67, 99, 100}));
    expect_work_at(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rates, JobRate, testing::Values(115200, 460800, 921600, 1500000));

// Stop while the chip is silent after a write: the wait for its answer is cut short, and the job
// ends as stopped, not with "Read response header timeout" once the read timeout has run out.
TEST_F(Download, StopCutsAWaitForASilentChipShort) {
    const QString a = image(QStringLiteral("a.bin"), 1024, 1);
    chip->add_fault(fault_on(CMD_FLASH, ResponseFault::silence, 0, FOREVER));
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd == CMD_FLASH)
            stop_job();
    });
    EXPECT_EQ(run_download({{FLASH_BASE, a}}), numbers({-1}));
    chip->set_request_hook(nullptr);
    EXPECT_EQ(without_prologue(chip->received_commands()), (QVector<int>{CMD_ERASE, CMD_FLASH}));
    EXPECT_TRUE(port_released());
}
