// The runner's own checks: each fault it promises to stop on does stop the run with a message
// that says what happened, and its instruction count agrees with a count of every instruction.
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm.h"
#include "emu_fixture.h"
#include "emu_memory_map.h"
#include "thumb_decode.h"

namespace {

using kelvo::emu::EmulationFault;

// Runs the call and returns the fault's message, or "" if the call returned.
std::string fault_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const EmulationFault& f) {
        return f.what();
    }
    return "";
}

class EmuRunner : public EmuTest {};

TEST_F(EmuRunner, AWriteOnePastABufferHitsItsGuardPage) {
    const uint32_t src = place({1, 2, 3, 4, 5}), dst = out(4);
    const std::string f = fault_of([&] {
        call("memcpy_reverse", {dst, src, 5}, Returns::nothing);
    });
    EXPECT_NE(f.find("write of 1 bytes at"), std::string::npos) << f;
    EXPECT_NE(f.find("guard page after a buffer"), std::string::npos) << f;
    EXPECT_NE(f.find("memcpy_reverse"), std::string::npos) << f;
}

TEST_F(EmuRunner, AReadOnePastABufferHitsItsGuardPage) {
    const uint32_t a = place({0x80, 0x01, 0x02}); // rsa_getbitlen told of four bytes
    const std::string f = fault_of([&] { call("rsa_getbitlen", {a, 4}, Returns::u16); });
    EXPECT_NE(f.find("read of 1 bytes at"), std::string::npos) << f;
}

TEST_F(EmuRunner, AnEngineBreachStopsTheRun) {
    // No rsa_init: the engine is disabled when the exponentiation starts its first command.
    const Bytes one = {1};
    const std::string f = fault_of([&] {
        call("rsa_mexp", {place(one), place(one), place({3}), out(1), 1, 2}, Returns::u8);
    });
    EXPECT_NE(f.find("engine breach: "), std::string::npos) << f;
    EXPECT_NE(f.find("disabled"), std::string::npos) << f;
    model().clear_breaches();
}

// Code that treats engine memory as byte strings, as the C library's memcpy and memset and the
// library's own byte tools do on CPU memory, makes the accesses the runner stops on; asked to, it
// counts them instead.
TEST_F(EmuRunner, EngineMemoryAccessesOtherThanAlignedWordsStopTheRunOrAreCounted) {
    const uint32_t a_area = EMU_SAE_RAM_BASE + PKA_A_OFFSET;
    struct Case {
        const char* function;
        std::vector<uint32_t> args;
        Returns returns;
        const char* fault;
        bool sub_word, unaligned; // what the counted run sees at least one of
    };
    const uint32_t src = place({1, 2, 3, 4, 5, 6, 7, 8}), word_src = chip().place(Bytes(8, 7), 4);
    const Case cases[] = {
        {"memset",
         {a_area, 0, 1},
         Returns::u32,
         "1-byte write of engine memory at 0x40030200: engine memory is reached through whole "
         "32-bit words only",
         true,
         false},
        // One byte, then a halfword at an odd address.
        {"memcpy",
         {a_area, src, 3},
         Returns::u32,
         "1-byte write of engine memory at 0x40030200",
         true,
         true},
        // An aligned source: words straight away, to the odd destination.
        {"memcpy",
         {a_area + 1, word_src, 8},
         Returns::u32,
         "unaligned 4-byte write of engine memory at 0x40030201",
         false,
         true},
        {"rsa_getbitlen",
         {a_area, 4},
         Returns::u16,
         "1-byte read of engine memory at 0x40030203",
         true,
         false},
        {"rng_get_rand",
         {a_area, 2},
         Returns::u8,
         "1-byte write of engine memory at 0x40030200",
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        open_engine();
        chip().set_engine_memory_access(kelvo::emu::EngineMemoryAccess::others_counted);
        chip().call(c.function, c.args, c.returns);
        EXPECT_EQ(chip().last_call().sub_word_engine_ram > 0, c.sub_word);
        EXPECT_EQ(chip().last_call().unaligned_engine_ram > 0, c.unaligned);
        chip().set_engine_memory_access(kelvo::emu::EngineMemoryAccess::words_only);
        const std::string f = fault_of([&] { chip().call(c.function, c.args, c.returns); });
        EXPECT_NE(f.find(c.fault), std::string::npos) << f;
        EXPECT_EQ(f.rfind(c.function, 0), 0u) << f;
    }
}

TEST_F(EmuRunner, AnUndefinedInstructionStopsTheRun) {
    const std::string f =
        fault_of([&] { call("emu_undefined_instruction", {}, Returns::nothing); });
    EXPECT_NE(f.find("undefined instruction at emu_undefined_instruction"), std::string::npos) << f;
}

TEST_F(EmuRunner, ARandomDrawBeforeRngInitStopsTheRun) {
    const std::string f = fault_of([&] { call("rsa_get_rand", {out(4), 32}, Returns::u8); });
    EXPECT_NE(f.find("random generator read before rng_init"), std::string::npos) << f;
}

TEST_F(EmuRunner, TheInstructionBudgetBoundsARun) {
    chip().set_instruction_budget(500);
    const std::string f = fault_of([&] {
        call("sha512_hash", {place(Bytes(300, 7)), 300, out(64)}, Returns::u8);
    });
    EXPECT_NE(f.find("no return after 500 instructions"), std::string::npos) << f;
}

TEST_F(EmuRunner, AnEngineThatNeverFinishesStopsTheRun) {
    model().set_poll_range(2000000, 2000000); // the busy bit outlasts the runner's poll limit
    const std::string f = fault_of([&] { call("rsa_init", {}, Returns::u8); });
    EXPECT_NE(f.find("the engine never finished"), std::string::npos) << f;
}

TEST_F(EmuRunner, BlockCountingAgreesWithCountingEveryInstruction) {
    // The per-instruction hook skips IT instructions; the block count has them on top.
    // The same timing seed for both runs: the engine then takes the same polls each time.
    const Bytes m(300, 0x61);
    model().set_timing_seed(7);
    call("sha512_hash", {place(m), 300, out(64)}, Returns::u8);
    const kelvo::emu::CallStats fast = chip().last_call();
    chip().set_exact(true);
    model().set_timing_seed(7);
    call("sha512_hash", {place(m), 300, out(64)}, Returns::u8);
    const kelvo::emu::CallStats exact = chip().last_call();
    EXPECT_GT(exact.hooked, 1000u);
    EXPECT_EQ(fast.instructions, exact.instructions);
    EXPECT_EQ(exact.instructions, exact.hooked + exact.if_then);
    EXPECT_GT(exact.stack_bytes, 0u);
    EXPECT_EQ(fast.stack_bytes, exact.stack_bytes);
}

// Encodings from the architecture's tables; each row: halfwords, expected base, offset, mnemonic.
TEST(ThumbDecode, MultiWordAccessesAndTheirAddresses) {
    struct Row {
        uint16_t hw1, hw2;
        bool watched;
        unsigned base;
        int32_t offset;
        const char* mnemonic;
    };
    const Row rows[] = {
        {0xE9D0, 0x1200, true, 0, 0, "LDRD"},    // ldrd r1, r2, [r0]
        {0xE9C3, 0x1202, true, 3, 8, "STRD"},    // strd r1, r2, [r3, #8]
        {0xE953, 0x1202, true, 3, -8, "LDRD"},   // ldrd r1, r2, [r3, #-8]
        {0xE8F3, 0x1202, true, 3, 0, "LDRD"},    // ldrd r1, r2, [r3], #8 (post-indexed)
        {0xE9DD, 0x1200, false, 0, 0, ""},       // ldrd r1, r2, [sp]: SP is always aligned
        {0xC806, 0x0000, true, 0, 0, "LDM"},     // ldm r0!, {r1, r2}
        {0xE894, 0x000F, true, 4, 0, "LDM"},     // ldm.w r4, {r0-r3}
        {0xE924, 0x000F, true, 4, -16, "STMDB"}, // stmdb r4!, {r0-r3}
        {0xE92D, 0x4070, false, 0, 0, ""},       // push {r4-r6, lr}
        {0xE852, 0x3F00, true, 2, 0, "LDREX"},   // ldrex r3, [r2]
        {0xF851, 0x3B04, false, 0, 0, ""},       // ldr.w r3, [r1], #4: unaligned is allowed
        {0x6801, 0x0000, false, 0, 0, ""},       // ldr r1, [r0]
    };
    for (const Row& r : rows) {
        auto access = kelvo::emu::multi_word_access(r.hw1, r.hw2);
        ASSERT_EQ(access.has_value(), r.watched) << std::hex << r.hw1;
        if (access) {
            EXPECT_EQ(access->base, r.base) << std::hex << r.hw1;
            EXPECT_EQ(access->offset, r.offset) << std::hex << r.hw1;
            EXPECT_STREQ(access->mnemonic, r.mnemonic) << std::hex << r.hw1;
        }
    }
    EXPECT_EQ(kelvo::emu::thumb_length(0xE9D0), 4u);
    EXPECT_EQ(kelvo::emu::thumb_length(0xF851), 4u);
    EXPECT_EQ(kelvo::emu::thumb_length(0x6801), 2u);
    EXPECT_EQ(kelvo::emu::thumb_length(0xBF00), 2u);
}

} // namespace

// The same objects linked with newlib-nano and with newlib both generate keys over work that copies
// odd lengths to odd places: a CRT key of 514 bits (primes of 33 bytes, n of 65). The library
// reaches engine memory through whole aligned words only and hands none of it to the C library, so
// neither C library makes an engine memory access of any other kind: newlib-nano, the one firmware
// is to link, under the runner's strict rule; newlib counted. The counts are recorded as test
// properties.
TEST(EmuCLibraries, NeitherCLibraryMakesAnEngineMemoryAccessOtherThanAnAlignedWord) {
    struct Counts {
        uint64_t unaligned = 0, sub_word = 0;
    };
    auto over_a_key = [](const char* image_path, kelvo::emu::EngineMemoryAccess policy) {
        kelvo::emu::ChipImage image(image_path);
        kelvo::emu::EmulatedChip chip(image);
        kelvo::sae::EngineModel& model = kelvo::sae::EngineModel::instance();
        Counts counts;
        constexpr unsigned nbits = 514;
        model.power_on_reset();
        chip.power_on_reset();
        chip.set_engine_memory_access(policy);
        kelvo::rng::seed(0x5EED0000u + nbits);
        chip.call("rsa_init", {}, kelvo::emu::Returns::u8);
        const uint32_t pbytes = (nbits / 2 + 7) / 8;
        std::vector<uint32_t> args;
        for (int i = 0; i < 5; ++i) {
            args.push_back(chip.reserve(pbytes));
        }
        args.push_back(chip.reserve(3));
        args.push_back(chip.reserve(2 * pbytes));
        args.push_back(17);
        args.push_back(nbits);
        EXPECT_EQ(chip.call("rsa_getcrtkey", args, kelvo::emu::Returns::u8), 0u);
        counts.unaligned += chip.last_call().unaligned_engine_ram;
        counts.sub_word += chip.last_call().sub_word_engine_ram;
        chip.call("rsa_close", {}, kelvo::emu::Returns::u8);
        EXPECT_TRUE(model.breaches().empty());
        kelvo::rng::use_os();
        return counts;
    };
    const Counts nano = over_a_key(KELVO_EMU_IMAGE, kelvo::emu::EngineMemoryAccess::words_only);
    const Counts newlib =
        over_a_key(KELVO_EMU_IMAGE_NEWLIB, kelvo::emu::EngineMemoryAccess::others_counted);
    const std::pair<const char*, const Counts&> reports[] = {{"newlib_nano", nano},
                                                             {"newlib", newlib}};
    for (const auto& [name, counts] : reports) {
        ::testing::Test::RecordProperty(std::string("unaligned_") + name,
                                        std::to_string(counts.unaligned));
        ::testing::Test::RecordProperty(std::string("sub_word_") + name,
                                        std::to_string(counts.sub_word));
        std::printf("engine memory accesses other than aligned words over a CRT key, %s: "
                    "%llu unaligned, %llu of a byte or halfword\n",
                    name, static_cast<unsigned long long>(counts.unaligned),
                    static_cast<unsigned long long>(counts.sub_word));
        EXPECT_EQ(counts.unaligned, 0u) << name;
        EXPECT_EQ(counts.sub_word, 0u) << name;
    }
}
