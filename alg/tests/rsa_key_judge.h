// OpenSSL as the independent judge of a generated RSA key: primality of a number, the full
// consistency check of a key (p and q prime, n = p q, e d = 1 mod lambda(n), the CRT values), and
// a raw round trip of a random message. A plain key (n, e, d) is first factored with GMP, the
// standard way from a multiple of lambda(n). Shared by the host tests and the emulated-chip tests.
#ifndef ALG_TESTS_RSA_KEY_JUDGE_H
#define ALG_TESTS_RSA_KEY_JUDGE_H

#include <gmpxx.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bigint_oracle.h"

namespace judge {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

inline BnPtr to_bn(const mpz_class& v) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, v.get_str(16).c_str());
    return BnPtr(bn, BN_free);
}

inline bool is_prime(const mpz_class& v) {
    BnPtr bn = to_bn(v);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    return BN_check_prime(bn.get(), ctx.get(), nullptr) == 1;
}

struct RsaKey {
    mpz_class n, e, d, p, q, dp, dq, u; // p, q, dp, dq, u zero when not known
};

// The key as OpenSSL holds it: n, e, d, and the factors with the CRT values when p is known.
inline PkeyPtr openssl_key(const RsaKey& k) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
    std::vector<BnPtr> keep;
    auto push = [&](const char* name, const mpz_class& v) {
        keep.push_back(to_bn(v));
        OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get());
    };
    push(OSSL_PKEY_PARAM_RSA_N, k.n);
    push(OSSL_PKEY_PARAM_RSA_E, k.e);
    push(OSSL_PKEY_PARAM_RSA_D, k.d);
    if (k.p != 0) {
        push(OSSL_PKEY_PARAM_RSA_FACTOR1, k.p);
        push(OSSL_PKEY_PARAM_RSA_FACTOR2, k.q);
        push(OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp);
        push(OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq);
        push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.u);
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return PkeyPtr(nullptr, EVP_PKEY_free);
    }
    return PkeyPtr(pkey, EVP_PKEY_free);
}

// OpenSSL's full check, the factors and CRT values included: a key without them is refused.
inline bool accepts(const RsaKey& k) {
    if (k.p == 0) {
        return false;
    }
    PkeyPtr pkey = openssl_key(k);
    if (!pkey) {
        return false;
    }
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
    return EVP_PKEY_check(ctx.get()) == 1;
}

// Encrypts a random message below n with (n, e) and decrypts it with the key, raw RSA.
inline bool round_trip(const RsaKey& k, oracle::Random& rnd) {
    PkeyPtr pkey = openssl_key(k);
    if (!pkey) {
        return false;
    }
    const size_t len = oracle::bytes_of_bits(oracle::bitlen(k.n));
    const mpz_class m = rnd.below(k.n);
    oracle::Bytes le = oracle::to_bytes(m, len), msg(le.rbegin(), le.rend()), cipher(len),
                  plain(len);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
    size_t clen = cipher.size(), plen = plain.size();
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), cipher.data(), &clen, msg.data(), msg.size()) != 1 ||
        EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &plen, cipher.data(), clen) != 1) {
        return false;
    }
    return plen == len && plain == msg && cipher != msg;
}

// Recovers p > q from n, e, d (the standard randomised factoring with a multiple of lambda(n)).
inline bool factor(const mpz_class& n, const mpz_class& e, const mpz_class& d, mpz_class& p,
                   mpz_class& q) {
    mpz_class t = e * d - 1;
    unsigned s = 0;
    while (t > 0 && mpz_even_p(t.get_mpz_t())) {
        t >>= 1;
        s++;
    }
    for (unsigned long g = 2; g < 200; g++) {
        mpz_class x;
        const mpz_class base = g;
        mpz_powm(x.get_mpz_t(), base.get_mpz_t(), t.get_mpz_t(), n.get_mpz_t());
        for (unsigned i = 0; i < s; i++) {
            mpz_class y = x * x % n;
            if (y == 1 && x != 1 && x != n - 1) {
                mpz_gcd(p.get_mpz_t(), mpz_class(x - 1).get_mpz_t(), n.get_mpz_t());
                q = n / p;
                if (p < q) {
                    std::swap(p, q);
                }
                return true;
            }
            x = y;
        }
    }
    return false;
}

// Fills in d from e, p and q (the inverse of e modulo lcm(p - 1, q - 1)), for a CRT key, which
// carries no d. False when e has no inverse there.
inline bool derive_d(RsaKey& k) {
    mpz_class lambda;
    mpz_lcm(lambda.get_mpz_t(), mpz_class(k.p - 1).get_mpz_t(), mpz_class(k.q - 1).get_mpz_t());
    return mpz_invert(k.d.get_mpz_t(), k.e.get_mpz_t(), lambda.get_mpz_t()) != 0;
}

// Completes a plain key with p > q and the CRT values; false if n does not factor with e and d.
inline bool complete(RsaKey& k) {
    if (!factor(k.n, k.e, k.d, k.p, k.q)) {
        return false;
    }
    k.dp = k.d % (k.p - 1);
    k.dq = k.d % (k.q - 1);
    mpz_invert(k.u.get_mpz_t(), k.q.get_mpz_t(), k.p.get_mpz_t());
    return true;
}

} // namespace judge

#endif // ALG_TESTS_RSA_KEY_JUDGE_H
