// Hashes a message with the library and keeps the digest where a debugger would look. The
// platform functions the library expects from firmware are here as a board would give them.
#include "Hashwell.h"
#include "Pairloom.h"
#include "rng.h"

volatile U8 digest[SHA512_DIGEST_SIZE];

U8 rng_init(U8 mode, U8 rate) {
    (void)mode;
    (void)rate;
    return 0;
}

U8 rng_get_rand(U8* buf, U16 count) {
    static U32 state = 0x2545F491u;
    for (U16 i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        buf[i] = (U8)state;
    }
    return 0;
}

U8 rsa_modexpwithcrt(U8* in, U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* out, U16 nbitlen) {
    (void)in, (void)p, (void)q, (void)dp, (void)dq, (void)u, (void)out, (void)nbitlen;
    return 1; // no CRT exponentiation on this board: key generation reports it
}

int main(void) {
    static const U8 message[] = "abc";
    U8 out[SHA512_DIGEST_SIZE];
    if (sha512_hash(message, sizeof message - 1, out) != HashSuccess)
        return 1;
    for (int i = 0; i < SHA512_DIGEST_SIZE; ++i)
        digest[i] = out[i];
    static U8 e[4] = {0x01, 0x00, 0x01, 0x00}, d[128], n[128];
    return rsa_getkey(e, d, n, 17, 1024);
}
