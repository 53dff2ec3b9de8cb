// Prime search and RSA key generation on the SAE engine. Contracts: see Pairloom.h.
#include "Pairloom.h"

#include <string.h>

#include "Pkarith.h"
#include "algorithm.h"
#include "rng.h"
#include "sae_memory.h"
#include "sae_steps.h"

extern "C" {

const U8 PrimeTable[PAIRLOOM_PRIME_COUNT] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

} // extern "C"

namespace {

// The exponentiation variant of the prime tests and the key round trip.
constexpr U8 MEXP_KEYGEN = PKA_MEXP_T_KEYGEN;
// Product of the primes 2 to 23: the Fermat base, coprime to every candidate that survived the
// trial division.
constexpr U32 FERMAT_BASE = 223092870u;
// Fixed public exponents the library chooses by bit length.
constexpr U16 E3_BITS = 2, E17_BITS = 5, E65537_BITS = 17;
// Chosen exponents tried per prime pair before new primes are drawn.
constexpr U8 EXPONENTS_PER_PAIR = 6;
constexpr U16 MIN_KEY_BITS = 128, MAX_KEY_BITS = 2048;
constexpr U8 KEY_MODE_CHOSEN_E = 0;   // the library picks e of ebitlen bits
constexpr U8 KEY_MODE_SUPPLIED_E = 1; // the caller's e is used as it stands
#ifdef PAIRLOOM_FRESH_CANDIDATES
constexpr bool STEP_CANDIDATES = false;
#else
constexpr bool STEP_CANDIDATES = true;
#endif

U16 bytes_of(U16 bitlen) {
    return static_cast<U16>((bitlen + 7) / 8);
}

// Overwrites a buffer through volatile stores, so the compiler cannot drop the wipe of a secret
// that is never read again.
void wipe(U8* buf, U16 len) {
    volatile U8* v = buf;
    for (U16 i = 0; i < len; i++) {
        v[i] = 0;
    }
}

U32 load_le32(const U8* b) {
    return static_cast<U32>(b[0]) | static_cast<U32>(b[1]) << 8 | static_cast<U32>(b[2]) << 16 |
           static_cast<U32>(b[3]) << 24;
}

void store_le32(U8* b, U32 v) {
    b[0] = static_cast<U8>(v);
    b[1] = static_cast<U8>(v >> 8);
    b[2] = static_cast<U8>(v >> 16);
    b[3] = static_cast<U8>(v >> 24);
}

// ---- Prime search -------------------------------------------------------------------------------

// A fresh random candidate of bitLen bits and the residues of its part above the low 32 bits.
void form_candidate(U8* prime, U16 bitLen, U16 byte_len, U8* residues) {
    sae_clear();
    rng_get_rand(prime, byte_len);
    fillprime(prime, bitLen);
    if (byte_len > 4) {
        rsa_div_prime_table(prime, byte_len, residues);
    } else {
        memset(residues, 0, PAIRLOOM_PRIME_COUNT);
    }
}

// One two-word division per prime: residue * 2^32 + low word leaves the candidate's own remainder.
// Needs SAECR bits 4 and 5 clear (words least significant byte first), as rsa_init leaves them.
//
// Every candidate takes all 53 divisions, whichever prime divides it. The search steps by 2 from a
// failed candidate, so a failed candidate's residues are the final prime's shifted by a known
// amount: were the work to stop at the first prime that divides, the number of divisions of each
// failure, which power or timing shows, would give away the prime's residues by the small primes.
// The remainders are gathered without a branch for the same reason.
bool passes_trial_division(const U8* prime, const U8* residues) {
    NORVA_SAE->SAEGPR3 = 2;
    NORVA_SAE->SAEGPR2 = 0;
    sae_word_write(SAE_DIV_OFFSET + 8u, load_le32(prime));
    U32 divisible = 0;
    for (U8 i = 0; i < PAIRLOOM_PRIME_COUNT; i++) {
        sae_word_write(SAE_DIV_OFFSET + 4u, residues[i]);
        sae_word_write(SAE_DIV_OFFSET, PrimeTable[i]);
        sae_run(SAE_CMD_DIV);
        // The remainder is below 251: remainder - 1 has its top bit set exactly when it is 0.
        divisible |= (sae_word_read(SAE_DIV_OUT_OFFSET) - 1u) >> 31;
    }
    return divisible == 0;
}

// The next candidate after a failed one. Stepping by 2 keeps it odd, and while the low 32 bits
// take the step without a carry the upper part, and so the residue table, stays the same: most
// candidates then cost only their 53 two-word divisions. At the rare carry a fresh candidate is
// drawn. A build with PAIRLOOM_FRESH_CANDIDATES draws a fresh one every time (the benchmark's
// reference). tested_on_pka: the failed candidate reached the Fermat test, so PKA_A_AREA is dirty
// and the engine is cleared for the next Fermat base.
void next_candidate(U8* prime, U16 bitLen, U16 byte_len, U8* residues, bool tested_on_pka) {
    const U32 low = load_le32(prime);
    if (STEP_CANDIDATES && byte_len > 4 && low <= 0xFFFFFFFDu) { // top bits above the low word
        store_le32(prime, low + 2);
        if (tested_on_pka) {
            sae_clear();
        }
        return;
    }
    form_candidate(prime, bitLen, byte_len, residues);
}

// ---- Miller-Rabin -------------------------------------------------------------------------------

// Copies n into engine memory at offset with its lowest bit cleared: n - 1 for the odd n.
void copy_in_n_minus_one(U32 offset, const U8* n, U16 bytelen) {
    sae_copy_in(offset, n, bytelen);
    sae_set_byte(offset, static_cast<U8>(n[0] & 0xFEu));
}

// Draws an odd base between 3 and n - 2 into a_buf: a random odd number reduced mod n - 1 (even),
// drawn again while it comes out 1. The draw goes through a_buf: the random number driver writes
// bytes, which engine memory need not take.
void draw_base(const U8* n, U16 nbytelen, U16 nbitlen, U8* a_buf) {
    do {
        sae_clear();
        rng_get_rand(a_buf, nbytelen);
        a_buf[0] |= 0x01;
        sae_copy_in(PKA_B_OFFSET, a_buf, nbytelen);
        copy_in_n_minus_one(PKA_N_OFFSET, n, nbytelen);
        NORVA_SAE->SAEGPR2 = nbitlen / 256u;
        NORVA_SAE->SAEGPR3 = nbitlen;
        sae_run(PKA_CMD_MOD);
        sae_copy_out(a_buf, PKA_B_OFFSET, nbytelen);
    } while (check_equ_big_one(a_buf, nbytelen) == 0);
}

// A <- A^E mod n, ready for the compares that follow: they read one byte beyond n's length, and
// the engine promises nothing of PKA_A_AREA beyond an exponentiation's result, so that byte is
// set to 0 here.
void power_mod_n(U16 nbytelen, U16 nbitlen, U16 ebitlen) {
    pka_mexp_calc(MEXP_KEYGEN, nbitlen, ebitlen);
    sae_set_byte(PKA_A_OFFSET + nbytelen, 0);
}

// Compares the power in PKA_A_AREA with n - 1. The compare reads one byte beyond n's length, in A
// (set to 0 after the power) and in B, which the last command may have left holding anything.
bool power_is_n_minus_one(const U8* n, U16 nbytelen) {
    copy_in_n_minus_one(PKA_B_OFFSET, n, nbytelen);
    sae_set_byte(PKA_B_OFFSET + nbytelen, 0);
    return pka_cmp_calc(nbytelen, nbytelen) == RSA_CMP_EQUAL;
}

// One round to the base in a_buf, with n - 1 = 2^ksize * q. Step i raises the base to 2^i * q.
// The exponent is kept in k_buf, from what the round itself wrote into the engine: nothing the
// engine leaves after an exponentiation, beyond its result, is relied upon.
bool mr_round_passes(const U8* n, U16 nbytelen, U16 nbitlen, const U8* a_buf, const U8* q_buf,
                     U16 qbytelen, U16 qbitlen, U16 ksize, U8* k_buf) {
    sae_clear();
    sae_copy_in(PKA_N_OFFSET, n, nbytelen);
    pka_mgmrpre_calc(nbitlen);
    sae_copy_in(PKA_A_OFFSET, a_buf, nbytelen);
    sae_copy_in(PKA_E_OFFSET, q_buf, qbytelen);
    power_mod_n(nbytelen, nbitlen, qbitlen); // y = base^q mod n
    memcpy(k_buf, q_buf, qbytelen);

    sae_fill(PKA_B_OFFSET, 0, static_cast<U16>(nbytelen + 1u));
    sae_set_byte(PKA_B_OFFSET, 1);
    if (pka_cmp_calc(nbytelen, nbytelen) == RSA_CMP_EQUAL || power_is_n_minus_one(n, nbytelen)) {
        return true;
    }
    U16 kbytelen = qbytelen;
    for (U16 i = 1; i < ksize; i++) {
        // 2^i * q < n / 2 fits in nbytelen bytes; the pre-computation for n still holds.
        sae_fill(PKA_A_OFFSET, 0, static_cast<U16>(nbytelen + 1u));
        sae_copy_in(PKA_A_OFFSET, k_buf, kbytelen);
        kbytelen = pka_lshift_calc(kbytelen);
        sae_copy_out(k_buf, PKA_A_OFFSET, kbytelen);
        const U16 kbitlen = rsa_getbitlen(k_buf, kbytelen);
        sae_copy_in(PKA_E_OFFSET, k_buf, kbytelen);
        sae_fill(PKA_A_OFFSET, 0, static_cast<U16>(nbytelen + 1u));
        sae_copy_in(PKA_A_OFFSET, a_buf, nbytelen);
        sae_copy_in(PKA_N_OFFSET, n, nbytelen);
        power_mod_n(nbytelen, nbitlen, kbitlen); // base^(2^i * q) mod n
        if (power_is_n_minus_one(n, nbytelen)) {
            return true;
        }
    }
    return false;
}

// ---- Key generation -----------------------------------------------------------------------------

U8 check_key_lengths(U16 ebitlen, U16 nbitlen) {
    if (nbitlen < MIN_KEY_BITS || nbitlen > MAX_KEY_BITS || (nbitlen & 1) != 0) {
        return RSANBitlenError;
    }
    if (ebitlen < 2 || ebitlen > nbitlen) {
        return RSAEBitlenError;
    }
    return RSASuccess;
}

bool is_even(const U8* e) {
    return (e[0] & 0x01) == 0;
}

// The next public exponent to try with phi in the n buffer; false means new primes are needed:
// six chosen exponents spent on this pair, or a supplied one not below phi.
bool next_exponent(U8* e, U16 ebitlen, U8* phi, U16 nbitlen, U8 mode, U8* count) {
    const U16 ebytelen = bytes_of(ebitlen);
    if (mode != KEY_MODE_CHOSEN_E) {
        return compare_u8(e, ebytelen, phi, bytes_of(nbitlen), 0) == RSA_CMP_LESS;
    }
    if (++*count > EXPONENTS_PER_PAIR) {
        return false;
    }
    switch (ebitlen) {
    case E3_BITS:
        e[0] = 0x03;
        break;
    case E17_BITS:
        e[0] = 0x11;
        break;
    case E65537_BITS:
        e[0] = 0x01;
        e[1] = 0x00;
        e[2] = 0x01;
        break;
    default:
        // As long as phi, fill_para_e can leave e >= phi (and so e >= n): such an exponent
        // counts as a failed one and another is drawn.
        for (;;) {
            rng_get_rand(e, ebytelen);
            fill_para_e(e, ebitlen, phi, nbitlen);
            if (compare_u8(e, ebytelen, phi, bytes_of(nbitlen), 0) == RSA_CMP_LESS) {
                break;
            }
            if (++*count > EXPONENTS_PER_PAIR) {
                return false;
            }
        }
        break;
    }
    return true;
}

// After a missing inverse only a chosen random exponent above 17 bits is worth replacing; for a
// fixed, short or supplied one new primes are needed.
bool retry_with_new_exponent(U16 ebitlen, U8 mode) {
    return mode == KEY_MODE_CHOSEN_E && ebitlen > E65537_BITS;
}

// Clears the engine and encrypts the test message m (RSA_CHECK_PATTERN bytes under a zero top
// byte, so m < n): PKA_A_AREA <- m^e mod n, with the pre-computation for n left in place.
void encrypt_test_message(const U8* e, U16 ebitlen, const U8* n, U16 nbitlen) {
    const U16 nbytelen = bytes_of(nbitlen);
    sae_clear();
    sae_fill(PKA_A_OFFSET, RSA_CHECK_PATTERN, static_cast<U16>(nbytelen - 1u));
    sae_set_byte(PKA_A_OFFSET + nbytelen - 1u, 0);
    sae_copy_in(PKA_N_OFFSET, n, nbytelen);
    pka_mgmrpre_calc(nbitlen);
    sae_copy_in(PKA_E_OFFSET, e, bytes_of(ebitlen));
    pka_mexp_calc(MEXP_KEYGEN, nbitlen, ebitlen);
}

// Whether (m^e)^d mod n gives the test message back, both powers on one pre-computation.
bool plain_round_trip_ok(const U8* e, const U8* d, const U8* n, U16 ebitlen, U16 nbitlen) {
    const U16 nbytelen = bytes_of(nbitlen);
    encrypt_test_message(e, ebitlen, n, nbitlen);
    sae_copy_in(PKA_E_OFFSET, d, nbytelen);
    pka_mexp_calc(MEXP_KEYGEN, nbitlen, rsa_getbitlen(const_cast<U8*>(d), nbytelen));
    for (U16 i = 0; i + 1u < nbytelen; i++) {
        if (sae_byte(PKA_A_OFFSET + i) != RSA_CHECK_PATTERN) {
            return false;
        }
    }
    return true;
}

// dx = (e mod x)^-1 mod x for x = prime - 1 in px; u is scratch.
bool crt_exponent(U8* e, U16 ebitlen, U8* px, U16 pbitlen, U8* dx, U8* u) {
    const U16 bytelen = rsa_mod1(e, bytes_of(ebitlen), px, bytes_of(pbitlen), u);
    return rsa_mod_inv(u, px, dx, static_cast<U16>(bytelen * 8), pbitlen) == RSASuccess;
}

void swap_bytes(U8* a, U8* b, U16 len) {
    for (U16 i = 0; i < len; i++) {
        const U8 temp = a[i];
        a[i] = b[i];
        b[i] = temp;
    }
}

} // namespace

extern "C" {

// ---- Prime generation ---------------------------------------------------------------------------

void fillprime(U8* prime, U16 bitlen) {
    const U16 t = static_cast<U16>(bytes_of(bitlen) - 1);
    const U8 len1 = static_cast<U8>(bitlen % 8);
    if (len1 == 0) {
        prime[t] |= 0xC0;
    } else if (len1 == 1) {
        prime[t] = 0x01;
        prime[t - 1] |= 0x80;
    } else {
        prime[t] &= static_cast<U8>((1u << len1) - 1);
        prime[t] |= static_cast<U8>((1u << (len1 - 1)) | (1u << (len1 - 2)));
    }
    prime[0] |= 0x01;
}

void rsa_div_prime_table(U8* a, U16 abytelen, U8* buf) {
    U8* upper = a + 4;
    const U16 len = static_cast<U16>(abytelen - 4);
    const U8 words = static_cast<U8>((len + 3) / 4);
    const U8 pad = static_cast<U8>((4 - len % 4) % 4);

    sae_clear();
    const U8 sae_bak = static_cast<U8>(NORVA_SAE->SAECR);
    NORVA_SAE->SAECR |= SAE_CR_BYTE_SWAP;
    sae_fill(SAE_DIV_OFFSET + 4u, 0, pad);
    sae_copy_in_reversed(SAE_DIV_OFFSET + 4u + pad, upper, len);
    NORVA_SAE->SAEGPR3 = words;
    NORVA_SAE->SAEGPR2 = 0;
    for (U8 i = 0; i < PAIRLOOM_PRIME_COUNT; i++) {
        // The divisor word, most significant byte first: the prime is its last byte.
        sae_word_write(SAE_DIV_OFFSET, static_cast<U32>(PrimeTable[i]) << 24);
        sae_run(SAE_CMD_DIV);
        buf[i] = sae_byte(SAE_DIV_OUT_OFFSET + 3u);
    }
    NORVA_SAE->SAECR = sae_bak;
}

void rsa_get_prime(U8* prime, U16 bitLen) {
    const U16 byte_len = bytes_of(bitLen);
    U8 residues[PAIRLOOM_PRIME_COUNT];
    form_candidate(prime, bitLen, byte_len, residues);
    for (;;) {
        if (!passes_trial_division(prime, residues)) {
            next_candidate(prime, bitLen, byte_len, residues, false);
        } else if (fermat_test(prime, byte_len, bitLen) != 0 ||
                   miller_rabin_test(prime, byte_len, PAIRLOOM_MR_ROUNDS) != MR_PROBABLY_PRIME) {
            next_candidate(prime, bitLen, byte_len, residues, true);
        } else {
            break;
        }
    }
    // The residues tell much about the prime's upper part.
    wipe(residues, PAIRLOOM_PRIME_COUNT);
}

U8 check_equ_big_one(U8* datum, U16 len) {
    if (datum[0] != 1) {
        return 1;
    }
    for (U16 i = 1; i < len; i++) {
        if (datum[i] != 0) {
            return 1;
        }
    }
    return 0;
}

U8 fermat_test(U8* prime, U16 pbytelen, U16 pbitLen) {
    sae_copy_in(PKA_N_OFFSET, prime, pbytelen);
    pka_mgmrpre_calc(pbitLen);
    sae_word_write(PKA_A_OFFSET, FERMAT_BASE);
    copy_in_n_minus_one(PKA_E_OFFSET, prime, pbytelen);
    pka_mexp_calc(MEXP_KEYGEN, pbitLen, pbitLen);
    const bool one = sae_significant(PKA_A_OFFSET, pbytelen) == 1 && sae_byte(PKA_A_OFFSET) == 1;
    return one ? 0 : 1;
}

U8 miller_rabin_test(U8* prime, U16 pbytelen, U16 loop) {
    if (loop == 0) {
        return MR_NO_ROUNDS;
    }
    U8 q_buf[PAIRLOOM_MAX_PRIME_BYTES];
    U8 a_buf[PAIRLOOM_MAX_PRIME_BYTES];
    U8 k_buf[PAIRLOOM_MAX_PRIME_BYTES]; // the exponent of the round's current step
    memset(q_buf, 0, sizeof q_buf);

    // n - 1 = 2^ksize * q with q odd: the first shift of the odd n already gives (n - 1) / 2.
    sae_clear();
    sae_copy_in(PKA_A_OFFSET, prime, pbytelen);
    U16 qbytelen = pka_rshift_calc(pbytelen);
    U16 ksize = 1;
    while ((sae_byte(PKA_A_OFFSET) & 0x01) == 0) {
        qbytelen = pka_rshift_calc(qbytelen);
        ksize++;
    }
    sae_copy_out(q_buf, PKA_A_OFFSET, qbytelen);
    const U16 qbitlen = rsa_getbitlen(q_buf, qbytelen);
    const U16 pbitlen = rsa_getbitlen(prime, pbytelen);

    U8 result = MR_PROBABLY_PRIME;
    for (U16 j = 0; j < loop; j++) {
        draw_base(prime, pbytelen, pbitlen, a_buf);
        if (!mr_round_passes(prime, pbytelen, pbitlen, a_buf, q_buf, qbytelen, qbitlen, ksize,
                             k_buf)) {
            result = MR_COMPOSITE;
            break;
        }
    }
    // q is (n - 1) / 2^ksize: as secret as n itself when n becomes a key's prime.
    wipe(q_buf, sizeof q_buf);
    wipe(a_buf, sizeof a_buf);
    wipe(k_buf, sizeof k_buf);
    return result;
}

// ---- RSA key generation -------------------------------------------------------------------------

void fill_para_e(U8* e, U16 ebitlen, U8* n, U16 nbitlen) {
    const U16 t = static_cast<U16>(bytes_of(ebitlen) - 1);
    const U8 remind_bitlen = static_cast<U8>(ebitlen % 8);
    if (remind_bitlen == 0) {
        e[t] |= 0xC0;
    } else {
        e[t] &= static_cast<U8>((1u << remind_bitlen) - 1);
        e[t] |= static_cast<U8>(1u << (remind_bitlen - 1));
    }
    e[0] |= 0x01;
    if (ebitlen < nbitlen) {
        return;
    }
    for (S16 i = static_cast<S16>(t); i >= 0; i--) {
        if (e[i] <= n[i]) {
            continue;
        }
        for (S8 j = 7; j >= 0; j--) {
            const U8 bit = static_cast<U8>(1u << j);
            if ((e[i] & bit) == 0 && (n[i] & bit) != 0) {
                return;
            }
            if ((e[i] & bit) != 0 && (n[i] & bit) == 0) {
                e[i] = static_cast<U8>(e[i] & ~bit);
            }
        }
        return;
    }
}

U8 rsa_rawgetkey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen, U8 mode) {
    const U8 lengths = check_key_lengths(ebitlen, nbitlen);
    if (lengths != RSASuccess) {
        return lengths;
    }
    const U16 pbitlen = static_cast<U16>(nbitlen / 2);
    U8 p[PAIRLOOM_MAX_PRIME_BYTES];
    U8 q[PAIRLOOM_MAX_PRIME_BYTES];
    memset(p, 0, sizeof p);
    memset(q, 0, sizeof q);

    for (;;) { // a new prime pair
        U8 count = 0;
        rsa_get_prime(p, pbitlen);
        rsa_get_prime(q, pbitlen);
        p[0]--; // both odd: no borrow
        q[0]--;
        rsa_mul(p, q, n, pbitlen, pbitlen); // phi

        bool have_d = false;
        while (next_exponent(e, ebitlen, n, nbitlen, mode, &count)) {
            if (rsa_mod_inv(e, n, d, ebitlen, nbitlen) == RSASuccess) {
                have_d = true;
                break;
            }
            if (!retry_with_new_exponent(ebitlen, mode)) {
                break;
            }
        }
        if (!have_d) {
            continue;
        }
        p[0]++;
        q[0]++;
        rsa_mul(p, q, n, pbitlen, pbitlen);
        if (plain_round_trip_ok(e, d, n, ebitlen, nbitlen)) {
            break;
        }
    }
    // The primes are the private key: nothing of them may stay on the stack, and nothing of d in
    // the engine, where any code on the chip could read it until rsa_close.
    wipe(p, sizeof p);
    wipe(q, sizeof q);
    sae_clear();
    return RSASuccess;
}

U8 rsa_getkey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen) {
    return rsa_rawgetkey(e, d, n, ebitlen, nbitlen, KEY_MODE_CHOSEN_E);
}

U8 rsa_getprikey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen) {
    if (is_even(e)) {
        return FillEArgError;
    }
    return rsa_rawgetkey(e, d, n, ebitlen, nbitlen, KEY_MODE_SUPPLIED_E);
}

U8 rsa_getrawcrtkey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen,
                    U8 mode) {
    const U8 lengths = check_key_lengths(ebitlen, nbitlen);
    if (lengths != RSASuccess) {
        return lengths;
    }
    const U16 pbitlen = static_cast<U16>(nbitlen / 2);
    const U16 pbytelen = bytes_of(pbitlen);
    const U16 nbytelen = bytes_of(nbitlen);

    for (;;) { // a new prime pair
        U8 count = 0;
        rsa_get_prime(p, pbitlen);
        rsa_get_prime(q, pbitlen);
        if (rsa_compare(p, pbytelen, q, pbytelen) == RSA_CMP_LESS) {
            swap_bytes(p, q, pbytelen);
        }
        p[0]--; // both odd: no borrow
        q[0]--;
        rsa_mul(p, q, n, pbitlen, pbitlen); // phi

        bool have_dp_dq = false;
        while (next_exponent(e, ebitlen, n, nbitlen, mode, &count)) {
            if (crt_exponent(e, ebitlen, p, pbitlen, dp, u) &&
                crt_exponent(e, ebitlen, q, pbitlen, dq, u)) {
                have_dp_dq = true;
                break;
            }
            if (!retry_with_new_exponent(ebitlen, mode)) {
                break;
            }
        }
        if (!have_dp_dq) {
            continue;
        }
        p[0]++;
        q[0]++;
        rsa_mul(p, q, n, pbitlen, pbitlen);
        rsa_mod_inv(q, p, u, pbitlen, pbitlen);

        // Round trip: encrypt on the engine, decrypt through the outside CRT exponentiation.
        encrypt_test_message(e, ebitlen, n, nbitlen);
        U8* out = n;
        sae_copy_out(out, PKA_A_OFFSET, nbytelen);
        rsa_modexpwithcrt(out, p, q, dp, dq, u, out, nbitlen);
        if (rsa_chk_equ_pattern(out, static_cast<U16>(nbytelen - 1)) == 0) {
            rsa_mul(p, q, n, pbitlen, pbitlen);
            sae_clear(); // the multiply left q in the engine, readable until rsa_close
            return RSASuccess;
        }
    }
}

U8 rsa_getcrtkey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen) {
    return rsa_getrawcrtkey(p, q, dp, dq, u, e, n, ebitlen, nbitlen, KEY_MODE_CHOSEN_E);
}

U8 rsa_getcrtprikey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen) {
    if (is_even(e)) {
        return FillEArgError;
    }
    return rsa_getrawcrtkey(p, q, dp, dq, u, e, n, ebitlen, nbitlen, KEY_MODE_SUPPLIED_E);
}

} // extern "C"
