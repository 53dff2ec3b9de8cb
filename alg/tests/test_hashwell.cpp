// SHA-512 and SHA-384 over the engine model against OpenSSL, the FIPS 180-4 examples and the
// constants' definition.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Hashwell.h"
#include "Pkarith.h"
#include "algorithm.h"
#include "sae_engine.h"
#include "sha_constants_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kelvo::sae::EngineModel;

// Reads two hex digits per byte, so "6162" gives {0x61, 0x62}. A last unpaired digit is dropped
// without notice, and std::stoul throws on a pair that does not start with a hex digit.
Bytes unhex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The two algorithms as one table row each: library entry points, OpenSSL, digest size.
struct Algo {
    // Must keep its four-character "SHA-" prefix: the suite instantiation cuts it off to form the
    // test name.
    const char* name;
    U8 (*init)(SHA512Context*);
    U8 (*input)(SHA512Context*, const U8*, U32);
    U8 (*result)(SHA512Context*, U8*);
    U8 (*hash)(const U8*, U32, U8*);
    unsigned char* (*openssl)(const unsigned char*, size_t, unsigned char*);
    std::size_t size;
};

// Names the parameter in test output (and so in the test names CTest discovers).
void PrintTo(const Algo& algo, std::ostream* os) {
    *os << algo.name;
}

const Algo kAlgos[] = {
    {"SHA-512", sha512_init, sha512_input, sha512_result, sha512_hash, SHA512, 64},
    {"SHA-384", sha384_init, sha384_input, sha384_result, sha384_hash, SHA384, 48},
};

Bytes reference(const Algo& algo, const Bytes& msg) {
    Bytes out(algo.size);
    algo.openssl(msg.data(), msg.size(), out.data());
    return out;
}

class HashTest : public ::testing::TestWithParam<Algo> {
protected:
    // One engine model is shared by the tests in this program, so whatever a test leaves in it is
    // still there when the next one starts, until a reset.
    EngineModel& model = EngineModel::instance();
    // The fixed seed, with a fresh fixture object per test, makes the messages and splits the same
    // on every run, so a failing length can be reproduced.
    std::mt19937 rng{1234};

    void SetUp() override { model.power_on_reset(); }
    // Contract breaches are collected by the model while the test runs and reported here, so a
    // test with correct digests still fails if the engine was driven wrongly.
    void TearDown() override {
        for (const auto& b : model.breaches()) {
            ADD_FAILURE() << "engine contract breach: " << b;
        }
    }
    Bytes random_message(std::size_t len) {
        Bytes m(len);
        for (auto& b : m) {
            b = static_cast<uint8_t>(rng());
        }
        return m;
    }
    // An empty vector may give a null data pointer, and the one-call functions refuse null even
    // for length 0. The address of a static byte stands in for it.
    Bytes one_shot(const Bytes& msg) {
        Bytes digest(GetParam().size);
        static const U8 empty = 0;
        EXPECT_EQ(
            GetParam().hash(msg.empty() ? &empty : msg.data(), U32(msg.size()), digest.data()),
            HashSuccess);
        return digest;
    }
    // Feeds msg in pieces of the given sizes (which sum to msg.size()).
    Bytes in_pieces(const Bytes& msg, const std::vector<std::size_t>& pieces) {
        SHA512Context ctx;
        EXPECT_EQ(GetParam().init(&ctx), HashSuccess);
        std::size_t at = 0;
        for (std::size_t p : pieces) {
            // For an empty message the pointer may be null here. That is accepted because the
            // input function tests for length 0 before it tests its pointers.
            EXPECT_EQ(GetParam().input(&ctx, msg.data() + at, U32(p)), HashSuccess);
            at += p;
            EXPECT_LT(ctx.Message_Block_Index, 128);
            // Pieces of 100 and 60 bytes give at = 160, so one block has gone and 32 bytes wait.
            // At exactly 128 the index must be 0: a full block is not held back until the result
            // call.
            EXPECT_EQ(ctx.Message_Block_Index, at % 128) << "whole blocks go to the engine at once";
        }
        Bytes digest(GetParam().size);
        EXPECT_EQ(GetParam().result(&ctx, digest.data()), HashSuccess);
        return digest;
    }
    // Draws piece sizes that sum to len. They reach 299 bytes, so one piece can complete a partly
    // filled block and still carry whole blocks after it.
    std::vector<std::size_t> random_split(std::size_t len) {
        std::vector<std::size_t> pieces;
        while (len > 0) {
            // About one piece in five is forced to 0, to show that an empty input call between
            // others changes nothing. The minimum keeps len from wrapping below zero.
            std::size_t p = rng() % 5 == 0 ? 0 : std::min<std::size_t>(len, rng() % 300);
            pieces.push_back(p);
            len -= p;
        }
        // Ends with an empty piece even when len is 0, so that the input function is called at
        // least once.
        pieces.push_back(0);
        return pieces;
    }
};

TEST_P(HashTest, EveryLengthUpTo1024InOneCallAndInRandomSplits) {
    // Covers eight blocks' worth of lengths, and so each possible fill of the last block several
    // times.
    for (std::size_t len = 0; len <= 1024; ++len) {
        Bytes msg = random_message(len);
        Bytes expected = reference(GetParam(), msg);
        ASSERT_EQ(one_shot(msg), expected) << GetParam().name << " length " << len;
        ASSERT_EQ(in_pieces(msg, random_split(len)), expected) << GetParam().name << " " << len;
    }
}

TEST_P(HashTest, LongMessages) {
    // The lengths leave 32, 0 and 111 bytes in the last block; 111 is the longest tail that still
    // fits with the 0x80 byte and the 16-byte count (111 + 1 + 16 = 128).
    for (std::size_t len : {100000u, 1u << 20, (1u << 20) + 111}) {
        Bytes msg = random_message(len);
        Bytes expected = reference(GetParam(), msg);
        EXPECT_EQ(one_shot(msg), expected) << len;
        EXPECT_EQ(in_pieces(msg, random_split(len)), expected) << len;
        // The single first byte puts the long middle piece off the block boundary: its first 127
        // bytes complete the waiting block before whole blocks can follow.
        EXPECT_EQ(in_pieces(msg, {1, len - 2, 1}), expected) << len;
    }
}

TEST_P(HashTest, ResultWritesExactlyItsDigestSize) {
    Bytes out(80, 0xEE);
    SHA512Context ctx;
    GetParam().init(&ctx);
    GetParam().input(&ctx, reinterpret_cast<const U8*>("abc"), 3);
    EXPECT_EQ(GetParam().result(&ctx, out.data()), HashSuccess);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + GetParam().size),
              reference(GetParam(), bytes_of("abc")));
    // 16 filler bytes must survive for SHA-512 and 32 for SHA-384. Writing out the full 64-byte
    // state for SHA-384 would destroy 16 of them.
    EXPECT_EQ(std::count(out.begin() + GetParam().size, out.end(), 0xEE),
              80 - long(GetParam().size));
}

TEST_P(HashTest, ResultReleasesTheEngineAndClearsTheContext) {
    SHA512Context ctx;
    GetParam().init(&ctx);
    // 300 bytes are two whole blocks and 44 bytes over, so both the engine and the context hold
    // message data before the result call.
    Bytes msg = random_message(300);
    GetParam().input(&ctx, msg.data(), 300);
    Bytes digest(64);
    GetParam().result(&ctx, digest.data());
    EXPECT_EQ(NORVA_SAE->SAEHCR & SAE_HCR_ENABLE, 0u);
    EXPECT_EQ(std::count(SAE_RAM, SAE_RAM + SAE_RAM_SIZE, 0), SAE_RAM_SIZE);
    EXPECT_EQ(ctx.Message_Block_Index, 0);
    EXPECT_EQ(std::count(ctx.Message_Block, ctx.Message_Block + 128, 0), 128);
    EXPECT_EQ(ctx.byteLen[0] | ctx.byteLen[1] | ctx.byteLen[2] | ctx.byteLen[3], 0u);
}

// GoogleTest names may not contain a hyphen, so "SHA-512" becomes "512".
INSTANTIATE_TEST_SUITE_P(BothAlgorithms, HashTest, ::testing::ValuesIn(kAlgos),
                         [](const auto& info) { return std::string(info.param.name).substr(4); });

// ---- known answers and constants ---------------------------------------------------------------

struct KnownAnswer {
    std::string message;
    std::string sha512, sha384;
};

// The last message has 112 bytes, one too many for a single block: with the 0x80 byte and the
// 16-byte count it needs 129.
const KnownAnswer kFips[] = {
    {"", // the empty message
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f"
     "63b931bd47417a81a538327af927da3e",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b"},
    {"abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrs"
     "mnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33a"
     "c7d329eeb6dd26545e96e55b874be909",
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039"},
};

TEST(HashKnownAnswers, Fips180Examples) {
    // There is no fixture here, so the reset is done by hand and the model's breaches are not
    // looked at.
    EngineModel::instance().power_on_reset();
    for (const KnownAnswer& k : kFips) {
        Bytes d512(64), d384(48);
        // c_str() is non-null for the empty message too, which the hash functions require.
        const U8* in = reinterpret_cast<const U8*>(k.message.c_str());
        ASSERT_EQ(sha512_hash(in, U32(k.message.size()), d512.data()), HashSuccess);
        ASSERT_EQ(sha384_hash(in, U32(k.message.size()), d384.data()), HashSuccess);
        EXPECT_EQ(d512, unhex(k.sha512)) << k.message;
        EXPECT_EQ(d384, unhex(k.sha384)) << k.message;
    }
}

TEST(HashConstants, TablesMatchTheirDefinition) {
    using namespace sha_oracle;
    // 80 round constants of 8 bytes each, stored most significant byte first.
    EXPECT_EQ(Bytes(SHA512_K, SHA512_K + 640), words_be(sha512_k()));
    EXPECT_EQ(Bytes(SHA512_V, SHA512_V + 64), words_be(sha512_iv()));
    // SHA-384 starts from eight full words as well; its shorter digest comes from cutting the
    // final state.
    EXPECT_EQ(Bytes(SHA384_V, SHA384_V + 64), words_be(sha384_iv()));
}

// ---- padding -----------------------------------------------------------------------------------

class HashPadding : public ::testing::Test {
protected:
    EngineModel& model = EngineModel::instance();
    SHA512Context ctx;
    void SetUp() override {
        model.power_on_reset();
        ASSERT_EQ(sha512_init(&ctx), HashSuccess);
    }
    void TearDown() override {
        for (const auto& b : model.breaches()) {
            ADD_FAILURE() << "engine contract breach: " << b;
        }
        // Some of these tests leave the engine enabled or a message unfinished, so the shared
        // model is reset again for whoever uses it next.
        model.power_on_reset();
    }
    // Builds the 16-byte big-endian count that ends the padding. For 111 bytes, 888 bits = 0x378,
    // this is fourteen zero bytes, then 0x03, 0x78.
    static Bytes bit_count_field(uint64_t high, uint64_t low) {
        Bytes out;
        for (uint64_t w : {high, low}) {
            for (int s = 56; s >= 0; s -= 8) {
                out.push_back(static_cast<uint8_t>(w >> s));
            }
        }
        return out;
    }
};

TEST_F(HashPadding, FinalBlocksAt111And112And128Bytes) {
    struct Case {
        std::size_t length;
        uint64_t blocks_at_input, blocks_at_padding;
        std::size_t marker_at; // where 0x80 stands in the last block, or 128 for "earlier block"
    } cases[] = {{111, 0, 1, 111}, {112, 0, 2, 128}, {128, 1, 1, 0}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        // Called again for each row because the block counts below are absolute: they must start
        // from 0, with a freshly initialised context.
        SetUp();
        Bytes engine_got; // the block area when the last block starts
        // Each command overwrites the copy, so what remains after padding is the final block, even
        // when padding takes two.
        model.set_command_hook(
            [&engine_got](uint32_t) { engine_got.assign(SAE_HASH_BLOCK, SAE_HASH_BLOCK + 128); });
        Bytes msg(c.length, 0x61);
        sha512_input(&ctx, msg.data(), U32(c.length));
        EXPECT_EQ(model.counts().hash_blocks, c.blocks_at_input) << c.length;
        // Padding is called directly rather than through the result function, which would clear
        // the context block and engine memory that are read below.
        sha512_padmessage(&ctx);
        EXPECT_EQ(model.counts().hash_blocks, c.blocks_at_input + c.blocks_at_padding);

        Bytes last(ctx.Message_Block, ctx.Message_Block + 128);
        Bytes expected(128, 0);
        // Copies the bytes after the last whole block: all 111 for the first row, none for 128.
        std::copy(msg.begin() + (c.length / 128) * 128, msg.end(), expected.begin());
        if (c.marker_at < 128) {
            expected[c.marker_at] = 0x80;
        }
        Bytes field = bit_count_field(0, 8 * c.length);
        std::copy(field.begin(), field.end(), expected.begin() + 112);
        // Here the message and its 0x80 fill the first padding block, leaving zeros and the count
        // for the second.
        if (c.length == 112) {
            std::fill(expected.begin(), expected.begin() + 112, 0); // the message went earlier
        }
        EXPECT_EQ(last, expected) << c.length;
        EXPECT_EQ(engine_got, expected) << "what the engine got";
        // The hook refers to engine_got, which dies at the end of this pass, so it must be removed
        // first.
        model.set_command_hook(nullptr);
        Bytes digest(64);
        SHA512(msg.data(), msg.size(), digest.data());
        EXPECT_EQ(Bytes(SAE_HASH_STATE, SAE_HASH_STATE + 64), digest) << c.length;
    }
}

TEST_F(HashPadding, BitCountUsesAll128Bits) {
    // 2^125 - 1 bytes: the largest count allowed. Its bit count is 2^128 - 8.
    ctx.byteLen[0] = SHA512_MAX_TOP_WORD;
    // The count is set directly, as that much data cannot be fed. The block index stays 0, so the
    // 15 bytes below start an empty block.
    ctx.byteLen[1] = ctx.byteLen[2] = 0xFFFFFFFF;
    // Adding 15 gives 0xFFFFFFFF without a carry into the next word, so the total lands exactly on
    // the limit.
    ctx.byteLen[3] = 0xFFFFFFF0;
    U8 piece[15] = {};
    ASSERT_EQ(sha512_input(&ctx, piece, 15), HashSuccess);
    sha512_padmessage(&ctx);
    Bytes field(ctx.Message_Block + 112, ctx.Message_Block + 128);
    EXPECT_EQ(field, bit_count_field(~0ull, ~0ull - 7));
}

// ---- argument and length errors ----------------------------------------------------------------

TEST_F(HashPadding, NullArguments) {
    U8 digest[64];
    U8 byte = 0;
    EXPECT_EQ(sha512_init(nullptr), HashNull);
    EXPECT_EQ(sha384_init(nullptr), HashNull);
    EXPECT_EQ(sha512_input(nullptr, nullptr, 0), HashSuccess) << "length 0 comes first";
    EXPECT_EQ(sha512_input(nullptr, &byte, 1), HashNull);
    EXPECT_EQ(sha512_input(&ctx, nullptr, 1), HashNull);
    EXPECT_EQ(sha512_result(nullptr, digest), HashNull);
    EXPECT_EQ(sha384_result(&ctx, nullptr), HashNull);
    EXPECT_EQ(sha512_hash(nullptr, 0, digest), HashNull) << "null in refused even for length 0";
    EXPECT_EQ(sha384_hash(&byte, 0, nullptr), HashNull);
    EXPECT_EQ(sha384_512_init_1(nullptr, SHA512_FLAG), HashNull);
    // The refused one-byte call with a null message must not have added its length to the count.
    EXPECT_EQ(ctx.byteLen[3], 0u) << "nothing changed";
}

TEST_F(HashPadding, InvalidSelectorLeavesEngineEnabledAndCopiesNothing) {
    for (U8 flag : {0, 3, 255}) {
        EXPECT_EQ(sha384_512_init_1(SHA512_V, flag), HashStateError);
        EXPECT_NE(NORVA_SAE->SAEHCR & SAE_HCR_ENABLE, 0u);
        // SetUp had loaded the constants and the initial state, so all zeros means the call
        // cleared engine memory before it refused the selector.
        EXPECT_EQ(std::count(SAE_RAM, SAE_RAM + SAE_RAM_SIZE, 0), SAE_RAM_SIZE);
    }
}

TEST_F(HashPadding, SetUpRegisterSequence) {
    // Logging starts after SetUp's own sha512_init, so the list holds the writes of sha384_init
    // alone.
    model.set_write_log(true);
    ASSERT_EQ(sha384_init(&ctx), HashSuccess);
    using W = kelvo::sae::RegisterWrite;
    std::vector<W> expected = {{SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR},
                               {SAE_CR_OFFSET, 0x31},
                               {SAE_GPR0_OFFSET, 2},
                               {SAE_GPR0_OFFSET, 3}};
    EXPECT_EQ(model.write_log(), expected);
    EXPECT_EQ(Bytes(SAE_HASH_STATE, SAE_HASH_STATE + 64), Bytes(SHA384_V, SHA384_V + 64));
    // SHA-384 uses the same round constants as SHA-512; the two differ in the initial state.
    EXPECT_EQ(Bytes(SAE_HASH_K, SAE_HASH_K + 640), Bytes(SHA512_K, SHA512_K + 640));
}

TEST_F(HashPadding, AbsorbAndReleaseRegisterSequence) {
    // SHA-384 of 200 bytes: one block absorbed during input and the padded last one at result,
    // each started by setting the busy bit over the mode value; then the release: clear, disable.
    ASSERT_EQ(sha384_init(&ctx), HashSuccess);
    model.set_write_log(true);
    // 200 = 128 + 72, and 72 + 1 + 16 = 89 fits one block, so exactly two starts are expected.
    Bytes msg(200, 0x61), digest(48);
    ASSERT_EQ(sha384_input(&ctx, msg.data(), 200), HashSuccess);
    ASSERT_EQ(sha384_result(&ctx, digest.data()), HashSuccess);
    using W = kelvo::sae::RegisterWrite;
    std::vector<W> expected = {{SAE_GPR0_OFFSET, SAE_GPR0_BUSY | 3},
                               {SAE_GPR0_OFFSET, SAE_GPR0_BUSY | 3},
                               {SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR},
                               {SAE_HCR_OFFSET, 0}};
    EXPECT_EQ(model.write_log(), expected);
}

TEST_F(HashPadding, LengthErrorIsStickyUntilInit) {
    ctx.byteLen[0] = SHA512_MAX_TOP_WORD;
    // The count stands at its maximum, so one more byte carries through the three lower words into
    // the top one.
    ctx.byteLen[1] = ctx.byteLen[2] = ctx.byteLen[3] = 0xFFFFFFFF;
    U8 msg[3] = {1, 2, 3};
    U8 digest[64] = {};
    const uint64_t blocks = model.counts().hash_blocks;
    EXPECT_EQ(sha512_input(&ctx, msg, 1), HashInputTooLong);
    EXPECT_EQ(ctx.Corrupted, HashInputTooLong);
    EXPECT_EQ(ctx.byteLen[0], SHA512_MAX_TOP_WORD + 1) << "the amount stays added";
    EXPECT_EQ(ctx.Message_Block_Index, 0) << "nothing of the call absorbed";
    EXPECT_EQ(sha512_input(&ctx, msg, 3), HashInputTooLong);
    // Length 0 is tested before the stored error, so this succeeds on a failed context without
    // clearing the error, as the next call shows.
    EXPECT_EQ(sha512_input(&ctx, msg, 0), HashSuccess);
    EXPECT_EQ(sha512_result(&ctx, digest), HashInputTooLong);
    EXPECT_EQ(model.counts().hash_blocks, blocks) << "the engine is not touched";
    EXPECT_EQ(std::count(digest, digest + 64, 0), 64);

    // A new init clears both the error and the overflowed count; the correct digest below shows
    // that nothing of the failed message remains.
    ASSERT_EQ(sha512_init(&ctx), HashSuccess);
    EXPECT_EQ(sha512_input(&ctx, msg, 3), HashSuccess);
    EXPECT_EQ(sha512_result(&ctx, digest), HashSuccess);
    Bytes expected(64);
    SHA512(msg, 3, expected.data());
    EXPECT_EQ(Bytes(digest, digest + 64), expected);
}

} // namespace
