// The platform's CRT modular exponentiation for the host build: independent of the engine and of
// the library (GMP only), so the CRT self-check of key generation really checks the key it made.
// Contract: Pairloom.h.
#include <gmp.h>
#include <string.h>

#include "Pairloom.h"
#include "sae_host_bus.h"

namespace {

// A big-integer byte string (least significant byte first) as a GMP integer.
class Number {
public:
    Number() { mpz_init(z_); }
    Number(const U8* bytes, size_t len) {
        mpz_init(z_);
        mpz_import(z_, len, -1, 1, 0, 0, bytes);
    }
    ~Number() { mpz_clear(z_); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpz_ptr get() { return z_; }

private:
    mpz_t z_;
};

// Garner's recombination: m1 = c^dp mod p, m2 = c^dq mod q, h = u (m1 - m2) mod p, m = m2 + h q.
U8 crt_exponentiation(U8* in, U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* out, U16 nbitlen) {
    const size_t nbytelen = (nbitlen + 7u) / 8u;
    const size_t pbytelen = (nbitlen / 2u + 7u) / 8u;
    Number c(in, nbytelen), P(p, pbytelen), Q(q, pbytelen), DP(dp, pbytelen), DQ(dq, pbytelen),
        U(u, pbytelen);
    if (mpz_sgn(P.get()) == 0 || mpz_sgn(Q.get()) == 0) {
        return 1; // no key to decrypt with; out stays as it was
    }
    Number m1, m2, h, m;
    mpz_powm(m1.get(), c.get(), DP.get(), P.get());
    mpz_powm(m2.get(), c.get(), DQ.get(), Q.get());
    mpz_sub(h.get(), m1.get(), m2.get());
    mpz_mul(h.get(), h.get(), U.get());
    mpz_mod(h.get(), h.get(), P.get());
    mpz_mul(m.get(), h.get(), Q.get());
    mpz_add(m.get(), m.get(), m2.get());
    if (mpz_sizeinbase(m.get(), 256) > nbytelen) {
        return 1; // p, q and u do not belong together: the result does not fit
    }
    // in is fully read by now, so out may be the same buffer.
    memset(out, 0, nbytelen);
    mpz_export(out, nullptr, -1, 1, 0, 0, m.get());
    return 0;
}

struct CrtCall {
    U8 *in, *p, *q, *dp, *dq, *u, *out;
    U16 nbitlen;
    U8 result;
};

void run_crt_call(void* arg) {
    CrtCall* c = static_cast<CrtCall*>(arg);
    c->result = crt_exponentiation(c->in, c->p, c->q, c->dp, c->dq, c->u, c->out, c->nbitlen);
}

} // namespace

// GMP's temporaries (copies of p and q among them) live on the stack: on the chip this
// exponentiation is the firmware's, and its leftovers are none of the library's.
extern "C" U8 rsa_modexpwithcrt(U8* in, U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* out, U16 nbitlen) {
    CrtCall call{in, p, q, dp, dq, u, out, nbitlen, 1};
    kelvo::sae::call_preserving_stack(run_crt_call, &call);
    return call.result;
}
