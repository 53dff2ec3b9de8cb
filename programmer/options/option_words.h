#pragma once
// The chip's two option-byte words, option0 and option1, and their fields.
//
// Each word travels as a low and a high 32-bit word (low first on the wire). Every field is
// described once, as data, in the layout tables of option_words.cpp; packing and unpacking walk
// those tables, so a field's position is never written twice.

#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>

struct OptionBytes {
    quint32 low = 0;
    quint32 high = 0;
    bool operator==(const OptionBytes& o) const { return low == o.low && high == o.high; }
};

// Position of one field inside a 64-bit option word.
struct BitField {
    bool in_high; // false: the low 32-bit word, true: the high one
    int shift;    // lowest bit of the field within its 32-bit word
    int width;    // in bits
    quint32 max() const { return (width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u); }
};

// option0's fields, in the order of option0_layout().
enum class Option0Field : std::size_t {
    flash_boot0,
    use_flash_boot0,
    flash_boot1,
    sysram_reset,
    debug_level, // the stored byte (0xAA, 0xBB, 0xCC), not the level
    exeo1_start,
    exeo1_end,
    exeo_keep,
    exeo2_start, // top six bits of the low word ...
    exeo2_end,   // ... its end in the bottom six bits of the high word
    wp1_start,
    wp1_end,
    wp2_start, // follows the flash size, never typed
    wp2_end,
    test_lock, // owned by the chip; copied, never edited
    count
};

enum class Option1Field : std::size_t {
    flash_sec_start,
    flash_sec_end,
    sysram_sec_start,
    sysram_sec_end,
    retram_sec_start,
    retram_sec_end,
    flash_hide_start,
    flash_hide_en,
    sysram_hide_start,
    sysram_hide_en,
    count
};

using Option0Values = std::array<quint32, static_cast<std::size_t>(Option0Field::count)>;
using Option1Values = std::array<quint32, static_cast<std::size_t>(Option1Field::count)>;

const BitField& option0_layout(Option0Field field);
const BitField& option1_layout(Option1Field field);

// Values are masked to their field's width, so a value can never spill into a neighbour; callers
// that take values from a user refuse over-wide ones before this point (parse_option_field).
OptionBytes pack_option0(const Option0Values& values);
Option0Values unpack_option0(const OptionBytes& word);
OptionBytes pack_option1(const Option1Values& values);
Option1Values unpack_option1(const OptionBytes& word);

inline quint32& at(Option0Values& v, Option0Field f) {
    return v[static_cast<std::size_t>(f)];
}
inline quint32 at(const Option0Values& v, Option0Field f) {
    return v[static_cast<std::size_t>(f)];
}
inline quint32& at(Option1Values& v, Option1Field f) {
    return v[static_cast<std::size_t>(f)];
}
inline quint32 at(const Option1Values& v, Option1Field f) {
    return v[static_cast<std::size_t>(f)];
}

// Debug level n (0..2) is stored as the byte 0xAA + 0x11 * n.
quint32 debug_level_byte(int level);
// The level shown for a stored byte: (byte - 0xAA) / 0x11, truncated towards zero. Bytes that are
// no valid level decode to numbers outside 0..2 (0xFF gives 5); the caller decides what to show.
int debug_level_from_byte(quint32 byte);

// Write-protect area 2 covers what lies beyond the chip's flash: its bounds follow chip_cfg, the
// low two bits of the configuration register (0: 128 KiB flash, otherwise 256 KiB).
struct AreaBounds {
    quint32 start;
    quint32 end;
};
AreaBounds write_protect_area2(quint32 chip_cfg);

// test_lock is bit 30 of option0's high word.
quint32 test_lock_of(const OptionBytes& option0);

// The words that "Default" writes. option0 takes write-protect area 2 from chip_cfg and keeps the
// chip's own test_lock from option0_orig.
OptionBytes option0_default(quint32 chip_cfg, const OptionBytes& option0_orig);
OptionBytes option1_default();

// The value line of an option tab: "0x%08X 0x%08X", low word first.
QString format_option_word(const OptionBytes& word);
// One field as shown in its line edit: lower-case hex, 0x prefix, no padding ("0x0", "0x3f").
QString format_option_field(quint32 value);

// Reads one typed field: hexadecimal, optional 0x/0X prefix, blanks around the digits allowed.
// Throws InputError naming `label` when the text is not a non-negative hexadecimal number or is
// wider than `field`. (Emptiness is checked by the caller first, for the whole tab.)
quint32 parse_option_field(const QString& text, const BitField& field, const QString& label);
