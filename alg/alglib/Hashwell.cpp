// Hashwell: SHA-512/384 over the engine's hash unit. Contracts: see Hashwell.h.
#include "Hashwell.h"

#include <string.h>

#include "algorithm.h"
#include "sae_memory.h"
#include "sae_steps.h"

// One 64-bit word of the standard as 8 bytes, most significant first, so the tables below read
// like the standard's text.
#define SHA_WORD(w)                                                                                \
    static_cast<U8>((w) >> 56), static_cast<U8>((w) >> 48), static_cast<U8>((w) >> 40),            \
        static_cast<U8>((w) >> 32), static_cast<U8>((w) >> 24), static_cast<U8>((w) >> 16),        \
        static_cast<U8>((w) >> 8), static_cast<U8>(w)

extern "C" {

// clang-format off
const U8 SHA512_K[640] = {
    SHA_WORD(0x428a2f98d728ae22), SHA_WORD(0x7137449123ef65cd),
    SHA_WORD(0xb5c0fbcfec4d3b2f), SHA_WORD(0xe9b5dba58189dbbc),
    SHA_WORD(0x3956c25bf348b538), SHA_WORD(0x59f111f1b605d019),
    SHA_WORD(0x923f82a4af194f9b), SHA_WORD(0xab1c5ed5da6d8118),
    SHA_WORD(0xd807aa98a3030242), SHA_WORD(0x12835b0145706fbe),
    SHA_WORD(0x243185be4ee4b28c), SHA_WORD(0x550c7dc3d5ffb4e2),
    SHA_WORD(0x72be5d74f27b896f), SHA_WORD(0x80deb1fe3b1696b1),
    SHA_WORD(0x9bdc06a725c71235), SHA_WORD(0xc19bf174cf692694),
    SHA_WORD(0xe49b69c19ef14ad2), SHA_WORD(0xefbe4786384f25e3),
    SHA_WORD(0x0fc19dc68b8cd5b5), SHA_WORD(0x240ca1cc77ac9c65),
    SHA_WORD(0x2de92c6f592b0275), SHA_WORD(0x4a7484aa6ea6e483),
    SHA_WORD(0x5cb0a9dcbd41fbd4), SHA_WORD(0x76f988da831153b5),
    SHA_WORD(0x983e5152ee66dfab), SHA_WORD(0xa831c66d2db43210),
    SHA_WORD(0xb00327c898fb213f), SHA_WORD(0xbf597fc7beef0ee4),
    SHA_WORD(0xc6e00bf33da88fc2), SHA_WORD(0xd5a79147930aa725),
    SHA_WORD(0x06ca6351e003826f), SHA_WORD(0x142929670a0e6e70),
    SHA_WORD(0x27b70a8546d22ffc), SHA_WORD(0x2e1b21385c26c926),
    SHA_WORD(0x4d2c6dfc5ac42aed), SHA_WORD(0x53380d139d95b3df),
    SHA_WORD(0x650a73548baf63de), SHA_WORD(0x766a0abb3c77b2a8),
    SHA_WORD(0x81c2c92e47edaee6), SHA_WORD(0x92722c851482353b),
    SHA_WORD(0xa2bfe8a14cf10364), SHA_WORD(0xa81a664bbc423001),
    SHA_WORD(0xc24b8b70d0f89791), SHA_WORD(0xc76c51a30654be30),
    SHA_WORD(0xd192e819d6ef5218), SHA_WORD(0xd69906245565a910),
    SHA_WORD(0xf40e35855771202a), SHA_WORD(0x106aa07032bbd1b8),
    SHA_WORD(0x19a4c116b8d2d0c8), SHA_WORD(0x1e376c085141ab53),
    SHA_WORD(0x2748774cdf8eeb99), SHA_WORD(0x34b0bcb5e19b48a8),
    SHA_WORD(0x391c0cb3c5c95a63), SHA_WORD(0x4ed8aa4ae3418acb),
    SHA_WORD(0x5b9cca4f7763e373), SHA_WORD(0x682e6ff3d6b2b8a3),
    SHA_WORD(0x748f82ee5defb2fc), SHA_WORD(0x78a5636f43172f60),
    SHA_WORD(0x84c87814a1f0ab72), SHA_WORD(0x8cc702081a6439ec),
    SHA_WORD(0x90befffa23631e28), SHA_WORD(0xa4506cebde82bde9),
    SHA_WORD(0xbef9a3f7b2c67915), SHA_WORD(0xc67178f2e372532b),
    SHA_WORD(0xca273eceea26619c), SHA_WORD(0xd186b8c721c0c207),
    SHA_WORD(0xeada7dd6cde0eb1e), SHA_WORD(0xf57d4f7fee6ed178),
    SHA_WORD(0x06f067aa72176fba), SHA_WORD(0x0a637dc5a2c898a6),
    SHA_WORD(0x113f9804bef90dae), SHA_WORD(0x1b710b35131c471b),
    SHA_WORD(0x28db77f523047d84), SHA_WORD(0x32caab7b40c72493),
    SHA_WORD(0x3c9ebe0a15c9bebc), SHA_WORD(0x431d67c49c100d4c),
    SHA_WORD(0x4cc5d4becb3e42b6), SHA_WORD(0x597f299cfc657e2a),
    SHA_WORD(0x5fcb6fab3ad6faec), SHA_WORD(0x6c44198c4a475817),
};

// Initial hash state H0 to H7. sha_init hands it to the engine step, which loads it as the
// starting chaining value, so the word order has to stay as it is.
const U8 SHA512_V[64] = {
    SHA_WORD(0x6a09e667f3bcc908), SHA_WORD(0xbb67ae8584caa73b),
    SHA_WORD(0x3c6ef372fe94f82b), SHA_WORD(0xa54ff53a5f1d36f1),
    SHA_WORD(0x510e527fade682d1), SHA_WORD(0x9b05688c2b3e6c1f),
    SHA_WORD(0x1f83d9abfb41bd6b), SHA_WORD(0x5be0cd19137e2179),
};

// All eight words are needed although the SHA-384 digest is shorter: the compression works on the
// full state, and only the final copy-out is cut to the digest size.
const U8 SHA384_V[64] = {
    SHA_WORD(0xcbbb9d5dc1059ed8), SHA_WORD(0x629a292a367cd507),
    SHA_WORD(0x9159015a3070dd17), SHA_WORD(0x152fecd8f70e5939),
    SHA_WORD(0x67332667ffc00b31), SHA_WORD(0x8eb44a8768581511),
    SHA_WORD(0xdb0c2e0d64f98fa7), SHA_WORD(0x47b5481dbefa4fa4),
};
// clang-format on

} // extern "C"

// Length of the bit count at the end of the last block.
#define SHA512_LENGTH_FIELD 16u

// ---- Engine steps ---------------------------------------------------------------------------

// Starts the absorption of the block at SAE_HASH_BLOCK and waits for it.
static void sha512_absorb(void) {
    // The block must have reached engine memory before the busy bit starts the engine on it. The
    // barrier after the loop likewise keeps later accesses from moving ahead of the wait.
    SAE_MEMORY_BARRIER();
    NORVA_SAE->SAEGPR0 |= SAE_GPR0_BUSY;
    while ((NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY) != 0) {
    }
    SAE_MEMORY_BARRIER();
}

// Prepares the engine for a new message and leaves the chaining value inside it, not in a context.
// IV must supply SAE_HASH_STATE_SIZE bytes and match the variant in flag, since nothing here
// compares the two.
U8 sha384_512_init_1(const U8* IV, U8 flag) {
    if (IV == 0) {
        return HashNull;
    }
    NORVA_SAE->SAEHCR |= SAE_HCR_CLEAR | SAE_HCR_ENABLE;
    NORVA_SAE->SAECR = SAE_CR_HASH;
    NORVA_SAE->SAEGPR0 = SAE_HASH_CMD_SETUP;
    // The clear requested above has to finish before the state and round constants are loaded
    // below.
    sae_wait_clear();
    if (flag == SHA384_FLAG) {
        NORVA_SAE->SAEGPR0 = SAE_HASH_CMD_SHA384;
    } else if (flag == SHA512_FLAG) {
        NORVA_SAE->SAEGPR0 = SAE_HASH_CMD_SHA512;
    } else {
        return HashStateError;
    }
    sae_copy_in(SAE_HASH_STATE_OFFSET, IV, SAE_HASH_STATE_SIZE);
    sae_copy_in(SAE_HASH_K_OFFSET, SHA512_K, SAE_HASH_K_SIZE);
    return HashSuccess;
}

// ---- Context steps --------------------------------------------------------------------------

static U8 sha_init(SHA512Context* context, const U8* iv, U8 flag) {
    if (context == 0) {
        return HashNull;
    }
    // Every failure of the engine step, a null iv included, reaches the caller as HashStateError.
    // The context is zeroed only after success, which also resets a Corrupted mark left by an
    // earlier message.
    if (sha384_512_init_1(iv, flag) != HashSuccess) {
        return HashStateError;
    }
    memset(context, 0, sizeof *context);
    return HashSuccess;
}

// Adds to a 128-bit count held in four 32-bit words, byteLen[3] being the least significant. A sum
// smaller than the old word means it wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so 1 is carried into
// byteLen[2]. The count is already changed when 1 is returned for too long a message.
U8 sha512_plus_bytelen(SHA512Context* context, U32 byteLen) {
    U32 carry = byteLen;
    for (int i = 3; i >= 0 && carry != 0; --i) {
        U32 before = context->byteLen[i];
        context->byteLen[i] = before + carry;
        carry = context->byteLen[i] < before ? 1u : 0u;
    }
    return context->byteLen[0] > SHA512_MAX_TOP_WORD ? 1 : 0;
}

// Absorbs the buffered block and marks the buffer empty. Its bytes stay in place, so a caller that
// builds another block there must overwrite or zero them.
void sha512_processmessageblock(SHA512Context* context) {
    sae_copy_in(SAE_HASH_BLOCK_OFFSET, context->Message_Block, SHA512_BLOCK_SIZE);
    sha512_absorb();
    context->Message_Block_Index = 0;
}

// Byte count -> bit count, in place: the 128-bit value shifted left by 3.
static void sha512_bytes_to_bits(SHA512Context* context) {
    // Goes from the top word down, so that byteLen[i + 1] still has its unshifted value when its
    // upper three bits are taken. A count of 0x20000000 bytes in word 3 thus becomes 1 in word 2
    // and 0 in word 3.
    for (int i = 0; i < 3; ++i) {
        context->byteLen[i] = (context->byteLen[i] << 3) | (context->byteLen[i + 1] >> 29);
    }
    context->byteLen[3] <<= 3;
}

// Appends 0x80, zeros and the bit count, then absorbs the last one or two blocks. It relies on
// Message_Block_Index being below the block size, which sha512_input ensures by never leaving a
// full buffer. It turns the byte count into bits in place, so it may run only once per message.
void sha512_padmessage(SHA512Context* context) {
    U8* block = context->Message_Block;
    U8 i = context->Message_Block_Index;
    const U8 length_at = SHA512_BLOCK_SIZE - SHA512_LENGTH_FIELD;
    block[i] = 0x80;
    // The length field starts at byte 112 of the 128. With 111 buffered bytes the 0x80 lands at
    // 111 and everything fits in one block; with 112 it would fall into the field, so this block
    // is zero-filled and absorbed, and a second one carries the length.
    if (i >= length_at) {
        memset(block + i + 1, 0, SHA512_BLOCK_SIZE - 1u - i);
        sha512_processmessageblock(context);
        memset(block, 0, length_at);
    } else {
        memset(block + i + 1, 0, length_at - 1u - i);
    }
    sha512_bytes_to_bits(context);
    U8 BLen[SHA512_LENGTH_FIELD];
    for (U8 w = 0; w < 4; ++w) {
        for (U8 b = 0; b < 4; ++b) {
            // Most significant byte first: for a 3-byte message the count is 24 bits, and 0x18
            // ends up in BLen[15].
            BLen[4 * w + b] = static_cast<U8>(context->byteLen[w] >> (24 - 8 * b));
        }
    }
    memcpy(block + length_at, BLen, SHA512_LENGTH_FIELD);
    sha512_processmessageblock(context);
}

// Feeds any number of bytes, in pieces of any size. The context keeps only the count and the
// unfinished block while the running state sits in the engine, so other engine work between init
// and result would disturb the hash.
U8 sha512_input(SHA512Context* context, const U8* message, U32 byteLen) {
    // Tested before the pointers, so an empty piece succeeds even with null arguments.
    if (byteLen == 0) {
        return HashSuccess;
    }
    if (context == 0 || message == 0) {
        return HashNull;
    }
    // The error sticks: later input and result calls return it until the context is initialised
    // again.
    if (context->Corrupted != 0) {
        return static_cast<U8>(context->Corrupted);
    }
    U32 begin = context->Message_Block_Index;
    if (sha512_plus_bytelen(context, byteLen) != 0) {
        context->Corrupted = HashInputTooLong;
        return HashInputTooLong;
    }
    // Counted without forming begin + byteLen, which could wrap a 32-bit value.
    if (byteLen < SHA512_BLOCK_SIZE - begin) {
        // Strictly less than the free space, so the buffer never stays full: with 100 bytes held,
        // 27 more are only stored, while 28 complete the block and go on below.
        memcpy(context->Message_Block + begin, message, byteLen);
        context->Message_Block_Index = static_cast<U8>(begin + byteLen);
        return HashSuccess;
    }
    // Older bytes must be absorbed first to keep message order. With 100 held and 300 arriving, 28
    // fill the buffer, two whole blocks follow directly, and 16 remain as the tail.
    if (begin != 0) {
        U32 fill = SHA512_BLOCK_SIZE - begin;
        memcpy(context->Message_Block + begin, message, fill);
        sha512_processmessageblock(context);
        message += fill;
        byteLen -= fill;
    }
    // Whole blocks go straight from the caller's buffer to the engine.
    for (U32 blocks = byteLen / SHA512_BLOCK_SIZE; blocks > 0; --blocks) {
        sae_copy_in(SAE_HASH_BLOCK_OFFSET, message, SHA512_BLOCK_SIZE);
        message += SHA512_BLOCK_SIZE;
        sha512_absorb();
    }
    U32 tail = byteLen % SHA512_BLOCK_SIZE;
    context->Message_Block_Index = static_cast<U8>(tail);
    if (tail != 0) {
        memcpy(context->Message_Block, message, tail);
    }
    return HashSuccess;
}

// Both variants absorb alike; they differ only in initial state, engine command and digest length.
U8 sha384_input(SHA384Context* context, const U8* message, U32 byteLen) {
    return sha512_input(context, message, byteLen);
}

// Finishes the message and writes digest_size bytes, the leading part of the state for SHA-384. On
// an error return digest is left untouched.
static U8 sha_result(SHA512Context* context, U8* digest, U8 digest_size) {
    if (context == 0 || digest == 0) {
        return HashNull;
    }
    if (context->Corrupted != 0) {
        return static_cast<U8>(context->Corrupted);
    }
    sha512_padmessage(context);
    // Padding is done with the buffer and count, so the message remainder and its length are
    // removed from the context.
    memset(context->Message_Block, 0, SHA512_BLOCK_SIZE);
    memset(context->byteLen, 0, sizeof context->byteLen);
    // The digest exists only in engine memory until this copy, so it must come before the release.
    sae_copy_out(digest, SAE_HASH_STATE_OFFSET, digest_size);
    sae_release();
    return HashSuccess;
}

// ---- Public operations ----------------------------------------------------------------------

U8 sha512_init(SHA512Context* context) {
    return sha_init(context, SHA512_V, SHA512_FLAG);
}

U8 sha384_init(SHA384Context* context) {
    return sha_init(context, SHA384_V, SHA384_FLAG);
}

U8 sha512_result(SHA512Context* context, U8* digest) {
    return sha_result(context, digest, SHA512_DIGEST_SIZE);
}

U8 sha384_result(SHA384Context* context, U8* digest) {
    return sha_result(context, digest, SHA384_DIGEST_SIZE);
}

// One-shot form. Unlike sha512_input it rejects a null in even when the length is 0. Each step
// runs only if the one before succeeded, and the first failure code is returned.
U8 sha512_hash(const U8* in, U32 inByteLen, U8* digest) {
    if (in == 0 || digest == 0) {
        return HashNull;
    }
    SHA512Context SHA512Cont;
    U8 flag = sha512_init(&SHA512Cont);
    if (flag == HashSuccess) {
        flag = sha512_input(&SHA512Cont, in, inByteLen);
    }
    if (flag == HashSuccess) {
        flag = sha512_result(&SHA512Cont, digest);
    }
    return flag;
}

U8 sha384_hash(const U8* in, U32 inByteLen, U8* digest) {
    if (in == 0 || digest == 0) {
        return HashNull;
    }
    SHA384Context SHA384Cont;
    U8 flag = sha384_init(&SHA384Cont);
    if (flag == HashSuccess) {
        // Same absorption as sha384_input, which merely forwards here; the variant was fixed by
        // sha384_init.
        flag = sha512_input(&SHA384Cont, in, inByteLen);
    }
    if (flag == HashSuccess) {
        flag = sha384_result(&SHA384Cont, digest);
    }
    return flag;
}
