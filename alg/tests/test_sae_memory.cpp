// The library's engine-memory layer (sae_memory.h) against a byte-wise copy: every offset within a
// word, every length that ends anywhere in a word, forward, reversed and filled, into and out of
// engine memory. Only the bytes named may change, in engine memory and in the CPU buffer alike.
// (On the emulated Cortex-M4 every emulated test also holds the layer to whole aligned words.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm.h"
#include "pka_fixture.h"
#include "sae_memory.h"

namespace {

using Bytes = std::vector<U8>;

constexpr U32 kBase = PKA_B_OFFSET; // any area serves; its first words hold the cases
constexpr U8 kGuard = 0xEE;

// What engine memory holds before each case: no two neighbouring bytes alike.
Bytes engine_pattern() {
    Bytes b(SAE_RAM_SIZE);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<U8>(i * 37u + 11u);
    }
    return b;
}

Bytes source(std::size_t len) {
    Bytes b(len);
    for (std::size_t i = 0; i < len; ++i) {
        b[i] = static_cast<U8>(0x80u + i * 13u);
    }
    return b;
}

class SaeMemory : public PkaTest {
protected:
    void load(const Bytes& b) { std::copy(b.begin(), b.end(), model().memory()); }
    Bytes engine() const { return Bytes(model().memory(), model().memory() + SAE_RAM_SIZE); }
};

enum class Way { copy, reversed, fill };

struct Into {
    Way way;
    const char* name;
};

TEST_F(SaeMemory, WritesChangeExactlyTheNamedEngineBytes) {
    const Into ways[] = {{Way::copy, "copy"}, {Way::reversed, "reversed"}, {Way::fill, "fill"}};
    for (const Into& way : ways) {
        for (U32 start = 0; start < 8; ++start) {
            for (U16 len = 0; len <= 13; ++len) {
                SCOPED_TRACE(::testing::Message()
                             << way.name << " at +" << start << ", " << len << " bytes");
                const Bytes src = source(len);
                Bytes expected = engine_pattern();
                load(expected);
                const U32 at = kBase + start;
                for (U16 i = 0; i < len; ++i) {
                    expected[at + i] = way.way == Way::copy       ? src[i]
                                       : way.way == Way::reversed ? src[len - 1u - i]
                                                                  : U8{0x5A};
                }
                switch (way.way) {
                case Way::copy:
                    sae_copy_in(at, src.data(), len);
                    break;
                case Way::reversed:
                    sae_copy_in_reversed(at, src.data(), len);
                    break;
                case Way::fill:
                    sae_fill(at, 0x5A, len);
                    break;
                }
                ASSERT_EQ(engine(), expected);
            }
        }
    }
}

TEST_F(SaeMemory, ReadsFillExactlyTheNamedCpuBytes) {
    const Bytes pattern = engine_pattern();
    for (bool reversed : {false, true}) {
        for (U32 start = 0; start < 8; ++start) {
            for (U16 len = 0; len <= 13; ++len) {
                SCOPED_TRACE(::testing::Message() << (reversed ? "reversed" : "copy") << " from +"
                                                  << start << ", " << len << " bytes");
                load(pattern);
                const U32 at = kBase + start;
                // The CPU buffer starts one byte into a word, between guards.
                Bytes dst(len + 9u, kGuard), expected = dst;
                for (U16 i = 0; i < len; ++i) {
                    expected[1u + i] = reversed ? pattern[at + len - 1u - i] : pattern[at + i];
                }
                if (reversed) {
                    sae_copy_out_reversed(dst.data() + 1, at, len);
                } else {
                    sae_copy_out(dst.data() + 1, at, len);
                }
                ASSERT_EQ(dst, expected);
                ASSERT_EQ(engine(), pattern);
            }
        }
    }
}

TEST_F(SaeMemory, SingleBytesAndSignificantLengths) {
    Bytes expected = engine_pattern();
    load(expected);
    for (U32 at = kBase; at < kBase + 8; ++at) {
        EXPECT_EQ(sae_byte(at), expected[at]) << at;
        sae_set_byte(at, static_cast<U8>(~expected[at]));
        expected[at] = static_cast<U8>(~expected[at]);
        ASSERT_EQ(engine(), expected) << at;
    }
    // A number of 5 significant bytes at an odd offset, zeros above it.
    sae_fill(kBase + 1, 0, 12);
    sae_fill(kBase + 1, 0x01, 5);
    EXPECT_EQ(sae_significant(kBase + 1, 12), 5u);
    EXPECT_EQ(sae_significant(kBase + 1, 3), 3u);
    EXPECT_EQ(sae_significant(kBase + 7, 6), 0u);
    EXPECT_EQ(sae_significant(kBase, 0), 0u);
}

} // namespace
