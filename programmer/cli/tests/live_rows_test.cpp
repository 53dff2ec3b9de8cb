// The live progress row on a terminal: it never reaches the terminal's last column, whatever
// the width and however it changes while the write runs, and it forecasts no time left before
// the rate has had a few percent to settle.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QRegularExpression>

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-LIVE");

// What the terminal shows: every line drawn, in order, with the cursor moves taken out.
QStringList drawn_lines(const QString& out) {
    QString text = out;
    text.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9]*[AJK]")));
    QStringList lines;
    for (const QString& row : text.split(QLatin1Char('\n')))
        lines << row.section(QLatin1Char('\r'), -1); // what a carriage return leaves visible
    return lines;
}

struct LiveRow {
    QString text;
    int percent = -1; // -1: not a bar
};

// The lines that are redrawn in place: the bars, "connecting" and "erased".
QVector<LiveRow> live_rows(const QString& out) {
    // A bar, or on the narrowest terminal the bare percentage.
    static const QRegularExpression bar(PORT + QStringLiteral(": .*?([0-9]+)%( |$)"));
    QVector<LiveRow> lines;
    for (const QString& line : drawn_lines(out)) {
        const QRegularExpressionMatch m = bar.match(line);
        if (m.hasMatch())
            lines.append({line, m.captured(1).toInt()});
        else if (line.endsWith(QStringLiteral(": connecting")) ||
                 line.endsWith(QStringLiteral(" erased")))
            lines.append({line, -1});
    }
    return lines;
}

} // namespace

class LiveRows : public CliFixture {
protected:
    // 64 KiB: 128 chunks, so the bar passes every percent.
    QStringList write_args() {
        const QString image =
            file(QStringLiteral("a-firmware-image-with-a-name-longer-than-most-terminals.bin"),
                 pattern(0x10000, 41));
        return {QStringLiteral("write"), QStringLiteral("--port"), PORT,
                image + QStringLiteral("@0x08000000")};
    }
};

TEST_F(LiveRows, FitTheTerminalAtAnyWidth) {
    for (const int width : {24, 40, 60, 80, 100, 200}) {
        SCOPED_TRACE(width);
        registrations.clear();
        add_chip(PORT);
        columns = [width] { return width; };
        const CliRun r = run(write_args(), /*terminal=*/true);
        ASSERT_EQ(r.code, exit_code::OK) << r;
        const QVector<LiveRow> lines = live_rows(r.out);
        int bars = 0;
        for (const LiveRow& l : lines) {
            EXPECT_LT(l.text.size(), width) << l.text.toStdString();
            if (l.percent < 0)
                continue;
            ++bars;
            EXPECT_TRUE(l.text.startsWith(PORT + QStringLiteral(": "))) << l.text.toStdString();
            if (l.percent < 3) {
                EXPECT_FALSE(l.text.contains(QStringLiteral(" left"))) << l.text.toStdString();
            }
        }
        EXPECT_GE(bars, 100) << r; // a bar for (nearly) every percent
        // Where there is room the line says everything, the time left once it is known.
        if (width >= 200) {
            bool forecast = false;
            for (const LiveRow& l : lines)
                forecast = forecast || (l.percent >= 3 && l.percent < 100 &&
                                        l.text.contains(QStringLiteral("/65536 bytes")) &&
                                        l.text.contains(QStringLiteral(" KiB/s ")) &&
                                        l.text.endsWith(QStringLiteral(" left")));
            EXPECT_TRUE(forecast) << r;
        }
    }
}

// The terminal narrows while the chip is being written (after the reporter has asked for its
// width 20 times): from the first bar drawn narrow on, every bar fits the new width.
TEST_F(LiveRows, FollowTheTerminalWhenItNarrows) {
    add_chip(PORT);
    int asked = 0;
    columns = [&asked] { return ++asked <= 20 ? 160 : 50; };
    const CliRun r = run(write_args(), /*terminal=*/true);
    ASSERT_EQ(r.code, exit_code::OK) << r;
    int wide = 0;
    int narrow = 0;
    for (const LiveRow& l : live_rows(r.out)) {
        if (l.percent < 0)
            continue;
        EXPECT_LT(l.text.size(), 160) << l.text.toStdString();
        if (narrow > 0) {
            EXPECT_LT(l.text.size(), 50) << l.text.toStdString();
        }
        ++(l.text.size() < 50 ? narrow : wide);
    }
    EXPECT_GT(wide, 0) << "no bar was drawn before the resize: " << r;
    EXPECT_GT(narrow, 50) << r;
}
