// The live row of a board on a terminal: what it shows at every width, how it fills its bar,
// and how it words the rate and the time left. The expected rows are counted out by hand.

#include "cli/progress_row.h"

#include <gtest/gtest.h>

namespace {

// Half of a 1 KiB image after half a second: every part of a row is there.
ProgressRow half_done() {
    return progress_row(QStringLiteral("P"), QStringLiteral("app.bin at 0x08000000"), 512, 1024,
                        0.5);
}

struct WidthCase {
    int room;
    const char* row;
};

// Widest first: the bytes go, then the bar narrows, the rate goes, the name gives up its start,
// then the bar, and at the last the row is cut.
const WidthCase WIDTHS[] = {
    {120, "P: app.bin at 0x08000000 [############............]  50% 512/1024 bytes 1.0 KiB/s "
          "0:01 left"},
    {95, "P: app.bin at 0x08000000 [############............]  50% 512/1024 bytes 1.0 KiB/s "
         "0:01 left"},
    {88, "P: app.bin at 0x08000000 [############............]  50% 1.0 KiB/s 0:01 left"},
    {80, "P: app.bin at 0x08000000 [############............]  50% 1.0 KiB/s 0:01 left"},
    {70, "P: app.bin at 0x08000000 [#######.......]  50% 1.0 KiB/s 0:01 left"},
    {66, "P: app.bin at 0x08000000 [#####.....]  50% 1.0 KiB/s 0:01 left"},
    {60, "P: app.bin at 0x08000000 [########.........]  50% 0:01 left"},
    {53, "P: app.bin at 0x08000000 [#####.....]  50% 0:01 left"},
    {40, "P: ...00000 [#####.....]  50% 0:01 left"},
    {35, "P: [#####.....]  50% 0:01 left"},
    {31, "P: [#####.....]  50% 0:01 left"},
    {30, "P:  50% 0:01 left"},
    {18, "P:  50% 0:01 left"},
    {10, "P:  50% 0:"},
    {1, "P"},
};

TEST(ProgressRow, ShedsItsPartsAsTheTerminalNarrows) {
    const ProgressRow row = half_done();
    for (const WidthCase& c : WIDTHS) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(row.fitted(c.room).toStdString(), c.row);
    }
}

TEST(ProgressRow, NeverTakesMoreThanItsRoom) {
    const ProgressRow rows[] = {
        half_done(),
        progress_row(QStringLiteral("/dev/ttyUSB0"), QString(200, QLatin1Char('n')), 1, 3, 9.0),
        progress_row(QStringLiteral("P"), QStringLiteral("t"), 0, 0, 0),
    };
    for (const ProgressRow& row : rows)
        for (int room = 1; room <= 240; ++room) {
            SCOPED_TRACE(room);
            EXPECT_LE(row.fitted(room).size(), room);
        }
}

struct ProgressCase {
    qint64 done;
    qint64 total;
    double seconds;
    const char* row; // at full width
};

const ProgressCase PROGRESS[] = {
    // Nothing to do, or a total not known: done, with no rate before a byte went.
    {0, 0, 0, "P: t [########################] 100% 0/0 bytes"},
    {0, 0, 2.0, "P: t [########################] 100% 0/0 bytes"},
    {5, 0, 1.0, "P: t [########################] 100% 5/0 bytes 0.0 KiB/s"},
    // The start: no rate before the first byte, none before any time passed.
    {0, 65536, 0, "P: t [........................]   0% 0/65536 bytes"},
    {0, 65536, 1.0, "P: t [........................]   0% 0/65536 bytes"},
    {1024, 65536, 0, "P: t [........................]   1% 1024/65536 bytes"},
    // A rate at once; a time left only from 3 %.
    {1024, 65536, 0.5, "P: t [........................]   1% 1024/65536 bytes 2.0 KiB/s"},
    {2048, 65536, 1.0, "P: t [........................]   3% 2048/65536 bytes 2.0 KiB/s 0:31 left"},
    {49152, 65536, 12.0,
     "P: t [##################......]  75% 49152/65536 bytes 4.0 KiB/s 0:04 left"},
    // Done: no time left.
    {65536, 65536, 16.0, "P: t [########################] 100% 65536/65536 bytes 4.0 KiB/s"},
};

TEST(ProgressRow, ShowsBytesRateAndTimeLeft) {
    for (const ProgressCase& c : PROGRESS) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(progress_row(QStringLiteral("P"), QStringLiteral("t"), c.done, c.total, c.seconds)
                      .full_text()
                      .toStdString(),
                  c.row);
    }
}

TEST(ProgressRow, WordsDurationsAndRates) {
    const std::pair<double, const char*> durations[] = {
        {0, "0:00"},    {0.49, "0:00"},  {0.5, "0:01"},     {59.4, "0:59"},
        {59.5, "1:00"}, {125.2, "2:05"}, {3599.6, "60:00"},
    };
    for (const auto& [seconds, text] : durations) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(duration_text(seconds).toStdString(), text);
    }
    const std::pair<double, const char*> rates[] = {
        {0, "0.0 KiB/s"},
        {1536, "1.5 KiB/s"},
        {102.4, "0.1 KiB/s"},
        {10240000, "10000.0 KiB/s"},
    };
    for (const auto& [per_second, text] : rates) {
        SCOPED_TRACE(per_second);
        EXPECT_EQ(rate_text(per_second).toStdString(), text);
    }
}

TEST(ProgressRow, KeepsOffTheLastColumn) {
    const std::pair<int, int> rooms[] = {{0, 79}, {-5, 79}, {80, 79}, {132, 131}, {2, 1}, {1, 1}};
    for (const auto& [columns, room] : rooms) {
        SCOPED_TRACE(columns);
        EXPECT_EQ(live_room(columns), room);
    }
}

TEST(ProgressRow, CutsPlainRowsAndNames) {
    const std::tuple<const char*, int, const char*> status[] = {
        {"P: connecting", 20, "P: connecting"},
        {"P: connecting", 13, "P: connecting"},
        {"P: connecting", 10, "P: conn..."},
        {"P: connecting", 3, "P: "},
        {"P: connecting", 2, "P:"},
    };
    for (const auto& [text, room, cut] : status) {
        SCOPED_TRACE(room);
        EXPECT_EQ(fit_status(QLatin1String(text), room).toStdString(), cut);
    }
    const std::tuple<const char*, int, const char*> names[] = {
        {"abcdefghij", 10, "abcdefghij"}, {"abcdefghij", 8, "...fghij"}, {"abcdefghij", 4, "...j"},
        {"abcdefghij", 3, "hij"},         {"abcdefghij", 0, ""},
    };
    for (const auto& [text, room, kept] : names) {
        SCOPED_TRACE(room);
        EXPECT_EQ(keep_end(QLatin1String(text), room).toStdString(), kept);
    }
}

} // namespace
