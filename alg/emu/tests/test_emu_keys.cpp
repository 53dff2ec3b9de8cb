// Prime search and RSA key generation of the shipped Thumb code: primes judged by OpenSSL, keys of
// both forms up to 2048 bits judged by OpenSSL's key check. The CRT form's self-check runs the
// host's independent CRT exponentiation through the platform's mailbox; the calls with ten
// arguments pass six of them on the stack.
#include <vector>

#include "Pairloom.h"
#include "emu_crt_key.h"
#include "emu_fixture.h"
#include "rsa_key_judge.h"

using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

class EmuKeys : public EmuEngineTest {};

TEST_F(EmuKeys, PrimesOfEveryClassPassOpenSsl) {
    for (unsigned bits : {64u, 65u, 96u, 127u, 256u, 511u, 1024u}) {
        const std::size_t len = bytes_of_bits(bits);
        const uint32_t prime = out(len, 0);
        call("rsa_get_prime", {prime, bits}, Returns::nothing);
        const mpz_class p = value(prime, len);
        EXPECT_EQ(oracle::bitlen(p), bits);
        EXPECT_TRUE(mpz_tstbit(p.get_mpz_t(), bits - 2)) << "second top bit of " << bits;
        EXPECT_TRUE(judge::is_prime(p)) << bits << " bits: " << p.get_str(16);
        chip().release_buffers();
    }
}

struct KeyCase {
    unsigned nbits;
    unsigned ebits;
    bool crt;
};

TEST_F(EmuKeys, KeysOfBothFormsPassOpenSslsCheck) {
    const KeyCase cases[] = {{512, 17, false}, {1024, 17, false}, {768, 2, true},
                             {1024, 17, true}, {2048, 17, true},  {2048, 17, false}};
    for (const KeyCase& c : cases) {
        const std::size_t pbytes = bytes_of_bits(c.nbits / 2), nbytes = bytes_of_bits(c.nbits),
                          ebytes = bytes_of_bits(c.ebits);
        const uint32_t e = out(ebytes), n = out(2 * pbytes);
        judge::RsaKey key;
        if (c.crt) {
            const CrtBuffers b = reserve_crt_buffers(chip(), pbytes);
            ASSERT_EQ(call("rsa_getcrtkey", {b.p, b.q, b.dp, b.dq, b.u, e, n, c.ebits, c.nbits},
                           Returns::u8),
                      static_cast<uint32_t>(RSASuccess));
            key = crt_key_in(chip(), b, n, e, pbytes, ebytes);
            ASSERT_TRUE(judge::derive_d(key)) << "e has no inverse modulo lcm(p - 1, q - 1)";
        } else {
            const uint32_t d = out(nbytes);
            ASSERT_EQ(call("rsa_getkey", {e, d, n, c.ebits, c.nbits}, Returns::u8),
                      static_cast<uint32_t>(RSASuccess));
            key.n = value(n, 2 * pbytes);
            key.e = value(e, ebytes);
            key.d = value(d, nbytes);
            ASSERT_TRUE(judge::complete(key)) << "n does not factor with e and d";
        }
        EXPECT_EQ(oracle::bitlen(key.n), c.nbits);
        EXPECT_TRUE(judge::accepts(key))
            << (c.crt ? "CRT" : "plain") << " key of " << c.nbits << " bits";
        chip().release_buffers();
    }
}

} // namespace
