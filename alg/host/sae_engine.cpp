// The SAE engine model: register proxies' back end, PKA commands over GMP, the divider and the
// SHA-512 compression unit. See sae_engine.h for what it checks.
#include "sae_engine.h"

#include <gmpxx.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "algorithm.h"

NORVA_SAE_TypeDef sae_host_registers;
U8 sae_host_ram[SAE_RAM_SIZE];

// Friend of SaeRegister: lets the engine set what the library reads without it counting as a
// write of the library.
class SaeHostAccess {
public:
    static void set(SaeRegister& reg, UINT32 value) { reg.value_ = value; }
};

void sae_host_register_write(SaeRegister* reg, UINT32 value) {
    auto offset = static_cast<unsigned>(reinterpret_cast<const char*>(reg) -
                                        reinterpret_cast<const char*>(&sae_host_registers));
    kelvo::sae::EngineModel::instance().on_register_write(offset, value);
}

namespace kelvo::sae {

namespace {

SaeRegister& reg_at(unsigned offset) {
    // The block is fourteen SaeRegister in a row (algorithm.h asserts the layout).
    return *reinterpret_cast<SaeRegister*>(reinterpret_cast<char*>(&sae_host_registers) + offset);
}

uint32_t reg(unsigned offset) {
    return reg_at(offset);
}

void set_reg(unsigned offset, uint32_t value) {
    SaeHostAccess::set(reg_at(offset), value);
}

std::string hex(unsigned v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

mpz_class mask_bits(const mpz_class& v, unsigned bits) {
    mpz_class r;
    mpz_fdiv_r_2exp(r.get_mpz_t(), v.get_mpz_t(), bits);
    return r;
}

} // namespace

uint64_t CommandCounts::pka_total() const {
    uint64_t total = 0;
    for (uint64_t c : pka) {
        total += c;
    }
    return total;
}

struct EngineModel::Impl {
    explicit Impl(EngineModel& m) : model(m) {}
    EngineModel& model;

    // Montgomery pre-computation in force: the modulus and bit length it was made for.
    bool mont_valid = false;
    mpz_class mont_n;
    unsigned mont_bits = 0;
    std::optional<uint32_t> injected_status;

    // Breach bookkeeping for the command being run.
    bool breach_seen = false;
    void breach(const std::string& what) {
        breach_seen = true;
        model.breaches_.push_back(what);
    }

    // ---- memory access, bounded by the 8 KiB of engine memory ----
    bool fits(const char* area, unsigned offset, unsigned limit, unsigned nbytes) {
        if (nbytes > limit || offset + nbytes > SAE_RAM_SIZE) {
            breach(std::string(area) + " operand of " + std::to_string(nbytes) +
                   " bytes exceeds its area of " + std::to_string(limit) + " bytes");
            return false;
        }
        return true;
    }
    static mpz_class read_le(unsigned offset, unsigned nbytes) {
        mpz_class v;
        if (nbytes > 0) {
            mpz_import(v.get_mpz_t(), nbytes, -1, 1, 0, 0, sae_host_ram + offset);
        }
        return v;
    }
    // Writes v modulo 2^(8 nbytes), least significant byte first, zero-filled.
    static void write_le(unsigned offset, unsigned nbytes, const mpz_class& v) {
        std::memset(sae_host_ram + offset, 0, nbytes);
        mpz_class t = mask_bits(v, nbytes * 8u);
        size_t count = 0;
        std::vector<uint8_t> bytes((mpz_sizeinbase(t.get_mpz_t(), 2) + 7) / 8 + 1);
        mpz_export(bytes.data(), &count, -1, 1, 0, 0, t.get_mpz_t());
        std::memcpy(sae_host_ram + offset, bytes.data(), count);
    }

    static unsigned bitlen() {
        return (reg(SAE_GPR2_OFFSET) & 0xFFu) * 256u + (reg(SAE_GPR3_OFFSET) & 0xFFu);
    }
    static unsigned exp_bitlen() {
        return (reg(SAE_GPR4_OFFSET) & 0xFFu) * 256u + (reg(SAE_GPR5_OFFSET) & 0xFFu);
    }
    static unsigned bytes_of(unsigned bits) { return (bits + 7u) / 8u; }

    // Reads an operand of `bits` bits from an area (value masked to the bit length).
    std::optional<mpz_class> operand(const char* area, unsigned offset, unsigned limit,
                                     unsigned bits) {
        unsigned n = bytes_of(bits);
        if (!fits(area, offset, limit, n)) {
            return std::nullopt;
        }
        return mask_bits(read_le(offset, n), bits);
    }

    // ---- control ----
    void clear() {
        std::memset(sae_host_ram, 0, sizeof sae_host_ram);
        mont_valid = false;
        model.counts_.clears++;
    }

    void run(uint32_t command) {
        breach_seen = false;
        if ((reg(SAE_HCR_OFFSET) & SAE_HCR_ENABLE) == 0) {
            breach("command " + hex(command) + " while the engine is disabled");
            return;
        }
        if ((reg(SAE_CR_OFFSET) & SAE_CR_HASH_SEL) != 0) {
            run_hash(command);
        } else {
            run_pka(command);
        }
    }

    void run_hash(uint32_t command) {
        unsigned op = command & SAE_GPR0_OP_MASK;
        if (op != 3 && op != 4) {
            breach("command " + hex(command) + " in hash mode (only SHA-384/512 blocks run there)");
            return;
        }
        if (reg(SAE_CR_OFFSET) != SAE_CR_HASH) {
            breach("hash block with SAECR " + hex(reg(SAE_CR_OFFSET)));
            if (model.strict_) {
                return;
            }
        }
        compress_block();
        model.counts_.hash_blocks++;
    }

    void run_pka(uint32_t command) {
        model.counts_.pka[command & SAE_GPR0_OP_MASK]++;
        switch (command) {
        case PKA_CMD_ADD:
        case PKA_CMD_SUB:
        case PKA_CMD_LSHIFT:
        case PKA_CMD_RSHIFT:
            return add_sub_shift(command);
        case PKA_CMD_CMP:
            return compare();
        case PKA_CMD_MOD:
            return reduce();
        case PKA_CMD_MUL:
            return multiply();
        case PKA_CMD_MODINV:
            return inverse();
        case PKA_CMD_MGMR_CALC:
            return montgomery_calc();
        case PKA_CMD_MGMR_INIT:
            return montgomery_init();
        case PKA_CMD_MODMUL:
            return modmul();
        case PKA_CMD_MEXP | PKA_MEXP_T_KEEP_E:
        case PKA_CMD_MEXP | PKA_MEXP_T_PLAIN:
            return modexp(command);
        case SAE_CMD_DIV:
            return divide();
        default:
            breach("unknown command " + hex(command));
        }
    }

    // A command either computes or, in strict mode after a breach, leaves everything as it was.
    bool proceed() const { return !breach_seen || !model.strict_; }

    void add_sub_shift(uint32_t command) {
        unsigned bits = bitlen();
        unsigned n = bytes_of(bits);
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b) {
            return;
        }
        mpz_class r;
        if (command == PKA_CMD_ADD) {
            r = *a + *b;
        } else if (command == PKA_CMD_SUB) {
            if (*a < *b) {
                breach("subtraction with A < B");
            }
            r = *a - *b;
        } else if (command == PKA_CMD_LSHIFT) {
            r = *a * 2;
        } else {
            r = *a / 2;
        }
        if (proceed()) {
            write_le(PKA_A_OFFSET, n, mask_bits(r, bits)); // two's complement for a borrow
        }
    }

    void compare() {
        unsigned bits = bitlen();
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b) {
            return;
        }
        uint32_t status = *a == *b ? PKA_CMP_EQUAL : (*a > *b ? PKA_CMP_GREATER : PKA_CMP_LESS);
        if (injected_status) {
            status = *injected_status;
            injected_status.reset();
        }
        set_reg(SAE_GPR1_OFFSET, status);
    }

    std::optional<mpz_class> modulus(const char* what) {
        auto n = operand("PKA_N_AREA", PKA_N_OFFSET, PKA_N_SIZE, bitlen());
        if (n && *n == 0) {
            breach(std::string(what) + " with a zero modulus");
            return std::nullopt;
        }
        return n;
    }

    void reduce() {
        auto n = modulus("reduction");
        if (!n) {
            return;
        }
        mpz_class b = read_le(PKA_B_OFFSET, PKA_B_SIZE);
        write_le(PKA_B_OFFSET, PKA_B_SIZE, b % *n);
    }

    void multiply() {
        unsigned bits = bitlen();
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b) {
            return;
        }
        mpz_class r = *a * *b;
        if (mpz_sizeinbase(r.get_mpz_t(), 2) > bits && r != 0) {
            breach("product longer than the bit length " + std::to_string(bits));
        }
        if (proceed()) {
            write_le(PKA_A_OFFSET, bytes_of(bits), mask_bits(r, bits));
        }
    }

    void inverse() {
        auto n = modulus("inverse");
        if (!n || !fits("PKA_INV_RESULT", PKA_INV_RESULT_OFFSET, PKA_INV_RESULT_SIZE,
                        bytes_of(bitlen()))) {
            return;
        }
        mpz_class a = read_le(PKA_INV_OFFSET, PKA_INV_SIZE);
        mpz_class r;
        if (*n == 1 || mpz_invert(r.get_mpz_t(), a.get_mpz_t(), n->get_mpz_t()) == 0) {
            set_reg(SAE_GPR1_OFFSET, PKA_CMP_LESS);
            return;
        }
        write_le(PKA_INV_RESULT_OFFSET, bytes_of(bitlen()), r);
        set_reg(SAE_GPR1_OFFSET, PKA_CMP_EQUAL);
    }

    void montgomery_calc() {
        mont_valid = false;
        auto n = modulus("Montgomery pre-computation");
        if (!n) {
            return;
        }
        if (mpz_even_p(n->get_mpz_t())) {
            breach("Montgomery pre-computation for an even modulus");
            return;
        }
        if (mpz_sizeinbase(n->get_mpz_t(), 2) != bitlen()) {
            breach("Montgomery pre-computation with bit length " + std::to_string(bitlen()) +
                   " for a modulus of " + std::to_string(mpz_sizeinbase(n->get_mpz_t(), 2)));
        }
        if (proceed()) {
            set_montgomery(*n);
        }
    }

    void montgomery_init() {
        mont_valid = false;
        auto n = modulus("Montgomery parameter load");
        if (!n) {
            return;
        }
        if (mpz_even_p(n->get_mpz_t())) {
            breach("Montgomery parameters for an even modulus");
            return;
        }
        unsigned nb = bytes_of(bitlen());
        std::vector<uint8_t> nbytes(sae_host_ram + PKA_N_OFFSET, sae_host_ram + PKA_N_OFFSET + nb);
        std::vector<uint8_t> expected = montgomery_parameters(nbytes.data(), nbytes.size());
        expected.resize(4 + nb, 0);
        bool word_ok = std::memcmp(sae_host_ram + PKA_B_OFFSET, expected.data(), 4) == 0;
        bool bytes_ok = std::memcmp(sae_host_ram + PKA_INV_OFFSET, expected.data() + 4, nb) == 0;
        if (!word_ok || !bytes_ok) {
            breach("Montgomery parameters that do not belong to N");
            return; // the chip would now compute with wrong parameters
        }
        set_montgomery(*n);
    }

    void set_montgomery(const mpz_class& n) {
        mont_valid = true;
        mont_n = n;
        mont_bits = bitlen();
    }

    // True when the pre-computation in force belongs to N and the bit length of this command.
    bool montgomery_ok(const mpz_class& n, const char* what) {
        if (mont_valid && mont_n == n && mont_bits == bitlen()) {
            return true;
        }
        breach(std::string(what) + " without a Montgomery pre-computation for this N");
        return false;
    }

    void modmul() {
        auto n = modulus("modular multiply");
        unsigned nb = bytes_of(bitlen());
        if (!n || !fits("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, nb)) {
            return;
        }
        mpz_class a = read_le(PKA_A_OFFSET, nb);
        mpz_class b = read_le(PKA_B_OFFSET, nb);
        mpz_class r = a * b % *n;
        if (!montgomery_ok(*n, "modular multiply")) {
            r = (r + 1) % *n; // what a stale pre-computation gives: not the product
        }
        if (proceed()) {
            write_le(PKA_A_OFFSET, nb, r);
        }
    }

    void modexp(uint32_t command) {
        auto n = modulus("exponentiation");
        unsigned nb = bytes_of(bitlen());
        unsigned ebits = exp_bitlen();
        auto e = operand("PKA_E_AREA", PKA_E_OFFSET, PKA_E_SIZE, ebits);
        if (!n || !e || !fits("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, nb)) {
            return;
        }
        mpz_class a = read_le(PKA_A_OFFSET, nb);
        mpz_class r;
        mpz_powm(r.get_mpz_t(), a.get_mpz_t(), e->get_mpz_t(), n->get_mpz_t());
        if (!montgomery_ok(*n, "exponentiation")) {
            r = (r + 1) % *n;
        }
        if (!proceed()) {
            return;
        }
        write_le(PKA_A_OFFSET, nb, r);
        if ((command & SAE_GPR0_OP_MASK) == PKA_MEXP_T_KEEP_E) {
            write_le(PKA_B_OFFSET, std::max(nb, bytes_of(ebits)), *e);
        }
    }

    // ---- divider ----
    static bool big_endian_words() { return (reg(SAE_CR_OFFSET) & SAE_CR_BYTE_SWAP) != 0; }
    static uint32_t read_word(unsigned offset) {
        const uint8_t* p = sae_host_ram + offset;
        if (big_endian_words()) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    static void write_word(unsigned offset, uint32_t w) {
        uint8_t* p = sae_host_ram + offset;
        for (unsigned i = 0; i < 4; ++i) {
            unsigned shift = big_endian_words() ? 24 - 8 * i : 8 * i;
            p[i] = static_cast<uint8_t>(w >> shift);
        }
    }

    void divide() {
        unsigned swap = reg(SAE_CR_OFFSET) & SAE_CR_BYTE_SWAP;
        if (swap != 0 && swap != SAE_CR_BYTE_SWAP) {
            breach("division with only one of the SAECR byte-order bits set");
        }
        unsigned words = reg(SAE_GPR3_OFFSET) & 0xFFu;
        if (reg(SAE_GPR2_OFFSET) != 0) {
            breach("division with SAEGPR2 not 0");
        }
        if (words == 0 || words > SAE_DIV_MAX_WORDS) {
            breach("division of " + std::to_string(words) + " dividend words");
            return;
        }
        uint32_t divisor = read_word(SAE_DIV_OFFSET);
        if (divisor == 0) {
            breach("division by zero");
            return;
        }
        if (!proceed()) {
            return;
        }
        mpz_class dividend;
        for (unsigned i = 0; i < words; ++i) {
            dividend = dividend * 65536 * 65536 + read_word(SAE_DIV_OFFSET + 4 + 4 * i);
        }
        mpz_class q = dividend / divisor;
        mpz_class r = dividend % divisor;
        write_word(SAE_DIV_OUT_OFFSET, static_cast<uint32_t>(r.get_ui()));
        for (unsigned i = words; i > 0; --i) {
            mpz_class w = mask_bits(q, 32);
            write_word(SAE_DIV_OUT_OFFSET + 4 * i, static_cast<uint32_t>(w.get_ui()));
            q >>= 32;
        }
    }

    // ---- hash unit: SHA-512 compression, state at 0x000, block at 0x040, constants at 0x0C0 ----
    static uint64_t load64(unsigned offset) {
        uint64_t v = 0;
        for (unsigned i = 0; i < 8; ++i) {
            v = v << 8 | sae_host_ram[offset + i];
        }
        return v;
    }
    static void store64(unsigned offset, uint64_t v) {
        for (unsigned i = 0; i < 8; ++i) {
            sae_host_ram[offset + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        }
    }
    static uint64_t rotr(uint64_t x, unsigned n) { return x >> n | x << (64 - n); }

    static void compress_block() {
        uint64_t w[80];
        for (unsigned t = 0; t < 16; ++t) {
            w[t] = load64(SAE_HASH_BLOCK_OFFSET + 8 * t);
        }
        for (unsigned t = 16; t < 80; ++t) {
            uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t h[8];
        for (unsigned i = 0; i < 8; ++i) {
            h[i] = load64(SAE_HASH_STATE_OFFSET + 8 * i);
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (unsigned t = 0; t < 80; ++t) {
            uint64_t s1 = rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41);
            uint64_t ch = (e & f) ^ (~e & g);
            uint64_t t1 = k + s1 + ch + load64(SAE_HASH_K_OFFSET + 8 * t) + w[t];
            uint64_t s0 = rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39);
            uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint64_t t2 = s0 + maj;
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        uint64_t out[8] = {a, b, c, d, e, f, g, k};
        for (unsigned i = 0; i < 8; ++i) {
            store64(SAE_HASH_STATE_OFFSET + 8 * i, h[i] + out[i]);
        }
    }
};

EngineModel::EngineModel() : impl_(std::make_unique<Impl>(*this)) {}
EngineModel::~EngineModel() = default;

EngineModel& EngineModel::instance() {
    static EngineModel model;
    return model;
}

void EngineModel::power_on_reset() {
    for (unsigned off = 0; off < SAE_REG_COUNT * 4; off += 4) {
        set_reg(off, 0);
    }
    std::memset(sae_host_ram, 0, sizeof sae_host_ram);
    impl_ = std::make_unique<Impl>(*this);
    strict_ = true;
    log_writes_ = false;
    breaches_.clear();
    write_log_.clear();
    counts_ = CommandCounts{};
}

void EngineModel::inject_compare_status(uint32_t status) {
    impl_->injected_status = status;
}

void EngineModel::on_register_write(unsigned offset, uint32_t value) {
    if (log_writes_) {
        write_log_.push_back({offset, value});
    }
    if (offset == SAE_HCR_OFFSET && (value & SAE_HCR_CLEAR) != 0) {
        set_reg(offset, value & ~SAE_HCR_CLEAR);
        if ((value & SAE_HCR_ENABLE) == 0) {
            impl_->breach("clear while the engine is disabled");
            if (strict_) {
                return;
            }
        }
        impl_->clear();
        return;
    }
    if (offset == SAE_GPR0_OFFSET && (value & SAE_GPR0_BUSY) != 0) {
        set_reg(offset, value & ~SAE_GPR0_BUSY);
        impl_->run(value);
        return;
    }
    set_reg(offset, value);
}

std::vector<uint8_t> EngineModel::montgomery_parameters(const uint8_t* n, std::size_t nbytes) {
    mpz_class m;
    if (nbytes > 0) {
        mpz_import(m.get_mpz_t(), nbytes, -1, 1, 0, 0, n);
    }
    size_t bits = mpz_sizeinbase(m.get_mpz_t(), 2);
    size_t nb = (bits + 7) / 8;
    mpz_class two32 = mpz_class(1) << 32;
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), mpz_class(m % two32).get_mpz_t(), two32.get_mpz_t());
    mpz_class word = (two32 - inv) % two32;
    mpz_class r2 = (mpz_class(1) << (2 * 32 * ((bits + 31) / 32))) % m;

    std::vector<uint8_t> out(4 + nb, 0);
    size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, word.get_mpz_t());
    std::vector<uint8_t> tmp(nb + 1, 0);
    mpz_export(tmp.data(), &count, -1, 1, 0, 0, r2.get_mpz_t());
    std::memcpy(out.data() + 4, tmp.data(), nb);
    return out;
}

} // namespace kelvo::sae
