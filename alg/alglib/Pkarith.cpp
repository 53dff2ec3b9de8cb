// Pkarith: engine open/close, PKA primitives, byte-string tools, big-integer arithmetic and
// reductions. Contracts: see Pkarith.h. No global or static data.
#include "Pkarith.h"

#include <string.h>

#include "algorithm.h"
#include "rng.h"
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

// Significant byte length of the first n bytes of A, read straight from engine memory.
static U16 pka_a_significant(U16 n) {
    while (n > 0 && PKA_A_AREA[n - 1] == 0) {
        --n;
    }
    return n;
}

// Runs one of the add/sub/shift commands over n bytes of A (the engine gets only the low byte of
// the bit length in SAEGPR3) and returns A's significant length.
static U16 pka_run_over_bytes(U32 command, U16 n) {
    U16 bitlen = static_cast<U16>(n * 8u);
    NORVA_SAE->SAEGPR2 = bitlen / 256u;
    NORVA_SAE->SAEGPR3 = bitlen % 256u;
    sae_run(command);
    return pka_a_significant(n);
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
    U32 status = NORVA_SAE->SAEGPR1;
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
