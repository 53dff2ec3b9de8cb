// What the ledger says an image's range holds after a sequence of requests and answers, with the
// chip's erase unit unknown and stated.

#include "plan/chip_check.h"
#include "plan/flash_ledger.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

// No byte is 0xFF, so flash that merely reads erased can't pass for the image.
const QByteArray IMAGE(1024, '\x5A');
constexpr quint32 AT = 0x08000000;

// The CRC a check of exactly these bytes would carry, worked out with the same crc_of the program
// declares.
quint32 crc(const QByteArray& b) {
    return crc_of(b.constData(), b.size());
}

// One sequence of calls on a fresh ledger and the state expected afterwards. An empty erase_unit
// means the unit is not known. The name also becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct LedgerCase {
    const char* name;
    std::optional<quint32> erase_unit;
    std::function<void(FlashLedger&)> steps;
    HeldState expected;
};

// GoogleTest finds this by its argument type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.name;
}

class Ledger : public testing::TestWithParam<LedgerCase> {};

} // namespace

// Compares the states by name, so that a failure prints readable words instead of enum numbers.
TEST_P(Ledger, SaysNoMoreThanTheChipShowed) {
    FlashLedger ledger(GetParam().erase_unit);
    GetParam().steps(ledger);
    EXPECT_EQ(held_state_name(ledger.state_of(AT, IMAGE)), held_state_name(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Ledger,
    testing::Values(
        LedgerCase{"nothing_sent", std::nullopt, [](FlashLedger&) {}, HeldState::untouched},
        LedgerCase{"confirmed", std::nullopt,
                   [](FlashLedger& l) { l.after_crc(AT, 1024, crc(IMAGE), true); },
                   HeldState::verified},
        LedgerCase{"confirmed_in_two_parts", std::nullopt,
                   [](FlashLedger& l) {
                       // The two checks cover 0x08000000 to 0x080001FF and 0x08000200 to
                       // 0x080003FF. Neither covers the image alone, so the ledger has to join
                       // neighbouring confirmed ranges to call it verified.
                       l.after_crc(AT, 512, crc(IMAGE.left(512)), true);
                       l.after_crc(AT + 512, 512, crc(IMAGE.mid(512)), true);
                   },
                   HeldState::verified},
        LedgerCase{"half_confirmed", std::nullopt,
                   [](FlashLedger& l) { l.after_crc(AT, 512, crc(IMAGE.left(512)), true); },
                   HeldState::untouched},
        LedgerCase{"refuted", std::nullopt,
                   [](FlashLedger& l) { l.after_crc(AT, 1024, crc(IMAGE), false); },
                   HeldState::mismatch},
        // An erase far away may still reach the image when the unit is not known...
        LedgerCase{"erase_elsewhere_unit_unknown", std::nullopt,
                   [](FlashLedger& l) {
                       // The image ends 0x400 above AT and the erase starts 0x10000 above it, yet
                       // the earlier confirmation no longer counts.
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                       l.before_erase(AT + 0x10000, 0x800);
                       l.after_erase(AT + 0x10000, 0x800);
                   },
                   HeldState::unknown},
        // ...and can't when it is.
        LedgerCase{"erase_elsewhere_unit_stated", 2048u,
                   [](FlashLedger& l) {
                       // With 2048-byte units the image lies in 0x08000000 to 0x080007FF, and the
                       // erase starts at 0x08000800, the first byte of the next unit.
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                       l.before_erase(AT + 0x800, 0x800);
                       l.after_erase(AT + 0x800, 0x800);
                   },
                   HeldState::verified},
        LedgerCase{"erase_in_the_same_unit", 2048u,
                   [](FlashLedger& l) {
                       // The erase names only 0x08000400 to 0x080004FF, just past the image, but
                       // that lies in the image's own 2048-byte unit.
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                       l.before_erase(AT + 0x400, 0x100);
                       l.after_erase(AT + 0x400, 0x100);
                   },
                   HeldState::unknown},
        LedgerCase{"erased", std::nullopt,
                   [](FlashLedger& l) {
                       // Both calls are needed for this state: with before_erase alone, as in the
                       // next case, the range is unknown.
                       l.before_erase(AT, 0x800);
                       l.after_erase(AT, 0x800);
                   },
                   HeldState::erased},
        LedgerCase{"erase_answer_lost", std::nullopt,
                   [](FlashLedger& l) { l.before_erase(AT, 0x800); }, HeldState::unknown},
        LedgerCase{"written_after_erase", std::nullopt,
                   [](FlashLedger& l) {
                       // The write touches only the first 512 of 1024 bytes, which is enough for
                       // the range as a whole to stop counting as erased.
                       l.before_erase(AT, 0x800);
                       l.after_erase(AT, 0x800);
                       l.before_write(AT, 512);
                   },
                   HeldState::unknown},
        LedgerCase{"written_then_confirmed", std::nullopt,
                   [](FlashLedger& l) {
                       // The order matters: a check after the write settles what the write left
                       // open, while the next case has them the other way round.
                       l.before_write(AT, 1024);
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                   },
                   HeldState::verified},
        LedgerCase{"confirmed_then_written", std::nullopt,
                   [](FlashLedger& l) {
                       // One byte written at 0x08000200 undoes the confirmation of the whole
                       // image.
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                       l.before_write(AT + 512, 1);
                   },
                   HeldState::unknown},
        LedgerCase{"empty_erase_reaches_nothing", std::nullopt,
                   [](FlashLedger& l) {
                       // The address and the unknown unit are those of
                       // erase_elsewhere_unit_unknown; only the size of 0 differs, and it keeps
                       // the confirmation.
                       l.after_crc(AT, 1024, crc(IMAGE), true);
                       l.before_erase(AT + 0x10000, 0);
                       l.after_erase(AT + 0x10000, 0);
                   },
                   HeldState::verified}),
    [](const testing::TestParamInfo<LedgerCase>& info) { return std::string(info.param.name); });
