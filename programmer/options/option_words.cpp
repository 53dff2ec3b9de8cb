/*
 * Converts the chip's option words between their packed form and arrays holding one value per
 * field. Two tables give each field's half, shift and width, and one pair of templates walks them
 * for packing and unpacking, so the row order here and the enum order in the header must change
 * together. The default words are built as field arrays and packed the same way. The text
 * functions at the end format words and fields for display and turn typed hex into a range-checked
 * value.
 */
#include "option_words.h"

#include "hex_text.h"
#include "input_error.h"

#include <QCoreApplication>

namespace {

constexpr bool LOW = false;
constexpr bool HIGH = true;

// Indexed by Option0Field.
constexpr std::array<BitField, static_cast<std::size_t>(Option0Field::count)> OPTION0_LAYOUT{{
    {LOW, 0, 1},   // flash_boot0
    {LOW, 1, 1},   // use_flash_boot0
    {LOW, 2, 1},   // flash_boot1
    {LOW, 3, 1},   // sysram_reset   (bit 4 is reserved, written as 0)
    {LOW, 5, 8},   // debug_level byte
    {LOW, 13, 6},  // exeo1_start
    {LOW, 19, 6},  // exeo1_end
    {LOW, 25, 1},  // exeo_keep
    {LOW, 26, 6},  // exeo2_start
    {HIGH, 0, 6},  // exeo2_end
    {HIGH, 6, 6},  // wp1_start
    {HIGH, 12, 6}, // wp1_end
    {HIGH, 18, 6}, // wp2_start
    {HIGH, 24, 6}, // wp2_end
    {HIGH, 30, 1}, // test_lock      (bit 31 is reserved, written as 0)
}};

// Indexed by Option1Field. Bits 31..24 of both words are reserved, written as 0.
constexpr std::array<BitField, static_cast<std::size_t>(Option1Field::count)> OPTION1_LAYOUT{{
    {LOW, 0, 6},   // flash_sec_start
    {LOW, 6, 6},   // flash_sec_end
    {LOW, 12, 6},  // sysram_sec_start
    {LOW, 18, 6},  // sysram_sec_end
    {HIGH, 0, 5},  // retram_sec_start
    {HIGH, 5, 5},  // retram_sec_end
    {HIGH, 10, 6}, // flash_hide_start
    {HIGH, 16, 1}, // flash_hide_en
    {HIGH, 17, 6}, // sysram_hide_start
    {HIGH, 23, 1}, // sysram_hide_en
}};

constexpr quint32 DEBUG_LEVEL_BASE = 0xAA; // byte of level 0
constexpr quint32 DEBUG_LEVEL_STEP = 0x11; // byte distance between levels
constexpr quint32 CHIP_CFG_MASK = 3;       // flash-size bits of the configuration register
constexpr quint32 AREA_START_NONE = 0x3F;  // a start above its end: the area is empty
constexpr quint32 RETRAM_START_NONE = 0x1F;

// Masks each value to its field's width, shifts it into place and ORs it into the chosen half. The
// OR works because both halves start at zero and no two rows of a table share a bit. For example,
// 0x3F in exeo2_start becomes 0xFC000000 in the low word.
template <std::size_t N>
OptionBytes pack(const std::array<BitField, N>& layout, const std::array<quint32, N>& values) {
    OptionBytes word;
    for (std::size_t i = 0; i < N; ++i) {
        const BitField& f = layout[i];
        const quint32 bits = (values[i] & f.max()) << f.shift;
        (f.in_high ? word.high : word.low) |= bits;
    }
    return word;
}

// Undoes pack for values that fit their fields. Bits that no row covers are dropped, so unpacking
// a word and packing it again clears its reserved bits.
template <std::size_t N>
std::array<quint32, N> unpack(const std::array<BitField, N>& layout, const OptionBytes& word) {
    std::array<quint32, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        const BitField& f = layout[i];
        values[i] = ((f.in_high ? word.high : word.low) >> f.shift) & f.max();
    }
    return values;
}

} // namespace

// The reference points into a table that lives as long as the program. count is not a field: it
// would index one past the last row.
const BitField& option0_layout(Option0Field field) {
    return OPTION0_LAYOUT[static_cast<std::size_t>(field)];
}
const BitField& option1_layout(Option1Field field) {
    return OPTION1_LAYOUT[static_cast<std::size_t>(field)];
}

OptionBytes pack_option0(const Option0Values& values) {
    return pack(OPTION0_LAYOUT, values);
}
Option0Values unpack_option0(const OptionBytes& word) {
    return unpack(OPTION0_LAYOUT, word);
}
OptionBytes pack_option1(const Option1Values& values) {
    return pack(OPTION1_LAYOUT, values);
}
Option1Values unpack_option1(const OptionBytes& word) {
    return unpack(OPTION1_LAYOUT, word);
}

// Level 2 gives 0xAA + 0x22 = 0xCC. From level 6 on the sum no longer fits in 8 bits (0x110), and
// pack would keep only its low byte.
quint32 debug_level_byte(int level) {
    return DEBUG_LEVEL_BASE + DEBUG_LEVEL_STEP * static_cast<quint32>(level);
}

// A byte between two levels decodes to the one nearer zero: 0xBA gives 16 / 17 = 0, 0xBB gives 1,
// and 0x99 gives -17 / 17 = -1.
int debug_level_from_byte(quint32 byte) {
    // Signed on purpose: C++ division truncates towards zero, so 0xA0 decodes to 0, like 0xAB.
    return (static_cast<int>(byte) - static_cast<int>(DEBUG_LEVEL_BASE)) /
           static_cast<int>(DEBUG_LEVEL_STEP);
}

AreaBounds write_protect_area2(quint32 chip_cfg) {
    if ((chip_cfg & CHIP_CFG_MASK) == 0)
        return {32, 63}; // 128 KiB flash: protect the upper half of the 256 KiB map
    return {63, 0};      // 256 KiB flash: nothing beyond it, the area stays empty
}

quint32 test_lock_of(const OptionBytes& option0) {
    return unpack_option0(option0)[static_cast<std::size_t>(Option0Field::test_lock)];
}

// With the low two bits of chip_cfg at 0 and test_lock clear, the result is low 0xFC07F545, high
// 0x3F800FC0. With other chip_cfg bits the high word is 0x00FC0FC0. A set test_lock adds
// 0x40000000 to either.
OptionBytes option0_default(quint32 chip_cfg, const OptionBytes& option0_orig) {
    Option0Values v{};
    at(v, Option0Field::flash_boot0) = 1;
    at(v, Option0Field::use_flash_boot0) = 0;
    at(v, Option0Field::flash_boot1) = 1;
    at(v, Option0Field::sysram_reset) = 0;
    at(v, Option0Field::debug_level) = debug_level_byte(0);
    at(v, Option0Field::exeo1_start) = AREA_START_NONE;
    at(v, Option0Field::exeo1_end) = 0;
    at(v, Option0Field::exeo_keep) = 0;
    at(v, Option0Field::exeo2_start) = AREA_START_NONE;
    at(v, Option0Field::exeo2_end) = 0;
    at(v, Option0Field::wp1_start) = AREA_START_NONE;
    at(v, Option0Field::wp1_end) = 0;
    const AreaBounds wp2 = write_protect_area2(chip_cfg);
    at(v, Option0Field::wp2_start) = wp2.start;
    at(v, Option0Field::wp2_end) = wp2.end;
    at(v, Option0Field::test_lock) = test_lock_of(option0_orig);
    return pack_option0(v);
}

// Each start takes the largest value its field can hold, and each end and enable is 0, which packs
// to low 0x0003F03F and high 0x007EFC1F.
OptionBytes option1_default() {
    Option1Values v{};
    at(v, Option1Field::flash_sec_start) = AREA_START_NONE;
    at(v, Option1Field::flash_sec_end) = 0;
    at(v, Option1Field::sysram_sec_start) = AREA_START_NONE;
    at(v, Option1Field::sysram_sec_end) = 0;
    at(v, Option1Field::retram_sec_start) = RETRAM_START_NONE;
    at(v, Option1Field::retram_sec_end) = 0;
    at(v, Option1Field::flash_hide_start) = AREA_START_NONE;
    at(v, Option1Field::flash_hide_en) = 0;
    at(v, Option1Field::sysram_hide_start) = AREA_START_NONE;
    at(v, Option1Field::sysram_hide_en) = 0;
    return pack_option1(v);
}

QString format_option_word(const OptionBytes& word) {
    const auto hex8 = [](quint32 v) {
        return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    };
    return QStringLiteral("0x%1 0x%2").arg(hex8(word.low), hex8(word.high));
}

QString format_option_field(quint32 value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

quint32 parse_option_field(const QString& text, const BitField& field, const QString& label) {
    const std::optional<quint64> value = parse_hex_text(text);
    if (!value) {
        // The two-argument arg fills both places in one pass, so a "%1" inside the typed text
        // stays as typed.
        throw InputError(
            QCoreApplication::translate("MainWindow", "%1 is not a hexadecimal number: %2")
                .arg(label, text));
    }
    // Compared in 64 bits before the cast: narrowed first, 0x100000000 would become 0 and pass.
    if (*value > field.max()) {
        throw InputError(
            QCoreApplication::translate("MainWindow", "%1 is out of range (0x0 to %2): %3")
                .arg(label, format_option_field(field.max()), text));
    }
    return static_cast<quint32>(*value);
}
