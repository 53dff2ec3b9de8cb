// Writing only the pages the chip does not already hold: the requests it sends, the guard that
// falls back to a whole write, and a property run against simulated chips whose erase unit and
// erased state differ from what the host assumes.

#include "chip_fixture.h"
#include "chip_requests.h"
#include "plan/crc_search.h"
#include "plan/plan_runner.h"
#include "plan_event_log.h"
#include "trace/TraceWriter.h"
#include "wire.h"

#include <random>

using namespace bootloader;

namespace {

constexpr uint32_t PAGE = 2048;

QByteArray random_bytes(int size, std::mt19937& rng) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; i += 4) {
        const uint32_t word = rng();
        for (int k = 0; k < 4 && i + k < size; ++k)
            out[i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
    }
    return out;
}

QByteArray verify_frame(uint32_t address, const QByteArray& bytes) {
    return frame(CMD_VERIFY, le32({address, static_cast<uint32_t>(bytes.size()), zlib_crc(bytes)}));
}

QByteArray flash_frame(uint32_t address, const QByteArray& bytes) {
    return frame(CMD_FLASH, le32({address, static_cast<uint32_t>(bytes.size())}) + bytes);
}

const WriteSettings CHANGED_PAGES{false, PAGE};

using ChangedPages = ChipFixture;

// Four pages of one image, from 0x100 into the first page: the chip holds the old image; pages 1
// and 2 changed, and the second half of page 2 is blank in the new image.
TEST_F(ChangedPages, NarrowsDownByTheChipsCrcThenErasesAndWritesOnlyWhatDiffers) {
    std::mt19937 rng(1);
    const uint32_t at = FLASH_BASE + 0x100;
    const QByteArray old_image = random_bytes(4 * PAGE - 0x200, rng);
    QByteArray image = old_image;
    image.replace(PAGE - 0x100 + 7, 1, "\x5A");                             // page 1
    image.replace(2 * PAGE - 0x100, 1024, random_bytes(1024, rng));         // page 2, first half
    image.replace(2 * PAGE - 0x100 + 1024, 1024, QByteArray(1024, '\xFF')); // second half blank
    QByteArray flash = chip->flash();
    flash.replace(0x100, old_image.size(), old_image);
    chip->set_flash(flash);

    EventLog record;
    std::atomic<bool> keep_going{true};
    const FlashPlan plan{{QStringLiteral("app"), at, image}};
    EXPECT_EQ(run_plan(*loader, plan, record, keep_going, PlanMode::write, CHANGED_PAGES),
              PlanOutcome::completed);

    const auto part = [&](uint32_t address, int size) {
        return image.mid(static_cast<int>(address - at), size);
    };
    const uint32_t page1 = FLASH_BASE + PAGE;
    const uint32_t page2 = FLASH_BASE + 2 * PAGE;
    EXPECT_EQ(requests(*chip),
              (QVector<QByteArray>{
                  // Both halves differ, and the chip does not read erased over them.
                  verify_frame(at, part(at, 2 * PAGE - 0x100)),
                  verify_frame(page2, part(page2, 2 * PAGE - 0x100)),
                  verify_frame(at, QByteArray(image.size(), '\xFF')),
                  // Page 0 matches, so page 1 differs unasked; page 2 differs, page 3 matches.
                  verify_frame(at, part(at, PAGE - 0x100)),
                  verify_frame(page2, part(page2, PAGE)),
                  verify_frame(page2 + PAGE, part(page2 + PAGE, PAGE - 0x100)),
                  frame(CMD_ERASE, le32({page1, 2 * PAGE})), // neighbours in one request
                  flash_frame(page1, part(page1, 512)),
                  flash_frame(page1 + 512, part(page1 + 512, 512)),
                  flash_frame(page1 + 1024, part(page1 + 1024, 512)),
                  flash_frame(page1 + 1536, part(page1 + 1536, 512)),
                  flash_frame(page2, part(page2, 512)),
                  flash_frame(page2 + 512, part(page2 + 512, 512)),
                  verify_frame(at, image),
              }));
    EXPECT_EQ(chip->flash().mid(0x100, image.size()), image);
    EXPECT_EQ(record.outcomes.value(0), WriteOutcome::partly_written);
    const WriteTally tally = record.tallies.value(0);
    EXPECT_EQ(tally.compared, image.size());
    EXPECT_EQ(tally.written, 6 * 512);
    EXPECT_EQ(tally.skipped, image.size() - 6 * 512);
    EXPECT_EQ(record.events.first(), QStringLiteral("start 0"));
    EXPECT_EQ(record.events.last(), QStringLiteral("verified 0"));
    EXPECT_TRUE(record.events.contains(QStringLiteral("wrote 0 %1").arg(image.size())));
}

TEST_F(ChangedPages, AnImageTheChipHoldsIsOnlyCompared) {
    std::mt19937 rng(2);
    const QByteArray image = random_bytes(3 * PAGE, rng);
    QByteArray flash = chip->flash();
    flash.replace(0, image.size(), image);
    chip->set_flash(flash);
    EventLog record;
    std::atomic<bool> keep_going{true};
    run_plan(*loader, {{QStringLiteral("app"), FLASH_BASE, image}}, record, keep_going,
             PlanMode::write, CHANGED_PAGES);
    // Both halves, and no check after: those two answers covered every byte.
    EXPECT_EQ(chip->received_commands(), QVector<int>(2, CMD_VERIFY));
    EXPECT_EQ(record.outcomes.value(0), WriteOutcome::unchanged);
    EXPECT_EQ(record.events.last(), QStringLiteral("verified 0"));
    EXPECT_EQ(record.tallies.value(0).written, 0);
}

// Two images share a page; the first is unchanged there, the second is not. The page is erased
// once, when it first comes up, and both images' bytes in it are written back.
TEST_F(ChangedPages, APageSharedByTwoImagesIsErasedOnceAndBothAreWrittenBack) {
    std::mt19937 rng(3);
    const QByteArray a = random_bytes(0x300, rng);
    const QByteArray b_old = random_bytes(0x100, rng);
    const QByteArray b = random_bytes(0x100, rng);
    QByteArray flash = chip->flash();
    flash.replace(0x500, a.size(), a);
    flash.replace(0x200, b_old.size(), b_old);
    chip->set_flash(flash);
    EventLog record;
    std::atomic<bool> keep_going{true};
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE + 0x500, a},
                         {QStringLiteral("b"), FLASH_BASE + 0x200, b}};
    EXPECT_EQ(run_plan(*loader, plan, record, keep_going, PlanMode::write, CHANGED_PAGES),
              PlanOutcome::completed);
    const QVector<int> erases = [&] {
        QVector<int> out;
        for (int c : chip->received_commands())
            if (c == CMD_ERASE)
                out << c;
        return out;
    }();
    EXPECT_EQ(erases.size(), 2); // b's bytes, then a's: the gap between them is not asked for
    EXPECT_EQ(chip->flash().mid(0x500, a.size()), a);
    EXPECT_EQ(chip->flash().mid(0x200, b.size()), b);
    EXPECT_EQ(record.outcomes.value(0), WriteOutcome::fully_written);
    EXPECT_EQ(record.outcomes.value(1), WriteOutcome::fully_written);
}

// A whole write erases each image's range, and the chip erases whole pages: the second image,
// which shares the first one's page, leaves that page out of its erase. Erasing it again would
// wipe the first image after it was verified, and the run would end as a success.
TEST_F(ChangedPages, AWholeWriteNeverErasesAPageAnEarlierImageWasWrittenTo) {
    std::mt19937 rng(4);
    const QByteArray a = random_bytes(0x300, rng);
    const QByteArray b = random_bytes(0x1000, rng); // from page 0 into page 2
    EventLog record;
    std::atomic<bool> keep_going{true};
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE + 0x100, a},
                         {QStringLiteral("b"), FLASH_BASE + 0x600, b}};
    EXPECT_EQ(run_plan(*loader, plan, record, keep_going, PlanMode::write, {true, PAGE}),
              PlanOutcome::completed);
    QVector<QByteArray> erases;
    for (const QByteArray& request : requests(*chip))
        if (static_cast<uint8_t>(request[1]) == CMD_ERASE)
            erases << request;
    EXPECT_EQ(erases, (QVector<QByteArray>{frame(CMD_ERASE, le32({FLASH_BASE + 0x100, 0x300})),
                                           frame(CMD_ERASE, le32({FLASH_BASE + PAGE, 0xE00}))}));
    EXPECT_EQ(chip->flash().mid(0x100, a.size()), a);
    EXPECT_EQ(chip->flash().mid(0x600, b.size()), b);
    EXPECT_EQ(chip->breaches(), QStringList());
}

// The guard: a chip whose sectors are 16 KiB wipes seven unchanged pages with the one changed page
// the host erases. The image's CRC then differs, and it is erased and written whole.
class LargerSectors : public ChipFixture {
protected:
    SimulatedChipConfig config() override {
        SimulatedChipConfig c;
        c.erase_unit = 16384;
        return c;
    }
};

TEST_F(LargerSectors, TheGuardFiresAndWritesTheImageWhole) {
    std::mt19937 rng(4);
    const QByteArray old_image = random_bytes(16384, rng);
    QByteArray image = old_image;
    image[5 * PAGE + 3] = static_cast<char>(~image[5 * PAGE + 3]);
    QByteArray flash = chip->flash();
    flash.replace(0, old_image.size(), old_image);
    chip->set_flash(flash);

    EventLog record;
    std::atomic<bool> keep_going{true};
    EXPECT_EQ(run_plan(*loader, {{QStringLiteral("app"), FLASH_BASE, image}}, record, keep_going,
                       PlanMode::write, CHANGED_PAGES),
              PlanOutcome::completed);
    EXPECT_EQ(chip->flash().left(image.size()), image);
    EXPECT_EQ(record.outcomes.value(0), WriteOutcome::rewritten);
    // Pages 0-3 match, 4-7 don't; 4-5 don't (6-7 left to the check); 4 does, so 5 doesn't, and
    // it doesn't read erased.
    QVector<int> expected(5, CMD_VERIFY);
    expected << CMD_ERASE << QVector<int>(4, CMD_FLASH) << CMD_VERIFY; // the changed page
    // The check fails: pages 6-7, left unasked, differ now, and read erased; written, and the
    // check fails again, for pages 0-4 that the erase wiped unseen.
    expected << QVector<int>(3, CMD_VERIFY) << QVector<int>(8, CMD_FLASH) << CMD_VERIFY;
    expected << CMD_ERASE << QVector<int>(32, CMD_FLASH) << CMD_VERIFY; // the whole image
    EXPECT_EQ(chip->received_commands(), expected);
    EXPECT_EQ(record.tallies.value(0).written, 4 * 512 + 8 * 512 + 16384);
    EXPECT_EQ(record.events.count(QStringLiteral("verified 0")), 1);
}

TEST_F(ChangedPages, OnlyASecondMismatchFailsTheWrite) {
    std::mt19937 rng(5);
    const QByteArray image = random_bytes(PAGE, rng);
    // The page differs and reads erased, so it is written without an erase; then the chip
    // refuses both whole-image checks.
    chip->add_fault(status_on(CMD_VERIFY, 1, /*skip=*/2, /*times=*/2));
    EventLog record;
    std::atomic<bool> keep_going{true};
    try {
        run_plan(*loader, {{QStringLiteral("app"), FLASH_BASE, image}}, record, keep_going,
                 PlanMode::write, CHANGED_PAGES);
        ADD_FAILURE() << "two refused checks passed";
    } catch (const VerifyMismatch& e) {
        EXPECT_STREQ(e.what(), "Verify error");
        EXPECT_EQ(e.index, 0);
    }
    QVector<int> expected{CMD_VERIFY, CMD_VERIFY};
    expected << QVector<int>(4, CMD_FLASH) << CMD_VERIFY << CMD_ERASE << QVector<int>(4, CMD_FLASH)
             << CMD_VERIFY;
    EXPECT_EQ(chip->received_commands(), expected);
    EXPECT_FALSE(record.events.contains(QStringLiteral("verified 0")));
}

TEST_F(ChangedPages, AStopBetweenComparisonsSendsNothingMore) {
    std::mt19937 rng(6);
    const QByteArray image = random_bytes(4 * PAGE, rng);
    std::atomic<bool> keep_going{true};
    chip->set_request_hook([&](uint8_t) { keep_going.store(false); });
    EventLog record;
    EXPECT_EQ(run_plan(*loader, {{QStringLiteral("app"), FLASH_BASE, image}}, record, keep_going,
                       PlanMode::write, CHANGED_PAGES),
              PlanOutcome::stopped);
    EXPECT_EQ(chip->received_commands(), QVector<int>{CMD_VERIFY});
}

// --- the property ---

struct Chip {
    uint32_t erase_unit;
    uint8_t erased_value;
};

void PrintTo(const Chip& c, std::ostream* os) {
    *os << "erase unit " << c.erase_unit << ", erased byte " << int{c.erased_value};
}

class ChangedPagesProperty : public testing::TestWithParam<Chip> {};

constexpr int FLASH_SIZE = 0x20000; // the small chip: 128 KiB
constexpr int REGION = 0xA000;      // images lie in the first 40 KiB, so trials stay quick
constexpr int TRIALS = 500;         // per kind of chip

// Up to three images at random, unaligned places in REGION, none overlapping.
FlashPlan random_layout(std::mt19937& rng) {
    FlashPlan plan;
    const int count = 1 + static_cast<int>(rng() % 3);
    int at = static_cast<int>(rng() % 0x1800);
    for (int i = 0; i < count && at < REGION - 16; ++i) {
        const int size = 1 + static_cast<int>(rng() % std::min(0x2C00, REGION - at - 1));
        plan.push_back({QStringLiteral("image %1").arg(i), FLASH_BASE + static_cast<uint32_t>(at),
                        random_bytes(size, rng)});
        at += size + static_cast<int>(rng() % 0x1400); // often in the same page as the last
    }
    std::shuffle(plan.begin(), plan.end(), rng); // a plan need not be in address order
    return plan;
}

// The next version of an image: a few pages changed, some runs made blank, or all new.
QByteArray next_version(QByteArray image, std::mt19937& rng) {
    const int size = image.size();
    switch (rng() % 4) {
    case 0:
        return image; // the same
    case 1:
        return random_bytes(size, rng);
    default:
        for (int n = static_cast<int>(rng() % 4); n >= 0; --n) {
            const int from = static_cast<int>(rng() % static_cast<unsigned>(size));
            const int length = std::min(size - from, 1 + static_cast<int>(rng() % 1500));
            const QByteArray run =
                rng() % 2 ? QByteArray(length, '\xFF') : random_bytes(length, rng);
            image.replace(from, length, run);
        }
        return image;
    }
}

std::shared_ptr<SimulatedChip> chip_holding(const Chip& kind, const QByteArray& flash) {
    SimulatedChipConfig config;
    config.config_register = 0;
    config.erase_unit = kind.erase_unit;
    config.erased_value = kind.erased_value;
    config.keep_wire_log = false;
    auto chip = SimulatedChip::create(config);
    chip->set_flash(flash);
    return chip;
}

QByteArray written_by(const std::shared_ptr<SimulatedChip>& chip, const FlashPlan& plan,
                      const WriteSettings& settings) {
    KelvoLoader loader(
        chip->open(DEFAULT_BAUD, std::chrono::milliseconds(bootloader::READ_TIMEOUT_MS)));
    PlanObserver quiet;
    std::atomic<bool> keep_going{true};
    EXPECT_EQ(run_plan(loader, plan, quiet, keep_going, PlanMode::write, settings),
              PlanOutcome::completed);
    EXPECT_EQ(chip->breaches(), QStringList());
    return chip->flash();
}

// Counts the CRC checks each image's comparison takes: from its start until the first erase or
// write, or until it is done without either. Before it starts, works out from the chip's flash
// the most the search may take for it: its pages, those of them whose bytes differ, and two
// answers for each other image's bytes in its pages (asked on their own), plus one for an image
// whose check follows with nothing erased or written in between.
class AnswerCount : public PlanObserver {
public:
    AnswerCount(SimulatedChip& chip, const FlashPlan& plan) : chip_(chip), plan_(plan) {
        chip.set_request_hook([this](uint8_t command) {
            if (!comparing_)
                return;
            if (command == CMD_VERIFY)
                ++answers.back();
            else
                comparing_ = false;
        });
    }
    ~AnswerCount() override { chip_.set_request_hook({}); }

    void image_started(int index) override {
        if (index < answers.size())
            return; // the guard's rewrite: no comparison
        const QByteArray flash = chip_.flash();
        const PlannedImage& image = plan_[index];
        const quint64 begin = image.address - FLASH_BASE;
        const quint64 end = begin + static_cast<quint64>(image.data.size());
        int pages = 0;
        int differing = 0;
        int others = 0;
        for (quint64 page = begin / PAGE; image.data.size() > 0 && page <= (end - 1) / PAGE;
             ++page) {
            const quint64 from = std::max(begin, page * PAGE);
            const quint64 to = std::min(end, (page + 1) * PAGE);
            ++pages;
            const int length = static_cast<int>(to - from);
            if (flash.mid(static_cast<int>(from), length) !=
                image.data.mid(static_cast<int>(from - begin), length))
                ++differing;
            for (int other = 0; other < plan_.size(); ++other) {
                const quint64 o_begin = plan_[other].address - FLASH_BASE;
                const quint64 o_end = o_begin + static_cast<quint64>(plan_[other].data.size());
                if (other != index && o_begin < (page + 1) * PAGE && page * PAGE < o_end)
                    ++others;
            }
        }
        bounds.push_back(changed_pieces_bound(pages, differing) + 2 * others + 1);
        answers.push_back(0);
        comparing_ = true;
    }
    void image_outcome(int, WriteOutcome) override { comparing_ = false; }

    QVector<int> bounds;
    QVector<int> answers;

private:
    SimulatedChip& chip_;
    const FlashPlan& plan_;
    bool comparing_ = false;
};

QByteArray written_by_changed_pages(const std::shared_ptr<SimulatedChip>& chip,
                                    const FlashPlan& plan) {
    KelvoLoader loader(
        chip->open(DEFAULT_BAUD, std::chrono::milliseconds(bootloader::READ_TIMEOUT_MS)));
    AnswerCount count(*chip, plan);
    std::atomic<bool> keep_going{true};
    EXPECT_EQ(run_plan(loader, plan, count, keep_going, PlanMode::write, CHANGED_PAGES),
              PlanOutcome::completed);
    EXPECT_EQ(chip->breaches(), QStringList());
    EXPECT_EQ(count.answers.size(), plan.size());
    for (int i = 0; i < count.answers.size(); ++i)
        EXPECT_LE(count.answers[i], count.bounds.value(i)) << plan[i].name.toStdString();
    return chip->flash();
}

// Whatever the chip's erase unit and erased state, after every write each image's bytes are in
// flash, and every other byte holds either what it held before or what a whole write leaves.
// Thousands of writes would trace millions of lines.
struct TraceOff {
    TraceOff() { trace::set_destination(trace::Destination::off); }
    ~TraceOff() { trace::set_destination(trace::Destination::standard_output); }
};

TEST_P(ChangedPagesProperty, FlashEndsAsAWholeWriteLeavesIt) {
    const Chip kind = GetParam();
    std::mt19937 rng(kind.erase_unit + kind.erased_value);
    TraceOff quiet;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE(trial);
        // Before: a random background (other firmware, data) with the old images written in.
        QByteArray background = random_bytes(FLASH_SIZE, rng);
        const FlashPlan old_plan = random_layout(rng);
        FlashPlan plan = rng() % 4 ? old_plan : random_layout(rng);
        for (const PlannedImage& image : old_plan)
            background.replace(static_cast<int>(image.address - FLASH_BASE), image.data.size(),
                               image.data);
        const QByteArray& before = background;
        for (PlannedImage& image : plan)
            image.data = next_version(image.data, rng);

        const QByteArray changed = written_by_changed_pages(chip_holding(kind, before), plan);
        // The whole write knows the chip's erase unit: with a smaller one assumed it can wipe an
        // earlier image of the plan, which only the guard of the default write catches.
        const QByteArray whole =
            written_by(chip_holding(kind, before), plan, {true, kind.erase_unit});

        QVector<bool> in_image(FLASH_SIZE, false);
        for (const PlannedImage& image : plan) {
            const int offset = static_cast<int>(image.address - FLASH_BASE);
            ASSERT_EQ(changed.mid(offset, image.data.size()), image.data)
                << image.name.toStdString();
            for (int i = 0; i < image.data.size(); ++i)
                in_image[offset + i] = true;
        }
        const char* now = changed.constData();
        const char* was = before.constData();
        const char* left = whole.constData();
        for (int i = 0; i < FLASH_SIZE; ++i) {
            if (!in_image[i] && now[i] != was[i] && now[i] != left[i])
                FAIL() << "byte " << i << " outside the images was spoilt";
        }
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChangedPagesProperty,
                         testing::Values(Chip{2048, 0xFF}, Chip{4096, 0xFF}, Chip{16384, 0xFF},
                                         Chip{2048, 0x00}),
                         [](const testing::TestParamInfo<Chip>& info) {
                             return QStringLiteral("unit_%1_erased_%2")
                                 .arg(info.param.erase_unit)
                                 .arg(info.param.erased_value, 2, 16, QLatin1Char('0'))
                                 .toStdString();
                         });

} // namespace
