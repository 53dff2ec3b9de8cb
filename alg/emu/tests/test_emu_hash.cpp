// SHA-384 and SHA-512 of the shipped Thumb code against OpenSSL: every length around the padding
// boundaries, in one call and in uneven splits over an incremental context, with each buffer ending
// at a guard page (so a digest written one byte too long stops the run).
#include <openssl/sha.h>

#include <ostream>
#include <vector>

#include "Hashwell.h"
#include "emu_fixture.h"

namespace {

struct Algo {
    const char* name;
    std::size_t digest;
    unsigned char* (*reference)(const unsigned char*, size_t, unsigned char*);
};
void PrintTo(const Algo& algo, std::ostream* os) {
    *os << algo.name;
}

const Algo kAlgos[] = {{"sha512", SHA512_DIGEST_SIZE, SHA512},
                       {"sha384", SHA384_DIGEST_SIZE, SHA384}};

// Lengths around one and two blocks' padding boundaries (111/112 bytes leave room for the length
// field or not), block edges, and a long message.
const std::vector<std::size_t> kLengths = {0,   1,   55,  111, 112, 113, 127, 128, 129,
                                           200, 239, 240, 255, 256, 257, 383, 1000};

// Piece sizes an incremental caller hands in, cycled over the message.
const std::vector<std::size_t> kSplits = {1, 127, 128, 3, 129, 64};

class EmuHash : public EmuTest, public ::testing::WithParamInterface<Algo> {
protected:
    oracle::Random rnd{180};

    Bytes message(std::size_t len) {
        Bytes m(len);
        for (auto& b : m) {
            b = static_cast<uint8_t>(rnd.between(0, 255));
        }
        return m;
    }
    Bytes expected(const Bytes& m) {
        Bytes d(GetParam().digest);
        GetParam().reference(m.data(), m.size(), d.data());
        return d;
    }
    std::string fn(const char* step) { return std::string(GetParam().name) + "_" + step; }
};

TEST_P(EmuHash, OneShotMatchesOpenSsl) {
    for (std::size_t len : kLengths) {
        const Bytes m = message(len);
        const uint32_t in = place(m), digest = out(GetParam().digest);
        ASSERT_EQ(call(fn("hash"), {in, static_cast<uint32_t>(len), digest}, Returns::u8),
                  static_cast<uint32_t>(HashSuccess));
        EXPECT_EQ(read(digest, GetParam().digest), expected(m)) << "length " << len;
        chip().release_buffers();
    }
}

TEST_P(EmuHash, IncrementalSplitsMatchOpenSsl) {
    for (std::size_t len : kLengths) {
        for (std::size_t first = 0; first < kSplits.size(); first += 2) {
            const Bytes m = message(len);
            const uint32_t whole = place(m);
            const uint32_t ctx = chip().reserve(sizeof(SHA512Context), 0xEE, 4);
            const uint32_t digest = out(GetParam().digest);
            ASSERT_EQ(call(fn("init"), {ctx}, Returns::u8), static_cast<uint32_t>(HashSuccess));
            std::size_t done = 0;
            for (std::size_t i = first; done < len; ++i) {
                const std::size_t piece = std::min(kSplits[i % kSplits.size()], len - done);
                const uint32_t in = whole + static_cast<uint32_t>(done);
                ASSERT_EQ(call(fn("input"), {ctx, in, static_cast<uint32_t>(piece)}, Returns::u8),
                          static_cast<uint32_t>(HashSuccess));
                done += piece;
            }
            ASSERT_EQ(call(fn("result"), {ctx, digest}, Returns::u8),
                      static_cast<uint32_t>(HashSuccess));
            EXPECT_EQ(read(digest, GetParam().digest), expected(m))
                << "length " << len << ", splits from " << first;
            chip().release_buffers();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, EmuHash, ::testing::ValuesIn(kAlgos),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
