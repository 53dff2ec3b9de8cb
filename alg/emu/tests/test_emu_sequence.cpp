// For a fixed random seed the shipped Thumb code and the host build of the same source write the
// same engine register sequence, value for value: a register access the cross compiler merged,
// dropped, reordered or widened differently shows here, even where the result is still right.
#include <functional>
#include <vector>

#include "Hashwell.h"
#include "Pairloom.h"
#include "Pkarith.h"
#include "emu_fixture.h"

using oracle::to_bytes;

namespace {

using Log = std::vector<kelvo::sae::RegisterWrite>;

// Both members must make the same calls with the same operands and lengths in the same order,
// because compare matches the two logs by position. A difference between the two bodies would look
// like a compiler fault.
struct Scenario {
    const char* name;
    std::function<void()> host;     // the host build's calls
    std::function<void()> emulated; // the same calls on the emulated chip
};

class EmuSequence : public EmuTest {
protected:
    // Resets the model and the chip for the host's run as well, so both recordings start from the
    // same engine state. The log is copied out, so the host's survives the second recording.
    Log record(const std::function<void()>& run) {
        model().power_on_reset();
        chip().power_on_reset();
        // Seeding again for each run makes both sides draw the same random bytes. Otherwise the
        // second run would continue the stream, and the prime search would test other candidates.
        kelvo::rng::seed(0x5EED0042u);
        model().set_write_log(true);
        run();
        Log log = model().write_log();
        model().set_write_log(false);
        return log;
    }
    // A failed ASSERT leaves only this function, so the remaining scenarios still run. The empty
    // check is needed because two empty logs would compare as equal.
    void compare(const char* name, const Log& host, const Log& emu) {
        ASSERT_FALSE(host.empty()) << name;
        // The common part is compared before the lengths, so a dropped write is reported at the
        // first place where the logs differ, not just as a wrong total.
        for (std::size_t i = 0; i < std::min(host.size(), emu.size()); ++i) {
            ASSERT_EQ(host[i].offset, emu[i].offset) << name << ": write " << i;
            ASSERT_EQ(host[i].value, emu[i].value)
                << name << ": write " << i << " at offset " << host[i].offset;
        }
        ASSERT_EQ(host.size(), emu.size()) << name << ": number of register writes";
    }

    // Operands shared by both sides.
    oracle::Random rnd{4242};
    // The modulus is odd, as Montgomery arithmetic requires. Its 509 bits fill 64 bytes with three
    // bits to spare, and the 65-bit exponent needs a ninth byte for one bit. The members
    // initialise in order, so rnd must stay above them.
    const mpz_class n = rnd.odd_exact_bits(509), a = rnd.below(n), e = rnd.exact_bits(65);
    const Bytes N = to_bytes(n, 64), A = to_bytes(a, 64), E = to_bytes(e, 9);
    // Padding adds at least 17 bytes, a marker and a 16-byte length: 250 + 17 = 267 exceeds two
    // 128-byte blocks, so a third is hashed.
    const Bytes message = to_bytes(rnd.exact_bits(2000), 250);
};

TEST_F(EmuSequence, HostAndThumbWriteTheSameRegisters) {
    const Scenario scenarios[] = {
        {"exponentiation and division",
         [&] {
             // The operands are const members and the library takes plain pointers, so the host
             // works on copies.
             Bytes a1 = A, e1 = E, n1 = N, out1(64), q(64), r(4), d = {7, 0, 0, 0};
             rsa_init();
             rsa_mexp(a1.data(), e1.data(), n1.data(), out1.data(), 65, 509);
             rsa_mod_div(1, a1.data(), 63, d.data(), q.data(), r.data());
             rsa_close();
         },
         [&] {
             call("rsa_init", {}, Returns::u8);
             call("rsa_mexp", {place(A), place(E), place(N), out(64), 65, 509}, Returns::u8);
             call("rsa_mod_div", {1, place(A), 63, place({7, 0, 0, 0}), out(64), out(4)},
                  Returns::nothing);
             call("rsa_close", {}, Returns::u8);
         }},
        {"SHA-384 over three blocks",
         [&] {
             Bytes m = message, digest(48);
             sha384_hash(m.data(), static_cast<U32>(m.size()), digest.data());
         },
         [&] {
             call("sha384_hash", {place(message), 250, out(48)}, Returns::u8);
         }},
        {"prime search",
         [&] {
             Bytes p(20);
             rsa_init();
             rsa_get_prime(p.data(), 160);
             rsa_close();
         },
         [&] {
             call("rsa_init", {}, Returns::u8);
             call("rsa_get_prime", {out(20), 160}, Returns::nothing);
             call("rsa_close", {}, Returns::u8);
         }},
        {"CRT key generation",
         [&] {
             // A 512-bit key has primes of 256 bits, so 32 bytes for each CRT part, 64 for n, and
             // (17 + 7) / 8 = 3 for e.
             Bytes p(32), q(32), dp(32), dq(32), u(32), e3(3), n3(64);
             rsa_init();
             rsa_getcrtkey(p.data(), q.data(), dp.data(), dq.data(), u.data(), e3.data(), n3.data(),
                           17, 512);
             rsa_close();
         },
         [&] {
             call("rsa_init", {}, Returns::u8);
             call("rsa_getcrtkey",
                  {out(32), out(32), out(32), out(32), out(32), out(3), out(64), 17, 512},
                  Returns::u8);
             call("rsa_close", {}, Returns::u8);
         }},
    };
    for (const Scenario& s : scenarios) {
        const Log host = record(s.host);
        const Log emu = record(s.emulated);
        compare(s.name, host, emu);
        chip().release_buffers();
    }
}

} // namespace
