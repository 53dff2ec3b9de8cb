// OpenSSL as the independent judge of what the emulated key generation makes: primality of a
// number, and the full consistency check of an RSA key (p and q prime, n = p q, e d = 1 mod
// lambda(n), the CRT values). A plain key (n, e, d) is first factored with GMP, the standard way
// from a multiple of lambda(n).
#ifndef ALG_EMU_TESTS_OPENSSL_JUDGE_H
#define ALG_EMU_TESTS_OPENSSL_JUDGE_H

#include <gmpxx.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace judge {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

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
    mpz_class n, e, d, p, q, dp, dq, u;
};

inline bool accepts(const RsaKey& k) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
    std::vector<BnPtr> keep;
    const std::pair<const char*, const mpz_class*> fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, &k.n},          {OSSL_PKEY_PARAM_RSA_E, &k.e},
        {OSSL_PKEY_PARAM_RSA_D, &k.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dp},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.u}};
    for (const auto& [name, v] : fields) {
        keep.push_back(to_bn(*v));
        OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get());
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(pkey, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    return EVP_PKEY_check(check.get()) == 1;
}

// Completes a plain key with p > q and the CRT values; false if n does not factor with e and d.
// Fills in d from e, p and q (the inverse of e modulo lcm(p - 1, q - 1)), for a CRT key, which
// carries no d. False when e has no inverse there.
inline bool derive_d(RsaKey& k) {
    mpz_class lambda;
    mpz_lcm(lambda.get_mpz_t(), mpz_class(k.p - 1).get_mpz_t(), mpz_class(k.q - 1).get_mpz_t());
    return mpz_invert(k.d.get_mpz_t(), k.e.get_mpz_t(), lambda.get_mpz_t()) != 0;
}

inline bool complete(RsaKey& k) {
    mpz_class t = k.e * k.d - 1;
    unsigned s = 0;
    while (t > 0 && mpz_even_p(t.get_mpz_t())) {
        t >>= 1;
        s++;
    }
    for (unsigned long g = 2; g < 200; g++) {
        mpz_class x;
        const mpz_class base = g;
        mpz_powm(x.get_mpz_t(), base.get_mpz_t(), t.get_mpz_t(), k.n.get_mpz_t());
        for (unsigned i = 0; i < s; i++) {
            mpz_class y = x * x % k.n;
            if (y == 1 && x != 1 && x != k.n - 1) {
                mpz_gcd(k.p.get_mpz_t(), mpz_class(x - 1).get_mpz_t(), k.n.get_mpz_t());
                k.q = k.n / k.p;
                if (k.p < k.q) {
                    std::swap(k.p, k.q);
                }
                k.dp = k.d % (k.p - 1);
                k.dq = k.d % (k.q - 1);
                mpz_invert(k.u.get_mpz_t(), k.q.get_mpz_t(), k.p.get_mpz_t());
                return true;
            }
            x = y;
        }
    }
    return false;
}

} // namespace judge

#endif // ALG_EMU_TESTS_OPENSSL_JUDGE_H
