// The firmware readers against independent oracles. The toolchain's objcopy writes one sample
// program (firmware_sample/) as ELF, Intel HEX, S-record and binary; srec_info (the runs) and
// srec_cat (the bytes) read the same text files, and random files written here.

#include "firmware/firmware_file.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

// Both ends are inclusive, as srec_info prints them, so a single byte has first equal to last.
struct Range {
    quint64 first;
    quint64 last;
};

// Runs a tool to its end and returns its standard output; every wait is bounded.
QByteArray run_tool(const char* program, const QStringList& args) {
    QProcess process;
    process.start(QString::fromLatin1(program), args);
    // The failures here are recorded with ADD_FAILURE because ASSERT_ macros need a function
    // returning void; the empty result then makes the caller's own checks fail too.
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program << " never started";
        return {};
    }
    if (!process.waitForFinished(30000)) {
        // After the kill, a second wait lets the child be gone before the QProcess is destroyed.
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program << " never finished";
        return {};
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program;
    EXPECT_EQ(process.exitCode(), 0) << program << ": " << process.readAllStandardError().data();
    return process.readAllStandardOutput();
}

// The data ranges srec_info reports, lowest first.
QVector<Range> oracle_ranges(const QString& path, const QString& format_flag) {
    const QString out = QString::fromLatin1(run_tool(SREC_INFO, {path, format_flag}));
    // The search starts at the "Data:" label, so that addresses printed before it, such as a start
    // address, are not taken for ranges.
    const int data = out.indexOf(QStringLiteral("Data:"));
    EXPECT_GE(data, 0) << out.toStdString();
    QVector<Range> ranges;
    const QRegularExpression pair(QStringLiteral("([0-9A-Fa-f]+) - ([0-9A-Fa-f]+)"));
    auto it = pair.globalMatch(out.mid(data));
    while (it.hasNext()) {
        const auto m = it.next();
        ranges.push_back(
            {m.captured(1).toULongLong(nullptr, 16), m.captured(2).toULongLong(nullptr, 16)});
    }
    return ranges;
}

// The file's bytes as srec_cat lays them out from `base` on (gaps read as zero).
QByteArray oracle_bytes(const QString& path, const QString& format_flag, quint64 base) {
    // Removed with all its contents on return, which is after the output has been read into the
    // result.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    // The negative offset moves `base` to byte 0 of the output. Without it a file at 0x08000000
    // would begin with 128 MiB of zeros. `base` must not lie above the lowest data address.
    run_tool(SREC_CAT, {path, format_flag, QStringLiteral("-offset"),
                        QStringLiteral("-0x") + QString::number(base, 16), QStringLiteral("-o"),
                        out, QStringLiteral("-Binary")});
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "srec_cat wrote no output";
    return file.readAll();
}

void expect_same_as_oracle(const FlashPlan& plan, const QVector<Range>& ranges,
                           const QByteArray& bytes, quint64 base) {
    // Fatal, because the loop indexes both lists with the same i. It only leaves this helper,
    // though: the caller runs on and must check again before it indexes the plan.
    ASSERT_EQ(plan.size(), ranges.size());
    for (int i = 0; i < plan.size(); ++i) {
        const PlannedImage& image = plan[i];
        EXPECT_EQ(image.address, ranges[i].first) << "run " << i;
        // The sum is one past the end, so 1 is taken off to compare with the inclusive `last`.
        EXPECT_EQ(image.address + static_cast<quint64>(image.data.size()) - 1, ranges[i].last)
            << "run " << i;
        // An address becomes an offset into the oracle's output: with base 0x08000000, the run at
        // 0x08004000 is compared from byte 0x4000 on.
        EXPECT_EQ(image.data, bytes.mid(static_cast<int>(image.address - base), image.data.size()))
            << "run " << i;
    }
}

// FIRMWARE_SAMPLE_DIR has to be a string literal, since it is joined to "/" at compile time.
QString sample(const char* name) {
    return QStringLiteral(FIRMWARE_SAMPLE_DIR "/") + QLatin1String(name);
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST(SampleProgram, EveryFormatGivesTheRunsAndBytesTheOraclesSee) {
    constexpr quint64 base = 0x08000000;
    const QVector<Range> ranges = oracle_ranges(sample("app.hex"), QStringLiteral("-Intel"));
    const QByteArray bytes = oracle_bytes(sample("app.hex"), QStringLiteral("-Intel"), base);
    // The two oracles and objcopy's own binary agree: code and initialised data in one run from
    // the start of flash, then the table after its gap.
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].first, base);
    EXPECT_EQ(ranges[1].first, 0x08004000u);
    // This holds because both tools fill the gap before the table with zeros.
    EXPECT_EQ(bytes, read_all(sample("app.bin")));
    // The values from app.hex serve as the reference for all three formats below, so the S-record
    // file must first give the same ones.
    EXPECT_EQ(oracle_ranges(sample("app.srec"), QStringLiteral("-Motorola")).size(), 2);
    EXPECT_EQ(oracle_bytes(sample("app.srec"), QStringLiteral("-Motorola"), base), bytes);

    for (const char* file : {"app.elf", "app.hex", "app.srec"}) {
        SCOPED_TRACE(file);
        const FlashPlan plan = read_firmware(sample(file), {});
        expect_same_as_oracle(plan, ranges, bytes, base);
        // Needed before plan[1], as a failed size check inside the helper does not end this test.
        ASSERT_EQ(plan.size(), 2);
        EXPECT_EQ(plan[1].name, sample(file) + QStringLiteral(" (run 2 of 2)"));
    }
}

// A raw file has no record of its gaps: the same program that gives two runs in the other formats
// is one image here, with the gap's zeros as data.
TEST(SampleProgram, TheBinaryIsRawAndNeedsItsAddress) {
    const FlashPlan plan = read_firmware(sample("app.bin"), 0x08000000);
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan[0].data, read_all(sample("app.bin")));
}

// --- random files, written here, read by srec_cat -------------------------------------------

struct Piece {
    // Absolute address of the first byte; each writer below splits it into the fields of its own
    // format.
    quint32 address;
    QByteArray bytes;
};

// Runs of random bytes with gaps between them, cut into records of random length that never cross
// a 64 KiB boundary, in random order.
QVector<Piece> random_pieces(std::mt19937& rng, quint32 base, int max_record) {
    QVector<Piece> pieces;
    quint64 cursor = base + rng() % 64;
    const int runs = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < runs; ++r) {
        int length = 1 + static_cast<int>(rng() % 3000);
        while (length > 0) {
            // At least 1 and at most 0x10000: a cursor at 0x0800FFF0 leaves 0x10 bytes, one
            // exactly on a boundary leaves a whole block.
            const int to_boundary = static_cast<int>(0x10000 - (cursor & 0xFFFF));
            // All three limits are at least 1, so each pass shortens `length` and the loop ends.
            const int n = std::min({length, 1 + static_cast<int>(rng() % max_record), to_boundary});
            QByteArray bytes(n, '\0');
            for (char& b : bytes)
                b = static_cast<char>(rng() & 0xFF);
            pieces.push_back({static_cast<quint32>(cursor), bytes});
            cursor += static_cast<quint64>(n);
            length -= n;
        }
        // The gap is never zero; otherwise two runs would touch and be read as one.
        cursor += 1 + rng() % (r % 2 ? 70000 : 300); // some gaps cross a 64 KiB boundary
    }
    // Each piece carries its address, so any order describes the same memory; the reader has to
    // sort and join them.
    std::shuffle(pieces.begin(), pieces.end(), rng);
    return pieces;
}

// Appends the checksum and returns the hex digits. Intel HEX makes all bytes add up to 0x00,
// S-record to 0xFF. Bytes adding up to 0x0E get F2 in the first form; a sum of 0x11 gets EE in the
// second.
QByteArray checked_record(QByteArray body, bool ones_complement) {
    int sum = 0;
    for (char c : body)
        sum += static_cast<quint8>(c);
    // The outer mask matters when the sum's low byte is 0: 0x100 - 0 would not fit a byte and has
    // to become 00.
    body.append(static_cast<char>(ones_complement ? ~sum & 0xFF : (0x100 - (sum & 0xFF)) & 0xFF));
    return body.toHex().toUpper();
}

// Big-endian, highest byte first: be(0x1234, 2) gives 12 34. Bits above the asked width are
// dropped.
QByteArray be(quint64 value, int bytes) {
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray random_intel_hex(std::mt19937& rng, bool segments) {
    const quint32 base =
        segments ? static_cast<quint32>(rng() % 0xE0000) : 0x08000000 + rng() % 0x30000;
    const bool lower = rng() % 2;
    const QByteArray eol = rng() % 2 ? "\r\n" : "\n";
    QByteArray text;
    const auto line = [&](int type, quint16 offset, const QByteArray& data) {
        // Field order is count, offset, type, data; the count covers the data alone.
        QByteArray body =
            be(static_cast<quint64>(data.size()), 1) + be(offset, 2) + be(type, 1) + data;
        QByteArray record = ':' + checked_record(body, false);
        text += (lower ? record.toLower() : record) + eol;
    };
    // No address shifted right by 16 can equal -1, so the first piece always writes an address
    // record.
    qint64 upper = -1;
    // One file in three on average may use records up to 255 bytes, the most that the one-byte
    // count can state.
    for (const Piece& p : random_pieces(rng, base, rng() % 3 ? 32 : 255)) {
        // The shuffled pieces jump between 64 KiB blocks, so the upper address is written again at
        // every change. One is enough per piece, because no piece crosses a boundary.
        if ((p.address >> 16) != upper) {
            upper = p.address >> 16;
            if (segments)
                line(2, 0, be(static_cast<quint64>(upper) << 12, 2));
            else
                line(4, 0, be(static_cast<quint64>(upper), 2));
        }
        line(0, static_cast<quint16>(p.address & 0xFFFF), p.bytes);
    }
    // A start address with random content must not change the runs that are read.
    if (rng() % 2)
        line(segments ? 3 : 5, 0, be(rng(), 4));
    line(1, 0, {});
    return text;
}

QByteArray random_srecord(std::mt19937& rng) {
    static const quint32 bases[] = {0x100, 0x12000, 0x08000000};
    const quint32 base = bases[rng() % 3] + rng() % 0x1000;
    QByteArray text;
    // Unlike Intel HEX, the count covers the address, the data and the checksum, hence width +
    // size + 1.
    const auto line = [&](int type, quint64 address, int width, const QByteArray& data) {
        const QByteArray body =
            be(static_cast<quint64>(width + data.size() + 1), 1) + be(address, width) + data;
        text += 'S' + QByteArray::number(type) + checked_record(body, true) + '\n';
    };
    line(0, 0, 2, "random");
    int count = 0;
    // The limit is 250 because a four-byte address and the checksum also count: 4 + 250 + 1 is
    // 255.
    for (const Piece& p : random_pieces(rng, base, rng() % 3 ? 32 : 250)) {
        const quint64 end = quint64{p.address} + static_cast<quint64>(p.bytes.size());
        // `end` is one past the last byte. A type is a candidate only if the whole piece fits its
        // address width, and a coin decides whether it is used: a piece ending at 0x12345 can be
        // S2 or S3 but not S1, and one at 0x08000000 is S3.
        const int type = end <= 0x10000 && rng() % 2 ? 1 : end <= 0x1000000 && rng() % 2 ? 2 : 3;
        // For S1, S2 and S3 the address is one byte wider than the type digit: 2, 3 and 4 bytes.
        line(type, p.address, type + 1, p.bytes);
        ++count;
    }
    // S5 holds the count in two bytes, so a larger one could not be written. Only data records are
    // counted, not the S0 header.
    if (count <= 0xFFFF && rng() % 2)
        line(5, static_cast<quint64>(count), 2, {});
    line(7, base, 4, {});
    return text;
}

void expect_random_file_matches(const QByteArray& text, const QString& format_flag) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing writes out what QFile still buffers, before other processes open the path.
    file.close();
    const QVector<Range> ranges = oracle_ranges(path, format_flag);
    ASSERT_FALSE(ranges.isEmpty());
    const FlashPlan plan = read_firmware(path, {});
    // Taking the lowest range as base makes the oracle's output begin at the first data byte.
    expect_same_as_oracle(plan, ranges, oracle_bytes(path, format_flag, ranges[0].first),
                          ranges[0].first);
}

TEST(RandomIntelHex, LinearAndSegmentAddressesReadAsSrecCatReadsThem) {
    // The fixed seed repeats the same files on each run with the same library. One generator
    // serves all of them, so one more draw in a writer changes every later file.
    std::mt19937 rng(11);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        // Every third file, 8 of the 24, uses segment addresses; the others use linear ones.
        expect_random_file_matches(random_intel_hex(rng, i % 3 == 2), QStringLiteral("-Intel"));
    }
}

TEST(RandomSRecord, EveryAddressWidthReadsAsSrecCatReadsIt) {
    std::mt19937 rng(12);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        expect_random_file_matches(random_srecord(rng), QStringLiteral("-Motorola"));
    }
}

} // namespace
