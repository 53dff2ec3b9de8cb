// Option-word packing against the bit tables and default words the chip documentation gives.

#include "input_error.h"
#include "option_words.h"

#include <gtest/gtest.h>

namespace {

// Each field set to all ones alone, and where its bits must land (taken from the bit tables).
struct Option0Mask {
    // Selects the value slot to fill; it also indexes the unpacked values, so the enum's numeric
    // values must match the array order.
    Option0Field field;
    // Expected words when this field alone is all ones. exeo1_start, for instance, has 0x0007E000,
    // six bits from bit 13, so its largest value is 63.
    quint32 low;
    quint32 high;
};
const Option0Mask OPTION0_MASKS[] = {
    {Option0Field::flash_boot0, 0x00000001, 0}, {Option0Field::use_flash_boot0, 0x00000002, 0},
    {Option0Field::flash_boot1, 0x00000004, 0}, {Option0Field::sysram_reset, 0x00000008, 0},
    {Option0Field::debug_level, 0x00001FE0, 0}, {Option0Field::exeo1_start, 0x0007E000, 0},
    {Option0Field::exeo1_end, 0x01F80000, 0},   {Option0Field::exeo_keep, 0x02000000, 0},
    {Option0Field::exeo2_start, 0xFC000000, 0}, {Option0Field::exeo2_end, 0, 0x0000003F},
    {Option0Field::wp1_start, 0, 0x00000FC0},   {Option0Field::wp1_end, 0, 0x0003F000},
    {Option0Field::wp2_start, 0, 0x00FC0000},   {Option0Field::wp2_end, 0, 0x3F000000},
    {Option0Field::test_lock, 0, 0x40000000},
};

// Same idea for the second option pair. The enable flags are single bits, and the retram bounds
// are five bits wide where the other bounds have six.
struct Option1Mask {
    Option1Field field;
    quint32 low;
    quint32 high;
};
const Option1Mask OPTION1_MASKS[] = {
    {Option1Field::flash_sec_start, 0x0000003F, 0},   {Option1Field::flash_sec_end, 0x00000FC0, 0},
    {Option1Field::sysram_sec_start, 0x0003F000, 0},  {Option1Field::sysram_sec_end, 0x00FC0000, 0},
    {Option1Field::retram_sec_start, 0, 0x0000001F},  {Option1Field::retram_sec_end, 0, 0x000003E0},
    {Option1Field::flash_hide_start, 0, 0x0000FC00},  {Option1Field::flash_hide_en, 0, 0x00010000},
    {Option1Field::sysram_hide_start, 0, 0x007E0000}, {Option1Field::sysram_hide_en, 0, 0x00800000},
};

// Comparing both whole words, not just the field's own bits, is what catches a value spilling into
// a neighbour.
TEST(OptionWords, EachOption0FieldLandsOnItsBitsAndNowhereElse) {
    for (const auto& m : OPTION0_MASKS) {
        SCOPED_TRACE(static_cast<int>(m.field));
        Option0Values v{};
        at(v, m.field) = 0xFFFFFFFF; // over-wide on purpose: packing must mask to the field
        EXPECT_EQ(pack_option0(v), (OptionBytes{m.low, m.high}));
        // The reverse direction: feeding the mask back must give the field's maximum, which ties
        // the layout's width to the table.
        EXPECT_EQ(unpack_option0(OptionBytes{m.low, m.high})[static_cast<std::size_t>(m.field)],
                  option0_layout(m.field).max());
    }
}

TEST(OptionWords, EachOption1FieldLandsOnItsBitsAndNowhereElse) {
    for (const auto& m : OPTION1_MASKS) {
        SCOPED_TRACE(static_cast<int>(m.field));
        Option1Values v{};
        at(v, m.field) = 0xFFFFFFFF;
        EXPECT_EQ(pack_option1(v), (OptionBytes{m.low, m.high}));
        EXPECT_EQ(unpack_option1(OptionBytes{m.low, m.high})[static_cast<std::size_t>(m.field)],
                  option1_layout(m.field).max());
    }
}

TEST(OptionWords, ReservedBitsAreDroppedOnTheWayThrough) {
    // Bit 4 of option0l, bit 31 of option0h, bits 31..24 of both option1 words carry no field.
    EXPECT_EQ(pack_option0(unpack_option0({0xFFFFFFFF, 0xFFFFFFFF})),
              (OptionBytes{0xFFFFFFEF, 0x7FFFFFFF}));
    // 0x00FFFFFF in both words means the top byte is lost on unpacking or packing, so a round trip
    // is not an identity for arbitrary input.
    EXPECT_EQ(pack_option1(unpack_option1({0xFFFFFFFF, 0xFFFFFFFF})),
              (OptionBytes{0x00FFFFFF, 0x00FFFFFF}));
}

// The expected words decode through the masks above: the low word 0xFC07F545 holds debug_level
// 0xAA (0x1540 >> 5), while exeo1 and wp1 start at 63 and end at 0.
TEST(OptionWords, DefaultWords) {
    struct Case {
        quint32 chip_cfg;
        // High word as read from the chip. With 0xFFFFFFFF the result gains just 0x40000000 over
        // the plain default, so no other bit may leak in.
        quint32 orig_high;
        OptionBytes expected;
    };
    const Case cases[] = {
        {0, 0x00000000, {0xFC07F545, 0x3F800FC0}},
        {4, 0x00000000, {0xFC07F545, 0x3F800FC0}}, // only bits 1..0 of the register count
        {1, 0x00000000, {0xFC07F545, 0x00FC0FC0}},
        {2, 0x00000000, {0xFC07F545, 0x00FC0FC0}},
        {3, 0xBFFFFFFF, {0xFC07F545, 0x00FC0FC0}}, // everything but test_lock set: nothing copied
        {0, 0x40000000, {0xFC07F545, 0x7F800FC0}}, // test_lock comes from the chip
        {1, 0xFFFFFFFF, {0xFC07F545, 0x40FC0FC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip_cfg);
        // The chip's low word is passed as 0, yet a full default low word is expected, so that
        // half must not depend on the chip.
        EXPECT_EQ(option0_default(c.chip_cfg, {0, c.orig_high}), c.expected);
    }
    // Areas here also start at their field's maximum and end at 0: 63 for the six-bit starts, 31
    // for retram (0x1F), with both hide enables clear.
    EXPECT_EQ(option1_default(), (OptionBytes{0x0003F03F, 0x007EFC1F}));
}

// Levels are 0x11 apart, starting at 0xAA. Decoding must accept bytes between the steps and
// outside the three encoded levels.
TEST(OptionWords, DebugLevelEncoding) {
    EXPECT_EQ(debug_level_byte(0), 0xAAu);
    EXPECT_EQ(debug_level_byte(1), 0xBBu);
    EXPECT_EQ(debug_level_byte(2), 0xCCu);
    struct Case {
        quint32 byte;
        int level;
    };
    // These results fit signed division truncating toward zero: 0xBA gives 16 / 17 = 0, 0xA0 gives
    // -10 / 17 = 0, and 0x00 gives -170 / 17 = -10. Unsigned arithmetic would break the last two.
    const Case cases[] = {{0xAA, 0}, {0xBB, 1}, {0xCC, 2}, {0xAB, 0},  {0xBA, 0},
                          {0xDD, 3}, {0xFF, 5}, {0xA0, 0}, {0x00, -10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(debug_level_from_byte(c.byte), c.level);
    }
}

TEST(OptionWords, WriteProtectArea2FollowsFlashSize) {
    // Running to 7 sets bit 2 as well, so 4 must behave like 0 and 5 to 7 like 1 to 3.
    for (quint32 cfg = 0; cfg < 8; ++cfg) {
        const AreaBounds b = write_protect_area2(cfg);
        const bool small_flash = (cfg & 3) == 0;
        // These bounds reappear in the default words: 32 << 18 plus 63 << 24 gives 0x3F800000,
        // while a start of 63 with an end of 0 gives 0x00FC0000.
        EXPECT_EQ(b.start, small_flash ? 32u : 63u) << cfg;
        EXPECT_EQ(b.end, small_flash ? 63u : 0u) << cfg;
    }
}

TEST(OptionWords, Formatting) {
    EXPECT_EQ(format_option_word({0xFC07F545, 0x3F800FC0}),
              QStringLiteral("0xFC07F545 0x3F800FC0"));
    // Words are padded to eight uppercase digits, low word first, whereas single fields below are
    // lowercase and unpadded.
    EXPECT_EQ(format_option_word({0x0003F03F, 0x7EFC1F}), QStringLiteral("0x0003F03F 0x007EFC1F"));
    EXPECT_EQ(format_option_word({0, 0}), QStringLiteral("0x00000000 0x00000000"));
    EXPECT_EQ(format_option_field(0), QStringLiteral("0x0"));
    EXPECT_EQ(format_option_field(0x3F), QStringLiteral("0x3f"));
    EXPECT_EQ(format_option_field(0x1F), QStringLiteral("0x1f"));
}

TEST(OptionWords, TypedFieldsAreReadOrRefusedNamingTheField) {
    // Accepts values up to 0x3F; the five-bit field below stops at 0x1F, so the limit must come
    // from the field passed in.
    const BitField six{false, 0, 6};
    const BitField five{true, 0, 5};
    struct Case {
        const char* text;
        const BitField* field;
        // Signed and wider than quint32, so -1 cannot collide with a real field value.
        qint64 expected; // -1: refused
    };
    const Case cases[] = {
        {"0x3f", &six, 0x3F},   {"3F", &six, 0x3F},
        {" 0X3f ", &six, 0x3F}, {"0", &six, 0},
        {"0x0", &six, 0},       {"40", &six, -1},
        {"0x40", &six, -1},     {"1f", &five, 0x1F},
        {"20", &five, -1},      {"xyz", &six, -1},
        {"-1", &six, -1},       {"0x", &six, -1},
        {"3 f", &six, -1},      {"  ", &six, -1},
        {"0x0x3", &six, -1},    {"ffffffffffffffffff", &six, -1}, // beyond 64 bits
    };
    // Text is read as hexadecimal with or without a prefix: "40" means 64 and is refused for six
    // bits, though decimal 40 would fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        if (c.expected >= 0) {
            EXPECT_EQ(parse_option_field(text, *c.field, QStringLiteral("Flash Sec End")),
                      static_cast<quint32>(c.expected));
            continue;
        }
        try {
            parse_option_field(text, *c.field, QStringLiteral("Flash Sec End"));
            // Reached when no exception came; without it a wrongly accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("Flash Sec End"))) << e.what();
            // The text is looked for exactly as typed, so the message must quote it untrimmed,
            // even when it is just blanks.
            EXPECT_TRUE(e.text().contains(text)) << e.what();
        }
    }
}

} // namespace
