// Firmware file readers: recognising the kind of a file, the address rules, and strict parsing
// with the line that is wrong in the message.

#include "file_error.h"
#include "firmware/firmware_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Builds data that may hold zero bytes. A string literal passed as a QByteArray ends at its first
// zero, so such data has to come through here or with an explicit length.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// One Intel HEX record with its checksum, built by hand: count, offset, type, data.
QByteArray ihex(int type, quint16 offset, const QByteArray& data) {
    QByteArray r;
    // The count is a single byte, so the data may have at most 255 bytes.
    r.append(static_cast<char>(data.size()));
    r.append(static_cast<char>(offset >> 8));
    r.append(static_cast<char>(offset & 0xFF));
    r.append(static_cast<char>(type));
    r.append(data);
    int sum = 0;
    for (char c : r)
        sum += static_cast<quint8>(c);
    // The two's complement of the sum, so that all bytes together give 0 modulo 256. For 01 02 03
    // 04 at offset 0 the sum is 4 + 10 = 0x0E and the checksum F2. The last mask turns 0x100 into
    // 00.
    r.append(static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + r.toHex().toUpper() + '\n';
}

// One S-record with its checksum: type digit, address of the type's width, data.
QByteArray srec(int type, quint32 address, const QByteArray& data) {
    // Address bytes, indexed by the type digit. S5 and S6 carry their record count in this field,
    // so srec(5, 4, {}) claims four data records. S4 has no valid layout; the test for it writes
    // its line by hand.
    static const int width[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    QByteArray r;
    // The count includes the address and the checksum: an S1 with four data bytes says 2 + 4 + 1 =
    // 7.
    r.append(static_cast<char>(width[type] + data.size() + 1));
    for (int i = width[type] - 1; i >= 0; --i)
        r.append(static_cast<char>((address >> (8 * i)) & 0xFF));
    r.append(data);
    int sum = 0;
    for (char c : r)
        sum += static_cast<quint8>(c);
    // The ones' complement of the sum: 0x07 + 0x0A = 0x11 gives EE.
    r.append(static_cast<char>(~sum & 0xFF));
    return 'S' + QByteArray::number(type) + r.toHex().toUpper() + '\n';
}

// Count 0, offset 0000, type 01; FF brings the sum 01 up to 0x100.
const QByteArray EOF_RECORD = ":00000001FF\n";

// Turns the outcome into a string that a test can compare: the message if the content is refused,
// empty if it is accepted. Only FileError is caught; any other exception escapes and fails the
// test. An empty `address` means that the user gave none.
std::string error_of(const QByteArray& content, std::optional<quint32> address = {},
                     const char* name = "fw") {
    try {
        parse_firmware(QString::fromLatin1(name), content, address);
        return "";
    } catch (const FileError& e) {
        return e.what();
    }
}

QByteArray elf_sample() {
    QFile file(QStringLiteral(FIRMWARE_SAMPLE_DIR "/app.elf"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the sample is built with the tests";
    return file.readAll();
}

TEST(FirmwareFormat, IsRecognisedByContent) {
    // A damaged record still counts as its text format, so that the reader can name the bad line
    // instead of the bytes being taken for a raw image. Control or zero bytes after a matching
    // start make the content raw, and so does an incomplete ELF magic. Literals with a zero byte
    // inside give their length explicitly, or they would be cut there.
    const std::pair<QByteArray, FirmwareFormat> cases[] = {
        {elf_sample(), FirmwareFormat::elf},
        {ihex(0, 0, "\x01\x02") + EOF_RECORD, FirmwareFormat::intel_hex},
        {":bad record\r\n", FirmwareFormat::intel_hex}, // text: reported line by line
        {srec(1, 0, "ab") + srec(9, 0, {}), FirmwareFormat::srecord},
        {"S1 damaged\n", FirmwareFormat::srecord},
        {QByteArray(), FirmwareFormat::raw},
        {bytes({0x00, 0x80, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08}), FirmwareFormat::raw},
        // Binary images that happen to start like a text record.
        {QByteArray(":\x10\x00\x20\x01\x02\n", 7), FirmwareFormat::raw},
        {QByteArray("S1\x00\xFF", 4), FirmwareFormat::raw},
        {"S", FirmwareFormat::raw},
        {"SX12", FirmwareFormat::raw},
        {QByteArray("\x7F"
                    "EL",
                    3),
         FirmwareFormat::raw},
    };
    // The first bytes in hex tell which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(detect_firmware_format(c.first), c.second) << c.first.left(16).toHex().data();
}

TEST(FirmwareFile, RawNeedsAnAddressAndIsWrittenByteForByte) {
    const QByteArray content = bytes({0x00, 0x01, 0xFF, 0x3A});
    EXPECT_EQ(error_of(content), "fw: a raw binary needs an address (FILE@ADDRESS)");
    const FlashPlan plan = parse_firmware(QStringLiteral("fw"), content, 0x08001000);
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan[0].name, QStringLiteral("fw"));
    EXPECT_EQ(plan[0].address, 0x08001000u);
    EXPECT_EQ(plan[0].data, content);
    // An empty raw file is accepted as one image without data, whereas the text formats report "no
    // data to write".
    EXPECT_EQ(parse_firmware(QStringLiteral("e"), {}, 0x08000000)[0].data, QByteArray());
}

TEST(FirmwareFile, FormatsThatCarryAddressesRefuseOne) {
    EXPECT_EQ(error_of(ihex(0, 0, "a") + EOF_RECORD, 0x08000000),
              "fw: an address is given, but Intel HEX carries its own");
    // The 0 is an address that was given, not a missing one: what counts is whether the optional
    // holds a value.
    EXPECT_EQ(error_of(srec(1, 0, "a") + srec(9, 0, {}), 0),
              "fw: an address is given, but S-record carries its own");
    EXPECT_EQ(error_of(elf_sample(), 0x08000000),
              "fw: an address is given, but ELF carries its own");
}

TEST(FirmwareFile, MissingFileAndDirectoryNameThePath) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.hex"));
    try {
        read_firmware(missing, {});
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  missing + QStringLiteral(": No such file or directory"));
    }
    try {
        // An address is passed so that the refusal cannot be the one for a raw binary without an
        // address.
        read_firmware(dir.path(), 0x08000000);
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), dir.path() + QStringLiteral(": Not a regular file"));
    }
}

TEST(IntelHex, GapsGiveSeparateRunsInAddressOrderAndAdjacentRecordsJoin) {
    // Three data records make two runs: the pairs at offsets 0x0000 and 0x0002 touch and join, the
    // one at 0x0100 stands apart although it comes first. The start address record adds no data,
    // and the empty lines after the end are allowed.
    const QByteArray text = ihex(4, 0, bytes({0x08, 0x00})) + // base 0x08000000
                            ihex(0, 0x0100, "\x05\x06") +     // second run
                            ihex(0, 0x0000, "\x01\x02") +     // first run...
                            ihex(0, 0x0002, "\x03\x04") +     // ...continued
                            ihex(5, 0, bytes({0x08, 0x00, 0x00, 0x09})) + EOF_RECORD + "\n\n";
    const FlashPlan plan = parse_firmware(QStringLiteral("fw.hex"), text, {});
    ASSERT_EQ(plan.size(), 2);
    EXPECT_EQ(plan[0].name, QStringLiteral("fw.hex (run 1 of 2)"));
    EXPECT_EQ(plan[0].address, 0x08000000u);
    EXPECT_EQ(plan[0].data, QByteArray("\x01\x02\x03\x04"));
    EXPECT_EQ(plan[1].name, QStringLiteral("fw.hex (run 2 of 2)"));
    EXPECT_EQ(plan[1].address, 0x08000100u);
    EXPECT_EQ(plan[1].data, QByteArray("\x05\x06"));
}

TEST(IntelHex, AcceptsLowerCaseCrLfAndSegmentAddresses) {
    // Lower case changes the digits but not the byte values, so the checksums stay right.
    QByteArray text =
        (ihex(2, 0, bytes({0x10, 0x00})) + ihex(0, 0x0010, "\xAA\xBB") + EOF_RECORD).toLower();
    text.replace("\n", "\r\n");
    const FlashPlan plan = parse_firmware(QStringLiteral("seg.hex"), text, {});
    ASSERT_EQ(plan.size(), 1);
    // A file with a single run keeps its plain name; the "(run 1 of 2)" suffix appears only when
    // there are several.
    EXPECT_EQ(plan[0].name, QStringLiteral("seg.hex"));
    EXPECT_EQ(plan[0].address, 0x10010u); // 0x1000 * 16 + 0x10
    EXPECT_EQ(plan[0].data, QByteArray("\xAA\xBB"));
}

struct BadFile {
    // Becomes part of the test's name, so it must be unique within its suite and use only letters,
    // digits and underscores.
    const char* name;
    QByteArray content;
    // The whole message, compared exactly, with the file name and any line number.
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class BadIntelHex : public testing::TestWithParam<BadFile> {};

// Content that is accepted gives an empty string, so it fails here as well.
TEST_P(BadIntelHex, IsRefusedWithItsLine) {
    EXPECT_EQ(error_of(GetParam().content, {}, "fw.hex"), GetParam().error);
}

// Covers addresses 0 to 3, which is what the overlap case at address 3 runs into.
const QByteArray DATA_LINE = ihex(0, 0x0000, "\x01\x02\x03\x04"); // ":0400000001020304F2"

// Records from ihex() have a right checksum, so those cases reach the later checks; lines typed
// out break the record itself. In cut_short, 13 characters are ':' and six bytes: four of header,
// one taken as checksum, one left as data where the count says 4. Three bytes at 0xFFFE end at
// 0x10001: past the segment in one case, past 32 bits in the other, where the upper address is
// 0xFFFF. An overlap is reported at the start of the new record, 0x0E, even if only its last byte
// at 0x10 collides.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadIntelHex,
    testing::Values(
        BadFile{"checksum", DATA_LINE + ":0400100001020304E3\n" + EOF_RECORD,
                "fw.hex:2: checksum mismatch"},
        BadFile{"not_hex",
                DATA_LINE + ihex(0, 0x0010, "\x05") + ":04002000010203G4C2\n" + EOF_RECORD,
                "fw.hex:3: 'G' is not a hex digit"},
        BadFile{"control_byte", DATA_LINE + ":0400\t00001020304F2\n" + EOF_RECORD,
                "fw.hex:2: byte 0x09 is not a hex digit"},
        BadFile{"odd_digits", DATA_LINE + ":0400100001020304E\n" + EOF_RECORD,
                "fw.hex:2: odd number of hex digits"},
        BadFile{"count_too_large", ":0500000001020304F1\n" + EOF_RECORD,
                "fw.hex:1: byte count says 5 data bytes, the record has 4"},
        BadFile{"too_short", DATA_LINE + ":00000001\n", "fw.hex:2: record too short"},
        BadFile{"type_06", DATA_LINE + ihex(6, 0, "\x01") + EOF_RECORD,
                "fw.hex:2: record type 06 is not 00 to 05"},
        BadFile{"type_04_length", ihex(4, 0, bytes({0x08, 0x00, 0x00})) + EOF_RECORD,
                "fw.hex:1: a type 04 record has 3 data bytes, not 2"},
        BadFile{"eof_with_data", DATA_LINE + ihex(1, 0, bytes({0x00})),
                "fw.hex:2: a type 01 record has 1 data bytes, not 0"},
        BadFile{"no_colon", DATA_LINE + "0400100001020304E2\n" + EOF_RECORD,
                "fw.hex:2: a record starts with ':'"},
        BadFile{"empty_line_inside", DATA_LINE + "\n" + EOF_RECORD, "fw.hex:2: empty line"},
        BadFile{"cut_short", DATA_LINE + DATA_LINE.left(13),
                "fw.hex:2: byte count says 4 data bytes, the record has 1"},
        BadFile{"no_end_of_file", DATA_LINE,
                "fw.hex: no end-of-file record (is the file cut short?)"},
        BadFile{"record_after_end", DATA_LINE + EOF_RECORD + DATA_LINE,
                "fw.hex:3: record after the end-of-file record"},
        BadFile{"overlap", DATA_LINE + ihex(0, 0x0003, "\x09") + EOF_RECORD,
                "fw.hex:2: data at 0x00000003 overlaps data of line 1"},
        BadFile{"overlap_from_below",
                ihex(0, 0x0010, "\x01") + ihex(0, 0x000E, "\x01\x02\x03") + EOF_RECORD,
                "fw.hex:2: data at 0x0000000E overlaps data of line 1"},
        BadFile{"wraps_in_segment",
                ihex(2, 0, bytes({0x10, 0x00})) + ihex(0, 0xFFFE, "\x01\x02\x03") + EOF_RECORD,
                "fw.hex:2: data wraps around the end of its 64 KiB segment"},
        BadFile{"past_32_bits",
                ihex(4, 0, "\xFF\xFF") + ihex(0, 0xFFFE, "\x01\x02\x03") + EOF_RECORD,
                "fw.hex:2: data passes the 32-bit address space"},
        BadFile{"no_data", EOF_RECORD, "fw.hex: no data to write"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(SRecord, ReadsEveryDataWidthAndChecksTheCount) {
    // The count is 4 because the S0 header is left out. The S3 at 0x0800000E has two bytes and
    // ends where the one at 0x08000010 begins, so the four records give three runs, and the later
    // record supplies the first half of the joined one.
    const QByteArray text = srec(0, 0, "hdr") + srec(3, 0x08000010, "\x03\x04") +
                            srec(1, 0x1000, "\x01") + srec(2, 0x080000, "\x05") +
                            srec(3, 0x0800000E, "\x01\x02") + srec(5, 4, {}) +
                            srec(7, 0x08000009, {});
    const FlashPlan plan = parse_firmware(QStringLiteral("fw.srec"), text, {});
    ASSERT_EQ(plan.size(), 3);
    EXPECT_EQ(plan[0].address, 0x1000u);
    EXPECT_EQ(plan[1].address, 0x080000u);
    EXPECT_EQ(plan[2].address, 0x0800000Eu);
    EXPECT_EQ(plan[2].data, QByteArray("\x01\x02\x03\x04"));
    EXPECT_EQ(plan[2].name, QStringLiteral("fw.srec (run 3 of 3)"));
}

// A fixture of its own, so that these cases run under the name fw.srec and not through the Intel
// HEX suite.
class BadSRecord : public testing::TestWithParam<BadFile> {};

TEST_P(BadSRecord, IsRefusedWithItsLine) {
    EXPECT_EQ(error_of(GetParam().content, {}, "fw.srec"), GetParam().error);
}

// Covers addresses 0 to 3, like DATA_LINE.
const QByteArray S1_LINE = srec(1, 0x0000, "\x01\x02\x03\x04"); // "S107000001020304EE"
// Closes the cases that are about something else, so that a missing end record is not what gets
// reported.
const QByteArray S9_LINE = srec(9, 0, {});

// The count case claims 8 bytes, but 2 of address, 4 of data and 1 of checksum make 7. S304 has
// only three bytes before its checksum where an S3 address needs four. Both that line and the S4
// line have a right checksum, so it cannot be the cause of the refusal. The S5 claims 3 after two
// data records. Two bytes at 0xFFFFFFFF put the last one at 0x100000000. Text in the S0 header
// does not count as data to write.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSRecord,
    testing::Values(
        BadFile{"checksum", S1_LINE + "S107001001020304EF\n" + S9_LINE,
                "fw.srec:2: checksum mismatch"},
        BadFile{"s4", S1_LINE + "S4030000FC\n" + S9_LINE, "fw.srec:2: S4 is not a record type"},
        BadFile{"not_a_record", S1_LINE + "X107000001020304EE\n" + S9_LINE,
                "fw.srec:2: a record starts with 'S' and a type digit"},
        BadFile{"not_hex", S1_LINE + "S10700000102030ZEE\n" + S9_LINE,
                "fw.srec:2: 'Z' is not a hex digit"},
        BadFile{"count", S1_LINE + "S108000001020304EE\n" + S9_LINE,
                "fw.srec:2: byte count says 8 bytes, the record has 7"},
        BadFile{"short_for_address", "S304000000FB\n" + S9_LINE,
                "fw.srec:1: record too short for its address"},
        BadFile{"count_record", S1_LINE + srec(1, 0x0010, "\x01") + srec(5, 3, {}) + S9_LINE,
                "fw.srec:3: count record says 3 data records, 2 came before it"},
        BadFile{"no_end", S1_LINE, "fw.srec: no end record S7, S8 or S9 (is the file cut short?)"},
        BadFile{"after_end", S1_LINE + S9_LINE + S1_LINE, "fw.srec:3: record after the end record"},
        BadFile{"end_with_data", S1_LINE + srec(9, 0, "\x01"),
                "fw.srec:2: an end record carries data"},
        BadFile{"past_32_bits", srec(3, 0xFFFFFFFF, "\x01\x02") + S9_LINE,
                "fw.srec:1: data passes the 32-bit address space"},
        BadFile{"overlap", S1_LINE + srec(1, 0x0002, "\x07") + S9_LINE,
                "fw.srec:2: data at 0x00000002 overlaps data of line 1"},
        BadFile{"no_data", srec(0, 0, "hdr") + S9_LINE, "fw.srec: no data to write"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// The sample's ELF with one field changed, as damaged or wrong files have it.
struct ElfDamage {
    const char* name;
    // Changes the bytes in place; each test hands it a fresh copy of the sample.
    std::function<void(QByteArray&)> damage;
    const char* error;
};

// Prints the case name; without it GoogleTest would dump the struct's bytes, which say nothing
// about a std::function.
void PrintTo(const ElfDamage& c, std::ostream* os) {
    *os << c.name;
}

constexpr int PHDR_OFFSET = 52; // e_phoff of the sample (the header's size)
// Size of one entry in the program header table of a 32-bit ELF file; entry i starts at
// PHDR_OFFSET + i * PHDR_SIZE.
constexpr int PHDR_SIZE = 32;

// Writes in the file's byte order whatever the host's is. There is no bounds check: `at` + 4 must
// lie within the array.
void put32(QByteArray& elf, int at, quint32 value) {
    qToLittleEndian(value, elf.data() + at);
}

class DamagedElf : public testing::TestWithParam<ElfDamage> {};

TEST_P(DamagedElf, IsRefusedNamingWhatIsWrong) {
    QByteArray elf = elf_sample();
    // Offset 28 holds e_phoff. The cases patch program headers at fixed places, so if a toolchain
    // put the table elsewhere they would damage other bytes; this stops the test first.
    ASSERT_EQ(qFromLittleEndian<quint32>(elf.constData() + 28), quint32(PHDR_OFFSET));
    GetParam().damage(elf);
    EXPECT_EQ(error_of(elf, {}, "fw.elf"), GetParam().error);
}

// Byte 4 is the ELF class, where 2 means 64-bit, and byte 16 the low byte of the file type, where
// 1 means relocatable. Offset 12 in a program header is the physical address, the one that decides
// where a segment is flashed: for segment 2 it lies at 52 + 64 + 12 = 128. Moving it to 0x08000100
// puts the segment inside segment 0, and moving it to 0xFFFFFF00 makes it run past 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedElf,
    testing::Values(
        ElfDamage{"64_bit", [](QByteArray& e) { e[4] = 2; }, "fw.elf: not a 32-bit ELF file"},
        ElfDamage{"relocatable_object", [](QByteArray& e) { e[16] = 1; },
                  "fw.elf: not an executable (ELF type 1); link it first"},
        ElfDamage{"cut_short", [](QByteArray& e) { e.truncate(0x3100); },
                  "fw.elf: segment 2: its bytes lie beyond the end of the file"},
        ElfDamage{"segments_overlap",
                  [](QByteArray& e) { put32(e, PHDR_OFFSET + 2 * PHDR_SIZE + 12, 0x08000100); },
                  "fw.elf: segment 2 overlaps segment 0"},
        ElfDamage{"past_32_bits",
                  [](QByteArray& e) { put32(e, PHDR_OFFSET + 2 * PHDR_SIZE + 12, 0xFFFFFF00); },
                  "fw.elf: segment 2: passes the 32-bit address space"},
        ElfDamage{"no_loadable_bytes",
                  [](QByteArray& e) {
                      // Clears the file size of the first three program headers, at offsets 68,
                      // 100 and 132. A segment without bytes in the file has nothing to flash, so
                      // no image is left.
                      for (int i = 0; i < 3; ++i)
                          put32(e, PHDR_OFFSET + i * PHDR_SIZE + 16, 0); // p_filesz
                  },
                  "fw.elf: no loadable segment with bytes in the file"}),
    [](const testing::TestParamInfo<ElfDamage>& info) { return std::string(info.param.name); });

TEST(DamagedElfHeader, IsRefusedWithLibelfsReason) {
    // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
    // the E would become part of it. The seven bytes are the magic and the start of the
    // identification, too few for a header.
    const std::string error = error_of(QByteArray("\x7F"
                                                  "ELF\x01\x01\x01",
                                                  7),
                                       {}, "fw.elf");
    // The reason is libelf's own wording and may differ between its versions, so the test checks
    // only for the file name in front and for some text after it.
    EXPECT_EQ(error.rfind("fw.elf: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("fw.elf: ").size());
}

} // namespace

// The top of the address space, in each format that places bytes: a run whose last byte is
// exactly 0xFFFFFFFF is read and passes the plan's bounds; one byte more is refused.
TEST(FirmwareFile, LastByteAtTheTopOfTheAddressSpaceAndNotOneFurther) {
    // Four bytes from 0xFFFFFFFC fill the space exactly, as 0xFFFFFFFC + 4 is 0x100000000, one
    // past the last address. The fifth byte would itself lie at 0x100000000.
    const QByteArray four("\x01\x02\x03\x04", 4);
    const QByteArray five("\x01\x02\x03\x04\x05", 5);
    const QByteArray upper_ffff = ihex(4, 0, bytes({0xFF, 0xFF})); // addresses 0xFFFF0000 on
    const struct {
        const char* name;
        QByteArray content;
        // Set for the raw cases only; the text formats refuse one.
        std::optional<quint32> address;
        std::string error; // empty: accepted
    } cases[] = {
        {"fw.hex", upper_ffff + ihex(0, 0xFFFC, four) + EOF_RECORD, {}, ""},
        {"fw.hex",
         upper_ffff + ihex(0, 0xFFFC, five) + EOF_RECORD,
         {},
         "fw.hex:2: data passes the 32-bit address space"},
        {"fw.srec", srec(3, 0xFFFFFFFC, four) + srec(7, 0, {}), {}, ""},
        {"fw.srec",
         srec(3, 0xFFFFFFFC, five) + srec(7, 0, {}),
         {},
         "fw.srec:1: data passes the 32-bit address space"},
        {"fw.srec", srec(3, 0xFFFFFFFF, bytes({0x5A})) + srec(7, 0, {}), {}, ""},
        {"fw.srec",
         srec(3, 0xFFFFFFFF, bytes({0x5A, 0x5B})) + srec(7, 0, {}),
         {},
         "fw.srec:1: data passes the 32-bit address space"},
        {"app.bin", four, 0xFFFFFFFCu, ""},
        {"app.bin", five, 0xFFFFFFFCu,
         "Address beyond 32 bits: 0x100000000, the last byte of app.bin at 0xFFFFFFFC"},
        {"app.bin", bytes({0x00}), 0xFFFFFFFFu, ""},
        {"app.bin", bytes({0x00, 0x00}), 0xFFFFFFFFu,
         "Address beyond 32 bits: 0x100000000, the last byte of app.bin at 0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        // Several cases share a file name, so the content is added to tell them apart.
        SCOPED_TRACE(std::string(c.name) + " " + c.content.toHex().toStdString());
        std::string error;
        // Parsing and the plan check share one try block, so a refusal by either ends up in
        // `error`. It catches std::exception, which is wider than the FileError of error_of.
        try {
            const FlashPlan plan =
                parse_firmware(QString::fromLatin1(c.name), c.content, c.address);
            check_plan(plan);
            ASSERT_EQ(plan.size(), 1);
            // Added in 64 bits: in 32 the end of a run that reaches the top would wrap to 0.
            EXPECT_EQ(plan[0].address + quint64(plan[0].data.size()), 0x100000000ull);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

namespace {

// The messages of files that are refused instead of flashed: each names the file, and for text
// the line, counted as the editor shows it (after a byte-order mark, with CR-only line ends, in
// UTF-16).
TEST(FirmwareFile, TextThatIsNoImageIsRefusedWithItsOwnMessage) {
    const QByteArray line = ihex(0, 0, "\x01\x02");
    const QByteArray bad = ":0400100001020304E\n"; // odd digits
    QByteArray utf16;
    // A zero byte after each ASCII character makes UTF-16 little-endian; the matching byte-order
    // mark FF FE is put in front in the case itself. The QByteArray around the sum gives the loop
    // a real array even where Qt's operator+ returns a string builder.
    for (const char c : QByteArray(line + bad + EOF_RECORD))
        utf16 += QByteArray(1, c) + '\0';
    const struct {
        const char* name;
        QByteArray content;
        std::optional<quint32> address;
        std::string error;
    } cases[] = {
        {"fw.hex",
         "\xEF\xBB\xBF" + line + bad + EOF_RECORD,
         {},
         "fw.hex:2: odd number of hex digits"},
        {"fw.hex",
         QByteArray(line + ihex(0, 0x20, "\x03") + bad + EOF_RECORD).replace('\n', '\r'),
         {},
         "fw.hex:3: odd number of hex digits"},
        {"fw.hex", "\xFF\xFE" + utf16, {}, "fw.hex:2: odd number of hex digits"},
        {"fw.hex", "\n\n" + line + bad + EOF_RECORD, {}, "fw.hex:4: odd number of hex digits"},
        // Named as text, but not text: the reader's own first complaint, address or not.
        {"fw.hex", bytes({0x00, 0x10, 0x00, 0x20}), 0x08000000u,
         "fw.hex:1: a record starts with ':'"},
        {"fw.s19",
         bytes({0x00, 0x10, 0x00, 0x20}),
         {},
         "fw.s19:1: a record starts with 'S' and a type digit"},
        // Text throughout, under any name: never an image.
        {"notes.bin", "# a comment\n" + line + EOF_RECORD, 0x08000000u,
         "notes.bin: plain text, but neither Intel HEX nor S-record; a firmware image is never "
         "text (kelvo-flash --raw FILE@ADDRESS writes it as it is)"},
        {"readme", "caf\xC3\xA9 au lait\r\n", 0x08000000u,
         "readme: plain text, but neither Intel HEX nor S-record; a firmware image is never "
         "text (kelvo-flash --raw FILE@ADDRESS writes it as it is)"},
        // Not text: a fill pattern without a line end, and bytes no text has.
        {"fill.bin", QByteArray(64, 'U'), 0x08000000u, ""},
        {"image.bin", "\xEF\xBB\xBF\x00\x01", 0x08000000u, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.content, c.address, c.name), c.error);
    }
}

TEST(FirmwareFile, ElfForAnotherChipIsRefusedNamingWhatIsWrong) {
    const QByteArray elf = elf_sample();
    // All patches below lie within the 52-byte header, the last at bytes 42 and 43.
    ASSERT_GE(elf.size(), 52);
    // Works on a copy and replaces as many bytes as it inserts, so no later field moves and each
    // case differs from the sample in one field.
    const auto patched = [&elf](int at, QByteArray with) {
        return QByteArray(elf).replace(at, with.size(), with);
    };
    // Offset 18 is the machine, two bytes with the low one first, so {3, 0} reads as 3; the sample
    // has 40. Byte 5 is the data encoding, where 2 means big-endian, and only this mark is
    // changed, not the order of the other fields. Offset 42 is the size of a program header entry,
    // which is 32 in a 32-bit file.
    const struct {
        const char* name;
        QByteArray content;
        std::string error;
    } cases[] = {
        {"x86", patched(18, bytes({3, 0})), "fw: built for machine 3, not for ARM (40)"},
        {"none", patched(18, bytes({0, 0})), "fw: built for machine 0, not for ARM (40)"},
        {"big_endian", patched(5, bytes({2})),
         "fw: not a little-endian ELF file; the chip is little-endian"},
        {"phentsize", patched(42, bytes({40, 0})),
         "fw: program header entries of 40 bytes, not 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The content has no address of its own to add, and the messages begin with "fw", the
        // default name in error_of.
        EXPECT_EQ(error_of(c.content), c.error);
    }
}

} // namespace
