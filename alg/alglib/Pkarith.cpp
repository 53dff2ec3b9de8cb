// Pkarith: engine open/close, PKA primitives, byte-string tools, big-integer arithmetic and
// reductions. Contracts: see Pkarith.h. No global or static data.
#include "Pkarith.h"

#include <string.h>

#include "algorithm.h"
#include "rng.h"
#include "sae_memory.h"
#include "sae_steps.h"

// ---- Engine open and close ------------------------------------------------------------------

U8 rsa_init(void) {
    (void)rng_init(15, 255);
    NORVA_SAE->SAEHCR |= SAE_HCR_ENABLE | SAE_HCR_CLEAR;
    NORVA_SAE->SAECR = SAE_CR_PKA;
    sae_wait_clear();
    // SAEGPR1 = 0 is none of the compare codes, so a compare that never ran cannot pass.
    NORVA_SAE->SAEGPR1 = 0;
    NORVA_SAE->SAEGPR0 = 0;
    NORVA_SAE->SAEGPR2 = 0;
    NORVA_SAE->SAEGPR3 = 0;
    NORVA_SAE->SAEGPR4 = 0;
    NORVA_SAE->SAEGPR5 = 0;
    return RSASuccess;
}

U8 rsa_close(void) {
    sae_release();
    return RSASuccess;
}

// Weak so that a product can link its own reset without editing the library.
__attribute__((weak)) void warm_reset(void) {}

// ---- PKA primitives -------------------------------------------------------------------------

// Runs one of the add/sub/shift commands over n bytes of A (the engine gets only the low byte of
// the bit length in SAEGPR3) and returns A's significant length.
static U16 pka_run_over_bytes(U32 command, U16 n) {
    U16 bitlen = static_cast<U16>(n * 8u);
    NORVA_SAE->SAEGPR2 = bitlen / 256u;
    NORVA_SAE->SAEGPR3 = bitlen % 256u;
    sae_run(command);
    return sae_significant(PKA_A_OFFSET, n);
}

U16 pka_add_calc(U16 bytelen) {
    return pka_run_over_bytes(PKA_CMD_ADD, static_cast<U16>(bytelen + 1u));
}

U16 pka_sub_calc(U16 bytelen) {
    return pka_run_over_bytes(PKA_CMD_SUB, bytelen);
}

U16 pka_lshift_calc(U16 bytelen) {
    return pka_run_over_bytes(PKA_CMD_LSHIFT, static_cast<U16>(bytelen + 1u));
}

U16 pka_rshift_calc(U16 bytelen) {
    return pka_run_over_bytes(PKA_CMD_RSHIFT, bytelen);
}

U8 pka_cmp_calc(U16 abytelen, U16 bbytelen) {
    U16 n = abytelen > bbytelen ? abytelen : bbytelen;
    U16 bitlen = static_cast<U16>(n * 8u + 1u);
    NORVA_SAE->SAEGPR2 = bitlen / 256u;
    NORVA_SAE->SAEGPR3 = bitlen % 256u;
    sae_run(PKA_CMD_CMP);
    const U32 status = sae_status();
    if (status == PKA_CMP_EQUAL) {
        return RSA_CMP_EQUAL;
    }
    if (status == PKA_CMP_GREATER) {
        return RSA_CMP_GREATER;
    }
    if (status == PKA_CMP_LESS) {
        return RSA_CMP_LESS;
    }
    warm_reset();
    return RSA_CMP_EQUAL;
}

U8 pka_mexp_calc(U8 MEXP_T, U16 pbitlen, U16 ebitlen) {
    NORVA_SAE->SAEGPR3 = pbitlen;
    NORVA_SAE->SAEGPR2 = pbitlen / 256u;
    NORVA_SAE->SAEGPR5 = ebitlen;
    NORVA_SAE->SAEGPR4 = ebitlen / 256u;
    sae_run((PKA_CMD_MEXP | MEXP_T) % 256u);
    return 0;
}

U8 pka_mgmrpre_calc(U16 pbitlen) {
    sae_set_bitlen(pbitlen);
    sae_run(PKA_CMD_MGMR_CALC);
    return 0;
}

U8 pka_mgmrpre_init(U16 pbitlen) {
    sae_set_bitlen(pbitlen);
    sae_run(PKA_CMD_MGMR_INIT);
    return 0;
}

// ---- Byte-string tools ----------------------------------------------------------------------

// Significant length of a string stored least significant byte first.
static U16 significant_le(const U8* a, U16 len) {
    while (len > 0 && a[len - 1] == 0) {
        --len;
    }
    return len;
}

// Index of the first non-zero byte of a string stored most significant byte first (len if none).
static U16 first_nonzero_be(const U8* a, U16 len) {
    U16 i = 0;
    while (i < len && a[i] == 0) {
        ++i;
    }
    return i;
}

static U8 compare_bytes(U8 x, U8 y) {
    return x > y ? RSA_CMP_GREATER : RSA_CMP_LESS;
}

U8 compare_u8(U8* a, U16 abytelen, U8* b, U16 bbytelen, U16 endian) {
    if (endian == 0) {
        U16 ka = significant_le(a, abytelen);
        U16 kb = significant_le(b, bbytelen);
        if (ka != kb) {
            return ka > kb ? RSA_CMP_GREATER : RSA_CMP_LESS;
        }
        for (U16 i = ka; i > 0; --i) {
            if (a[i - 1] != b[i - 1]) {
                return compare_bytes(a[i - 1], b[i - 1]);
            }
        }
        return RSA_CMP_EQUAL;
    }
    U16 sa = first_nonzero_be(a, abytelen);
    U16 sb = first_nonzero_be(b, bbytelen);
    U16 ka = static_cast<U16>(abytelen - sa);
    U16 kb = static_cast<U16>(bbytelen - sb);
    if (ka != kb) {
        return ka > kb ? RSA_CMP_GREATER : RSA_CMP_LESS;
    }
    for (U16 i = 0; i < ka; ++i) {
        if (a[sa + i] != b[sb + i]) {
            return compare_bytes(a[sa + i], b[sb + i]);
        }
    }
    return RSA_CMP_EQUAL;
}

void memcpy_reverse(U8* dst, U8* src, U16 bytelen) {
    if (dst == src) {
        for (U16 i = 0; i < bytelen / 2u; ++i) {
            U8 t = dst[i];
            dst[i] = dst[bytelen - 1u - i];
            dst[bytelen - 1u - i] = t;
        }
        return;
    }
    for (U16 i = 0; i < bytelen; ++i) {
        dst[i] = src[bytelen - 1u - i];
    }
}

U16 rsa_getbitlen(U8* a, U16 abytelen) {
    U16 i = significant_le(a, abytelen);
    if (i == 0) {
        return 0;
    }
    U8 top = a[i - 1];
    U16 k = 8;
    while ((top & 0x80u) == 0) {
        top = static_cast<U8>(top << 1);
        --k;
    }
    return static_cast<U16>((i - 1u) * 8u + k);
}

U8 rsa_chk_equ_pattern(U8* a, U16 abytelen) {
    for (U16 i = 0; i < abytelen; ++i) {
        if (a[i] != RSA_CHECK_PATTERN) {
            return 1;
        }
    }
    return 0;
}

// ---- Random numbers -------------------------------------------------------------------------

U8 rsa_get_rand(U8* rand, U16 bitlen) {
    if (bitlen == 0) {
        return 1;
    }
    U16 bytelen = static_cast<U16>((bitlen + 7u) / 8u);
    U8 clrbit = static_cast<U8>((8u - bitlen % 8u) % 8u);
    for (U16 attempt = 0; attempt < 256u; ++attempt) { // GET_NEW_RAND
        (void)rng_get_rand(rand, bytelen);
        rand[bytelen - 1u] &= static_cast<U8>(0xFFu >> clrbit);
        if (rsa_getbitlen(rand, bytelen) != 0) {
            return 0;
        }
    }
    return 1;
}

// ==== Big-integer arithmetic and reductions (rsa_mexp ... rsa_mod3) ============================
// The second half of Pkarith follows below this line.

// Byte length of a bit length.
static U16 bytes_of(U16 bitlen) {
    return static_cast<U16>((bitlen + 7u) / 8u);
}

// Big-integer arithmetic ---------------------------------------------------------------------

U8 rsa_mexp(U8* a, U8* e, U8* n, U8* out, U16 ebitlen, U16 nbitlen) {
    const U16 nbytelen = bytes_of(nbitlen);
    sae_clear();
    sae_copy_in(PKA_N_OFFSET, n, nbytelen);
    pka_mgmrpre_calc(nbitlen);
    sae_copy_in(PKA_A_OFFSET, a, nbytelen);
    sae_copy_in(PKA_E_OFFSET, e, bytes_of(ebitlen));
    pka_mexp_calc(PKA_MEXP_T_GENERAL, nbitlen, ebitlen);
    sae_copy_out(out, PKA_A_OFFSET, nbytelen);
    return RSASuccess;
}

void rsa_mul(U8* a, U8* b, U8* out, U16 abitlen, U16 bbitlen) {
    const U16 abytelen = bytes_of(abitlen);
    const U16 bbytelen = bytes_of(bbitlen);
    sae_clear();
    sae_set_bitlen(static_cast<U16>(abitlen + bbitlen));
    sae_copy_in(PKA_A_OFFSET, a, abytelen);
    sae_copy_in(PKA_B_OFFSET, b, bbytelen);
    sae_run(PKA_CMD_MUL);
    sae_copy_out(out, PKA_A_OFFSET, static_cast<U16>(abytelen + bbytelen));
}

U16 rsa_add(U8* a, U16 abytelen, U8* b, U16 bbytelen) {
    sae_clear();
    sae_copy_in(PKA_A_OFFSET, a, abytelen);
    sae_copy_in(PKA_B_OFFSET, b, bbytelen);
    const U16 bytelen = pka_add_calc(abytelen > bbytelen ? abytelen : bbytelen);
    sae_copy_out(a, PKA_A_OFFSET, bytelen);
    return bytelen;
}

U16 rsa_sub(U8* a, U16 abytelen, U8* b, U16 bbytelen) {
    sae_clear();
    sae_copy_in(PKA_A_OFFSET, a, abytelen);
    sae_copy_in(PKA_B_OFFSET, b, bbytelen);
    const U16 bytelen = pka_sub_calc(abytelen);
    sae_copy_out(a, PKA_A_OFFSET, abytelen);
    return bytelen;
}

U8 rsa_compare(U8* a, U16 abytelen, U8* b, U16 bbytelen) {
    return compare_u8(a, abytelen, b, bbytelen, 0);
}

void rsa_mod_mul(U8* a, U8* b, U8* n, U8* out, U16 nbitlen) {
    const U16 bytelen = bytes_of(nbitlen);
    sae_clear();
    sae_copy_in(PKA_N_OFFSET, n, bytelen);
    pka_mgmrpre_calc(nbitlen);
    sae_copy_in(PKA_A_OFFSET, a, bytelen);
    sae_copy_in(PKA_B_OFFSET, b, bytelen);
    sae_run(PKA_CMD_MODMUL); // keeps the bit length of the pre-computation
    sae_copy_out(out, PKA_A_OFFSET, bytelen);
}

void rsa_mod_div(U8 NeedResult, U8* Dividend, U16 Dbytelen, U8* Divisor, U8* Result, U8* Reminder) {
    const U8 words = static_cast<U8>((Dbytelen + 3) / 4);
    const U8 pad = static_cast<U8>((4 - Dbytelen % 4) % 4);
    sae_clear();
    const U8 sae_bak = static_cast<U8>(NORVA_SAE->SAECR);
    NORVA_SAE->SAECR |= SAE_CR_BYTE_SWAP;
    sae_fill(SAE_DIV_OFFSET + 4u, 0, pad);
    sae_copy_in_reversed(SAE_DIV_OFFSET + 4u + pad, Dividend, Dbytelen);
    sae_copy_in_reversed(SAE_DIV_OFFSET, Divisor, 4);
    NORVA_SAE->SAEGPR3 = words;
    NORVA_SAE->SAEGPR2 = 0;
    sae_run(SAE_CMD_DIV);
    sae_copy_out_reversed(Reminder, SAE_DIV_OUT_OFFSET, 4);
    if (NeedResult == 1) {
        // The quotient is laid out like the dividend: its value starts after the pad bytes.
        sae_copy_out_reversed(Result, SAE_DIV_OUT_OFFSET + 4u + pad, Dbytelen);
    }
    NORVA_SAE->SAECR = sae_bak;
}

U8 rsa_mod_inv(U8* a, U8* n, U8* out, U16 abitlen, U16 nbitlen) {
    const U16 nbytelen = bytes_of(nbitlen);
    sae_clear();
    sae_set_bitlen(nbitlen);
    sae_copy_in(PKA_INV_OFFSET, a, bytes_of(abitlen));
    sae_copy_in(PKA_N_OFFSET, n, nbytelen);
    sae_run(PKA_CMD_MODINV);
    const U32 status = sae_status();
    if (status == PKA_CMP_LESS) {
        return ModInvNotExsited;
    }
    if (status != PKA_CMP_EQUAL) {
        // A fault, as for the compare: the result area holds nothing to hand out as an inverse.
        warm_reset();
        return ModInvNotExsited;
    }
    sae_copy_out(out, PKA_INV_RESULT_OFFSET, nbytelen);
    return RSASuccess;
}

U16 rsa_bigint_add_one(U8* a, U16 abytelen) {
    for (U16 i = 0; i < abytelen; i++) {
        if (++a[i] != 0) {
            return abytelen;
        }
    }
    a[abytelen] = 1;
    return static_cast<U16>(abytelen + 1);
}

// Modular reduction --------------------------------------------------------------------------

U16 rsa_mod0(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out) {
    const U16 pbitlen = rsa_getbitlen(p, pbytelen);
    sae_clear();
    sae_copy_in(PKA_B_OFFSET, a, abytelen);
    sae_copy_in(PKA_N_OFFSET, p, pbytelen);
    NORVA_SAE->SAEGPR2 = pbitlen / 256u;
    NORVA_SAE->SAEGPR3 = pbitlen;
    sae_run(PKA_CMD_MOD);
    sae_copy_out(out, PKA_B_OFFSET, pbytelen);
    return pbytelen;
}

// Compares the len bytes of A, where they lie in engine memory, with b: as compare_u8(A, len, b,
// blen, 0).
static U8 a_compare(U16 len, const U8* b, U16 blen) {
    len = sae_significant(PKA_A_OFFSET, len);
    blen = significant_le(b, blen);
    if (len != blen) {
        return len > blen ? RSA_CMP_GREATER : RSA_CMP_LESS;
    }
    for (U16 i = len; i > 0; --i) {
        const U8 x = sae_byte(PKA_A_OFFSET + i - 1u);
        if (x != b[i - 1]) {
            return compare_bytes(x, b[i - 1]);
        }
    }
    return RSA_CMP_EQUAL;
}

// A + 1 for the A of len significant bytes that a shift left has just made even: only its lowest
// bit changes. Returns the length afterwards.
static U16 a_set_lowest_bit(U16 len) {
    sae_set_byte(PKA_A_OFFSET, static_cast<U8>(sae_byte(PKA_A_OFFSET) | 1u));
    return len > 0 ? len : 1;
}

// a < p: a's significant bytes are the result, copied unless out is a itself.
static U16 copy_short_result(U8* a, U16 abytelen, U8* out) {
    if (out != a) {
        memcpy(out, a, abytelen);
    }
    return abytelen;
}

U16 rsa_mod1(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out) {
    const U16 origin_pbytelen = pbytelen;
    abytelen = significant_le(a, abytelen);
    pbytelen = significant_le(p, pbytelen);
    const U8 order = rsa_compare(a, abytelen, p, pbytelen);
    if (order == RSA_CMP_LESS) {
        return copy_short_result(a, abytelen, out);
    }
    if (order == RSA_CMP_EQUAL) {
        memset(out, 0, abytelen);
        return 0;
    }

    // The window s holds a's top bytes, one byte fewer when a's top byte is longer than p's, so
    // that it starts below 2p; A carries s, B holds p, a's remaining bits are shifted in one by
    // one from caller memory.
    sae_clear();
    U16 re_bytelen = static_cast<U16>(abytelen - pbytelen);
    U16 sbytelen = pbytelen;
    if (rsa_getbitlen(a + abytelen - 1, 1) > rsa_getbitlen(p + pbytelen - 1, 1)) {
        re_bytelen++;
        sbytelen--;
    }
    sae_copy_in(PKA_A_OFFSET, a + re_bytelen, sbytelen);
    sae_copy_in(PKA_B_OFFSET, p, pbytelen);
    while (a_compare(sbytelen, p, pbytelen) != RSA_CMP_LESS) {
        sbytelen = pka_sub_calc(sbytelen);
    }
    const U16 bits = static_cast<U16>(re_bytelen * 8u);
    for (U16 i = 0; i < bits; i++) {
        const U8 byte = a[re_bytelen - 1u - i / 8u];
        sbytelen = pka_lshift_calc(sbytelen);
        if (((byte >> (7u - i % 8u)) & 1u) != 0) {
            sbytelen = a_set_lowest_bit(sbytelen);
        }
        if (a_compare(sbytelen, p, pbytelen) != RSA_CMP_LESS) {
            sbytelen = pka_sub_calc(sbytelen);
        }
    }
    sae_copy_out(out, PKA_A_OFFSET, origin_pbytelen);
    return sbytelen;
}

// rsa_mod2 and rsa_mod3: a = q * 2^k + r with k = p's bit length, a mod p = (q mod p) * (2^k mod
// p) + r, reduced. H null: the engine computes the Montgomery parameters of p; else they are H.
static U16 reduce_by_split(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* H, U8* out) {
    const U16 origin_pbytelen = pbytelen;
    abytelen = significant_le(a, abytelen);
    pbytelen = significant_le(p, pbytelen);
    if (rsa_compare(a, abytelen, p, pbytelen) == RSA_CMP_LESS) {
        return copy_short_result(a, abytelen, out);
    }

    // T = 2^k - p = 2^k mod p, parked in out.
    sae_clear();
    const U16 pbitlen = rsa_getbitlen(p, pbytelen);
    const U8 bitlen = static_cast<U8>(8u * pbytelen - pbitlen); // zero bits above p's top bit
    sae_copy_in(PKA_B_OFFSET, p, pbytelen);
    if (bitlen > 0) {
        sae_set_byte(PKA_A_OFFSET + pbytelen - 1u, static_cast<U8>(1u << (8u - bitlen)));
    } else {
        sae_set_byte(PKA_A_OFFSET + pbytelen, 1);
    }
    pka_sub_calc(static_cast<U16>(pbytelen + 1u));
    sae_copy_out(out, PKA_A_OFFSET, pbytelen);

    // q = a div 2^k, reduced once (q < 2^k <= 2p).
    sae_clear();
    if (bitlen > 0) {
        const U16 qlen = static_cast<U16>(abytelen - pbytelen + 1u);
        sae_copy_in(PKA_A_OFFSET, a + pbytelen - 1u, qlen);
        for (U8 s = 0; s < 8u - bitlen; s++) {
            pka_rshift_calc(qlen);
        }
    } else {
        sae_copy_in(PKA_A_OFFSET, a + pbytelen, static_cast<U16>(abytelen - pbytelen));
    }
    if (a_compare(pbytelen, p, pbytelen) != RSA_CMP_LESS) {
        sae_copy_in(PKA_B_OFFSET, p, pbytelen);
        pka_sub_calc(pbytelen);
    }

    // A <- (q mod p) * T mod p.
    sae_copy_in(PKA_N_OFFSET, p, pbytelen);
    if (H == nullptr) {
        sae_set_bitlen(pbitlen);
        sae_run(PKA_CMD_MGMR_CALC);
    } else {
        sae_copy_in(PKA_B_OFFSET, H, 4);
        sae_copy_in(PKA_INV_OFFSET, H + 4, pbytelen);
        sae_set_bitlen(pbitlen);
        sae_run(PKA_CMD_MGMR_INIT);
    }
    sae_copy_in(PKA_B_OFFSET, out, pbytelen);
    sae_run(PKA_CMD_MODMUL); // keeps the bit length of the pre-computation
    // The engine promises nothing of A beyond the product's pbytelen bytes, but the add below
    // reads two bytes more and the result is copied out over origin_pbytelen: they are set to 0.
    const U16 above = origin_pbytelen > pbytelen + 2u ? static_cast<U16>(origin_pbytelen - pbytelen)
                                                      : static_cast<U16>(2u);
    sae_fill(PKA_A_OFFSET + pbytelen, 0, above);

    // A <- A + (a mod 2^k), below 3p, then at most two subtractions. The add reads B over
    // pbytelen + 2 bytes, where a short p's Montgomery word (4 bytes) may still lie: B is zeroed
    // first. The sum may carry into byte pbytelen (p's top bit set), so the subtractions run over
    // pbytelen + 1 bytes: none of the carry may stay behind in the bytes copied out.
    sae_fill(PKA_B_OFFSET, 0, static_cast<U16>(pbytelen + 4u));
    sae_copy_in(PKA_B_OFFSET, a, pbytelen);
    if (bitlen > 0) {
        const U32 top = PKA_B_OFFSET + pbytelen - 1u;
        sae_set_byte(top, static_cast<U8>(sae_byte(top) & ((1u << (8u - bitlen)) - 1u)));
    }
    U16 bytelen = pka_add_calc(static_cast<U16>(pbytelen + 1u));
    if (a_compare(bytelen, p, pbytelen) != RSA_CMP_LESS) {
        sae_copy_in(PKA_B_OFFSET, p, pbytelen);
        bytelen = pka_sub_calc(static_cast<U16>(pbytelen + 1u));
        if (a_compare(bytelen, p, pbytelen) != RSA_CMP_LESS) {
            bytelen = pka_sub_calc(static_cast<U16>(pbytelen + 1u));
        }
    }
    sae_copy_out(out, PKA_A_OFFSET, origin_pbytelen);
    while (bytelen > 0 && out[bytelen - 1u] == 0) {
        bytelen--;
    }
    return bytelen;
}

U16 rsa_mod2(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out) {
    return reduce_by_split(a, abytelen, p, pbytelen, nullptr, out);
}

U16 rsa_mod3(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* H, U8* out) {
    return reduce_by_split(a, abytelen, p, pbytelen, H, out);
}
