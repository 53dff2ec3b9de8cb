// The option fields of kelvo-flash by name, against the bit layout of the two option words written
// out here once more as data (the editor's tables): every name reads and writes its own bits and
// no others, a word the chip does not keep fails the run, and a debug byte that is no level shows
// as such.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-OPT");

struct Layout {
    const char* name;
    int word;     // 0: option0, 1: option1
    bool in_high; // the high 32-bit word
    int shift;
    int width;
    bool writable; // the boot bits, write-protect area 2 and test_lock are the chip's or derived
};

const Layout kFields[] = {
    {"flash_boot0", 0, false, 0, 1, false},    {"use_flash_boot0", 0, false, 1, 1, false},
    {"flash_boot1", 0, false, 2, 1, false},    {"sysram_reset", 0, false, 3, 1, true},
    {"debug_level", 0, false, 5, 8, true},     {"exeo1_start", 0, false, 13, 6, true},
    {"exeo1_end", 0, false, 19, 6, true},      {"exeo_keep", 0, false, 25, 1, true},
    {"exeo2_start", 0, false, 26, 6, true},    {"exeo2_end", 0, true, 0, 6, true},
    {"wp1_start", 0, true, 6, 6, true},        {"wp1_end", 0, true, 12, 6, true},
    {"wp2_start", 0, true, 18, 6, false},      {"wp2_end", 0, true, 24, 6, false},
    {"test_lock", 0, true, 30, 1, false},      {"flash_sec_start", 1, false, 0, 6, true},
    {"flash_sec_end", 1, false, 6, 6, true},   {"sysram_sec_start", 1, false, 12, 6, true},
    {"sysram_sec_end", 1, false, 18, 6, true}, {"retram_sec_start", 1, true, 0, 5, true},
    {"retram_sec_end", 1, true, 5, 5, true},   {"flash_hide_start", 1, true, 10, 6, true},
    {"flash_hide_en", 1, true, 16, 1, true},   {"sysram_hide_start", 1, true, 17, 6, true},
    {"sysram_hide_en", 1, true, 23, 1, true},
};

uint32_t mask_of(const Layout& f) {
    return ((1u << f.width) - 1u) << f.shift;
}
uint32_t& half(OptionWord& w, const Layout& f) {
    return f.in_high ? w.second : w.first;
}
uint32_t get(OptionWord w, const Layout& f) {
    return (half(w, f) & mask_of(f)) >> f.shift;
}
void set(OptionWord& w, const Layout& f, uint32_t value) {
    half(w, f) = (half(w, f) & ~mask_of(f)) | ((value << f.shift) & mask_of(f));
}

// The editor's default words for a 256 KiB flash (write-protect area 2 from 63 to 0), with
// test_lock set: written back, these stay exactly as they are apart from the field written.
const OptionWord kOption0 = {0xFC07F545, 0x00FC0FC0 | 0x40000000};
const OptionWord kOption1 = {0x0003F03F, 0x007EFC1F};

class OptionFields : public CliFixture {
protected:
    std::shared_ptr<SimulatedChip> chip_with(OptionWord option0, OptionWord option1) {
        registrations.clear();
        SimulatedChipConfig config;
        config.config_register = 1; // 256 KiB
        auto chip = add_chip(PORT, config);
        chip->set_option0(option0);
        chip->set_option1(option1);
        return chip;
    }
    CliRun options(const QString& action, const QStringList& more = {}) {
        return run(QStringList{QStringLiteral("options"), action, QStringLiteral("--port"), PORT,
                               QStringLiteral("--json")} +
                   more);
    }
    // The fields of both words as the last "options" event of a run shows them.
    static QJsonObject fields_of(const CliRun& r, int word) {
        const QVector<QJsonObject> e = r.events(QStringLiteral("options"));
        EXPECT_FALSE(e.isEmpty()) << r;
        if (e.isEmpty())
            return {};
        return e.last()
            .value(word == 0 ? QStringLiteral("option0") : QStringLiteral("option1"))
            .toObject()
            .value(QStringLiteral("fields"))
            .toObject();
    }
    // Every field shown under its own name with the value the layout finds in the chip's words.
    static void expect_shown(const CliRun& r, OptionWord option0, OptionWord option1) {
        const QJsonObject shown[2] = {fields_of(r, 0), fields_of(r, 1)};
        for (const Layout& f : kFields) {
            const uint32_t value = get(f.word == 0 ? option0 : option1, f);
            const QJsonValue v = shown[f.word].value(QLatin1String(f.name));
            if (QLatin1String(f.name) == QLatin1String("debug_level")) {
                EXPECT_EQ(shown[0].value(QStringLiteral("debug_level_byte")).toInt(-1),
                          static_cast<int>(value));
                const bool level = value == 0xAA || value == 0xBB || value == 0xCC;
                EXPECT_EQ(v.isNull(), !level) << value;
                if (level) {
                    EXPECT_EQ(v.toInt(-1), static_cast<int>((value - 0xAA) / 0x11));
                }
                continue;
            }
            EXPECT_EQ(v.toInt(-1), static_cast<int>(value)) << f.name;
        }
        // No other names: every field, and the debug byte beside its level.
        EXPECT_EQ(shown[0].size(), 15 + 1);
        EXPECT_EQ(shown[1].size(), 10);
    }
};

// Each field alone holds a value none of the others holds, in both words at once; then every
// bit flipped. Reading shows each value under its own name.
TEST_F(OptionFields, ReadShowsEachFieldUnderItsOwnName) {
    OptionWord words[2] = {{0, 0}, {0, 0}};
    int k = 0;
    for (const Layout& f : kFields)
        set(words[f.word], f, static_cast<uint32_t>(7 * ++k + 3));
    set(words[0], kFields[4], 0xBB); // debug_level 1
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped);
        const OptionWord o0 = flipped ? OptionWord(~words[0].first, ~words[0].second) : words[0];
        const OptionWord o1 = flipped ? OptionWord(~words[1].first, ~words[1].second) : words[1];
        chip_with(o0, o1);
        const CliRun r = options(QStringLiteral("read"));
        ASSERT_EQ(r.code, exit_code::OK) << r;
        expect_shown(r, o0, o1);
    }
}

// Writing a value distinct from the field's present one changes exactly that field's bits; the
// other word is not written at all. Fields the chip or the flash size decides are refused.
TEST_F(OptionFields, WriteChangesExactlyTheNamedFieldAndNothingElse) {
    for (const Layout& f : kFields) {
        SCOPED_TRACE(f.name);
        auto chip = chip_with(kOption0, kOption1);
        OptionWord expected[2] = {kOption0, kOption1};
        const bool debug_level = QLatin1String(f.name) == QLatin1String("debug_level");
        // Every bit of the field flipped where the pattern has a one: a field written one bit off
        // its place spills into a neighbour, and one written short keeps bits it should lose.
        const uint32_t value = get(expected[f.word], f) ^ (0x2Du & ((1u << f.width) - 1u));
        const QString text =
            debug_level ? QStringLiteral("2") : QStringLiteral("0x%1").arg(value, 0, 16);
        set(expected[f.word], f, debug_level ? 0xCC : value);

        const CliRun r =
            options(QStringLiteral("write"), {QLatin1String(f.name) + QLatin1Char('=') + text});
        const QVector<int> cmds = chip->received_commands();
        if (!f.writable) {
            EXPECT_EQ(r.code, exit_code::USAGE) << r;
            EXPECT_TRUE(r.out.contains(
                QStringLiteral("option field '%1' can't be written").arg(QLatin1String(f.name))))
                << r;
            EXPECT_FALSE(cmds.contains(CMD_WROPT0) || cmds.contains(CMD_WROPT1));
            continue;
        }
        ASSERT_EQ(r.code, exit_code::OK) << r;
        EXPECT_EQ(chip->option0(), expected[0]);
        EXPECT_EQ(chip->option1(), expected[1]);
        EXPECT_EQ(cmds.count(CMD_WROPT0), f.word == 0 ? 1 : 0);
        EXPECT_EQ(cmds.count(CMD_WROPT1), f.word == 1 ? 1 : 0);
        expect_shown(r, expected[0], expected[1]);
    }
}

// A chip that answers the write with success but keeps its old word: the read-back finds it.
TEST_F(OptionFields, AWordTheChipDoesNotKeepFailsTheRunNamingIt) {
    const struct {
        int write_command;
        const char* assignment;
        const char* text;
    } cases[] = {
        {CMD_WROPT0, "exeo_keep=1",
         "option0 reads back 0xFC07F545 0x40FC0FC0 after writing "
         "0xFE07F545 0x40FC0FC0"},
        {CMD_WROPT1, "flash_hide_en=1",
         "option1 reads back 0x0003F03F 0x007EFC1F after writing "
         "0x0003F03F 0x007FFC1F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        auto chip = chip_with(kOption0, kOption1);
        chip->add_fault(payload_on(c.write_command, QByteArray())); // "done", and nothing done
        const CliRun r = options(QStringLiteral("write"), {QLatin1String(c.assignment)});
        EXPECT_EQ(r.code, exit_code::VERIFY_FAILED) << r;
        EXPECT_TRUE(r.out.contains(QLatin1String(c.text))) << r; // the "failed" event
        EXPECT_EQ(chip->option0(), kOption0);
        EXPECT_EQ(chip->option1(), kOption1);
    }
}

// The debug byte as a level only when it is one; otherwise the level is null beside the byte.
TEST_F(OptionFields, DebugByteThatIsNoLevelShowsNullBesideTheByte) {
    const struct {
        uint32_t byte;
        int level; // -1: none
    } cases[] = {{0xAA, 0}, {0xBB, 1}, {0xCC, 2}, {0xAB, -1}, {0xFF, -1}, {0x00, -1}, {0xDD, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        OptionWord o0 = kOption0;
        set(o0, kFields[4], c.byte);
        chip_with(o0, kOption1);
        const CliRun r = options(QStringLiteral("read"));
        ASSERT_EQ(r.code, exit_code::OK) << r;
        const QJsonObject f0 = fields_of(r, 0);
        ASSERT_TRUE(f0.contains(QStringLiteral("debug_level"))) << r;
        const QJsonValue level = f0.value(QStringLiteral("debug_level"));
        if (c.level < 0) {
            EXPECT_TRUE(level.isNull()) << r;
        } else {
            EXPECT_EQ(level.toInt(-1), c.level) << r;
        }
        EXPECT_EQ(f0.value(QStringLiteral("debug_level_byte")).toInt(-1), static_cast<int>(c.byte));
    }
}

} // namespace
